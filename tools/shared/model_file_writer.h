#pragma once
// The mesh writer of the tools that change a part: ModelConvert's writer with
// no extras and the face-order list on, so that the face order survives the
// file. The extension of `path` chooses the format.

#include <string>

#include "core/io/model_convert.h"

namespace model_ops {

// option, compression_level and position_bits are passed on as they are (the
// tools pass 1, 6 and 22). Returns the writer's status: 0, or negative.
int WriteModelFile(const std::string& path, const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                   int option, int compression_level, int position_bits);
int WriteModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                   int compression_level, int position_bits);

}  // namespace model_ops

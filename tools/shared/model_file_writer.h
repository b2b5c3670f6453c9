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

// The writer of a mesh that a tool promises as a solid: the check-as-written
// (MakeSolidAsWritten) runs first, so that the file read back with its
// quantised positions is still a closed, consistently oriented solid; faces
// the quantisation collapses are left out of the file. A mesh that is no
// solid once quantised is not written: -7, logged. V and F are not changed.
int WriteSolidModelFile(const std::string& path, const ModelConvert::VertexMatrix& V,
                        const ModelConvert::FaceMatrix& F, int option, int compression_level, int position_bits);
// The same for a surface mesh. One that is no solid as given (open, or shells
// that touch along an edge) promises none and is written as it is; one that
// is stays so in the file or is not written (-7).
int WriteSolidModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                        int compression_level, int position_bits);

}  // namespace model_ops

#pragma once
// The plain mesh reader of the tools that load a helper mesh (a crystal cell,
// a template): ModelConvert's reader with the face order recovered and the
// file's extras discarded.

#include <string>

#include "core/io/model_convert.h"
#include "tools/model_ops/status.h"

namespace model_ops {

// ModelConvert::ReadModel(path, V, F, <discarded>, merge_duplicates, recentre,
// true); its status unchanged (kOk on success).
Status ReadModelFile(const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                     bool merge_duplicates, bool recentre);

}  // namespace model_ops

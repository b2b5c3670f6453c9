/*
 * Hands the read to ModelConvert and passes its result through CoreStatus.
 */
#include "tools/model_ops/files/model_file_reader.h"

namespace model_ops {

Status ReadModelFile(const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                     bool merge_duplicates, bool recentre) {
  // Only receives the extras, which are dropped on return.
  std::string extras;
  return CoreStatus(ModelConvert::ReadModel(path, V, F, extras, merge_duplicates, recentre, true));
}

}  // namespace model_ops

#include "tools/shared/model_file_writer.h"

#include "core/io/surface_mesh.h"

namespace model_ops {

int WriteModelFile(const std::string& path, const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                   int option, int compression_level, int position_bits) {
  return ModelConvert::WriteModel(path, V, F, std::string(), option != 0, compression_level, position_bits, true);
}

int WriteModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                   int compression_level, int position_bits) {
  return ModelConvert::WriteSurfaceMesh(path, mesh, std::string(), option != 0, compression_level, position_bits,
                                        true);
}

}  // namespace model_ops

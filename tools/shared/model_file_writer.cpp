/*
 * Hands meshes to ModelConvert's writer, either directly or behind a solidity gate for callers
 * that promise a solid. The gate works on matrices, so a surface mesh is converted first. It gets
 * the same position_bits as the writer, so the check and the file share one quantisation. A failed
 * gate returns -7 before the writer is called.
 */
#include "tools/shared/model_file_writer.h"

#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/shared/mesh_solid_check.h"

namespace model_ops {

namespace {

void LogNotSolid(const std::string& path) {
  vx_logger::LogError("ModelConvert: the mesh for " + path +
                      " is not a closed, consistently oriented solid once its positions are quantised");
}

}  // namespace

int WriteModelFile(const std::string& path, const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                   int option, int compression_level, int position_bits) {
  // Every nonzero option counts as on: 2 acts like 1.
  return ModelConvert::WriteModel(path, V, F, std::string(), option != 0, compression_level, position_bits, true);
}

int WriteModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                   int compression_level, int position_bits) {
  return ModelConvert::WriteSurfaceMesh(path, mesh, std::string(), option != 0, compression_level, position_bits,
                                        true);
}

int WriteSolidModelFile(const std::string& path, const ModelConvert::VertexMatrix& V,
                        const ModelConvert::FaceMatrix& F, int option, int compression_level, int position_bits) {
  // MakeSolidAsWritten may take faces out of the matrices it is given, so it gets copies.
  ModelConvert::VertexMatrix W = V;
  ModelConvert::FaceMatrix G = F;
  if (!MakeSolidAsWritten(W, G, position_bits)) {
    LogNotSolid(path);
    return -7;
  }
  return WriteModelFile(path, W, G, option, compression_level, position_bits);
}

int WriteSolidModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                        int compression_level, int position_bits) {
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  // A conversion that fails ends here with its own code, and nothing is written.
  if (const int status = ModelConvert::SurfaceMeshToVF(mesh, V, F)) return status;
  if (!IsSolidMesh(V, F)) return WriteModelFile(path, mesh, option, compression_level, position_bits);
  // Kept for comparison, because the next call edits F in place.
  const ModelConvert::FaceMatrix given = F;
  if (!MakeSolidAsWritten(V, F, position_bits)) {
    LogNotSolid(path);
    return -7;
  }
  // Nothing collapsed: the surface mesh goes out as it is.
  if (F.rows() == given.rows() && F == given) return WriteModelFile(path, mesh, option, compression_level, position_bits);
  // F changed in the check, so the matrices that passed are written, not the surface mesh.
  return WriteModelFile(path, V, F, option, compression_level, position_bits);
}

}  // namespace model_ops

/*
 * Joins part files into one group file and cuts such a file back into part files. GroupFiles
 * stores each part's matrix relative to the group matrix, and Ungroup without bake multiplies by G
 * again to hand back the full placement. Ungroup checks the parts before its first write and fills
 * the caller's lists only after the last one.
 */
#include "tools/model_ops/group/model_group.h"

#include <Eigen/LU>

#include <cmath>

#include "framework/tool_logger.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/status.h"

namespace ModelGroup {
namespace {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;
using MeshGroup::Matrix4;

// The determinant needs its own finite test, as finite entries can overflow it: a diagonal of
// 1e150 gives 1e450. Only an exact zero counts as singular, so a uniform scale of 0.001,
// determinant 1e-9, passes.
bool Invertible(const Matrix4& M) {
  if (!M.allFinite()) return false;
  const double det = M.block<3, 3>(0, 0).determinant();
  return std::isfinite(det) && det != 0.0;
}

void ReverseFaces(FaceMatrix& F) { F.col(1).swap(F.col(2)); }

}  // namespace

Status GroupFiles(const std::vector<std::string>& files, const std::vector<Matrix4>& matrices, const std::string& path,
                  VertexMatrix& V, FaceMatrix& F, Matrix4& group_matrix, bool bake) {
  // Surplus matrices pass this test; only the first files.size() of them are stored.
  if (matrices.size() < files.size()) {
    vx_logger::LogError("ModelGroup: fewer matrices than files");
    return model_ops::kInvalidParameter;
  }
  vx_logger::LogInfo("ModelGroup: reading files");
  std::vector<VertexMatrix> Vs(files.size());
  std::vector<FaceMatrix> Fs(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string extras;
    const Status status =
        model_ops::CoreStatus(ModelConvert::ReadModel(files[i], Vs[i], Fs[i], extras, true, false, true));
    if (status != model_ops::kOk) {
      vx_logger::LogError("ModelGroup: failed to read file: " + files[i]);
      return status;
    }
    // A part without a triangle has no place in a group, nor a box to centre on.
    if (Fs[i].rows() == 0) {
      vx_logger::LogError("ModelGroup: the part holds no triangle: " + files[i]);
      return model_ops::kBadModel;
    }
  }
  vx_logger::LogInfo("ModelGroup: group meshes");
  // Results go to locals first, so a refusal by GroupMeshes leaves the caller's V, F and group
  // matrix as they were.
  VertexMatrix joined_v;
  FaceMatrix joined_f;
  Matrix4 joined_matrix;
  std::vector<std::int32_t> start_faces;
  const Status grouped = MeshGroup::GroupMeshes(Vs, Fs, matrices, joined_v, joined_f, joined_matrix, start_faces, bake);
  if (grouped != model_ops::kOk) return grouped;
  V.swap(joined_v);
  F.swap(joined_f);
  group_matrix = joined_matrix;
  vx_logger::LogInfo("ModelGroup: process matrix");
  const Matrix4 inverse = group_matrix.inverse();
  std::vector<Matrix4> stored(files.size());
  // Takes the group's placement out of the part's: with a group translation of x = 4, a part
  // placed at x = 10 is stored with x = 6.
  for (std::size_t i = 0; i < files.size(); ++i) stored[i] = inverse * matrices[i];
  vx_logger::LogInfo("ModelGroup: saving group");
  const Status written =
      MeshGroup::WriteGroupFile(path, V, F, stored, start_faces);
  vx_logger::LogInfo("ModelGroup: algorithm ends");
  return written;
}

Status Ungroup(const std::string& path, const Matrix4& G, const std::vector<std::string>& names,
               std::vector<VertexMatrix>& Vs, std::vector<FaceMatrix>& Fs, std::vector<Matrix4>& matrices, bool bake) {
  std::vector<VertexMatrix> parts_v;
  std::vector<FaceMatrix> parts_f;
  std::vector<Matrix4> stored;
  const Status status = MeshGroup::ExtractMeshes(path, parts_v, parts_f, stored);
  // A plain mesh ends here too: ExtractMeshes reports kGroupJsonError for it, although it delivers
  // the mesh as a single part.
  if (status != model_ops::kOk) return status;
  const std::size_t n = parts_v.size();
  if (names.size() < n || stored.size() < n || !Invertible(G)) {
    vx_logger::LogError("ModelGroup: output names or matrices do not match the parts");
    return model_ops::kInvalidParameter;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (parts_f[i].rows() == 0) {
      vx_logger::LogError("ModelGroup: empty part in group");
      return model_ops::kBadModel;
    }
    // With bake the stored matrices are never read, so they need to be invertible only without it.
    if (!bake && !Invertible(stored[i])) {
      vx_logger::LogError("ModelGroup: output names or matrices do not match the parts");
      return model_ops::kInvalidParameter;
    }
  }
  std::vector<Matrix4> out(n, Matrix4::Identity());
  vx_logger::LogInfo("ModelGroup: saving ungroup files");
  const Eigen::Matrix3d L = G.block<3, 3>(0, 0);
  const Eigen::RowVector3d t = G.block<3, 1>(0, 3).transpose();
  for (std::size_t i = 0; i < n; ++i) {
    VertexMatrix& P = parts_v[i];
    bool mirrored;
    if (bake) {
      // The row form of L * v + t: with a scale of 2 and a translation of x = 5, a vertex at x = 3
      // lands at 11.
      P = (P * L.transpose()).rowwise() + t;
      const Eigen::RowVector3d centre = (P.colwise().minCoeff() + P.colwise().maxCoeff()) * 0.5;
      // Moving the part by -centre and returning +centre cancel out: a box from x = 11 to 15
      // becomes -2 to 2 with a translation of 13.
      P.rowwise() -= centre;
      out[i].block<3, 1>(0, 3) = centre.transpose();
      mirrored = L.determinant() < 0.0;
    } else {
      const Eigen::Matrix3d S = stored[i].block<3, 3>(0, 0);
      const Eigen::RowVector3d s = stored[i].block<3, 1>(0, 3).transpose();
      // Undoes v -> S * v + s, so the translation must go first: with a scale of 2 and s at x = 6,
      // a file vertex at x = 10 returns to 2.
      P = (P.rowwise() - s) * S.inverse().transpose();
      out[i] = G * stored[i];
      mirrored = S.determinant() < 0.0;
    }
    // Without bake this undoes the reversal that GroupMeshes gives a mirrored part when it bakes.
    if (mirrored) ReverseFaces(parts_f[i]);
    const Status written = model_ops::WriteModelFileKeepingSolid(names[i], P, parts_f[i], "", 1, 6, 22);
    // Stops at the first failure: the files of earlier parts stay written, while Vs, Fs and
    // matrices are still untouched.
    if (written != model_ops::kOk) {
      vx_logger::LogError("ModelGroup: failed to save file: " + names[i]);
      return written;
    }
  }
  Vs.swap(parts_v);
  Fs.swap(parts_f);
  matrices.swap(out);
  vx_logger::LogInfo("ModelGroup: algorithm ends");
  return model_ops::kOk;
}

}  // namespace ModelGroup

#include "tools/model_ops/group/mesh_group.h"

#include <Eigen/LU>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/status.h"

namespace MeshGroup {
namespace {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;

bool Bakeable(const Matrix4& M) {
  if (!M.allFinite()) return false;
  for (int c = 0; c < 3; ++c)
    if (!(M.block<3, 1>(0, c).norm() > 0.0)) return false;
  return true;
}

// Reads "To_vec" and "start_faces" after checking every invariant the
// extraction relies on.
bool ParseGroupData(const nlohmann::json& data, Eigen::Index face_count, std::vector<Matrix4>& matrices,
                    std::vector<std::int32_t>& starts) {
  if (!data.is_object() || !data.contains("To_vec") || !data.contains("start_faces")) return false;
  const auto& to_vec = data["To_vec"];
  const auto& start = data["start_faces"];
  if (!to_vec.is_array() || !start.is_array() || start.empty()) return false;
  for (const auto& s : start) {
    if (!s.is_number_integer()) return false;
    const auto value = s.get<std::int64_t>();
    if (value < 0 || value > face_count) return false;
    if (!starts.empty() && value < starts.back()) return false;
    starts.push_back(static_cast<std::int32_t>(value));
  }
  if (starts.front() != 0) return false;
  for (const auto& entry : to_vec) {
    if (!entry.is_array() || entry.size() < 16) return false;
    Matrix4 m;
    for (int k = 0; k < 16; ++k) {
      if (!entry[k].is_number()) return false;
      m.data()[k] = entry[k].get<double>();
    }
    matrices.push_back(m);
  }
  return true;
}

// Copies the parts into one vertex and one face matrix; mirrored parts have
// their faces reversed. start_faces receives each part's first face row.
void JoinParts(const std::vector<VertexMatrix>& Vs, const std::vector<FaceMatrix>& Fs, const std::vector<bool>& mirrored,
               VertexMatrix& V, FaceMatrix& F, std::vector<std::int32_t>& start_faces) {
  const std::size_t n = Vs.size();
  start_faces.assign(n, 0);
  std::vector<Eigen::Index> vertex_offset(n, 0);
  Eigen::Index total_v = 0, total_f = 0;
  for (std::size_t i = 0; i < n; ++i) {
    start_faces[i] = static_cast<std::int32_t>(total_f);
    vertex_offset[i] = total_v;
    total_v += Vs[i].rows();
    total_f += Fs[i].rows();
  }
  V.resize(total_v, 3);
  F.resize(total_f, 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (Vs[i].rows() > 0) V.middleRows(vertex_offset[i], Vs[i].rows()) = Vs[i].leftCols(3);
    const int off = static_cast<int>(vertex_offset[i]);
    const bool flip = !mirrored.empty() && mirrored[i];
    for (Eigen::Index f = 0; f < Fs[i].rows(); ++f) {
      const Eigen::Index row = start_faces[i] + f;
      F(row, 0) = Fs[i](f, 0) + off;
      F(row, 1) = Fs[i](f, flip ? 2 : 1) + off;
      F(row, 2) = Fs[i](f, flip ? 1 : 2) + off;
    }
  }
}

}  // namespace

std::string GroupDataText(const std::vector<Matrix4>& matrices, const std::vector<std::int32_t>& start_faces) {
  nlohmann::json to_vec = nlohmann::json::array();
  for (const Matrix4& m : matrices) {
    nlohmann::json entry = nlohmann::json::array();
    for (int k = 0; k < 16; ++k) entry.push_back(m.data()[k]);
    to_vec.push_back(std::move(entry));
  }
  nlohmann::json data = nlohmann::json::object();
  data["To_vec"] = std::move(to_vec);
  data["start_faces"] = start_faces;
  return data.dump();
}

Status WriteGroupFile(const std::string& path, VertexMatrix& V, FaceMatrix& F, const std::vector<Matrix4>& matrices,
                      std::vector<std::int32_t>& start_faces) {
  return model_ops::WriteSolidPartsFile(
      path, V, F, start_faces, [&](const std::vector<std::int32_t>& starts) { return GroupDataText(matrices, starts); },
      1, 0, 22);
}

Status GroupMeshes(std::vector<VertexMatrix>& Vs, const std::vector<FaceMatrix>& Fs,
                   const std::vector<Matrix4>& matrices, VertexMatrix& V, FaceMatrix& F, Matrix4& group_matrix,
                   std::vector<std::int32_t>& start_faces, bool bake) {
  vx_logger::LogInfo("MeshGroup: processing index");
  const std::size_t n = Vs.size();
  if (Fs.size() != n || (bake && matrices.size() < n)) {
    vx_logger::LogError("MeshGroup: parts, faces and matrices do not pair up");
    return model_ops::kInvalidParameter;
  }
  if (bake) {
    for (std::size_t i = 0; i < n; ++i)
      if (!Bakeable(matrices[i])) {
        vx_logger::LogError("MeshGroup: matrix cannot be baked");
        return model_ops::kInvalidParameter;
      }
  }
  std::vector<bool> mirrored(n, false);
  constexpr double kMax = std::numeric_limits<double>::max();
  Eigen::RowVector3d lo = Eigen::RowVector3d::Constant(kMax), hi = Eigen::RowVector3d::Constant(-kMax);
  if (bake) {
    for (std::size_t i = 0; i < n; ++i) {
      const Eigen::Matrix3d L = matrices[i].block<3, 3>(0, 0);
      const Eigen::RowVector3d t = matrices[i].block<3, 1>(0, 3).transpose();
      if (Vs[i].rows() > 0) {
        Vs[i] = (Vs[i] * L.transpose()).rowwise() + t;
        lo = lo.cwiseMin(Vs[i].colwise().minCoeff());
        hi = hi.cwiseMax(Vs[i].colwise().maxCoeff());
      }
      mirrored[i] = L.determinant() < 0.0;
    }
  }
  vx_logger::LogInfo("MeshGroup: parse matrix");
  group_matrix.setIdentity();
  if (bake && (lo.array() <= hi.array()).all()) {  // parts without vertices add nothing to the box
    const Eigen::RowVector3d centre = (lo + hi) * 0.5;
    group_matrix.block<3, 1>(0, 3) = centre.transpose();
    for (auto& part : Vs)
      if (part.rows() > 0) part.rowwise() -= centre;
  }
  vx_logger::LogInfo("MeshGroup: copy meshes");
  JoinParts(Vs, Fs, mirrored, V, F, start_faces);
  vx_logger::LogInfo("MeshGroup: group success");
  return model_ops::kOk;
}

Status GroupAndSave(const std::vector<VertexMatrix>& Vs, const std::vector<FaceMatrix>& Fs, VertexMatrix& V,
                    FaceMatrix& F, const std::vector<Matrix4>& matrices, const std::string& path) {
  vx_logger::LogInfo("MeshGroup: group mesh");
  if (Fs.size() != Vs.size()) {
    vx_logger::LogError("MeshGroup: parts, faces and matrices do not pair up");
    return model_ops::kInvalidParameter;
  }
  // GroupMeshes without bake, on the caller's parts as they are.
  vx_logger::LogInfo("MeshGroup: processing index");
  vx_logger::LogInfo("MeshGroup: parse matrix");
  vx_logger::LogInfo("MeshGroup: copy meshes");
  std::vector<std::int32_t> start_faces;
  JoinParts(Vs, Fs, {}, V, F, start_faces);
  vx_logger::LogInfo("MeshGroup: group success");
  vx_logger::LogInfo("MeshGroup: saving group");
  const Status written = WriteGroupFile(path, V, F, matrices, start_faces);
  vx_logger::LogInfo("MeshGroup: group saved");
  return written;
}

Status ExtractMeshes(const std::string& path, std::vector<VertexMatrix>& Vs, std::vector<FaceMatrix>& Fs,
                     std::vector<Matrix4>& matrices) {
  vx_logger::LogInfo("MeshGroup: reading group file");
  VertexMatrix V;
  FaceMatrix F;
  std::string extras;
  const Status status = model_ops::CoreStatus(ModelConvert::ReadModel(path, V, F, extras, false, false, true));
  if (status != model_ops::kOk) return status;
  vx_logger::LogInfo("MeshGroup: processing user_data");
  // The file's one mesh handed over whole (a large part is not copied).
  auto fallback = [&]() {
    Vs.clear();
    Fs.clear();
    Vs.push_back(std::move(V));
    Fs.push_back(std::move(F));
    return model_ops::kGroupJsonError;
  };
  if (extras.empty()) {
    vx_logger::LogError("MeshGroup: empty user_data");
    return fallback();
  }
  const nlohmann::json data = nlohmann::json::parse(extras, nullptr, false);
  if (data.is_discarded() || !data.is_object() || !data.contains("To_vec") || !data.contains("start_faces")) {
    vx_logger::LogError("MeshGroup: missing necessary key");
    return fallback();
  }
  std::vector<Matrix4> stored;
  std::vector<std::int32_t> starts;
  if (!ParseGroupData(data, F.rows(), stored, starts)) {
    vx_logger::LogError("MeshGroup: invalid group data");
    return fallback();
  }
  vx_logger::LogInfo("MeshGroup: extract mesh from group_mesh");
  const std::size_t n = starts.size();
  Vs.assign(n, VertexMatrix());
  Fs.assign(n, FaceMatrix());
  // One remap for all parts, reset after each: a part costs its own size only.
  std::vector<int> remap(static_cast<std::size_t>(V.rows()), -1);
  std::vector<int> used;
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Index begin = starts[i];
    const Eigen::Index end = i + 1 < n ? starts[i + 1] : F.rows();
    used.clear();
    for (Eigen::Index f = begin; f < end; ++f)
      for (int k = 0; k < 3; ++k) {
        const int v = F(f, k);
        if (remap[v] == -1) {
          remap[v] = 0;
          used.push_back(v);
        }
      }
    std::sort(used.begin(), used.end());  // the part keeps the group's vertex order
    Vs[i].resize(static_cast<Eigen::Index>(used.size()), 3);
    for (std::size_t u = 0; u < used.size(); ++u) {
      remap[used[u]] = static_cast<int>(u);
      Vs[i].row(static_cast<Eigen::Index>(u)) = V.row(used[u]);
    }
    Fs[i].resize(end - begin, 3);
    for (Eigen::Index f = begin; f < end; ++f)
      for (int k = 0; k < 3; ++k) Fs[i](f - begin, k) = remap[F(f, k)];
    for (int v : used) remap[v] = -1;
  }
  matrices = std::move(stored);
  vx_logger::LogInfo("MeshGroup: extract mesh complete");
  return model_ops::kOk;
}

Status GroupMeshesIndexed(std::vector<ModelConvert::SurfaceMesh>& meshes, const std::vector<Matrix4>& matrices,
                          VertexMatrix& V, FaceMatrix& F, Matrix4& group_matrix, std::vector<std::int32_t>& start_faces,
                          bool bake) {
  std::vector<VertexMatrix> Vs(meshes.size());
  std::vector<FaceMatrix> Fs(meshes.size());
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    ModelConvert::SurfaceMesh compact = meshes[i];
    compact.collect_garbage();
    if (compact.number_of_faces() > 0) ModelConvert::SurfaceMeshToVF(compact, Vs[i], Fs[i]);
    else Vs[i].resize(0, 3), Fs[i].resize(0, 3);
  }
  const Status status = GroupMeshes(Vs, Fs, matrices, V, F, group_matrix, start_faces, bake);
  if (status != model_ops::kOk || !bake) return status;
  // The meshes are changed in place when baking, as their matrix form was.
  for (std::size_t i = 0; i < meshes.size(); ++i)
    if (Fs[i].rows() > 0) ModelConvert::CheckModel(Vs[i], Fs[i], meshes[i]);
  return model_ops::kOk;
}

Status GroupAndSaveIndexed(std::vector<ModelConvert::SurfaceMesh>& meshes, VertexMatrix& V, FaceMatrix& F,
                           const std::vector<Matrix4>& matrices, const std::string& path) {
  vx_logger::LogInfo("MeshGroup: group mesh");
  Matrix4 group_matrix;
  std::vector<std::int32_t> start_faces;
  const Status status = GroupMeshesIndexed(meshes, {}, V, F, group_matrix, start_faces, false);
  if (status != model_ops::kOk) return status;
  vx_logger::LogInfo("MeshGroup: saving group");
  const Status written = WriteGroupFile(path, V, F, matrices, start_faces);
  vx_logger::LogInfo("MeshGroup: group saved");
  return written;
}

Status ToCgalMeshes(const std::string& path, std::vector<ModelConvert::SurfaceMesh>& meshes,
                    std::vector<Matrix4>& matrices) {
  std::vector<VertexMatrix> Vs;
  std::vector<FaceMatrix> Fs;
  const Status status = ExtractMeshes(path, Vs, Fs, matrices);
  if (status != model_ops::kOk && status != model_ops::kGroupJsonError) return status;
  vx_logger::LogInfo("MeshGroup: convert matrix to cgal_mesh");
  meshes.assign(Vs.size(), ModelConvert::SurfaceMesh());
  for (std::size_t i = 0; i < Vs.size(); ++i) {
    const int converted = ModelConvert::CheckModel(Vs[i], Fs[i], meshes[i]);
    if (converted != 0) return model_ops::CoreStatus(converted);
  }
  return model_ops::kOk;
}

}  // namespace MeshGroup

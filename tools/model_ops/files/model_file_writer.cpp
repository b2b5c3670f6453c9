#include "tools/model_ops/files/model_file_writer.h"

#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/base/parallel.h"
#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/status.h"

namespace model_ops {

namespace {

// The largest mesh whose crossing search runs beside its encode (about
// 50 MB of search at this size).
constexpr Eigen::Index kSearchBesideEncodeMaxFaces = Eigen::Index{1} << 19;

// The same for the matrix writers, the last step of the tools that call them
// (hollow, punch, tag, group): the search runs beside the encode up to a far
// larger mesh, both held at once (at a million faces about 130 MB more than
// one after the other).
constexpr Eigen::Index kMatrixSearchBesideEncodeMaxFaces = Eigen::Index{1} << 23;

void LogNotSolid(const std::string& path) {
  vx_logger::LogError("ModelConvert: the mesh for " + path +
                      " is not a closed, consistently oriented solid once its positions are quantised");
}

// Whether (V, F) are still the rows SurfaceMeshToVF gives for `mesh`:
// compared against the mesh itself, so that no copy of them is kept.
bool SameAsMesh(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                const ModelConvert::SurfaceMesh& mesh) {
  using Mesh = ModelConvert::SurfaceMesh;
  if (V.rows() != static_cast<Eigen::Index>(mesh.num_vertices()) ||
      F.rows() != static_cast<Eigen::Index>(mesh.number_of_faces()) || V.cols() != 3 || F.cols() != 3)
    return false;
  for (Mesh::size_type i = 0; i < mesh.num_vertices(); ++i) {
    const ModelConvert::Point& p = mesh.point(Mesh::Vertex_index(i));
    const auto r = static_cast<Eigen::Index>(i);
    if (!(V(r, 0) == p.x() && V(r, 1) == p.y() && V(r, 2) == p.z())) return false;
  }
  Eigen::Index f = 0;
  for (const Mesh::Face_index face : mesh.faces()) {
    Mesh::Halfedge_index h = mesh.halfedge(face);
    for (int k = 0; k < 3; ++k) {
      if (F(f, k) != static_cast<int>(mesh.target(h).idx())) return false;
      h = mesh.next(h);
    }
    ++f;
  }
  return true;
}

// The as-written check, the rows it settles on encoded beside its crossing
// search (which finds nothing for most meshes, so that the encode is the
// file); V and F become the rows written, and are not changed when the check
// fails.
Status WriteSettled(const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                    const std::string& extras, int option, int compression_level, int position_bits) {
  int code = 0;
  const WriteBesideCheck write = [&](const Eigen::MatrixXd& W, const Eigen::MatrixXi& G,
                                     const std::function<bool()>& check) {
    bool searched = false;
    const auto search = [&] {
      searched = true;
      return check();
    };
    bool kept = false;
    if (G.rows() <= kMatrixSearchBesideEncodeMaxFaces) {
      code = ModelConvert::WriteModelIf(path, W, G, extras, option != 0, compression_level, position_bits, true,
                                        search, kept);
    }
    // A writer that refused the rows before encoding them (or rows too many
    // for both at once): the search still settles them, the file follows.
    if (!searched) {
      check();
      return false;
    }
    return kept;
  };
  bool written = false;
  if (!MakeSolidAsWrittenBeside(V, F, position_bits, write, written)) {
    LogNotSolid(path);
    return model_ops::kBadModel;
  }
  if (written) return CoreStatus(code);
  return CoreStatus(ModelConvert::WriteModel(path, V, F, extras, option != 0, compression_level, position_bits, true));
}

}  // namespace

Status WriteModelFile(const std::string& path, const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                      int option, int compression_level, int position_bits) {
  return CoreStatus(
      ModelConvert::WriteModel(path, V, F, std::string(), option != 0, compression_level, position_bits, true));
}

Status WriteModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                      int compression_level, int position_bits) {
  return CoreStatus(ModelConvert::WriteSurfaceMesh(path, mesh, std::string(), option != 0, compression_level,
                                                   position_bits, true));
}

Status WriteSolidModelFile(const std::string& path, const ModelConvert::VertexMatrix& V,
                           const ModelConvert::FaceMatrix& F, int option, int compression_level, int position_bits) {
  ModelConvert::VertexMatrix W = V;
  ModelConvert::FaceMatrix G = F;
  return WriteSettled(path, W, G, std::string(), option, compression_level, position_bits);
}

Status WriteSolidModelFileInPlace(const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                                  int option, int compression_level, int position_bits) {
  return WriteSettled(path, V, F, std::string(), option, compression_level, position_bits);
}

Status WriteSolidModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                           int compression_level, int position_bits) {
  return WriteSolidModelFile(path, mesh, std::string(), option, compression_level, position_bits);
}

namespace {

// `release`, when not null, is the mesh itself, let go as soon as the file's
// copy of it is made.
Status WriteSolid(const std::string& path, const ModelConvert::SurfaceMesh& mesh, ModelConvert::SurfaceMesh* release,
                  const std::string& extras, int option, int compression_level, int position_bits) {
  auto writeMesh = [&](bool keepVertices) {
    return CoreStatus(release != nullptr
                          ? ModelConvert::WriteSurfaceMesh(path, std::move(*release), extras, option != 0,
                                                           compression_level, position_bits, true, keepVertices)
                          : ModelConvert::WriteSurfaceMesh(path, mesh, extras, option != 0, compression_level,
                                                           position_bits, true, keepVertices));
  };
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  if (const int status = ModelConvert::SurfaceMeshToVF(mesh, V, F)) return CoreStatus(status);
  // A closed mesh that is no solid at its positions, or a closed one with
  // vertices of its own at one point, has shells that only touch (along a
  // side, an edge, at a corner), which the reader kept apart. The file keeps
  // them apart too; taken as one, the point's fans would be split again by
  // the codec, not always along the shells, and a corner shared by two fans
  // is no manifold. (An open mesh whose borders meet at their positions is
  // welded shut below.)
  if (!IsSolidMesh(V, F)) return writeMesh(CGAL::is_closed(mesh));
  if (CGAL::is_closed(mesh) && HasCoincidentCorners(V, F)) return writeMesh(true);
  // Most meshes need nothing at their written positions; all that is left to
  // know is then whether the rounding makes faces cross, and that search runs
  // beside the encode of the mesh as it is, whose file is kept when it finds
  // nothing new. Otherwise the rows are settled and written as below. The
  // search holds about a hundred bytes a face beside the encode's own memory:
  // larger meshes search first and encode after, so that their peak stays
  // the encode's.
  bool released = false;
  if (F.rows() <= kSearchBesideEncodeMaxFaces) {
    ModelConvert::VertexMatrix Q;
    if (SameAsMesh(V, F, mesh) && SolidWithoutWeldAsWritten(V, F, position_bits, Q)) {
      bool kept = false;
      const int code = ModelConvert::WriteSurfaceMeshIf(
          path, mesh, release, extras, option != 0, compression_level, position_bits, true,
          [&] { return NoNewCrossingsAsWritten(V, Q, F); }, kept);
      if (kept) return CoreStatus(code);
      released = release != nullptr;
    }
  }
  if (!MakeSolidAsWrittenInPlace(V, F, position_bits)) {
    LogNotSolid(path);
    return model_ops::kBadModel;
  }
  // Nothing collapsed or moved: the surface mesh goes out as it is (the
  // rows are let go before its encode).
  if (!released && SameAsMesh(V, F, mesh)) {
    V.resize(0, 3);
    F.resize(0, 3);
    return writeMesh(false);
  }
  if (release != nullptr) *release = ModelConvert::SurfaceMesh();
  return CoreStatus(ModelConvert::WriteModel(path, V, F, extras, option != 0, compression_level, position_bits, true));
}

}  // namespace

Status WriteSolidModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, const std::string& extras,
                           int option, int compression_level, int position_bits) {
  return WriteSolid(path, mesh, nullptr, extras, option, compression_level, position_bits);
}

Status WriteSolidModelFile(const std::string& path, ModelConvert::SurfaceMesh&& mesh, int option, int compression_level,
                           int position_bits) {
  return WriteSolid(path, mesh, &mesh, std::string(), option, compression_level, position_bits);
}

Status WriteModelFileKeepingSolid(const std::string& path, const ModelConvert::VertexMatrix& V,
                                  const ModelConvert::FaceMatrix& F, const std::string& extras, int option,
                                  int compression_level, int position_bits) {
  if (F.rows() == 0 || !IsSolidMesh(V, F))
    return CoreStatus(
        ModelConvert::WriteModel(path, V, F, extras, option != 0, compression_level, position_bits, true));
  ModelConvert::VertexMatrix W = V;
  ModelConvert::FaceMatrix G = F;
  return WriteSettled(path, W, G, extras, option, compression_level, position_bits);
}

Status WriteSolidPartsFile(const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                           std::vector<std::int32_t>& start_faces,
                           const std::function<std::string(const std::vector<std::int32_t>&)>& extras, int option,
                           int compression_level, int position_bits) {
  ModelConvert::VertexMatrix W = V;
  ModelConvert::FaceMatrix G = F;
  std::vector<std::int32_t> starts = start_faces;
  if (!MakePartsSolidAsWritten(W, G, starts, position_bits)) {
    LogNotSolid(path);
    return model_ops::kBadModel;
  }
  const int written =
      ModelConvert::WriteModel(path, W, G, extras(starts), option != 0, compression_level, position_bits, true);
  if (written == 0) {
    V = std::move(W);
    F = std::move(G);
    start_faces = std::move(starts);
  }
  return CoreStatus(written);
}

Status WriteSolidScene(const std::string& path, const std::vector<ModelConvert::SurfaceMesh>& meshes,
                       const std::string& extras, int option, int compression_level, int position_bits) {
  // Only meshes whose quantised form collapses or moves something are replaced.
  std::vector<ModelConvert::SurfaceMesh> cleaned(meshes.size());
  std::vector<std::uint8_t> replaced(meshes.size(), 0), failed(meshes.size(), 0);
  core::ParallelFor(meshes.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (meshes[k].number_of_faces() == 0) continue;
      ModelConvert::VertexMatrix V;
      ModelConvert::FaceMatrix F;
      if (ModelConvert::SurfaceMeshToVF(meshes[k], V, F) != 0 || !IsSolidMesh(V, F)) continue;
      const ModelConvert::VertexMatrix givenV = V;
      const ModelConvert::FaceMatrix given = F;
      if (!MakeSolidAsWritten(V, F, position_bits)) {
        failed[k] = 1;
        continue;
      }
      if (F.rows() == given.rows() && F == given && V.rows() == givenV.rows() && V == givenV) continue;
      replaced[k] = ModelConvert::CheckModel(V, F, cleaned[k]) == 0 ? 1 : 0;
      failed[k] = replaced[k] ? 0 : 1;
    }
  }, 2);
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
    LogNotSolid(path);
    return model_ops::kBadModel;
  }
  if (std::find(replaced.begin(), replaced.end(), 1) == replaced.end())
    return CoreStatus(ModelConvert::WriteScene(path, meshes, extras, option != 0, compression_level, position_bits));
  for (std::size_t k = 0; k < meshes.size(); ++k)
    if (!replaced[k]) cleaned[k] = meshes[k];
  return CoreStatus(ModelConvert::WriteScene(path, cleaned, extras, option != 0, compression_level, position_bits));
}

}  // namespace model_ops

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

// `release`, when not null, is the mesh itself, let go as soon as the file
// no longer needs it. `rows`, when not null, holds the mesh's rows as
// SurfaceMeshToVF gives them, read only (a caller's copy, shared): they are
// then not taken again, and copied only if they have to be settled.
struct MeshRows {
  const ModelConvert::VertexMatrix& V;
  const ModelConvert::FaceMatrix& F;
};

Status WriteSolid(const std::string& path, const ModelConvert::SurfaceMesh& mesh, ModelConvert::SurfaceMesh* release,
                  const std::string& extras, int option, int compression_level, int position_bits,
                  const MeshRows* rows = nullptr, const SolidAsWritten* asWritten = nullptr) {
  const bool tell = asWritten != nullptr && *asWritten;
  // The caller told of the rows a solid is written from, before their encode
  // where the search ran first (so that the peak stays the encode's: Q is let
  // go first), and the rows encoded.
  auto writeTelling = [&](const ModelConvert::VertexMatrix& W, const ModelConvert::FaceMatrix& G,
                          Eigen::MatrixXd& Q) {
    (*asWritten)(Q, G);
    Q.resize(0, 0);
    return CoreStatus(ModelConvert::WriteModel(path, W, G, extras, option != 0, compression_level, position_bits, true));
  };
  auto writeMesh = [&](bool keepVertices) {
    return CoreStatus(release != nullptr
                          ? ModelConvert::WriteSurfaceMesh(path, std::move(*release), extras, option != 0,
                                                           compression_level, position_bits, true, keepVertices)
                          : ModelConvert::WriteSurfaceMesh(path, mesh, extras, option != 0, compression_level,
                                                           position_bits, true, keepVertices));
  };
  ModelConvert::VertexMatrix ownV;
  ModelConvert::FaceMatrix ownF;
  if (rows == nullptr) {
    if (const int status = ModelConvert::SurfaceMeshToVF(mesh, ownV, ownF)) return CoreStatus(status);
  }
  const ModelConvert::VertexMatrix& V = rows != nullptr ? rows->V : ownV;
  const ModelConvert::FaceMatrix& F = rows != nullptr ? rows->F : ownF;
  // A closed mesh that is no solid at its positions, or a closed one with
  // vertices of its own at one point, has shells that only touch (along a
  // side, an edge, at a corner), which the reader kept apart. The file keeps
  // them apart too; taken as one, the point's fans would be split again by
  // the codec, not always along the shells, and a corner shared by two fans
  // is no manifold. (An open mesh whose borders meet at their positions is
  // welded shut below.)
  if (!IsSolidMesh(V, F)) return writeMesh(CGAL::is_closed(mesh));
  if (CGAL::is_closed(mesh) && HasCoincidentCorners(V, F)) return writeMesh(true);
  // From here on the file is written from the rows. They are the mesh as
  // SurfaceMeshToVF gives it (every vertex slot, the live faces in slot
  // order), from which the codec builds the same mesh as from the surface
  // mesh itself, equal points merged in both, so a caller done with the mesh
  // lets it go now: it is not held through the search and the encode.
  if (release != nullptr) *release = ModelConvert::SurfaceMesh();
  // Most meshes need nothing at their written positions; all that is left to
  // know is then whether the rounding makes faces cross, and the rows as they
  // are make the file when that search finds nothing new. Otherwise the rows
  // are settled and written as below. The search holds about a hundred bytes
  // a face: up to a size it runs beside the encode (whose file is kept when
  // it finds nothing); larger meshes search first and encode after, so that
  // their peak stays the encode's.
  {
    ModelConvert::VertexMatrix Q;
    if (SolidWithoutWeldAsWritten(V, F, position_bits, Q)) {
      if (F.rows() <= kSearchBesideEncodeMaxFaces) {
        bool kept = false;
        const int code = ModelConvert::WriteModelIf(path, V, F, extras, option != 0, compression_level,
                                                    position_bits, true,
                                                    [&] {
                                                      if (!NoNewCrossingsAsWritten(V, Q, F)) return false;
                                                      if (tell) (*asWritten)(Q, F);
                                                      return true;
                                                    },
                                                    kept);
        if (kept) return CoreStatus(code);
      } else if (NoNewCrossingsAsWritten(V, Q, F)) {
        if (tell) return writeTelling(V, F, Q);
        Q.resize(0, 0);
        return CoreStatus(
            ModelConvert::WriteModel(path, V, F, extras, option != 0, compression_level, position_bits, true));
      }
    }
  }
  // Rows of the writer's own are settled in place; a caller's are copied.
  ModelConvert::VertexMatrix W = rows != nullptr ? rows->V : std::move(ownV);
  ModelConvert::FaceMatrix G = rows != nullptr ? rows->F : std::move(ownF);
  if (!MakeSolidAsWrittenInPlace(W, G, position_bits)) {
    LogNotSolid(path);
    return model_ops::kBadModel;
  }
  if (tell) {
    // The settled rows' positions as written: those of the check's last pass.
    Eigen::MatrixXd Q = PositionsAsWritten(W, G, position_bits);
    return writeTelling(W, G, Q);
  }
  return CoreStatus(ModelConvert::WriteModel(path, W, G, extras, option != 0, compression_level, position_bits, true));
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

Status WriteSolidModelFile(const std::string& path, ModelConvert::SurfaceMesh&& mesh, const ModelConvert::VertexMatrix& V,
                           const ModelConvert::FaceMatrix& F, int option, int compression_level, int position_bits,
                           const SolidAsWritten& asWritten) {
  const MeshRows rows{V, F};
  return WriteSolid(path, mesh, &mesh, std::string(), option, compression_level, position_bits, &rows, &asWritten);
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

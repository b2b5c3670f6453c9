/*
 * Simplifies triangle meshes by quadric collapse and offsets them through sparse voxel grids. The
 * offset voxelises the input, extracts a surface into a working mesh, welds it, can drop the
 * shells on the unwanted side, can smooth it, and then tests it before copying it out. That order
 * matters: shells are told apart by connectivity, so welding precedes the shell test, and the
 * solid check sees the final positions. The fast simplifier also tests a separate result first
 * when its input is a solid.
 */
#include "core/geometry/mesh_edit_drivers.h"

#include <cmath>
#include <stdexcept>

#include "core/base/logger.h"
#include "core/geometry/fast_simplifier.h"
#include "core/geometry/qem_simplifier.h"
#include "core/geometry/sparse_voxel_grid.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "core/io/mesh_weld.h"

namespace core {

namespace {

constexpr double kWeldTolerance = 1.1920928955078125e-07;  // 2^-23
constexpr double kMinVoxelSize = 0.01;

// Picks the shells of a two-sided (unsigned) offset that lie on the wrong side
// of the input: a sample vertex of each shell is looked up in the layer image
// of the input's voxel shell, whose enclosed pixels read as inside.
std::vector<int32_t> WrongSideFaces(Mesh& work, const SparseVoxelGrid& grid, double offset) {
  std::vector<std::vector<int32_t>> components;
  work.GetConnectedComponents(components);
  std::vector<int32_t> faces;
  // A lone shell is never removed, and the comparison of flags[0] with flags[1] below needs two
  // entries.
  if (components.size() < 2) return faces;
  std::vector<bool> flags(components.size(), false);
  const auto size = grid.GetVoxelSize();
  const auto origin = grid.GetOrigin();
  const int32_t* dims = grid.GetDims();
  const bool negative = offset < 0;
  Image slice;
  // Round k samples the k-th face of each shell that has one. A round settles the matter when the
  // first two flags differ or a later one is set: {1,0,0} and {0,0,1} stop, while {0,0,0} and
  // {1,1,0} go on to the next face. When no shell has a face left, the last flags stand.
  for (std::size_t k = 0;; ++k) {
    bool sampled = false;
    for (std::size_t c = 0; c < components.size(); ++c) {
      if (components[c].size() <= k) continue;
      const int32_t f = components[c][k];
      if (f < 0 || static_cast<std::size_t>(f) >= work.GetFaceCount()) continue;
      sampled = true;
      const auto& p = work.GetCorner(static_cast<std::size_t>(f), 0);
      double cell[3];
      bool inside = true;
      for (int i = 0; i < 3; ++i) {
        cell[i] = std::floor((p[i] - origin[i]) / size[i]);
        // Written as a negated test so that a NaN coordinate counts as outside, before the casts
        // to int.
        if (!(cell[i] >= 0 && cell[i] <= dims[i])) inside = false;
      }
      if (inside) inside = grid.GetSliceImage(slice, static_cast<int32_t>(cell[2]));
      if (!inside) {
        // A sample beyond the grid cannot be enclosed by the input, so it is wrong for an inward
        // offset. For an outward one the flag keeps its value from earlier rounds.
        if (negative) flags[c] = true;
        continue;
      }
      slice.LabelBorderConnected();
      const unsigned char value =
          *slice.At(static_cast<int>(cell[0]), static_cast<int>(cell[1]));
      // An inward offset flags values 0 to 127, an outward one 129 to 255; 128 is flagged by
      // neither.
      flags[c] = negative ? value < 128 : value >= 129;
    }
    if (!sampled) break;
    if (flags[0] != flags[1]) break;
    bool laterFlagged = false;
    for (std::size_t c = 2; c < flags.size(); ++c) laterFlagged = laterFlagged || flags[c];
    if (laterFlagged) break;
  }
  for (std::size_t c = 0; c < components.size(); ++c)
    if (flags[c]) faces.insert(faces.end(), components[c].begin(), components[c].end());
  return faces;
}

// Every vertex moves to the mean of its edge neighbours (Jacobi style: all
// from the previous pass); a vertex without edges stays.
void SmoothByNeighbourMean(Mesh& mesh, int32_t passes) {
  // Built once for all passes, since smoothing moves vertices but leaves the connectivity alone.
  mesh.BuildAdjacency(false, false);
  auto& verts = mesh.GetVertices();
  std::vector<_Vector3<double>> next(verts.size());
  std::vector<int32_t> neighbours;
  for (int32_t pass = 0; pass < passes; ++pass) {
    for (int32_t v = 0; v < static_cast<int32_t>(verts.size()); ++v) {
      mesh.GetVertexNeighbours(v, neighbours);
      if (neighbours.empty()) {
        next[v] = verts[v];
        continue;
      }
      _Vector3<double> sum;
      for (int32_t n : neighbours) sum += verts[n];
      next[v] = sum / static_cast<double>(neighbours.size());
    }
    // `verts` refers to the mesh's own array, so the swap puts the new positions into the mesh and
    // leaves the old ones as scratch space for the next pass.
    verts.swap(next);
  }
  if (passes > 0) mesh.InvalidateGeometry();
  mesh.ComputeFaceNormals(true, false);
}

}  // namespace

void SimplifyMesh(Mesh& mesh, int32_t targetFaces, double errorBound) {
  QEM::CSimplifier simplifier;
  simplifier.LoadMesh(&mesh, false, nullptr);
  double bound = errorBound;
  simplifier.Simplify(targetFaces, bound, nullptr, nullptr, 0.0);
  simplifier.WriteBack(mesh);
}

void SimplifyMeshFast(Mesh& mesh, int32_t targetFaces, const std::vector<int32_t>* fixedVertices,
                      double costBound, float weight) {
  QEM::CFastSimplifier simplifier;
  // A failed build returns with nothing written to the mesh.
  if (!simplifier.Build(mesh)) return;
  QEM::CFastSimplifier::Options options;
  options.maxCost = static_cast<float>(costBound);
  options.vertexTarget = -1;
  options.faceTarget = targetFaces;
  options.fixed = fixedVertices;
  options.weight = weight;
  simplifier.Run(options);
  // A solid must stay a solid; otherwise the mesh is left as it was.
  if (!CheckSolid(mesh).IsSolid()) {
    simplifier.WriteBack(mesh);
    return;
  }
  Mesh simplified;
  simplifier.WriteBack(simplified);
  if (!CheckSolid(simplified).IsSolid()) {
    Singleton<Logger>::Instance().Log("SimplifyMeshFast", "the simplified mesh is no longer a solid; left unchanged");
    return;
  }
  mesh.CopyGeometry(simplified);
}

bool OffsetMeshByVoxels(Mesh& input, Mesh& output, bool removeShells, bool smooth, int32_t passes,
                        bool voxelizeOption, double offset, double voxelSize) {
  // The negated comparison also rejects a NaN voxel size. `output` is written only at the very
  // end, so no false return has touched it.
  if (!(voxelSize >= kMinVoxelSize)) return false;
  const double a = std::fabs(offset);
  const double v = voxelSize;
  const _Vector3<double> size(v, v, v);
  SparseVoxelGrid grid1, grid2;
  Mesh work;
  // With a voxel of 1, an offset of 0.4 uses grid1 directly, 0.7 takes the signed band widened
  // into grid2, and 1 or more is thick.
  const bool thick = !(v > a);
  try {
    if (!thick) {
      // The offset lies within a voxel: a signed band one shell thick.
      if (!grid1.Voxelize(input, size, true, true, 1, voxelizeOption && smooth)) return false;
      const SparseVoxelGrid* chosen = &grid1;
      if (!(v > 2 * a)) {
        if (!grid1.Offset(grid2, true, v)) return false;
        chosen = &grid2;
      }
      chosen->ExtractSurface(work, nullptr, offset < 0 ? -a : offset);
    } else {
      if (!grid1.Voxelize(input, size, true, false, 0, false)) return false;
      if (!grid1.Offset(grid2, false, a)) return false;
      // The unsigned band is cut at the distance `a` whatever the sign of the offset; the sign
      // comes in later, when shells are chosen. grid1 stays unwidened for that lookup.
      grid2.ExtractSurface(work, nullptr, a);
    }
  } catch (const std::out_of_range& e) {
    Singleton<Logger>::Instance().Log("OffsetMeshByVoxels",
                                      std::string("voxel without corner samples: ") + e.what());
    return false;
  }

  work.ComputeFaceNormals(true, false);
  if (work.GetVertexCount() > 0) {
    core::WeldVertices(work, core::WeldOptions(core::WeldMode::kQuantisedKeys, kWeldTolerance));
  }

  if (thick && removeShells) {
    const std::vector<int32_t> faces = WrongSideFaces(work, grid1, offset);
    if (!faces.empty()) work.RemoveFaces(faces, false);
    // The unsigned band's faces point away from the input surface: the
    // inner shells that an inward offset keeps face inwards.
    if (offset < 0) {
      auto& corners = work.GetFaces();
      // Swapping two corners turns (a, b, c) into (a, c, b), which reverses the facing. The
      // corners are edited in place, so topology and normals are renewed afterwards.
      for (std::size_t f = 0; 3 * f + 2 < corners.size(); ++f) std::swap(corners[3 * f + 1], corners[3 * f + 2]);
      work.InvalidateTopology();
      work.ComputeFaceNormals(true, false);
    }
  }
  if (smooth) SmoothByNeighbourMean(work, passes);
  const SolidCheck check = CheckSolid(work);
  if (!check.IsSolid()) {
    Singleton<Logger>::Instance().Log("OffsetMeshByVoxels", "the offset surface is not a closed, outward solid");
    return false;
  }
  // Growing outwards never splits a shell: more shells than the input has
  // are stray pieces of the band.
  if (offset > 0 && (!thick || removeShells)) {
    std::vector<std::vector<int32_t>> inputShells, outputShells;
    input.GetConnectedComponents(inputShells);
    work.GetConnectedComponents(outputShells);
    if (outputShells.size() > inputShells.size()) {
      Singleton<Logger>::Instance().Log("OffsetMeshByVoxels", "the offset surface has stray shells");
      return false;
    }
  }
  output.CopyGeometry(work);
  return true;
}

}  // namespace core

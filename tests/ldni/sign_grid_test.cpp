// Sign-grid positions, the sign grid finder and the dual-contouring mesher.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "ldni/sign_grid_finder.h"
#include "ldni/sign_grid_mesher.h"
#include "ldni/voxel_pos.h"
#include "core/mesh/mesh.h"
#include "ldni/voxel_sets.h"
#include "core/mesh_checks.h"

namespace {

using mesh_checks::SignedVolume;
using mesh_checks::ClosedAndOriented;

using core::Vector3d;
using core::VoxelPos;
using namespace ldni_test;

// The default voxel size of 1 makes world coordinates equal to grid positions, so expected points
// can be written as whole and half numbers.
LdniMeshParams Params(int mode, double v = 1.0) {
  LdniMeshParams p;
  p.voxelSize = {v, v, v};
  p.vertexMode = mode;
  return p;
}

void ExpectNear(const Vector3d& a, const Vector3d& b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  EXPECT_NEAR(a.z, b.z, 1e-12);
}

// Runs sampler, finder and mesher in that order, since the mesher reads the cells and edges that
// the finder fills. When the search fails it returns early, leaving the mesh and both optional
// outputs untouched. Otherwise the outputs are copied even if Build reports failure, because the
// containers they come from end with this function.
bool MeshLdni(const LDNI& l, const LdniMeshParams& p, core::Mesh& out, core::SignCellSet* cellsOut = nullptr,
              core::SignEdgeMap* edgesOut = nullptr) {
  core::LdniModelSampler sampler(l, p);
  core::SignCellSet cells;
  core::SignEdgeMap edges;
  core::SignGridFinder finder(&l, nullptr, &sampler);
  if (!finder.Find(cells, edges)) return false;
  core::SignGridMesher mesher(&cells, &edges, &sampler, &p);
  const bool ok = mesher.Build(out);
  if (cellsOut) *cellsOut = cells;
  if (edgesOut) *edgesOut = edges;
  return ok;
}

TEST(VoxelPos, SamplerAndNeighbourTables) {
  LDNI l(1, 1, 1);
  const core::LdniModelSampler s(l, Params(2));
  // The half-voxel offset goes to the two axes across the edge: axis 3 shifts x and y and keeps z
  // = 4, while axis 1 keeps x = 2. Axis 0 below names a cell and gets no shift.
  ExpectNear(s.EdgeIntersectPoint(VoxelPos(2, 3, 4, 3)), {2.5, 3.5, 4});
  ExpectNear(s.EdgeIntersectPoint(VoxelPos(2, 3, 4, 1)), {2, 3.5, 4.5});
  l.origin[0] = 7;
  const core::LdniModelSampler shifted(l, Params(2));
  // The edge point stays in grid coordinates even with an origin of 7. The two cell points below
  // do include the origin, and the minimum corner lies half a voxel under the centre: 7 - 0.5 =
  // 6.5.
  ExpectNear(shifted.EdgeIntersectPoint(VoxelPos(2, 3, 4, 0)), {2, 3, 4});
  ExpectNear(shifted.VoxelCenterPoint(VoxelPos(0, 0, 0, 0)), {7, 0, 0});
  ExpectNear(shifted.VoxelMinPoint(VoxelPos(0, 0, 0, 0)), {6.5, -0.5, -0.5});

  EXPECT_NE(VoxelPos(1, 0, 0, 0).Key(), VoxelPos(1, 0, 0, 1).Key());
  // x fills the low 16 bits of the key, and the sign of -1 must not spill into the bits of the
  // other fields, or negative positions would collide with others.
  EXPECT_EQ(VoxelPos(-1, 0, 0, 0).Key(), 0xFFFFu);

  VoxelPos edges[12];
  VoxelPos(0, 0, 0, 0).GetEdgeAroundVoxel(edges);
  auto has = [&](const VoxelPos& e) {
    for (const auto& x : edges)
      if (x == e) return true;
    return false;
  };
  // A cell spans the voxel centres from index - 1 to index. Its four edges along x therefore share
  // the cell's x and take y and z from {-1, 0}, and the other axes follow the same pattern.
  EXPECT_TRUE(has(VoxelPos(0, -1, -1, 1)));
  EXPECT_TRUE(has(VoxelPos(-1, 0, -1, 2)));
  EXPECT_TRUE(has(VoxelPos(-1, -1, 0, 3)));
  const VoxelPos cell(3, -2, 5, 0);
  cell.GetEdgeAroundVoxel(edges);
  // The two neighbour tables must be inverses: the four cells around an edge of this cell have to
  // include the cell exactly once. A wrong offset gives 0 hits and a repeated entry gives 2. The
  // negative y covers positions below zero.
  for (const auto& e : edges) {
    VoxelPos cells[4];
    e.GetVoxelsAroundEdge(cells);
    int hits = 0;
    for (const auto& c : cells) hits += c == cell;
    EXPECT_EQ(hits, 1) << e.x << "," << e.y << "," << e.z << "," << e.axis;
  }
}

TEST(SignGridFinder, EmptyGridsAndOneVoxel) {
  core::Mesh mesh;
  LDNI noLayers;
  // A default-constructed grid is refused, while a sized grid without runs succeeds with empty
  // containers and a mesh without faces.
  EXPECT_FALSE(MeshLdni(noLayers, Params(2), mesh));
  LDNI noRuns(3, 3, 3);
  core::SignCellSet cells;
  core::SignEdgeMap edges;
  ASSERT_TRUE(MeshLdni(noRuns, Params(2), mesh, &cells, &edges));
  EXPECT_TRUE(cells.empty());
  EXPECT_TRUE(edges.empty());
  EXPECT_EQ(mesh.GetFaceCount(), 0u);

  const LDNI one = FromVoxels(4, 4, 4, {{1, 2, 3}});
  ASSERT_TRUE(MeshLdni(one, Params(2), mesh, &cells, &edges));
  struct Expected {
    VoxelPos key;
    int flag;
    Vector3d normal;
  };
  // Flag 0 marks the edge where the solid begins along the axis and flag 1 the one where it ends;
  // the normal points out of the solid. The starting edge takes the voxel's own index and the
  // ending edge the index plus one, so voxel z = 3 gives positions 3 and 4.
  const Expected expected[] = {{VoxelPos(1, 2, 3, 3), 0, {0, 0, -1}}, {VoxelPos(1, 2, 4, 3), 1, {0, 0, 1}},
                               {VoxelPos(1, 2, 3, 1), 0, {-1, 0, 0}}, {VoxelPos(2, 2, 3, 1), 1, {1, 0, 0}},
                               {VoxelPos(1, 2, 3, 2), 0, {0, -1, 0}}, {VoxelPos(1, 3, 3, 2), 1, {0, 1, 0}}};
  ASSERT_EQ(edges.size(), 6u);
  for (const auto& e : expected) {
    ASSERT_TRUE(edges.contains(e.key));
    EXPECT_EQ(edges.at(e.key).flag, e.flag);
    ExpectNear(edges.at(e.key).normal, e.normal);
  }
  // The eight cells are centred on the corners of the voxel, and a mesh vertex belongs to each of
  // them.
  EXPECT_EQ(cells.size(), 8u);
  for (int x = 1; x <= 2; ++x)
    for (int y = 2; y <= 3; ++y)
      for (int z = 3; z <= 4; ++z) EXPECT_TRUE(cells.contains(VoxelPos(x, y, z, 0)));

  // Mode 2: a cube a third of the voxel, centred on it; mode 1: the voxel itself.
  EXPECT_EQ(mesh.GetVertexCount(), 8u);
  EXPECT_EQ(mesh.GetFaceCount(), 12u);
  EXPECT_TRUE(ClosedAndOriented(mesh));
  // Every cell here meets three faces of the voxel. The mean of the three face centres lies 0.5 /
  // 3 = 1/6 from the voxel centre on each axis, which gives a cube of side 1/3.
  EXPECT_NEAR(SignedVolume(mesh), 1.0 / 27.0, 1e-12);
  ASSERT_TRUE(MeshLdni(one, Params(1), mesh));
  EXPECT_TRUE(ClosedAndOriented(mesh));
  EXPECT_NEAR(SignedVolume(mesh), 1.0, 1e-12);
  for (const auto& v : mesh.GetVertices()) {
    EXPECT_TRUE(v.x == 1 || v.x == 2);
    EXPECT_TRUE(v.z == 3 || v.z == 4);
  }
}

TEST(SignGridFinder, BorderPixelsAndSecondFind) {
  const LDNI edge = FromVoxels(2, 1, 1, {{0, 0, 0}});
  const LdniMeshParams p = Params(2);
  core::LdniModelSampler sampler(edge, p);
  core::SignGridFinder finder(&edge, nullptr, &sampler);
  core::SignCellSet cells;
  core::SignEdgeMap edges;
  ASSERT_TRUE(finder.Find(cells, edges));
  // The start edge at x = 0 separates the voxel from column -1, outside the grid. That side has to
  // count as empty, or solids at the border would stay open.
  ASSERT_TRUE(edges.contains(VoxelPos(0, 0, 0, 1)));
  EXPECT_EQ(edges.at(VoxelPos(0, 0, 0, 1)).flag, 0);
  const auto first = edges.size();
  ASSERT_TRUE(finder.Find(cells, edges));  // a second call starts afresh
  EXPECT_EQ(edges.size(), first);
}

TEST(SignGridFinder, WidestGridFitsTheSixteenBitPositions) {
  // Positions run from -1 to the grid size: 32767 columns still fit, 32768 do not.
  const LDNI widest = FromVoxels(32767, 1, 1, {{32766, 0, 0}});
  core::Mesh mesh;
  core::SignCellSet cells;
  core::SignEdgeMap edges;
  ASSERT_TRUE(MeshLdni(widest, Params(2), mesh, &cells, &edges));
  // The last voxel has index 32766, so its end edge sits at 32767, the largest signed 16-bit
  // value. One more column would need 32768, which wraps to -32768.
  ASSERT_TRUE(edges.contains(VoxelPos(32767, 0, 0, 1)));
  EXPECT_EQ(edges.at(VoxelPos(32767, 0, 0, 1)).flag, 1);
  EXPECT_EQ(mesh.GetVertices().size(), 8u);
  EXPECT_TRUE(ClosedAndOriented(mesh));
  EXPECT_GT(SignedVolume(mesh), 0);

  const LDNI tooWide = FromVoxels(32768, 1, 1, {{0, 0, 0}});
  // The only voxel is in column 0, so the refusal depends on the size of the grid and not on where
  // the solid lies.
  EXPECT_FALSE(MeshLdni(tooWide, Params(2), mesh));
}

TEST(SignGridFinder, FacelessModeMeshesOnlyWhatNoFaceCovers) {
  LDNI l(3, 3, 10);
  auto* run = LDNI::RangeElement::Create(0, 9);
  run->faceIn = 4;
  run->faceOut = 5;
  l.SetPixelElements(1, 1, run);
  const LdniMeshParams p = Params(2);
  core::LdniModelSampler sampler(l, p);
  core::SignCellSet cells;
  core::SignEdgeMap edges;
  core::NoneMeshSignGridFinder all(&l, nullptr, &sampler);
  ASSERT_TRUE(all.Find(cells, edges));
  // Both ends of the run carry a face index, so nothing is left to mesh. Even the sides of this
  // lone column, which border empty pixels, give no edges in this mode.
  EXPECT_TRUE(edges.empty());
  EXPECT_FALSE(all.Lowered());

  // A face-less start at layer 0, the base layer: lowered by half a voxel.
  l.elements[4]->faceIn = -1;
  core::NoneMeshSignGridFinder faceless(&l, nullptr, &sampler);
  ASSERT_TRUE(faceless.Find(cells, edges));
  ASSERT_TRUE(edges.contains(VoxelPos(1, 1, 0, 3)));
  EXPECT_EQ(edges.at(VoxelPos(1, 1, 0, 3)).flag, 0);
  EXPECT_NEAR(edges.at(VoxelPos(1, 1, 0, 3)).point.z, -0.5, 1e-12);
  ExpectNear(edges.at(VoxelPos(1, 1, 0, 3)).normal, {0, 0, -1});
  EXPECT_TRUE(faceless.Lowered());
}

TEST(SignGridMesher, VoxelSolidsRoundTripClosedWithTheirGenus) {
  struct Case {
    const char* name;
    VoxelSetT voxels;
    int eulerCharacteristic;
  };
  VoxelSetT ball, torus;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        // The grid's centre is 7.5. The ball's radius is 6, and the torus has a ring radius of 4.5
        // and a tube radius of 2, so it reaches out to 6.5 and leaves a hole of radius 2.5. Both
        // solids stay clear of the grid's border.
        const double dx = x - 7.5, dy = y - 7.5, dz = z - 7.5;
        if (dx * dx + dy * dy + dz * dz <= 36) ball.insert({x, y, z});
        const double ring = std::sqrt(dx * dx + dy * dy) - 4.5;
        if (ring * ring + dz * dz <= 4) torus.insert({x, y, z});
      }
  const Case cases[] = {{"box", Box(2, 2, 2, 9, 6, 4), 2}, {"ball", ball, 2}, {"torus", torus, 0}};
  for (const auto& c : cases) {
    const LDNI l = FromVoxels(16, 16, 16, c.voxels);
    core::Mesh mesh;
    ASSERT_TRUE(MeshLdni(l, Params(2, 0.5), mesh)) << c.name;
    EXPECT_TRUE(ClosedAndOriented(mesh)) << c.name;
    mesh.BuildAdjacency(false, false);
    // V - E + F is 2 for a sphere-like surface and 0 for a torus, so a filled hole or a stray
    // handle shows up here. The casts come before the subtraction because a closed triangle mesh
    // has more edges than vertices and the partial result is negative.
    const long long chi = static_cast<long long>(mesh.GetVertexCount()) - static_cast<long long>(mesh.GetEdgeCount()) +
                          static_cast<long long>(mesh.GetFaceCount());
    EXPECT_EQ(chi, c.eulerCharacteristic) << c.name;
    // Within one voxel shell of the voxel volume.
    const double voxels = static_cast<double>(c.voxels.size()) * 0.125;
    std::size_t surface = 0;
    // Counts the voxels with at least one of their six face neighbours missing; the break keeps a
    // voxel with several open sides from counting twice. The box has 8 * 5 * 3 = 120 voxels and an
    // interior of 6 * 3 * 1 = 18, so 102 are on the surface and the shell is 102 * 0.125 = 12.75.
    for (const auto& [x, y, z] : c.voxels) {
      const int n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
      for (const auto& d : n) {
        if (!c.voxels.count({x + d[0], y + d[1], z + d[2]})) {
          ++surface;
          break;
        }
      }
    }
    const double shell = static_cast<double>(surface) * 0.125;
    EXPECT_GT(SignedVolume(mesh), 0.0) << c.name;
    EXPECT_LT(std::fabs(SignedVolume(mesh) - voxels), shell) << c.name;
  }
}

// Runs that touch within a pixel, or reach past the grid's layers, are read
// as the solid they cover within the grid: the mesh stays closed.
TEST(SignGridMesher, TouchingAndOverhangingRunsMeshClosed) {
  LDNI l(3, 3, 8);
  LDNI::RangeElement* lower = LDNI::RangeElement::Create(1, 3);
  // The first run ends at position 3 + 1 = 4 and the second starts at 4, so both would use the
  // same edge key (1, 1, 4, 3). Reading them as one run leaves no surface between them.
  lower->next = LDNI::RangeElement::Create(4, 6);
  l.SetPixelElements(1, 1, lower);
  l.SetPixelElements(0, 1, LDNI::RangeElement::Create(-3, 2));
  l.SetPixelElements(2, 1, LDNI::RangeElement::Create(5, 20));
  core::Mesh mesh;
  ASSERT_TRUE(MeshLdni(l, Params(2), mesh));
  EXPECT_TRUE(ClosedAndOriented(mesh));
  // Voxels (1,1,1..6), (0,1,0..2), (2,1,5..7).
  EXPECT_GT(SignedVolume(mesh), 0.0);
  // The columns hold 6 + 3 + 3 = 12 unit voxels once the overhanging runs are cut to layers 0 to
  // 7. Averaged vertices cut the corners, so the mesh stays below that volume.
  EXPECT_LT(SignedVolume(mesh), 12.0);
}

TEST(SignGridMesher, LeastSquaresPlacement) {
  double a[6] = {0, 0, 0, 0, 0, 2};  // two planes z = c, normals (0, 0, +-1)
  // The last of the six coefficients is the zz term, so the system is 2z = 6. Nothing constrains x
  // and y, and the solver has to return 0 for them instead of failing on the singular matrix.
  const Vector3d x = core::SolveQef(a, {0, 0, 2 * 3.0});
  ExpectNear(x, {0, 0, 3.0});
  const Eigen::MatrixXd tiny = Eigen::MatrixXd::Identity(2, 2) * 1e-6;
  // Singular values no larger than the tolerance are dropped, so the result is exactly zero and
  // not an inverse with entries of 1e6.
  EXPECT_EQ(core::PseudoInverse(tiny, 1e-6).norm(), 0.0);
  // Mode 3 on a box keeps every vertex inside its cell and the solid closed.
  const LDNI l = FromVoxels(8, 8, 8, Box(2, 2, 2, 5, 5, 5));
  core::Mesh mesh;
  ASSERT_TRUE(MeshLdni(l, Params(3), mesh));
  EXPECT_TRUE(ClosedAndOriented(mesh));
  // The box is 4 voxels wide. Corner cells reach half a voxel inwards, so vertices kept within
  // their cells still enclose at least a cube of side 4 - 2 * 0.5 = 3, hence the bound of 27.
  EXPECT_GT(SignedVolume(mesh), 27.0);
}

}  // namespace

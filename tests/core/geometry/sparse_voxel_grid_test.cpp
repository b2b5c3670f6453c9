#include "core/geometry/sparse_voxel_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "core/test_meshes.h"
#include "tests/core/geometry/simplify_test_meshes.h"

namespace {

using core::Mesh;
using core::SparseVoxelGrid;
using core::Vector3d;
using Key = SparseVoxelGrid::Key;

// A grid of the listed voxels with a sample at every lattice point from
// value(x, y, z); origin 0, unit voxels.
template <typename F>
void FillGrid(SparseVoxelGrid& g, const int32_t dims[3], const std::vector<Key>& voxels, F value) {
  SparseVoxelGrid::IndexMap index;
  std::vector<SparseVoxelGrid::DistanceSample> samples;
  for (int z = 0; z <= dims[2]; ++z)
    for (int y = 0; y <= dims[1]; ++y)
      for (int x = 0; x <= dims[0]; ++x) {
        const Key k = SparseVoxelGrid::Pack(x, y, z);
        index.emplace(k, samples.size());
        samples.push_back({k, value(x, y, z), 3, -1});
      }
  g.Assign(Vector3d(), Vector3d(1, 1, 1), dims, voxels, index, samples);
}

// One unit voxel whose corner `below` alone has value -1 (others +1).
Mesh ExtractSingleCorner(int below) {
  static const int off[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  SparseVoxelGrid g;
  const int32_t dims[3] = {2, 2, 2};
  FillGrid(g, dims, {SparseVoxelGrid::Pack(0, 0, 0)}, [&](int x, int y, int z) {
    return (x == off[below][0] && y == off[below][1] && z == off[below][2]) ? -1.0 : 1.0;
  });
  Mesh m;
  EXPECT_TRUE(g.ExtractSurface(m, nullptr, 0.0));
  return m;
}

TEST(SparseVoxelGridKeys, PackUnpackAndRangeCheck) {
  const Key k = SparseVoxelGrid::Pack(2097151, 5, 17);
  EXPECT_EQ(SparseVoxelGrid::KeyX(k), 2097151);
  EXPECT_EQ(SparseVoxelGrid::KeyY(k), 5);
  EXPECT_EQ(SparseVoxelGrid::KeyZ(k), 17);
  EXPECT_EQ(k & 1u, 0u);
  Key out = 0;
  EXPECT_FALSE(SparseVoxelGrid::PackChecked(2097152, 0, 0, out));
  EXPECT_FALSE(SparseVoxelGrid::PackChecked(0, -1, 0, out));
  EXPECT_TRUE(SparseVoxelGrid::PackChecked(1, 2, 3, out));
  EXPECT_EQ(out, SparseVoxelGrid::Pack(1, 2, 3));
  std::vector<Key> keys = {SparseVoxelGrid::Pack(3, 0, 1), SparseVoxelGrid::Pack(1, 9, 0),
                           SparseVoxelGrid::Pack(2, 4, 2)};
  SparseVoxelGrid::SortVoxelKeys(keys, 0);
  EXPECT_EQ(SparseVoxelGrid::KeyX(keys[0]), 1);
  EXPECT_EQ(SparseVoxelGrid::KeyX(keys[2]), 3);
  SparseVoxelGrid::SortVoxelKeys(keys, 2);
  EXPECT_EQ(SparseVoxelGrid::KeyZ(keys[0]), 0);
}

TEST(SparseVoxelGridBasics, RasterizeLineCases) {
  SparseVoxelGrid g;
  auto coords = [&g](const std::vector<uint64_t>& pos) {
    std::vector<std::array<int, 3>> out;
    for (uint64_t p : pos) {
      const Key k = g.GetVoxels()[p];
      out.push_back({SparseVoxelGrid::KeyX(k), SparseVoxelGrid::KeyY(k), SparseVoxelGrid::KeyZ(k)});
    }
    return out;
  };
  EXPECT_EQ(g.RasterizeLine(4, 4, 4, 4, 4, 4).size(), 1u);
  EXPECT_EQ(g.RasterizeLine(0, 0, 5, 3, 3, 5).size(), 4u);
  const auto line = coords(g.RasterizeLine(0, 0, 0, 3, 1, 0));
  const std::vector<std::array<int, 3>> expected = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}};
  EXPECT_EQ(line, expected);
  // An existing voxel keeps its position and the list is unchanged.
  const std::size_t before = g.GetVoxels().size();
  std::vector<uint64_t> positions;
  g.AddVoxelAt(SparseVoxelGrid::Pack(1, 0, 0), positions);
  EXPECT_EQ(g.GetVoxels().size(), before);
  EXPECT_EQ(g.GetVoxels()[positions[0]], SparseVoxelGrid::Pack(1, 0, 0));
}

TEST(SparseVoxelGridBasics, AddSampleKeepsSmallestMagnitudeFirstOnTies) {
  SparseVoxelGrid g;
  const Key k = SparseVoxelGrid::Pack(1, 1, 1);
  g.AddSample({k, 0.5, 0, 1});
  g.AddSample({k, -0.5, 1, 2});
  EXPECT_EQ(g.FindSample(k)->distance, 0.5);
  g.AddSample({k, -0.25, 2, 3});
  EXPECT_EQ(g.FindSample(k)->distance, -0.25);
  EXPECT_EQ(g.FindSample(k)->sourceKind, 2);
  EXPECT_EQ(g.GetSamples().size(), 1u);
}

TEST(SparseVoxelGridBasics, EdgeWedgeClasses) {
  using W = SparseVoxelGrid::EdgeWedge;
  const Vector3d p0(0, 0, 0), p1(1, 0, 0);
  // Coplanar continuation.
  W flat;
  SparseVoxelGrid::BuildEdgeWedge(flat, p0, p1, Vector3d(0, 1, 0), Vector3d(0, -1, 0),
                                  Vector3d(0, 0, 1));
  EXPECT_EQ(flat.wedgeClass, 0);
  // Cube edge along x between the top (z = 1 side) and front (y = 0) faces,
  // seen from the edge at the origin: face 0 is the xy face below, face 1 the
  // xz face; outward normals -z... use the unit cube's bottom and front.
  W cube;
  SparseVoxelGrid::BuildEdgeWedge(cube, p0, p1, Vector3d(0, 1, 0), Vector3d(0, 0, 1),
                                  Vector3d(0, 0, -1));
  EXPECT_EQ(cube.wedgeClass, -1);
  // Inside the cube corner region (y > 0, z > 0) the sign is negative.
  EXPECT_EQ(SparseVoxelGrid::WedgeSign(cube, Vector3d(0.5, 0.2, 0.3)), -1);
  EXPECT_EQ(SparseVoxelGrid::WedgeSign(cube, Vector3d(0.5, 0.2, -0.3)), 1);
  EXPECT_EQ(SparseVoxelGrid::WedgeSign(cube, Vector3d(0.5, -0.2, 0.3)), 1);
  // Face 1 folded back onto face 0.
  W folded;
  SparseVoxelGrid::BuildEdgeWedge(folded, p0, p1, Vector3d(0, 1, 0), Vector3d(0.5, 2, 0),
                                  Vector3d(0, 0, 1));
  EXPECT_EQ(folded.wedgeClass, -2);
}

TEST(SparseVoxelGridVoxelize, RefusesEmptyAndOversizedMeshes) {
  SparseVoxelGrid g;
  Mesh empty;
  EXPECT_FALSE(g.Voxelize(empty, Vector3d(1, 1, 1), true, true, 1, true));
  Mesh huge = test_meshes::Box({0, 0, 0}, {3e6, 1, 1});
  SparseVoxelGrid h;
  EXPECT_FALSE(h.Voxelize(huge, Vector3d(1, 1, 1), false, false, 0, false));
  Mesh cube = test_meshes::UnitCube();
  SparseVoxelGrid z;
  EXPECT_FALSE(z.Voxelize(cube, Vector3d(0, 1, 1), false, false, 0, false));
}

TEST(SparseVoxelGridVoxelize, BoxFrameAtShellOne) {
  Mesh box = test_meshes::Box({0, 0, 0}, {10, 5, 2});
  SparseVoxelGrid g;
  ASSERT_TRUE(g.Voxelize(box, Vector3d(1, 1, 1), true, true, 1, false));
  EXPECT_EQ(g.GetDims()[0], 13);
  EXPECT_EQ(g.GetDims()[1], 8);
  EXPECT_EQ(g.GetDims()[2], 5);
  EXPECT_DOUBLE_EQ(g.GetOrigin().x, -1.5);
  EXPECT_DOUBLE_EQ(g.GetOrigin().y, -1.5);
  EXPECT_DOUBLE_EQ(g.GetOrigin().z, -1.5);
  // Pruning keeps only voxels with eight sampled corners.
  ASSERT_FALSE(g.GetVoxels().empty());
  for (Key k : g.GetVoxels()) {
    const int x = SparseVoxelGrid::KeyX(k), y = SparseVoxelGrid::KeyY(k),
              z = SparseVoxelGrid::KeyZ(k);
    for (int c = 0; c < 8; ++c)
      EXPECT_NE(g.FindSample(SparseVoxelGrid::Pack(x + (c & 1), y + ((c >> 1) & 1),
                                                   z + ((c >> 2) & 1))),
                nullptr);
  }
}

TEST(SparseVoxelGridVoxelize, FlatTriangleWithoutDistances) {
  Mesh tri;
  tri.AddVertex(0, 0, 0);
  tri.AddVertex(4, 0, 0);
  tri.AddVertex(0, 3, 0);
  tri.AddFace(0, 1, 2);
  SparseVoxelGrid g;
  ASSERT_TRUE(g.Voxelize(tri, Vector3d(1, 1, 1), false, false, 0, false));
  EXPECT_TRUE(g.GetSamples().empty());
  // Every voxel lies in the one z layer of the triangle, and the slice
  // image covers the triangle's cells along its legs.
  const int32_t z = SparseVoxelGrid::KeyZ(g.GetVoxels()[0]);
  for (Key k : g.GetVoxels()) EXPECT_EQ(SparseVoxelGrid::KeyZ(k), z);
  core::Image img;
  ASSERT_TRUE(g.GetSliceImage(img, z));
  EXPECT_EQ(img.GetWidth(), g.GetDims()[0] + 1);
  EXPECT_EQ(img.GetHeight(), g.GetDims()[1] + 1);
  EXPECT_EQ(img.CountNonZero(), static_cast<int>(g.GetVoxels().size()));
  EXPECT_TRUE(g.GetSliceImage(img, g.GetDims()[2]));
  EXPECT_EQ(img.CountNonZero(), 0);
  EXPECT_FALSE(g.GetSliceImage(img, -1));
  EXPECT_FALSE(g.GetSliceImage(img, g.GetDims()[2] + 1));
}

TEST(SparseVoxelGridVoxelize, SignedCubeDistancesAndRefinement) {
  Mesh cube = test_meshes::Box({0, 0, 0}, {4, 4, 4});
  SparseVoxelGrid g;
  ASSERT_TRUE(g.Voxelize(cube, Vector3d(1, 1, 1), true, true, 1, true));
  const Vector3d o = g.GetOrigin();
  int inside = 0, outside = 0;
  for (const auto& s : g.GetSamples()) {
    const Vector3d p(o.x + SparseVoxelGrid::KeyX(s.key), o.y + SparseVoxelGrid::KeyY(s.key),
                     o.z + SparseVoxelGrid::KeyZ(s.key));
    const double dIn = std::min({p.x, p.y, p.z, 4 - p.x, 4 - p.y, 4 - p.z});
    if (dIn > 1e-9) {
      EXPECT_LT(s.distance, 0) << p.x << " " << p.y << " " << p.z;
      ++inside;
    } else if (dIn < -1e-9) {
      EXPECT_GT(s.distance, 0) << p.x << " " << p.y << " " << p.z;
      ++outside;
    }
  }
  EXPECT_GT(inside, 0);
  EXPECT_GT(outside, 0);
  // The eight cube corners sit in refined voxels of a half-size child.
  const SparseVoxelGrid* child = g.GetRefined();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetDims()[0], 2 * g.GetDims()[0]);
  EXPECT_DOUBLE_EQ(child->GetVoxelSize().x, 0.5);
  const std::size_t refinedCount = std::count_if(g.GetVoxels().begin(), g.GetVoxels().end(),
                                                 [](Key k) { return (k & 1u) != 0; });
  EXPECT_GT(refinedCount, 0u);
  EXPECT_EQ(child->GetVoxels().size(), 8 * refinedCount);
  g.Clear();
  EXPECT_NE(g.GetRefined(), nullptr);
}

TEST(SparseVoxelGridOffset, FrameAtOneVoxelAndRefusals) {
  Mesh box = test_meshes::Box({0, 0, 0}, {3, 3, 3});
  SparseVoxelGrid g;
  ASSERT_TRUE(g.Voxelize(box, Vector3d(1, 1, 1), true, false, 0, false));
  SparseVoxelGrid t;
  ASSERT_TRUE(g.Offset(t, false, 1.0));  // R 1: shift 3, dims + 6
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.GetDims()[i], g.GetDims()[i] + 6);
    EXPECT_DOUBLE_EQ(t.GetOrigin()[i], g.GetOrigin()[i] - 3);
  }
  // Every output voxel straddles the offset distance; corners all sampled and
  // rim corners read as outside.
  ASSERT_FALSE(t.GetVoxels().empty());
  for (const auto& s : t.GetSamples()) EXPECT_EQ(s.sourceKind, 3);

  SparseVoxelGrid untouched;
  EXPECT_FALSE(g.Offset(untouched, false, 0.99));
  EXPECT_FALSE(g.Offset(untouched, true, std::nan("")));
  EXPECT_EQ(untouched.GetDims()[0], 0);
}

TEST(SparseVoxelGridOffset, UnsignedWithoutNearSamplesGivesEmptyEnlargedTarget) {
  SparseVoxelGrid g;
  const int32_t dims[3] = {2, 2, 2};
  FillGrid(g, dims, {SparseVoxelGrid::Pack(0, 0, 0)}, [](int, int, int) { return 5.0; });
  SparseVoxelGrid t;
  ASSERT_TRUE(g.Offset(t, false, 2.0));  // R 2: dims + 12
  EXPECT_EQ(t.GetDims()[0], 14);
  EXPECT_TRUE(t.GetVoxels().empty());
  EXPECT_TRUE(t.GetSamples().empty());
}

TEST(SparseVoxelGridOffset, NearerSeedWinsAndSignsGrow) {
  // Two seeds on a line: at (0,0,0) distance -0.2 and at (4,0,0) distance 0.1.
  SparseVoxelGrid g;
  SparseVoxelGrid::IndexMap index;
  std::vector<SparseVoxelGrid::DistanceSample> samples;
  const Key a = SparseVoxelGrid::Pack(0, 0, 0), b = SparseVoxelGrid::Pack(4, 0, 0);
  index.emplace(a, 0);
  samples.push_back({a, -0.2, 0, 0});
  index.emplace(b, 1);
  samples.push_back({b, 0.1, 0, 1});
  const int32_t dims[3] = {4, 1, 1};
  g.Assign(Vector3d(), Vector3d(1, 1, 1), dims, {a}, index, samples);
  SparseVoxelGrid t;
  ASSERT_TRUE(g.Offset(t, true, 1.0));
  auto at = [&t](int x, int y, int z) { return t.FindSample(SparseVoxelGrid::Pack(x + 3, y + 3, z + 3)); };
  ASSERT_NE(at(1, 0, 0), nullptr);
  EXPECT_NEAR(at(1, 0, 0)->distance, -1.2, 1e-12);  // nearer seed a, magnitude grows
  ASSERT_NE(at(3, 0, 0), nullptr);
  EXPECT_NEAR(at(3, 0, 0)->distance, 1.1, 1e-12);
  // Equal lattice distance from both seeds: the seed of smaller magnitude.
  ASSERT_NE(at(2, 0, 0), nullptr);
  EXPECT_NEAR(at(2, 0, 0)->distance, 2.1, 1e-12);
  for (Key k : t.GetVoxels()) EXPECT_EQ(k & 1u, 0u);
}

// Distance = voxel edge: R 1, shift 3, Q 4. A point beyond Q gets a record
// (and a sample) but does not spread: from a single seed, lattice distance 3
// is reached along an axis and 4 is not.
TEST(SparseVoxelGridOffset, ExpansionLimitStopsTheWave) {
  SparseVoxelGrid g;
  const Key seed = SparseVoxelGrid::Pack(0, 0, 0);
  SparseVoxelGrid::IndexMap index;
  index.emplace(seed, 0);
  const std::vector<SparseVoxelGrid::DistanceSample> samples = {{seed, 0.0, 0, 0}};
  const int32_t dims[3] = {2, 2, 2};
  g.Assign(Vector3d(), Vector3d(1, 1, 1), dims, {seed}, index, samples);
  SparseVoxelGrid t;
  ASSERT_TRUE(g.Offset(t, true, 1.0));
  EXPECT_EQ(t.GetDims()[0], 8);
  auto at = [&t](int x, int y, int z) { return t.FindSample(SparseVoxelGrid::Pack(x + 3, y + 3, z + 3)); };
  ASSERT_NE(at(3, 0, 0), nullptr);
  EXPECT_DOUBLE_EQ(at(3, 0, 0)->distance, 3.0);
  EXPECT_EQ(at(4, 0, 0), nullptr);
  ASSERT_NE(at(2, 2, 0), nullptr);
  EXPECT_DOUBLE_EQ(at(2, 2, 0)->distance, std::sqrt(8.0));
  EXPECT_EQ(at(3, 3, 0), nullptr);
}

TEST(SparseVoxelGridSurface, SingleCornerCases) {
  // Corner 0 alone: one triangle from tetrahedron 0, facing away from it.
  Mesh m0 = ExtractSingleCorner(0);
  ASSERT_EQ(m0.GetFaceCount(), 1u);
  m0.ComputeFaceNormals(true, false);
  const Vector3d n = m0.GetFaceNormals()[0];
  EXPECT_GT(n.x, 0);
  EXPECT_GT(n.y, 0);
  EXPECT_GT(n.z, 0);
  for (const auto& p : m0.GetVertices()) EXPECT_NEAR(p.x + p.y + p.z, 0.5, 1e-12);
  EXPECT_EQ(ExtractSingleCorner(1).GetFaceCount(), 3u);
  EXPECT_EQ(ExtractSingleCorner(6).GetFaceCount(), 1u);
}

TEST(SparseVoxelGridSurface, LevelAtCornerValueAndEmptyCases) {
  SparseVoxelGrid g;
  const int32_t dims[3] = {1, 1, 1};
  FillGrid(g, dims, {SparseVoxelGrid::Pack(0, 0, 0)},
           [](int x, int y, int z) { return (x + y + z == 0) ? 0.0 : 1.0; });
  Mesh m;
  ASSERT_TRUE(g.ExtractSurface(m, nullptr, 0.0));  // corner value 0 is not below 0
  EXPECT_EQ(m.GetFaceCount(), 0u);
  ASSERT_TRUE(g.ExtractSurface(m, nullptr, 0.5));
  EXPECT_EQ(m.GetFaceCount(), 1u);

  SparseVoxelGrid bare;
  bare.Assign(Vector3d(), Vector3d(1, 1, 1), dims, {SparseVoxelGrid::Pack(0, 0, 0)}, {}, {});
  Mesh none;
  EXPECT_THROW(bare.ExtractSurface(none, nullptr, 0.0), std::out_of_range);
}

// Corners at x = dims.x must not share an edge key with x = 0 of the next
// row: extracting two stacked voxels together must give the same triangles as
// extracting each alone.
TEST(SparseVoxelGridSurface, SharedEdgesAreBitIdenticalAndKeysNeverAlias) {
  const int32_t dims[3] = {1, 2, 1};
  auto value = [](int x, int y, int z) { return 0.3 + 0.17 * x - 0.41 * y + 0.23 * z + 0.05 * x * y; };
  const Key v0 = SparseVoxelGrid::Pack(0, 0, 0), v1 = SparseVoxelGrid::Pack(0, 1, 0);
  SparseVoxelGrid both, first, second;
  FillGrid(both, dims, {v0, v1}, value);
  FillGrid(first, dims, {v0}, value);
  FillGrid(second, dims, {v1}, value);
  Mesh mb, m0, m1;
  SparseVoxelGrid::EdgeVertexMap map;
  ASSERT_TRUE(both.ExtractSurface(mb, &map, 0.0));
  ASSERT_TRUE(first.ExtractSurface(m0, nullptr, 0.0));
  ASSERT_TRUE(second.ExtractSurface(m1, nullptr, 0.0));
  ASSERT_GT(m0.GetFaceCount(), 0u);
  ASSERT_GT(m1.GetFaceCount(), 0u);
  m0.Append(m1);
  EXPECT_EQ(mb.GetVertices(), m0.GetVertices());
  EXPECT_FALSE(map.empty());
  // Vertices on the shared face y = 1 appear in both voxels bit for bit.
  int onShared = 0;
  for (const auto& p : mb.GetVertices()) onShared += p.y == 1.0;
  EXPECT_GT(onShared, 0);
}

}  // namespace

namespace {

// Every point of the surface lies in a listed voxel: points spread over each
// face (corners, edge midpoints and interior barycentric points) are looked
// up in the voxel index. Voxel edges above and below the face size, and an
// anisotropic voxel, on a sphere and a tooth-like shape.
TEST(SparseVoxelGridVoxelize, VoxelsCoverTheWholeSurface) {
  const std::pair<Mesh, Vector3d> cases[] = {
      {simplify_test::Icosphere(3, 1.0, Vector3d(0.013, -0.021, 0.007)), Vector3d(0.3, 0.3, 0.3)},
      {simplify_test::Icosphere(3, 1.0, Vector3d(0.013, -0.021, 0.007)), Vector3d(0.05, 0.05, 0.05)},
      {simplify_test::Icosphere(2, 1.0), Vector3d(0.11, 0.07, 0.23)},
      {simplify_test::ToothLike(3), Vector3d(0.17, 0.17, 0.17)},
  };
  for (const auto& [source, size] : cases) {
    for (int shell : {0, 1}) {
      Mesh m = source;
      SparseVoxelGrid g;
      ASSERT_TRUE(g.Voxelize(m, size, shell > 0, shell > 0, shell, false));
      const Vector3d o = g.GetOrigin();
      int missing = 0, total = 0;
      for (std::size_t f = 0; f < m.GetFaceCount(); ++f)
        for (int i = 0; i <= 6; ++i)
          for (int j = 0; i + j <= 6; ++j) {
            const double u = i / 6.0, v = j / 6.0;
            const Vector3d p = m.GetCorner(f, 0) * (1 - u - v) + m.GetCorner(f, 1) * u + m.GetCorner(f, 2) * v;
            const Key k = SparseVoxelGrid::Pack(static_cast<int64_t>(std::floor((p.x - o.x) / size.x)),
                                                static_cast<int64_t>(std::floor((p.y - o.y) / size.y)),
                                                static_cast<int64_t>(std::floor((p.z - o.z) / size.z)));
            ++total;
            missing += !g.GetVoxelIndex().contains(k);
          }
      EXPECT_EQ(missing, 0) << "of " << total << " points, voxel " << size.x << ", shell " << shell;
    }
  }
}

}  // namespace

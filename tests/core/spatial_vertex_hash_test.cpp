// Vertex hash: grouping near-coincident points and welding meshes.
#include <gtest/gtest.h>

#include <cmath>

#include "core/mesh/mesh.h"
#include "core/spatial/vertex_hash.h"
#include "test_meshes.h"

using core::Mesh;
using V3 = core::Vector3d;

namespace {

// Every face gets its own three vertices: the vertex soup a file reader makes.
Mesh Soup(const Mesh& m) {
  Mesh s;
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f) {
    for (int k = 0; k < 3; ++k) s.AddVertex(m.GetCorner(f, k));
    s.AddFace(3 * static_cast<int>(f), 3 * static_cast<int>(f) + 1, 3 * static_cast<int>(f) + 2);
  }
  s.ComputeFaceNormals(true, false);
  return s;
}

}  // namespace

TEST(SpatialVertexHash, GroupingTable) {
  const double tol = 1e-4;
  struct Case {
    const char* name;
    std::vector<V3> points;
    std::vector<int64_t> map;
  } cases[] = {
      {"all equal", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {-1, 0, 0, 0}},
      {"exactly one tolerance apart", {{0.5, 0.5, 0.5}, {0.5 + 0.0001220703125, 0.5, 0.5}}, {-1, -1}},
      {"x-only difference", {{0.3, 0.7, 0.1}, {0.3 + 2e-5, 0.7, 0.1}}, {-1, 0}},
      {"signed zero", {{0.0, -0.0, 0.0}, {-0.0, 0.0, -0.0}}, {-1, 0}},
      {"far apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-1, -1, -1, -1}},
      {"large coordinates", {{1000, 2000, -3000}, {1000, 2000, -3000 + 1e-5}}, {-1, 0}},
  };
  for (const Case& c : cases) {
    // 2^-13: exactly representable, so the gap equals the tolerance in float too.
    HashTable table(c.name == std::string("exactly one tolerance apart") ? 0.0001220703125 : tol);
    ASSERT_TRUE(table.Construct(c.points)) << c.name;
    EXPECT_EQ(table.GetIndexMap(), c.map) << c.name;
  }
}

TEST(SpatialVertexHash, EmptyInputFailsAndClearKeepsSettings) {
  HashTable table(0.01);
  EXPECT_FALSE(table.Construct(std::vector<V3>{}));
  EXPECT_TRUE(table.IndexMap().empty());
  EXPECT_TRUE(table.Construct(std::vector<V3>{{0, 0, 0}}));
  EXPECT_EQ(table.GetBitCount(), static_cast<int32_t>(std::floor(std::log2(0.04))) + 23);
  table.Clear();
  EXPECT_TRUE(table.IndexMap().empty());
  EXPECT_DOUBLE_EQ(table.GetTolerance(), 0.01);
}

TEST(SpatialVertexHash, CubeSoupWeldsToEightVertices) {
  Mesh soup = Soup(test_meshes::UnitCube());
  ASSERT_EQ(soup.GetVertexCount(), 36);
  HashTable table(soup, 1.1920928955078125e-6);
  std::vector<int32_t> welded{99};
  table.WeldMesh(soup, &welded);
  EXPECT_EQ(soup.GetVertexCount(), 8);
  EXPECT_EQ(soup.GetFaceCount(), 12u);
  EXPECT_EQ(soup.GetFaceNormals().size(), 12u);
  EXPECT_EQ(welded.size(), 1u + 36u - 8u);  // appended, one per corner that named a duplicate
  EXPECT_EQ(welded[0], 99);
  // Same shape: every face keeps its normal and corners.
  const Mesh cube = test_meshes::UnitCube();
  for (std::size_t f = 0; f < 12; ++f)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(soup.GetCorner(f, k), cube.GetCorner(f, k));
}

TEST(SpatialVertexHash, WeldDropsCollapsedAndDegenerateFaces) {
  Mesh m;
  m.AddVertex(0.5, 0.5, 0.5);         // 0
  m.AddVertex(1, 0.5, 0.5);           // 1
  m.AddVertex(0.5, 1, 0.5);           // 2
  m.AddVertex(0.5 + 1e-9, 0.5, 0.5);  // 3: joins 0 (same quantisation cell)
  m.AddVertex(1, 1, 0.5);             // 4
  m.AddFace(0, 1, 2);       // kept
  m.AddFace(0, 3, 4);       // collapses: 0 and 3 weld
  m.AddFace(1, 1, 4);       // degenerate before the weld
  m.AddFace(3, 1, 4);       // kept, corner 3 renamed to 0
  m.ComputeFaceNormals(true, false);
  const V3 keptNormal = m.GetFaceNormals()[3];
  HashTable table(m, 1e-6);
  ASSERT_EQ(table.IndexMap()[3], 0);
  table.WeldMesh(m);
  ASSERT_EQ(m.GetFaceCount(), 2u);
  EXPECT_EQ(m.GetVertexCount(), 4);
  EXPECT_EQ(m.GetFaces(), (std::vector<int32_t>{0, 1, 2, 0, 1, 3}));
  EXPECT_EQ(m.GetFaceNormals()[1], keptNormal);
}

TEST(SpatialVertexHash, MismatchedMeshIsLeftAlone) {
  Mesh m = Soup(test_meshes::UnitCube());
  HashTable table(1e-6);
  table.Construct(std::vector<V3>{{0, 0, 0}});
  table.WeldMesh(m);
  EXPECT_EQ(m.GetVertexCount(), 36);
}

TEST(SpatialVertexHash, LargeGridSoupWeldsExactly) {
  // Points of one row share y and z: a hash that ignored x would chain the
  // whole row into one bucket (the weld time is measured in the benchmark).
  const int n = 300;
  Mesh soup = Soup(test_meshes::Grid(n));
  HashTable table(soup, 1e-6);
  table.WeldMesh(soup);
  EXPECT_EQ(soup.GetVertexCount(), (n + 1) * (n + 1));
  EXPECT_EQ(soup.GetFaceCount(), static_cast<std::size_t>(2 * n * n));
}

TEST(SpatialVertexHash, ToleranceWithoutLogarithm) {
  // Zero, negative and NaN tolerances weld nothing (no distance is below them)
  // and must not turn the bit count into undefined behaviour.
  for (double tol : {0.0, -1.0, std::nan("")}) {
    HashTable table(tol);
    ASSERT_TRUE(table.Construct(std::vector<V3>{{1, 2, 3}, {1, 2, 3}, {4, 5, 6}})) << tol;
    EXPECT_EQ(table.GetIndexMap(), (std::vector<int64_t>{-1, -1, -1})) << tol;
  }
}

TEST(SpatialVertexHash, NearPairsAcrossAnXStepAreMerged) {
  // With a tolerance of 1e-4 the key drops the coordinates' low bits in steps
  // of 2^-13 on [0.5, 1). Each pair lies 4e-5 apart across one such step: x
  // takes no part in the bucket choice, so both points meet in one bucket and
  // every pair is merged.
  const double step = std::ldexp(1.0, -13);
  std::vector<V3> points;
  for (int i = 0; i < 200; ++i) {
    const double boundary = (4100 + 17 * i) * step;
    const double y = 0.1 + 0.004 * i, z = 0.3;
    points.push_back({boundary - 2e-5, y, z});
    points.push_back({boundary + 2e-5, y, z});
  }
  HashTable table(1e-4);
  ASSERT_TRUE(table.Construct(points));
  const std::vector<int64_t> map = table.GetIndexMap();
  int merged = 0;
  for (int i = 0; i < 200; ++i) merged += map[2 * i] == -1 && map[2 * i + 1] == 2 * i;
  EXPECT_EQ(merged, 200);
}

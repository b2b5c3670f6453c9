// Vertex hash: grouping near-coincident points.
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

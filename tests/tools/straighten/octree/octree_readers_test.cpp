// The vertex and index streams of the octree repair's in-memory triangle
// reader: a square pyramid.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "tools/straighten/octree/model_reader.h"

namespace {

using namespace octree_repair;
using Vertex = std::array<float, 3>;

const std::vector<RepairPoint> kPoints = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 3}};
// Base as two triangles (fan from 0), then the four sides.
const std::vector<RepairFace> kTriangles = {{0, 2, 1}, {0, 3, 2}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};

// The vertices of the triangles in turn and indices 3i, 3i + 1, 3i + 2.
TEST(OctreeReaders, VertexAndIndexStreams) {
  std::vector<Vertex> soup;
  std::vector<std::array<int32_t, 3>> soupIndices;
  for (size_t i = 0; i < kTriangles.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const RepairPoint& p = kPoints[kTriangles[i][k]];
      soup.push_back({float(p[0]), float(p[1]), float(p[2])});
    }
    const int32_t b = static_cast<int32_t>(3 * i);
    soupIndices.push_back({b, b + 1, b + 2});
  }

  struct Case {
    const char* name;
    std::unique_ptr<ModelReader> reader;
    std::vector<Vertex> vertices;
    std::vector<std::array<int32_t, 3>> indices;
  };
  std::vector<Case> cases;
  cases.push_back({"memory", std::make_unique<MemReader>(kPoints, kTriangles, 1.0f), soup, soupIndices});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelReader& r = *c.reader;
    ASSERT_TRUE(r.Ok());
    ASSERT_EQ(r.GetNumVertices(), static_cast<int32_t>(c.vertices.size()));
    EXPECT_GT(r.GetMemory(), 0);
    for (const Vertex& want : c.vertices) {
      float v[3];
      r.GetNextVertex(v);
      EXPECT_EQ((Vertex{v[0], v[1], v[2]}), want);
    }
    r.Reset();
    for (const auto& want : c.indices) {
      int32_t a = -1, b = -1, d = -1;
      ASSERT_EQ(r.GetNextTriangleIndices(a, b, d), 1);
      EXPECT_EQ((std::array<int32_t, 3>{a, b, d}), want);
    }
    int32_t a, b, d;
    EXPECT_EQ(r.GetNextTriangleIndices(a, b, d), 0);
  }
}

}  // namespace

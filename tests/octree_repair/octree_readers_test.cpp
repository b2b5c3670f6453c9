// The vertex and index streams of the octree repair's triangle readers, which
// no step of the tool reads: a square pyramid given in memory, as binary STL
// and as ASCII PLY (with its square base as one quad).
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "tools/straighten/octree/model_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace octree_repair;
using Vertex = std::array<float, 3>;

const std::vector<RepairPoint> kPoints = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 3}};
// Base as two triangles (fan from 0), then the four sides.
const std::vector<RepairFace> kTriangles = {{0, 2, 1}, {0, 3, 2}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};

void WriteStl(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  char header[80] = {};
  out.write(header, 80);
  const uint32_t n = static_cast<uint32_t>(kTriangles.size());
  out.write(reinterpret_cast<const char*>(&n), 4);
  for (const RepairFace& f : kTriangles) {
    float record[12] = {};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) record[3 + 3 * k + c] = static_cast<float>(kPoints[f[k]][c]);
    out.write(reinterpret_cast<const char*>(record), sizeof(record));
    const uint16_t attribute = 0;
    out.write(reinterpret_cast<const char*>(&attribute), 2);
  }
}

void WritePly(const fs::path& path) {
  std::ofstream out(path);
  out << "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 5\nproperty list uchar int vertex_indices\nend_header\n";
  for (const RepairPoint& p : kPoints) out << p[0] << " " << p[1] << " " << p[2] << "\n";
  out << "4 0 3 2 1\n";
  for (size_t i = 2; i < kTriangles.size(); ++i)
    out << "3 " << kTriangles[i][0] << " " << kTriangles[i][1] << " " << kTriangles[i][2] << "\n";
}

// Mem and STL readers: the vertices of the triangles in turn and indices
// 3i, 3i + 1, 3i + 2; the PLY reader: its vertex array and the polygons'
// fans (the quad 0 3 2 1 gives 0 3 2 and 0 2 1).
TEST(OctreeReaders, VertexAndIndexStreams) {
  const fs::path dir = fs::temp_directory_path() / ("octree_readers_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteStl(dir / "pyramid.stl");
  WritePly(dir / "pyramid.ply");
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
  std::vector<Vertex> array;
  for (const RepairPoint& p : kPoints) array.push_back({float(p[0]), float(p[1]), float(p[2])});
  const std::vector<std::array<int32_t, 3>> fans = {{0, 3, 2}, {0, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};

  struct Case {
    const char* name;
    std::unique_ptr<ModelReader> reader;
    std::vector<Vertex> vertices;
    std::vector<std::array<int32_t, 3>> indices;
  };
  std::vector<Case> cases;
  cases.push_back({"memory", std::make_unique<MemReader>(kPoints, kTriangles, 1.0f), soup, soupIndices});
  cases.push_back({"stl", std::make_unique<STLReader>((dir / "pyramid.stl").string(), 1.0f), soup, soupIndices});
  cases.push_back({"ply", std::make_unique<PLYReader>((dir / "pyramid.ply").string(), 1.0f), array, fans});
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
  fs::remove_all(dir);
}

}  // namespace

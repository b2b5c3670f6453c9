// ReadBinary converts the decoded arrays straight into the mesh, in parallel:
// on plain files it must give the file's own points (times the scale) and
// faces, appended to the mesh, bit for bit, at any thread count.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/io/glb_file_handler.h"
#include "core/mesh/primitive_shapes.h"
#include "io_test_util.h"

namespace {

using core::GLBFileHandler;
using core::Mesh;

// A plain GLB as the writer lays it out: uint32 indices, then float positions,
// in one embedded buffer.
std::string PlainGlb(const std::vector<float>& xyz, const std::vector<uint32_t>& indices) {
  std::string bin(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
  bin.append(reinterpret_cast<const char*>(xyz.data()), xyz.size() * 4);
  const std::string json =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":1},"indices":0,"mode":4}]}],)"
      R"("accessors":[{"bufferView":0,"componentType":5125,"count":)" +
      std::to_string(indices.size()) + R"(,"type":"SCALAR"},{"bufferView":1,"componentType":5126,"count":)" +
      std::to_string(xyz.size() / 3) + R"(,"type":"VEC3"}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" +
      std::to_string(indices.size() * 4) + R"(},{"buffer":0,"byteOffset":)" + std::to_string(indices.size() * 4) +
      R"(,"byteLength":)" + std::to_string(xyz.size() * 4) + R"(}],"buffers":[{"byteLength":)" +
      std::to_string(bin.size()) + "}]}";
  std::string padded = json + std::string((4 - json.size() % 4) % 4, ' ');
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  return "glTF" + u32(2) + u32(static_cast<uint32_t>(28 + padded.size() + bin.size())) +
         u32(static_cast<uint32_t>(padded.size())) + "JSON" + padded + u32(static_cast<uint32_t>(bin.size())) +
         std::string("BIN\0", 4) + bin;
}

void Save(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ExpectSameMesh(const Mesh& a, const Mesh& b) {
  ASSERT_EQ(a.GetVertexCount(), b.GetVertexCount());
  ASSERT_EQ(a.GetFaces(), b.GetFaces());
  EXPECT_EQ(std::memcmp(a.GetVertices().data(), b.GetVertices().data(), a.GetVertices().size() * sizeof(Mesh::Vector3)),
            0);
  const auto &boxA = a.GetBoundingBox(), &boxB = b.GetBoundingBox();
  EXPECT_EQ(std::memcmp(&boxA.min, &boxB.min, sizeof(boxA.min)), 0);
  EXPECT_EQ(std::memcmp(&boxA.max, &boxB.max, sizeof(boxA.max)), 0);
}

// The mesh `base` with the points (times `scale`) and the faces appended, as
// the file holds them.
Mesh Appended(Mesh base, const std::vector<float>& xyz, const std::vector<uint32_t>& faces, double scale) {
  const int offset = base.GetVertexCount();
  for (size_t i = 0; i + 2 < xyz.size(); i += 3)
    base.GetVertices().push_back(Mesh::Vector3(xyz[i] * scale, xyz[i + 1] * scale, xyz[i + 2] * scale));
  for (const uint32_t f : faces) base.GetFaces().push_back(offset + static_cast<int>(f));
  base.InvalidateTopology();
  base.UpdateBoundingBox(true);
  return base;
}

TEST(GLBReadView, FilePointsAndFacesBitForBit) {
  io_test::ScratchDir dir("glb_read_view");
  // Two shells apart, a point no face uses, a face on one point twice and a
  // face along a line, -0.0 and a huge coordinate (within the readers' bound
  // at either scale).
  const std::vector<float> odd = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,   5, 5, 5,   9, 0, 0,
                                  10, 0, 0, 11, 0, 0, -0.f, 3, 1e10f, 10, 1, 0};
  const std::vector<uint32_t> oddFaces = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2, 5, 6, 9, 6, 6, 9, 5, 6, 7, 8, 0, 1};
  const std::vector<float> one = {0, 0, 0, 2, 0, 0, 0, 3, 1};
  Save(dir / "odd.glb", PlainGlb(odd, oddFaces));
  Save(dir / "one.slm", PlainGlb(one, {0, 1, 2}));
  // Large enough for every parallel loop to split, written by the writer.
  Mesh sphere;
  ASSERT_TRUE(core::MakeSphereMesh(core::_Vector3<double>(4, -3, 2), 7.5, sphere, 300, 151));
  std::vector<float> sphereXyz;
  std::vector<uint32_t> sphereFaces;
  for (const auto& v : sphere.GetVertices())
    sphereXyz.insert(sphereXyz.end(), {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
  for (const int f : sphere.GetFaces()) sphereFaces.push_back(static_cast<uint32_t>(f));
  Save(dir / "sphere.slm", PlainGlb(sphereXyz, sphereFaces));
  struct File {
    const char* name;
    const std::vector<float>& xyz;
    std::vector<uint32_t> faces;
  } files[] = {{"odd.glb", odd, oddFaces}, {"one.slm", one, {0, 1, 2}}, {"sphere.slm", sphereXyz, sphereFaces}};

  for (const File& file : files) {
    for (const double scale : {1.0, 25.4}) {
      for (const bool onExistingMesh : {false, true}) {
        SCOPED_TRACE(testing::Message() << file.name << " scale " << scale << " appended " << onExistingMesh);
        const Mesh expected =
            Appended(onExistingMesh ? io_test::UnitCube() : Mesh(), file.xyz, file.faces, scale);
        for (const int threads : {1, 16}) {
          tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
          Mesh read = onExistingMesh ? io_test::UnitCube() : Mesh();
          ASSERT_TRUE(GLBFileHandler::ReadBinary(dir.W(file.name), read, scale));
          ExpectSameMesh(read, expected);
        }
      }
    }
  }
}

TEST(GLBReadView, RefusedFilesLeaveTheMeshUnchanged) {
  io_test::ScratchDir dir("glb_read_view_refused");
  const std::string good = PlainGlb({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"index_past_points.glb", PlainGlb({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3})},
      {"truncated.glb", good.substr(0, good.size() - 8)},
      {"not_glb.slm", "glTF but nothing more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save(dir / c.name, c.bytes);
    Mesh mesh = io_test::UnitCube();
    EXPECT_FALSE(GLBFileHandler::ReadBinary(dir.W(c.name), mesh, 1.0));
    ExpectSameMesh(mesh, io_test::UnitCube());
  }
}

}  // namespace

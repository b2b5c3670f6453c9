#include "core/io/glb_file_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <utility>

#include "core/mesh/mesh_instance.h"
#include "io_test_util.h"

namespace {

using core::GLBFileHandler;
using core::Mesh;

TEST(GLBFileHandler, RoundTripCompressedAndPlain) {
  io_test::ScratchDir dir("glb_roundtrip");
  const Mesh cube = io_test::UnitCube();
  for (const bool compress : {false, true}) {
    for (const char* name : {"cube.glb", "cube.part.slm"}) {
      SCOPED_TRACE(testing::Message() << name << " compressed " << compress);
      FileOptions options;
      options.compressMesh = compress;
      ASSERT_TRUE(GLBFileHandler().Write(dir.W(name), cube, options));
      Mesh back;
      ASSERT_TRUE(GLBFileHandler().Read(dir.W(name), back, options));
      EXPECT_EQ(back.GetVertexCount(), 8);
      EXPECT_EQ(back.GetFaceCount(), 12u);
      EXPECT_NEAR(back.GetBoundingBox().max.y, 1.0, 1e-4);
      EXPECT_EQ(back.name, std::string(name) == "cube.glb" ? L"cube" : L"cube.part");
      if (!compress) {
        Mesh plain;
        ASSERT_TRUE(GLBFileHandler::ReadBinary(dir.W(name), plain, 1.0));
        EXPECT_EQ(plain.GetFaceCount(), 12u);
        // It stores the cube's corners as shared points, and welds nothing.
        EXPECT_EQ(plain.GetVertexCount(), 8);
        double volume = 0;  // the faces still name the right corners
        const auto& v = plain.GetVertices();
        const auto& f = plain.GetFaces();
        for (size_t k = 0; k + 2 < f.size(); k += 3) {
          const auto &a = v[f[k]], &b = v[f[k + 1]], &c = v[f[k + 2]];
          volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6;
        }
        EXPECT_NEAR(volume, 1.0, 1e-9);
      }
    }
  }
  // A GLB file is read by its extension: under another it is refused, and
  // the mesh stays as it was.
  FileOptions plain;
  ASSERT_TRUE(GLBFileHandler().Write(dir.W("plain.glb"), cube, plain));
  std::filesystem::copy_file(dir / "plain.glb", dir / "plain.bin");
  Mesh fromBin = io_test::UnitCube();
  EXPECT_FALSE(GLBFileHandler().Read(dir.W("plain.bin"), fromBin, plain));
  EXPECT_EQ(fromBin.GetFaceCount(), 12u);
  EXPECT_EQ(fromBin.name, io_test::UnitCube().name);
}

TEST(GLBFileHandler, UnitsFaceListsAndRefusals) {
  io_test::ScratchDir dir("glb_units");
  Mesh cube = io_test::UnitCube();
  for (auto& v : cube.GetVertices()) v *= 250.0;
  FileOptions metres;
  metres.unitIndex = 2;
  ASSERT_TRUE(GLBFileHandler().Write(dir.W("m.glb"), cube, metres));
  Mesh raw, back;
  FileOptions plain;
  ASSERT_TRUE(GLBFileHandler().Read(dir.W("m.glb"), raw, plain));
  EXPECT_NEAR(raw.GetBoundingBox().max.x, 0.25, 1e-6);
  ASSERT_TRUE(GLBFileHandler().Read(dir.W("m.glb"), back, metres));
  EXPECT_NEAR(back.GetBoundingBox().max.x, 250.0, 1e-3);

  const std::vector<int> list = {5, 2};
  ASSERT_TRUE(GLBFileHandler().Write(dir.W("two.glb"), io_test::UnitCube(), plain, &list));
  Mesh two;
  plain.weldVertices = false;
  ASSERT_TRUE(GLBFileHandler().Read(dir.W("two.glb"), two, plain));
  EXPECT_EQ(two.GetFaceCount(), 2u);

  // A mesh the encoder refuses (a coordinate that cannot be quantised, or a
  // setting out of range) is a failed write: the earlier file stays as it was.
  Mesh broken = io_test::UnitCube();
  broken.GetVertices()[3].x = std::nan("");
  FileOptions compressed;
  compressed.compressMesh = true;
  FileOptions badBits = compressed;
  badBits.positionBits = 31;
  for (const auto& [mesh, options] : {std::pair{&broken, compressed}, std::pair{&cube, badBits}}) {
    ASSERT_TRUE(GLBFileHandler().Write(dir.W("kept.slm"), io_test::UnitCube(), compressed));
    const auto before = std::filesystem::file_size(dir / "kept.slm");
    EXPECT_FALSE(GLBFileHandler().Write(dir.W("kept.slm"), *mesh, options));
    EXPECT_EQ(std::filesystem::file_size(dir / "kept.slm"), before);
    EXPECT_FALSE(GLBFileHandler().Write(dir.W("fresh.slm"), *mesh, options));
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh.slm"));
  }

  EXPECT_FALSE(GLBFileHandler().Write(dir.W("x.stl"), cube, plain));
  Mesh untouched;
  EXPECT_FALSE(GLBFileHandler().Read(dir.W("missing.glb"), untouched, plain));
  EXPECT_EQ(untouched.GetVertexCount(), 0);
  EXPECT_TRUE(untouched.name.empty());
}

// Later steps keep a part's matrix beside its mesh: the transform is not applied.
TEST(GLBFileHandler, InstanceWriteKeepsTheMeshUntransformed) {
  io_test::ScratchDir dir("glb_instance");
  auto cube = std::make_shared<Mesh>(io_test::UnitCube());
  const core::MeshInstance instance(cube, core::_Matrix4<double>::Translation(0, 0, 5));
  ASSERT_TRUE(GLBFileHandler().WriteEntity(dir.W("i.slm"), instance, FileOptions()));
  Mesh back;
  ASSERT_TRUE(GLBFileHandler().Read(dir.W("i.slm"), back, FileOptions()));
  EXPECT_NEAR(back.GetBoundingBox().min.z, 0.0, 1e-6);
  EXPECT_NEAR(back.GetBoundingBox().max.z, 1.0, 1e-6);
}

// ".glb"/".slm" writers create a missing output folder when its parent exists
// (the codec's writer does); the STL writer refuses it.
TEST(GLBFileHandler, MissingOutputFolderIsCreatedOneLevelDeep) {
  io_test::ScratchDir dir("glb_folder");
  const Mesh cube = io_test::UnitCube();
  EXPECT_TRUE(GLBFileHandler().Write(dir.W("new/c.slm"), cube, FileOptions()));
  Mesh back;
  EXPECT_TRUE(GLBFileHandler().Read(dir.W("new/c.slm"), back, FileOptions()));
  EXPECT_FALSE(GLBFileHandler().Write(dir.W("a/b/c.glb"), cube, FileOptions()));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

}  // namespace

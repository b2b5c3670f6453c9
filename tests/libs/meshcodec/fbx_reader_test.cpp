// FBX files written here with Assimp's FBX exporter, read back through the codec.
// The ASCII form is used: Assimp 5.2 cannot read back its own binary FBX export
// ("block offset is out of range"); both forms go through the same importer.
#include <gtest/gtest.h>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include "tests/libs/meshcodec/codec_fixtures.h"

namespace {

using namespace codec_test;

// Scenes are built in memory from raw Assimp arrays, exported to ASCII FBX in a temporary folder
// and read back through the codec, so the tests need no stored sample files. The mesh helper fills
// one mesh, the scene helper hangs two of them on nested nodes, and the tests then check face
// order, positions, units, messages and error status. The scene owns everything linked into it, so
// a test that swaps a mesh must delete the old one itself.
aiMesh *MakeMesh(const std::vector<aiVector3D> &vertices,
                 const std::vector<std::vector<unsigned>> &polygons) {
  auto *mesh = new aiMesh();
  mesh->mPrimitiveTypes = aiPrimitiveType_POLYGON | aiPrimitiveType_TRIANGLE;
  mesh->mNumVertices = static_cast<unsigned>(vertices.size());
  // Allocated with new[] because aiMesh's destructor releases its arrays with delete[]; the same
  // holds for the faces and their indices.
  mesh->mVertices = new aiVector3D[vertices.size()];
  std::copy(vertices.begin(), vertices.end(), mesh->mVertices);
  mesh->mNumFaces = static_cast<unsigned>(polygons.size());
  mesh->mFaces = new aiFace[polygons.size()];
  for (size_t f = 0; f < polygons.size(); ++f) {
    mesh->mFaces[f].mNumIndices = static_cast<unsigned>(polygons[f].size());
    mesh->mFaces[f].mIndices = new unsigned[polygons[f].size()];
    std::copy(polygons[f].begin(), polygons[f].end(), mesh->mFaces[f].mIndices);
  }
  mesh->mMaterialIndex = 0;
  return mesh;
}

// Root -> "quad" (translated by (10, 0, 0), one quad) -> "tri" (one triangle,
// translated by (0, 5, 0) relative to its parent).
std::unique_ptr<aiScene> TwoNodeScene() {
  auto scene = std::make_unique<aiScene>();
  scene->mNumMaterials = 1;
  // Both meshes carry material index 0, so this one default material must exist.
  scene->mMaterials = new aiMaterial *[1]{new aiMaterial()};
  scene->mNumMeshes = 2;
  scene->mMeshes = new aiMesh *[2];
  scene->mMeshes[0] = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  scene->mMeshes[1] = MakeMesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}});
  scene->mRootNode = new aiNode("root");
  auto *quad = new aiNode("quad");
  aiMatrix4x4::Translation(aiVector3D(10, 0, 0), quad->mTransformation);
  quad->mNumMeshes = 1;
  quad->mMeshes = new unsigned[1]{0};
  auto *tri = new aiNode("tri");
  aiMatrix4x4::Translation(aiVector3D(0, 5, 0), tri->mTransformation);
  tri->mNumMeshes = 1;
  tri->mMeshes = new unsigned[1]{1};
  // Linking under "quad" makes the translations add up: the triangle's corner (0, 0, 1) lands at
  // (10, 5, 1) in scene space.
  quad->addChildren(1, &tri);
  scene->mRootNode->addChildren(1, &quad);
  return scene;
}

TEST(FbxReader, NodesInOrderTriangulatedInSceneSpaceAndMillimetres) {
  const auto dir = TempDir("fbx");
  const auto scene = TwoNodeScene();
  Assimp::Exporter exporter;
  const auto centimetres = dir / "scene_cm.fbx";
  ASSERT_EQ(exporter.Export(scene.get(), "fbxa", centimetres.string()), aiReturn_SUCCESS)
      << exporter.GetErrorString();
  // The same scene declared in millimetres (unit scale 0.1 cm).
  std::string text = ReadFile(centimetres);
  const std::string unit = "\"UnitScaleFactor\", \"double\", \"Number\", \"\", 1";
  ASSERT_NE(text.find(unit), std::string::npos);
  // Only the trailing 1 of the matched text changes, to 0.1; the assertion above matters because
  // replace throws when given npos.
  text.replace(text.find(unit), unit.size(), unit.substr(0, unit.size() - 1) + "0.1");
  // The upper-case extension also checks that the reader is chosen regardless of case.
  const auto millimetres = dir / "scene_mm.FBX";
  WriteFile(millimetres, text);
  for (const auto &[path, scale] : {std::pair{centimetres, 10.f}, std::pair{millimetres, 1.f}}) {
    SCOPED_TRACE(path.string());
    std::string extras = "kept";
    testing::internal::CaptureStdout();
    auto result = draco_sl::ReadMeshFromFile(path.string(), extras);
    // Ends the capture before any assertion can leave the test, and requires the read to print
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(result.ok()) << result.status().error_msg();
    const draco_sl::Mesh &mesh = *result.value();
    // The quad becomes two triangles; the parent's node comes first.
    ASSERT_EQ(mesh.num_faces(), 3u);
    // Corners are not shared between faces: three triangles give 3 * 3 = 9 points, although the
    // meshes hold 4 + 3 vertices.
    EXPECT_EQ(mesh.num_points(), 9u);
    EXPECT_EQ(extras, "kept");
    // File units times `scale` give millimetres.
    const auto box = mesh.ComputeBoundingBox();
    EXPECT_NEAR(box.GetMinPoint()[0], 10 * scale, 1e-3);
    EXPECT_NEAR(box.GetMaxPoint()[0], 11 * scale, 1e-3);
    // The top comes from the triangle: local y 1 plus its node's 5 is 6, so 60 mm for the
    // centimetre file.
    EXPECT_NEAR(box.GetMaxPoint()[1], 6 * scale, 1e-3);
    const auto last = FaceCorners(mesh, 2);
    EXPECT_TRUE(SameTriangle(last,
                             {Vec3{10 * scale, 5 * scale, scale}, Vec3{11 * scale, 5 * scale, scale},
                              Vec3{10 * scale, 6 * scale, scale}},
                             1e-3f));
  }
}

TEST(FbxReader, ShortPolygonsAreSkippedAndReported) {
  const auto dir = TempDir("fbx_short");
  auto scene = TwoNodeScene();
  // A two-corner polygon in front of the triangle of the second mesh.
  aiMesh *old = scene->mMeshes[1];
  scene->mMeshes[1] = MakeMesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1}, {0, 1, 2}});
  // The helper declares only polygons and triangles, so the two-corner face needs its line flag
  // added here.
  scene->mMeshes[1]->mPrimitiveTypes |= aiPrimitiveType_LINE;
  delete old;
  const auto path = dir / "short.fbx";
  ASSERT_EQ(Assimp::Exporter().Export(scene.get(), "fbxa", path.string()), aiReturn_SUCCESS);
  std::vector<std::string> reported;
  auto previous = draco_sl::SetMessageHandler(
      [&](const std::string &line) { reported.push_back(line); });
  auto result = draco_sl::FbxDecoder::DecodeFromFile(path.string());
  // Restored before the assertions, since a failing ASSERT returns at once and would leave a
  // handler that refers to the destroyed local vector.
  draco_sl::SetMessageHandler(previous);
  ASSERT_TRUE(result.ok()) << result.status().error_msg();
  EXPECT_EQ(result.value()->num_faces(), 3u);
  // Two faces from the quad and one from the triangle survive, and the dropped polygon yields a
  // single message.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("skipped 1 polygons"), std::string::npos) << reported[0];
}

TEST(FbxReader, UnreadableFilesFail) {
  const auto dir = TempDir("fbx_bad");
  WriteFile(dir / "junk.fbx", "Kaydara FBX Binary  \0 truncated");
  for (const char *name : {"junk.fbx", "missing.fbx"}) {
    auto result = draco_sl::FbxDecoder::DecodeFromFile((dir / name).string());
    ASSERT_FALSE(result.ok()) << name;
    // A file that exists but cannot be parsed and one that was not created give the same code and
    // text.
    EXPECT_EQ(result.status().code(), -2);
    EXPECT_EQ(result.status().error_msg_string(), "An error occurred while loading the scene...");
  }
}

}  // namespace

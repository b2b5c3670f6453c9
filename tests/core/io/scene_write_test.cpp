// Scene files from matrix pairs: the scene of one root node whose mesh group
// lists the meshes in order (an empty entry as -1), each compressed with the
// caller's settings, and the writer that skips parts without vertices. The
// writer's file is the scene encoder's file for that assembled scene.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "libs/meshcodec/gltf_encoder.h"
#include "tests/tools/model_ops/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are, which the file comparison below relies on.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ModelConvert::DracoMeshPtr ToDraco(const model_ops_test::Mesh& m) {
  ModelConvert::DracoMeshPtr out;
  ModelConvert::VFToDracoMesh(m.V, m.F, out);
  return out;
}

TEST(SceneWrite, AssembleSceneListsTheMeshesUnderOneRoot) {
  const auto cube = model_ops_test::Cube(2.0, {-3, 0, 0});
  const auto sphere = model_ops_test::Sphere(1.0, 1, {3, 0, 0});
  std::vector<ModelConvert::DracoMeshPtr> meshes;
  meshes.push_back(ToDraco(cube));
  // The empty entry keeps its place in the group but takes no mesh number, so the sphere after it
  // becomes mesh 1, not 2.
  meshes.push_back(nullptr);
  meshes.push_back(ToDraco(sphere));
  draco_sl::Scene scene;
  ModelConvert::AssembleScene(meshes, scene, 7, 14);
  // AssembleScene empties the caller's list, so a second scene needs its meshes converted again.
  EXPECT_TRUE(meshes.empty());
  ASSERT_EQ(scene.NumMeshes(), 2);
  ASSERT_EQ(scene.NumNodes(), 1);
  ASSERT_EQ(scene.NumRootNodes(), 1);
  ASSERT_EQ(scene.NumMeshGroups(), 1);
  // The instances are reached from the root node through the mesh group it names, not by walking
  // the scene's meshes, which would not show the empty entry.
  const auto group = scene.GetNode(scene.GetRootNodeIndex(0))->GetMeshGroupIndex();
  const auto* g = scene.GetMeshGroup(group);
  ASSERT_EQ(g->NumMeshInstances(), 3);
  const int expected[3] = {0, -1, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<int>(g->GetMeshInstance(i).mesh_index.value()), expected[i]) << i;
    // The material index is 0 for the empty entry too.
    EXPECT_EQ(g->GetMeshInstance(i).material_index, 0);
  }
  // Six sides of two triangles each.
  EXPECT_EQ(scene.GetMesh(draco::MeshIndex(0)).num_faces(), 12u);
  EXPECT_EQ(scene.GetMesh(draco::MeshIndex(1)).num_faces(), static_cast<uint32_t>(sphere.F.rows()));
  for (int i = 0; i < 2; ++i) {
    const draco_sl::Mesh& m = scene.GetMesh(draco::MeshIndex(i));
    EXPECT_TRUE(m.IsCompressionEnabled());
    // Level 7 and 14 bits are the last two arguments given to AssembleScene above, and must reach
    // each mesh.
    EXPECT_EQ(m.GetCompressionOptions().compression_level, 7);
    EXPECT_EQ(m.GetCompressionOptions().quantization_position.quantization_bits(), 14);
  }
}

TEST(SceneWrite, WriteSceneModelsIsTheAssembledScene) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("scene_write_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto cube = model_ops_test::Cube(2.0, {-3, 0, 0});
  const auto sphere = model_ops_test::Sphere(1.0, 1, {3, 0, 0});
  // The middle part has no rows. WriteSceneModels leaves it out altogether, where a null entry
  // given to AssembleScene would stay as -1, so the scene built for comparison below gets just the
  // cube and the sphere.
  const std::vector<Eigen::MatrixXd> Vs = {cube.V, Eigen::MatrixXd(0, 3), sphere.V};
  const std::vector<Eigen::MatrixXi> Fs = {cube.F, Eigen::MatrixXi(0, 3), sphere.F};
  const std::string extras = "{\"note\":\"two parts\"}";
  for (const char* ext : {".glb", ".slm"}) {
    SCOPED_TRACE(ext);
    const std::string written = (dir / (std::string("written") + ext)).string();
    ASSERT_EQ(ModelConvert::WriteSceneModels(written, Vs, Fs, extras, true, 7, 16), 0);

    std::vector<ModelConvert::DracoMeshPtr> meshes;
    meshes.push_back(ToDraco(cube));
    meshes.push_back(ToDraco(sphere));
    draco_sl::Scene scene;
    ModelConvert::AssembleScene(meshes, scene, 7, 16);
    const std::string assembled = (dir / (std::string("assembled") + ext)).string();
    draco_sl::GltfEncoder encoder;
    // The encoder takes the level and the bits again; they and the extras must equal those given
    // to WriteSceneModels for the bytes to agree.
    ASSERT_EQ(encoder.saveDracoSceneToGlb(assembled, scene, extras, 7, 16), 0);
    EXPECT_EQ(Bytes(written), Bytes(assembled));

    std::vector<ModelConvert::SurfaceMesh> back;
    std::string readExtras;
    ASSERT_EQ(ModelConvert::ReadSceneMeshList(written, back, readExtras, true, false), 0);
    // Three parts went in and two come back, in their order: the sphere moves up from index 2 to
    // 1.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].number_of_faces(), 12u);
    EXPECT_EQ(back[1].number_of_faces(), static_cast<size_t>(sphere.F.rows()));
  }
  // A scene is refused by its extension with -3, and no file is left under that name.
  EXPECT_EQ(ModelConvert::WriteSceneModels((dir / "x.stl").string(), Vs, Fs, extras, true, 7, 16), -3);
  EXPECT_FALSE(fs::exists(dir / "x.stl"));
  fs::remove_all(dir);
}

}  // namespace

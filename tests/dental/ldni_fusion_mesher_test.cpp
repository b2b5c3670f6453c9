// Meshing a changed voxel solid and fusing it with the model it came from.
#include <gtest/gtest.h>

#include <map>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "core/test_meshes.h"
#include "dental/ldni_fusion_mesher.h"
#include "dental/ldni_offset_hollow.h"
#include "dental/mesh_mixer.h"
#include "render/rasterizer.h"
#include "core/mesh_checks.h"

namespace {

using mesh_checks::SignedVolume;
using mesh_checks::OpenEdges;

using core::Vector3d;

// Pairs a 4 x 4 x 3 box, volume 48, with its voxel solid at 0.1 spacing. Tests hollow the solid
// but leave the mesh as it was, which gives the mesher a changed solid and its unchanged source.
// The mesher is handed the addresses of both members.
struct Model {
  core::Mesh mesh = test_meshes::Box({0, 0, 0}, {4, 4, 3});
  core::LDNI solid;
  Model() {
    core::SetGpuEnabled(false);
    core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
    EXPECT_TRUE(r.GenerateLDNI(mesh, solid, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                               nullptr, 0));
  }
};

// The voxel size has to equal the one the solid was rasterized with.
LdniMeshParams MeshParams() {
  LdniMeshParams p;
  p.voxelSize = {0.1, 0.1, 0.1};
  return p;
}

// A negative distance offsets inwards, so the wall thickness t is passed with its sign flipped.
LDNIOffsetParams Wall(double t) {
  LDNIOffsetParams p;
  p.voxelSize = {0.1, 0.1, 0.1};
  p.distance = -t;
  return p;
}

TEST(LdniFusionMesher, ClosedCavityIsAppendedAsAShell) {
  Model model;
  ASSERT_TRUE(LDNIOffsetHollow(model.solid, Wall(0.8), false, nullptr, nullptr));
  LDNIFusionMesher mesher(&model.solid, &model.mesh, MeshParams());
  core::Mesh out;
  ASSERT_TRUE(mesher.Generate(out));
  // The box alone has 12 triangles, so any more come from the cavity.
  EXPECT_GT(out.GetFaceCount(), 12u);
  EXPECT_EQ(OpenEdges(out), 0);
  // The cavity shell faces inward: the volume is the material's.
  EXPECT_GT(SignedVolume(out), 0.0);
  // Walls of 0.8 leave a cavity of 2.4 x 2.4 x 1.4, about 8.06. The bound asks for at least half
  // of that to be subtracted; a shell facing outwards would add to 48 instead.
  EXPECT_LT(SignedVolume(out), 48.0 - 0.5 * 2.4 * 2.4 * 1.4);
}

TEST(LdniFusionMesher, CavityOpenAtTheBaseIsSewnIntoTheModel) {
  Model model;
  std::vector<int> bottom{0, 1};
  ASSERT_TRUE(LDNIOffsetHollow(model.solid, Wall(0.8), true, &model.mesh, &bottom));
  LDNIFusionMesher mesher(&model.solid, &model.mesh, MeshParams());
  core::Mesh out;
  ASSERT_TRUE(mesher.Generate(out));
  EXPECT_GT(out.GetFaceCount(), 12u);
  const double volume = SignedVolume(out);
  // Sewn shut: the outer box with its base opened into the cavity walls.
  EXPECT_EQ(OpenEdges(out), 0);
  // The open cavity loses only the roof's 0.8 in height, 3 - 0.8 = 2.2, so about 35.3 should
  // remain. The tolerance leaves room for voxel steps.
  EXPECT_NEAR(volume, 48.0 - 2.4 * 2.4 * 2.2, 1.5);
}

TEST(LdniFusionMesher, NoLayersFails) {
  core::Mesh box = test_meshes::Box({0, 0, 0}, {1, 1, 1});
  core::LDNI empty;
  LDNIFusionMesher mesher(&empty, &box, MeshParams());
  // Starting from a filled mesh shows that a failed Generate leaves its output alone.
  core::Mesh out = box;
  EXPECT_FALSE(mesher.Generate(out));
  EXPECT_EQ(out.GetFaceCount(), 12u);
}

TEST(MeshMixer, NothingToSewAndMaskMismatch) {
  core::Mesh a = test_meshes::Box({0, 0, 0}, {1, 1, 1});
  core::Mesh b = test_meshes::Box({0.2, 0.2, 0.2}, {0.8, 0.8, 0.8});
  core::LDNI la(2, 2, 2), lb(3, 3, 2);  // different sizes: no lost base faces
  MeshMixer mixer(&a, &b, &la, &lb);
  core::Mesh out;
  ASSERT_TRUE(mixer.Run(out));
  EXPECT_EQ(out.GetFaceCount(), 24u);
  EXPECT_EQ(out.GetVertexCount(), 16u);
  // The first mesh takes 12 * 3 = 36 indices and 8 vertices, so index 36 is the first one of the
  // second mesh.
  EXPECT_EQ(out.GetFaces()[36], b.GetFaces()[0] + 8);  // regenerated indices shifted

  core::Image wrong(3, 3, 1);
  wrong.SetZero();
  MeshMixer mismatched(&a, &b, &la, &lb);
  // The 3 x 3 mask fits lb's grid but not la's 2 x 2 one, and Run refuses it.
  mismatched.regionMask = &wrong;
  EXPECT_FALSE(mismatched.Run(out));
}

}  // namespace

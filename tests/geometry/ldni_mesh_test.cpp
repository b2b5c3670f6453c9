// Meshes back from LDNIs, voxel hollowing and column removal by projection.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/core_settings.h"
#include "core/geometry/ldni_column_removal.h"
#include "core/geometry/ldni_to_mesh.h"
#include "core/geometry/voxel_hollow.h"
#include "core/mesh.h"
#include "geometry/test_meshes.h"
#include "render/rasterizer.h"
#include "core/mesh_checks.h"

namespace {

using mesh_checks::SignedVolume;
using mesh_checks::ClosedAndOriented;
using mesh_checks::EulerCharacteristic;

using core::Vector3d;

// Samples the mesh with the GPU switched off and cubic voxels of edge v. A failed GenerateLDNI
// marks the test as failed but does not stop it, so the caller still gets l back.
core::LDNI Sample(core::Mesh& mesh, double v) {
  core::SetGpuEnabled(false);
  core::LDNI l;
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  EXPECT_TRUE(r.GenerateLDNI(mesh, l, {v, v, v}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 1));
  return l;
}

// Pass the same v as to Sample, so that the converter's voxel size matches the spacing of the
// LDNI.
LdniMeshParams Params(double v) {
  LdniMeshParams p;
  p.voxelSize = {v, v, v};
  p.simplifyFactor = 0.5;
  return p;
}

TEST(LdniToMesh, RoundTripsKeepVolumeClosednessAndGenus) {
  struct Case {
    const char* name;
    core::Mesh mesh;
    double volume;
    double area;
    // Euler characteristic, 2 - 2 * genus: 2 for the sphere, 0 for the torus with its one hole.
    long long chi;
  };
  const double v = 0.1;
  // Volumes and areas are those of the smooth solids. The sphere of radius 2 has a volume of about
  // 33.5 and an area of about 50.3, so at v = 0.1 the allowed error is about 5.0.
  Case cases[] = {
      {"sphere", geometry_test::MakeSphere(2.0, 64, 32), 4.0 / 3.0 * M_PI * 8.0, 4 * M_PI * 4.0, 2},
      {"torus", geometry_test::MakeTorus(2.0, 0.7, 64, 32), 2 * M_PI * M_PI * 2.0 * 0.49, 4 * M_PI * M_PI * 2.0 * 0.7, 0},
  };
  for (auto& c : cases) {
    const core::LDNI l = Sample(c.mesh, v);
    LDNIToMesh converter(&l, &c.mesh, Params(v));
    core::Mesh out;
    ASSERT_TRUE(converter.Generate(out)) << c.name;
    EXPECT_TRUE(converter.GetErrorText().empty());
    EXPECT_TRUE(ClosedAndOriented(out)) << c.name;
    EXPECT_EQ(EulerCharacteristic(out), c.chi) << c.name;
    // Within one voxel shell of the input's volume.
    EXPECT_NEAR(SignedVolume(out), c.volume, c.area * v) << c.name;

    core::Mesh simplified;
    ASSERT_TRUE(converter.GenerateSimplified(simplified)) << c.name;
    // Simplifying must remove more than half of the triangles yet stay within the same volume
    // band.
    EXPECT_LT(simplified.GetFaceCount(), out.GetFaceCount() / 2) << c.name;
    EXPECT_NEAR(SignedVolume(simplified), c.volume, c.area * v) << c.name;
  }
}

TEST(LdniToMesh, Failures) {
  const core::LDNI noLayers;
  LDNIToMesh none(&noLayers, Params(0.1));
  core::Mesh out;
  EXPECT_FALSE(none.Generate(out));
  EXPECT_EQ(none.GetErrorText(), "Fail to Find Sign Grids");
  const core::LDNI empty(3, 3, 3);
  LDNIToMesh nothing(&empty, Params(0.1));
  core::Mesh kept = geometry_test::MakeCube(0, 1);
  EXPECT_FALSE(nothing.GenerateSimplified(kept));
  EXPECT_EQ(nothing.GetErrorText(), "Fail to simply mesh");
  // A failed call leaves the target as it was: the cube still has its 12 triangles.
  EXPECT_EQ(kept.GetFaceCount(), 12u);
}

TEST(VoxelHollow, ShellsAndArgumentChecks) {
  core::SetGpuEnabled(false);
  core::Mesh sphere = geometry_test::MakeSphere(3.0, 64, 32);
  // The voxel size of 0.6 exceeds the thickness of 0.5; the next call has no thickness at all.
  EXPECT_FALSE(MeshHollow::VoxelHollow(sphere, 1, 0, false, 0.5, 0.6));
  EXPECT_FALSE(MeshHollow::VoxelHollow(sphere, 1, 0, false, 0.0, 0.0));

  const std::size_t outer = sphere.GetFaceCount();
  const double outerVolume = SignedVolume(sphere);
  VoxelHollowParams p;
  p.thickness = 1.0;
  p.voxelSizeXY = p.voxelSizeZ = 0.2;
  p.smoothCount = 3;
  core::Vector3d voxel;
  core::Mesh shell = sphere;
  ASSERT_TRUE(MeshVoxelHollow(p, shell, nullptr, &voxel));
  EXPECT_EQ(voxel.x, 0.2);
  EXPECT_GT(shell.GetFaceCount(), outer);
  // Outer surface plus the inward-facing inner one: the material volume of a
  // wall about 1 mm thick.
  const double inner = 4.0 / 3.0 * M_PI * 8.0;
  // The inner sphere has radius 3 - 1 = 2 and a volume of about 33.5; facing inward, it counts as
  // negative in the signed sum.
  EXPECT_NEAR(SignedVolume(shell), outerVolume - inner, 0.25 * inner);

  core::Mesh replaced = sphere;
  // With replaceMesh only the inner surface remains, now facing outward, so the signed volume is
  // positive and near that of the radius 2 sphere.
  p.replaceMesh = true;
  ASSERT_TRUE(MeshVoxelHollow(p, replaced, nullptr, nullptr));
  EXPECT_TRUE(ClosedAndOriented(replaced));
  EXPECT_NEAR(SignedVolume(replaced), inner, 0.25 * inner);

  EXPECT_TRUE(MeshHollow::VoxelHollow(sphere, 1, 0, false, 1.0, 0.0));  // voxels of a fifth of the thickness
  EXPECT_GT(sphere.GetFaceCount(), outer);
}

TEST(LdniColumnRemoval, ByProjectionOfFaces) {
  core::SetGpuEnabled(false);
  core::Mesh cube = geometry_test::MakeCube(0, 2);
  core::LDNI l = Sample(cube, 0.1);
  const std::int64_t all = l.CountVoxels();
  // RemoveByProjection changes l in place, so the empty face list, which must remove nothing, is
  // tried before the full one.
  EXPECT_TRUE(core::RemoveByProjection(l, cube, {0.1, 0.1, 0.1}, {}));
  EXPECT_EQ(l.CountVoxels(), all);
  std::vector<int> faces(cube.GetFaceCount());
  for (std::size_t i = 0; i < faces.size(); ++i) faces[i] = static_cast<int>(i);
  EXPECT_TRUE(core::RemoveByProjection(l, cube, {0.1, 0.1, 0.1}, faces));
  EXPECT_LT(l.CountVoxels(), all / 2);
}

}  // namespace

#include "core/geometry/mesh_edit_drivers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/mesh/mesh.h"
#include "core/spatial/mesh_comparison.h"
#include "core/mesh_checks.h"
#include "core/test_meshes.h"
#include "tests/core/geometry/simplify_test_meshes.h"

namespace {

using core::Mesh;
using core::Vector3d;

// Smallest and largest distance of the mesh's vertices from the centre.
std::pair<double, double> RadiusRange(const Mesh& m, const Vector3d& centre) {
  double lo = 1e300, hi = -1e300;
  for (const auto& p : m.GetVertices()) {
    const double r = (p - centre).Length();
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  return {lo, hi};
}

double MeanRadius(const Mesh& m, const Vector3d& centre) {
  double sum = 0;
  for (const auto& p : m.GetVertices()) sum += (p - centre).Length();
  return sum / m.GetVertexCount();
}

TEST(MeshEditDrivers, SimplifyEntryPoints) {
  Mesh a = simplify_test::Icosphere(3);
  const Mesh original = a;
  core::SimplifyMesh(a, 300, 1.0);
  EXPECT_LE(a.GetFaceCount(), 300u);
  EXPECT_TRUE(simplify_test::IsClosedManifold(a));
  EXPECT_LT(core::MaxVertexSurfaceDistance(original, a), 0.08);

  Mesh b = original;
  core::SimplifyMeshFast(b, 300, nullptr, 1e30, 1.0f);
  EXPECT_LE(b.GetFaceCount(), 300u);
  EXPECT_TRUE(simplify_test::IsClosedManifold(b));
  EXPECT_LT(core::MaxVertexSurfaceDistance(original, b), 0.08);

  // A cost bound below every curved edge stops the fast run at once.
  Mesh c = original;
  core::SimplifyMeshFast(c, 0, nullptr, 1e-9, 1.0f);
  EXPECT_EQ(c.GetFaceCount(), original.GetFaceCount());

  // A face naming a missing vertex is dropped; the rest is simplified.
  Mesh broken = simplify_test::Icosphere(2);
  broken.GetFaces()[5] = 100000;
  core::SimplifyMesh(broken, 100, 1.0);
  EXPECT_LE(broken.GetFaceCount(), 100u);
  EXPECT_GT(broken.GetFaceCount(), 0u);
  for (int32_t c : broken.GetFaces()) EXPECT_LT(c, broken.GetVertexCount());

  Mesh lone;
  lone.AddVertex(1, 2, 3);
  core::SimplifyMeshFast(lone, 0, nullptr, 1.0, 1.0f);  // refused, not a crash
  EXPECT_EQ(lone.GetVertexCount(), 1);
}

TEST(MeshEditDrivers, VoxelOffsetRefusesTinyVoxelsAndEmptyMeshes) {
  Mesh in = test_meshes::UnitCube();
  Mesh out = test_meshes::Tetrahedron();
  EXPECT_FALSE(core::OffsetMeshByVoxels(in, out, false, false, 0, false, 0.5, 0.005));
  EXPECT_FALSE(core::OffsetMeshByVoxels(in, out, false, false, 0, false, 0.5, std::nan("")));
  Mesh empty;
  EXPECT_FALSE(core::OffsetMeshByVoxels(empty, out, true, false, 0, false, 1.0, 0.5));
  EXPECT_EQ(out.GetFaceCount(), 4u);
}

// The thick offset keeps the shell on the requested side. Its distance
// estimate (seed distance plus lattice offset) over-estimates near seeds on
// the far side of the surface, so single vertices may stray up to two voxels
// towards the input while the shell as a whole lies within one voxel.
TEST(MeshEditDrivers, OffsetSphereHasExpectedRadius) {
  const Vector3d centre(0.3, -0.2, 0.1);
  Mesh sphere = simplify_test::Icosphere(4, 3.0, centre);
  const double voxel = 0.25;
  for (double offset : {1.0, -1.0}) {
    Mesh out;
    ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, out, true, false, 0, false, offset, voxel));
    ASSERT_GT(out.GetFaceCount(), 100u);
    const auto [lo, hi] = RadiusRange(out, centre);
    EXPECT_NEAR(MeanRadius(out, centre), 3.0 + offset, voxel) << offset;
    EXPECT_GT(lo, 3.0 + offset - 2 * voxel) << offset;
    EXPECT_LT(hi, 3.0 + offset + 2 * voxel) << offset;
    EXPECT_TRUE(simplify_test::IsClosedManifold(out)) << offset;
    EXPECT_GT(simplify_test::SignedVolume(out), 0) << offset;
  }
  // Without shell removal both sides stay.
  Mesh both;
  ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, both, false, false, 0, false, 1.0, voxel));
  std::vector<std::vector<int32_t>> shells;
  both.GetConnectedComponents(shells);
  EXPECT_EQ(shells.size(), 2u);
}

TEST(MeshEditDrivers, FineOffsetWithinOneVoxel) {
  const Vector3d centre(0, 0, 0);
  Mesh sphere = simplify_test::Icosphere(4, 4.0, centre);
  // 1 > 2 * 0.3: the surface comes from the voxelised grid without an offset.
  Mesh direct;
  ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, direct, false, false, 0, false, 0.3, 1.0));
  ASSERT_GT(direct.GetFaceCount(), 0u);
  auto [lo, hi] = RadiusRange(direct, centre);
  EXPECT_GT(lo, 4.3 - 1.0);
  EXPECT_LT(hi, 4.3 + 1.0);
  // 0.5 <= 2 * 0.3 < 1: through the signed grid offset.
  Mesh grown;
  ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, grown, false, false, 0, false, 0.3, 0.5));
  std::tie(lo, hi) = RadiusRange(grown, centre);
  EXPECT_GT(lo, 4.3 - 0.5);
  EXPECT_LT(hi, 4.3 + 0.5);
  // The voxelisation option with smoothing refines the vertex voxels; the
  // extraction then reads the half-size child near the input's vertices.
  Mesh refined;
  ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, refined, false, true, 0, true, 0.3, 0.5));
  std::tie(lo, hi) = RadiusRange(refined, centre);
  EXPECT_GT(lo, 4.3 - 0.5);
  EXPECT_LT(hi, 4.3 + 0.5);
  // Inward.
  Mesh shrunk;
  ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, shrunk, false, false, 0, false, -0.3, 0.5));
  std::tie(lo, hi) = RadiusRange(shrunk, centre);
  EXPECT_GT(lo, 3.7 - 0.5);
  EXPECT_LT(hi, 3.7 + 0.5);
}

TEST(MeshEditDrivers, SmoothingPasses) {
  Mesh sphere = simplify_test::Icosphere(3, 3.0);
  Mesh plain, zeroPasses, smoothed;
  ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, plain, true, false, 0, false, 1.0, 0.25));
  ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, zeroPasses, true, true, 0, false, 1.0, 0.25));
  EXPECT_EQ(plain.GetVertices(), zeroPasses.GetVertices());
  EXPECT_EQ(plain.GetFaces(), zeroPasses.GetFaces());
  ASSERT_TRUE(core::OffsetMeshByVoxels(sphere, smoothed, true, true, 3, false, 1.0, 0.25));
  ASSERT_EQ(smoothed.GetVertexCount(), plain.GetVertexCount());
  // Averaging pulls a convex surface slightly inwards and evens it out.
  const auto [plainLo, plainHi] = RadiusRange(plain, Vector3d());
  const auto [lo, hi] = RadiusRange(smoothed, Vector3d());
  EXPECT_LT(MeanRadius(smoothed, Vector3d()), MeanRadius(plain, Vector3d()));
  EXPECT_GT(MeanRadius(smoothed, Vector3d()), MeanRadius(plain, Vector3d()) - 0.25);
  EXPECT_LT(hi - lo, plainHi - plainLo);
  EXPECT_NE(smoothed.GetVertices(), plain.GetVertices());
}

}  // namespace

namespace {

std::size_t ShellCount(Mesh m) {
  std::vector<std::vector<int32_t>> shells;
  m.GetConnectedComponents(shells);
  return shells.size();
}

// Offsets report a solid: one closed shell, every edge once each way,
// outward (positive volume), the right size. Thick offsets inwards used to
// come back inside out; fine offsets (voxel larger than the offset) open or
// with stray shells.
TEST(MeshEditDrivers, OffsetsAreClosedOutwardSolids) {
  struct Case {
    const char* name;
    Mesh (*make)();
    double offset, voxel;
  };
  const Case cases[] = {
      {"thick out", [] { return simplify_test::Icosphere(3, 1.0); }, 0.3, 0.1},
      {"thick in", [] { return simplify_test::Icosphere(3, 1.0); }, -0.3, 0.1},
      {"thick in box", [] { return test_meshes::Box({0, 0, 0}, {2, 1.5, 1}); }, -0.2, 0.05},
      {"fine out", [] { return simplify_test::Icosphere(4, 1.0); }, 0.1, 0.3},
      {"fine in", [] { return simplify_test::Icosphere(4, 1.0); }, -0.1, 0.3},
      {"fine out coarse", [] { return simplify_test::Icosphere(3, 1.0, Vector3d(0.01, 0.02, 0.03)); }, 0.05, 0.25},
      {"fine tooth", [] { return simplify_test::ToothLike(3); }, 0.05, 0.12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh in = c.make(), out;
    const double inputVolume = simplify_test::SignedVolume(in);
    ASSERT_TRUE(core::OffsetMeshByVoxels(in, out, true, false, 0, false, c.offset, c.voxel));
    EXPECT_TRUE(mesh_checks::ClosedAndOriented(out));
    EXPECT_EQ(ShellCount(out), 1u);
    const double v = mesh_checks::SignedVolume(out);
    if (c.offset > 0) {
      EXPECT_GT(v, inputVolume);
    } else {
      EXPECT_GT(v, 0);
      EXPECT_LT(v, inputVolume);
    }
  }
}

}  // namespace

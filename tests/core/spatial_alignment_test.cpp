// Rigid alignment, ICP and its front ends, and principal axes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/mesh/mesh.h"
#include "core/numerics/principal_axes.h"
#include "core/numerics/rigid_alignment.h"
#include "core/spatial/kd_tree.h"
#include "core/spatial/mesh_ray_tree.h"
#include "test_meshes.h"

using M4 = core::_Matrix4<double>;
using V2 = core::Vector2d;
using V3 = core::Vector3d;

namespace {

// Makes seeded point clouds and simple shapes whose motion or direction is known in advance, and
// checks that the rigid fit, the ICP calls and the principal axes find it. ComputeRigidTransform
// gets its pairs by index and returns the motion from source to target. The ICP calls find their
// own pairs and return the matrix that carries source onto target, so result times motion should
// be the identity. Matrices are column-major: row r, column c is m[4 * c + r], or R[r + 3 * c] in
// the 3x3 form.
std::vector<V3> Cloud(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<V3> p(n);
  for (auto& q : p) q = V3(u(rng) * 3, u(rng) * 2, u(rng));
  return p;
}

std::vector<V3> Transformed(const M4& m, const std::vector<V3>& pts) {
  std::vector<V3> out;
  for (const V3& p : pts) out.push_back(core::TransformPoint(m, p));
  return out;
}

double MaxDiff(const M4& a, const M4& b) {
  double d = 0;
  for (int i = 0; i < 16; ++i) d = std::max(d, std::fabs(a.m[i] - b.m[i]));
  return d;
}

// Expands along the first row, R[0], R[3], R[6]. A rotation gives +1 and a reflection -1.
double Det(const double* R) {
  return R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[1] * R[8] - R[7] * R[2]) +
         R[6] * (R[1] * R[5] - R[4] * R[2]);
}

}  // namespace

TEST(SpatialRigidTransform, RecoversKnownMotionAndStaysProper) {
  const auto src = Cloud(50, 1);
  // The product rotates first and then translates, so R and t can be compared with the two factors
  // directly.
  const M4 motion = M4::Translation(0.3, -1, 2) * M4::Rotation(V3(1, 2, 3), 0.4);
  const auto dst = Transformed(motion, src);
  V3 cs, cq;
  for (std::size_t i = 0; i < src.size(); ++i) {
    // The divisor must match the cloud size of 50, or cs and cq are not the centroids.
    cs += src[i] / 50.0;
    cq += dst[i] / 50.0;
  }
  Solver::DenseMatrix A, B;
  double R[9];
  V3 t;
  ASSERT_TRUE(core::ComputeRigidTransform(dst, src, cq, cs, B, A, R, t, false));
  // For r = 1, c = 2 this compares R[7] with m[9].
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(R[r + 3 * c], motion.m[4 * c + r], 1e-12);
  EXPECT_NEAR((t - V3(0.3, -1, 2)).Length(), 0, 1e-12);

  // Mirror images: the best proper rotation, never a reflection.
  std::vector<V3> mirrored;
  for (const V3& p : src) mirrored.push_back(V3(p.x, p.y, -p.z));
  // Negating z in the points negates it in their centroid too. An exact fit would now need
  // determinant -1.
  V3 cm(cs.x, cs.y, -cs.z);
  ASSERT_TRUE(core::ComputeRigidTransform(mirrored, src, cm, cs, B, A, R, t, false));
  EXPECT_NEAR(Det(R), 1.0, 1e-12);
  // Optimal among proper rotations: no rotation near the identity does better.
  auto residual = [&](const double* Rm, const V3& tr) {
    double r = 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
      const V3& p = src[i];
      const V3 q(Rm[0] * p.x + Rm[3] * p.y + Rm[6] * p.z, Rm[1] * p.x + Rm[4] * p.y + Rm[7] * p.z,
                 Rm[2] * p.x + Rm[5] * p.y + Rm[8] * p.z);
      r += (q + tr - mirrored[i]).SquaredLength();
    }
    return r;
  };
  const double best = residual(R, t);
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int k = 0; k < 50; ++k) {
    // The cloud is thinnest in z, so giving up the match in z costs least and the best rotation
    // lies near the identity, where these trials look.
    const M4 rot = M4::Rotation(V3(u(rng), u(rng), u(rng)), 0.3 * u(rng));
    double Rk[9];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) Rk[r + 3 * c] = rot.m[4 * c + r];
    // For a fixed rotation the best translation maps centroid onto centroid. Giving the trial cm -
    // rc makes it as good as it can be, so the comparison tests the rotation alone.
    const V3 rc(Rk[0] * cs.x + Rk[3] * cs.y + Rk[6] * cs.z, Rk[1] * cs.x + Rk[4] * cs.y + Rk[7] * cs.z,
                Rk[2] * cs.x + Rk[5] * cs.y + Rk[8] * cs.z);
    EXPECT_LE(best, residual(Rk, cm - rc) + 1e-12);
  }

  // 10 source points cannot be paired by index with 50 targets, so the call must report failure.
  std::vector<V3> fewer(src.begin(), src.begin() + 10);
  EXPECT_FALSE(core::ComputeRigidTransform(dst, fewer, cq, cs, B, A, R, t, false));
}

TEST(SpatialIcp, RecoversRigidTransformOfPointsAndMeshes) {
  const auto target = Cloud(400, 2);
  // The motion is kept small because ICP pairs nearest points and can settle in a wrong pose from
  // a distant start.
  const M4 motion = M4::Translation(0.05, -0.04, 0.03) * M4::Rotation(V3(0.2, 1, 0.3), 0.08);
  const auto source = Transformed(motion, target);
  M4 result;
  double err = -1;
  core::AlignPointsICP(result, target, source, false, &err, 1e-12);
  EXPECT_LT(MaxDiff(result * motion, M4()), 1e-6);
  EXPECT_LT(err, 1e-6);

  // Identical sets: the starting placement, error 0.
  core::AlignPointsICP(result, target, target, false, &err, 1e-9);
  EXPECT_LT(MaxDiff(result, M4()), 1e-12);
  EXPECT_EQ(err, 0.0);

  // Shifted by (1, 0, 0): the centroid step alone removes it.
  const auto shifted = Transformed(M4::Translation(1, 0, 0), target);
  // The error output is optional; null is passed here.
  core::AlignPointsICP(result, target, shifted, false, nullptr, 1e-9);
  EXPECT_LT(MaxDiff(result, M4::Translation(-1, 0, 0)), 1e-12);

  // Mesh against mesh through the surface tree.
  const core::Mesh box = test_meshes::Box({0, 0, 0}, {3, 2, 1});
  core::Mesh moved = box;
  const M4 small = M4::Translation(0.02, 0.01, -0.01) * M4::Rotation(V3(0, 0, 1), 0.02);
  moved.Transform(small);
  core::AlignMeshICP(result, box, moved, false, &err, false, 1e-10);
  EXPECT_LT(MaxDiff(result * small, M4()), 1e-6);
}

TEST(SpatialIcp, PlanarModeKeepsHeights) {
  const auto target = Cloud(200, 3);
  const M4 motion = M4::Translation(0.1, 0.2, 0.5) * M4::Rotation(V3(0.3, 0.1, 1), 0.1);
  const auto source = Transformed(motion, target);
  M4 result;
  core::AlignPointsICP(result, target, source, true, nullptr, 1e-9);
  // Elements 2, 6 and 14 would feed x, y and a shift into z, and 8 and 9 would feed z into x and
  // y. With these 0 and m[10] at 1, heights stay as they were, although the motion tilts and lifts
  // the cloud by 0.5.
  for (int i : {2, 6, 8, 9, 14}) EXPECT_NEAR(result.m[i], 0.0, 1e-15) << i;
  EXPECT_NEAR(result.m[10], 1.0, 1e-15);

  // Above-z form with the cut below every vertex is the plain mesh form.
  const core::Mesh box = test_meshes::Box({0, 0, 0}, {3, 2, 1});
  core::Mesh moved = box;
  moved.Transform(M4::Translation(0.05, 0, 0));
  M4 a, b;
  double ea, eb;
  core::AlignMeshICP(a, box, moved, true, &ea, true, 1e-9);
  // The boxes span z from 0 to 1, so a cut at -10 drops nothing. Both calls should then do the
  // same arithmetic, which is why the results are compared exactly.
  core::AlignMeshICPAboveZ(b, box, moved, true, &eb, true, -10, 1e-9);
  EXPECT_EQ(MaxDiff(a, b), 0.0);
  EXPECT_EQ(ea, eb);
}

TEST(SpatialIcp, MeshGroupsAndEmptyInputs) {
  std::vector<core::Mesh> targets{test_meshes::Box({0, 0, 0}, {1, 1, 1}),
                                  test_meshes::Box({3, 0, 0}, {4, 2, 1}),
                                  test_meshes::Box({0, 4, 0}, {2, 5, 3})};
  std::vector<core::Mesh> sources = targets;
  const M4 shift = M4::Translation(0.3, -0.2, 0);
  for (auto& m : sources) m.Transform(shift);
  M4 result;
  core::AlignMeshGroups(result, targets, sources, false, 1e-10);
  EXPECT_LT(MaxDiff(result * shift, M4()), 1e-6);

  // Starts away from the identity, so the check below shows that an empty target resets the matrix
  // rather than leaving it untouched.
  M4 r2 = M4::Translation(5, 5, 5);
  double err = 7;
  core::AlignPointsICP(r2, {}, Cloud(3, 1), false, &err, 1e-9);
  EXPECT_EQ(r2, M4());
}

TEST(SpatialPrincipalAxes, PlanarAndSpatialForms) {
  std::vector<V2> line;
  // The term with i % 3 moves x by at most 0.02, so the points stay close to direction (1, 2).
  for (int i = -10; i <= 10; ++i) line.push_back(V2(i + 0.01 * (i % 3), 2 * i));
  V2 axis;
  ASSERT_TRUE(PrincipalAxis::Compute2D(line, axis, 0, -1));
  // An axis has no preferred sign, so the absolute value of the dot product is compared.
  EXPECT_NEAR(std::fabs(axis.Dot(V2(1, 2) / std::sqrt(5.0))), 1.0, 1e-4);
  EXPECT_FALSE(PrincipalAxis::Compute2D(line, axis, 3, 4));  // one point in range
  // The list has 21 points, so an end of 400 lies past it and is still accepted.
  EXPECT_TRUE(PrincipalAxis::Compute2D(line, axis, 3, 400));

  core::Mesh m;
  // The same factor for x and y keeps the direction; unequal factors would turn the axis.
  for (const V2& p : line) m.AddVertex(p.x * 3 + 7, p.y * 3 - 1, 5);  // scaled and moved
  V2 major, minor;
  ASSERT_TRUE(PrincipalAxis::Compute2D(m, major, minor));
  EXPECT_NEAR(std::fabs(major.Dot(V2(1, 2) / std::sqrt(5.0))), 1.0, 1e-4);
  EXPECT_NEAR(major.Dot(minor), 0.0, 1e-12);

  core::Mesh column;  // only z differs: zero scatter, still an orthonormal pair
  column.AddVertex(1, 1, 0);
  column.AddVertex(1, 1, 5);
  ASSERT_TRUE(PrincipalAxis::Compute2D(column, major, minor));
  // Normalizing a zero vector would give NaN, which fails EXPECT_NEAR.
  EXPECT_NEAR(major.Length(), 1.0, 1e-12);
  EXPECT_NEAR(major.Dot(minor), 0.0, 1e-12);

  // Points on the plane x + y + z = 1: the two axes span it.
  std::vector<V3> pts;
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 100; ++i) {
    // Spreading a four times as wide as b keeps the two in-plane scatters apart, so first and
    // second are well defined.
    const double a = u(rng) * 4, b = u(rng);
    pts.push_back(V3(a, b, 1 - a - b));
  }
  V3 first, second, centroid;
  ASSERT_TRUE(PrincipalAxis::Compute2D(pts, first, second, &centroid));
  const V3 n = V3(1, 1, 1).Normalized();
  EXPECT_NEAR(first.Dot(n), 0.0, 1e-9);
  EXPECT_NEAR(second.Dot(n), 0.0, 1e-9);
  // The plane equation is linear, so the mean of points on the plane lies on it too.
  EXPECT_NEAR(centroid.x + centroid.y + centroid.z, 1.0, 1e-12);
}

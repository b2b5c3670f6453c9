#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "printing/support/shapes/half_arc.h"
#include "printing/support/shapes/rounded_corner_cuboid_tube.h"

namespace {

using vx::geometries::half_arc;
using vx::geometries::rounded_corner_cuboid_tube;

// Directed-edge closedness, ignoring faces with a repeated corner index, and
// the signed volume of the V/F pair.
bool ClosedOriented(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, double* volume) {
  std::map<std::pair<int, int>, int> directed;
  double vol = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    vol += a.dot(b.cross(c)) / 6.0;
    for (int k = 0; k < 3; ++k) ++directed[{F(f, k), F(f, (k + 1) % 3)}];
  }
  if (volume) *volume = vol;
  for (const auto& [e, n] : directed) {
    const auto it = directed.find({e.second, e.first});
    if (it == directed.end() || it->second != n) return false;
  }
  return true;
}

TEST(RoundedCornerCuboidTube, CountsVolumeAndInnerFaces) {
  struct Case {
    int segments;
    Eigen::Index v, f;
  };
  for (const Case& c : {Case{-3, 16, 32}, Case{1, 16, 32}, Case{2, 64, 128}, Case{8, 160, 320}}) {
    rounded_corner_cuboid_tube t(100, 60, 2, 40, 5, c.segments);
    t.generate();
    EXPECT_EQ(t.get_V().rows(), c.v) << c.segments;
    EXPECT_EQ(t.get_F().rows(), c.f) << c.segments;
    double vol = 0;
    EXPECT_TRUE(ClosedOriented(t.get_V(), t.get_F(), &vol)) << c.segments;
    // Square corners: outer box minus inner box; rounded corners remove a little.
    const double square = (100.0 * 60 - 96.0 * 56) * 40;
    if (c.segments <= 1) EXPECT_NEAR(vol, square, 1e-6);
    else EXPECT_TRUE(vol > 0.95 * square && vol < square) << vol;
  }
  rounded_corner_cuboid_tube t(100, 60, 2, 40, 5, 8);
  t.generate();
  const auto& r0 = t.inner_faces[0];
  EXPECT_TRUE(r0.get_bl().isApprox(Eigen::Vector3d(-45.2, -28, -20), 1e-12));
  EXPECT_TRUE(r0.get_tr().isApprox(Eigen::Vector3d(45.2, -28, 20), 1e-12));
  EXPECT_NEAR(r0.width, 90.4, 1e-9);
  EXPECT_NEAR(r0.height, 40, 1e-9);
  // Moving the tube and updating carries the faces along once.
  t.move_center_to({10, 0, 0});
  t.move_bottom_to(0);
  t.update_inner_faces();
  EXPECT_TRUE(t.inner_faces[0].get_bl().isApprox(Eigen::Vector3d(-35.2, -28, 0), 1e-9));
}

TEST(RoundedCornerCuboidTube, RejectsWallsThatCannotFit) {
  for (double thickness : {0.0, -1.0, 30.0, 45.0, std::nan("")}) {
    rounded_corner_cuboid_tube t(100, 60, thickness, 40, 5, 8);
    t.generate();
    EXPECT_TRUE(t.is_empty()) << thickness;
  }
  rounded_corner_cuboid_tube flat(100, 60, 2, 0, 5, 8);
  flat.generate();
  EXPECT_TRUE(flat.is_empty());
}

TEST(HalfArc, ParabolaCountsAndClosedSlab) {
  half_arc arc({-10, 0, 0}, {10, 0, 0}, {0, 0, 10}, 1, 4);
  arc.generate();
  ASSERT_EQ(arc.V_front.rows(), 6);
  const double z[6] = {0, 0, 7.5, 10, 7.5, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(arc.V_front(i, 2), z[i], 1e-9) << i;
  EXPECT_EQ(arc.get_V().rows(), 12);
  EXPECT_EQ(arc.get_F().rows(), 30);
  EXPECT_NEAR(arc.get_V()(11, 1), 1.0, 0);
  double vol = 0;
  EXPECT_TRUE(ClosedOriented(arc.get_V(), arc.get_F(), &vol));
  // Area under the polyline through the arch points, times the thickness.
  EXPECT_NEAR(vol, 5 * (7.5 / 2 + (7.5 + 10) / 2 * 2 + 7.5 / 2), 1e-9);

  // Wrong feet, a low top or no segments: nothing is built.
  for (const auto& bad : {half_arc({10, 0, 0}, {10, 0, 0}, {0, 0, 10}, 1, 4),
                          half_arc({-10, 0, 5}, {10, 0, 0}, {0, 0, 5}, 1, 4),
                          half_arc({-10, 0, 0}, {10, 0, 0}, {0, 0, 10}, 1, 0)}) {
    half_arc copy = bad;
    copy.generate();
    EXPECT_TRUE(copy.is_empty());
  }
}

TEST(ShapeOperations, PlacementBoxLoopsAndFlip) {
  half_arc arc({-10, 0, 0}, {10, 0, 0}, {0, 0, 10}, 1, 4);
  arc.generate();
  const Eigen::MatrixXd V0 = arc.get_V();
  Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
  M(0, 3) = 1;
  M(1, 3) = 2;
  M(2, 3) = 3;  // indices 12, 13, 14
  arc.transform(M);
  EXPECT_TRUE((arc.get_V().rowwise() - Eigen::RowVector3d(1, 2, 3)).isApprox(V0));
  // The same numbers in the bottom row move it back through the transposed form.
  Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
  T(3, 0) = -1;
  T(3, 1) = -2;
  T(3, 2) = -3;
  arc.transform_transposed(T);
  EXPECT_TRUE(arc.get_V().isApprox(V0));
  arc.transform_transposed(M);  // translation in the fourth column has no effect
  EXPECT_TRUE(arc.get_V().isApprox(V0));
  const double rowMajor[16] = {1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 1, 6, 0, 0, 1, 0};  // bottom row not affine
  arc.transform_row_major(rowMajor);
  EXPECT_TRUE((arc.get_V().rowwise() - Eigen::RowVector3d(4, 5, 6)).isApprox(V0));
  arc.move_bottom_to(-3);
  EXPECT_DOUBLE_EQ(arc.get_V().col(2).minCoeff(), -3);
  arc.move_center_to({0, 0, 0});
  EXPECT_LT(arc.get_center().norm(), 1e-12);
  const auto box = arc.get_bounding_box();
  EXPECT_TRUE(box.first.isApprox(arc.get_V().colwise().minCoeff().transpose()));
  // Bottom loop: the chord end vertices (the right foot is the parabola at x2,
  // which may miss z = 0 by rounding), all at the box minimum.
  const auto loop = arc.get_bottom_loop();
  EXPECT_GE(loop.size(), 4u);
  for (std::size_t i = 1; i < loop.size(); ++i) EXPECT_DOUBLE_EQ(loop[i].z(), box.first.z());
  const Eigen::MatrixXi F0 = arc.get_F();
  arc.flip_faces();
  EXPECT_FALSE(arc.get_F() == F0);
  arc.flip_faces();
  EXPECT_TRUE(arc.get_F() == F0);
}

}  // namespace

// Bezier sampling, the linear circle fit and the ear-clip fills.
#include <cfloat>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry/bezier_curve.h"
#include "core/geometry/circle_fit_linear.h"
#include "core/geometry/ear_clip_fill.h"

namespace {

using V2 = core::_Vector2<double>;
using V3 = core::_Vector3<double>;

TEST(SampleBezierCurve, SampleCountsAndEndPoint) {
  const std::vector<V3> controls = {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 2}};
  const int counts[] = {1, 2, 3, 4, 5, 8, 10, 16, 20, 100};
  for (int n : counts) {
    std::vector<V3> out = {{9, 9, 9}};
    ASSERT_TRUE(core::SampleBezierCurve(controls, out, n));
    // One old entry plus n + 1 samples, since both ends of the curve are sampled: n = 4 gives five
    // samples and a size of 6.
    ASSERT_EQ(out.size(), static_cast<size_t>(n) + 2) << n;  // appended after the existing entry
    EXPECT_EQ(out[1], controls.front());
    EXPECT_NEAR((out.back() - controls.back()).Length(), 0.0, 1e-12) << n;
  }
  std::vector<V3> out;
  core::SampleBezierCurve(controls, out, 4);
  V3 mid;
  core::EvaluateBezier(mid, controls, 0.5f);
  // With n = 4 the samples lie at 0, 0.25, 0.5, 0.75 and 1, so index 2 of the freshly filled list
  // is the middle of the curve.
  EXPECT_EQ(out[2], mid);
  out.clear();
  // Zero steps is valid and yields a single sample, while a negative count or an empty control
  // list is refused and appends nothing.
  EXPECT_TRUE(core::SampleBezierCurve(controls, out, 0));
  EXPECT_EQ(out.size(), 1u);
  EXPECT_FALSE(core::SampleBezierCurve(controls, out, -3));
  EXPECT_FALSE(core::SampleBezierCurve({}, out, 4));
  EXPECT_EQ(out.size(), 1u);
  std::vector<V3> single;
  core::SampleBezierCurve({{1, 2, 3}}, single, 2);
  for (const auto& p : single) EXPECT_EQ(p, V3(1, 2, 3));
}

TEST(FitCircleLinear2D, ExactCircleAndFailures) {
  std::vector<V2> pts;
  for (int k = 0; k < 5; ++k) {
    const double a = 1.3 * k;
    pts.emplace_back(3 + 2 * std::cos(a), -1 + 2 * std::sin(a));
  }
  V2 centre;
  double radius = 0;
  EXPECT_LT(Fitter::FitCircleLinear2D(pts, centre, radius), 1e-9);
  EXPECT_NEAR(centre.x, 3, 1e-9);
  EXPECT_NEAR(centre.y, -1, 1e-9);
  EXPECT_NEAR(radius, 2, 1e-9);
  V2 keep(7, 7);
  double keepR = 5;
  // Two points do not fix a circle and collinear points have none. Both report DBL_MAX and leave
  // the centre and radius alone.
  EXPECT_EQ(Fitter::FitCircleLinear2D({{0, 0}, {1, 1}}, keep, keepR), DBL_MAX);
  EXPECT_EQ(Fitter::FitCircleLinear2D({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, keep, keepR), DBL_MAX);
  EXPECT_EQ(keep, V2(7, 7));
  EXPECT_EQ(keepR, 5);
}

TEST(EarClip, ConvexLoopsBothWindings) {
  std::vector<V3> hexagon;
  for (int k = 0; k < 6; ++k) hexagon.emplace_back(std::cos(k * 1.0471975511965976), std::sin(k * 1.0471975511965976), 2);
  core::Mesh mesh;
  uint32_t counter = 0;
  EXPECT_TRUE(core::EarClipLoopIntoMesh(mesh, hexagon, V3(0, 0, 1), counter));
  // A loop of n corners fills with n - 2 triangles, here 6 - 2 = 4.
  EXPECT_EQ(mesh.GetFaceCount(), 4u);
  EXPECT_EQ(counter, 6u);
  for (const auto& n : mesh.GetFaceNormals()) EXPECT_EQ(n, V3(0, 0, 1));
  std::vector<V3> reversed(hexagon.rbegin(), hexagon.rend());
  // Against the given normal the reversed loop has no ear to clip. Its six vertices are still
  // appended and the counter still advances, so a failed call does change the mesh even though no
  // face is added.
  EXPECT_FALSE(core::EarClipLoopIntoMesh(mesh, reversed, V3(0, 0, 1), counter));
  EXPECT_EQ(mesh.GetFaceCount(), 4u);
  EXPECT_EQ(counter, 12u);
  EXPECT_EQ(mesh.GetVertexCount(), 12);
  // Seen from below the reversed loop turns counter-clockwise.
  EXPECT_TRUE(core::EarClipLoopIntoMesh(mesh, reversed, V3(0, 0, -1), counter));
  double area = 0;
  EXPECT_TRUE(core::EarClipFill3D(hexagon, V3(0, 0, 1), nullptr, nullptr, nullptr, &area));
  EXPECT_NEAR(area, 1.5 * std::sqrt(3.0), 1e-12);
}

TEST(EarClip, ObstacleInsideStallsAndCollinearCorners) {
  std::vector<V2> tri = {{0, 0}, {4, 0}, {0, 4}};
  std::vector<V2> obstacle = {{0.5, 0.5}, {1, 0.5}, {0.5, 1}};
  std::vector<uint32_t> leftover;
  double area = -1;
  // The only possible ear is the triangle itself, and it contains the obstacle's points, so
  // nothing is clipped. All three indices come back as leftover, and the area is overwritten with
  // 0 instead of keeping -1.
  EXPECT_FALSE(core::EarClipFill2D(tri, &obstacle, &leftover, nullptr, &area));
  EXPECT_EQ(leftover, (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_EQ(area, 0.0);
  // A square with a collinear point on one side: the flat corner is never an
  // ear tip, yet the loop fills.
  std::vector<V2> square = {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}};
  area = 0;
  // The extra point at (1, 0) adds no area, so the total is still 2 x 2 = 4.
  EXPECT_TRUE(core::EarClipFill2D(square, nullptr, nullptr, nullptr, &area));
  EXPECT_NEAR(area, 4.0, 1e-12);
  std::vector<uint32_t> list = {0, 1, 2, 3, 4};
  core::RotateLoopStart(list, square, 0);
  EXPECT_EQ(list.front(), 0u);  // the collinear run 0-1-2 must not be split at the start
}

}  // namespace

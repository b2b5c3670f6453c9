/*
 * Checks the bounding routines against shapes whose best box or rectangle is known in advance.
 * Rotated cuboids and rectangles go in with an extra interior point, and the fitted result must
 * give back the original volume or area. The degenerate inputs, a flat point set and a set of
 * three points, must leave the caller's outputs as they were.
 */
#include <cfloat>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry/minimum_volume_box.h"

namespace {

using V2 = core::_Vector2<double>;
using V3 = core::_Vector3<double>;

TEST(MinimumVolumeBox, RecoversRotatedCuboids) {
  const V3 sizes[] = {{4, 2, 1}, {1, 1, 1}, {10, 3, 0.5}};
  const V3 axes[] = {{1, 2, 3}, {0, 0, 1}, {-2, 1, 0.5}};
  const double angles[] = {0.7, 0.3, 2.1};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    core::_Matrix4<double> rot = core::_Matrix4<double>::Rotation(axes[c], angles[c]);
    // Elements 12 to 14 hold the translation, so the cuboid is moved off the origin as well as
    // turned.
    rot.m[12] = 5;
    rot.m[13] = -3;
    rot.m[14] = 1;
    std::vector<V3> pts;
    for (int k = 0; k < 8; ++k)
      pts.push_back(core::TransformPoint(rot, V3(k & 1 ? sizes[c].x : 0, k & 2 ? sizes[c].y : 0, k & 4 ? sizes[c].z : 0)));
    pts.push_back(core::TransformPoint(rot, sizes[c] * 0.5));  // interior
    core::BoundingBox box;
    core::_Matrix4<double> toWorld;
    core::MinimumVolumeBox(pts, box, toWorld);
    const V3 s = box.Size();
    // Only the product of the extents is compared, because the fitted box may list its axes in
    // another order than sizes.
    EXPECT_NEAR(s.x * s.y * s.z, sizes[c].x * sizes[c].y * sizes[c].z, 1e-6);
    // Every box corner maps onto a cuboid corner.
    for (int k = 0; k < 8; ++k) {
      V3 corner(k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y, k & 4 ? box.max.z : box.min.z);
      V3 w = core::TransformPoint(toWorld, corner);
      double best = DBL_MAX;
      // Only the eight corners are searched; pts[8] is the interior point and must not count as a
      // match.
      for (int j = 0; j < 8; ++j) best = std::min(best, (w - pts[j]).Length());
      EXPECT_LT(best, 1e-6);
    }
  }
}

TEST(MinimumVolumeBox, NoHullKeepsTheOutputs) {
  core::BoundingBox box(1, 2, 3, 4, 5, 6);
  core::_Matrix4<double> m = core::_Matrix4<double>::Translation(7, 8, 9);
  // All four points have z = 0, so they span no volume.
  core::MinimumVolumeBox(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, box, m);
  EXPECT_EQ(box, core::BoundingBox(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(m, core::_Matrix4<double>::Translation(7, 8, 9));
}

TEST(MinimumAreaRectangle2D, RotatedRectangleEitherOrientation) {
  const double a = 0.4, c = std::cos(a), s = std::sin(a);
  std::vector<V2> pts;
  const double corners[4][2] = {{0, 0}, {3, 0}, {3, 1}, {0, 1}};
  for (const auto& p : corners) pts.emplace_back(c * p[0] - s * p[1], s * p[0] + c * p[1]);
  pts.emplace_back(c * 1.5 - s * 0.5, s * 1.5 + c * 0.5);  // interior
  for (int reversed = 0; reversed < 2; ++reversed) {
    // The first three points turn one way or the other; the result must not care.
    std::vector<V2> input = pts;
    // Swapping entries 1 and 3 walks the corners as 0, 3, 2, 1, which reverses the winding.
    if (reversed) std::swap(input[1], input[3]);
    std::vector<V2> rect;
    core::MinimumAreaRectangle2D(input, rect);
    ASSERT_EQ(rect.size(), 4u);
    const double area = (rect[0] - rect[1]).Length() * (rect[1] - rect[2]).Length();
    EXPECT_NEAR(area, 3.0, 1e-9);
  }
  std::vector<V2> keep = {{9, 9}};
  core::MinimumAreaRectangle2D(std::vector<V2>{{0, 0}, {1, 0}, {0, 1}}, keep);
  EXPECT_EQ(keep.size(), 1u);
}

TEST(CaliperRectangle, CornersFromSupports) {
  std::vector<V2> p = {{2, 1}, {1, 0}, {0, 1}, {1, 2}};  // a diamond
  const int32_t s[4] = {0, 1, 2, 3};
  std::vector<V2> corners;
  // The supports are the points with the largest x, smallest y, smallest x and largest y. Both
  // extents run from 0 to 2, hence area 4.
  const double area = core::CaliperRectangle(p, s, V2(1, 0), corners);
  EXPECT_NEAR(area, 4.0, 1e-12);
  EXPECT_EQ(corners[0], V2(2, 2));
  EXPECT_EQ(corners[1], V2(2, 0));
  EXPECT_EQ(corners[2], V2(0, 0));
  EXPECT_EQ(corners[3], V2(0, 2));
}

}  // namespace

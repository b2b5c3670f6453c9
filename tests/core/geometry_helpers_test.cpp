// Small geometry helpers: distances, triangle tests, intersections, rotations.
#include <cmath>

#include <gtest/gtest.h>

#include "core/math/dense_solver.h"
#include "core/numerics/fitting.h"
#include "core/math/geometry_helpers.h"

using core::Vector2d;
using core::Vector3d;

// Boxes are flat arrays with the minimum corner first and then the maximum corner, three numbers
// each in 3D and two each in 2D. The plain distance is 0 inside the box, while the inner distance
// is the depth below the nearest face and turns negative outside.
TEST(GeometryHelpers, BoxDistances) {
  const double box[6] = {0, 0, 0, 2, 2, 2};
  EXPECT_EQ(core::PointBoxDistance(Vector3d(1, 1, 0.5), box), 0.0);
  EXPECT_EQ(core::PointBoxInnerDistance(Vector3d(1, 1, 0.5), box), 0.5);
  // The point lies past the maximum corner by 3 in x and 4 in y and within the box in z, so the
  // distance is sqrt(9 + 16) = 5.
  EXPECT_EQ(core::PointBoxDistance(Vector3d(5, 6, 1), box), 5.0);
  EXPECT_EQ(core::PointBoxDistanceSquared(Vector3d(5, 6, 1), box), 25.0);
  EXPECT_EQ(core::PointBoxInnerDistance(Vector3d(3, 1, 1), box), -1.0);
  const double box2[4] = {0, 0, 1, 1};
  EXPECT_EQ(core::PointBoxDistance2D(Vector2d(4, 5), box2), 5.0);
  EXPECT_EQ(core::PointBoxInnerDistance2D(Vector2d(0.25, 0.5), box2), 0.25);
}

TEST(GeometryHelpers, LineSegmentRayPlane) {
  // The line runs along x, so only y = 3 and z = 4 count and give 5.
  EXPECT_EQ(core::PointLineDistance(Vector3d(0, 3, 4), Vector3d(0, 0, 0), Vector3d(1, 0, 0)), 5.0);
  EXPECT_EQ(core::PointLineDistance2D(Vector2d(7, 2), Vector2d(0, 0), Vector2d(1, 0)), 2.0);
  Vector3d closest;
  // The projection falls at x = -3, before the start of the segment, so the closest point is
  // clamped to that start. The infinite line would give 4 instead of 5.
  EXPECT_EQ(core::PointSegmentDistance(Vector3d(-3, 4, 0), Vector3d(0, 0, 0), Vector3d(1, 0, 0), &closest), 5.0);
  EXPECT_EQ(closest, Vector3d(0, 0, 0));
  Vector2d c2;
  EXPECT_EQ(core::PointSegmentDistance2D(Vector2d(0.5, 2), Vector2d(0, 0), Vector2d(1, 0), &c2), 2.0);
  EXPECT_EQ(c2, Vector2d(0.5, 0));
  // Behind the ray origin: the distance to the origin, not to the line.
  EXPECT_EQ(core::PointRayDistance(Vector3d(-3, 4, 0), Vector3d(0, 0, 0), Vector3d(1, 0, 0)), 5.0);
  EXPECT_NEAR(core::PointRayDistance(Vector3d(3, 4, 0), Vector3d(0, 0, 0), Vector3d(1, 0, 0)), 4.0, 1e-12);
  EXPECT_EQ(core::PointRayDistance2D(Vector2d(-3, 4), Vector2d(0, 0), Vector2d(1, 0)), 5.0);
  // The plane is 2z - 2 = 0, that is z = 1. Its normal has length 2, so the value 8 at the point
  // must be divided by that length to give 4; callers need not normalise the coefficients.
  EXPECT_EQ(core::PointPlaneDistance(Vector3d(1, 1, 5), 0, 0, 2, -2), 4.0);
  // The last argument is a direction, not a second point on the line: read as a point, (1, 0, 0)
  // would give (-0.5, 0, 1.5) here.
  EXPECT_EQ(core::ProjectPointOnLine(Vector3d(3, 4, 5), Vector3d(0, 0, 1), Vector3d(1, 0, 0)), Vector3d(3, 0, 1));
}

TEST(GeometryHelpers, TriangleTests) {
  const Vector2d a(0, 0), b(1, 0), c(0, 1);
  EXPECT_TRUE(core::IsInsideTriangle2D(Vector2d(0.2, 0.2), a, b, c));
  EXPECT_FALSE(core::IsInsideTriangle2D(Vector2d(0.5, 0), a, b, c));  // edge of a CCW triangle: outside
  EXPECT_TRUE(core::IsInsideTriangle2D(Vector2d(0.5, 0), a, c, b));   // edge of a CW triangle: inside
  EXPECT_FALSE(core::IsInsideTriangle2D(Vector2d(1, 1), a, b, c));
  double wb, wc, wa;
  // The weights come out in the order b, c, a, so the point is 0.25 b + 0.5 c + 0.25 a. Swapping
  // the output arguments would still compile.
  EXPECT_TRUE(core::Barycentric2D(Vector2d(0.25, 0.5), a, b, c, wb, wc, wa));
  EXPECT_DOUBLE_EQ(wb, 0.25);
  EXPECT_DOUBLE_EQ(wc, 0.5);
  EXPECT_DOUBLE_EQ(wa, 0.25);
  // The weights of b and c would both be 1, which leaves -1 for a, so the point is outside.
  EXPECT_FALSE(core::Barycentric2D(Vector2d(1, 1), a, b, c, wb, wc, wa));
  const Vector3d A(0, 0, 0), B(1, 0, 0), C(0, 1, 0), up(0, 0, 1);
  // The height of 7 does not matter, because the point is judged as seen along the given
  // direction.
  EXPECT_TRUE(core::IsInsideTriangleAlong(Vector3d(0.2, 0.2, 7), up, A, B, C));
  // The edge point counts as inside here, although the 2D test rejects it for the same
  // counter-clockwise winding.
  EXPECT_TRUE(core::IsInsideTriangleAlong(Vector3d(0.5, 0, 0), up, A, B, C));
  EXPECT_FALSE(core::IsInsideTriangleAlong(Vector3d(1, 1, 0), up, A, B, C));
}

TEST(GeometryHelpers, RayTriangleIntersect) {
  const Vector3d A(0, 0, 0), B(1, 0, 0), C(0, 1, 0);
  double t = -99;
  EXPECT_TRUE(core::RayTriangleIntersect(Vector3d(0.2, 0.2, 1), Vector3d(0, 0, -1), A, B, C, t));
  EXPECT_DOUBLE_EQ(t, 1.0);
  // A plane hit behind the origin still returns true with a negative t, so a caller that wants
  // forward hits only must check the sign.
  EXPECT_TRUE(core::RayTriangleIntersect(Vector3d(0.2, 0.2, -1), Vector3d(0, 0, -1), A, B, C, t));
  EXPECT_DOUBLE_EQ(t, -1.0);  // behind the origin
  EXPECT_TRUE(core::RayTriangleIntersect(Vector3d(0.2, 0.2, -2), Vector3d(0, 0, 1), A, B, C, t));
  EXPECT_DOUBLE_EQ(t, 2.0);  // from the back side
  // The marker value shows that neither of the two misses below writes to t.
  t = -99;
  EXPECT_FALSE(core::RayTriangleIntersect(Vector3d(-1, 0.2, 0), Vector3d(1, 0, 0), A, B, C, t));  // in plane
  EXPECT_FALSE(core::RayTriangleIntersect(Vector3d(2, 2, 1), Vector3d(0, 0, -1), A, B, C, t));
  EXPECT_EQ(t, -99);
}

TEST(GeometryHelpers, SegmentIntersection2DTable) {
  // The field at is compared only when hit is true. For collinear segments, the table expects the
  // midpoint of a segment contained in the other, as (1.5, 1.5) for 1..2 inside 0..4, and the end
  // of the first segment for a partial overlap, as (2, 2) for 0..2 against 1..3.
  struct Case {
    const char* name;
    Vector2d p1, p2, p3, p4;
    bool hit;
    Vector2d at;
  } cases[] = {
      {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, {1, 1}},
      {"touching end", {0, 0}, {1, 1}, {1, 1}, {2, 0}, true, {1, 1}},
      {"apart", {0, 0}, {1, 1}, {2, 0}, {3, -1}, false, {}},
      {"vertical and sloped", {1, -1}, {1, 3}, {0, 0}, {2, 2}, true, {1, 1}},
      {"sloped and vertical", {0, 0}, {2, 2}, {1, -1}, {1, 3}, true, {1, 1}},
      // A horizontal segment beside a vertical one, on the vertical's y range.
      {"vertical beside horizontal", {10, 0}, {10, 10}, {4, 4}, {6, 4}, false, {}},
      {"horizontal beside vertical", {4, 4}, {6, 4}, {10, 0}, {10, 10}, false, {}},
      {"two verticals apart", {0, 0}, {0, 1}, {1, 0}, {1, 1}, false, {}},
      {"vertical inside vertical", {0, 0}, {0, 4}, {0, 1}, {0, 2}, true, {0, 1.5}},
      {"parallel lines", {0, 0}, {1, 1}, {0, 1}, {1, 2}, false, {}},
      {"collinear sloped overlap", {0, 0}, {2, 2}, {1, 1}, {3, 3}, true, {2, 2}},
      {"collinear inner segment", {0, 0}, {4, 4}, {1, 1}, {2, 2}, true, {1.5, 1.5}},
      // On one horizontal line but apart: overlap is judged along x.
      {"horizontal apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false, {}},
      {"horizontal overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true, {2, 0}},
      {"horizontal containing", {1, 0}, {2, 0}, {0, 0}, {3, 0}, true, {1.5, 0}},
  };
  for (const Case& c : cases) {
    // The start value lies on none of the segments, so a miss that writes to the output is
    // noticed.
    Vector2d out(-7, -7);
    const bool hit = core::SegmentIntersection2D(c.p1, c.p2, c.p3, c.p4, out);
    EXPECT_EQ(hit, c.hit) << c.name;
    if (c.hit) {
      EXPECT_NEAR(out.x, c.at.x, 1e-12) << c.name;
      EXPECT_NEAR(out.y, c.at.y, 1e-12) << c.name;
    } else {
      EXPECT_EQ(out, Vector2d(-7, -7)) << c.name;
    }
  }
  // A crossing within 2^-23 of an end point's x snaps to it.
  Vector2d out;
  // The second segment (slope -1) crosses y = x at x = 1e-8.
  ASSERT_TRUE(core::SegmentIntersection2D(Vector2d(0, 0), Vector2d(1, 1), Vector2d(1e-8 - 1, 1e-8 + 1),
                                          Vector2d(1e-8 + 1, 1e-8 - 1), out));
  // The comparison is exact, because the unsnapped crossing would be 1e-8 in both coordinates. The
  // snap has to replace y together with x.
  EXPECT_EQ(out.x, 0.0);
  EXPECT_EQ(out.y, 0.0);
}

TEST(GeometryHelpers, HexagonDegreesRotation) {
  // The size is the distance from centre to corner, and a corner points along y. Along x the
  // hexagon reaches only sqrt(3) / 2, about 0.866, so 0.9 is outside and 0.8 is inside.
  EXPECT_TRUE(core::IsInsideHexagon(Vector2d(0, 1), Vector2d(0, 0), 1));
  EXPECT_FALSE(core::IsInsideHexagon(Vector2d(0.9, 0), Vector2d(0, 0), 1));
  EXPECT_TRUE(core::IsInsideHexagon(0.8, 0, 0, 0, 1));
  // The result is tied to this exact factor. It gives a half turn about 6e-13 short of pi, which
  // is why the next check compares with the shortened value at a tolerance of 1e-13.
  EXPECT_EQ(core::DegToRad(180.0), 180.0 * 0.01745329251994);
  EXPECT_NEAR(core::DegToRad(180.0), 3.1415926535892, 1e-13);
  // The float overload has its own float factor, and the comparison is exact.
  EXPECT_EQ(core::DegToRad(90.0f), 90.0f * 0.017453292f);

  const Vector3d x(1, 0, 0), y(0, 1, 0);
  core::Matrix4d same = RotationBetweenVectors(x, x);
  EXPECT_TRUE(same.IsIdentity());
  core::Matrix4d quarter = RotationBetweenVectors(x, y);
  EXPECT_TRUE((core::TransformPoint(quarter, x) - y).Length() < 1e-15);
  core::Matrix4d half;
  RotationBetweenVectors(half, x, -x);
  // Half turn about z for vectors in the xy plane.
  EXPECT_EQ(half(2, 2), 1.0);
  EXPECT_EQ(half(0, 0), -1.0);
  // This is the sine of the half turn, held to its small residue and not to zero, so a change to
  // the angle's constant or to the way the matrix is built shows up here.
  EXPECT_EQ(half(1, 0), 9.338119874842788e-14);
  EXPECT_EQ(half[12], 0.0);
  EXPECT_EQ(half[15], 1.0);
  const Vector3d a = Vector3d(1, 2, 3).Normalized(), b = Vector3d(-2, 0.5, 1).Normalized();
  EXPECT_LT((core::TransformPoint(RotationBetweenVectors(a, b), a) - b).Length(), 1e-14);
  const Vector3d z(0, 0, 1);
  // Opposite vectors have a zero cross product, so the axis must be chosen separately. The z axis
  // used for vectors in the xy plane cannot serve here, as turning about z leaves z in place.
  core::Matrix4d flip = RotationBetweenVectors(z, -z);
  EXPECT_LT((core::TransformPoint(flip, z) + z).Length(), 1e-12);

  double r[9];
  core::RotationBetween(r, x, y);
  EXPECT_NEAR(r[1], 1.0, 1e-15);  // column 0 is the image of x
  core::RotationBetween(r, x, x);
  // A rotation has trace 1 + 2 cos(angle), so a sum of 3 means no turn at all.
  EXPECT_EQ(r[0] + r[4] + r[8], 3.0);
}

TEST(GeometryHelpers, SolverFormsLeaveInputsUntouched) {
  // Three equations in two unknowns: x0 = 1, x1 = 2 and x0 + x1 = 3. They agree with each other,
  // so the least squares answer is exactly (1, 2).
  Solver::DenseMatrix A(3, 2);
  A(0, 0) = 1;
  A(1, 1) = 1;
  A(2, 0) = 1;
  A(2, 1) = 1;
  Solver::DenseVector b(3);
  b[0] = 1;
  b[1] = 2;
  b[2] = 3;
  // The result starts without a size, and Solve gives it one entry per column of A.
  Solver::DenseVector x;
  ASSERT_TRUE(Solver::Solve(A, b, x));
  EXPECT_EQ(x.length, 2);
  EXPECT_NEAR(x[0], 1, 1e-12);
  EXPECT_NEAR(x[1], 2, 1e-12);
  // A solver that works in place would overwrite the right-hand side, so its last entry must still
  // be 3.
  EXPECT_EQ(b[2], 3);
  // A result vector longer than the number of unknowns keeps its length: the solution fills the
  // first two entries, and the 42 in the last one must survive.
  Solver::DenseVector longer(4);
  longer[3] = 42;
  ASSERT_TRUE(Solver::SolveLeastSquares(A, b, longer));
  EXPECT_EQ(longer.length, 4);
  EXPECT_NEAR(longer[1], 2, 1e-12);
  EXPECT_EQ(longer[3], 42);
}

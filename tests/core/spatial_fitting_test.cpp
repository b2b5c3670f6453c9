// Plane, circle, cylinder and ellipse fits recovering known shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/mesh/mesh.h"
#include "core/numerics/fitting.h"

using V2 = core::Vector2d;
using V3 = core::Vector3d;

namespace {

// Two unit vectors spanning the plane perpendicular to n.
void Basis(const V3& n, V3& u, V3& v) {
  // The helper axis must not be nearly parallel to n, or the cross product would shrink towards
  // zero. If |n.x| is at least 0.9 for a unit n, |n.y| is at most about 0.44, so the y axis is far
  // enough away.
  u = (std::fabs(n.x) < 0.9 ? V3(1, 0, 0) : V3(0, 1, 0)).Cross(n).Normalized();
  // Unit length without normalising, because n and u are perpendicular unit vectors. This relies
  // on n being normalised by the caller, and makes u x v equal n.
  v = n.Cross(u);
}

// A triangulated open cylinder of `segments` columns and `rings` rows.
core::Mesh CylinderMesh(const V3& origin, const V3& axis, double r, double length, int segments,
                        int rings) {
  V3 u, v;
  Basis(axis, u, v);
  core::Mesh m;
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < segments; ++j) {
      // The angle stops one step short of a full turn. The faces close the gap by wrapping the
      // column index, so no seam vertices are duplicated.
      const double a = 2 * M_PI * j / segments;
      m.AddVertex(origin + axis * (length * i / rings) + (u * std::cos(a) + v * std::sin(a)) * r);
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const int a = i * segments + j, b = i * segments + (j + 1) % segments;
      // Going round first and then along the axis makes the faces point outwards: at angle 0 that
      // is v x axis = u.
      m.AddFace(a, b, b + segments);
      m.AddFace(a, b + segments, a + segments);
    }
  m.ComputeFaceNormals(true, false);
  return m;
}

}  // namespace

TEST(SpatialFitPlane, RecoversNoisyPlanes) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-5, 5);
  std::normal_distribution<double> noise(0, 1e-3);
  // The last normal has |x| of about 0.995 once normalised, which takes the other branch in Basis.
  for (const V3& n0 : {V3(0, 0, 1), V3(1, 2, 3), V3(-1, 0.1, 0)}) {
    const V3 n = n0.Normalized();
    V3 a, b;
    Basis(n, a, b);
    const V3 c(1, -2, 0.5);
    std::vector<V3> pts;
    // Points spread up to 5 units within the plane, while the noise acts only along its normal.
    for (int i = 0; i < 400; ++i) pts.push_back(c + a * u(rng) + b * u(rng) + n * noise(rng));
    V3 normal, point;
    const double dev = Fitter::FitPlane(pts, normal, point);
    ASSERT_GE(dev, 0);
    // Six standard deviations of the noise.
    EXPECT_LT(dev, 6e-3);
    // A plane has no preferred side, so either sign of the normal is right. Likewise any point of
    // the plane is valid, so the next check looks only at its offset along n.
    EXPECT_NEAR(std::fabs(normal.Dot(n)), 1.0, 1e-6);
    EXPECT_NEAR((point - c).Dot(n), 0.0, 1e-3);
  }
}

TEST(SpatialFitPlane, DegenerateInputsAndExactTriangle) {
  V3 normal(9, 9, 9), point(9, 9, 9);
  // Collinear points fix no plane, and neither do two points. Both give -1 and leave the output
  // arguments as they were.
  EXPECT_EQ(Fitter::FitPlane({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, normal, point), -1);
  EXPECT_EQ(Fitter::FitPlane({{0, 0, 0}, {1, 0, 0}}, normal, point), -1);
  EXPECT_EQ(normal, V3(9, 9, 9));
  // Leading duplicates of the first point are skipped while the seed is sought.
  const double dev =
      Fitter::FitPlane({{0, 0, 1}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, normal, point);
  EXPECT_NEAR(dev, 0, 1e-12);
  EXPECT_NEAR(normal.z, 1.0, 1e-12);  // the side of (p_j - p_i) x (p_k - p_i)
  EXPECT_NEAR(point.z, 1.0, 1e-12);
}

TEST(SpatialFitPlane, FaceFitsAndEquation) {
  core::Mesh m;
  for (int i = 0; i < 6; ++i) {
    m.AddVertex(i, 0, 2);
    m.AddVertex(i, 1, 2);
  }
  // One triangle per column of a strip at z = 2. Its edges run along +x and then +y, so each face
  // points towards +z, and the fitted normal is expected on that side.
  for (int i = 0; i < 5; ++i) m.AddFace(2 * i, 2 * i + 2, 2 * i + 1);
  double plane[4] = {0, 0, 0, 0};
  // Four faces are refused and five accepted, although all of them lie in the same plane.
  EXPECT_EQ(Fitter::FitPlaneEquation(m, {0, 1, 2, 3}, plane), -1);  // four faces
  EXPECT_NEAR(Fitter::FitPlaneEquation(m, {0, 1, 2, 3, 4}, plane), 0, 1e-12);
  EXPECT_NEAR(plane[0], 0, 1e-12);
  EXPECT_NEAR(plane[1], 0, 1e-12);
  EXPECT_NEAR(plane[2], 1, 1e-12);
  // The equation is a x + b y + c z + d = 0, so the plane z = 2 with normal (0, 0, 1) has d = -2.
  EXPECT_NEAR(plane[3], -2, 1e-12);
}

TEST(SpatialFitCircle, RecoversCirclesOfManyShapes) {
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0, 1e-3);
  struct Case {
    V2 centre;
    double radius, arcStart, arcLength;
  } cases[] = {
      {{3, -2}, 5, 0, 2 * M_PI},     {{0, 0}, 0.01, 0, 2 * M_PI}, {{100, 50}, 20, 0.3, 1.5},
      {{-7, 4}, 1, 1, M_PI},         {{2, 2}, 300, 0, 0.4},       {{0.5, -0.5}, 3, 4, 2},
  };
  for (const Case& c : cases) {
    std::vector<V2> pts;
    for (int i = 0; i < 60; ++i) {
      // Dividing by 59 puts the last of the 60 points on the end of the arc. For a full circle it
      // coincides with the first point, so the fit also meets a duplicate.
      const double a = c.arcStart + c.arcLength * i / 59;
      // Relative noise with a standard deviation of 1e-5 of the radius. The tolerances below scale
      // with the radius too, as it ranges from 0.01 to 300.
      const double r = c.radius * (1 + noise(rng) * 1e-2);
      pts.push_back(c.centre + V2(std::cos(a), std::sin(a)) * r);
    }
    V2 centre;
    double radius = -1;
    const double dev = Fitter::FitCircle2D(pts, centre, radius);
    ASSERT_GE(dev, 0) << c.radius;
    EXPECT_NEAR(radius, c.radius, c.radius * 1e-3);
    EXPECT_NEAR((centre - c.centre).Length(), 0, c.radius * 1e-2);
    // A start centre changes the working frame, not the absolute answer.
    V2 centre2;
    double radius2;
    // About 0.36 radii away from the true centre, a clear displacement that must still lead to the
    // same circle.
    const V2 start = c.centre + V2(0.3, -0.2) * c.radius;
    ASSERT_GE(Fitter::FitCircle2D(pts, centre2, radius2, &start), 0);
    EXPECT_NEAR((centre2 - centre).Length(), 0, c.radius * 1e-6);
  }
  V2 centre;
  double radius;
  // Points on a line have no finite circle. Only the sign of the result is checked, as any
  // negative value means failure.
  EXPECT_LT(Fitter::FitCircle2D({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, centre, radius), 0);  // a line
}

TEST(SpatialFitCircle, ThreeDimensionalCircleAndPlanarityTolerance) {
  const V3 n = V3(1, -1, 2).Normalized();
  V3 a, b;
  Basis(n, a, b);
  const V3 c(4, 5, -6);
  std::vector<V3> pts;
  for (int i = 0; i < 36; ++i) {
    const double t = 2 * M_PI * i / 36;
    pts.push_back(c + (a * std::cos(t) + b * std::sin(t)) * 2.5);
  }
  V3 centre;
  double radius = 0;
  EXPECT_NEAR(Fitter::FitCircle3D(pts, centre, radius, 1e-3), 0, 1e-9);
  EXPECT_NEAR(radius, 2.5, 1e-9);
  EXPECT_NEAR((centre - c).Length(), 0, 1e-9);

  // Lifts one point by ten times the tolerance used in the next call.
  pts[3] += n * 0.1;  // now 0.1 off the plane
  V3 untouched(1, 2, 3);
  const double r = Fitter::FitCircle3D(pts, untouched, radius, 0.01);
  // The refusal is not just negative but larger in size than the tolerance, and the centre keeps
  // its old value.
  EXPECT_LT(r, -0.01);
  EXPECT_EQ(untouched, V3(1, 2, 3));
}

TEST(SpatialFitCircle, RotationBetweenUnitVectors) {
  double R[9];
  // Equal vectors must give the identity exactly. Indices 0, 4 and 8 are the diagonal, hence the
  // test on i % 4.
  core::RotationBetween(R, V3(0.6, 0.8, 0), V3(0.6, 0.8, 0));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(R[i], i % 4 == 0 ? 1.0 : 0.0);
  // For opposite vectors the cross product vanishes and no longer names a rotation axis, so this
  // case needs a choice. The expected diagonal (-1, -1, 1) is a half turn about z.
  core::RotationBetween(R, V3(1, 0, 0), V3(-1, 0, 0));
  EXPECT_DOUBLE_EQ(R[0], -1);
  EXPECT_DOUBLE_EQ(R[4], -1);
  EXPECT_DOUBLE_EQ(R[8], 1);
  EXPECT_NEAR(std::fabs(R[1]), 9.338119874842788e-14, 1e-20);
  core::RotationBetween(R, V3(0, 0, 1), V3(0, 0, -1));
  EXPECT_NEAR(R[4], 1.0, 1e-12);  // a half turn about y keeps y
  const V3 a = V3(1, 2, -0.5).Normalized(), b = V3(-3, 0.2, 1).Normalized();
  core::RotationBetween(R, a, b);
  // The matrix is stored column by column, so a row is read at steps of three. Reading it the
  // other way would apply the transpose, which for a rotation is the inverse.
  const V3 ra(R[0] * a.x + R[3] * a.y + R[6] * a.z, R[1] * a.x + R[4] * a.y + R[7] * a.z,
              R[2] * a.x + R[5] * a.y + R[8] * a.z);
  EXPECT_NEAR((ra - b).Length(), 0, 1e-12);
}

TEST(SpatialFitCylinder, RecoversTriangulatedCylinders) {
  struct Case {
    V3 origin, axis;
    double radius;
  } cases[] = {{{0, 0, 0}, {0, 0, 1}, 2}, {{1, -2, 3}, V3(1, 1, 0.3).Normalized(), 0.7}};
  for (const Case& c : cases) {
    core::Mesh m = CylinderMesh(c.origin, c.axis, c.radius, 5, 32, 6);
    std::vector<int32_t> faces(m.GetFaceCount());
    for (std::size_t f = 0; f < faces.size(); ++f) faces[f] = static_cast<int32_t>(f);
    Fitter::Cylinder cyl;
    const double dev = Fitter::FitCylinderToRegion(m, faces, cyl);
    ASSERT_GE(dev, 0);
    // The vertices lie exactly on the cylinder but the flat faces cut inside it: for radius 2 the
    // middle of a chord is at 2 * cos(pi / 32), about 1.990. A deviation this small is therefore
    // possible only when the vertices are what is fitted.
    EXPECT_LT(dev, 1e-7);
    EXPECT_NEAR(cyl.radius, c.radius, 1e-7);
    EXPECT_NEAR(std::fabs(cyl.axis.Dot(c.axis)), 1.0, 1e-9);
    const V3 off = cyl.origin - c.origin;
    // The fitted origin may lie anywhere along the axis, so the part of the difference along the
    // axis is removed and only the sideways error is checked.
    EXPECT_NEAR((off - c.axis * off.Dot(c.axis)).Length(), 0, 1e-9);

    std::vector<int32_t> verts(m.GetVertexCount());
    for (std::size_t v = 0; v < verts.size(); ++v) verts[v] = static_cast<int32_t>(v);
    Fitter::Cylinder cyl2;
    EXPECT_LT(Fitter::FitCylinderToVertices(m, verts, cyl2), 1e-7);
    EXPECT_NEAR(cyl2.radius, c.radius, 1e-7);
  }
}

TEST(SpatialFitEllipse, RecoversRotatedEllipses) {
  for (double rot : {0.0, 0.5, 1.0, -0.7}) {
    std::vector<V2> pts;
    for (int i = 0; i < 40; ++i) {
      const double t = 2 * M_PI * i / 40;
      const V2 local(3 * std::cos(t), 1.2 * std::sin(t));
      // The ellipse is drawn around the origin first, then turned by rot and moved to (1, -2).
      // Turning after moving would shift the centre as well.
      pts.push_back(V2(1 + local.x * std::cos(rot) - local.y * std::sin(rot),
                       -2 + local.x * std::sin(rot) + local.y * std::cos(rot)));
    }
    Fitter::Ellipse e;
    ASSERT_TRUE(Fitter::FitEllipse(pts, e)) << rot;
    EXPECT_NEAR(e.x0, 1, 1e-9);
    EXPECT_NEAR(e.y0, -2, 1e-9);
    EXPECT_NEAR(e.semiMajor, 3, 1e-9);
    EXPECT_NEAR(e.semiMinor, 1.2, 1e-9);
    EXPECT_NEAR(e.angle, rot, 1e-9);
    // No absolute value here: the major axis must point the way the angle says, not opposite to
    // it.
    EXPECT_NEAR(e.MajorAxis().Dot(V2(std::cos(rot), std::sin(rot))), 1.0, 1e-9) << rot;
    for (const V2& p : pts) EXPECT_NEAR(e.Evaluate(p.x, p.y) / e.F, 0, 1e-9);
  }
  std::vector<V2> circle;
  // Twelve steps of 0.5 end at 5.5 radians, short of a full turn, so no point repeats. The angle
  // is not checked because a circle has no major axis.
  for (int i = 0; i < 12; ++i) circle.push_back(V2(std::cos(i * 0.5), std::sin(i * 0.5)) * 2.0);
  Fitter::Ellipse e;
  ASSERT_TRUE(Fitter::FitEllipse(circle, e));  // A = C: still finite
  EXPECT_NEAR(e.semiMajor, 2, 1e-9);
  EXPECT_NEAR(e.semiMinor, 2, 1e-9);

  Fitter::Ellipse untouched;
  untouched.x0 = 42;
  // The first, fourth and fifth points are collinear, so the only conic through all five is a pair
  // of lines, x = y and x + y = 1, and no ellipse exists. The value 42 shows that a failed fit
  // writes nothing.
  EXPECT_FALSE(Fitter::FitEllipse({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}}, untouched));
  EXPECT_EQ(untouched.x0, 42);
}

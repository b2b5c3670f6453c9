// Small core helpers no caller reaches: the matrix inverse, the squared
// distance, the ray tree's box slab test and the fitted ellipse's axes.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/numerics/fitting.h"
#include "core/spatial/mesh_ray_tree.h"

namespace {

using V = core::_Vector3<double>;
using M = core::_Matrix4<double>;

M Product(const M& a, const M& b) {
  M r = M::Zero();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r(i, j) += a(i, k) * b(k, j);
  return r;
}

// A * A^-1 = A^-1 * A = I for rigid, scaled and projective matrices.
TEST(CoreMathOps, InvertedIsTheInverse) {
  M projective;
  const double p[16] = {2, 0.5, 0, 0.1, -1, 3, 0.2, 0, 0, 0.3, 1.5, -0.2, 4, -2, 7, 1};
  for (int k = 0; k < 16; ++k) projective.m[k] = p[k];
  M rigid = Product(M::Translation(3, -4, 5), M::Rotation(V(1, 2, 3).Normalized(), 0.7));
  const std::vector<std::pair<const char*, M>> cases = {
      {"identity", M::Identity()},
      {"rigid", rigid},
      {"scaled", Product(M::Scaling(2, 0.5, 10), rigid)},
      {"projective", projective},
  };
  for (const auto& [name, a] : cases) {
    SCOPED_TRACE(name);
    const M inv = a.Inverted();
    for (const M& prod : {Product(a, inv), Product(inv, a)})
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(prod(i, j), i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
  }
  EXPECT_DOUBLE_EQ(core::SquaredDistance(V(1, 2, 3), V(4, 6, 15)), 9 + 16 + 144);
}

// The slab test against the box [0, 1]^3 with a direction of any length: the
// distances are in units of that direction; an axis along which the ray is
// parallel imposes nothing, even from outside the box.
TEST(CoreMathOps, IntersectBoxSlabs) {
  const core::BoundingBox box(V(0, 0, 0), V(1, 1, 1));
  struct Case {
    const char* name;
    V origin, direction;
    bool hit;
    double tNear, tFar;
  };
  const std::vector<Case> cases = {
      {"alongX", V(-1, 0.5, 0.5), V(1, 0, 0), true, 1, 2},
      {"longDirection", V(-1, 0.5, 0.5), V(2, 0, 0), true, 0.5, 1},
      {"fromInside", V(0.5, 0.5, 0.5), V(0, 0, -1), true, 0, 0.5},
      {"diagonal", V(-1, -1, -1), V(1, 1, 1), true, 1, 2},
      {"behind", V(2, 0.5, 0.5), V(1, 0, 0), false, 0, 0},
      {"missesInY", V(-1, -1, 0.5), V(1, 0.2, 0), false, 0, 0},
      {"parallelOutside", V(-1, 5, 0.5), V(1, 0, 0), true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double tNear = -7, tFar = -7;
    EXPECT_EQ(core::MeshRayTree::IntersectBox(box, c.origin, c.direction, tNear, tFar), c.hit);
    if (c.hit) {
      EXPECT_NEAR(tNear, c.tNear, 1e-12);
      EXPECT_NEAR(tFar, c.tFar, 1e-12);
    } else {
      EXPECT_GT(tNear, tFar);
    }
  }
  double tNear = -7, tFar = -7;
  EXPECT_TRUE(core::MeshRayTree::IntersectBox(box, V(0.5, 0.5, 0.5), V(0, 0, 0), tNear, tFar));
  EXPECT_EQ(tNear, 0.0);
  EXPECT_EQ(tFar, DBL_MAX);
}


// An ellipse fitted to exact points: the major axis along the rotation, the
// minor one a quarter turn further, both unit vectors (either sign).
TEST(CoreMathOps, EllipseAxes) {
  for (const double rot : {0.0, 0.5, 2.0}) {
    SCOPED_TRACE(rot);
    std::vector<core::_Vector2<double>> pts;
    for (int i = 0; i < 24; ++i) {
      const double t = 2 * M_PI * i / 24, x = 5 * std::cos(t), y = 2 * std::sin(t);
      pts.push_back({3 + x * std::cos(rot) - y * std::sin(rot), -1 + x * std::sin(rot) + y * std::cos(rot)});
    }
    Fitter::Ellipse e;
    ASSERT_TRUE(Fitter::FitEllipse(pts, e));
    const auto major = e.MajorAxis(), minor = e.MinorAxis();
    EXPECT_NEAR(std::fabs(major.x * std::cos(rot) + major.y * std::sin(rot)), 1.0, 1e-6);
    EXPECT_NEAR(std::fabs(minor.x * -std::sin(rot) + minor.y * std::cos(rot)), 1.0, 1e-6);
    EXPECT_NEAR(major.x * minor.x + major.y * minor.y, 0.0, 1e-12);
    EXPECT_NEAR(minor.x * minor.x + minor.y * minor.y, 1.0, 1e-12);
    EXPECT_NEAR(e.semiMajor, 5.0, 1e-6);
    EXPECT_NEAR(e.semiMinor, 2.0, 1e-6);
  }
}

}  // namespace

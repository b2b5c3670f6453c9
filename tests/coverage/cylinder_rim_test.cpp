// Cylinder detection through a crease rim, the path that fits a circle to a
// rim loop and grows the wall from it: a closed prism whose fan caps put a
// vertex on the axis, so the smooth-region fit of the side is rejected and
// only the rims find the cylinder.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/mesh_checks.h"
#include "core/repair/cylinder_detection.h"

namespace {

using V3 = core::_Vector3<double>;

// n-sided prism of circumradius r around the axis x = 1, y = 2 from z 0 to h,
// side faces first (0 .. 2n - 1), then the two fans.
core::Mesh CappedPrism(double r, int n, double h) {
  core::Mesh m;
  for (const double z : {0.0, h})
    for (int i = 0; i < n; ++i) m.AddVertex(1 + r * std::cos(2 * M_PI * i / n), 2 + r * std::sin(2 * M_PI * i / n), z);
  const int bottom = 2 * n, top = 2 * n + 1;
  m.AddVertex(1, 2, 0);
  m.AddVertex(1, 2, h);
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    m.AddFace(i, j, n + j);
    m.AddFace(i, n + j, n + i);
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    m.AddFace(bottom, j, i);
    m.AddFace(top, n + i, n + j);
  }
  m.ComputeFaceNormals(true, true);
  return m;
}

TEST(CoverageCylinderRim, CappedPrismFoundByItsRims) {
  struct Case {
    const char* name;
    double radius;
    int sides;
    std::vector<double> wanted;
    bool found;
  };
  const std::vector<Case> cases = {
      {"r2n24", 2.0, 24, {1.0, 2.0}, true},
      {"r1.5n40", 1.5, 40, {1.5}, true},
      {"otherRadius", 2.0, 24, {3.0}, false},
      {"rimTooShort", 2.0, 10, {2.0}, false},  // ten rim points are not enough
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Mesh m = CappedPrism(c.radius, c.sides, 5.0);
    ASSERT_TRUE(mesh_checks::IsClosedManifold(m));
    std::vector<core::Cylinder> cylinders;
    std::vector<std::vector<int>> faces;
    core::DetectCylinders(m, c.wanted, cylinders, &faces, 0, 0.05);
    if (!c.found) {
      EXPECT_TRUE(cylinders.empty());
      continue;
    }
    // Both rims fit the same cylinder: it is listed once.
    ASSERT_EQ(cylinders.size(), 1u);
    ASSERT_EQ(faces.size(), 1u);
    const core::Cylinder& cyl = cylinders[0];
    EXPECT_NEAR(cyl.radius, c.radius, 1e-9);
    EXPECT_NEAR(std::fabs(cyl.axis.z), 1.0, 1e-9);
    EXPECT_NEAR(cyl.origin.x, 1.0, 1e-9);
    EXPECT_NEAR(cyl.origin.y, 2.0, 1e-9);
    // The wall grown from the rim is the side, without the caps.
    std::set<int> side;
    for (int f = 0; f < 2 * c.sides; ++f) side.insert(f);
    EXPECT_EQ(std::set<int>(faces[0].begin(), faces[0].end()), side);
    EXPECT_EQ(faces[0].size(), side.size());
  }
}

}  // namespace

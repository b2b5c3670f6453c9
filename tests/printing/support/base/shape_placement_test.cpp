// Placement helpers of the primitive shapes and the shell point helpers that
// no shell generator calls, checked on a generated cone frustum and a
// rectangle against their analytic vertices.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "printing/support/base/shell_point_utils.h"
#include "printing/support/shapes/cylinder.h"
#include "printing/support/shapes/rectangle.h"

namespace {

using vx::geometries::cylinder;
using vx::geometries::shape;

// Column means of V.
Eigen::Vector3d Mean(const Eigen::MatrixXd& V) { return V.colwise().mean().transpose(); }

}  // namespace

// Each move shifts one column by the same offset: a translation by d, a
// centring by (value - that column's mean); the other columns stay.
TEST(ShapePlacement, AxisMovesTable) {
  struct Case {
    const char* name;
    std::function<void(shape&)> move;
    int axis;
    double shift;  // relative to the generated frustum, whose mean is on the axis
  };
  cylinder probe(6, true, true, 2.0, 1.0, 0.5);
  probe.generate();
  const double zMean = Mean(probe.get_V()).z();  // the caps' centres pull it off 0
  const std::vector<Case> cases = {
      {"translateX", [](shape& s) { s.translate_x(1.5); }, 0, 1.5},
      {"translateY", [](shape& s) { s.translate_y(-2.25); }, 1, -2.25},
      {"translateZ", [](shape& s) { s.translate_z(4.0); }, 2, 4.0},
      {"centreX", [](shape& s) { s.move_center_x_to(3.0); }, 0, 3.0},
      {"centreY", [](shape& s) { s.move_center_y_to(-1.0); }, 1, -1.0},
      {"centreZ", [](shape& s) { s.move_center_z_to(7.0); }, 2, 7.0 - zMean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cylinder cone(6, true, true, 2.0, 1.0, 0.5);
    cone.generate();
    const Eigen::MatrixXd before = cone.get_V();
    const Eigen::MatrixXi faces = cone.get_F();
    c.move(cone);
    const Eigen::MatrixXd after = cone.get_V();
    ASSERT_EQ(after.rows(), before.rows());
    for (Eigen::Index r = 0; r < after.rows(); ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(after(r, k) - before(r, k), k == c.axis ? c.shift : 0.0, 1e-12);
    EXPECT_EQ(cone.get_F(), faces);
  }
}

// The top loop of the frustum is its upper ring (radius r1 at z = h/2) and
// the cap centre, counter-clockwise from the smallest angle above -pi; a
// vertex a hair below the top is not part of it.
TEST(ShapePlacement, TopLoop) {
  for (const int n : {4, 6, 9}) {
    SCOPED_TRACE(n);
    cylinder cone(n, true, false, 2.0, 1.0, 0.5);
    cone.generate();
    cone.translate_z(3.0);  // before the box is first computed
    const std::vector<Eigen::Vector3d> loop = cone.get_top_loop();
    int centre = 0;
    double last = -M_PI;
    for (const Eigen::Vector3d& p : loop) {
      EXPECT_DOUBLE_EQ(p.z(), 4.0);
      const double r = std::hypot(p.x(), p.y());
      if (r < 1e-12) {
        ++centre;
        continue;
      }
      EXPECT_NEAR(r, 1.0, 1e-12);
      const double a = std::atan2(p.y(), p.x());
      EXPECT_GT(a, last);
      last = a;
    }
    EXPECT_EQ(loop.size(), static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(centre, 1);
  }
  cylinder open(5, false, false, 2.0, 1.0);
  open.generate();
  Eigen::MatrixXd V = open.get_V();
  V(0, 2) -= 1e-12;
  open.set_V(V);
  EXPECT_EQ(open.get_top_loop().size(), 4u);
}

TEST(ShapePlacement, PrintCorners) {
  vx::geometries::rectangle r(2.0, 4.0);
  r.generate();
  r.translate_z(0.5);
  std::ostringstream text;
  r.print_corners(text);
  EXPECT_EQ(text.str(),
            "bl: -1, -2, 0.5\nbr: 1, -2, 0.5\ntr: 1, 2, 0.5\ntl: -1, 2, 0.5\n");
}

TEST(ShapePlacement, ShellPointDifferenceAndDot) {
  const Eigen::Vector3d a(1.5, -2, 4), b(0.5, 3, -1);
  EXPECT_EQ(vx::ds::point_difference(a, b), Eigen::Vector3d(1, -5, 5));
  EXPECT_EQ(vx::ds::point_difference(b, b), Eigen::Vector3d::Zero());
  EXPECT_DOUBLE_EQ(vx::ds::dot_product(a, b), 0.75 - 6 - 4);
  EXPECT_DOUBLE_EQ(vx::ds::dot_product(a, vx::ds::cross_product(a, b)), 0.0);
}

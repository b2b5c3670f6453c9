/*
 * Makes a four-corner face either from its sizes, flat in z = 0, or from four given points in an
 * axis plane. set_corners() finds the plane, sorts the points into a fixed order and derives the
 * sizes; set_face() adds a direction. Both ways leave four rows in V and a single quad in F.
 */
#include "printing/support/shapes/rectangle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <stdexcept>

#include "framework/tool_logger.h"

namespace vx {
namespace geometries {

namespace {

constexpr double kPlaneTolerance = 1e-4;

bool SameCoordinate(const std::array<Eigen::Vector3d, 4>& p, int axis) {
  // Negated so that a NaN coordinate counts as different.
  for (int i = 0; i < 3; ++i)
    if (!(std::abs(p[i][axis] - p[i + 1][axis]) < kPlaneTolerance)) return false;
  return true;
}

void Trace(const std::string& message) {
  if (auto logger = vx_logger::get_logger(false)) vx_logger::Log(spdlog::level::trace, message, "rect");
}

}  // namespace

void rectangle::generate() {
  V.resize(4, 3);
  V << -height / 2, -width / 2, 0,  //
      height / 2, -width / 2, 0,    //
      height / 2, width / 2, 0,     //
      -height / 2, width / 2, 0;
  F.resize(1, 4);
  F << 0, 1, 2, 3;
}

void rectangle::set_corners(Eigen::Vector3d p1, Eigen::Vector3d p2, Eigen::Vector3d p3, Eigen::Vector3d p4) {
  vx_logger::get_logger(true);
  Trace(fmt::format("p1: ({}, {}, {}), p2: ({}, {}, {}), p3: ({}, {}, {}), p4: ({}, {}, {})", p1.x(), p1.y(),
                    p1.z(), p2.x(), p2.y(), p2.z(), p3.x(), p3.y(), p3.z(), p4.x(), p4.y(), p4.z()));
  std::array<Eigen::Vector3d, 4> p{p1, p2, p3, p4};
  int u = 0, v = 1;
  if (SameCoordinate(p, 2)) {
    Trace("XY plane");
    u = 0;
    v = 1;
  } else if (SameCoordinate(p, 0)) {
    Trace("YZ plane");
    u = 1;
    v = 2;
  } else if (SameCoordinate(p, 1)) {
    Trace("XZ plane");
    u = 0;
    v = 2;
  } else {
    throw std::invalid_argument("Points must be on the same plane (XY, YZ, or XZ)");
  }
  // Sorting by v, then u, yields bottom-left, bottom-right, top-left, top-right; the last two are
  // exchanged below to walk round the outline. Points (0,0), (4,0), (4,2), (0,2) in z = 0 give
  // width 4 and height 2.
  std::sort(p.begin(), p.end(), [u, v](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    if (a[v] < b[v]) return true;
    if (b[v] < a[v]) return false;
    return a[u] < b[u];
  });
  Eigen::MatrixXd corners(4, 3);
  corners.row(0) = p[0].transpose();
  corners.row(1) = p[1].transpose();
  corners.row(2) = p[3].transpose();
  corners.row(3) = p[2].transpose();
  V = std::move(corners);
  F.resize(1, 4);
  F << 0, 1, 2, 3;
  width = p[1][u] - p[0][u];
  height = p[2][v] - p[0][v];
}

void rectangle::set_face(Eigen::Vector3d p1, Eigen::Vector3d p2, Eigen::Vector3d p3, Eigen::Vector3d p4,
                         Eigen::Vector3d dir) {
  set_corners(p1, p2, p3, p4);
  direction = dir;
}

void rectangle::grow(double d) {
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    // With d = 2 a corner at -5 moves to -6 and one at 5 to 6, so the side grows by d in all.
    V(r, 0) += (V(r, 0) < 0 ? -1.0 : 1.0) * d / 2;
    V(r, 1) += (V(r, 1) < 0 ? -1.0 : 1.0) * d / 2;
  }
}

void rectangle::print_corners(std::ostream& out) const {
  static const char* kLabels[4] = {"bl: ", "br: ", "tr: ", "tl: "};
  for (int r = 0; r < 4 && r < V.rows(); ++r)
    out << kLabels[r] << V(r, 0) << ", " << V(r, 1) << ", " << V(r, 2) << std::endl;
}

}  // namespace geometries
}  // namespace vx

/*
 * Lays out round-hole centres in rows and columns on a rectangular face and orders points by angle
 * around the first of them, beside thin wrappers over Eigen's vector operations. The functions
 * share no state and can be called in any order.
 */
#include "printing/support/base/shell_point_utils.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <Eigen/Geometry>

#include "framework/tool_logger.h"

namespace vx {
namespace ds {

double point_distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return (a - b).norm(); }

Eigen::Vector3d point_difference(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return a - b; }

Eigen::Vector3d unit_vector(const Eigen::Vector3d& v) {
  const double n = v.norm();
  return n > 0 ? Eigen::Vector3d(v / n) : v;
}

Eigen::Vector3d cross_product(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return a.cross(b); }

double dot_product(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return a.dot(b); }

std::vector<Eigen::Vector3d> get_hole_centers_from_corner(double r, double s, double e, const Eigen::Vector3d& c0,
                                                          const Eigen::Vector3d& c1, const Eigen::Vector3d&,
                                                          const Eigen::Vector3d& c3) {
  constexpr double kMaxHoles = 1e7;
  const double W = (c1 - c0).norm(), H = (c3 - c0).norm();
  vx_logger::Log(spdlog::level::debug, fmt::format("height: {} width: {}", H, W), "miniature_shells");
  // With W = H = 10 and r = s = e = 1, u0 is 2, the last allowed centre is 8 and p is 3, so
  // centres fall at 2, 5 and 8 both ways. The negated tests below also reject NaN.
  const double u0 = r + e, lastRow = H - r - e, lastCol = W - r - e, p = 2 * r + s;
  if (!(lastRow >= u0) || !(lastCol >= u0) || !(p > 0)) return {};
  // The count is worked out in double before the loops, so a huge or infinite grid is refused
  // before anything is allocated.
  const double rows = std::floor((lastRow - u0) / p) + 1, cols = std::floor((lastCol - u0) / p) + 1;
  if (!(rows * cols <= kMaxHoles)) return {};
  const Eigen::Vector3d wDir = (c1 - c0) / W, hDir = (c3 - c0) / H;
  std::vector<Eigen::Vector3d> out;
  for (double v = u0; v <= lastRow; v += p)
    for (double u = u0; u <= lastCol; u += p) out.push_back(c0 + u * wDir + v * hDir);
  return out;
}

std::vector<Eigen::Vector3d> sort_points_by_angle(const std::vector<Eigen::Vector3d>& points) {
  if (points.size() < 3) return points;
  const Eigen::Vector3d p0 = points[0], a = points[1] - p0, b = points[2] - p0;
  // p0 itself gets atan2(0, 0) = 0, so points with a negative angle come before it. With p0 =
  // (0,0,0), p1 = (1,0,0) and p2 = (0,1,0), a fourth point (0,-1,0) gets -pi/2 and moves to the
  // front.
  std::vector<double> angle(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    angle[i] = std::atan2((points[i] - p0).dot(b), (points[i] - p0).dot(a));
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return angle[x] < angle[y]; });
  std::vector<Eigen::Vector3d> out;
  out.reserve(points.size());
  for (std::size_t i : order) out.push_back(points[i]);
  return out;
}

}  // namespace ds
}  // namespace vx

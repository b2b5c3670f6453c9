// Small point helpers of the miniature shells: vector operations, a corner-
// anchored hole grid and a sort of points by angle in their plane.
#pragma once

#include <vector>

#include <Eigen/Core>

namespace vx {
namespace ds {

double point_distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
Eigen::Vector3d point_difference(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
// A zero vector stays zero.
Eigen::Vector3d unit_vector(const Eigen::Vector3d& v);
Eigen::Vector3d cross_product(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
double dot_product(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

// Hole centres from the bottom-left corner c0 of the face c0 (bl), c1 (br),
// c2 (tr, unused), c3 (tl): rows and columns at r + e, r + e + (2r + s), ...
// up to the far edge less r + e; not centred. Empty when nothing fits, the
// step is not positive or the grid would exceed 10^7 holes.
std::vector<Eigen::Vector3d> get_hole_centers_from_corner(double r, double s, double e, const Eigen::Vector3d& c0,
                                                          const Eigen::Vector3d& c1, const Eigen::Vector3d& c2,
                                                          const Eigen::Vector3d& c3);

// Points ordered by atan2((q - p0).(p2 - p0), (q - p0).(p1 - p0)) with p0, p1,
// p2 the first three; equal angles keep their order. Fewer than three points
// come back unchanged.
std::vector<Eigen::Vector3d> sort_points_by_angle(const std::vector<Eigen::Vector3d>& points);

}  // namespace ds
}  // namespace vx

/*
 * Turns the template's +z onto a direction, then packs that rotation, the scales and a shifted
 * centre into one column-major matrix.
 */
#include "tools/punchhole/ops/hole_pose.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

namespace punch {

Eigen::Matrix3d RotationFromZ(const Eigen::Vector3d& n) {
  const double length = n.norm();
  // The negated test also catches a NaN length.
  if (!(length > 0)) return Eigen::Matrix3d::Identity();
  // Rounding can push the quotient just past 1, where acos gives NaN.
  const double theta = std::acos(std::clamp(n.z() / length, -1.0, 1.0));
  Eigen::Vector3d k(-n.y(), n.x(), 0.0);
  if (k.norm() == 0) {
    if (theta <= 3.0) return Eigen::Matrix3d::Identity();
    k = Eigen::Vector3d::UnitX();
  }
  return Eigen::AngleAxisd(theta, k.normalized()).toRotationMatrix();
}

std::vector<double> HolePoseOnSurface(const Eigen::Vector3d& point, const Eigen::Vector3d& n, float holeSize,
                                      float holeDepth, float topExtension) {
  const Eigen::Matrix3d R = RotationFromZ(n);
  const float D = topExtension + holeDepth;
  const Eigen::Vector3d scale(holeSize, holeSize, D);
  // With holeDepth 5 and topExtension 1, D is 6 and the centre sits 2 below the point, spanning -5
  // to +1 along n.
  const Eigen::Vector3d centre = point + (0.5 * D - holeDepth) * n;
  std::vector<double> pose(16, 0.0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) pose[4 * j + i] = scale(j) * R(i, j);
  for (int i = 0; i < 3; ++i) pose[12 + i] = centre(i);
  pose[15] = 1.0;
  return pose;
}

}  // namespace punch

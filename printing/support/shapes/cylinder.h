// vx::geometries::cylinder: a cylinder or truncated cone in its own frame,
// axis along z, centred on the origin: ring 1 (radius r1) at z = +height/2,
// ring 2 (radius r2) at z = -height/2, each end optionally closed by a fan
// about a centre vertex. Placing it is the caller's task.
#pragma once

#include <Eigen/Core>

#include "printing/support/shapes/shape.h"

namespace vx {
namespace geometries {

class cylinder : public shape {
 public:
  cylinder(int segments, bool cap1, bool cap2, double height, double r1, double r2)
      : height(height), r1(r1), r2(r2), segments(segments), cap1(cap1), cap2(cap2) {}
  cylinder(int segments, bool cap1, bool cap2, double height, double radius)
      : cylinder(segments, cap1, cap2, height, radius, radius) {}
  // Keeps only the distance |p1 - p2| as the height.
  cylinder(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, int segments, bool cap1, bool cap2, double r1,
           double r2)
      : cylinder(segments, cap1, cap2, (p1 - p2).norm(), r1, r2) {}

  // Rebuilds V (2n + caps rows) and F (2n + n per cap rows). A segment count
  // below 0 is treated as 0 (no ring). Counter-clockwise seen from outside.
  virtual void generate();

  double height;
  double r1;
  double r2;
  int segments;
  bool cap1;
  bool cap2;

  // Lets the strut code place the generated mesh (the shape matrices are
  // otherwise reached through get_V / get_F).
  void set_V(Eigen::MatrixXd vertices) { V = std::move(vertices); }
};

}  // namespace geometries
}  // namespace vx

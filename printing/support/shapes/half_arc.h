// vx::geometries::half_arc: a flat slab whose outline lies between a straight
// chord and a parabolic arch z = a x^2 + b x + c in the x-z plane through the
// feet p1 (left), p2 (right) and the top point p3. The slab spans y from p1.y
// to p1.y + thickness; only x and z of p2 and p3 are used.
#pragma once

#include <Eigen/Core>

#include "printing/support/shapes/shape.h"

namespace vx {
namespace geometries {

class half_arc : public shape {
 public:
  half_arc(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, const Eigen::Vector3d& p3, double thickness,
           unsigned int segments)
      : p1(p1), p2(p2), p3(p3), thickness(thickness), segments(segments) {}

  // Fills the front and back faces and the shape's V (2 (segments + 2) rows)
  // and F (2 segments + 4 (segments + 2) - 2 rows). Leaves everything as it was
  // (one tool-log error line) when p1.x >= p2.x, p1.z >= p3.z, segments is 0 or
  // above the supported count, or a value is not finite.
  virtual void generate();

  static constexpr unsigned int kMaxSegments = 1000000;

  Eigen::MatrixXd V_back;
  Eigen::MatrixXi F_back;
  Eigen::MatrixXd V_front;
  Eigen::MatrixXi F_front;
  Eigen::Vector3d p1;
  Eigen::Vector3d p2;
  Eigen::Vector3d p3;
  double thickness;
  unsigned int segments;

 private:
  void build_front_face();
  void close_band();
};

}  // namespace geometries
}  // namespace vx

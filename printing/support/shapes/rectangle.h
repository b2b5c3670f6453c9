// vx::geometries::rectangle: a rectangle mesh centred at the origin in the
// plane z = 0 (`generate`), or the record of one axis-aligned face in space
// whose corners are kept in the order bottom-left, bottom-right, top-right,
// top-left (`set_corners`, `set_face`).
#pragma once

#include <ostream>

#include <Eigen/Core>

#include "printing/support/shapes/shape.h"

namespace vx {
namespace geometries {

class rectangle : public shape {
 public:
  rectangle() = default;
  rectangle(double height, double width) : height(height), width(width) {}

  // V: (-h/2, -w/2, 0), (h/2, -w/2, 0), (h/2, w/2, 0), (-h/2, w/2, 0); F: one
  // row (0, 1, 2, 3). `height` lies along x, `width` along y.
  virtual void generate();

  // Recognises the axis plane of the four points (consecutive coordinates
  // within 1e-4; z tested first, then x, then y), orders the corners and sets
  // `width` (extent along the first in-plane axis) and `height` (along the
  // second). Throws std::invalid_argument when the points lie in no axis plane;
  // nothing changes then.
  void set_corners(Eigen::Vector3d p1, Eigen::Vector3d p2, Eigen::Vector3d p3, Eigen::Vector3d p4);
  // set_corners, then stores the direction (not when set_corners throws).
  void set_face(Eigen::Vector3d p1, Eigen::Vector3d p2, Eigen::Vector3d p3, Eigen::Vector3d p4,
                Eigen::Vector3d direction);

  Eigen::Vector3d get_bl() const { return V.row(0).transpose(); }
  Eigen::Vector3d get_br() const { return V.row(1).transpose(); }
  Eigen::Vector3d get_tr() const { return V.row(2).transpose(); }
  Eigen::Vector3d get_tl() const { return V.row(3).transpose(); }

  // Moves the corners of a rectangle centred in z = 0 outwards by d/2 along x
  // and y (a coordinate of 0 counts as positive); sizes unchanged.
  void grow(double d);
  // Writes "bl: ", "br: ", "tr: ", "tl: " lines with the corners to standard output.
  void print_corners(std::ostream& out) const;

  double height = 0.0;
  double width = 0.0;
  Eigen::Vector3d direction{0.0, 0.0, 0.0};
};

}  // namespace geometries
}  // namespace vx

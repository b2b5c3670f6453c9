// vx::geometries::uv_sphere: a triangulated sphere from latitude rings. Poles
// on the y axis through the centre; `slices` vertices per ring, `stacks`
// divisions from pole to pole (stacks - 1 rings). Every triangle is
// counter-clockwise seen from outside.
#pragma once

#include <cfloat>

#include <Eigen/Core>

#include "printing/support/shapes/shape.h"

namespace vx {
namespace geometries {

class uv_sphere : public shape {
 public:
  uv_sphere(const Eigen::Vector3d& center, int slices, int stacks, double radius)
      : center(center), radius(radius), slices(slices), stacks(stacks) {}

  // Valid arguments: slices >= 1 with stacks >= 2 (s(t-1)+2 vertices,
  // 2s(t-1) faces), or slices 0 (the two poles, no faces).
  static bool ValidArguments(int slices, int stacks);

  // Fills V and F; arguments outside ValidArguments give empty matrices (the
  // fill loops would otherwise write outside the sized rows).
  virtual void generate();

  Eigen::Vector3d center;
  double radius;
  int slices;
  int stacks;
};

}  // namespace geometries
}  // namespace vx

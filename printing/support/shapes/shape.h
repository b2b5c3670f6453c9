// vx::geometries::shape: the base of the parametric shapes. A shape is a mesh
// held as two dense matrices that the concrete shape's `generate` fills:
// V (one row x, y, z per vertex) and F (one row of 0-based vertex indices per
// face), plus a cached bounding box.
#pragma once

#include <cfloat>

#include <Eigen/Core>

namespace vx {
namespace geometries {

class shape {
 public:
  virtual ~shape() = default;

  // Copies of the matrices.
  Eigen::MatrixXd get_V() const { return V; }
  Eigen::MatrixXi get_F() const { return F; }

 protected:
  shape() = default;
  shape(const shape&) = default;
  shape& operator=(const shape&) = default;

  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  // Empty box until something fills it: minimum at +DBL_MAX, maximum at -DBL_MAX.
  Eigen::Vector3d bbox_min{DBL_MAX, DBL_MAX, DBL_MAX};
  Eigen::Vector3d bbox_max{-DBL_MAX, -DBL_MAX, -DBL_MAX};
};

}  // namespace geometries
}  // namespace vx

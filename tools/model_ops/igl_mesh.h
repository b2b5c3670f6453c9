#pragma once
// The dense mesh record that the hollowing and hole punching code passes
// around: V, n rows of x, y, z; F, m rows of three 0-based vertex rows.

#include <Eigen/Core>

namespace model_ops {

struct IglMesh {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  IglMesh() = default;
  IglMesh(const Eigen::MatrixXd& v, const Eigen::MatrixXi& f) : V(v), F(f) {}
};

}  // namespace model_ops

#pragma once
// Output check of the operations that promise a solid. A stand-in for the
// core solid check: swap the body of IsSolidMesh for it once it exists.

#include <Eigen/Core>

namespace model_ops {

// True when V is finite and, after merging exactly equal vertex rows, every
// directed edge of F appears once and its reverse once (closed, manifold,
// consistently oriented) and the signed volume is positive. A mesh without
// faces counts as the empty solid.
bool IsSolidMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

}  // namespace model_ops

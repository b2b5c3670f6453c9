#pragma once
// Merging of coincident vertices of a dense mesh.

#include <Eigen/Core>

#include "tools/model_ops/igl_mesh.h"

namespace model_ops {

// Merges vertices that fall together and renumbers the faces, in place; faces
// are neither removed nor reordered. tolerance 0 (or below, or not finite):
// only exactly equal rows merge. tolerance > 0: rows that round to the same
// multiple of the tolerance on every axis merge. The kept vertices are the
// first of each group, in their original order, with their own coordinates.
// Face indices outside V are left as they are.
void MergeDuplicateVertices(Eigen::MatrixXd& V, Eigen::MatrixXi& F, double tolerance);
void MergeDuplicateVertices(IglMesh& mesh, double tolerance);

}  // namespace model_ops

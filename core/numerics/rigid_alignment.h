// Rigid alignment of point sets: the least-squares rigid motion between matched
// points (Kabsch, by an SVD of the cross-covariance), the iterative-closest-
// point loop, and front ends that prepare targets and sources for it.
//
// Rotations here are nine doubles stored column by column (element of row r,
// column c at r + 3c), applied as p' = R p + t. Planar mode restricts the
// motion to a rotation about z and a shift in the XY plane, as for parts that
// stay on the build platform.
#pragma once

#include <vector>

#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/math/dense_solver.h"

namespace core {

class Mesh;
class KDTree;
class MeshRayTree;

// The rotation R and translation t that best carry the source points onto the
// matched target points (one target per source, same order). A (3 x n) and B
// (n x 3) are work matrices that the caller may reuse between calls; they are
// (re)sized here when they do not fit. False (outputs untouched) when the two
// sets differ in size or are empty, or when the SVD fails (one core-log line).
bool ComputeRigidTransform(const std::vector<_Vector3<double>>& targets,
                           const std::vector<_Vector3<double>>& sources,
                           const _Vector3<double>& targetCentroid,
                           const _Vector3<double>& sourceCentroid, Solver::DenseMatrix& B,
                           Solver::DenseMatrix& A, double* rotation, _Vector3<double>& translation,
                           bool planar);

// Iterative closest point: matches every working point to its nearest target
// (a stored point of `pointTree` when useKdTree, else the nearest point of the
// surface in `surfaceTree`), solves the rigid motion for the matches, moves the
// points, and repeats while the mean distance falls by at least `threshold`.
// `result` receives the placement whose mean error is reported in
// `finalError` (may be null). The trees are built by the caller; only the one
// selected by useKdTree is read. With no source points the result is the
// identity and the error 0; a threshold <= 0 ends the loop at the first step
// that does not lower the error.
void AlignICP(_Matrix4<double>& result, const KDTree& pointTree, const MeshRayTree& surfaceTree,
              const std::vector<_Vector3<double>>& sources, const _Vector3<double>& targetCentroid,
              bool planar, double threshold, bool useKdTree, double* finalError);

// ---- Front ends. Each returns the placement that carries the source onto the
// target (also written to `result`); an empty target or source gives the
// identity. ----

_Matrix4<double> AlignMeshICP(_Matrix4<double>& result, const Mesh& target, const Mesh& source,
                              bool planar, double* finalError, bool useKdTree, double threshold);
_Matrix4<double> AlignPointsICP(_Matrix4<double>& result,
                                const std::vector<_Vector3<double>>& target,
                                const std::vector<_Vector3<double>>& source, bool planar,
                                double* finalError, double threshold);
// Only the vertices with z >= lowestZ take part (the trees cover the whole
// target).
_Matrix4<double> AlignMeshICPAboveZ(_Matrix4<double>& result, const Mesh& target,
                                    const Mesh& source, bool planar, double* finalError,
                                    bool useKdTree, double lowestZ, double threshold);
// The groups are first matched as sets of mesh centres (planar), then as whole
// combined meshes against the combined target surface.
_Matrix4<double> AlignMeshGroups(_Matrix4<double>& result, const std::vector<Mesh>& targets,
                                 const std::vector<Mesh>& sources, bool planar, double threshold);

}  // namespace core

#pragma once
// The small struts that prop the down-facing cavity ceiling on the lattice.

#include <vector>

#include "tools/model_ops/igl_mesh.h"
#include "core/geometry/winding_tree.h"

namespace hollow_ops {

// Strut from the ceiling hit hits[m] of the ray origin + t * direction down to
// a foot on `target` (the lattice and wall without struts) inside the cone of
// half-angle supportMaxSlope (degrees) around the downward vertical, at least
// 2 units lower; without a foot, down to the next hit of the ray with 1.5
// times the radius. `tree` is built over target; `normals` holds its unit face
// normals; only box[2] (the floor of the search) is read. The strut is a
// closed tube of 66 vertices and 128 triangles with tapered tips reaching
// supportPeakLength into ceiling and foot. `out` is left as it is when no strut
// can stand (no foot and no next hit, the start inside the lattice, or a
// zero-length strut) and when the slope gives no positive search step.
void BuildCrystalSupport(model_ops::IglMesh& out, const model_ops::IglMesh& target, const Eigen::MatrixXd& normals,
                         const Eigen::RowVector3d& origin, const Eigen::RowVector3d& direction,
                         const std::vector<model_ops::WindingTreeHit>& hits, int m, const double box[6],
                         const model_ops::FastWindingNumberBVH& tree, float crystalSize, float supportMaxSlope,
                         float supportRadius, float supportPeakRadius, float supportPeakLength);

// Closest point of triangle (a, b, c) to p.
Eigen::RowVector3d ClosestPointOnTriangle(const Eigen::RowVector3d& p, const Eigen::RowVector3d& a,
                                          const Eigen::RowVector3d& b, const Eigen::RowVector3d& c);

}  // namespace hollow_ops

#pragma once
// Exact self-intersection remeshing of a triangle soup: every face that meets
// another face away from their shared corners and edges is re-triangulated in
// its own plane along the exact intersection (points, segments and coplanar
// overlaps), so that afterwards faces meet only along shared edges and
// corners.

#include <Eigen/Core>

namespace model_ops {

// V: n x 3 points; F: m x 3 vertex rows. Out:
//   VV: the rows of V unchanged, then the new points in order of discovery;
//   FF: for every face of F in row order, the face itself when nothing cuts it
//       (each corner named by the first row of V at its point), else the
//       triangles of its constrained triangulation (same orientation);
//   J:  for every row of FF, the row of F it was cut from.
// Intersection points are computed exactly and rounded to double once, so a
// point shared by several faces becomes one vertex of VV (every point is
// stitched); new points that round onto an existing row of V or onto each
// other become that row. Pieces that rounding collapses (a repeated vertex)
// are dropped. Degenerate faces of F are copied and cut nothing.
// Returns 0, or -7 (outputs untouched) when F does not have 3 columns, names
// a missing vertex, or V holds a non-finite coordinate.
int RemeshCrossingFaces(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& VV,
                        Eigen::MatrixXi& FF, Eigen::VectorXi& J);

}  // namespace model_ops

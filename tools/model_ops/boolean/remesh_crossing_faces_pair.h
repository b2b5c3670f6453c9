#pragma once
// The exact intersection of two triangles that are not coplanar, from exact
// orientation values and exact edge-plane crossings only: no line between
// the two planes is ever built. The result matches CGAL's triangle-triangle
// intersection on the same triangles, point for point and in the same order
// (a segment runs along the direction of CGAL's plane-plane line, except in
// the one case where CGAL's collinear segment overlap hands it back
// reversed), so that a caller can use either and get identical results.

#include <gmpxx.h>

#include <array>

namespace model_ops {

using ExactCoordinates = std::array<mpq_class, 3>;

enum class TrianglePairMeet {
  kNone,      // the closed triangles do not meet
  kPoint,     // they meet in ends[0]
  kSegment,   // they meet in the segment ends[0] -> ends[1] (two distinct points)
  kCoplanar,  // both lie in one plane: not handled here
};

// a, b: the three corners of each triangle, x y z each; neither triangle may
// be degenerate (three collinear corners). Every input double is read
// exactly, whatever its magnitude. ends receives the points of the result;
// origins (optional) where each of them comes from: 0 to 2 the inside of
// edge (k, k + 1) of a (where it crosses b's plane), 3 to 5 that of b, -1
// anything else (a corner, or a point known only as a crossing of the other
// triangle's edge).
TrianglePairMeet IntersectTrianglePair(const double a[3][3], const double b[3][3],
                                       std::array<ExactCoordinates, 2>& ends, std::array<int, 2>* origins = nullptr);

}  // namespace model_ops

// The 3D convex hull of a point set: the one hull builder of the tree (the
// model parameters' hull file, the geometry library's hull meshes).
//
// A randomized incremental construction with conflict lists, decided by exact
// orientation tests, over a fixed pseudo-random insertion order: the result
// depends only on the points (never on the thread count or on addresses).
//
// One rule decides every degenerate case: a new point replaces every face whose
// plane it lies on or beyond. So the hull's vertices are exactly the extreme
// points (a point inside a face or on an edge of the hull is never a vertex, a
// repeated point takes part once), every triangle spans an area, and the
// triangles form a closed, edge-manifold surface wound counter-clockwise seen
// from outside. Coplanar faces are triangulated without added points.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core_io {

// Hull of the `count` points at xyz[3 i], xyz[3 i + 1], xyz[3 i + 2]. Faces
// hold point indices; of equal points the lowest index is used. False, with
// `faces` empty, when the points span no volume (fewer than four distinct
// points, or all on one plane or line). Large inputs are first filtered by
// the hulls of fixed blocks of points, built in parallel.
bool ConvexHull3D(const double* xyz, std::size_t count, std::vector<std::array<int32_t, 3>>& faces);

}  // namespace core_io

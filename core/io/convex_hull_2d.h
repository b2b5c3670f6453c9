// The 2D convex hull of a point set: the one 2D hull of the tree (the flat
// hulls of the model parameters, the support base's integer hull, the
// placer's outlines and the geometry library's rectangles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core_io {

// Corners of the convex hull of the `count` points (xy[2 i], xy[2 i + 1]), as
// point indices, counter-clockwise (x right, y up), starting at the lowest
// point in (x, then y) order. Decided by exact orientation tests: a point
// inside the hull, on one of its edges or repeating a corner is never a
// corner; of equal points the lowest index stands for them. When the points
// span no area the result holds their distinct extremes only: nothing for no
// points, one index for one distinct point, the two ends for points on a
// line. Andrew's monotone chain: one sort and one linear pass.
std::vector<int32_t> ConvexHull2D(const double* xy, std::size_t count);

}  // namespace core_io

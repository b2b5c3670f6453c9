// printing::CDWrapper: Delaunay triangulation of points in one to three
// dimensions, returned as a flat list of input positions: three per triangle
// for 2D input, the first three vertices of each tetrahedron for 3D input,
// and two per segment between neighbouring sites for 1D input.
//
// Output order: each simplex starts at its smallest position (orientation
// kept); the simplices come in the order of a depth-first walk over their
// neighbour links from the lexicographically first simplex (see
// TraversalOrder in the source).
//
// Input coordinates are snapped to an integer grid first: integer input is
// taken as it is; float input x becomes floor(x * factor + 0.5) (product in
// single precision), i.e. the grid of spacing 1 / factor. Of points that snap
// to the same site only the first in input order takes part. All-collinear
// 2D input gives no triangle.
#pragma once

#include <cstdint>
#include <vector>

namespace printing {

class CDWrapper {
 public:
  static CDWrapper* create();
  static void Free(CDWrapper* kernel);

  static constexpr int32_t kBadDimension = 1;  // d outside 1..3
  static constexpr int32_t kBadInput = 2;      // no kernel, n < 0, or no points for n > 0

  // points: n x d coordinates, floats when factor != 0, int32 when factor == 0
  // (`points` is then read as int32_t). orientation > 0 gives clockwise
  // triangles (y up, from each point's first two coordinates), < 0
  // counter-clockwise, 0 the order found; segments keep their order.
  // Returns 0 (n == 0 gives count 0), or a failure status above with count 0.
  static int32_t Run(CDWrapper* kernel, const void* points, int32_t n, int32_t d, int32_t orientation,
                  int32_t& count, float factor, std::vector<int32_t>& indices);

 private:
  CDWrapper() = default;
  std::vector<int32_t> output;
};

}  // namespace printing

// printing::CDWrapper: Delaunay triangulation of points in two or three
// dimensions, returned as a flat list of input positions, three per triangle
// (for 3D input the first three vertices of each tetrahedron).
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

  // points: n x d coordinates, floats when factor != 0, int32 when factor == 0
  // (`points` is then read as int32_t). orientation > 0 gives clockwise
  // triangles (y up), < 0 counter-clockwise, 0 the order found. Dimensions
  // other than 2 and 3, n <= 0 or a null array give count 0.
  static void Run(CDWrapper* kernel, const void* points, int32_t n, int32_t d, int32_t orientation,
                  int32_t& count, float factor, std::vector<int32_t>& indices);

 private:
  CDWrapper() = default;
  std::vector<int32_t> output;
};

}  // namespace printing

// Straight lines on integer grids: a 3D Bresenham walk between cells and the
// polyline images drawn with it.
#pragma once

#include <array>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/vector.h"
#include "core/image/image.h"

namespace core {

class Polyline;

using VoxelCell = std::array<int, 3>;

class VoxelLine {
 public:
  VoxelLine() = default;
  VoxelLine(int x, int y, int z) : origin{x, y, z} {}

  // Cells from the origin to origin + (dx, dy, dz), both included; the list is
  // emptied first. diagonal false: consecutive cells share a face (each minor
  // step adds its own cell). `dominantAxis` receives 0 (x), 1 (y) or 2 (z).
  void Trace(int dx, int dy, int dz, std::vector<VoxelCell>& cells, bool diagonal,
             int* dominantAxis = nullptr) const;
  // The cells of Trace, handed one by one to visit(cell) without building the
  // list; the walk stops early when visit returns false. Returns false when
  // it was stopped.
  template <typename Visit>
  bool Walk(int dx, int dy, int dz, bool diagonal, Visit&& visit, int* dominantAxis = nullptr) const;
  void TraceTo(int x, int y, int z, std::vector<VoxelCell>& cells, bool diagonal,
               int* dominantAxis = nullptr) const;
  // Offset (round(v * scale)) per axis, halves away from zero.
  void TraceScaled(const _Vector3<double>& v, int scale, std::vector<VoxelCell>& cells,
                   bool diagonal, int* dominantAxis = nullptr) const;

  VoxelCell origin{0, 0, 0};
};

template <typename Visit>
bool VoxelLine::Walk(int dx, int dy, int dz, bool diagonal, Visit&& visit, int* dominantAxis) const {
  const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy, az = dz < 0 ? -dz : dz;
  // z wins every tie, y wins a tie with x.
  int dominant;
  if (az >= ax && az >= ay)
    dominant = 2;
  else if (ax > ay)
    dominant = 0;
  else
    dominant = 1;
  if (dominantAxis) *dominantAxis = dominant;

  const int delta[3] = {ax, ay, az};
  const int step[3] = {dx < 0 ? -1 : 1, dy < 0 ? -1 : 1, dz < 0 ? -1 : 1};
  // Minor axes in the order in which they are stepped.
  int minor[2];
  if (dominant == 2) {
    minor[0] = 1;
    minor[1] = 0;
  } else if (dominant == 0) {
    minor[0] = 1;
    minor[1] = 2;
  } else {
    minor[0] = 0;
    minor[1] = 2;
  }
  const int m = delta[dominant];
  long long error[2] = {2LL * delta[minor[0]] - m, 2LL * delta[minor[1]] - m};
  VoxelCell cell = origin;
  for (int i = 0; i < m; ++i) {
    if (!visit(static_cast<const VoxelCell&>(cell))) return false;
    for (int k = 0; k < 2; ++k) {
      if (error[k] > 0) {
        cell[minor[k]] += step[minor[k]];
        error[k] -= 2LL * m;
        if (!diagonal && !visit(static_cast<const VoxelCell&>(cell))) return false;
      }
    }
    error[0] += 2LL * delta[minor[0]];
    error[1] += 2LL * delta[minor[1]];
    cell[dominant] += step[dominant];
  }
  const VoxelCell last{origin[0] + dx, origin[1] + dy, origin[2] + dz};
  return visit(last);
}

// The pixel of a point: (clamp(round(x * scale) - originX, 0, maxX), clamp(... y ...), 0).
VoxelCell PointToPixel(const _Vector2<double>& point, int originX, int originY, int maxX, int maxY,
                       double scale);

// One-channel image over the box (caller's x/y, else that of the indexed
// points) at `cell`, floor((max - min + cell) / cell) pixels per axis, 0
// everywhere, with 255 on the 8-connected line walk between the pixels of
// consecutive indexed points. Row 0 is the row of min y. A non-positive or
// non-finite cell size, or an empty index list, leaves a 0 x 0 image.
void DrawPolylineImage(const std::vector<_Vector3<double>>& points, const std::vector<int>& indices,
                       Image& image, const BoundingBox* box, double cell);
// The closed chain 0, 1, ..., n - 1, 0 over the polyline's points, on their box.
void DrawPolylineImage(const Polyline& polyline, Image& image, double cell);
// The same with 2D points and an optional box {min x, min y, max x, max y}.
void DrawPolylineImage(const std::vector<_Vector2<double>>& points, const std::vector<int>& indices,
                       Image& image, const double* box, double cell);

}  // namespace core

// Straight lines on integer grids: a 3D Bresenham walk between cells and the
// polyline images drawn with it.
#pragma once

#include <array>
#include <vector>

#include "core/bounding_box.h"
#include "core/image.h"
#include "core/vector.h"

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
  void TraceTo(int x, int y, int z, std::vector<VoxelCell>& cells, bool diagonal,
               int* dominantAxis = nullptr) const;
  // Offset (round(v * scale)) per axis, halves away from zero.
  void TraceScaled(const _Vector3<double>& v, int scale, std::vector<VoxelCell>& cells,
                   bool diagonal, int* dominantAxis = nullptr) const;

  VoxelCell origin{0, 0, 0};
};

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

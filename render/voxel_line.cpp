/*
 * Collects the cells of a VoxelLine into vectors and draws chains of points into 8-bit style
 * images, one pixel per square of side `cell`. The trace variants reduce their input to an integer
 * offset and hand it to Trace. The DrawPolylineImage overloads settle the bounding rectangle and
 * pass a point accessor to DrawChain, which sizes the image, maps points through PointToPixel and
 * traces each segment.
 */
#include "render/voxel_line.h"

#include "core/mesh/polyline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace core {

namespace {

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

void VoxelLine::Trace(int dx, int dy, int dz, std::vector<VoxelCell>& cells, bool diagonal,
                      int* dominantAxis) const {
  cells.clear();
  // One cell for the start plus one per step along the longest axis: (5, -2, 0) reserves 6. This
  // is only a first size, and the vector can still grow.
  cells.reserve(static_cast<std::size_t>(std::max({std::abs(dx), std::abs(dy), std::abs(dz)})) + 1);
  Walk(dx, dy, dz, diagonal, [&cells](const VoxelCell& c) {
    cells.push_back(c);
    return true;
  }, dominantAxis);
}

// Takes an absolute cell: from origin (2, 3, 0), the target (5, 1, 0) becomes the offset (3, -2,
// 0).
void VoxelLine::TraceTo(int x, int y, int z, std::vector<VoxelCell>& cells, bool diagonal,
                        int* dominantAxis) const {
  Trace(x - origin[0], y - origin[1], z - origin[2], cells, diagonal, dominantAxis);
}

// Each component is rounded on its own after scaling, so (0.5, 0.26, 0) at scale 10 becomes (5, 3,
// 0). A larger scale follows the direction more closely but also makes the line longer.
void VoxelLine::TraceScaled(const _Vector3<double>& v, int scale, std::vector<VoxelCell>& cells,
                            bool diagonal, int* dominantAxis) const {
  Trace(RoundHalfAway(v.x * scale), RoundHalfAway(v.y * scale), RoundHalfAway(v.z * scale), cells,
        diagonal, dominantAxis);
}

VoxelCell PointToPixel(const _Vector2<double>& point, int originX, int originY, int maxX, int maxY,
                       double scale) {
  const int x = std::clamp(RoundHalfAway(point.x * scale) - originX, 0, std::max(maxX, 0));
  const int y = std::clamp(RoundHalfAway(point.y * scale) - originY, 0, std::max(maxY, 0));
  return {x, y, 0};
}

namespace {

template <typename PointAt>
void DrawChain(std::size_t count, const std::vector<int>& indices, PointAt pointAt, Image& image,
               double minX, double minY, double maxX, double maxY, double cell) {
  if (!(cell > 0.0) || !std::isfinite(cell) || indices.empty() || count == 0) {
    image.Resize(0, 0, 1);
    return;
  }
  const double w = std::floor((maxX - minX + cell) / cell);
  const double h = std::floor((maxY - minY + cell) / cell);
  // Written as a negated test so that NaN sizes fail it too. The limit keeps the pixel count
  // within an int.
  if (!(w >= 0.0 && h >= 0.0 && w * h < 2147483647.0)) {
    image.Resize(0, 0, 1);
    return;
  }
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  image.Resize(width, height, 1);
  image.SetZero();
  // Fewer than two indices make no segment, so the image keeps its size but stays blank.
  if (indices.size() < 2 || width <= 0 || height <= 0) return;
  const double s = 1.0 / cell;
  // The origin is truncated while points are rounded. With cell 1 and x from 1.75 to 4.75, the
  // width is 4 and the origin 1: the left end lands in column 1, and the right end, at 4, is
  // clamped to 3.
  const int originX = static_cast<int>(std::trunc(minX * s));
  const int originY = static_cast<int>(std::trunc(minY * s));
  std::vector<VoxelCell> cells;
  for (std::size_t k = 0; k + 1 < indices.size(); ++k) {
    const int ia = indices[k], ib = indices[k + 1];
    // A bad index drops both segments that touch it; its neighbours are not joined to each other.
    if (ia < 0 || ib < 0 || static_cast<std::size_t>(ia) >= count || static_cast<std::size_t>(ib) >= count)
      continue;
    const VoxelCell a = PointToPixel(pointAt(ia), originX, originY, width - 1, height - 1, s);
    const VoxelCell b = PointToPixel(pointAt(ib), originX, originY, width - 1, height - 1, s);
    VoxelLine line(a[0], a[1], 0);
    line.Trace(b[0] - a[0], b[1] - a[1], 0, cells, true);
    for (const VoxelCell& c : cells)
      if (c[0] >= 0 && c[0] < width && c[1] >= 0 && c[1] < height) image.SetValue(c[0], c[1], 255);
  }
}

}  // namespace

void DrawPolylineImage(const std::vector<_Vector3<double>>& points, const std::vector<int>& indices,
                       Image& image, const BoundingBox* box, double cell) {
  double minX, minY, maxX, maxY;
  if (box) {
    minX = box->min.x;
    minY = box->min.y;
    maxX = box->max.x;
    maxY = box->max.y;
  } else {
    BoundingBox b;
    // Only points named by the indices widen the box.
    for (int i : indices)
      if (i >= 0 && static_cast<std::size_t>(i) < points.size()) b.Grow(points[static_cast<std::size_t>(i)]);
    minX = b.min.x;
    minY = b.min.y;
    maxX = b.max.x;
    maxY = b.max.y;
  }
  DrawChain(points.size(), indices,
            [&](int i) {
              const auto& p = points[static_cast<std::size_t>(i)];
              return _Vector2<double>(p.x, p.y);
            },
            image, minX, minY, maxX, maxY, cell);
}

void DrawPolylineImage(const std::vector<_Vector2<double>>& points, const std::vector<int>& indices,
                       Image& image, const double* box, double cell) {
  // If no index is valid, these inverted bounds remain, the size comes out negative and DrawChain
  // returns an empty image.
  double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;
  if (box) {
    minX = box[0];
    minY = box[1];
    maxX = box[2];
    maxY = box[3];
  } else {
    for (int i : indices) {
      if (i < 0 || static_cast<std::size_t>(i) >= points.size()) continue;
      const auto& p = points[static_cast<std::size_t>(i)];
      minX = std::min(minX, p.x);
      minY = std::min(minY, p.y);
      maxX = std::max(maxX, p.x);
      maxY = std::max(maxY, p.y);
    }
  }
  DrawChain(points.size(), indices, [&](int i) { return points[static_cast<std::size_t>(i)]; }, image,
            minX, minY, maxX, maxY, cell);
}

void DrawPolylineImage(const Polyline& polyline, Image& image, double cell) {
  const auto& points = polyline.GetPoints();
  std::vector<int> indices;
  indices.reserve(points.size() + 1);
  for (std::size_t i = 0; i < points.size(); ++i) indices.push_back(static_cast<int>(i));
  // Repeating the first point closes the loop: three points give 0, 1, 2, 0.
  if (!points.empty()) indices.push_back(0);
  BoundingBox box;
  for (const auto& p : points) box.Grow(p);
  DrawPolylineImage(points, indices, image, &box, cell);
}

}  // namespace core

// core::GridFrame: the placement of a square-celled plan-view raster in world
// XY. Cells use the ceiling convention: cell i covers ((i - 1) * cell, i * cell]
// measured from the origin, so a point exactly on the origin lies in cell 0.
// Image column i is cell i along x, image row j is cell j along y.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/base/vector.h"

namespace core {

struct GridFrame {
  double originX = 0.0;
  double originY = 0.0;
  double cellSize = 0.0;

  GridFrame() = default;
  GridFrame(double ox, double oy, double cell) : originX(ox), originY(oy), cellSize(cell) {}
  GridFrame(const GridFrame& other) = default;
  GridFrame& operator=(const GridFrame& other) = default;

  // Cell (i, j) of a world point. Values beyond the int32 range (and NaN) are
  // clamped so that they always count as outside any image.
  _Vector2<int32_t> CellOf(double x, double y) const {
    return {ToCell((x - originX) / cellSize), ToCell((y - originY) / cellSize)};
  }
  _Vector2<int32_t> CellOf(const _Vector2<double>& p) const { return CellOf(p.x, p.y); }
  _Vector3<double> CellCorner(int32_t i, int32_t j, double z) const {
    return {originX + cellSize * i, originY + cellSize * j, z};
  }
  double CellArea() const { return cellSize * cellSize; }
  void SetCellSize(double cell) { cellSize = cell; }

 private:
  static int32_t ToCell(double v) {
    double c = std::ceil(v);
    if (!(c > -2147483648.0)) return INT32_MIN;  // also NaN
    if (c > 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(c);
  }
};

}  // namespace core

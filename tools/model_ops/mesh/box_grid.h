// A uniform grid over axis-aligned boxes, for the searches that pair faces
// by where their boxes lie: cells of side `side` from `origin`, a coordinate
// outside the grid counted in its border cell.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace model_ops {

// A coordinate in single precision rounded down (Below) or up (Above), so
// that a box of such floats holds the exact box: a miss between two of them
// is a miss between the exact boxes.
inline float Below(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

inline float Above(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

struct BoxGrid {
  double origin[3] = {0, 0, 0};
  double inverse = 0;
  std::size_t dims[3] = {0, 0, 0};

  std::size_t Cell(int axis, double x) const {
    const double t = (x - origin[axis]) * inverse;
    if (!(t > 0)) return 0;
    const double last = static_cast<double>(dims[axis] - 1);
    return t >= last ? dims[axis] - 1 : static_cast<std::size_t>(t);
  }
  std::size_t Key(std::size_t x, std::size_t y, std::size_t z) const { return (x * dims[1] + y) * dims[2] + z; }
  std::size_t Keys() const { return dims[0] * dims[1] * dims[2]; }

  // Calls emit(key) for every cell the box (anything with lo[3] and hi[3])
  // meets.
  template <typename Box, typename Emit>
  void ForEachCell(const Box& b, Emit&& emit) const {
    const std::size_t x0 = Cell(0, b.lo[0]), x1 = Cell(0, b.hi[0]);
    const std::size_t y0 = Cell(1, b.lo[1]), y1 = Cell(1, b.hi[1]);
    const std::size_t z0 = Cell(2, b.lo[2]), z1 = Cell(2, b.hi[2]);
    for (std::size_t x = x0; x <= x1; ++x)
      for (std::size_t y = y0; y <= y1; ++y)
        for (std::size_t z = z0; z <= z1; ++z) emit(Key(x, y, z));
  }
};

// The grid of cells of side `side` over [lo, hi].
inline BoxGrid MakeBoxGrid(const double lo[3], const double hi[3], double side) {
  BoxGrid grid;
  grid.inverse = 1.0 / side;
  for (int c = 0; c < 3; ++c) {
    grid.origin[c] = lo[c];
    grid.dims[c] = static_cast<std::size_t>(std::floor((hi[c] - lo[c]) * grid.inverse)) + 1;
  }
  return grid;
}

// `side`, widened by a quarter at a time until [lo, hi] holds at most
// `maxCells` cells.
inline double SideForCells(const double lo[3], const double hi[3], double side, double maxCells) {
  for (;;) {
    double cells = 1;
    for (int c = 0; c < 3; ++c) cells *= std::floor((hi[c] - lo[c]) / side) + 1;
    if (cells <= maxCells) return side;
    side *= 1.25;
  }
}

}  // namespace model_ops

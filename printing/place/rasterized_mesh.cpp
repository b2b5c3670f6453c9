/*
 * Clips a part's bounds to an optional box and converts bounds into whole-cell counts, starts and
 * a margin; the 2D builds clip first because sizing accepts inverted spans.
 */
#include "printing/place/rasterized_mesh.h"

#include <algorithm>
#include <cmath>

namespace printing {
namespace {

// NaN fails both comparisons; testing the double first keeps the later int32 casts in range.
bool FitsCells(double v) { return v >= -kMaxFootprintCells && v <= kMaxFootprintCells; }

}  // namespace

bool SizeFootprintGrid(const double lo[3], const double hi[3], const double cellSize[3], double spacing,
                       GridSizing& out) {
  out = GridSizing();
  if (!std::isfinite(spacing)) return false;
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]) || !std::isfinite(cellSize[a]) || !(cellSize[a] > 0))
      return false;
  const double tolerance = 0.1 * cellSize[0];
  for (int a = 0; a < 3; ++a) {
    const double span = hi[a] - lo[a];
    double n = span * (1.0 / cellSize[a]);
    if (!FitsCells(n)) return false;
    // With 0.5 mm cells the tolerance is 0.05: a 5.02 mm span (n = 10.04) gives 10 cells, rest
    // 0.02; 5.1 mm gives 11, rest -0.4.
    if (n - std::floor(n) < tolerance) n = std::floor(n);
    out.count[a] = static_cast<int32_t>(std::ceil(n));
    out.rest[a] = span - out.count[a] * cellSize[a];
    // Truncation goes toward zero, so -0.5 cells starts at 0; the exact 2D views overwrite this
    // with a floor.
    const double start = std::trunc(lo[a] * (1.0 / cellSize[a]));
    if (!FitsCells(start)) return false;
    out.start[a] = static_cast<int32_t>(start);
  }
  const double margin = std::ceil(spacing * (1.0 / cellSize[0]));
  if (!FitsCells(margin)) return false;
  out.margin = margin > 0 ? static_cast<int32_t>(margin) : 0;
  return true;
}

bool ClipCorners(const double minCorner[3], const double maxCorner[3], const double* clipBox, double lo[3],
                 double hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = minCorner[a];
    hi[a] = maxCorner[a];
    if (clipBox) {
      lo[a] = std::max(clipBox[a], lo[a]);
      hi[a] = std::min(clipBox[3 + a], hi[a]);
    }
    // Equal bounds pass, so a flat part survives.
    if (lo[a] > hi[a]) return false;
  }
  return true;
}

}  // namespace printing

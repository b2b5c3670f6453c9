/*
 * Turns one run's options into whole-cell quantities, and tells how many areas a layout has and
 * whether packing starts in a corner. Margins round to the nearest cell, spacings round up, and
 * slack keeps the mm that this rounding gains or loses.
 */
#include "tools/place/placer/place_options.h"

#include <cmath>

namespace printing {

int AreaCountOfLayout(int32_t areaLayout) {
  switch (areaLayout) {
    case 0: return 1;
    case 2: return 6;
    case 5: return 2;
    default: return 3;
  }
}

// A 200.3 mm side at c = 0.5 gives n = floor(400.6 + 0.5) = 401 cells, 200.5 mm, so without
// margins or tolerance the slack is -0.2 mm.
PlaceGrid ComputePlaceGrid(const PlaceOptions& o, size_t entities, size_t fixedObjects) {
  PlaceGrid g;
  const double c = o.cellSize;
  g.c = c;
  const double lo[3] = {o.platformBox.min.x, o.platformBox.min.y, o.platformBox.min.z};
  const double hi[3] = {o.platformBox.max.x, o.platformBox.max.y, o.platformBox.max.z};
  for (int a = 0; a < 3; ++a) {
    g.n[a] = static_cast<int32_t>(std::floor((hi[a] - lo[a]) / c + 0.5));
    g.origin[a] = static_cast<int32_t>(lo[a] / c);
    g.largest[a] = (hi[a] - lo[a]) + 2 * o.fitTolerance;
  }
  // Half the spacing goes to each part: 3 mm at 0.5 mm cells gives s = 3.
  g.s = static_cast<int32_t>(std::ceil(o.partSpacing * 0.5 / c));
  // May be negative: with no edge distance and s = 3, ex is -3 and usable[0] grows by 6 cells.
  g.ex = static_cast<int32_t>(std::floor(o.edgeDistance[0] / c + 0.5)) - g.s;
  g.ey = static_cast<int32_t>(std::floor(o.edgeDistance[1] / c + 0.5)) - g.s;
  g.b = static_cast<int32_t>(std::floor(o.edgeDistance[2] / c + 0.5));
  g.t = o.topDistance >= 0 ? static_cast<int32_t>(std::floor(o.topDistance / c + 0.5)) : g.b;
  if (o.verticalSpacing > c) {
    g.v = static_cast<int32_t>(std::ceil(o.verticalSpacing * 0.5 / c));
    g.halfVerticalSpacing = o.verticalSpacing * 0.5;
  } else {
    g.v = g.s;
    g.halfVerticalSpacing = -1.0;
  }
  g.usable[0] = g.n[0] - 2 * g.ex;
  g.usable[1] = g.n[1] - 2 * g.ey;
  g.usable[2] = g.n[2] - (g.b + g.t - 2 * g.v);
  const double top = o.topDistance >= 0 ? o.topDistance : o.edgeDistance[2];
  g.slack[0] = (hi[0] - lo[0]) - 2 * o.edgeDistance[0] - g.usable[0] * c + o.fitTolerance;
  g.slack[1] = (hi[1] - lo[1]) - 2 * o.edgeDistance[1] - g.usable[1] * c + o.fitTolerance;
  g.slack[2] = (hi[2] - lo[2]) - (top + o.edgeDistance[2]) - (g.n[2] - g.t - g.b) * c + o.fitTolerance;
  g.gapCells = static_cast<int32_t>(std::floor(o.areaGap / c + 0.5));
  // No objects at all share no layer values (k = 0, never a division by zero).
  const size_t objects = entities + fixedObjects;
  g.valuesPerObject = (o.layerValues && objects > 0) ? static_cast<int32_t>(o.layerValues->size() / objects) : 0;
  return g;
}

bool IsCornerStart(const PlaceOptions& o, bool hasFixedObjects) {
  // Fixed objects rule out the corner start even when cornerStart is set.
  if (hasFixedObjects) return false;
  if (o.cornerStart) return true;
  const int s = o.strategy;
  return o.twoPhase && o.areaLayout == 0 && (s == 2 || s == 3 || s == 4 || s == 1000 || s == 10001);
}

}  // namespace printing

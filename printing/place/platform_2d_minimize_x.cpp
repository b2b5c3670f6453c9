/*
 * Places footprints on a 2D grid kept as column runs so that the occupied width stays small. Both
 * classes let StartSearch set the usable range, walk the columns from 0 rightwards and end at the
 * first position they accept, writing it to out and its score to best. That score bounds the
 * search for the next orientation, so best has to start as InitialScore and be handed on between
 * calls. The first class looks for low rows and may store a rating instead of a width; the second
 * looks for high rows and keeps its own extents in Occupy.
 */
#include "printing/place/platform_2d_minimize_x.h"

#include <algorithm>
#include <climits>

namespace printing {

// ---- MINIMIZE_X ----

PlacementScore RasterizedPlatform2D_MINIMIZE_X::InitialScore() const {
  PlacementScore s;
  s.key = static_cast<uint64_t>(INT_MAX);
  return s;
}

// Widths and ratings share no scale, so a mixed pair returns false in both directions and neither
// record replaces the other.
bool RasterizedPlatform2D_MINIMIZE_X::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  const uint8_t ra = a.RatedFlag(), rb = b.RatedFlag();
  if (ra == 0 && rb == 0) {
    if (a.Primary() != b.Primary()) return a.Primary() < b.Primary();
    if (a.TieA() != b.TieA()) return a.TieA() < b.TieA();
    return a.TieB() < b.TieB();
  }
  if (ra != 1 || rb != 1) return false;
  return RatedBeats(a, b);
}

bool RasterizedPlatform2D_MINIMIZE_X::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                  GridPosition* out, PlacementScore* best, int) {
  return Search(footprint, cellSize, out, best, false);
}

bool RasterizedPlatform2D_MINIMIZE_X::SearchPosition(const IRasterizedMesh* footprint, const double cellSize[3],
                                                     GridPosition* out, PlacementScore* best, int) {
  return Search(footprint, cellSize, out, best, true);
}

bool RasterizedPlatform2D_MINIMIZE_X::Search(const IRasterizedMesh* footprint, const double cellSize[3],
                                             GridPosition* out, PlacementScore* best, bool alternative) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  const uint32_t primary = best->Primary();
  const int64_t w = fp.SizeX();
  const int64_t lim = CachedLimit(static_cast<double>(w));
  // The initial score bounds nothing: any free position in range is taken.
  const bool initial = primary == static_cast<uint32_t>(INT_MAX);
  // A rated record holds a rating sum, not a width: it bounds no column.
  int64_t xEnd = range.xLast;
  // With a best width of 50, w = 10 and lim = 3 this gives 43, if the range reaches that far.
  // Columns 0 to 39 end before 50 and are taken outright; 40 to 43 give up to 53 columns and need
  // one of the centroid conditions below.
  if (!initial && best->RatedFlag() != 1) xEnd = std::min<int64_t>(xEnd, lim + primary - w);
  int64_t cx, cy;
  Centroid(fp, false, &cx, &cy);
  if (alternative && RatingApplies()) {
    if (!RateFirstObject(fp, cx, cy, best)) return false;
    *out = GridPosition{0, 0, 0};
    return true;
  }
  if (xEnd < 0 || range.yLast < 0) return false;
  if (!alternative && RatingApplies()) {
    if (!RateFirstObject(fp, cx, cy, best)) return false;
    *out = GridPosition{0, 0, 0};
    return true;
  }
  const bool leftBias = best->TieA() > cx;
  const bool tieWin = best->TieA() == cx && best->TieB() > cy;
  // A footprint without columns collides nowhere; only (0, 0) is judged.
  const int64_t xStop = w <= 0 ? 0 : xEnd;
  for (int64_t x = 0; x <= xStop; ++x) {
    int64_t y = 0;
    if (!LowestFreeShift(fp, x, 0, range.yLast, &y)) continue;
    // Nothing here depends on the row, so a refused column is left at once instead of being
    // scanned upwards.
    if (!(initial || leftBias || x < xEnd - lim || tieWin)) continue;
    bool taken = true;
    // Each retry starts one row above the refused one, so y strictly rises and the loop ends at
    // range.yLast at the latest.
    while (!TakesPosition(fp, x, y)) {
      if (y + 1 > range.yLast || !LowestFreeShift(fp, x, y + 1, range.yLast, &y)) {
        taken = false;
        break;
      }
    }
    if (!taken) continue;
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    // A footprint that fits inside the occupied part does not widen it: with maxX = 50, x = 20 and
    // w = 10 the width stays 50.
    const uint32_t width = static_cast<uint32_t>(std::max<int64_t>(x + w, maxX));
    if (alternative) {
      // The sum of the first run end of every footprint column.
      int64_t ends = 0;
      const std::vector<GridRun*>& fpLines = fp.Runs();
      // Null entries are empty columns and add nothing; the size test covers a run list shorter
      // than SizeX.
      for (int64_t k = 0; k < w && static_cast<size_t>(k) < fpLines.size(); ++k)
        if (fpLines[k]) ends += fpLines[k]->end;
      best->key = (best->key + static_cast<uint64_t>(ends)) | PackScoreKey(0, cx, cy);
    } else {
      best->key = PackScoreKey(width, cx, cy);
    }
    return true;
  }
  return false;
}

// ---- MINIMIZE_X_TOP ----

core::Vector3d RasterizedPlatform2D_MINIMIZE_X_TOP::OccupiedCentre(const double cellSize[3]) const {
  // Items hang from the high-y edge, so the occupied rows run from minY to gridSizeY: minY = 60 in
  // a grid of 100 puts the centre at row 80.
  return {cellSize[0] * maxX * 0.5, cellSize[1] * (static_cast<double>(minY) + gridSizeY) * 0.5, 0};
}

PlacementScore RasterizedPlatform2D_MINIMIZE_X_TOP::InitialScore() const {
  PlacementScore s;
  s.key = static_cast<uint64_t>(INT_MAX);
  return s;
}

// Equal widths do not win here; PlaceObject lets them through by its inclusive column bound.
bool RasterizedPlatform2D_MINIMIZE_X_TOP::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  return a.SignedKey() < b.SignedKey();
}

bool RasterizedPlatform2D_MINIMIZE_X_TOP::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                      GridPosition* out, PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  const int64_t w = fp.SizeX();
  const int64_t bound = static_cast<int32_t>(best->Primary());
  // A best width of 40 and w = 12 allow columns up to 28, where the width is again 40.
  const int64_t xEnd = std::min<int64_t>(range.xLast, bound - w);
  if (xEnd < 0 || range.yLast < 0) return false;
  auto take = [&](int64_t x, int64_t y) {
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    best->key = static_cast<uint64_t>(std::max<int64_t>(x + w, maxX));
    return true;
  };
  // Without columns there is nothing to collide, so the top row of column 0 is taken untested.
  if (w <= 0) return take(0, range.yLast);
  for (int64_t x = 0; x <= xEnd; ++x) {
    int64_t y = 0;
    if (HighestFreeShift(fp, x, range.yLast, &y)) return take(x, y);
  }
  return false;
}

void RasterizedPlatform2D_MINIMIZE_X_TOP::Occupy(const IRasterizedMesh* footprint, int x, int y, int z,
                                                 bool fixed, int id) {
  if (!footprint) return;
  Clip clip;
  // A footprint that MergeFootprint rejects changes no extent and is not recorded as an item.
  if (!MergeFootprint(*footprint, x, y, &clip)) return;
  if (!fixed) {
    // The y pointer is null because this class tracks rows by their lowest start, minY, not by a
    // largest end.
    GrowMaxExtents(*footprint, x, y, clip, &maxX, nullptr);
    minY = std::min(minY, std::max(y, 0));
    if (static_cast<int64_t>(y) + footprint->SizeY() == gridSizeY)
      TakeEdgeRemainder(footprint->RestY(), &haveExtentRemainderY, &extentRemainderY);
  }
  RecordItem(footprint, x, y, z, fixed, id);
}

}  // namespace printing

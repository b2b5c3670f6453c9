/*
 * Places footprints against the high-x edge of a 2D grid kept as column runs. Both classes walk
 * the columns leftwards from the last usable start and stop at the first one they accept, so the
 * start column itself is the main part of the score. Best carries that score from one orientation
 * to the next and limits how far left the later searches go. Occupy merges a placed footprint and
 * moves the extents that OccupiedCentre reads. The classes differ in the row they take, highest or
 * lowest, and in how they treat columns close to the best.
 */
#include "printing/place/platform_2d_minimize_x_right.h"

#include <algorithm>
#include <cstdlib>

namespace printing {
namespace {

// All bits set reads as -1 both as a signed key and as a signed 32-bit primary, which is below
// every valid column.
constexpr uint64_t kNoBest = ~uint64_t(0);

}  // namespace

// ---- MINIMIZE_X_RIGHT ----

core::Vector3d RasterizedPlatform2D_MINIMIZE_X_RIGHT::OccupiedCentre(const double cellSize[3]) const {
  return {cellSize[0] * (static_cast<double>(minX) + gridSizeX) * 0.5,
          cellSize[1] * (static_cast<double>(minY) + gridSizeY) * 0.5, 0};
}

PlacementScore RasterizedPlatform2D_MINIMIZE_X_RIGHT::InitialScore() const {
  PlacementScore s;
  s.key = kNoBest;
  return s;
}

bool RasterizedPlatform2D_MINIMIZE_X_RIGHT::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  // The key is the bare start column, so the larger one lies further right and wins.
  return a.SignedKey() > b.SignedKey();
}

bool RasterizedPlatform2D_MINIMIZE_X_RIGHT::PlaceObject(const IRasterizedMesh* footprint,
                                                        const double cellSize[3], GridPosition* out,
                                                        PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  int64_t bestX = static_cast<int32_t>(best->Primary());
  // Any negative value means no best yet; -1 makes the loop below run down to column 0 inclusive.
  if (bestX < 0) bestX = -1;
  const int64_t xStart = range.xLast, yStart = range.yLast;
  // The best column itself is excluded: with bestX = 30 and a last start of 35 only 35 down to 31
  // are tried, so an equal column keeps the earlier orientation.
  if (xStart <= bestX || yStart < 0) return false;
  auto take = [&](int64_t x, int64_t y) {
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    best->key = static_cast<uint64_t>(x);
    return true;
  };
  if (fp.SizeX() <= 0) return take(xStart, yStart);
  for (int64_t x = xStart; x > bestX; --x) {
    int64_t y = 0;
    if (HighestFreeShift(fp, x, yStart, &y)) return take(x, y);
  }
  return false;
}

void RasterizedPlatform2D_MINIMIZE_X_RIGHT::Occupy(const IRasterizedMesh* footprint, int x, int y, int z,
                                                   bool fixed, int id) {
  if (!footprint) return;
  Clip clip;
  if (!MergeFootprint(*footprint, x, y, &clip)) return;
  if (!fixed) {
    // Fixed items occupy cells but do not move the extents; a start left of the grid counts as
    // column 0.
    minX = std::min(minX, std::max(x, 0));
    minY = std::min(minY, std::max(y, 0));
    // The sum is taken in 64 bits so that it cannot overflow; only an item that ends exactly on
    // the grid edge passes on its remainder.
    if (static_cast<int64_t>(x) + footprint->SizeX() == gridSizeX)
      TakeEdgeRemainder(footprint->RestX(), &haveExtentRemainderX, &extentRemainderX);
    if (static_cast<int64_t>(y) + footprint->SizeY() == gridSizeY)
      TakeEdgeRemainder(footprint->RestY(), &haveExtentRemainderY, &extentRemainderY);
  }
  RecordItem(footprint, x, y, z, fixed, id);
}

// ---- MINIMIZE_X_RIGHT_BOTTOM ----

core::Vector3d RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM::OccupiedCentre(const double cellSize[3]) const {
  return {cellSize[0] * (static_cast<double>(gridSizeX) + minX) * 0.5, cellSize[1] * maxY * 0.5, 0};
}

PlacementScore RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM::InitialScore() const {
  PlacementScore s;
  s.key = kNoBest;
  return s;
}

bool RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM::CompareScore(const PlacementScore& a,
                                                                const PlacementScore& b) const {
  // A rated record compares only with another rated one; a mixed pair returns false whichever way
  // round it is passed.
  const uint8_t ra = a.RatedFlag(), rb = b.RatedFlag();
  if (ra != 0 || rb != 0) {
    if (ra != 1 || rb != 1) return false;
    return RatedBeats(a, b);
  }
  // No tolerance applies here, unlike in PlaceObject: one column further right beats any centroid.
  if (a.Primary() != b.Primary()) return a.Primary() > b.Primary();
  if (a.TieA() != b.TieA()) return a.TieA() < b.TieA();
  return a.TieB() < b.TieB();
}

bool RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM::PlaceObject(const IRasterizedMesh* footprint,
                                                               const double cellSize[3], GridPosition* out,
                                                               PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  // The initial score bounds nothing: any free position in range is taken.
  const bool initial = best->key == kNoBest;
  // The fields of the initial key are filler bits, not a column and a centroid, so they are
  // replaced before any arithmetic uses them.
  const int64_t bestX = initial ? -1 : static_cast<int64_t>(best->Primary());
  const int64_t bestE = initial ? 0 : best->TieA();
  const int64_t bestCy = initial ? 0 : best->TieB();
  const int64_t w = fp.SizeX();
  const int64_t lim = CachedLimit(static_cast<double>(w));
  // Columns up to lim left of the best stay in play, since a better centroid can make up for them.
  const int64_t lowX = std::max<int64_t>(0, bestX - lim);
  const int64_t xStart = range.xLast, yStart = range.yLast;
  if (xStart < 0 || yStart < 0) return false;
  int64_t cx, cy;
  Centroid(fp, false, &cx, &cy);
  if (RatingApplies()) {
    if (!RateFirstObject(fp, cx, cy, best)) return false;
    *out = GridPosition{static_cast<int32_t>(xStart), 0, 0};
    return true;
  }
  if (xStart < lowX) return false;
  for (int64_t x = xStart; x >= lowX; --x) {
    // Columns from the mean column to the right grid edge: a grid of 100, x = 60 and cx = 5 give
    // 35. Unlike x, this allows for where the footprint's mass lies.
    const int64_t e = static_cast<int64_t>(gridSizeX) - x - cx;
    // With bestX = 40 and lim = 3, columns from 44 up are accepted outright, while 37 to 43 need a
    // smaller gap, or the same gap and a lower mean row.
    const bool accept = initial || x > bestX + lim ||
                        (std::llabs(x - bestX) <= lim && (e < bestE || (e == bestE && cy < bestCy)));
    // The acceptance does not depend on the row: a column that refuses its
    // lowest free row refuses every row.
    if (!accept) continue;
    int64_t y = 0;
    // A footprint without columns skips the collision search and stays at row 0.
    if (w > 0 && !LowestFreeShift(fp, x, 0, yStart, &y)) continue;
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    best->key = PackScoreKey(static_cast<uint32_t>(x), e, cy);
    return true;
  }
  return false;
}

void RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM::Occupy(const IRasterizedMesh* footprint, int x, int y, int z,
                                                          bool fixed, int id) {
  if (!footprint) return;
  Clip clip;
  if (!MergeFootprint(*footprint, x, y, &clip)) return;
  if (!fixed) {
    minX = std::min(minX, std::max(x, 0));
    // The x pointer is null because the occupied columns are tracked by minX, which falls as items
    // are added, while the rows grow from 0.
    GrowMaxExtents(*footprint, x, y, clip, nullptr, &maxY);
    if (static_cast<int64_t>(x) + footprint->SizeX() == gridSizeX)
      TakeEdgeRemainder(footprint->RestX(), &haveExtentRemainderX, &extentRemainderX);
  }
  RecordItem(footprint, x, y, z, fixed, id);
}

}  // namespace printing

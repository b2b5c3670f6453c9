/*
 * Places footprints near the low-y edge of a 2D grid kept as row runs. The first class takes the
 * first accepted row, at its leftmost free column, and uses the best height so far to cut off
 * higher rows. The second derives from it but scans on through the rows, keeping the position with
 * the smallest width plus height of the occupied rectangle. Both read the current extents maxX or
 * maxY and hand their result to the next orientation through best.
 */
#include "printing/place/platform_2d_minimize_y.h"

#include <algorithm>
#include <climits>

namespace printing {

PlacementScore RasterizedPlatform2D_MINIMIZE_Y::InitialScore() const {
  PlacementScore s;
  s.key = static_cast<uint64_t>(INT_MAX);
  return s;
}

bool RasterizedPlatform2D_MINIMIZE_Y::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  if (a.Primary() != b.Primary()) return a.Primary() < b.Primary();
  // The centroid row is the second criterion and the column the last, so TieB is compared before
  // TieA.
  if (a.TieB() != b.TieB()) return a.TieB() < b.TieB();
  return a.TieA() < b.TieA();
}

bool RasterizedPlatform2D_MINIMIZE_Y::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                  GridPosition* out, PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  const uint32_t primary = best->Primary();
  // The initial score bounds nothing: any free position in range is taken.
  const bool initial = primary == static_cast<uint32_t>(INT_MAX);
  const int64_t h = fp.SizeY();
  // With a best height of 30 and h = 10 this gives 20, if the range allows it. Rows 0 to 19 end
  // lower and win outright; row 20 only equals the best and needs a better centroid.
  const int64_t yEnd = std::min<int64_t>(range.yLast, static_cast<int64_t>(primary) - h);
  if (yEnd < 0 || range.xLast < 0) return false;
  int64_t cx, cy;
  Centroid(fp, false, &cx, &cy);
  const bool rowBias = best->TieB() > cy;
  const bool tieWin = best->TieB() == cy && best->TieA() > cx;
  const int64_t yStop = h <= 0 ? 0 : yEnd;
  for (int64_t y = 0; y <= yStop; ++y) {
    int64_t x = 0;
    // The run lists are rows here, so y selects the line and x is the shift along it.
    if (!LowestFreeShift(fp, y, 0, range.xLast, &x)) continue;
    if (!(initial || y < yEnd || rowBias || tieWin)) continue;
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    best->key = PackScoreKey(static_cast<uint32_t>(std::max<int64_t>(y + h, maxY)), cx, cy);
    return true;
  }
  return false;
}

// ---- MINIMIZE_DIMENSION ----

PlacementScore RasterizedPlatform2D_MINIMIZE_DIMENSION::InitialScore() const {
  PlacementScore s;
  // Both halves start at INT_MAX, because PlaceObject reads the low one as the sum and the high
  // one as the area.
  s.key = (static_cast<uint64_t>(INT_MAX) << 32) | static_cast<uint64_t>(INT_MAX);
  return s;
}

bool RasterizedPlatform2D_MINIMIZE_DIMENSION::CompareScore(const PlacementScore& a,
                                                           const PlacementScore& b) const {
  // The area fills the high half of the key, so it decides first and the sum only separates equal
  // areas.
  return a.SignedKey() < b.SignedKey();
}

bool RasterizedPlatform2D_MINIMIZE_DIMENSION::PlaceObject(const IRasterizedMesh* footprint,
                                                          const double cellSize[3], GridPosition* out,
                                                          PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  if (range.yLast < 0 || range.xLast < 0) return false;
  const int64_t w = fp.SizeX(), h = fp.SizeY();
  int64_t bestSum = static_cast<int32_t>(best->Primary());
  int64_t bestArea = static_cast<int32_t>(best->Upper());
  bool found = false;
  GridPosition at;
  for (int64_t y = 0; y <= range.yLast; ++y) {
    const int64_t hy = std::max<int64_t>(y + h, maxY);
    if (hy + y > bestSum || (hy + y == bestSum && hy * y <= bestArea)) break;
    int64_t x = 0;
    while (x <= range.xLast) {
      const int64_t wx = std::max<int64_t>(x + w, maxX);
      const int64_t sum = wx + hy, area = wx * hy;
      // Within a row hy is fixed and wx never falls as x grows, so the first column that fails
      // ends the row. Across rows an equal sum can still win: 45 by 25 replaces 50 by 20, as 1125
      // exceeds 1000.
      if (sum > bestSum || (sum == bestSum && area <= bestArea)) break;
      const GridRun* p = nullptr;
      const GridRun* f = nullptr;
      if (FindCollision(fp, static_cast<int>(y), static_cast<int>(x), &p, &f)) {
        // The smallest shift that puts the footprint run behind the platform run: with p ending at
        // 17 and f starting at 3 it is 15, so f then starts at 18. As the two runs overlap at x,
        // this is larger than x and the loop advances.
        const int64_t next = static_cast<int64_t>(p->end) - f->start + 1;
        if (next - 1 >= range.xLast) break;
        x = next;
        continue;
      }
      found = true;
      bestSum = sum;
      bestArea = area;
      at = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
      ++x;
    }
  }
  // The position and key are written after the whole scan, so a scan without a hit leaves both as
  // StartSearch left them.
  if (!found) return false;
  *out = at;
  best->key = (static_cast<uint64_t>(bestArea) << 32) + static_cast<uint64_t>(bestSum);
  return true;
}

}  // namespace printing

/*
 * Scans columns inward from the side that Side() names and takes the first one where the footprint
 * fits at some row. That first fit is also the best one, because the score grows with each column.
 * Occupy counts its calls, which makes the next search start from the opposite edge.
 */
#include "printing/place/platform_2d_alternate.h"

#include <climits>

namespace printing {

PlacementScore RasterizedPlatform2D_ALTERNATE_X::InitialScore() const {
  PlacementScore s;
  s.key = static_cast<uint64_t>(INT_MAX);
  return s;
}

bool RasterizedPlatform2D_ALTERNATE_X::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  return a.SignedKey() < b.SignedKey();
}

bool RasterizedPlatform2D_ALTERNATE_X::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                   GridPosition* out, PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  if (range.xLast < 0 || range.yLast < 0) return false;
  const int64_t w = fp.SizeX();
  const bool fromRight = Side() == 1;
  // In a grid 100 wide, a part 10 wide scores 0 at x = 90 from the right and 10 at x = 0 from the
  // left.
  auto score = [&](int64_t x) { return fromRight ? int64_t(gridSizeX) - w - x : x + w; };
  const int64_t first = fromRight ? range.xLast : 0;
  // A footprint without columns has no cells to collide, so it takes the first column and row 0
  // without a run search.
  if (w <= 0) {
    if (score(first) > best->SignedKey()) return false;
    *out = GridPosition{static_cast<int32_t>(first), 0, 0};
    best->key = static_cast<uint64_t>(score(first));
    return true;
  }
  for (int64_t n = 0; n <= range.xLast; ++n) {
    const int64_t x = fromRight ? range.xLast - n : n;
    const int64_t k = score(x);
    // K only grows along the scan.
    if (best->SignedKey() < k) return false;
    int64_t y = 0;
    if (!LowestFreeShift(fp, x, 0, range.yLast, &y)) continue;
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    best->key = static_cast<uint64_t>(k);
    return true;
  }
  return false;
}

void RasterizedPlatform2D_ALTERNATE_X::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed,
                                              int id) {
  ++occupyCount;
  MaxCornerRunPlatform2D::Occupy(footprint, x, y, z, fixed, id);
}

}  // namespace printing

/*
 * Searches for the position that keeps the occupied rectangle smallest, in square rings around the
 * centre or column by column from the left or right edge. A search starts from the score in *best,
 * so a further call with the same record succeeds by improving on it. The two column searches
 * share ScanColumnForArea and carry a running area and centroid distance from column to column,
 * while the ring search compares area alone. The extents they read grow as parts are occupied, so
 * a part has to be occupied before the next one is searched.
 */
#include "printing/place/platform_2d_minimize_area.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "core/image/image.h"
#include "core/io/png_handler.h"

namespace printing {
namespace {

// The distance half stays 0, so no candidate can win on distance against this record; the first
// one has to win on area.
PlacementScore AreaInitialScore() {
  PlacementScore s;
  s.key = static_cast<uint64_t>(INT_MAX);
  return s;
}

// Strict order without the search's tolerance: equal areas fall back to the smaller distance, and
// equal records do not beat each other.
bool AreaBeats(const PlacementScore& a, const PlacementScore& b) {
  return a.Primary() < b.Primary() || (a.Primary() == b.Primary() && a.Upper() < b.Upper());
}

// The running best of an area search: area in cells and squared centroid distance.
struct AreaBest {
  int64_t area = 0;
  uint64_t d2 = 0;
  bool taken = false;
};

// One column of the area searches: rows from 0 upwards, taking every free row
// whose area (occupied height times `width`) beats the best, or ties it within
// `limit` cells with a centroid nearer the corner. Area and distance grow with
// the row, so the first ineligible row ends the column. lowestFree(y, &free)
// is the column's collision walk from row y.
template <class LowestFree>
void ScanColumnForArea(int64_t x, int64_t width, int64_t height, int64_t maxY, int64_t yLast, int64_t dx,
                       int64_t cy, int64_t limit, LowestFree lowestFree, AreaBest* best, GridPosition* out,
                       PlacementScore* score) {
  // The column's best row can do no better than row 0 with the smallest
  // distance any row has: when even that is not eligible, the collision walk
  // is spared (the first row the walk would find ends the column).
  if (width >= 0 && height >= 0) {
    // Lower bounds for the column. With cy above zero the distance is least at row 0; otherwise
    // some row may bring cy + y to zero, so just dx counts. With best area 1000, limit 20 and best
    // distance 500, bounds of 990 and 500 skip the column, while an area bound of 970 is still
    // scanned.
    const int64_t leastArea = std::max<int64_t>(height, maxY) * width;
    const uint64_t leastD2 = static_cast<uint64_t>(dx * dx + (cy > 0 ? cy * cy : 0));
    if (leastArea >= best->area - limit && (leastArea > best->area + limit || leastD2 >= best->d2)) return;
  }
  int64_t y = 0;
  while (y <= yLast) {
    // y is both the start and the result, so the walk jumps straight to the next free row; false
    // means none is left up to yLast.
    if (!lowestFree(y, &y)) return;
    // Rows under the present height cost nothing: with height 10, maxY 30 and width 50, rows 0 to
    // 20 all give 1500 and differ by distance alone, while row 25 gives 35 * 50 = 1750.
    const int64_t area = std::max<int64_t>(y + height, maxY) * width;
    const int64_t d2 = dx * dx + (cy + y) * (cy + y);
    // With best 1000 and limit 20, an area of 975 wins outright, but 990 and even 1010 need a
    // smaller distance.
    const bool eligible = area < best->area - limit ||
                          (std::llabs(area - best->area) <= limit && static_cast<uint64_t>(d2) < best->d2);
    if (!eligible) return;
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    // Area goes in the low half and distance in the high half, as AreaBeats reads them back.
    score->key = static_cast<uint64_t>(static_cast<uint32_t>(area)) | (static_cast<uint64_t>(d2) << 32);
    best->area = area;
    best->d2 = static_cast<uint64_t>(d2);
    best->taken = true;
    ++y;
  }
}

}  // namespace

// ---- CENTER_MINIMIZE_AREA ----

PlacementScore RasterizedPlatform2D_CENTER_MINIMIZE_AREA::InitialScore() const { return AreaInitialScore(); }

// Here the whole key is the area, without a distance half, so it is compared as one signed number.
bool RasterizedPlatform2D_CENTER_MINIMIZE_AREA::CompareScore(const PlacementScore& a,
                                                             const PlacementScore& b) const {
  return a.SignedKey() < b.SignedKey();
}

bool RasterizedPlatform2D_CENTER_MINIMIZE_AREA::PlaceObject(const IRasterizedMesh* footprint,
                                                            const double cellSize[3], GridPosition* out,
                                                            PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  if (range.xLast < 0 || range.yLast < 0) return false;
  const int64_t w = fp.SizeX(), h = fp.SizeY();
  const int64_t xLast = range.xLast, yLast = range.yLast;
  const int64_t sx = gridSizeX / 2 - w / 2, sy = gridSizeY / 2 - h / 2;
  // The farthest ring that still reaches a start cell: sx = 40, xLast = 80, sy = 10 and yLast = 20
  // give 40.
  const int64_t rMax = std::max({sx, xLast - sx, sy, yLast - sy});
  const uint64_t entryKey = best->key;
  auto area = [&](int64_t x, int64_t y) {
    return (std::max<int64_t>(maxX, x + w) - std::min<int64_t>(minX, x)) *
           (std::max<int64_t>(maxY, y + h) - std::min<int64_t>(minY, y));
  };
  // Tries (x, y); true when it was free and better (and is now the best).
  auto tryCell = [&](int64_t x, int64_t y, int64_t* nextX) {
    *nextX = x + 1;
    // The area test is plain arithmetic and comes before the collision walk. Being strict, it
    // keeps the first of several equal cells.
    const int64_t a = area(x, y);
    if (a >= best->SignedKey()) return false;
    const GridRun* p = nullptr;
    const GridRun* f = nullptr;
    // On a collision the next x worth trying puts the part's run just past the platform's: p->end
    // = 30 and f->start = 2 give 29, where the run starts at 31. The maximum with x + 1 guarantees
    // progress.
    if (FindCollision(fp, static_cast<int>(y), static_cast<int>(x), &p, &f)) {
      *nextX = std::max<int64_t>(x + 1, static_cast<int64_t>(p->end) - f->start + 1);
      return false;
    }
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    best->key = static_cast<uint64_t>(a);
    return true;
  };
  // Walks a horizontal side of the ring, corners included, clipped to the usable range.
  auto side = [&](int64_t y, int64_t r, bool* taken) {
    if (y < 0 || y > yLast) return;
    int64_t x = std::max<int64_t>(sx - r, 0);
    const int64_t xEnd = std::min<int64_t>(sx + r, xLast);
    while (x <= xEnd) {
      int64_t next;
      if (tryCell(x, y, &next)) *taken = true;
      x = next;
    }
  };
  for (int64_t r = 0; r <= rMax; ++r) {
    bool taken = false;
    // The vertical sides leave out the corner rows, which side() covers. For r = 2 they span sy -
    // 1 to sy + 1; for r = 0 the span is empty and side() tests the centre cell once.
    const int64_t yFrom = std::max<int64_t>(sy - r + 1, 0), yTo = std::min<int64_t>(sy + r - 1, yLast);
    for (int64_t y = yFrom; y <= yTo; ++y) {
      int64_t ignored;
      const int64_t left = sx - r, right = sx + r;
      if (left >= 0 && left <= xLast && tryCell(left, y, &ignored)) taken = true;
      if (right >= 0 && right <= xLast && tryCell(right, y, &ignored)) taken = true;
    }
    side(sy - r, r, &taken);
    if (r > 0) side(sy + r, r, &taken);
    // Stops after the ring is complete, not at its first hit, so the smallest area within the ring
    // wins.
    if (taken) break;
  }
  // The key is written just when it gets smaller, so a changed key means *out was set.
  return best->key != entryKey;
}

// ---- MINIMIZE_AREA ----

PlacementScore RasterizedPlatform2D_MINIMIZE_AREA::InitialScore() const { return AreaInitialScore(); }

bool RasterizedPlatform2D_MINIMIZE_AREA::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  const uint8_t ra = a.RatedFlag(), rb = b.RatedFlag();
  if (ra == 0 && rb == 0) return AreaBeats(a, b);
  // A rated and an unrated record do not compare, whichever comes first.
  if (ra != 1 || rb != 1) return false;
  return RatedBeats(a, b);
}

bool RasterizedPlatform2D_MINIMIZE_AREA::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                     GridPosition* out, PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  if (range.xLast < 0 || range.yLast < 0) return false;
  int64_t cx, cy;
  Centroid(fp, true, &cx, &cy);
  const int64_t lim = CachedLimit(static_cast<double>(fp.SortKey()));
  // The rated case does no search: the part goes to the origin if its rating is accepted.
  if (RatingApplies()) {
    if (!RateFirstObject(fp, cx, cy, best)) return false;
    *out = GridPosition{0, 0, 0};
    return true;
  }
  const int64_t w = fp.SizeX(), h = fp.SizeY();
  // Seeding from *best makes this orientation compete, tolerance included, with the result already
  // held.
  AreaBest running{best->Primary(), best->Upper(), false};
  for (int64_t x = 0; x <= range.xLast; ++x) {
    const int64_t wx = std::max<int64_t>(x + w, maxX);
    // Wider positions can only be worse.
    if (lim + running.area < wx * maxY) break;
    const auto lowestFree = [&](int64_t y, int64_t* free) { return LowestFreeShift(fp, x, y, range.yLast, free); };
    ScanColumnForArea(x, wx, h, maxY, range.yLast, cx + x, cy, lim, lowestFree, &running, out, best);
  }
  return running.taken;
}

void RasterizedPlatform2D_MINIMIZE_AREA::ExportOccupancyImage(const std::wstring& path) const {
  // The product is taken in 64 bits; 16384 x 16384 cells is the largest square still drawn.
  if (gridSizeX <= 0 || gridSizeY <= 0 || static_cast<int64_t>(gridSizeX) * gridSizeY > (int64_t(1) << 28)) return;
  core::Image image(gridSizeX, gridSizeY, 1);
  image.SetZero();
  for (int x = 0; x < gridSizeX && static_cast<size_t>(x) < lines.size(); ++x)
    for (const GridRun* r = lines[x]; r; r = r->next)
      for (int y = std::max(0, r->start); y <= r->end && y < gridSizeY; ++y) *image.At(x, y) = 255;
  try {
    PNGHandler().ExportImage(path, image);
  } catch (...) {
    // A debugging aid: an unwritable path is not worth ending the run for.
  }
}

// ---- MINIMIZE_AREA_RIGHT ----

core::Vector3d RasterizedPlatform2D_MINIMIZE_AREA_RIGHT::OccupiedCentre(const double cellSize[3]) const {
  // Midpoint between minX and the right grid edge: grid 200, minX 120 and cell size 0.5 give 80.
  return {cellSize[0] * (static_cast<double>(gridSizeX) + minX) * 0.5, cellSize[1] * maxY * 0.5, 0};
}

PlacementScore RasterizedPlatform2D_MINIMIZE_AREA_RIGHT::InitialScore() const { return AreaInitialScore(); }

bool RasterizedPlatform2D_MINIMIZE_AREA_RIGHT::CompareScore(const PlacementScore& a,
                                                            const PlacementScore& b) const {
  // Two rated records hold signed rating sums; every other pair is an area order.
  if (a.RatedFlag() == 1 && b.RatedFlag() == 1) return RatedBeats(a, b);
  return AreaBeats(a, b);
}

bool RasterizedPlatform2D_MINIMIZE_AREA_RIGHT::PlaceObject(const IRasterizedMesh* footprint,
                                                           const double cellSize[3], GridPosition* out,
                                                           PlacementScore* best, int) {
  UsableRange range;
  if (!StartSearch(footprint, cellSize, out, best, &range)) return false;
  const IRasterizedMesh& fp = *footprint;
  if (range.xLast < 0 || range.yLast < 0) return false;
  int64_t cx, cy;
  Centroid(fp, true, &cx, &cy);
  const int64_t lim = CachedLimit(static_cast<double>(fp.SortKey()));
  if (RatingApplies()) {
    if (!RateFirstObject(fp, cx, cy, best)) return false;
    *out = GridPosition{range.xLast, 0, 0};
    return true;
  }
  const int64_t h = fp.SizeY();
  AreaBest running{best->Primary(), best->Upper(), false};
  for (int64_t x = range.xLast; x >= 0; --x) {
    // One less than the columns from the leftmost occupied one to the right edge.
    const int64_t wr = static_cast<int64_t>(gridSizeX) - 1 - std::min<int64_t>(minX, x);
    // Going left, wr does not shrink, so once the bound fails, the remaining columns fail too.
    if (lim + running.area < wr * maxY) break;
    const auto lowestFree = [&](int64_t y, int64_t* free) { return LowestFreeShift(fp, x, y, range.yLast, free); };
    // The horizontal distance is taken from the centroid to the right edge, so it grows as x
    // falls.
    ScanColumnForArea(x, wr, h, maxY, range.yLast, static_cast<int64_t>(gridSizeX) - (cx + x), cy, lim, lowestFree,
                      &running, out, best);
  }
  return running.taken;
}

void RasterizedPlatform2D_MINIMIZE_AREA_RIGHT::Occupy(const IRasterizedMesh* footprint, int x, int y, int z,
                                                      bool fixed, int id) {
  if (!footprint) return;
  Clip clip;
  if (!MergeFootprint(*footprint, x, y, &clip)) return;
  // Fixed items enter the run lists and are recorded, but leave the extents alone.
  if (!fixed) {
    minX = std::min(minX, x + clip.c0);
    // The remainder matters just for a part ending exactly at the right grid edge.
    if (static_cast<int64_t>(x) + footprint->SizeX() == gridSizeX)
      TakeEdgeRemainder(footprint->RestX(), &haveExtentRemainderX, &extentRemainderX);
    // Passing null for the x extent leaves that side to minX, since width here is measured from
    // the right.
    GrowMaxExtents(*footprint, x, y, clip, nullptr, &maxY);
  }
  RecordItem(footprint, x, y, z, fixed, id);
}

}  // namespace printing

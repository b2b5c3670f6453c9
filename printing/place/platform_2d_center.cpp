/*
 * Searches outward from a centre or a target, so that an early fit is also a near one. The two
 * CENTER strategies share PlaceByLineDistance, which tries lines by growing distance and asks
 * NearestFreeShift for the closest position on each. TargetPosFirst walks square rings around its
 * target instead and, within the first ring that has a fit, picks the smallest area of the joined
 * extents. Those extents come from Occupy, so its calls shape later TargetPosFirst scores.
 */
#include "printing/place/platform_2d_center.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace printing {

core::Vector3d CentredExtentsRunPlatform2D::OccupiedCentre(const double cellSize[3]) const {
  // The sums are formed in 64 bits, so two large extents cannot overflow before they are halved.
  return {cellSize[0] * static_cast<double>(int64_t(minX) + maxX) * 0.5,
          cellSize[1] * static_cast<double>(int64_t(minY) + maxY) * 0.5, 0};
}

PlacementScore CenteredRunPlatform2D::InitialScore() const {
  PlacementScore s;
  s.key = static_cast<uint64_t>(INT_MAX);
  return s;
}

bool CenteredRunPlatform2D::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  return a.SignedKey() < b.SignedKey();
}

void CentredExtentsRunPlatform2D::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) {
  if (!footprint) return;
  Clip clip;
  // When the merge reports failure, neither the extents nor the item records change. Fixed items
  // do block cells but leave the extents as they are.
  if (!MergeFootprint(*footprint, x, y, &clip)) return;
  if (!fixed) GrowCentredExtents(*footprint, x, y, clip, &minX, &maxX, &minY, &maxY);
  RecordItem(footprint, x, y, z, fixed, id);
}

// Looks forward from the centre first, then backward within the distance already found, so a tie
// goes to the forward side. If neither side has room it returns false with *shift set to 0.
bool CenteredRunPlatform2D::NearestFreeShift(const IRasterizedMesh& fp, int64_t line, int64_t centre, int64_t last,
                                             int64_t* shift, bool* forward) const {
  bool found = false;
  int64_t ahead = 0;
  for (int64_t t = centre; t <= last;) {
    const GridRun* p = nullptr;
    const GridRun* f = nullptr;
    if (!FindCollision(fp, static_cast<int>(line), static_cast<int>(t), &p, &f)) {
      ahead = t;
      found = true;
      break;
    }
    // Jumps to the first shift that puts the colliding footprint run behind the platform run: run
    // end 14 and footprint start 2 give 13, so the run starts at 15. The shifts between would hit
    // the same run.
    t = int64_t(p->end) - f->start + 1;
  }
  // Backward positions count only when strictly nearer than the forward one.
  const int64_t bound = found && 2 * centre - ahead >= 0 ? 2 * centre - ahead : -1;
  for (int64_t t = centre - 1; t > bound;) {
    const GridRun* p = nullptr;
    const GridRun* f = nullptr;
    if (!FindCollision(fp, static_cast<int>(line), static_cast<int>(t), &p, &f)) {
      *shift = t;
      *forward = false;
      return true;
    }
    // Mirror of the forward jump: run start 10 and footprint end 4 give 5, so the footprint run
    // ends at 9.
    t = int64_t(p->start) - f->end - 1;
  }
  *shift = ahead;
  *forward = true;
  return found;
}

bool CenteredRunPlatform2D::PlaceByLineDistance(const IRasterizedMesh* footprint, const double cellSize[3],
                                                GridPosition* out, PlacementScore* best) {
  if (!footprint || !out || !best) return false;
  const IRasterizedMesh& fp = *footprint;
  UsableRange range;
  if (!ComputeUsableRange(fp, cellSize, &range) || range.xLast < 0 || range.yLast < 0) return false;
  const int64_t cx0 = CentredX(fp), cy0 = CentredY(fp);
  const bool rows = lineKind == kMeshKind2D_Y;
  const int64_t centre = rows ? cy0 : cx0, last = rows ? range.yLast : range.xLast;
  // An earlier orientation's distance bounds the lines tried: only strictly nearer ones.
  const int64_t n = std::min<int64_t>(std::max<int64_t>(last - centre, centre) + 1, static_cast<int32_t>(best->key));
  // Distances grow, so the first line with a fit is the best one and ends the search. Of two
  // equally distant lines the lower is tried first.
  for (int64_t k = 0; k < n; ++k)
    for (int64_t line : {centre - k, centre + k})
      if (line >= 0 && line <= last && SearchLine(fp, line, cx0, cy0, range, out, best)) return true;
  return false;
}

// ---- CENTER_MINIMIZE_Y ----

bool RasterizedPlatform2D_CENTER_MINIMIZE_Y::SearchRow(const IRasterizedMesh& fp, int64_t row, int64_t cx0,
                                                       int64_t cy0, int64_t xMax, GridPosition* out,
                                                       PlacementScore* best) const {
  int64_t x = 0;
  bool rightward = false;
  if (!NearestFreeShift(fp, row, cx0, xMax, &x, &rightward)) return false;
  *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(row), 0};
  // The score is the row distance alone; how far the part sits from the centre along the row does
  // not enter it.
  best->key = static_cast<uint64_t>(std::llabs(row - cy0));
  if (rightward) best->word2 = best->word3 = 0;
  return true;
}

bool RasterizedPlatform2D_CENTER_MINIMIZE_Y::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                         GridPosition* out, PlacementScore* best, int) {
  return PlaceByLineDistance(footprint, cellSize, out, best);
}

bool RasterizedPlatform2D_CENTER_MINIMIZE_Y::SearchLine(const IRasterizedMesh& fp, int64_t line, int64_t cx0,
                                                        int64_t cy0, const UsableRange& range, GridPosition* out,
                                                        PlacementScore* best) const {
  return SearchRow(fp, line, cx0, cy0, range.xLast, out, best);
}

// ---- CENTER_MINIMIZE_X ----

bool RasterizedPlatform2D_CENTER_MINIMIZE_X::SearchColumn(const IRasterizedMesh& fp, int64_t column, int64_t cx0,
                                                          int64_t cy0, int64_t yMax, GridPosition* out,
                                                          PlacementScore* best) const {
  int64_t y = 0;
  bool upward = false;
  if (!NearestFreeShift(fp, column, cy0, yMax, &y, &upward)) return false;
  *out = GridPosition{static_cast<int32_t>(column), static_cast<int32_t>(y), 0};
  // Counterpart of SearchRow: the score is the column distance, and the row only has to be the
  // nearest free one.
  best->key = static_cast<uint64_t>(std::llabs(column - cx0));
  return true;
}

bool RasterizedPlatform2D_CENTER_MINIMIZE_X::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                         GridPosition* out, PlacementScore* best, int) {
  return PlaceByLineDistance(footprint, cellSize, out, best);
}

bool RasterizedPlatform2D_CENTER_MINIMIZE_X::SearchLine(const IRasterizedMesh& fp, int64_t line, int64_t cx0,
                                                        int64_t cy0, const UsableRange& range, GridPosition* out,
                                                        PlacementScore* best) const {
  return SearchColumn(fp, line, cx0, cy0, range.yLast, out, best);
}

// ---- TargetPosFirst ----

void RasterizedPlatform2D_TargetPosFirst::ClearGrid() {
  RasterizedPlatform2D_CENTER_MINIMIZE_Y::ClearGrid();
  targetX = targetY = 0;
}

bool RasterizedPlatform2D_TargetPosFirst::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                      GridPosition* out, PlacementScore* best, int) {
  if (!footprint || !out || !best) return false;
  const IRasterizedMesh& fp = *footprint;
  UsableRange range;
  if (!ComputeUsableRange(fp, cellSize, &range) || range.xLast < 0 || range.yLast < 0) return false;
  const int64_t w = fp.SizeX(), d = fp.SizeY();
  const int64_t xMax = range.xLast, yMax = range.yLast;
  // Start cell that centres the footprint on the target. It may lie outside the usable range,
  // which is why the ring positions are checked against the range later.
  const int64_t K = targetX - (w >> 1), T = targetY - (d >> 1);
  // Ring number that reaches the farthest edge of the usable range, so the rings together cover
  // every position.
  const int64_t R = std::max({xMax - K, K, yMax - T, T});
  // Added to x and y these give the offset of the footprint's middle from the grid's middle: 100
  // columns, width 20 and x = 40 give -40 + 40 = 0.
  const int64_t U = w / 2 - gridSizeX / 2, S = d / 2 - gridSizeY / 2;
  const uint64_t entry = best->key;
  int64_t bestArea = best->SignedKey();
  // A direction of practically zero length switches the side filter off.
  const bool anySide = !(std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                   direction[2] * direction[2]) >= 2.220446049250313e-16);
  enum class Result { kFiltered, kFree, kBlocked };
  // Set by the collision test in examine, so they may be read only after a kBlocked result; a
  // filtered position leaves older pointers in place.
  const GridRun* blockP = nullptr;
  const GridRun* blockF = nullptr;
  auto examine = [&](int64_t x, int64_t y) {
    const double h = static_cast<double>(U + x), v = static_cast<double>(S + y);
    const double len = std::sqrt(h * h + v * v);
    // Keeps positions less than 90 degrees off the direction. One right at the grid's middle has
    // no direction of its own and passes.
    if (!anySide && !(len < 2.220446049250313e-16) &&
        !((h / len) * direction[0] + (v / len) * direction[1] + (0 / len) * direction[2] > 0))
      return Result::kFiltered;
    // Area of the box around the present extents and this footprint. Extents 10 to 30 by 10 to 20
    // with a 10 by 10 part at (30, 10) give 30 * 10 = 300.
    const int64_t area = (std::max<int64_t>(maxX, x + w) - std::min<int64_t>(minX, x)) *
                         (std::max<int64_t>(maxY, y + d) - std::min<int64_t>(minY, y));
    // This cheap test comes before the collision test. It also demands a strictly smaller area, so
    // any accepted position changes the key.
    if (area >= bestArea) return Result::kFiltered;
    if (FindCollision(fp, static_cast<int>(y), static_cast<int>(x), &blockP, &blockF)) return Result::kBlocked;
    *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    best->key = static_cast<uint64_t>(area);
    bestArea = area;
    return Result::kFree;
  };
  for (int64_t j = 0; j <= R; ++j) {
    bool taken = false;
    const int64_t xl = K - j, xr = K + j, yb = T - j, yt = T + j;
    if (!(xl < 0 && xr > xMax)) {
      // The sides leave out the corners, which belong to the rows below, so no position is
      // examined twice.
      for (int64_t k = std::max<int64_t>(yb + 1, 0); k <= std::min<int64_t>(yt - 1, yMax); ++k) {
        bool skipRight = false;
        // Ring sides outside the usable columns are not positions at all.
        if (xl >= 0 && xl <= xMax) {
          const Result r = examine(xl, k);
          // With run end 20 and footprint start 0, a block at xl = 8 also rules out xr = 14, since
          // the footprint run still starts inside that run.
          taken |= r == Result::kFree;
          // The same platform run blocks the right-hand side as well.
          skipRight = r == Result::kBlocked && xr < int64_t(blockP->end) - blockF->start;
        }
        if (xr >= 0 && xr <= xMax && !skipRight) taken |= examine(xr, k) == Result::kFree;
      }
    }
    for (int64_t y : {yb, yt}) {
      // Ring 0 is a single cell and its two rows coincide, so the second is left out.
      if (y == yt && j == 0) break;
      if (y < 0 || y > yMax) continue;
      for (int64_t x = std::max<int64_t>(xl, 0); x <= std::min(xr, xMax);) {
        const Result r = examine(x, y);
        taken |= r == Result::kFree;
        // A blocked position jumps past the run, and x + 1 guarantees progress. Filtered and free
        // ones advance by one cell, because the next may have a smaller area.
        x = r == Result::kBlocked ? std::max(x + 1, int64_t(blockP->end) - blockF->start + 1) : x + 1;
      }
    }
    // The whole ring is examined before stopping, so the smallest area in it wins, while a larger
    // ring is not tried even if its area would be smaller.
    if (taken) break;
  }
  // The key differs from its entry value exactly when a position was accepted.
  return best->key != entry;
}

}  // namespace printing

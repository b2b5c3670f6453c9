#include "printing/place/platform_2d_center.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace printing {

core::Vector3d CenteredRunPlatform2D::OccupiedCentre(const double cellSize[3]) const {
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

void CenteredRunPlatform2D::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) {
  if (!footprint) return;
  Clip clip;
  if (!MergeFootprint(*footprint, x, y, &clip)) return;
  if (!fixed) {
    GrowMaxExtents(*footprint, x, y, clip, &maxX, &maxY);
    minX = std::min(minX, x + clip.c0);
    minY = std::min(minY, y + clip.r0);
  }
  RecordItem(footprint, x, y, z, fixed, id);
}

// ---- CENTER_MINIMIZE_Y ----

bool RasterizedPlatform2D_CENTER_MINIMIZE_Y::SearchRow(const IRasterizedMesh& fp, int64_t row, int64_t cx0,
                                                       int64_t cy0, int64_t xMax, GridPosition* out,
                                                       PlacementScore* best) const {
  const int64_t d = std::llabs(row - cy0);
  bool right = false;
  int64_t xr = 0;
  if (cx0 <= xMax) {
    for (int64_t x = cx0; x <= xMax;) {
      const GridRun* p = nullptr;
      const GridRun* f = nullptr;
      if (!FindCollision(fp, static_cast<int>(row), static_cast<int>(x), &p, &f)) {
        xr = x;
        right = true;
        break;
      }
      x = int64_t(p->end) - f->start + 1;
    }
  }
  if (right) {
    *out = GridPosition{static_cast<int32_t>(xr), static_cast<int32_t>(row), 0};
    best->key = static_cast<uint64_t>(d);
    best->word2 = best->word3 = 0;
  }
  const int64_t bound = right && 2 * cx0 - xr >= 0 ? 2 * cx0 - xr : -1;
  for (int64_t x = cx0 - 1; x > bound;) {
    const GridRun* p = nullptr;
    const GridRun* f = nullptr;
    if (!FindCollision(fp, static_cast<int>(row), static_cast<int>(x), &p, &f)) {
      *out = GridPosition{static_cast<int32_t>(x), static_cast<int32_t>(row), 0};
      best->key = static_cast<uint64_t>(d);
      return true;
    }
    x = int64_t(p->start) - f->end - 1;
  }
  return right;
}

bool RasterizedPlatform2D_CENTER_MINIMIZE_Y::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                         GridPosition* out, PlacementScore* best, int) {
  if (!footprint || !out || !best) return false;
  const IRasterizedMesh& fp = *footprint;
  UsableRange range;
  if (!ComputeUsableRange(fp, cellSize, &range) || range.xLast < 0 || range.yLast < 0) return false;
  const int64_t cx0 = CentredX(fp), cy0 = CentredY(fp);
  const int64_t n = std::min<int64_t>(std::max<int64_t>(range.yLast - cy0, cy0) + 1, static_cast<int32_t>(best->key));
  for (int64_t k = 0; k < n; ++k)
    for (int64_t row : {cy0 - k, cy0 + k})
      if (row >= 0 && row <= range.yLast && SearchRow(fp, row, cx0, cy0, range.xLast, out, best)) return true;
  return false;
}

// ---- CENTER_MINIMIZE_X ----

bool RasterizedPlatform2D_CENTER_MINIMIZE_X::SearchColumn(const IRasterizedMesh& fp, int64_t column, int64_t cx0,
                                                          int64_t cy0, int64_t yMax, GridPosition* out,
                                                          PlacementScore* best) const {
  const int64_t d = std::llabs(column - cx0);
  bool up = false;
  int64_t yu = 0;
  if (cy0 <= yMax) {
    for (int64_t y = cy0; y <= yMax;) {
      const GridRun* p = nullptr;
      const GridRun* f = nullptr;
      if (!FindCollision(fp, static_cast<int>(column), static_cast<int>(y), &p, &f)) {
        yu = y;
        up = true;
        break;
      }
      y = int64_t(p->end) - f->start + 1;
    }
  }
  if (up) {
    *out = GridPosition{static_cast<int32_t>(column), static_cast<int32_t>(yu), 0};
    best->key = static_cast<uint64_t>(d);
  }
  const int64_t bound = up && 2 * cy0 - yu >= 0 ? 2 * cy0 - yu : -1;
  for (int64_t y = cy0 - 1; y > bound;) {
    const GridRun* p = nullptr;
    const GridRun* f = nullptr;
    if (!FindCollision(fp, static_cast<int>(column), static_cast<int>(y), &p, &f)) {
      *out = GridPosition{static_cast<int32_t>(column), static_cast<int32_t>(y), 0};
      best->key = static_cast<uint64_t>(d);
      return true;
    }
    y = int64_t(p->start) - f->end - 1;
  }
  return up;
}

bool RasterizedPlatform2D_CENTER_MINIMIZE_X::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                         GridPosition* out, PlacementScore* best, int) {
  if (!footprint || !out || !best) return false;
  const IRasterizedMesh& fp = *footprint;
  UsableRange range;
  if (!ComputeUsableRange(fp, cellSize, &range) || range.xLast < 0 || range.yLast < 0) return false;
  const int64_t cx0 = CentredX(fp), cy0 = CentredY(fp);
  const int64_t n = std::min<int64_t>(std::max<int64_t>(range.xLast - cx0, cx0) + 1, static_cast<int32_t>(best->key));
  for (int64_t k = 0; k < n; ++k)
    for (int64_t column : {cx0 - k, cx0 + k})
      if (column >= 0 && column <= range.xLast && SearchColumn(fp, column, cx0, cy0, range.yLast, out, best))
        return true;
  return false;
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
  const int64_t K = targetX - (w >> 1), T = targetY - (d >> 1);
  const int64_t R = std::max({xMax - K, K, yMax - T, T});
  const int64_t U = w / 2 - gridSizeX / 2, S = d / 2 - gridSizeY / 2;
  const uint64_t entry = best->key;
  int64_t bestArea = best->SignedKey();
  enum class Result { kFiltered, kFree, kBlocked };
  const GridRun* blockP = nullptr;
  const GridRun* blockF = nullptr;
  auto examine = [&](int64_t x, int64_t y) {
    const double h = static_cast<double>(U + x), v = static_cast<double>(S + y);
    const double len = std::sqrt(h * h + v * v);
    if (!(len < 2.220446049250313e-16) &&
        !((h / len) * direction[0] + (v / len) * direction[1] + (0 / len) * direction[2] > 0))
      return Result::kFiltered;
    const int64_t area = (std::max<int64_t>(maxX, x + w) - std::min<int64_t>(minX, x)) *
                         (std::max<int64_t>(maxY, y + d) - std::min<int64_t>(minY, y));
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
      for (int64_t k = std::max<int64_t>(yb + 1, 0); k <= std::min<int64_t>(yt - 1, yMax); ++k) {
        bool skipRight = false;
        if (xl >= 0) {
          const Result r = examine(xl, k);
          taken |= r == Result::kFree;
          // The same platform run blocks the right-hand side as well.
          skipRight = r == Result::kBlocked && xr < int64_t(blockP->end) - blockF->start;
        }
        if (xr <= xMax && !skipRight) taken |= examine(xr, k) == Result::kFree;
      }
    }
    for (int64_t y : {yb, yt}) {
      if (y == yt && j == 0) break;
      if (y < 0 || y > yMax) continue;
      for (int64_t x = std::max<int64_t>(xl, 0); x <= std::min(xr, xMax);) {
        const Result r = examine(x, y);
        taken |= r == Result::kFree;
        x = r == Result::kBlocked ? std::max(x + 1, int64_t(blockP->end) - blockF->start + 1) : x + 1;
      }
    }
    if (taken) break;
  }
  return best->key != entry;
}

}  // namespace printing

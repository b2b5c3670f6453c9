/*
 * Places axis-aligned boxes at the lowest base layer they can take and records them in a
 * per-column grid. Init sizes the grid; Occupy then writes box tops, fixed layer runs and layer
 * areas, and PlaceObject reads them without changing them, so a position it returns counts only
 * once the caller passes it to Occupy. PlaceObject scans start cells in parallel, one walk along y
 * for each x, and merges the workers' results under a total order that depends on the strategy.
 * Scores hold a base layer as their key, lower being better.
 */
#include "printing/place/platform_3d_bounding_box.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "core/base/parallel.h"
#include "printing/place/grid_steps.h"
#include "printing/place/rasterized_mesh_box.h"

namespace printing {

// The columns own their runs through raw pointers, so dropping the vector alone would leak them.
RasterizedPlatform3DBoundingBoxBase::~RasterizedPlatform3DBoundingBoxBase() {
  for (GridRun*& head : columnRuns) FreeRunList(head);
}

// Reads the grid size, so it must run after the size is set. For the centre order the empty box
// starts as a point in the middle of the grid and grows both ways; the other orders grow from the
// origin.
void RasterizedPlatform3DBoundingBoxBase::ResetBounds() {
  if (order == Order::kCenter) {
    minX = maxX = gridSizeX / 2;
    minY = maxY = gridSizeY / 2;
  } else {
    minX = maxX = minY = maxY = 0;
  }
  maxZ = 0;
}

bool RasterizedPlatform3DBoundingBoxBase::Init(int nx, int ny, int nz) {
  // This also puts the layer-area limits back to -1, so SetLayerAreaLimits has to be called after
  // Init. A refused size leaves the columns empty.
  ClearGrid();
  // The product is taken in 64 bits because two valid int sizes can overflow 32. INT32_MAX passes
  // as a height since it means unbounded, and no per-layer array is allocated for it.
  if (nx < 0 || ny < 0 || nz < 0 || int64_t(nx) * ny > kMaxPlatformLines ||
      (nz != INT32_MAX && nz > kMaxFootprintCells))
    return false;
  const size_t n = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  columnTop.assign(n, -1);
  columnRuns.assign(n, nullptr);
  gridSizeX = nx;
  gridSizeY = ny;
  gridSizeZ = nz;
  if (Bounded()) layerAreas.assign(static_cast<size_t>(nz), 0.0);
  ResetBounds();
  return true;
}

void RasterizedPlatform3DBoundingBoxBase::SetLayerAreaLimits(double threshold, double limitArea) {
  fillThreshold = threshold;
  layerAreaLimit = limitArea;
}

int RasterizedPlatform3DBoundingBoxBase::MaxX() const { return maxX - minX; }
int RasterizedPlatform3DBoundingBoxBase::MaxY() const { return maxY - minY; }
int RasterizedPlatform3DBoundingBoxBase::MaxZ() const { return maxZ; }

core::Vector3d RasterizedPlatform3DBoundingBoxBase::OccupiedCentre(const double cellSize[3]) const {
  // Half the sum of both ends, in 64 bits to avoid overflow: minX 40, maxX 60 and a cell of 0.5
  // give 100 * 0.5 * 0.5 = 25. The height is measured from layer 0.
  return {static_cast<double>(int64_t(minX) + maxX) * cellSize[0] * 0.5,
          static_cast<double>(int64_t(minY) + maxY) * cellSize[1] * 0.5, maxZ * cellSize[2] * 0.5};
}

PlacementScore RasterizedPlatform3DBoundingBoxBase::InitialScore() const {
  PlacementScore s;
  // PlaceObject takes the key as an exclusive upper bound on the base, so this start value admits
  // every base below INT32_MAX.
  s.key = static_cast<uint64_t>(INT32_MAX);
  return s;
}

bool RasterizedPlatform3DBoundingBoxBase::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  return a.SignedKey() < b.SignedKey();
}

bool RasterizedPlatform3DBoundingBoxBase::AcceptsMeshKind(int kind) const {
  // Only kinds that are both 2D and bounding-box are refused.
  return !(IsPlatform2DStrategy(kind) && IsBoundingBoxStrategy(kind));
}

IRasterizedMesh* RasterizedPlatform3DBoundingBoxBase::CreateRasterizedMesh() const {
  return new RasterizedMesh3D_BOUNDINGBOX();
}

void RasterizedPlatform3DBoundingBoxBase::ClearGrid() {
  for (GridRun*& head : columnRuns) FreeRunList(head);
  columnRuns.clear();
  columnTop.clear();
  layerAreas.clear();
  fillThreshold = layerAreaLimit = -1;
  RasterizedPlatformBase::ClearGrid();
  minX = maxX = minY = maxY = maxZ = 0;
}

void RasterizedPlatform3DBoundingBoxBase::ResetGrid() {
  // The heads stay in the vector here, so this relies on FreeRunList leaving each of them null.
  // Grid size and layer-area limits are kept, unlike in ClearGrid.
  for (GridRun*& head : columnRuns) FreeRunList(head);
  std::fill(columnTop.begin(), columnTop.end(), -1);
  std::fill(layerAreas.begin(), layerAreas.end(), 0.0);
  RasterizedPlatformBase::ResetGrid();
  ResetBounds();
}

void RasterizedPlatform3DBoundingBoxBase::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed,
                                                 int id) {
  if (!footprint) return;
  const IRasterizedMesh& f = *footprint;
  const int64_t x0 = std::max(x, 0), x1 = std::min<int64_t>(gridSizeX, int64_t(x) + f.SizeX());
  const int64_t y0 = std::max(y, 0), y1 = std::min<int64_t>(gridSizeY, int64_t(y) + f.SizeY());
  const int64_t z0 = std::max(z, 0), z1 = std::min<int64_t>(gridSizeZ, int64_t(z) + f.SizeZ());
  // A box wholly outside the grid, or empty on some axis, leaves no trace: no item is recorded
  // either.
  if (x0 >= x1 || y0 >= y1 || z0 >= z1) return;
  for (int64_t j = y0; j < y1; ++j) {
    for (int64_t i = x0; i < x1; ++i) {
      const size_t column = static_cast<size_t>(i + int64_t(gridSizeX) * j);
      if (fixed) {
        GridRun* cursor = nullptr;
        // Runs store an inclusive last layer, hence z1 - 1, while columnTop stores the exclusive
        // end z1.
        MergeRun(columnRuns[column], cursor, static_cast<int32_t>(z0), static_cast<int32_t>(z1 - 1));
      } else {
        // The new end replaces the old top without a comparison, which suits bases from
        // PlaceObject, as they lie above the top of every column covered. A box on layers 0 to 4
        // stores 5, and the next base is 5 + 1 = 6.
        columnTop[column] = static_cast<int32_t>(z1);
        GridRun*& head = columnRuns[column];
        // Searches start above the column top, so runs ending below it can no longer matter and
        // are freed.
        while (head && head->end < z1) {
          GridRun* gone = head;
          head = head->next;
          delete gone;
        }
      }
    }
  }
  // Fixed items do not grow the occupied box. The remainder kept for an axis is that of the box
  // that last raised its maximum; one ending on the same cell changes nothing.
  if (!fixed) {
    if (x1 > maxX) {
      maxX = static_cast<int32_t>(x1);
      extentRemainderX = f.RestX();
    }
    if (y1 > maxY) {
      maxY = static_cast<int32_t>(y1);
      extentRemainderY = f.RestY();
    }
    if (z1 > maxZ) {
      maxZ = static_cast<int32_t>(z1);
      extentRemainderZ = f.RestZ();
    }
    if (order == Order::kCenter) {
      minX = std::min<int32_t>(minX, static_cast<int32_t>(x0));
      minY = std::min<int32_t>(minY, static_cast<int32_t>(y0));
    }
  }
  if (!layerAreas.empty())
    for (int64_t k = z0; k < z1; ++k) layerAreas[static_cast<size_t>(k)] += f.LayerArea(0);
  RecordItem(footprint, x, y, z, fixed, id);
}

namespace {

struct BoxPosition {
  // INT64_MAX marks that no position has been found.
  int64_t z = INT64_MAX;
  int64_t dist = 0;
  int32_t x = 0, y = 0;
};

// Lowest base >= n at which layers [base, base + mz - 1] miss every run of the
// column; stops once past zLimit.
int64_t LowestFreeBase(const GridRun* runs, int64_t n, int64_t mz, int64_t zLimit) {
  // Needs runs sorted by layer. With runs [2,4] and [6,9], n = 0 and mz = 3, layers 0 to 2 hit the
  // first run, so n becomes 5; layers 5 to 7 hit the second, so the result is 10. A result above
  // zLimit means only that no base fits, as the scan stops early.
  for (const GridRun* r = runs; r && n <= zLimit; r = r->next) {
    if (r->end < n) continue;
    if (r->start > n + mz - 1) break;
    n = int64_t(r->end) + 1;
  }
  return n;
}

}  // namespace

bool RasterizedPlatform3DBoundingBoxBase::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                      GridPosition* out, PlacementScore* best, int) {
  if (!footprint || !out || !best) return false;
  const IRasterizedMesh& f = *footprint;
  const int64_t mx = f.SizeX(), my = f.SizeY(), mz = f.SizeZ();
  // A box without width or depth occupies nothing and has no sound position.
  if (mx <= 0 || my <= 0) return false;
  const int64_t nx = gridSizeX, ny = gridSizeY, nz = gridSizeZ;
  // Lengths beyond whole cells can move the last start cell, so a box may reach past the grid
  // edge; the loops below skip such cells.
  const int64_t xs = DivideByStep(areaRemainderX - f.RestX(), cellSize[0]).first;
  const int64_t ys = DivideByStep(areaRemainderY - f.RestY(), cellSize[1]).first;
  int64_t zLimit = INT32_MAX, a0 = INT32_MAX;
  if (Bounded()) {
    zLimit = nz - mz + DivideByStep(areaRemainderZ - f.RestZ(), cellSize[2]).first;
    a0 = zLimit + 1;
  }
  // Exclusive bound on the base: it must fit the height and beat the caller's score. With 100
  // layers, a 20-layer box and no remainder shift, zLimit is 80 and a0 is 81; a key of 50 then
  // leaves bases 0 to 49.
  const int64_t A = std::min<int64_t>(a0, best->SignedKey());
  // Allowed bases under the layer-area limit, as the next allowed base >= z
  // (A when none below A).
  std::vector<int64_t> nextAllowed;
  const bool filter = fillThreshold >= 0 && layerAreaLimit > 0 && !layerAreas.empty();
  if (filter) {
    std::vector<unsigned char> allowed(static_cast<size_t>(nz), 0);
    if (nz - mz >= 0) {
      if (mz <= 0) {
        std::fill(allowed.begin(), allowed.end(), 1);
      } else {
        const double smallest = f.MinLayerArea();
        int64_t d = 0;
        while (d <= nz - mz) {
          int64_t failed = -1;
          for (int64_t k = 0; k < mz; ++k)
            if (layerAreas[static_cast<size_t>(d + k)] + f.LayerArea(static_cast<int>(k)) > layerAreaLimit) {
              failed = k;
              break;
            }
          if (failed < 0) {
            allowed[static_cast<size_t>(d++)] = 1;
            continue;
          }
          // If even the part's smallest layer overfills the failing layer, every base covering
          // that layer fails too, so the scan jumps past it: d = 3 with failed = 4 continues at 8.
          // Otherwise it moves up by one.
          d += (layerAreas[static_cast<size_t>(d + failed)] + smallest > layerAreaLimit ? failed : 0) + 1;
        }
      }
    }
    // The extra last entry is the sentinel that the backward pass starts from. With layers 0 and 3
    // allowed out of 5 and A = 5, the table reads 0, 3, 3, 3, 5, 5.
    nextAllowed.assign(static_cast<size_t>(nz) + 1, A);
    for (int64_t z = nz - 1; z >= 0; --z)
      nextAllowed[static_cast<size_t>(z)] =
          (allowed[static_cast<size_t>(z)] && z < A) ? z : nextAllowed[static_cast<size_t>(z) + 1];
  }
  auto adjust = [&](int64_t z) {
    if (!filter || z >= A) return z;
    return z < 0 ? nextAllowed[0] : (z >= nz ? A : nextAllowed[static_cast<size_t>(z)]);
  };
  const int64_t xMax = nx + xs - mx, yMax = ny + ys - my;
  if (xMax < 0 || yMax < 0 || A <= 0) return false;
  // Negated centred start cell, so cx0 + i is the offset from it: 100 cells and a 20-cell box give
  // -40, and i = 40 has distance 0.
  const int64_t cx0 = (mx - nx) / 2, cy0 = (my - ny) / 2;
  const Order ord = order;
  auto better = [ord](const BoxPosition& a, const BoxPosition& b) {
    if (a.z != b.z) return a.z < b.z;
    switch (ord) {
      case Order::kCorner:
        return a.x != b.x ? a.x < b.x : a.y < b.y;
      case Order::kCenter:
        if (a.dist != b.dist) return a.dist < b.dist;
        return a.x != b.x ? a.x < b.x : a.y < b.y;
      case Order::kTopRight:
        return a.y != b.y ? a.y > b.y : a.x > b.x;
    }
    return false;
  };
  auto column = [&](int64_t i, int64_t j, int64_t dx, int64_t dy) {
    return static_cast<size_t>((i + dx) + nx * (j + dy));
  };
  // Evaluation of one position: its lowest base and how many following
  // positions along the walk share a cell that alone rules them out.
  auto evaluate = [&](int64_t i, int64_t j, int64_t S, int64_t& b) {
    int64_t z = -1;
    b = 0;
    const bool topRight = ord == Order::kTopRight;
    const int64_t outerN = topRight ? my : mx, innerN = topRight ? mx : my;
    for (int64_t o = 0; o < outerN; ++o) {
      for (int64_t in = 0; in < innerN; ++in) {
        const int64_t dx = topRight ? mx - 1 - in : o;
        const int64_t dy = topRight ? my - 1 - o : in;
        if (i + dx >= nx || j + dy >= ny) continue;
        // Number of further steps of the walk that still cover this cell. With my = 10 and dy = 6
        // it is 6 when walking up, so the next start is j + 7; walking down it is 3, so the next
        // is j - 4.
        const int64_t c = topRight ? my - 1 - dy : dy;
        const size_t col = column(i, j, dx, dy);
        const int64_t t = columnTop[col];
        if (t >= z) {
          z = adjust(t + 1);
          b = c;
        } else if (ord == Order::kCenter) {
          if (t == z - 1) {
            if ((cy0 + j + dy) * (cy0 + j + dy) >= (cy0 + j) * (cy0 + j)) b = c;
          } else if (t >= S) {
            b = c;
          }
        } else if (t >= S || t == z - 1) {
          b = c;
        }
        if (const GridRun* runs = columnRuns[col]) {
          const int64_t n = LowestFreeBase(runs, t + 1, mz, zLimit);
          if (n > zLimit) {
            // A marks the position as impossible, since results from A upwards are rejected.
            z = A;
            b = c;
            break;
          }
          if (z <= n) b = c;
          z = std::max(z, n);
        }
      }
    }
    if (z < 0 || z >= A) return z;
    // The demands above are taken one cell at a time; a base moved up by one
    // column can land in another column's fixed run or on a base the layer-area
    // limit forbids. Settle such a position to its true lowest base.
    auto fits = [&](int64_t base) {
      if (filter && adjust(base) != base) return false;
      for (int64_t dx = 0; dx < mx && i + dx < nx; ++dx)
        for (int64_t dy = 0; dy < my && j + dy < ny; ++dy)
          if (LowestFreeBase(columnRuns[column(i, j, dx, dy)], base, mz, zLimit) != base) return false;
      return true;
    };
    // Example with mz = 3: one column has top 4 and asks for base 5, another has a fixed run [6,8]
    // and asks for 0. The maximum, 5, would cover layers 5 to 7 and hit the run, so the base
    // settles at 9.
    if (fits(z)) return z;
    // The higher base results from several demands together, so no single cell rules out the next
    // positions and the walk must go on by one step.
    b = 0;
    while (z < A) {
      z = adjust(z);
      if (z >= A) break;
      int64_t raised = z;
      for (int64_t dx = 0; dx < mx && i + dx < nx; ++dx)
        for (int64_t dy = 0; dy < my && j + dy < ny; ++dy)
          raised = std::max(raised, LowestFreeBase(columnRuns[column(i, j, dx, dy)], z, mz, zLimit));
      if (raised > zLimit) return A;
      if (raised == z && fits(z)) return z;
      // Each round either returns or moves z up, so the loop ends. Column tops need no new check,
      // because z already lies above them.
      z = raised;
    }
    return A;
  };

  std::mutex reduceMutex;
  BoxPosition found;
  auto body = [&](const core::IndexRange<int64_t>& r) {
    BoxPosition local;
    for (int64_t i = r.begin(); i < r.end(); ++i) {
      // S: the best base found so far in this column walk, never another worker's.
      int64_t S = A;
      int64_t j = ord == Order::kTopRight ? yMax : 0;
      while (ord == Order::kTopRight ? j >= 0 : j <= yMax) {
        int64_t b = 0;
        const int64_t z = evaluate(i, j, S, b);
        if (z >= 0 && z < A) {
          BoxPosition p;
          p.z = z;
          p.dist = (cx0 + i) * (cx0 + i) + (cy0 + j) * (cy0 + j);
          p.x = static_cast<int32_t>(i);
          p.y = static_cast<int32_t>(j);
          if (local.z == INT64_MAX || better(p, local)) local = p;
          // Lowering S lets later positions in this walk skip columns whose top already forces a
          // higher base.
          S = std::min(S, z);
        }
        j += ord == Order::kTopRight ? -(b + 1) : b + 1;
      }
    }
    if (local.z == INT64_MAX) return;
    // Because ties are broken down to x and y, the order in which workers arrive here does not
    // change the result.
    std::lock_guard<std::mutex> lock(reduceMutex);
    if (found.z == INT64_MAX || better(local, found)) found = local;
  };
  {
    core::ParallelScope scope;
    core::ParallelForIsolated(
        static_cast<size_t>(std::max<int64_t>(xMax + 1, 0)), 1,
        [&](size_t begin, size_t end) {
          body(core::IndexRange<int64_t>(static_cast<int64_t>(begin), static_cast<int64_t>(end)));
        },
        0);
  }
  if (found.z == INT64_MAX) return false;
  *out = {found.x, found.y, static_cast<int32_t>(found.z)};
  // Passing the same score to another call accepts only a strictly lower base. When nothing is
  // found, both out and best stay as they were.
  best->key = static_cast<uint64_t>(found.z);
  return true;
}

}  // namespace printing

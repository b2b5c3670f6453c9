/*
 * Places parts by their boxes alone: for windows of neighbouring lanes it finds the nearest
 * packing position that clears both the lane levels and the fixed runs, and keeps the best window.
 * PlaceObject turns sizes and remainders into the last valid starts and hands them to SearchLow or
 * SearchHigh. Occupy then moves the levels for placed parts or merges runs for fixed items, which
 * is what later searches read. Init must have sized the lanes first, and parts are to be occupied
 * in the order they were placed, since each one replaces the level of its lanes.
 */
#include "printing/place/platform_2d_bounding_box.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "printing/place/grid_steps.h"
#include "printing/place/rasterized_mesh_box.h"

namespace printing {
namespace {

constexpr int32_t kUnbounded = INT_MAX;

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v))); }

// First run of the list that overlaps [lo, hi], or null.
const GridRun* FirstOverlap(const GridRun* list, int64_t lo, int64_t hi) {
  for (const GridRun* r = list; r; r = r->next)
    if (r->start <= hi && r->end >= lo) return r;
  return nullptr;
}

// Next window start after the one at s, skipping every start whose window
// still holds the blocker. Windows that start beyond the last lane all see
// empty lanes only and so score alike: after the first of them the search goes
// on at the last lane (descending) or ends (ascending, by returning a start
// beyond any bound).
int64_t NextWindow(int64_t s, int64_t blocker, bool descending, int64_t laneCount) {
  // The blocker index counts from the side the search moves towards. Descending from s = 10 with 4
  // lanes, blocker 1 is lane 12, so the next start is 8 and its window ends at lane 11. Ascending
  // from s = 4, blocker 2 is lane 6 and the next start is 7.
  if (descending) return s >= laneCount ? std::min(s - blocker - 1, laneCount - 1) : s - blocker - 1;
  return s >= laneCount ? std::numeric_limits<int64_t>::max() : s + blocker + 1;
}

}  // namespace

BoundingBoxPlatform2D::~BoundingBoxPlatform2D() { FreeLanes(); }

// Empties the lists but keeps the lanes: each head becomes null and the vectors keep their size.
void BoundingBoxPlatform2D::FreeLanes() {
  for (GridRun*& head : laneRuns) FreeRunList(head);
}

void BoundingBoxPlatform2D::ResetLanes() {
  FreeLanes();
  std::fill(laneLevels.begin(), laneLevels.end(), EmptyLevel());
  // Edges start at the side the parts are packed against, so that the first part moves them and an
  // empty platform reports an extent of 0. This reads the grid sizes, so they must be set before.
  edgeX = HighPacking() ? gridSizeX : 0;
  edgeY = (strategy == 102 || strategy == 104) ? gridSizeY : 0;
  edgeRestXKnown = edgeRestYKnown = false;
}

bool BoundingBoxPlatform2D::Init(int nx, int ny, int nz) {
  // Clearing comes before the size check, so a refused Init leaves a platform without lanes, not
  // the previous one.
  ClearGrid();
  const int lanes = strategy == 100 ? nx : ny;
  if (nx < 0 || ny < 0 || nz < 0 || lanes > kMaxPlatformLines) return false;
  // The sizes are stored before the lanes are filled because EmptyLevel() reads gridSizeX when
  // packing high.
  gridSizeX = nx;
  gridSizeY = ny;
  gridSizeZ = nz;
  laneRuns.assign(static_cast<size_t>(lanes), nullptr);
  laneLevels.assign(static_cast<size_t>(lanes), EmptyLevel());
  ResetLanes();
  return true;
}

// The extent is measured from the packing side: with 100 columns and the lowest occupied one at
// 70, high packing gives 30.
int BoundingBoxPlatform2D::MaxX() const { return HighPacking() ? gridSizeX - edgeX : edgeX; }

int BoundingBoxPlatform2D::MaxY() const {
  return (strategy == 102 || strategy == 104) ? gridSizeY - edgeY : edgeY;
}

core::Vector3d BoundingBoxPlatform2D::OccupiedCentre(const double cellSize[3]) const {
  // High packing takes the middle between the far side and the edge, so 100 columns with edge 70
  // centre on 85. The sum is formed in double because a grid size may be INT_MAX.
  const double a = HighPacking() ? static_cast<double>(gridSizeX) + edgeX : edgeX;
  const double b = (strategy == 102 || strategy == 104) ? static_cast<double>(gridSizeY) + edgeY : edgeY;
  return {cellSize[0] * a * 0.5, cellSize[1] * b * 0.5, 0};
}

PlacementScore BoundingBoxPlatform2D::InitialScore() const {
  PlacementScore s;
  // All bits set reads as -1 when signed, which lies below every column, so even a fit at column 0
  // beats it.
  s.key = HighPacking() ? ~uint64_t(0) : static_cast<uint64_t>(INT_MAX);
  return s;
}

bool BoundingBoxPlatform2D::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  return HighPacking() ? a.SignedKey() > b.SignedKey() : a.SignedKey() < b.SignedKey();
}

int BoundingBoxPlatform2D::PreferredMeshKind() const {
  return strategy == 100 ? kMeshKind2D_BoundingBoxY : kMeshKind2D_BoundingBoxX;
}

IRasterizedMesh* BoundingBoxPlatform2D::CreateRasterizedMesh() const {
  if (strategy == 100) return new RasterizedMesh2D_BOUNDINGBOX_Y();
  return new RasterizedMesh2D_BOUNDINGBOX_X();
}

// Removes the lanes themselves, so Init has to run again before parts can be placed; ResetGrid
// keeps the lanes and only empties them.
void BoundingBoxPlatform2D::ClearGrid() {
  FreeLanes();
  laneRuns.clear();
  laneLevels.clear();
  edgeX = edgeY = 0;
  edgeRestXKnown = edgeRestYKnown = false;
  RasterizedPlatformBase::ClearGrid();
}

void BoundingBoxPlatform2D::ResetGrid() {
  ResetLanes();
  RasterizedPlatformBase::ResetGrid();
}

bool BoundingBoxPlatform2D::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                        GridPosition* out, PlacementScore* best, int) {
  if (!footprint || !out || !best) return false;
  const IRasterizedMesh& fp = *footprint;
  const int64_t w = fp.SizeX(), h = fp.SizeY(), d = fp.SizeZ();
  // Last start at which the box still fits, with the fractions of a cell taken into account. For
  // 100 columns, a width of 20 and cell size 1, an area remainder of 0.3 against a footprint rest
  // of 0.5 leaves -0.2, which counts as -1 step and gives 79 instead of 80.
  int64_t bx = static_cast<int64_t>(gridSizeX) - w + DivideByStep(areaRemainderX - fp.RestX(), cellSize[0]).first;
  int64_t by = kUnbounded;
  if (gridSizeY != kUnbounded || HighPacking())
    by = static_cast<int64_t>(gridSizeY) - h + DivideByStep(areaRemainderY - fp.RestY(), cellSize[1]).first;
  if (gridSizeZ != kUnbounded) {
    // The extra height comes off the height remainder, as in the run-list strategies.
    const int64_t bz = static_cast<int64_t>(gridSizeZ) - d +
                       DivideByStep(areaRemainderZ - fp.RestZ() - fp.ExtraHeight(), cellSize[2]).first;
    if (bz < 0 && !acceptOversize) return false;
  }
  if (acceptOversize) {
    // An oversized box is tried at start 0 only. For 103 a negative row bound stays as it is, and
    // SearchHigh then finds nothing.
    if (bx < 0) bx = 0;
    if (by < 0 && strategy != 103) by = 0;
  }
  bx = std::min<int64_t>(bx, kUnbounded);
  by = std::min<int64_t>(by, kUnbounded);
  return HighPacking() ? SearchHigh(bx, by, fp, out, best) : SearchLow(bx, by, fp, out, best);
}

// Each window needs the largest start that its lanes demand, and the smallest need wins. Ties go
// to the window met first, as only a strictly smaller need replaces the best.
bool BoundingBoxPlatform2D::SearchLow(int64_t bx, int64_t by, const IRasterizedMesh& fp, GridPosition* out,
                                      PlacementScore* best) {
  const bool lanesAreColumns = strategy == 100;
  const int64_t laneBound = lanesAreColumns ? bx : by;   // last window start
  const int64_t packBound = lanesAreColumns ? by : bx;   // last packing start
  const int64_t across = lanesAreColumns ? fp.SizeX() : fp.SizeY();
  const int64_t along = lanesAreColumns ? fp.SizeY() : fp.SizeX();
  // Exclusive limit for the packing start. With a last start of 30 and a score of 12 from an
  // earlier orientation, only 0 to 11 are accepted.
  const int64_t packLimit = std::min<int64_t>(packBound == kUnbounded ? kUnbounded : packBound + 1,
                                              static_cast<int32_t>(best->Primary()));
  int64_t bestPos = packLimit, bestLane = -1;
  if (laneBound < 0) return false;
  const bool descending = strategy == 102;
  const int64_t laneCount = static_cast<int64_t>(laneLevels.size());
  int64_t s = descending ? laneBound : 0;
  while (descending ? s >= 0 : s <= laneBound) {
    int64_t need = 0, blocker = 0;
    for (int64_t i = 0; i < across; ++i) {
      const int64_t lane = descending ? s + across - 1 - i : s + i;
      // A window may reach past the grid; lanes out there hold nothing and demand nothing.
      if (lane < 0 || lane >= laneCount) continue;
      const int64_t level = laneLevels[lane];
      // The level is an exclusive end, so level 10 gives start 11 and leaves cell 10 empty, while
      // an empty lane (-1) gives 0.
      int64_t r = level + 1;
      if (r > need) {
        need = r;
        blocker = i;
      } else if (r > bestPos || r == need) {
        // Windows that still contain this lane cannot do better, so the blocker moves to it. The
        // furthest such lane gives the longest skip.
        blocker = i;
      }
      const GridRun* runs = laneRuns[lane];
      if (!runs) continue;
      bool failed = level >= packBound;
      while (!failed) {
        // Hops over fixed runs until the box fits. A box of 4 cells at 3 hits run [5, 9] and moves
        // to 10, directly behind it; the start only grows, so the loop ends.
        const GridRun* hit = FirstOverlap(runs, r, r + along - 1);
        if (!hit) break;
        r = static_cast<int64_t>(hit->end) + 1;
        failed = r > packBound;
      }
      if (failed) {
        // A need of packLimit can never be below bestPos, so the window is rejected, and the
        // blocker skips all windows that share this lane.
        need = packLimit;
        blocker = i;
        break;
      }
      if (r >= need) {
        blocker = i;
        need = r;
      }
    }
    if (need < bestPos) {
      bestPos = need;
      bestLane = s;
    }
    s = NextWindow(s, blocker, descending, laneCount);
  }
  if (bestPos >= packLimit) return false;
  *out = lanesAreColumns ? GridPosition{Clamp32(bestLane), Clamp32(bestPos), 0}
                         : GridPosition{Clamp32(bestPos), Clamp32(bestLane), 0};
  best->key = static_cast<uint64_t>(bestPos);
  return true;
}

bool BoundingBoxPlatform2D::SearchHigh(int64_t bx, int64_t by, const IRasterizedMesh& fp, GridPosition* out,
                                       PlacementScore* best) {
  const int64_t w = fp.SizeX(), h = fp.SizeY();
  // Another orientation of the same part may already hold the score: a window
  // must beat it, or a worse column would replace a better one. The initial
  // score reads as -1, so the first orientation takes any fit.
  const int64_t floor = std::max<int64_t>(-1, static_cast<int32_t>(best->Primary()));
  int64_t bestPos = floor, bestRow = -1;
  if (by < 0) return false;
  const bool descending = strategy == 104;
  const int64_t rowCount = static_cast<int64_t>(laneLevels.size());
  int64_t s = descending ? by : 0;
  while (descending ? s >= 0 : s <= by) {
    int64_t allow = bx, blocker = 0;
    bool failed = false;
    for (int64_t i = 0; i < h; ++i) {
      const int64_t row = descending ? s + h - 1 - i : s + i;
      if (row < 0 || row >= rowCount) continue;
      const int64_t level = laneLevels[row];
      // An untouched row allows the last start bx, which includes the remainder. Otherwise the box
      // ends right at the level: level 70 and width 20 give start 50.
      int64_t c = level == gridSizeX ? bx : level - w;
      if (c < 0 && acceptOversize) c = 0;
      if (const GridRun* runs = laneRuns[row]) {
        while (c >= 0) {
          const GridRun* hit = FirstOverlap(runs, c, c + w - 1);
          if (!hit) break;
          // Moves the box left until its last cell lies just before the run, the mirror image of
          // the hop in SearchLow.
          c = static_cast<int64_t>(hit->start) - w;
        }
      }
      if (c < 0) {
        failed = true;
        blocker = i;
        break;
      }
      // The window can go no further right than its tightest row allows, so the minimum is kept
      // here and the largest minimum wins below.
      if (c <= allow) {
        allow = c;
        blocker = i;
      } else if (c <= bestPos) {
        blocker = i;
      }
    }
    if (!failed && allow > bestPos) {
      bestPos = allow;
      bestRow = s;
    }
    s = NextWindow(s, blocker, descending, rowCount);
  }
  if (bestRow < 0) return false;
  *out = GridPosition{Clamp32(bestPos), Clamp32(bestRow), 0};
  best->key = static_cast<uint64_t>(bestPos);
  return true;
}

void BoundingBoxPlatform2D::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) {
  if (!footprint) return;
  const IRasterizedMesh& fp = *footprint;
  const int64_t x0 = std::max(x, 0), x1 = std::min<int64_t>(static_cast<int64_t>(x) + fp.SizeX(), gridSizeX);
  const int64_t y0 = std::max(y, 0), y1 = std::min<int64_t>(static_cast<int64_t>(y) + fp.SizeY(), gridSizeY);
  // A box wholly outside the grid changes no lane and is not recorded either.
  if (x0 >= x1 || y0 >= y1) return;
  const bool lanesAreColumns = strategy == 100;
  const int64_t laneFrom = lanesAreColumns ? x0 : y0, laneTo = lanesAreColumns ? x1 : y1;
  const int64_t packFrom = lanesAreColumns ? y0 : x0, packTo = lanesAreColumns ? y1 : x1;
  const int64_t laneCount = static_cast<int64_t>(laneLevels.size());
  for (int64_t lane = laneFrom; lane < laneTo && lane < laneCount; ++lane) {
    GridRun*& head = laneRuns[lane];
    if (fixed) {
      // Every lane is a list of its own, so the cursor starts afresh for each. Fixed items leave
      // levels and edges alone and act through their runs only.
      GridRun* cursor = nullptr;
      MergeRun(head, cursor, Clamp32(packFrom), Clamp32(packTo - 1));
      continue;
    }
    if (!HighPacking()) {
      laneLevels[lane] = Clamp32(packTo);
      // Runs wholly behind the new level can no longer stop a box.
      while (head && head->end < packTo) {
        GridRun* gone = head;
        head = head->next;
        delete gone;
      }
    } else {
      // Later boxes end at or before x0, so runs that start beyond it cannot stop them. Walking by
      // link lets FreeRunList cut the tail and null the pointer that led to it.
      laneLevels[lane] = Clamp32(x0);
      GridRun** link = &head;
      while (*link && (*link)->start <= x0) link = &(*link)->next;
      FreeRunList(*link);
    }
  }
  if (!fixed) {
    const auto raise = [](int64_t end, double rest, int32_t* edge, double* remainder) {
      if (end > *edge) {
        *edge = Clamp32(end);
        *remainder = rest;
      }
    };
    // Keeps the larger rest once a part has set one. The flag makes the first part after a reset
    // replace the stored remainder instead of being compared with it.
    const auto lower = [](int64_t first, double rest, int32_t* edge, double* remainder, bool* known) {
      if (first < *edge) {
        *edge = Clamp32(first);
        *remainder = *known ? std::max(*remainder, rest) : rest;
        *known = true;
      }
    };
    if (HighPacking())
      lower(x0, fp.RestX(), &edgeX, &extentRemainderX, &edgeRestXKnown);
    else
      raise(x1, fp.RestX(), &edgeX, &extentRemainderX);
    if (strategy == 102 || strategy == 104)
      lower(y0, fp.RestY(), &edgeY, &extentRemainderY, &edgeRestYKnown);
    else
      raise(y1, fp.RestY(), &edgeY, &extentRemainderY);
  }
  RecordItem(footprint, x, y, z, fixed, id);
}

}  // namespace printing

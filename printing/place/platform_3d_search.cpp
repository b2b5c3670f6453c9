// Position searches of the height-aware column-run platforms. The parallel ones
// split the start cells among workers and keep their running best in one
// process-wide record per search class; shared bounds only prune what cannot
// decide the answer, and the record takes candidates by rules whose outcome
// does not depend on the order workers arrive in, so the answer is the same at
// any thread count.
#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include "core/base/parallel.h"
#include "printing/place/grid_steps.h"
#include "printing/place/platform_3d.h"
#include "printing/place/rasterized_mesh_3d.h"

namespace printing {
namespace {

// First overlap of the footprint at base z with the platform over the in-grid
// columns (i outer, j inner); *shift as FindFreeShiftInColumn gives it.
bool FirstOverlap(const std::vector<GridRun*>& platform, int gx, int gy, const std::vector<GridRun*>& runs, int sx,
                  int sy, int x, int y, int32_t z, int32_t* shift, const std::vector<int32_t>* table,
                  int32_t offset) {
  const int i1 = static_cast<int>(std::min<int64_t>(sx, int64_t(gx) - x));
  const int j1 = static_cast<int>(std::min<int64_t>(sy, int64_t(gy) - y));
  // Rows outer: both column vectors are read along memory. Any overlapping
  // pair gives a shift that only skips colliding layers, so the lowest free
  // layer found does not depend on which pair is met first.
  for (int j = 0; j < j1; ++j) {
    GridRun* const* platformRow = platform.data() + static_cast<size_t>(x) + static_cast<size_t>(gx) * (y + j);
    GridRun* const* footprintRow = runs.data() + static_cast<size_t>(sx) * j;
    for (int i = 0; i < i1; ++i)
      if (FindFreeShiftInColumn(platformRow[i], footprintRow[i], z, shift, table, offset)) return true;
  }
  return false;
}

// The platform's column lists copied into one array per search: the runs of
// column k are runs[offset[k], offset[k + 1]). The searches read columns far more
// often than Occupy writes them, and contiguous runs keep the collision walk in
// cache where the linked nodes are scattered over the heap.
struct FlatColumns {
  struct Run {
    int32_t start, end;
  };
  std::vector<uint32_t> offset;
  std::vector<Run> runs;

  void Build(const std::vector<GridRun*>& columns, int gx) {
    const size_t n = columns.size();
    offset.assign(n + 1, 0);
    const size_t rowCount = gx > 0 ? (n + static_cast<size_t>(gx) - 1) / static_cast<size_t>(gx) : 0;
    auto forRows = [&](auto&& body) {
      core::ParallelFor(
          rowCount, 16,
          [&](size_t begin, size_t end) {
            for (size_t k = begin * gx, e = std::min(n, end * gx); k < e; ++k) body(k);
          },
          0);
    };
    forRows([&](size_t k) {
      uint32_t count = 0;
      for (const GridRun* p = columns[k]; p; p = p->next) ++count;
      offset[k + 1] = count;
    });
    for (size_t k = 0; k < n; ++k) offset[k + 1] += offset[k];
    runs.resize(offset[n]);
    forRows([&](size_t k) {
      Run* out = runs.data() + offset[k];
      for (const GridRun* p = columns[k]; p; p = p->next) *out++ = {p->start, p->end};
    });
  }
};

// A footprint's non-empty columns in (j, i) order, each run with the layer
// table already applied: at base z it covers [z + lo, z + hi].
struct FlatFootprint {
  struct Run {
    int64_t lo, hi;
  };
  struct Column {
    int32_t i, j;
    uint32_t begin, end;
  };
  std::vector<Column> columns;
  std::vector<Run> runs;

  // False when a run reaches outside the layer table; the caller then keeps the
  // checked walk, which reports that as an error when it meets the run.
  bool Build(const std::vector<GridRun*>& lists, int sx, int sy, const std::vector<int32_t>* table,
             int32_t offset) {
    auto at = [&](int64_t k, int64_t& v) {
      if (!table) return v = 0, true;
      const int64_t idx = int64_t(offset) + k;
      if (idx < 0 || idx >= static_cast<int64_t>(table->size())) return false;
      v = (*table)[static_cast<size_t>(idx)];
      return true;
    };
    for (int j = 0; j < sy; ++j)
      for (int i = 0; i < sx; ++i) {
        const GridRun* p = lists[static_cast<size_t>(i) + static_cast<size_t>(sx) * j];
        if (!p) continue;
        Column c{i, j, static_cast<uint32_t>(runs.size()), 0};
        for (; p; p = p->next) {
          int64_t ts = 0, te = 0;
          if (!at(p->start, ts) || !at(p->end, te)) return false;
          runs.push_back({int64_t(p->start) - ts, int64_t(p->end) + te});
        }
        c.end = static_cast<uint32_t>(runs.size());
        columns.push_back(c);
      }
    return true;
  }
};

// First overlap of one footprint column with the platform column under it;
// *shift as FindFreeShiftInColumn gives it.
inline bool ColumnOverlap(const FlatColumns& platform, int gx, const FlatFootprint& f,
                          const FlatFootprint::Column& c, int x, int y, int32_t z, int32_t* shift) {
  const size_t k = static_cast<size_t>(x + c.i) + static_cast<size_t>(gx) * static_cast<size_t>(y + c.j);
  const FlatColumns::Run* p = platform.runs.data() + platform.offset[k];
  const FlatColumns::Run* pe = platform.runs.data() + platform.offset[k + 1];
  const FlatFootprint::Run* m = f.runs.data() + c.begin;
  const FlatFootprint::Run* me = f.runs.data() + c.end;
  while (p < pe && m < me) {
    const int64_t lo = z + m->lo, hi = z + m->hi;
    if (p->start > hi) {
      ++m;
    } else if (lo > p->end) {
      ++p;
    } else {
      *shift = static_cast<int32_t>(p->end - lo);
      return true;
    }
  }
  return false;
}

// FirstOverlap over the flat copies. Any colliding pair gives a shift that
// skips only colliding layers, so the free layers a caller reaches do not
// depend on which pair is tried first. `hint` (may be null) names the column
// that collided last; neighbouring start cells tend to meet the same platform
// run there, so it is tried first.
bool FirstOverlapFlat(const FlatColumns& platform, int gx, int gy, const FlatFootprint& f, int x, int y, int32_t z,
                      int32_t* shift, uint32_t* hint) {
  const int64_t i1 = int64_t(gx) - x, j1 = int64_t(gy) - y;
  const size_t n = f.columns.size();
  if (hint && *hint < n) {
    const FlatFootprint::Column& c = f.columns[*hint];
    if (c.j < j1 && c.i < i1 && ColumnOverlap(platform, gx, f, c, x, y, z, shift)) return true;
  }
  for (size_t q = 0; q < n; ++q) {
    const FlatFootprint::Column& c = f.columns[q];
    if (c.j >= j1) break;
    if (c.i >= i1) continue;
    if (ColumnOverlap(platform, gx, f, c, x, y, z, shift)) {
      if (hint) *hint = static_cast<uint32_t>(q);
      return true;
    }
  }
  return false;
}

// A candidate of the lowest-layer searches, ordered by (z, key, x, y).
struct LayerCandidate {
  int64_t z = INT64_MAX, key = INT64_MAX;
  int32_t x = 0, y = 0;
  bool Better(const LayerCandidate& o) const {
    if (z != o.z) return z < o.z;
    if (key != o.key) return key < o.key;
    if (x != o.x) return x < o.x;
    return y < o.y;
  }
};

constexpr uint64_t kKeyMask = (uint64_t(1) << 40) - 1;

// Packs (layer, key) into one ordered word for the shared prune bound: layer in
// the top 24 bits (grids have at most 2^24 layers), the key capped at 2^40 - 1
// below. The cap is monotone, so a strictly larger packed key means a strictly
// larger key.
uint64_t PackBound(int64_t z, int64_t key) {
  const int64_t cap = (int64_t(1) << 40) - 1;
  const uint64_t k = static_cast<uint64_t>(std::min(std::max<int64_t>(key, 0), cap));
  return (static_cast<uint64_t>(z) << 40) | k;
}

// The running best of one search class, one record for the whole process and
// shared by all platforms of that class. `call` serialises the searches of the
// class (each resets and then reads the record); `mutex` guards the fields,
// which workers write while a search runs.
struct LayerSearchRecord {
  std::mutex call;
  std::mutex mutex;
  int32_t bestZ = 0, bestKey = 0, bestX = 0, bestY = 0;
};

LayerSearchRecord& CenterRecord() {
  static LayerSearchRecord record;
  return record;
}

LayerSearchRecord& CornerRecord() {
  static LayerSearchRecord record;
  return record;
}

struct ZRangeRecord {
  std::mutex call;
  std::mutex mutex;
  int32_t bestZ = -1, bestKey = 0, bestX = 0, bestY = 0;
  // The layer window still worth looking at and the priority it was narrowed
  // for; workers read them at the start of a cell without the mutex.
  std::atomic<int32_t> windowLow{0}, windowHigh{-1}, floor{-1};
};

ZRangeRecord& ZRangeSearchRecord() {
  static ZRangeRecord record;
  return record;
}

void LowerBound(std::atomic<uint64_t>& bound, uint64_t value) {
  uint64_t seen = bound.load(std::memory_order_relaxed);
  while (value < seen && !bound.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Shared by CENTER and CORNER: the lowest admissible base layer, ties broken by
// the strategy's key and then by (x, y).
template <typename KeyFn, typename EnclosedFn>
static bool SearchLowestLayer(const RasterizedPlatform3DBase& platform, const std::vector<GridRun*>& columnRuns,
                              const std::vector<int32_t>& columnTop, const IRasterizedMesh& f, int64_t xEnd,
                              int64_t yEnd, int64_t zLimit, int gridZ, bool checkEnclosure, KeyFn key,
                              EnclosedFn enclosed, LayerSearchRecord& record, int32_t initialKey,
                              LayerCandidate& result) {
  std::vector<unsigned char> allowed;
  const bool filterOn = platform.BuildLayerFilter(f, allowed);
  const int gx = platform.GridSizeX(), gy = platform.GridSizeY();
  const int sx = f.SizeX(), sy = f.SizeY(), sz = f.SizeZ();
  const int32_t c = [&] {
    const GridRun* first = f.Runs()[0];
    return first ? first->start : sz;
  }();
  const auto* layerFootprint = dynamic_cast<const IRasterizedMesh3D*>(&f);
  const std::vector<int32_t>* table = layerFootprint ? layerFootprint->LayerTable() : nullptr;
  const int32_t tableOffset = layerFootprint ? layerFootprint->LayerTableOffset() : 0;
  const int64_t zCount = std::min<int64_t>(zLimit + 1, gridZ);
  std::lock_guard<std::mutex> call(record.call);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    record.bestZ = gridZ;
    record.bestKey = initialKey;
  }
  if (xEnd < 0 || yEnd < 0 || zCount <= 0) return false;

  core::ParallelScope scope;
  FlatFootprint flatFootprint;
  const bool flat = flatFootprint.Build(f.Runs(), sx, sy, table, tableOffset);
  FlatColumns flatPlatform;
  if (flat) flatPlatform.Build(columnRuns, gx);

  // The prune bound is read for every start cell and the chunk counter is
  // written by every worker: each on a cache line of its own, so that taking a
  // chunk does not invalidate every worker's copy of the bound.
  alignas(64) std::atomic<uint64_t> bound{PackBound(zCount, (int64_t(1) << 40) - 1)};
  alignas(64) std::atomic<int64_t> next{0};
  // One start cell: its lowest admissible base below the shared bound, if any.
  // `b` is the worker's copy of the bound, refreshed once a chunk: a cell pruned
  // by it cannot win, and a stale copy only prunes less.
  auto evaluate = [&](int64_t x, int64_t y, int64_t zStart, LayerCandidate& local, uint32_t& hint, uint64_t& b) {
    // Only what cannot win is pruned: a larger start layer, or the same layer
    // with a strictly larger key.
    const int64_t bz = static_cast<int64_t>(b >> 40);
    if (zStart > bz) return;
    const uint64_t bk = b & kKeyMask;
    const int64_t k = key(x, y);
    const uint64_t kc = PackBound(0, k);
    if (zStart > bz || (zStart == bz && kc > bk)) return;
    const int64_t zEnd = std::min<int64_t>(zCount, kc <= bk ? bz + 1 : bz);
    int64_t z = zStart;
    while (z < zEnd) {
      if (filterOn && !allowed[static_cast<size_t>(z)]) {
        ++z;
        continue;
      }
      int32_t shift = 0;
      const bool overlap =
          flat ? FirstOverlapFlat(flatPlatform, gx, gy, flatFootprint, static_cast<int>(x), static_cast<int>(y),
                                  static_cast<int32_t>(z), &shift, &hint)
               : FirstOverlap(columnRuns, gx, gy, f.Runs(), sx, sy, static_cast<int>(x), static_cast<int>(y),
                              static_cast<int32_t>(z), &shift, table, tableOffset);
      if (overlap) {
        z += std::max<int64_t>(shift, 0) + 1;
        continue;
      }
      if (table) {
        const int64_t idx = z + sz + tableOffset;
        if (idx < 0 || idx >= static_cast<int64_t>(table->size())) (void)table->at(table->size());
        if (z + sz + (*table)[static_cast<size_t>(idx)] >= gridZ) return;
      }
      if (checkEnclosure && enclosed(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z))) {
        ++z;
        continue;
      }
      LayerCandidate cand;
      cand.z = z;
      cand.key = k;
      cand.x = static_cast<int32_t>(x);
      cand.y = static_cast<int32_t>(y);
      if (cand.Better(local)) local = cand;
      b = std::min(b, PackBound(z, k));
      return;
    }
  };
  auto startLayer = [&](int64_t x, int64_t y) {
    return std::max<int64_t>(columnTop[static_cast<size_t>(x + int64_t(gx) * y)] - c, -1) + 1;
  };
  // A worker's best goes into the record when (z, key, x, y) is smaller, the
  // order in which the record takes every candidate; the minimum does not
  // depend on which worker arrives first.
  auto reduce = [&](const LayerCandidate& local) {
    if (local.z == INT64_MAX) return;
    std::lock_guard<std::mutex> lock(record.mutex);
    LayerCandidate held;
    held.z = record.bestZ;
    held.key = record.bestKey;
    held.x = record.bestX;
    held.y = record.bestY;
    if (local.Better(held)) {
      record.bestZ = static_cast<int32_t>(local.z);
      record.bestKey = static_cast<int32_t>(std::min<int64_t>(local.key, INT32_MAX));
      record.bestX = local.x;
      record.bestY = local.y;
    }
  };
  const int64_t cellCount = (xEnd + 1) * (yEnd + 1);
  // Start cells in (x, y) order, taken in small chunks by all workers, so that
  // every worker starts from the platform edge, where low layers are found
  // first, and the shared bound tightens early for all of them.
  constexpr int64_t kChunk = 64;
  const int workers = std::max(1, core::GetMaxParallelism());
  auto drain = [&](const core::IndexRange<int>& r) {
    for (int w = r.begin(); w < r.end(); ++w) {
      LayerCandidate local;
      uint32_t hint = UINT32_MAX;
      uint64_t b = bound.load(std::memory_order_relaxed);
      for (;;) {
        const int64_t begin = next.fetch_add(kChunk, std::memory_order_relaxed);
        if (begin >= cellCount) break;
        b = std::min(b, bound.load(std::memory_order_relaxed));
        const uint64_t taken = b;
        const int64_t end = std::min(cellCount, begin + kChunk);
        int64_t x = begin / (yEnd + 1), y = begin % (yEnd + 1);
        for (int64_t i = begin; i < end; ++i) {
          evaluate(x, y, startLayer(x, y), local, hint, b);
          if (++y > yEnd) y = 0, ++x;
        }
        if (b < taken) LowerBound(bound, b);
      }
      reduce(local);
    }
  };
  // Isolated: while this thread waits for the loop it must not pick up an outer
  // task that would start another search of this class and wait on `call`.
  core::ParallelForIsolated(
      static_cast<size_t>(workers), 1,
      [&](size_t begin, size_t end) { drain(core::IndexRange<int>(static_cast<int>(begin), static_cast<int>(end))); },
      0);
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.bestZ >= gridZ) return false;
  result.z = record.bestZ;
  result.key = record.bestKey;
  result.x = record.bestX;
  result.y = record.bestY;
  return true;
}

bool RasterizedPlatform3DBase::PlaceLowestLayer(const IRasterizedMesh* footprint, const double cellSize[3],
                                                GridPosition* out, PlacementScore* best, int option,
                                                bool centre) {
  if (!footprint || !out || !best || !HasColumnRuns(*footprint))
    return false;
  const IRasterizedMesh& f = *footprint;
  const Extents e = SearchExtents(f, cellSize);
  // The record's starting key: no cell's key exceeds it.
  const int32_t initialKey = centre ? static_cast<int32_t>(int64_t(gridSizeX) * gridSizeX + int64_t(gridSizeY) * gridSizeY)
                                    : static_cast<int32_t>(int64_t(gridSizeX) * gridSizeY);
  const int64_t zLimit = std::min<int64_t>(e.zLimit, static_cast<int32_t>(best->key));
  int bx0 = 0, bx1 = 0, by0 = 0, by1 = 0, bz1 = 0;
  EnclosureBox(bx0, bx1, by0, by1, bz1);
  auto key = [&](int64_t x, int64_t y) { return LayerSearchKey(f, x, y); };
  auto enclosed = [&](int x, int y, int z) { return EnclosedIn(f, x, y, z, bx0, bx1, by0, by1, 0, bz1); };
  LayerCandidate found;
  if (!SearchLowestLayer(*this, columnRuns, columnTop, f, e.xEnd, e.yEnd, zLimit, gridSizeZ, (option & 0xFF) != 0,
                         key, enclosed, centre ? CenterRecord() : CornerRecord(), initialKey, found))
    return false;
  *out = {found.x, found.y, static_cast<int32_t>(found.z)};
  best->key = static_cast<uint64_t>(found.z);
  return true;
}

int64_t RasterizedPlatform3D_CENTER::LayerSearchKey(const IRasterizedMesh& f, int64_t x, int64_t y) const {
  const int64_t offX = (int64_t(f.SizeX()) - gridSizeX) / 2, offY = (int64_t(f.SizeY()) - gridSizeY) / 2;
  return (x + offX) * (x + offX) + (y + offY) * (y + offY);
}

bool RasterizedPlatform3D_CENTER::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                              GridPosition* out, PlacementScore* best, int option) {
  return PlaceLowestLayer(footprint, cellSize, out, best, option, true);
}

int64_t RasterizedPlatform3D_CORNER::LayerSearchKey(const IRasterizedMesh& f, int64_t x, int64_t y) const {
  return std::max<int64_t>(x + f.SizeX(), maxX) * std::max<int64_t>(y + f.SizeY(), maxY);
}

bool RasterizedPlatform3D_CORNER::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                              GridPosition* out, PlacementScore* best, int option) {
  return PlaceLowestLayer(footprint, cellSize, out, best, option, false);
}

// ---- MINIMIZE_DIMENSION ----

PlacementScore RasterizedPlatform3D_MINIMIZE_DIMENSION::InitialScore() const {
  PlacementScore s;
  s.key = (static_cast<uint64_t>(INT_MAX) << 32) | static_cast<uint64_t>(INT_MAX);
  return s;
}

bool RasterizedPlatform3D_MINIMIZE_DIMENSION::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                                          GridPosition* out, PlacementScore* best, int option) {
  if (!footprint || !out || !best || !HasColumnRuns(*footprint))
    return false;
  const IRasterizedMesh& f = *footprint;
  const int32_t c = CornerStart(f);
  const int64_t sx = f.SizeX(), sy = f.SizeY(), sz = f.SizeZ();
  const Extents e = SearchExtents(f, cellSize);
  const int64_t yMin = std::max<int64_t>(maxY, sy), zMin = std::max<int64_t>(maxZ, sz);
  int64_t bestS = static_cast<int32_t>(best->key);
  int64_t bestV = static_cast<int32_t>(best->key >> 32);
  std::vector<unsigned char> allowed;
  const bool filterOn = BuildLayerFilter(f, allowed);
  if (e.xEnd < 0 || e.yEnd < 0) return false;
  const bool checkEnclosure = (option & 0xFF) != 0;
  const std::vector<GridRun*>& runs = f.Runs();
  bool found = false;
  GridPosition pos;
  // Worse or equal (sum, then volume): cannot replace the best.
  auto beaten = [&](int64_t s, int64_t v) { return s > bestS || (s == bestS && v <= bestV); };
  for (int64_t x = 0; x <= e.xEnd; ++x) {
    const int64_t X = std::max<int64_t>(maxX, x + sx);
    if (beaten(X + yMin + zMin, X * yMin * zMin)) break;
    for (int64_t y = 0; y <= e.yEnd; ++y) {
      const int64_t Y = std::max<int64_t>(maxY, y + sy);
      if (beaten(X + Y + zMin, X * Y * zMin)) break;
      const int64_t z0 = std::max<int64_t>(columnTop[static_cast<size_t>(x + int64_t(gridSizeX) * y)] - c, -1);
      if (z0 >= e.zLimit) continue;
      int64_t z = z0 + 1;
      while (z <= e.zLimit) {
        if (filterOn && (z >= gridSizeZ || !allowed[static_cast<size_t>(z)])) {
          ++z;
          continue;
        }
        const int64_t Z = std::max<int64_t>(maxZ, z + sz);
        if (beaten(X + Y + Z, X * Y * Z)) break;
        // Collision, i outer and j inner; on overlap jump just above the platform run.
        int64_t next = -1;
        const int i1 = static_cast<int>(std::min<int64_t>(sx, int64_t(gridSizeX) - x));
        const int j1 = static_cast<int>(std::min<int64_t>(sy, int64_t(gridSizeY) - y));
        for (int i = 0; i < i1 && next < 0; ++i) {
          for (int j = 0; j < j1 && next < 0; ++j) {
            const GridRun* p = columnRuns[static_cast<size_t>(x + i) + static_cast<size_t>(gridSizeX) * (y + j)];
            const GridRun* m = runs[static_cast<size_t>(i) + static_cast<size_t>(sx) * j];
            while (p && m) {
              if (int64_t(p->start) > m->end + z)
                m = m->next;
              else if (int64_t(p->end) >= m->start + z) {
                next = int64_t(p->end) - m->start + 1;
                break;
              } else
                p = p->next;
            }
          }
        }
        if (next >= 0) {
          z = std::max(next, z + 1);
          continue;
        }
        if (checkEnclosure && IsEnclosed(footprint, static_cast<int>(x), static_cast<int>(y), static_cast<int>(z))) {
          ++z;
          continue;
        }
        bestS = X + Y + Z;
        bestV = X * Y * Z;
        pos = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)};
        found = true;
        break;
      }
    }
  }
  if (!found) return false;
  *out = pos;
  const uint64_t s = static_cast<uint64_t>(std::min<int64_t>(bestS, INT_MAX));
  const uint64_t v = static_cast<uint64_t>(std::min<int64_t>(bestV, INT_MAX));
  best->key = (v << 32) | s;
  return true;
}

// ---- z-range search ----

bool RasterizedPlatform3DBase::PlaceInZRange(const IRasterizedMesh* footprint, const double cellSize[3],
                                             GridPosition* out, int zLow, int zHigh,
                                             const std::vector<int32_t>* priority, bool checkEnclosure) {
  if (!footprint || !out || !priority || !HasColumnRuns(*footprint))
    return false;
  if (int64_t(zHigh) < int64_t(zLow) - 1) return false;
  const int64_t n = int64_t(zHigh) - zLow + 1;
  if (n <= 0 || static_cast<int64_t>(priority->size()) < n) return false;
  const IRasterizedMesh& f = *footprint;
  const Extents e = SearchExtents(f, cellSize);
  if (e.xEnd < 0 || e.yEnd < 0) return false;
  std::vector<unsigned char> allowed;
  const bool filterOn = BuildLayerFilter(f, allowed);
  int cx = 0, cy = 0, cz = 0;
  OccupiedCentreCells(cx, cy, cz);
  const int64_t hx = cx >> 1, hy = cy >> 1, hz = cz >> 1;
  const int gx = gridSizeX, gy = gridSizeY, gz = gridSizeZ;
  const int sx = f.SizeX(), sy = f.SizeY(), sz = f.SizeZ();
  const auto* layerFootprint = dynamic_cast<const IRasterizedMesh3D*>(&f);
  const std::vector<int32_t>* table = layerFootprint ? layerFootprint->LayerTable() : nullptr;
  const int32_t tableOffset = layerFootprint ? layerFootprint->LayerTableOffset() : 0;
  // Layers of the window inside the grid with a non-negative priority, in the
  // order a cell tries them: priority descending, then distance from hz, then
  // layer. Fixing the order among equal priorities keeps the answer the same.
  std::vector<int32_t> order;
  for (int64_t z = std::max<int64_t>(zLow, 0); z <= std::min<int64_t>(zHigh, int64_t(gz) - 1); ++z)
    if ((*priority)[static_cast<size_t>(z - zLow)] >= 0) order.push_back(static_cast<int32_t>(z));
  if (order.empty()) return false;
  auto prio = [&](int64_t z) { return (*priority)[static_cast<size_t>(z - zLow)]; };
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    if (prio(a) != prio(b)) return prio(a) > prio(b);
    const int64_t da = (a - hz) * (a - hz), db = (b - hz) * (b - hz);
    if (da != db) return da < db;
    return a < b;
  });

  // The record takes candidates in cell order (x, then y): the first one; one
  // on the best's layer when its distance is smaller; one on another layer only
  // with a strictly higher priority. Its answer is therefore the layer of the
  // first candidate of the highest priority and, on that layer, the nearest
  // cell, the first of equals. Each x column sums its cells up to that: the
  // highest priority it proposes, the layer it reaches first, and per layer of
  // that priority the nearest cell. Folding the columns in x order through the
  // same rules gives the sequential answer at any thread count.
  struct LayerNearest {
    int32_t z;
    int64_t key;
    int32_t y;
  };
  struct ColumnSummary {
    int32_t priority = -1;
    int32_t firstZ = 0;
    std::vector<LayerNearest> layers;
    void Take(int32_t p, int32_t z, int64_t key, int32_t y) {
      if (p < priority) return;
      if (p > priority) {
        priority = p;
        firstZ = z;
        layers.clear();
      }
      for (LayerNearest& l : layers)
        if (l.z == z) {
          if (key < l.key) l = {z, key, y};
          return;
        }
      layers.push_back({z, key, y});
    }
    const LayerNearest* On(int32_t z) const {
      for (const LayerNearest& l : layers)
        if (l.z == z) return &l;
      return nullptr;
    }
  };

  ZRangeRecord& record = ZRangeSearchRecord();
  std::lock_guard<std::mutex> call(record.call);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    record.bestZ = -1;
    record.windowLow.store(zLow, std::memory_order_relaxed);
    record.windowHigh.store(zHigh, std::memory_order_relaxed);
    record.floor.store(-1, std::memory_order_relaxed);
  }
  // Under the record's mutex: a candidate of priority w outranks every layer
  // outside the outermost layers of priority >= w, so later cells skip them.
  auto narrow = [&](int32_t w) {
    std::lock_guard<std::mutex> lock(record.mutex);
    if (w <= record.floor.load(std::memory_order_relaxed)) return;
    record.floor.store(w, std::memory_order_relaxed);
    int32_t lo = record.windowLow.load(std::memory_order_relaxed);
    int32_t hi = record.windowHigh.load(std::memory_order_relaxed);
    while (lo < hi && prio(lo) < w) ++lo;
    while (hi > lo && prio(hi) < w) --hi;
    record.windowLow.store(lo, std::memory_order_relaxed);
    record.windowHigh.store(hi, std::memory_order_relaxed);
  };

  core::ParallelScope scope;
  FlatFootprint flatFootprint;
  const bool flat = flatFootprint.Build(f.Runs(), sx, sy, table, tableOffset);
  FlatColumns flatPlatform;
  if (flat) flatPlatform.Build(columnRuns, gx);
  std::vector<ColumnSummary> summaries(static_cast<size_t>(e.xEnd + 1));
  auto body = [&](const core::IndexRange<int64_t>& r) {
    std::vector<unsigned char> tried(static_cast<size_t>(gz), 0);
    for (int64_t x = r.begin(); x < r.end(); ++x) {
      ColumnSummary& summary = summaries[static_cast<size_t>(x)];
      for (int64_t y = 0; y <= e.yEnd; ++y) {
        const int64_t dXY = (x - hx) * (x - hx) + (y - hy) * (y - hy);
        std::fill(tried.begin(), tried.end(), 0);
        // Only what cannot decide the answer is skipped: layers below the
        // highest priority proposed so far.
        const int32_t floor = record.floor.load(std::memory_order_relaxed);
        const int32_t lo = record.windowLow.load(std::memory_order_relaxed);
        const int32_t hi = record.windowHigh.load(std::memory_order_relaxed);
        for (int32_t z : order) {
          if (prio(z) < floor) break;
          if (z < lo || z > hi) continue;
          if (tried[static_cast<size_t>(z)] || (filterOn && !allowed[static_cast<size_t>(z)])) continue;
          int32_t shift = 0;
          const bool overlap =
              flat ? FirstOverlapFlat(flatPlatform, gx, gy, flatFootprint, static_cast<int>(x), static_cast<int>(y), z,
                                      &shift, nullptr)
                   : FirstOverlap(columnRuns, gx, gy, f.Runs(), sx, sy, static_cast<int>(x), static_cast<int>(y), z,
                                  &shift, table, tableOffset);
          if (overlap) {
            if (shift >= 0)
              for (int64_t t = z; t <= std::min<int64_t>(int64_t(z) + shift, int64_t(gz) - 1); ++t)
                tried[static_cast<size_t>(t)] = 1;
            continue;
          }
          if (table) {
            const int64_t idx = int64_t(z) + sz + tableOffset;
            if (idx < 0 || idx >= static_cast<int64_t>(table->size())) (void)table->at(table->size());
            if (int64_t(z) + sz + (*table)[static_cast<size_t>(idx)] >= gz) break;
          }
          if (checkEnclosure && EnclosedIn(f, static_cast<int>(x), static_cast<int>(y), z, 0, gx, 0, gy, 0, gz))
            continue;
          summary.Take(prio(z), z, dXY + (int64_t(z) - hz) * (int64_t(z) - hz), static_cast<int32_t>(y));
          if (prio(z) > floor) narrow(prio(z));
          break;
        }
      }
    }
  };
  {
    // Isolated: while this thread waits for the loop it must not pick up an
    // outer task that would start another z-range search and wait on `call`.
    core::ParallelForIsolated(
        static_cast<size_t>(std::max<int64_t>(e.xEnd + 1, 0)), 1,
        [&](size_t begin, size_t end) {
          body(core::IndexRange<int64_t>(static_cast<int64_t>(begin), static_cast<int64_t>(end)));
        },
        0);
  }
  std::lock_guard<std::mutex> lock(record.mutex);
  int32_t bestPriority = -1;
  int64_t bestKey = INT64_MAX;
  for (int64_t x = 0; x <= e.xEnd; ++x) {
    const ColumnSummary& c = summaries[static_cast<size_t>(x)];
    if (c.priority < 0 || c.priority < bestPriority) continue;
    if (c.priority > bestPriority) {
      const LayerNearest* l = c.On(c.firstZ);
      bestPriority = c.priority;
      bestKey = l->key;
      record.bestZ = l->z;
      record.bestX = static_cast<int32_t>(x);
      record.bestY = l->y;
    } else if (const LayerNearest* l = c.On(record.bestZ); l && l->key < bestKey) {
      bestKey = l->key;
      record.bestX = static_cast<int32_t>(x);
      record.bestY = l->y;
    }
  }
  record.bestKey = static_cast<int32_t>(std::min<int64_t>(bestKey, INT32_MAX));
  if (record.bestZ < 0) return false;
  *out = {record.bestX, record.bestY, record.bestZ};
  return true;
}

}  // namespace printing

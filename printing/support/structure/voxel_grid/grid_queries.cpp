/*
 * Answers line, box and footprint questions by walking voxel lines and reading the z-runs of the
 * columns they cross. WalkXFirst feeds a callback that returns false to stop, while TraceVoxelLine
 * fills a vector that can be entered at an offset or scanned again. RayMarchTo and RayMarchAlong
 * reduce to RayMarch, and ShortenToEmbedding hands vertical segments to FootprintPenetrationDepth.
 * Several scans break off at the first run beyond their range, so they need each column's runs in
 * ascending z. The grid is read through a const reference; results go to out-parameters, which
 * some paths leave unwritten.
 */
#include "printing/support/structure/voxel_grid/grid_queries.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

namespace printing {

namespace {

// Truncation toward zero, clamped to the 32-bit range (NaN gives 0).
int32_t TruncClamped(double v) {
  if (!(v == v)) return 0;
  // Casting a double outside the int32 range is undefined in C++, so the limits are tested before
  // the cast.
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// [lo, hi] of c - h .. c + h clipped to [0, n - 1]; empty when lo > hi.
std::pair<int32_t, int32_t> Clip(int32_t c, int32_t h, int32_t n) {
  return {static_cast<int32_t>(std::max<int64_t>(int64_t(c) - h, 0)),
          static_cast<int32_t>(std::min<int64_t>(int64_t(c) + h, int64_t(n) - 1))};
}

// Relies on ascending runs: the first run that ends at or above lo decides, because it has already
// been found to start no higher than hi. With lo 5 and hi 8, runs [0, 3] and [7, 9] give true,
// while [0, 3] and [9, 12] give false.
bool HasRunIn(const VoxelRunList& column, int32_t lo, int32_t hi) {
  for (const VoxelRun& r : column) {
    if (r.zStart > hi) return false;
    if (r.zEnd >= lo) return true;
  }
  return false;
}

}  // namespace

bool LineBlocked(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& end) {
  bool blocked = false;
  WalkXFirst(start, end, false, [&](const VoxelIndex3& v) {
    // Holds the state of the last voxel visited; as the walk stops at the first occupied one, that
    // is also the answer for the line.
    blocked = grid.IsOccupied(v.x, v.y, v.z);
    return !blocked;
  });
  return blocked;
}

bool RayMarch(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& delta, VoxelIndex3& hit,
              const VoxelRunOverlay* overlay, int32_t maxDistance) {
  const VoxelIndex3 end(start.x + delta.x, start.y + delta.y, start.z + delta.z);
  const int d = DominantAxis(start.x, start.y, start.z, end.x, end.y, end.z);
  // The dominant axis has the largest extent, so zero there means a zero delta, and the start is
  // reported untested.
  if (delta[d] == 0) {
    hit = start;
    return false;
  }
  // The square is taken in int64 because a maxDistance of 50000 already gives 2.5e9, past the
  // int32 range.
  const int64_t limit = int64_t(maxDistance) * maxDistance;
  bool found = false;
  WalkXFirst(start, end, false, [&](const VoxelIndex3& v) {
    // Only the last primary step reaches the end's dominant coordinate.
    if (v[d] == end[d]) {
      hit = end;
      return false;
    }
    if (maxDistance > 0 && VoxelSquaredDistance(v, start) >= limit) return false;
    // Bounds are tested first, since the occupancy read that follows does no checking of its own.
    if (!grid.Valid(v.x, v.y, v.z)) {
      hit = v;
      return false;
    }
    if (grid.IsOccupiedUnchecked(v.x, v.y, v.z, overlay)) {
      hit = v;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

bool RayMarchTo(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& target, VoxelIndex3& hit,
                const VoxelRunOverlay* overlay, int32_t maxDistance) {
  return RayMarch(grid, start, VoxelIndex3(target.x - start.x, target.y - start.y, target.z - start.z), hit, overlay,
                  maxDistance);
}

bool RayMarchAlong(const VoxelRunGrid& grid, const VoxelIndex3& start, const double direction[3], VoxelIndex3& hit,
                   const VoxelRunOverlay* overlay, int32_t maxDistance) {
  // With a resolution of 100, direction (0, 0, -1) becomes delta (0, 0, -200). A zero direction
  // gives a zero delta, for which RayMarch returns false with the hit at the start.
  const double s = 2.0 * grid.Resolution();
  return RayMarch(grid, start,
                  VoxelIndex3(RoundVoxel(s * direction[0]), RoundVoxel(s * direction[1]), RoundVoxel(s * direction[2])),
                  hit, overlay, maxDistance);
}

void ExitOfFirstObstacle(const VoxelRunGrid& grid, const VoxelIndex3& from, VoxelIndex3& to) {
  std::vector<VoxelIndex3> walk;
  TraceVoxelLine(from, to, walk, true);
  bool inside = false;
  for (std::size_t i = 1; i < walk.size(); ++i) {
    const VoxelIndex3& v = walk[i];
    const bool solid = grid.IsOccupied(v.x, v.y, v.z);
    // Two states: looking for the obstacle, then looking for its end. For a walk of from, free,
    // solid, solid, free, `to` becomes the voxel at index 4.
    if (!inside) {
      inside = solid;
    } else if (!solid) {
      to = v;
      return;
    }
  }
  if (!inside) to = VoxelIndex3(from.x, from.y, from.z + 1);
}

int32_t StepsToFreeVoxel(const VoxelRunGrid& grid, const VoxelIndex3& v, const double direction[3],
                         int32_t maxSteps) {
  // Probes run from 1 to maxSteps - 1, so a result of maxSteps means no free voxel was met, not
  // that probe maxSteps was free. Fractional directions can read a voxel twice: from x = 10 with
  // 0.5 per step, steps 2 and 3 both probe x = 11.
  for (int32_t i = 1; i < maxSteps; ++i) {
    const int32_t x = TruncClamped(v.x + i * direction[0]), y = TruncClamped(v.y + i * direction[1]),
                  z = TruncClamped(v.z + i * direction[2]);
    if (!grid.IsOccupied(x, y, z)) return i;
  }
  return maxSteps;
}

bool SweptBoxHit(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& end, double vx, double vy,
                 double vz, int32_t hx, int32_t hy, int32_t hz, VoxelIndex3& hit, int& dominantAxis, int32_t skip) {
  const int32_t nx = grid.SizeX(), ny = grid.SizeY(), nz = grid.SizeZ();
  const int32_t x0 = start.x, y0 = start.y, z0 = start.z, z1 = end.z;
  if (x0 == end.x && y0 == end.y) {
    dominantAxis = 2;
    if (hx < 0 || hy < 0) return false;
    const auto xs = Clip(x0, hx, nx), ys = Clip(y0, hy, ny);
    if (xs.first > xs.second || ys.first > ys.second) return false;
    if (z1 == z0) {
      hit = start;
      return true;
    }
    const int32_t s = std::max(skip, 0);
    bool found = false;
    int32_t best = 0;
    if (z1 < z0) {
      // Downward: the highest occupied layer of the footprint in [z1, zs].
      const int32_t zs = std::max(z0 - s, z1);
      for (int32_t j = ys.first; j <= ys.second; ++j)
        for (int32_t i = xs.first; i <= xs.second; ++i) {
          const VoxelRun* p = nullptr;
          // Leaves p at the highest run that starts at or below zs; lower runs of the column
          // cannot give a higher layer. The top is then cut to zs: with z0 20, z1 5 and skip 2, zs
          // is 18, so a run [10, 30] gives 18 and a run [6, 12] gives 12.
          for (const VoxelRun& r : grid.Column(i, j)) {
            if (r.zStart > zs) break;
            p = &r;
          }
          if (p && p->zEnd >= z1) {
            const int32_t c = std::min(p->zEnd, zs);
            if (!found || c > best) best = c;
            found = true;
          }
        }
    } else {
      // Upward: the lowest occupied layer of the footprint in [z0, zs], the
      // first material met going up.
      const int32_t zs = std::max(z1 - s, z0);
      for (int32_t j = ys.first; j <= ys.second; ++j)
        for (int32_t i = xs.first; i <= xs.second; ++i)
          for (const VoxelRun& r : grid.Column(i, j)) {
            if (r.zStart > zs) break;
            if (r.zEnd < z0) continue;
            // A run already under way at z0 counts from z0: run [3, 8] with z0 5 gives 5.
            const int32_t c = std::max(r.zStart, z0);
            if (!found || c < best) best = c;
            found = true;
            break;
          }
    }
    // The hit lies on the segment's own axis at the layer found, not in the footprint column that
    // held the material.
    if (found) hit = VoxelIndex3(x0, y0, best);
    return found;
  }

  std::vector<VoxelIndex3> walk;
  TraceVoxelLine(start, end, walk, true, &dominantAxis);
  const int32_t zHigh = z0 + hz, zLow = std::max(z0 - hz, 0);
  const std::size_t from = static_cast<std::size_t>(std::max(skip, 0));
  if (dominantAxis != 2 && z0 == z1) {
    // Level segment: one layer box and a row of columns across the walk.
    const bool alongY = dominantAxis == 1;
    // Here skip is a height in layers, turned into steps along the walk: skip 4 with vz 0.1 and a
    // voxel size of 0.05 along the walk leaves out 8 voxels.
    const int32_t skipSteps = RoundVoxel(skip * vz / (alongY ? vy : vx));
    const int32_t L = std::min(zHigh, nz - 1);
    if (L < 0) return false;
    const IntBox2& box = grid.LayerBox(L);
    for (std::size_t k = static_cast<std::size_t>(std::max(skipSteps, 0)); k < walk.size(); ++k) {
      const VoxelIndex3& p = walk[k];
      if (alongY) {
        if (p.y < 0 || p.y >= ny) continue;
        // The margin hx applies across the walk only. The int64 casts keep box limits near the
        // int32 range from wrapping when it is added.
        if (p.x < int64_t(box.minX) - hx || p.x > int64_t(box.maxX) + hx || p.y < box.minY || p.y > box.maxY)
          continue;
        const auto xs = Clip(p.x, hx, nx);
        for (int32_t i = xs.first; i <= xs.second; ++i)
          if (HasRunIn(grid.Column(i, p.y), zLow, L)) {
            hit = p;
            return true;
          }
      } else {
        if (p.x < 0 || p.x >= nx) continue;
        if (p.x < box.minX || p.x > box.maxX || p.y < int64_t(box.minY) - hy || p.y > int64_t(box.maxY) + hy)
          continue;
        const auto ys = Clip(p.y, hy, ny);
        for (int32_t j = ys.first; j <= ys.second; ++j)
          if (HasRunIn(grid.Column(p.x, j), zLow, L)) {
            hit = p;
            return true;
          }
      }
    }
    return false;
  }
  for (std::size_t k = from; k < walk.size(); ++k) {
    const VoxelIndex3& p = walk[k];
    if (dominantAxis == 2) {
      // With z dominant the walk moves one layer per step, so each voxel's own layer is tested
      // over the full footprint and hz is not read. The layer box rejects a voxel before its
      // columns are scanned.
      if (p.z < 0 || p.z >= nz || hx < 0 || hy < 0) continue;
      const IntBox2& box = grid.LayerBox(p.z);
      if (!box.ContainsWithMargin(p.x, p.y, hx, hy)) continue;
      const auto xs = Clip(p.x, hx, nx), ys = Clip(p.y, hy, ny);
      for (int32_t j = ys.first; j <= ys.second; ++j)
        for (int32_t i = xs.first; i <= xs.second; ++i)
          if (HasRunIn(grid.Column(i, j), p.z, p.z)) {
            hit = p;
            return true;
          }
      continue;
    }
    // Sloped, x or y dominant: a row of columns across the walk, each
    // tested over the box's height around the voxel.
    const bool alongY = dominantAxis == 1;
    const int32_t half = alongY ? hx : hy;
    // A negative half-size makes an empty row at every voxel, so the whole walk can be given up at
    // once.
    if (half < 0) return false;
    // With p.z 10 and hz 3 the columns are tested over layers 7 to 13, cut to the grid.
    const int32_t lo = std::max(p.z - hz, 0), hi = std::min(p.z + hz, nz - 1);
    if (alongY) {
      if (p.y < 0 || p.y >= ny) continue;
      const auto xs = Clip(p.x, hx, nx);
      for (int32_t i = xs.first; i <= xs.second; ++i)
        if (HasRunIn(grid.Column(i, p.y), lo, hi)) {
          hit = p;
          return true;
        }
    } else {
      if (p.x < 0 || p.x >= nx) continue;
      const auto ys = Clip(p.y, hy, ny);
      for (int32_t j = ys.first; j <= ys.second; ++j)
        if (HasRunIn(grid.Column(p.x, j), lo, hi)) {
          hit = p;
          return true;
        }
    }
  }
  return false;
}

int32_t FootprintPenetrationDepth(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t d, int32_t w, int32_t h,
                                  int32_t m) {
  if (d == 0) return 0;
  // Integer halves make widths 4 and 5 cover the same five columns, and widths 0 and 1 a single
  // one.
  const int32_t hw = std::abs(w / 2), hh = std::abs(h / 2);
  const bool scan = w >= -1 && h >= -1;
  const auto xs = Clip(v.x, hw, grid.SizeX()), ys = Clip(v.y, hh, grid.SizeY());
  int64_t depth = d;
  if (scan)
    for (int32_t j = ys.first; j <= ys.second; ++j)
      for (int32_t i = xs.first; i <= xs.second; ++i) {
        const VoxelRunList& c = grid.Column(i, j);
        if (d > 0) {
          for (const VoxelRun& r : c)
            if (r.zEnd > v.z) {
              // The column with the nearest run top limits the whole footprint. From v.z 10 with d
              // 8, a run ending at 15 cuts the depth to 5, and the result is 4 when m is below 5.
              depth = std::min<int64_t>(depth, int64_t(r.zEnd) - v.z);
              break;
            }
        } else if (!c.empty() && c.front().zEnd <= v.z) {
          // The guard on the first run ensures that p is set by the loop, so reading its zStart is
          // valid.
          const VoxelRun* p = nullptr;
          for (const VoxelRun& r : c) {
            if (r.zEnd > v.z) break;
            p = &r;
          }
          depth = std::max<int64_t>(depth, int64_t(p->zStart) - v.z);
        }
      }
  // m wins over both the material and d: for d 3 and m 5 the result is 5.
  if (d > 0) return depth > m ? static_cast<int32_t>(depth - 1) : m;
  return m < -depth ? static_cast<int32_t>(depth + 1) : -m;
}

void ShortenToEmbedding(const VoxelRunGrid& grid, const VoxelIndex3& from, VoxelIndex3& to, int32_t w, int32_t h,
                        int32_t m) {
  if (from.x == to.x && from.y == to.y) {
    // Going up, the extra 1 offsets the voxel that the depth query takes off: from layer 10 to 18
    // it asks for 9 and gets 8 back when nothing limits it, which leaves `to` in place. The min
    // keeps `to` from passing its old layer.
    const int32_t k = FootprintPenetrationDepth(grid, from, to.z - from.z + 1, w, h, m);
    to.z = k >= 0 ? std::min(to.z, from.z + k) : std::max(to.z, from.z + k);
    return;
  }
  std::vector<VoxelIndex3> walk;
  TraceVoxelLine(from, to, walk, true);
  if (w > 1 && h > 1 && walk.size() >= 2) {
    int32_t hw = w / 2, hh = h / 2;
    auto embedded = [&](const VoxelIndex3& p) {
      // The bounds tests must come before the column reads below. A footprint that sticks out of
      // the grid counts as not embedded.
      if (p.z < 0 || p.z >= grid.SizeZ()) return false;
      if (int64_t(p.x) - hw < 0 || int64_t(p.x) + hw >= grid.SizeX() || int64_t(p.y) - hh < 0 ||
          int64_t(p.y) + hh >= grid.SizeY())
        return false;
      for (int32_t j = p.y - hh; j <= p.y + hh; ++j)
        for (int32_t i = p.x - hw; i <= p.x + hw; ++i)
          if (!HasRunIn(grid.Column(i, j), p.z, p.z)) return false;
      return true;
    };
    // When no voxel is embedded, the footprint is halved and the walk scanned again, as long as
    // both halves exceed 3: halves of 8 are retried as 4 and then 2. A stretch that lasts to the
    // end of the walk leaves `to` unchanged.
    for (;;) {
      bool any = false;
      for (std::size_t k = 1; k < walk.size(); ++k) {
        if (embedded(walk[k])) {
          any = true;
        } else if (any) {
          to = walk[k - 1];
          break;
        }
      }
      if (any || !(hw > 3 && hh > 3)) break;
      hw /= 2;
      hh /= 2;
    }
  }
  if (std::abs(int64_t(to.z) - from.z) < m) {
    // The direction comes from the walk's end because `to` may have been pulled back by now. From
    // layer 10 going down with m 3, `to` becomes the first voxel at layer 7 or lower; if the walk
    // never gets that far, it stays.
    const int sign = walk.back().z >= from.z ? 1 : -1;
    for (std::size_t k = 1; k < walk.size(); ++k)
      if ((int64_t(walk[k].z) - from.z) * sign >= m) {
        to = walk[k];
        break;
      }
  }
}

bool RunsConnected(const VoxelRunGrid& grid, const VoxelIndex3& a, const VoxelIndex3& b, int64_t r2) {
  if (!grid.ValidColumn(a.x, a.y) || !grid.ValidColumn(b.x, b.y)) return false;
  auto sq = [](int64_t dx, int64_t dy) { return dx * dx + dy * dy; };
  if (!(sq(int64_t(a.x) - b.x, int64_t(a.y) - b.y) < r2)) return false;
  const VoxelRun* ra = grid.RunAt(a.x, a.y, a.z);
  const VoxelRun* rb = grid.RunAt(b.x, b.y, b.z);
  if (!ra || !rb) return false;
  // Must be settled before the search, which marks A's column as visited and so could never arrive
  // at B there. Equal pointers mean the same run.
  if (a.x == b.x && a.y == b.y) return ra == rb;
  auto overlaps = [](const VoxelRun& r, const std::vector<VoxelRun>& runs) {
    for (const VoxelRun& s : runs)
      if (r.zStart <= s.zEnd && s.zStart <= r.zEnd) return true;
    return false;
  };
  const int32_t nx = grid.SizeX(), ny = grid.SizeY();
  std::vector<bool> visited(static_cast<std::size_t>(int64_t(nx) * ny), false);
  visited[static_cast<std::size_t>(a.x + int64_t(a.y) * nx)] = true;
  // A column waiting to be expanded, with those of its runs that were reached from A.
  struct Item {
    int32_t x, y;
    std::vector<VoxelRun> runs;
  };
  std::deque<Item> queue;
  queue.push_back({a.x, a.y, {*ra}});
  static const int kSteps[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  while (!queue.empty()) {
    const Item item = std::move(queue.front());
    queue.pop_front();
    for (const auto& s : kSteps) {
      const int32_t x = item.x + s[0], y = item.y + s[1];
      if (!grid.ValidColumn(x, y)) continue;
      const std::size_t index = static_cast<std::size_t>(x + int64_t(y) * nx);
      if (visited[index]) continue;
      // B's column joins only through material that touches B's own run; it
      // stays open for another approach until one does.
      if (x == b.x && y == b.y) {
        if (overlaps(*rb, item.runs)) return true;
        continue;
      }
      // Marked before the radius and material tests, so every column but B's is examined at most
      // once and the search ends.
      visited[index] = true;
      if (sq(int64_t(x) - a.x, int64_t(y) - a.y) >= r2) continue;
      Item next{x, y, {}};
      for (const VoxelRun& r : grid.Column(x, y)) {
        // Runs that start above B's layer are left out, so a link passing only through such
        // material does not count.
        if (r.zStart > b.z) break;
        if (overlaps(r, item.runs)) next.runs.push_back(r);
      }
      if (!next.runs.empty()) queue.push_back(std::move(next));
    }
  }
  return false;
}

}  // namespace printing

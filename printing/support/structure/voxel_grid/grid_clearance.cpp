/*
 * Measures how much room a voxel or a voxel segment has to the material of a run-length grid, as a
 * ratio from 0 (touching) to 1 (nothing within the radius). The searches work on squared
 * distances, starting from the squared radius and lowering it with each nearer solid voxel, and
 * ClearanceRatio turns the result into the ratio at the end. ClearanceBound goes the other way, so
 * that an earlier ratio or a disc result can limit a further search. An optional overlay is handed
 * to the column lookups along with the grid.
 */
#include "printing/support/structure/voxel_grid/grid_clearance.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace printing {

namespace {

constexpr double kTiny = 2.220446049250313e-16;  // 2^-52

// Gives the inclusive range c - h to c + h cut to 0..n - 1, in 64 bits so the sums cannot
// overflow. It may come out empty: c = 12, h = 1, n = 10 gives 11..9, and the callers' loops then
// do nothing.
std::pair<int32_t, int32_t> Clip(int32_t c, int32_t h, int32_t n) {
  return {static_cast<int32_t>(std::max<int64_t>(int64_t(c) - h, 0)),
          static_cast<int32_t>(std::min<int64_t>(int64_t(c) + h, int64_t(n) - 1))};
}

// Stops at the first run above z, which requires runs sorted by ascending z.
bool RunContains(const VoxelRunList& column, int32_t z) {
  for (const VoxelRun& r : column) {
    if (r.zStart > z) return false;
    if (r.zEnd >= z) return true;
  }
  return false;
}

double Sq(double v) { return v * v; }

// Cross-section search shared by the XZ and YZ forms.
double CrossSection(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t r, int32_t n, double vA, double vB,
                    bool alongX) {
  // i steps along x or y at size vA and j steps along z at size vB. Only voxels strictly nearer
  // than the radius vA * r can lower d2, even where n reaches further up.
  double d2 = Sq(vA) * Sq(r);
  if (r >= 0 && n >= 0)
    for (int64_t j = -n; j <= n; ++j)
      for (int64_t i = -r; i <= r; ++i) {
        const double c = Sq(vA) * Sq(double(i)) + Sq(vB) * Sq(double(j));
        if (!(c < d2)) continue;
        const int64_t x = v.x + (alongX ? i : 0), y = v.y + (alongX ? 0 : i), z = v.z + j;
        if (x < 0 || y < 0 || z < 0 || x >= grid.SizeX() || y >= grid.SizeY() || z >= grid.SizeZ()) continue;
        if (grid.IsOccupied(int32_t(x), int32_t(y), int32_t(z))) d2 = c;
      }
  return ClearanceRatio(d2, vA, r);
}

}  // namespace

// One voxel is taken off the distance, so a direct neighbour already counts as touching. With v =
// 0.1 and r = 5, a distance of 0.3 gives (0.3 - 0.1) / 0.5 = 0.4, and 0.5 or more gives 1. That
// second test also keeps r = 0 away from the division.
double ClearanceRatio(double d2, double v, double r) {
  if (d2 < kTiny) return 0.0;
  if (d2 >= Sq(v) * Sq(r)) return 1.0;
  return std::min(1.0, std::max(0.0, std::sqrt(d2) - v) / (r * v));
}

// Undoes ClearanceRatio: 0.4 with v = 0.1 and r = 5 gives (3 * 0.1)² = 0.09. A ratio of 0 maps to
// 0, although it may stand for up to one voxel of distance.
double ClearanceBound(double c, double v, double r) {
  if (c < kTiny) return 0.0;
  if (c >= 1.0 - kTiny) return Sq(v) * Sq(r);
  return Sq((c * r + 1.0) * v);
}

// Searches a disc within the single layer v.z; a layer outside the grid holds no material. Square
// voxels are compared in whole voxel counts, others in scaled distances. The cheap distance test
// comes first, so columns that cannot improve the result are never looked up.
double PointClearance(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t rx, int32_t ry, double vx, double vy,
                      const VoxelRunOverlay* overlay) {
  const auto xs = Clip(v.x, rx, grid.SizeX()), ys = Clip(v.y, ry, grid.SizeY());
  const bool inLayer = v.z >= 0 && v.z < grid.SizeZ();
  double d2;
  if (std::fabs(vx - vy) < kTiny) {
    int64_t best = int64_t(rx) * rx;
    if (inLayer)
      for (int32_t j = ys.first; j <= ys.second; ++j)
        for (int32_t i = xs.first; i <= xs.second; ++i) {
          const int64_t c = Sq(int64_t(i) - v.x) + Sq(int64_t(j) - v.y);
          if (c < best && RunContains(grid.Column(i, j, overlay), v.z)) best = c;
        }
    d2 = Sq(vx) * double(best);
  } else {
    d2 = Sq(vx) * Sq(rx);
    if (inLayer)
      for (int32_t j = ys.first; j <= ys.second; ++j)
        for (int32_t i = xs.first; i <= xs.second; ++i) {
          const double c = Sq(vx) * Sq(double(i) - v.x) + Sq(vy) * Sq(double(j) - v.y);
          if (c < d2 && RunContains(grid.Column(i, j, overlay), v.z)) d2 = c;
        }
  }
  return ClearanceRatio(d2, vx, rx);
}

double PointClearanceXZ(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t r, int32_t n, double vA, double vB) {
  return CrossSection(grid, v, r, n, vA, vB, true);
}

double PointClearanceYZ(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t r, int32_t n, double vA, double vB) {
  return CrossSection(grid, v, r, n, vA, vB, false);
}

// Within the overlay's layers its box replaces the grid's, above them its last box is added, and
// below them it is ignored. An invalid box means an empty layer. With box x 10..20 and mx = 3, x =
// 7 is inside and x = 6 outside.
bool VoxelOutsideLayerBox(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t mx, int32_t my,
                          const VoxelRunOverlay* overlay) {
  if (v.z < 0 || v.z >= grid.SizeZ()) return true;
  IntBox2 box = grid.LayerBox(v.z);
  if (overlay && v.z >= overlay->FirstLayer()) {
    if (v.z <= overlay->LastLayer()) {
      box = overlay->LayerBox(v.z);
    } else {
      box.Union(overlay->LayerBox(overlay->LastLayer()));
    }
  }
  if (!box.IsValid()) return true;
  return v.x < int64_t(box.minX) - mx || v.x > int64_t(box.maxX) + mx || v.y < int64_t(box.minY) - my ||
         v.y > int64_t(box.maxY) + my;
}

// The skip counts are in layers and trim the segment's upper and lower ends. A previous ratio
// narrows the search from the start, except for a vertical segment with rx == ry, which counts
// from rx * rx.
double SegmentClearance(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& end, double vx,
                        double vy, double vz, int32_t rx, int32_t ry, int32_t rz, int32_t skipTop, int32_t skipBottom,
                        const VoxelRunOverlay* overlay, const double* previous) {
  const int32_t nx = grid.SizeX(), ny = grid.SizeY(), nz = grid.SizeZ();
  const double startBound = previous ? ClearanceBound(*previous, vx, rx) : Sq(vx) * Sq(rx);
  const int32_t x0 = start.x, y0 = start.y, z0 = start.z, z1 = end.z;

  // 1. Vertical segment: one footprint over the layer range.
  if (x0 == end.x && y0 == end.y) {
    // Layers 10 to 20 with skipBottom 2 and skipTop 3 leave 12 to 17. Skips larger than the
    // segment still leave the layer zFrom to be tested.
    const int32_t zFrom = std::min(z0, z1) + std::max(skipBottom, 0);
    const int32_t zTest = std::max(std::max(z0, z1) - std::max(skipTop, 0), zFrom);
    if (!overlay && zTest >= 0 && zTest < nz && !grid.LayerBox(zTest).ContainsWithMargin(x0, y0, rx, ry)) return 1.0;
    const auto xs = Clip(x0, rx, nx), ys = Clip(y0, ry, ny);
    if (rx == ry) {
      int64_t best = int64_t(rx) * rx;
      for (int32_t j = ys.first; j <= ys.second; ++j)
        for (int32_t i = xs.first; i <= xs.second; ++i) {
          const int64_t c = Sq(int64_t(i) - x0) + Sq(int64_t(j) - y0);
          if (c < best && grid.ColumnOverlapsRange(i, j, zFrom, zTest, overlay)) best = c;
        }
      return ClearanceRatio(Sq(vx) * double(best), vx, rx);
    }
    double d2 = startBound;
    for (int32_t j = ys.first; j <= ys.second; ++j)
      for (int32_t i = xs.first; i <= xs.second; ++i) {
        const double c = Sq(vx) * Sq(double(i) - x0) + Sq(vy) * Sq(double(j) - y0);
        if (c < d2 && grid.ColumnOverlapsRange(i, j, zFrom, zTest, overlay)) d2 = c;
      }
    return ClearanceRatio(d2, vx, rx);
  }

  const bool level = z0 == z1;
  // 2. A level segment that misses its layer's box has nothing near it.
  if (level && !overlay && z0 >= 0 && z0 < nz &&
      grid.LayerBox(z0).SegmentMisses(x0, y0, end.x, end.y, rx, ry))
    return 1.0;

  // 3. The walk from the lower end up.
  std::vector<VoxelIndex3> walk;
  // Tracing upwards makes rest.front() the lowest layer and rest.back() the highest, which the
  // layer indices below depend on.
  int dominant = 0;
  if (z1 < z0)
    TraceVoxelLine(end, start, walk, true, &dominant);
  else
    TraceVoxelLine(start, end, walk, true, &dominant);

  // 4. Trimmed ends must be free.
  std::size_t first = 0, last = walk.size();  // [first, last) remains
  if (skipTop > 0 || skipBottom > 0) {
    if (level) {
      // A level walk has no layers to count, so the skip becomes horizontal steps of the same
      // length: 4 layers of 0.05 over voxels of 0.1 give 2 steps.
      const int64_t top = std::max<int64_t>(RoundVoxel(skipTop * vz / vx), 0);
      last -= static_cast<std::size_t>(std::min<int64_t>(top, int64_t(last - first)));
      const int64_t bottom = std::max<int64_t>(RoundVoxel(skipBottom * vz / vx), 0);
      first += static_cast<std::size_t>(std::min<int64_t>(bottom, int64_t(last - first)));
    } else {
      // The layers topZ and bottomZ themselves stay in. For a walk through layers 10 to 20,
      // skipTop = 3 cuts 18 to 20. If the skips leave no such layer, the range becomes empty.
      const int64_t topZ = walk.back().z - int64_t(skipTop), bottomZ = walk.front().z + int64_t(skipBottom);
      std::size_t newLast = first;
      for (std::size_t k = last; k > first; --k)
        if (walk[k - 1].z == topZ) {
          newLast = k;
          break;
        }
      last = newLast;
      std::size_t newFirst = last;
      for (std::size_t k = first; k < last; ++k)
        if (walk[k].z == bottomZ) {
          newFirst = k;
          break;
        }
      first = newFirst;
    }
    for (std::size_t k = 0; k < walk.size(); ++k) {
      if (k >= first && k < last) continue;
      // A trimmed voxel is tested by its own cell alone, without the radius around it, and against
      // the grid without the overlay.
      if (grid.IsOccupied(walk[k].x, walk[k].y, walk[k].z)) return 0.0;
    }
  }
  // 5. Ends outside their layer boxes take no part.
  while (first < last && VoxelOutsideLayerBox(grid, walk[first], rx, ry, overlay)) ++first;
  while (last > first && VoxelOutsideLayerBox(grid, walk[last - 1], rx, ry, overlay)) --last;
  if (first >= last) return 1.0;
  const std::vector<VoxelIndex3> rest(walk.begin() + first, walk.begin() + last);

  // 6. Nearest material by the walk's shape.
  double best = startBound;
  const int32_t zMin = rest.front().z, zMax = rest.back().z;
  if (dominant == 2) {
    int32_t bx0 = rest.front().x, bx1 = bx0, by0 = rest.front().y, by1 = by0;
    for (const VoxelIndex3& p : rest) {
      bx0 = std::min(bx0, p.x);
      bx1 = std::max(bx1, p.x);
      by0 = std::min(by0, p.y);
      by1 = std::max(by1, p.y);
    }
    const int32_t ix0 = static_cast<int32_t>(std::max<int64_t>(int64_t(bx0) - rx, 0));
    const int32_t ix1 = static_cast<int32_t>(std::min<int64_t>(int64_t(bx1) + rx, nx - 1));
    const int32_t iy0 = static_cast<int32_t>(std::max<int64_t>(int64_t(by0) - ry, 0));
    const int32_t iy1 = static_cast<int32_t>(std::min<int64_t>(int64_t(by1) + ry, ny - 1));
    // A walk dominated by z has one voxel per layer, and trimming takes voxels only from its ends,
    // so the layer number indexes it directly.
    auto voxelOfLayer = [&](int32_t z) -> const VoxelIndex3& { return rest[static_cast<std::size_t>(z - zMin)]; };
    auto pointDistance = [&](const VoxelIndex3& a, int32_t i, int32_t j) {
      return Sq(vx) * Sq(double(i) - a.x) + Sq(vy) * Sq(double(j) - a.y);
    };
    // Columns farther from the segment's xy line than the pruning radius are
    // skipped. The radius starts at rx + 1 voxels (scaled by an earlier
    // ratio) and shrinks to the best distance found; squared, in voxels.
    const double sdx = double(end.x) - x0, sdy = double(end.y) - y0, slen2 = sdx * sdx + sdy * sdy;
    const double reach = (rx + 1.0) * (previous ? std::max(*previous, 0.0) : 1.0);
    double prune2 = reach * reach;
    for (int32_t j = iy0; j <= iy1; ++j)
      for (int32_t i = ix0; i <= ix1; ++i) {
        // cross² over slen2 is the squared distance to the line; multiplying the other side
        // instead avoids a division per column.
        const double cross = (double(i) - x0) * sdy - (double(j) - y0) * sdx;
        if (cross * cross > prune2 * slen2) continue;
        for (const VoxelRun& r : grid.Column(i, j, overlay)) {
          if (r.zStart > zMax) break;
          if (r.zEnd < zMin) continue;
          // A and B are the walk's voxels at the lowest and highest layer it shares with the run:
          // layers 5 to 15 against a run 8..30 give layers 8 and 15. The column's distance is then
          // taken to the stretch between them in plan.
          const VoxelIndex3& A = voxelOfLayer(std::max(r.zStart, zMin));
          const VoxelIndex3& B = voxelOfLayer(std::min(r.zEnd, zMax));
          double c;
          if (A.x == B.x && A.y == B.y) {
            c = pointDistance(A, i, j);
          } else {
            const double dx = double(B.x) - A.x, dy = double(B.y) - A.y;
            const double px = double(i) - A.x, py = double(j) - A.y;
            const double t = px * dx + py * dy, len2 = dx * dx + dy * dy;
            if (t < 0.0) c = pointDistance(A, i, j);
            else if (t > len2) c = pointDistance(B, i, j);
            else c = std::trunc(Sq(vx) * Sq(px * dy - py * dx) / len2);
          }
          if (c < best) {
            best = c;
            prune2 = std::min(prune2, best / Sq(vx));
          }
        }
      }
  } else if (level) {
    const int32_t zLow = std::max(z0 - rz, 0), zHigh = std::min(z0 + rz, nz - 1);
    const bool alongY = dominant == 1;
    for (const VoxelIndex3& p : rest) {
      if (alongY ? (p.y < 0 || p.y >= ny) : (p.x < 0 || p.x >= nx)) continue;
      const auto span = alongY ? Clip(p.x, rx, nx) : Clip(p.y, ry, ny);
      for (int32_t k = span.first; k <= span.second; ++k) {
        const double h2 = alongY ? Sq(vx) * Sq(double(k) - p.x) : Sq(vy) * Sq(double(k) - p.y);
        if (!(h2 < best)) continue;
        const VoxelRunList& column = alongY ? grid.Column(k, p.y, overlay) : grid.Column(p.x, k, overlay);
        for (const VoxelRun& r : column) {
          if (r.zStart > zHigh) break;
          if (r.zEnd < zLow) continue;
          const int32_t ra = std::max(r.zStart, zLow), rb = std::min(r.zEnd, zHigh);
          // Runs come in ascending order, so the first one reaching or passing z0 ends the search,
          // while one below it may still be beaten by the next. With z0 = 10, runs 4..7 and 12..14
          // give gaps of 3 and then 2 layers.
          if (ra > z0) {
            best = std::min(best, Sq(vz) * Sq(double(ra) - z0) + h2);
            break;
          }
          if (rb >= z0) {
            best = std::min(best, h2);
            break;
          }
          best = std::min(best, Sq(vz) * Sq(double(z0) - rb) + h2);
        }
      }
    }
  } else {
    // Sloped, x or y dominant: the end discs first, then the runs crossing
    // the walk's layers near that layer's voxels.
    best = std::min(best, ClearanceBound(PointClearance(grid, rest.back(), rx, ry, vx, vy, overlay), vx, rx));
    if (rest.front().z > 0)
      best = std::min(best, ClearanceBound(PointClearance(grid, rest.front(), rx, ry, vx, vy, overlay), vx, rx));
    const bool alongY = dominant == 1;
    struct Layer {
      std::vector<VoxelIndex3> voxels;
      IntBox2 extent;
    };
    std::vector<Layer> layers(static_cast<std::size_t>(zMax - zMin + 1));
    IntBox2 all;
    for (const VoxelIndex3& p : rest) {
      Layer& l = layers[static_cast<std::size_t>(p.z - zMin)];
      l.voxels.push_back(p);
      l.extent.IncludePoint(p.x, p.y);
      all.IncludePoint(p.x, p.y);
    }
    for (Layer& l : layers)
      std::sort(l.voxels.begin(), l.voxels.end(), [alongY](const VoxelIndex3& a, const VoxelIndex3& b) {
        return alongY ? a.y < b.y : a.x < b.x;
      });
    // The box of columns grows only across the dominant axis; material beyond the walk's ends is
    // left to the end discs above.
    const int32_t gx = alongY ? rx : 0, gy = alongY ? 0 : ry;
    const int32_t ix0 = static_cast<int32_t>(std::max<int64_t>(int64_t(all.minX) - gx, 0));
    const int32_t ix1 = static_cast<int32_t>(std::min<int64_t>(int64_t(all.maxX) + gx, nx - 1));
    const int32_t iy0 = static_cast<int32_t>(std::max<int64_t>(int64_t(all.minY) - gy, 0));
    const int32_t iy1 = static_cast<int32_t>(std::min<int64_t>(int64_t(all.maxY) + gy, ny - 1));
    for (int32_t j = iy0; j <= iy1; ++j)
      for (int32_t i = ix0; i <= ix1; ++i)
        for (const VoxelRun& r : grid.Column(i, j, overlay)) {
          if (r.zStart > zMax) break;
          if (r.zEnd < zMin) continue;
          for (int32_t k = std::max(r.zStart, zMin); k <= std::min(r.zEnd, zMax); ++k) {
            const Layer& l = layers[static_cast<std::size_t>(k - zMin)];
            // Solid cells are compared with the walk's voxels of their own layer, so the distance
            // here is purely horizontal. The margin test spares the inner loop for cells beyond
            // the radii.
            if (l.voxels.empty() || !l.extent.ContainsWithMargin(i, j, rx, ry)) continue;
            for (const VoxelIndex3& p : l.voxels)
              best = std::min(best, Sq(vx) * Sq(double(p.x) - i) + Sq(vy) * Sq(double(p.y) - j));
          }
        }
  }
  return ClearanceRatio(best, vx, rx);
}

}  // namespace printing

// Tip direction search, model connection search and the contact probes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/math/geometry_helpers.h"
#include "ldni/ldni.h"
#include "printing/support/structure/grid_index.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

constexpr double kTiny = 1.1920928955078125e-07;  // 2^-23
// A joining piece that stays blocked after this many re-targets rejects its
// direction; each re-target moves to a new blocking point, so a bound keeps
// a pocket of the model from holding the search forever.
constexpr int kMaxRetargets = 8;

// Both ends of a range count as solid, and coordinates outside the LDNI read as empty, so callers
// may probe neighbours without a bounds check.
bool SolidAt(const core::LDNI& ldni, int32_t i, int32_t j, int32_t k) {
  if (i < 0 || j < 0 || i >= ldni.GetSizeX() || j >= ldni.GetSizeY() || k < 0 || k >= ldni.GetSizeZ()) return false;
  for (const core::LDNI::RangeElement* e = ldni.GetElements()[static_cast<std::size_t>(j) * ldni.GetSizeX() + i]; e;
       e = e->next)
    if (e->start <= k && k <= e->end) return true;
  return false;
}

double HorizontalDistance(const V3& a, const V3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// Tries the rotated candidates in stored order, so the first one with a free or fully clear tip
// wins at once. After that come the best partly clear direction and then a re-entry point. A
// direction points from the tip's lower end up to the anchor. Read the outputs together with the
// result: a re-entry without a main candidate fills them all and still returns false, while a zero
// direction means nothing was found and the other outputs were not written.
bool SupportGeneration::FindTipDirection(const V3& anchor, const V3& axis, V3& direction, V3& hitPoint,
                                         V3& hitDirection, double nearOffset, double& ratio, bool extended) const {
  if (searchDirections.empty()) {
    direction = V3(0, 0, 0);
    return false;
  }
  const core::_Matrix4<double> R = RotationBetweenVectors(searchDirections.front(), axis);
  std::vector<V3> kept;
  for (const V3& d : searchDirections) {
    const V3 t = R.TransformDirection(d);
    if (t.z >= shapeAngleLimitCos) kept.push_back(t);
  }
  if (kept.empty()) {
    direction = V3(0, 0, 0);
    return false;
  }
  const double L = topLength * (extended ? 1.5 : 1.0);
  std::vector<V3> reentryPoint(kept.size()), reentryDir(kept.size());
  bool haveMain = false;
  double best = 0;
  V3 mainDir, mainHit, mainHitDir;
  // Reads the model only: anchors are searched on several threads at once.
  const ModelCollisionGrid& grid = modelCollider;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const V3& D = kept[i];
    const V3 F = anchor - D * L;
    const V3 N = anchor - D * nearOffset;
    V3 p, pd;
    if (SegmentHitsModel2(grid, N, F, &p, &pd)) {
      reentryPoint[i] = p;
      reentryDir[i] = pd;
      continue;
    }
    // An extended call collects re-entry points alone: haveMain stays false, which leaves the
    // fallback below to fill the outputs.
    if (extended) continue;
    V3 lastHit(0, 0, 0), lastHitDirection(0, 0, 0);
    double d = 0;
    if (!SegmentHitsModel3(grid, anchor, F, &lastHit, &lastHitDirection, &d)) {
      direction = D;
      hitPoint = lastHit;
      hitDirection = lastHitDirection;
      ratio = 1.0;
      return true;
    }
    const double r = ClearanceRatio(grid, d);
    if (1 - r <= kTiny) {
      direction = D;
      hitPoint = lastHit;
      hitDirection = lastHitDirection;
      ratio = r;
      return r > kTiny;
    }
    // A blocked direction is kept only while there is no candidate yet, and a larger ratio
    // replaces it. Ratios 0, 0.15 and 0.3 leave best at 0.3, which is accepted below; 0 and 0.15
    // alone stay under 0.2, so the re-entry points are tried.
    if (((r <= kTiny && !haveMain) || (r > kTiny && r > best)) && lastHitDirection.z >= 0.5) {
      haveMain = true;
      best = r;
      mainDir = D;
      mainHit = lastHit;
      mainHitDir = lastHitDirection;
    }
  }
  if (haveMain && best >= 0.2) {
    direction = mainDir;
    hitPoint = mainHit;
    hitDirection = mainHitDir;
    ratio = best;
    return best > kTiny;
  }
  // Re-entry fallback: the cheapest point below the anchor where a tip
  // direction runs back into the part.
  int chosen = -1;
  double bestCost = 0;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    V3 n = reentryDir[j];
    if (n.Normalize() < core::kDegenerateLength) continue;
    if (!(reentryPoint[j].z < anchor.z)) continue;
    const double s = (anchor - reentryPoint[j]).Length();
    // The 1.001 keeps the cost above zero on a surface facing straight up, so distance still
    // decides between two such points. Slope weighs heavily: n.z = 1 at distance 10 costs 0.01,
    // n.z = 0.5 at distance 2 costs 1.002.
    const double cost = (1.001 - n.z) * s;
    if (chosen < 0 || cost < bestCost) {
      chosen = static_cast<int>(j);
      bestCost = cost;
    }
  }
  if (chosen >= 0) {
    const std::size_t j = static_cast<std::size_t>(chosen);
    direction = kept[j];
    hitPoint = reentryPoint[j];
    hitDirection = reentryDir[j].Normalized();
    ratio = (anchor - reentryPoint[j]).Length() / topLength * params.supportNarrowRegionFactor * 0.5;
    return haveMain && ratio > kTiny;
  }
  if (haveMain) {
    direction = mainDir;
    hitPoint = mainHit;
    hitDirection = mainHitDir;
    ratio = -1;
    return false;
  }
  direction = V3(0, 0, 0);
  return false;
}

// Returns 0 when no foot on the model is found, 2 for a direct link and 3 for a tip and
// counter-tip with a joining piece. tipRatio is both the wanted tip length over topLength and the
// result; on 0 no output is touched. Hits are written into the shared modelCollider, so calls on
// one object must not overlap, unlike those of FindTipDirection.
int SupportGeneration::FindModelConnection(const V3& anchor, const V3& tipDirection, double& tipRatio,
                                           double& radiusRatio, V3& point, V3& direction) {
  struct Record {
    double o, q, g, cost;
    bool straight;
    V3 H, E;
  };
  if (searchDirections.empty()) return 0;
  const double L = topLength;
  const double s = tipRatio;
  const V3 P0 = anchor - tipDirection * (L * s);
  ModelCollisionGrid& grid = modelCollider;
  std::vector<Record> records;
  for (const V3& F : searchDirections) {
    if (std::fabs(F.z) < core::kDegenerateLength) continue;
    // Follows the line through P0 to z = 0: with P0.z = 10 and F.z = 0.5 the step is 20 along -F,
    // which lowers z by 10.
    const V3 Q = P0 - F * (P0.z / F.z);
    V3 H, E;
    if (!SegmentHitsModel2(grid, P0, Q, &H, &E)) continue;
    double f = s;
    bool rejected = false;
    for (int retarget = 0;; ++retarget) {
      if (retarget > kMaxRetargets) {
        rejected = true;
        break;
      }
      // Counter-tip standing on the surface at H.
      const V3 S = H + E * (L * f);
      grid.lastHitPoint = V3(0, 0, 0);
      grid.lastHitDirection = V3(0, 0, 0);
      double dist = 0;
      double t = 1;
      if (SegmentHitsModel3(grid, H, S, &grid.lastHitPoint, &grid.lastHitDirection, &dist)) {
        t = ClearanceRatio(grid, dist);
        if (t <= kTiny) {
          rejected = true;
          break;
        }
      }
      // Tip and counter-tip share the length ratio v. It shrinks by tenths until T is no lower
      // than B and the piece between them is at least 45 degrees steep.
      double v = std::max(std::min(t, f), 0.01);
      bool straight = false;
      double o = 0, m = 1;
      V3 T, B;
      for (;;) {
        T = anchor - tipDirection * (L * v);
        B = H + E * (L * v);
        if (T.z < B.z) {
          if (v > 0.01) {
            v *= 0.9;
            continue;
          }
          // The exact comparison separates two cases: a ratio that began on the 0.01 floor becomes
          // one straight piece, while one shrunk past it, say from 0.0105 to 0.00945, is rejected.
          if (v == 0.01) {
            straight = true;
            break;
          }
          rejected = true;
          break;
        }
        const double hd = HorizontalDistance(T, B);
        if (std::fabs(T.z - B.z) >= hd || v <= 0.01) break;
        v *= 0.9;
      }
      if (rejected) break;
      if (straight) {
        E = (anchor - H).Normalized();
        o = (anchor - H).Length() / L * params.supportNarrowRegionFactor * 0.5;
        m = 1;
      } else {
        if (v < 0.01) {
          rejected = true;
          break;
        }
        o = v;
        grid.lastHitPoint = V3(0, 0, 0);
        grid.lastHitDirection = V3(0, 0, 0);
        double jd = 0;
        if (SegmentHitsModel(grid, T, B, &grid.lastHitPoint, &grid.lastHitDirection, &jd)) {
          m = ClearanceRatio(grid, jd);
          if (m <= kTiny) {
            // The joining piece is blocked, so the blocking point becomes the new foot and the fit
            // starts over from there.
            H = grid.lastHitPoint;
            E = grid.lastHitDirection;
            f = s;
            continue;
          }
        }
      }
      // Fit the radius to the tip length.
      for (int guard = 0; m * supportRadius > L * o * 0.5 && guard < 2000; ++guard) m *= 0.9;
      // By now m makes the radius fit half the tip length: for supportRadius 2, L 4 and o 0.5 the
      // limit is 1, met after seven steps with m = 0.478.
      const double q = std::min(m, f);
      const double g = (anchor - H).Length();
      // Short, thick connections on flat ground are cheap: g = 4, o = 0.5, q = 0.4 and E.z = 0.9
      // cost 16 / 0.4 / 0.4 = 100, and twice the distance costs 400. Unfit ones get the maximum
      // but stay listed, so one is still chosen when nothing better exists.
      const double cost = (q <= kTiny || o <= kTiny || E.z <= 0.5) ? std::numeric_limits<double>::max()
                                                                   : g * g / std::min(o, q) / (E.z - 0.5);
      records.push_back({o, q, g, cost, straight, H, E});
      break;
    }
    (void)rejected;
  }
  if (records.empty()) return 0;
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.cost < b.cost; });
  const Record& best = records.front();
  point = best.H;
  direction = best.E;
  radiusRatio = best.q;
  tipRatio = best.o;
  const V3 u = (anchor - best.H).Normalized();
  if ((std::fabs(u.Dot(tipDirection)) > 0.95 && L * 0.5 > best.g) || best.straight ||
      params.supportNarrowRegionDistanceThreshold > best.g)
    return 2;
  tipRatio = std::min(best.o, 1.0);
  return 3;
}

// Computes an offset, not a position: half a voxel diagonal along the mean direction of the solid
// voxels around the contact, plus a lift in z when the contact lies less than depth above the
// bottom of its solid run.
void SupportGeneration::ContactEmbedOffset(V3& offset, const core::LDNI& ldni, const V3& voxel, const V3& point,
                                           double depth) {
  const int32_t n[3] = {ldni.GetSizeX(), ldni.GetSizeY(), ldni.GetSizeZ()};
  int32_t c[3];
  for (int a = 0; a < 3; ++a) {
    const double g = (point[a] - ldni.origin[a]) / voxel[a];
    // Halves round away from zero. The clamp runs while the value is still a double, so a huge
    // coordinate cannot overflow the conversion, and a non-finite one becomes 0.
    const double r = !std::isfinite(g) ? 0.0 : g < 0 ? -std::floor(-g + 0.5) : std::floor(g + 0.5);
    c[a] = static_cast<int32_t>(std::min(std::max(r, 0.0), double(std::max(n[a] - 1, 0))));
  }
  const int32_t need = static_cast<int32_t>(std::ceil(depth / voxel.z));
  int32_t lift = 0;
  if (c[0] < n[0] && c[1] < n[1])
    for (const core::LDNI::RangeElement* e = ldni.GetElements()[static_cast<std::size_t>(c[1]) * n[0] + c[0]]; e;
         e = e->next)
      if (e->start <= c[2] && c[2] <= e->end) {
        // With depth 0.25 and voxel.z 0.1, need is 3, so a contact one layer above the start of
        // its run is lifted by 2.
        if (c[2] - e->start < need) lift = need - (c[2] - e->start);
        break;
      }
  const int32_t K = c[2] + lift;
  double sx = 0, sy = 0, sz = 0;
  int count = 0, above = 0;
  for (int b = -2; b <= 2; ++b)
    for (int a = -2; a <= 2; ++a) {
      const int32_t x = c[0] + a, y = c[1] + b;
      if (x < 0 || y < 0 || x >= n[0] || y >= n[1]) continue;
      for (int dl = 2; dl >= 1; --dl)
        if (SolidAt(ldni, x, y, K - dl)) {
          sx += a;
          sy += b;
          sz -= dl;
          ++count;
        }
      if (a == 0 && b == 0) {
        if (SolidAt(ldni, x, y, K)) ++count;
        for (int dl = 1; dl <= 2; ++dl)
          if (SolidAt(ldni, x, y, K + dl)) {
            sz += dl;
            ++count;
            ++above;
          }
      }
    }
  const int32_t lifted = lift > 0 ? lift + 1 : 0;
  if (count == 0) {
    offset = V3(0, 0, lifted * voxel.z);
    return;
  }
  const V3 U = V3(sx, sy, sz).Normalized();
  const double w = 0.5 * std::sqrt(voxel.x * voxel.x + voxel.y * voxel.y);
  // With lift = 2, two solid voxels above and voxel.z = 0.1, up is (2 + 3) * 0.1 = 0.5. Without a
  // lift only the half diagonal along U remains.
  const double up = lifted > 0 ? (above + lifted) * voxel.z : 0.0;
  offset = V3(w * U.x, w * U.y, up + w * U.z);
}

namespace {

// Flood fill over the part's solid cells in the (2R+1)² square of columns
// around (x0, y0) at layer lz, from the centre outward; the distance, in
// columns, from the centre to a column without material there, over R + 1 and
// at most 1: the first one the fill meets, or with `nearest` the nearest one
// bordering the filled region. kNoFreeColumn when the square leaves the LDNI
// or the material fills the whole square.
constexpr double kNoFreeColumn = -1.0;
// The centre is taken as solid without a test. The fill spreads ring by ring, so the first free
// column need not be the nearest: with R = 4 and the columns at (-1, -1) and (0, -1) free, it
// returns 1.414 / 5 = 0.283, but 0.2 with `nearest`.
double FreeColumnRatio(const core::LDNI& ldni, int32_t x0, int32_t y0, int32_t lz, int32_t R, bool nearest) {
  if (R < 0 || x0 + R >= ldni.GetSizeX() || y0 + R >= ldni.GetSizeY() || x0 < R || y0 < R) return kNoFreeColumn;
  const int32_t size = 2 * R + 1;
  std::vector<uint8_t> visited(static_cast<std::size_t>(size) * size, 0);
  std::vector<std::pair<int32_t, int32_t>> queue;
  queue.push_back({R, R});
  visited[static_cast<std::size_t>(R) * size + R] = 1;
  double best = kNoFreeColumn;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const auto [cx, cy] = queue[head];
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const int32_t rx = cx + dx, ry = cy + dy;
        if (rx < 0 || ry < 0 || rx >= size || ry >= size) continue;
        uint8_t& seen = visited[static_cast<std::size_t>(ry) * size + rx];
        if (seen) continue;
        seen = 1;
        if (!SolidAt(ldni, x0 - R + rx, y0 - R + ry, lz)) {
          const double ratio =
              std::min(std::sqrt(double(rx - R) * (rx - R) + double(ry - R) * (ry - R)) / (R + 1), 1.0);
          if (!nearest) return ratio;
          best = best < 0 ? ratio : std::min(best, ratio);
          continue;
        }
        if (rx >= 1 && rx <= 2 * R - 1 && ry >= 1 && ry <= 2 * R - 1) queue.push_back({rx, ry});
      }
  }
  return best;
}

}  // namespace

// Multiplies value, which must therefore be set on entry, by the ratio found tipLayerCount layers
// above the point. With tipMaskWidth 4 and the first free column two away, 0.5 becomes 0.5 * 2 / 5
// = 0.2. On false, value is unchanged.
bool SupportGeneration::ThinContactScale(const ModelCollisionGrid& grid, const V3& point, double& value) {
  if (!grid.model) return false;
  const core::LDNI& ldni = *grid.model;
  const V3& v = grid.voxelSize;
  const int32_t x0 = printing::GridIndex((point.x - ldni.origin[0]) / v.x);
  const int32_t y0 = printing::GridIndex((point.y - ldni.origin[1]) / v.y);
  const int32_t lz = printing::GridIndex((point.z - ldni.origin[2]) / v.z) + grid.tipLayerCount;
  const double ratio = FreeColumnRatio(ldni, x0, y0, lz, grid.tipMaskWidth, false);
  if (ratio < 0) return false;
  value *= ratio;
  return true;
}

void SupportGeneration::MeasureTopRegion(const ModelCollisionGrid& grid, const V3& anchor, double& value) const {
  // The tip's end may only be as wide as the part's underside around the
  // anchor: where that region is narrower than the tip mask, the end ratio
  // shrinks with it. A region wider than the mask keeps the full ratio.
  value = params.supportTopRatio;
  if (!grid.model) return;
  const core::LDNI& ldni = *grid.model;
  const V3& v = grid.voxelSize;
  const int32_t x0 = printing::GridIndex((anchor.x - ldni.origin[0]) / v.x);
  const int32_t y0 = printing::GridIndex((anchor.y - ldni.origin[1]) / v.y);
  int32_t lz = printing::GridIndex((anchor.z - ldni.origin[2]) / v.z);
  // An anchor on the underside may sit in the free cell just below the
  // material: measure in the layer above it then. No material there at all
  // leaves nothing for the tip's end to rest on.
  if (!SolidAt(ldni, x0, y0, lz)) ++lz;
  if (!SolidAt(ldni, x0, y0, lz)) {
    value = 0;
    return;
  }
  // The nearest free column counts here, since the narrowest side limits the tip's end. A negative
  // result, which also comes back when the mask reaches past the LDNI, keeps the full ratio.
  const double ratio = FreeColumnRatio(ldni, x0, y0, lz, grid.tipMaskWidth, true);
  if (ratio >= 0) value *= ratio;
}

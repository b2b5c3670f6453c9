/*
 * Turns a support element's start cell and a target voxel into segment records, and chooses how
 * the line at the tip runs. Both public builders send bridges with directSegment to one vertical
 * record and the rest to GeneralPath, the simple form without a grid. GeneralPath clears the
 * output, picks the tip depth and uses PathBuilder to move the start or add a tip record;
 * ChooseTipLine then fills the line fields by probing the material. GeneralPath can return false
 * with records in the output. DirectSegment also writes to the element itself, moving one end of
 * the bridge.
 */
#include "printing/support/structure/voxel_grid/support_path.h"

#include <algorithm>
#include <cmath>

#include "printing/support/structure/voxel_grid/grid_queries.h"

namespace printing {

namespace {

constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
constexpr double kPi = 3.1415926535897;

using V3 = core::_Vector3<double>;

// The element as a support point, or null for a bridge or no element.
const SupportPoint* PointElement(const ISupportingElement* e) {
  // The cast rests on an element that is not a bridge being a SupportPoint; another kind of
  // element would break it.
  return e && !e->IsBridge() ? static_cast<const SupportPoint*>(e) : nullptr;
}

int32_t Steps(const VoxelRunGrid& grid, int32_t x, int32_t y, int32_t z, const V3& d, int32_t cap) {
  const double dir[3] = {d.x, d.y, d.z};
  return StepsToFreeVoxel(grid, VoxelIndex3(x, y, z), dir, cap);
}

SupportSegmentRecord NewRecord(const SupportPathState& state, const VoxelIndex3& start, const VoxelIndex3& end,
                               double width) {
  SupportSegmentRecord r;
  r.start = start;
  r.end = end;
  r.width = width;
  if (state.element && state.element->IsBridge()) r.flags[kSegmentOfBridge] = 1;
  if (state.element && state.element->IsCritical()) r.flags[kSegmentCritical] = 1;
  return r;
}

// The path builder for one call: its inputs and the moves of record starts.
struct PathBuilder {
  const SupportPathState& state;
  const VoxelIndex3& target;
  const VoxelRunGrid* grid;
  int32_t depth;
  bool chooseLine, lineFlag;
  int32_t lineCount;

  // Moves the record's start (at C) `depth` voxels away from the target and,
  // with a grid, out through the first obstacle of the part.
  void MoveStartTowardPart(SupportSegmentRecord& r, const VoxelIndex3& S) const {
    const VoxelIndex3 C = r.start;
    V3 away(double(C.x) - target.x, double(C.y) - target.y, double(C.z) - target.z);
    double len = away.Length();
    // When start and target coincide, the length becomes 1 and the shift is zero instead of a
    // division by zero.
    if (len < kTiny) len = 1.0;
    // With C (30, 0, 40), target (0, 0, 0) and depth 5, the length is 50 and the start moves by
    // (3, 0, 4).
    VoxelIndex3 moved = AddRounded(C, depth * away.x / len, depth * away.y / len, depth * away.z / len);
    if (grid) ExitOfFirstObstacle(*grid, C, moved);
    r.start = moved;
    // This is the change in layers only, so for a slanted move it differs from `depth`: 4 in a
    // move of (3, 0, 4).
    r.tipDepth = moved.z - C.z;
    r.tipCell = S;
    r.flags[kSegmentAtElement] = 1;
    if (chooseLine && grid) {
      V3 d(double(target.x) - moved.x, double(target.y) - moved.y, double(target.z) - moved.z);
      const double l = d.Length();
      if (l >= kTiny) d = d / l;
      V3 u, w;
      PerpendicularFrame(d, u, w);
      // Comes after r.start is set, because the search inside traces from this cell to the
      // record's start.
      ChooseTipLine(state.element, C.x, C.y, C.z + 1, *grid, lineCount, u, w, lineFlag, r, false);
    }
  }

  // The tip record from S into the part and down by h.
  SupportSegmentRecord TipRecord(const VoxelIndex3& S, int32_t h) const {
    // The record reaches from `up` layers above S to h layers below it; the caller continues the
    // path from S.z - h.
    const int32_t up = grid->HeightToRunTopAbove(S.x, S.y, S.z, depth);
    SupportSegmentRecord r = NewRecord(state, VoxelIndex3(S.x, S.y, S.z + up), VoxelIndex3(S.x, S.y, S.z - h), 1.0);
    r.tipDepth = up;
    r.tipCell = S;
    r.flags[kSegmentAtElement] = 1;
    r.tipFlag = 1;
    if (const SupportPoint* p = PointElement(state.element)) r.narrowFlag = p->on_narrow_region;
    ChooseTipLine(state.element, S.x, S.y, S.z + 1, *grid, lineCount, V3(1, 0, 0), V3(0, 1, 0), lineFlag, r, false);
    return r;
  }
};

int32_t SlopeSteps(const VoxelIndex3& c, const VoxelIndex3& t, double slope) {
  const int64_t dx = int64_t(t.x) - c.x, dy = int64_t(t.y) - c.y;
  // Layers of drop that go with the horizontal distance at this slope: an offset of (3, 4) has
  // length 5, so slope 2 gives 10.
  return RoundVoxel(std::sqrt(static_cast<float>(dx * dx + dy * dy)) * slope);
}

void DirectRecord(const SupportPathState& state, const VoxelIndex3& target, std::vector<SupportSegmentRecord>& out) {
  out.clear();
  // The record stands in the target's column and takes only its top layer from the element.
  // Without an element both ends share the target's layer.
  const int32_t layer = state.element ? state.element->GetLayer() : target.z;
  SupportSegmentRecord r = NewRecord(state, VoxelIndex3(target.x, target.y, layer), target, state.width);
  r.flags[kSegmentOfBridge] = 1;
  out.push_back(r);
}

}  // namespace

bool SupportSegmentRecord::operator==(const SupportSegmentRecord& o) const {
  // The exact test comes first because equal infinities differ by NaN, which would fail the
  // tolerance.
  auto near = [](double a, double b) { return a == b || std::fabs(a - b) < 1e-6; };
  // Flags compare as true or false, so different nonzero values are equal.
  for (int k = 0; k < 13; ++k)
    if (bool(flags[k]) != bool(o.flags[k])) return false;
  return start == o.start && end == o.end && linkA == o.linkA && linkB == o.linkB && near(width, o.width) &&
         near(sortKey, o.sortKey) && near(value2, o.value2) && index == o.index && tipDepth == o.tipDepth &&
         reserved == o.reserved && lineMode == o.lineMode && near(lineA, o.lineA) && near(lineB, o.lineB) &&
         tipCell == o.tipCell && bool(newFlag) == bool(o.newFlag) && bool(flagB) == bool(o.flagB);
}

void PerpendicularFrame(const V3& d, V3& u, V3& w) {
  V3 up(0, 1, 0);
  // d must be a unit vector or zero, as the parallel test compares with 1. Along y the cross
  // product would vanish, hence the switch to z. For d (0, 0, -1) the result is u (-1, 0, 0) and w
  // (0, 1, 0); a zero d gives zero vectors.
  if (std::fabs(std::fabs(d.Dot(up)) - 1.0) <= kTiny) up = V3(0, 0, 1);
  u = up.Cross(d);
  const double l = u.Length();
  if (l >= kTiny) u = u / l;
  w = d.Cross(u);
}

bool IsThinAt(int32_t x, int32_t y, int32_t z, int32_t n, const VoxelRunGrid& grid) {
  const int32_t q = n / 4;
  const int32_t px = Steps(grid, x, y, z, V3(1, 0, 0), n), mx = Steps(grid, x, y, z, V3(-1, 0, 0), n);
  const int32_t py = Steps(grid, x, y, z, V3(0, 1, 0), n), my = Steps(grid, x, y, z, V3(0, -1, 0), n);
  // Thin means free space within fewer than n / 4 steps on both sides of one axis. For n 20, x
  // steps of 4 and 3 pass the limit of 5, while 4 and 6 do not. For n from 1 to 7 the result is
  // false, since a step count is at least 1.
  return (px < q && mx < q) || (py < q && my < q);
}

void ChooseTipLine(const ISupportingElement* element, int32_t x, int32_t y, int32_t z, const VoxelRunGrid& grid,
                   int32_t count, const V3& direction1, const V3& direction2, bool lineFlag,
                   SupportSegmentRecord& record, bool noSearch) {
  // A line set on the point wins over all probing, but only when both values differ from DBL_MAX.
  if (const SupportPoint* p = PointElement(element))
    if (p->custom_line_a != DBL_MAX && p->custom_line_b != DBL_MAX) {
      record.lineA = p->custom_line_a;
      record.lineB = p->custom_line_b;
      record.lineMode = 3;
      return;
    }
  // The probe cap g grows with the record's width, while the thinness limit q depends on count
  // alone. With count 20 and width 1, probes stop at 20 and a side under 5 is thin. Unlike
  // IsThinAt, one short side is enough.
  const int32_t g = RoundVoxel(count * record.width);
  const int32_t s1 = Steps(grid, x, y, z, direction1, g), s2 = Steps(grid, x, y, z, -direction1, g);
  const int32_t s3 = Steps(grid, x, y, z, direction2, g), s4 = Steps(grid, x, y, z, -direction2, g);
  const int32_t q = count / 4;
  const bool t1 = std::min(s1, s2) < q, t2 = std::min(s3, s4) < q;
  if (!t1 && !t2) {
    // With room both ways, lineMode is written only on lineFlag: 2 when direction1 has the shorter
    // side, 1 otherwise, ties included.
    if (lineFlag) record.lineMode = std::min(s1, s2) < std::min(s3, s4) ? 2 : 1;
    return;
  }
  if (!(t1 && t2) || noSearch) {
    // When both directions are thin and noSearch is set, direction1 decides and the mode is 2.
    record.lineMode = t1 ? 2 : 1;
    return;
  }
  // Thin both ways: the direction across which the material along the walk
  // to the record's start is longest.
  std::vector<VoxelIndex3> walk;
  TraceVoxelLine(VoxelIndex3(x, y, z), record.start, walk, true);
  if (walk.empty()) {
    record.lineMode = 1;
    return;
  }
  // Counts the solid voxels from p along (c, s) within p's layer, p itself left out. The 2e9 limit
  // is tested before the casts to int32, which would be undefined beyond that range.
  auto run = [&](const VoxelIndex3& p, double c, double s) {
    int64_t n = 0;
    for (int32_t k = 1;; ++k) {
      const double px = p.x + k * c, py = p.y + k * s;
      if (!(std::fabs(px) < 2e9 && std::fabs(py) < 2e9)) break;
      if (!grid.IsOccupied(static_cast<int32_t>(px), static_cast<int32_t>(py), p.z)) break;
      ++n;
    }
    return n;
  };
  int64_t best = 0;
  double bestCos = 1.0, bestSin = 0.0;
  // Angles are multiples of 1/17 of a half turn, at most g of them. Each is run both ways from
  // every voxel of the walk and the counts are added up. The strict comparison keeps the earliest
  // angle on a tie.
  for (int i = 1; i <= 16 && i <= g; ++i) {
    const double theta = i * kPi / 17.0, c = std::cos(theta), s = std::sin(theta);
    int64_t total = 0;
    for (const VoxelIndex3& p : walk) total += run(p, c, s) + run(p, -c, -s);
    if (total > best) {
      best = total;
      bestCos = c;
      bestSin = s;
    }
  }
  if (best == 0) {
    record.lineMode = 1;
  } else if (std::fabs(bestCos) < kTiny) {
    record.lineMode = 2;
  } else if (std::fabs(bestSin) < kTiny) {
    record.lineMode = 1;
  } else {
    // Stores the perpendicular of the best direction: (0.6, 0.8) would give (-0.8, 0.6).
    record.lineA = -bestSin;
    record.lineB = bestCos;
    record.lineMode = 3;
  }
}

void DirectSegment(const SupportPathState& state, const VoxelIndex3& target, std::vector<SupportSegmentRecord>& out) {
  DirectRecord(state, target, out);
  if (state.element && state.element->IsBridge()) {
    Bridge* b = static_cast<Bridge*>(state.element);
    GridCell& end = state.end.atBridgeEndA ? b->end_a : b->end_b;
    // The chosen bridge end moves into the target's column but takes the record's start layer, so
    // the support begins exactly at the bridge end.
    end.x = target.x;
    end.y = target.y;
    end.z = out.front().start.z;
  }
}

void DirectSegmentKeepElement(const SupportPathState& state, const VoxelIndex3& target,
                              std::vector<SupportSegmentRecord>& out) {
  DirectRecord(state, target, out);
}

namespace {

bool GeneralPath(const SupportPathState& state, const VoxelIndex3& T, std::vector<SupportSegmentRecord>& out,
                 bool force, const VoxelRunGrid* grid, double slope, int32_t defaultDepth, int32_t alternativeDepth,
                 bool chooseLine, bool lineFlag, int32_t lineCount, int32_t h, bool* twoSegments) {
  out.clear();
  if (twoSegments) *twoSegments = false;
  const SupportPoint* point = PointElement(state.element);
  const bool bridge = state.element && state.element->IsBridge();
  // The alternative depth needs a value of at least 1 and a point that is a region of its own;
  // bridges use the default.
  const int32_t depth =
      alternativeDepth >= 1 && point && point->is_single_point_region ? alternativeDepth : defaultDepth;
  const PathBuilder b{state, T, grid, depth, chooseLine, lineFlag, lineCount};
  const VoxelIndex3 S = state.StartCell();
  const bool sameColumn = S.x == T.x && S.y == T.y;

  if (bridge || force) {
    if (sameColumn) {
      SupportSegmentRecord r = NewRecord(state, S, T, state.width);
      if (point) {
        if (grid) {
          r.tipDepth = grid->HeightToRunTopAbove(S.x, S.y, S.z, depth);
          if (chooseLine) {
            // Runs before the start is raised, so a search here traces only from the layer above S
            // down to S.
            ChooseTipLine(state.element, S.x, S.y, S.z + 1, *grid, lineCount, V3(1, 0, 0), V3(0, 1, 0), lineFlag, r,
                          false);
            r.narrowFlag = point->on_narrow_region;
          }
        } else {
          r.tipDepth = depth;
        }
        r.start.z += r.tipDepth;
        r.flags[kSegmentAtElement] = 1;
        r.tipCell = S;
      }
      out.push_back(r);
      return true;
    }
    VoxelIndex3 C = S;
    bool tip = false;
    if (point && grid && h > 0 && chooseLine && point->on_narrow_region) {
      // The tip record takes the place of moving the start: C drops by h and the later records
      // begin there.
      out.push_back(b.TipRecord(S, h));
      C = VoxelIndex3(S.x, S.y, S.z - h);
      tip = true;
    }
    const int32_t k = SlopeSteps(C, T, slope);
    const int32_t dz = C.z - T.z;
    // A straight segment is used when the drop leaves nothing below the slant, or when the slant
    // would be no more than h layers. With k 5 and dz 5 the result is false; with k 5, dz 20 and h
    // 5 it is true.
    if (dz <= k || k <= h) {
      SupportSegmentRecord r = NewRecord(state, C, T, state.width);
      if (point && !tip) b.MoveStartTowardPart(r, S);
      out.push_back(r);
      return k < dz;
    }
    // From C (0, 0, 20) to T (3, 4, 0) with slope 1 and h 2, k is 5: the slant ends at (3, 4, 15)
    // and a vertical record goes on to layer 0.
    const VoxelIndex3 bend(T.x, T.y, C.z - k);
    SupportSegmentRecord slanted = NewRecord(state, C, bend, state.secondWidth);
    slanted.flags[kSegmentSlanted] = 1;
    if (point && !tip) b.MoveStartTowardPart(slanted, S);
    out.push_back(slanted);
    SupportSegmentRecord vertical = NewRecord(state, bend, T, state.width);
    vertical.flags[kSegmentBelowSlant] = 1;
    out.push_back(vertical);
    if (twoSegments) *twoSegments = true;
    return true;
  }

  VoxelIndex3 C = S;
  bool tip = false;
  if (point && grid && chooseLine && h >= 1 && !sameColumn && point->on_narrow_region) {
    out.push_back(b.TipRecord(S, h));
    C = VoxelIndex3(S.x, S.y, S.z - h);
    tip = true;
  }
  // A target level with or above the start is refused here. The tip record may already be in `out`
  // by then.
  if (C.z <= T.z) return false;
  SupportSegmentRecord r = NewRecord(state, C, T, state.width);
  if (point && !tip) b.MoveStartTowardPart(r, S);
  if (point && point->need_to_be_strengthed) r.flags[kSegmentCritical] = 1;
  out.push_back(r);
  // Measured from the moved start, so the shift into the part counts in both the distance and the
  // drop.
  return SlopeSteps(r.start, T, slope) < r.start.z - T.z;
}

}  // namespace

bool BuildSupportPath(const SupportPathState& state, const VoxelIndex3& target, std::vector<SupportSegmentRecord>& out,
                      bool force, const VoxelRunGrid* grid, double slope, int32_t defaultDepth,
                      int32_t alternativeDepth, bool chooseLine, bool lineFlag, int32_t lineCount, int32_t tipLength,
                      bool* twoSegments) {
  if (state.element && state.element->IsBridge() && state.directSegment) {
    if (twoSegments) *twoSegments = false;
    DirectSegment(state, target, out);
    return true;
  }
  return GeneralPath(state, target, out, force, grid, slope, defaultDepth, alternativeDepth, chooseLine, lineFlag,
                     lineCount, tipLength, twoSegments);
}

bool BuildSupportPathSimple(const SupportPathState& state, const VoxelIndex3& target,
                            std::vector<SupportSegmentRecord>& out, double slope, bool force, bool* twoSegments) {
  if (state.element && state.element->IsBridge() && state.directSegment) {
    if (twoSegments) *twoSegments = false;
    DirectSegmentKeepElement(state, target, out);
    return true;
  }
  // Without a grid no tip record is made and no obstacle is searched; a point's start moves by a
  // depth of 1. The tip length of -1 also keeps the short-slant test from applying for slopes of
  // zero or more.
  return GeneralPath(state, target, out, force, nullptr, slope, 1, -1, false, false, -1, -1, twoSegments);
}

}  // namespace printing

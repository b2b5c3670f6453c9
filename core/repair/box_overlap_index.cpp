/*
 * Finds the stored boxes that overlap a query box by sweeping sorted bounds one axis at a time.
 * Build turns each box into a lower (kind 0) and an upper (kind 1) event per axis; Query starts on
 * the axis with the widest spread and carries the surviving boxes to the next. Candidates are
 * positions in an axis's event list, results are box numbers, and eventPositions leads from a box
 * to its positions.
 */
#include "core/repair/box_overlap_index.h"

#include <algorithm>

namespace core {
namespace {

constexpr double kExtentSlack = 1.1920928955078125e-07;  // 2^-23

double Lo(const BoundingBox& b, uint32_t g) { return b.min[static_cast<int>(g)]; }
double Hi(const BoundingBox& b, uint32_t g) { return b.max[static_cast<int>(g)]; }

// This must match the sort order in Build, which the binary search in FindPosition relies on: at
// equal coordinates lower bounds come first.
bool SortsAfter(const SweepEvent& e, double value, int32_t kind) {
  return e.coord > value || (e.coord == value && e.kind > kind);
}

}  // namespace

BoxOverlapIndex::BoxOverlapIndex(const std::vector<BoundingBox>& list, uint32_t axes) {
  try {
    Build(list, axes);
  } catch (...) {
    Clear();
    throw;
  }
}

void BoxOverlapIndex::Clear() {
  axisCount = 0;
  boxCount = 0;
  maxExtent[0] = maxExtent[1] = maxExtent[2] = 0;
  axisOrder.clear();
  boxes.clear();
  events.clear();
  eventPositions.clear();
  allPositions.clear();
  scratch_.candidates.clear();
  scratch_.results.clear();
}

void BoxOverlapIndex::Build(const std::vector<BoundingBox>& list, uint32_t axes) {
  maxExtent[0] = maxExtent[1] = maxExtent[2] = 0;
  boxCount = list.size();
  boxes = list;
  const uint64_t n = boxCount;
  // Positions are 32 bits wide: at the largest n, 2147483647, the 2n events still stay below
  // 0xffffffff, the value FindPosition returns for no position.
  if (n < 1 || n > 0x7fffffffull) return;
  if (axes > 3) axes = 3;
  axisCount = axes;
  axisOrder.assign(axes, 0);
  events.assign(axes, {});
  eventPositions.assign(axes, std::vector<uint32_t>(2 * n, 0));
  for (auto& e : events) e.reserve(2 * n);
  for (uint64_t b = 0; b < n; ++b) {
    for (uint32_t g = 0; g < axes; ++g) {
      const double ext = Hi(list[b], g) - Lo(list[b], g);
      if (ext > maxExtent[g]) maxExtent[g] = ext;
      events[g].push_back({static_cast<uint32_t>(b), Lo(list[b], g), 0});
      events[g].push_back({static_cast<uint32_t>(b), Hi(list[b], g), 1});
    }
  }
  std::vector<double> spread(axes, 0);
  for (uint32_t g = 0; g < axes; ++g) {
    auto& ev = events[g];
    std::sort(ev.begin(), ev.end(), [](const SweepEvent& a, const SweepEvent& b) {
      return a.coord < b.coord || (a.coord == b.coord && a.kind < b.kind);
    });
    spread[g] = ev.back().coord - ev.front().coord;
    axisOrder[g] = g;
    // Slot b holds the position of box b's lower bound, slot n + b that of its upper. Boxes [0, 5]
    // and [2, 3] sort as 0, 2, 3, 5 and give the slots 0, 1, 3, 2.
    for (uint32_t p = 0; p < ev.size(); ++p)
      eventPositions[g][ev[p].kind == 0 ? ev[p].box : n + ev[p].box] = p;
  }
  for (uint32_t j = 0; j < axes; ++j)
    for (uint32_t k = j; k < axes; ++k)
      if (spread[k] > spread[j]) {
        std::swap(spread[k], spread[j]);
        std::swap(axisOrder[k], axisOrder[j]);
      }
  for (double& m : maxExtent) m += kExtentSlack;
  allPositions.resize(2 * n);
  for (uint32_t i = 0; i < 2 * n; ++i) allPositions[i] = i;
  scratch_.candidates.reserve(2 * n);
  scratch_.results.reserve(n);
}

uint32_t BoxOverlapIndex::FindPosition(const SweepEvent& key, uint32_t axis,
                                       const std::vector<uint32_t>& positions) const {
  if (positions.empty() || axis >= axisCount) return 0xffffffffu;
  const auto& ev = events[axis];
  // The positions must be ascending. The result is an index into that list: the first event after
  // the key, or the last entry when none follows.
  auto it = std::partition_point(positions.begin(), positions.end(), [&](uint32_t p) {
    return !SortsAfter(ev[p], key.coord, key.kind);
  });
  if (it == positions.end()) --it;
  return static_cast<uint32_t>(it - positions.begin());
}

bool BoxOverlapIndex::Query(const BoundingBox& q, std::vector<int>& out) { return Query(q, out, scratch_); }

// A false returned before the direct box test leaves `out` as it was, so callers must go by the
// return value.
bool BoxOverlapIndex::Query(const BoundingBox& q, std::vector<int>& out, Scratch& scratch) const {
  if (axisCount == 0) return false;
  std::vector<uint32_t>& candidates = scratch.candidates;
  std::vector<uint32_t>& results = scratch.results;
  const uint64_t n = boxCount;
  candidates = allPositions;
  for (uint32_t t = 1;; ++t) {
    const uint32_t g = axisOrder[t - 1];
    results.clear();
    if (candidates.empty() || g >= axisCount) return false;
    const auto& ev = events[g];
    const auto& positions = eventPositions[g];
    const double c = Lo(q, g);
    const double d = Hi(q, g);
    // No box is wider than maxExtent: none can reach from beyond lo or hi.
    const double e = std::max(0.0, maxExtent[g] - std::max(0.0, d - c));
    // With a greatest extent of 5 and a query [2, 4], e is 3: a box covering the query cannot
    // start before -1 or end after 7.
    const double lo = c - e;
    const double hi = d + e;
    const std::size_t h = FindPosition(SweepEvent{0, lo, 0}, g, candidates);
    const std::size_t o = FindPosition(SweepEvent{0, c, 0}, g, candidates);
    const std::size_t u = FindPosition(SweepEvent{0, d, 1}, g, candidates);
    // Boxes that start at or before c and run past d.
    for (std::size_t k = h; k < o; ++k) {
      const SweepEvent& s = ev[candidates[k]];
      if (s.kind != 0) continue;
      const double upper = ev[positions[n + s.box]].coord;
      if (upper > d && upper <= hi) results.push_back(s.box);
    }
    // Boxes with a bound inside [c, d], each once: by its upper bound unless
    // the box runs past d.
    for (std::size_t k = o; k <= u; ++k) {
      const SweepEvent& s = ev[candidates[k]];
      const bool qualifies = s.kind == 1 || ev[positions[n + s.box]].coord > d;
      // The entry at u is the first event past d, or the last one, so the range can include an
      // event outside the query; the coordinate test drops it.
      if (qualifies && s.coord >= c && s.coord <= d) results.push_back(s.box);
    }
    if (results.empty()) return false;
    // Ten or fewer survivors are compared with the query as whole boxes, which skips the remaining
    // sweeps.
    if (results.size() < 11) {
      out.clear();
      for (uint32_t b : results)
        if (BoxesOverlap(boxes[b], q)) out.push_back(static_cast<int>(b));
      return !out.empty();
    }
    if (t == axisCount) {
      out.assign(results.begin(), results.end());
      return true;
    }
    const uint32_t next = axisOrder[t];
    candidates.clear();
    for (uint32_t b : results) {
      // Both bounds go over, since the next sweep may report a box by either; the list is then
      // sorted because FindPosition needs ascending positions.
      candidates.push_back(eventPositions[next][b]);
      candidates.push_back(eventPositions[next][n + b]);
    }
    std::sort(candidates.begin(), candidates.end());
  }
}

}  // namespace core

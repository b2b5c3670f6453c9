#include "core/repair/box_overlap_index.h"

#include <algorithm>

namespace core {
namespace {

constexpr double kExtentSlack = 1.1920928955078125e-07;  // 2^-23

double Lo(const BoundingBox& b, uint32_t g) { return b.min[static_cast<int>(g)]; }
double Hi(const BoundingBox& b, uint32_t g) { return b.max[static_cast<int>(g)]; }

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
  partnerCoords.clear();
  sweepOtherBounds.clear();
  lowerBounds.clear();
  allPositions.clear();
  candidates.clear();
  results.clear();
}

void BoxOverlapIndex::Build(const std::vector<BoundingBox>& list, uint32_t axes) {
  maxExtent[0] = maxExtent[1] = maxExtent[2] = 0;
  boxCount = list.size();
  boxes = list;
  const uint64_t n = boxCount;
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
  // The query sweeps axisOrder[0] only; beside its events sit the bounds of
  // the same box on the two other axes, so the exact test reads memory in
  // event order instead of jumping through the box list.
  {
    const uint32_t g0 = axisOrder[0];
    const int o1 = static_cast<int>((g0 + 1) % 3), o2 = static_cast<int>((g0 + 2) % 3);
    sweepOtherBounds.resize(2 * n);
    lowerBounds.clear();
    lowerBounds.reserve(n);
    for (std::size_t p = 0; p < 2 * n; ++p) {
      const SweepEvent& e = events[g0][p];
      const BoundingBox& b = list[e.box];
      sweepOtherBounds[p] = {b.min[o1], b.max[o1], b.min[o2], b.max[o2]};
      if (e.kind == 0)
        lowerBounds.push_back({e.coord, Hi(b, g0), b.min[o1], b.max[o1], b.min[o2], b.max[o2], e.box});
    }
  }
  partnerCoords.assign(axes, {});
  for (uint32_t g = 0; g < axes; ++g) {
    partnerCoords[g].resize(2 * n);
    for (std::size_t p = 0; p < 2 * n; ++p) {
      const SweepEvent& s = events[g][p];
      partnerCoords[g][p] = s.kind == 0 ? Hi(list[s.box], g) : Lo(list[s.box], g);
    }
  }
  allPositions.resize(2 * n);
  for (uint32_t i = 0; i < 2 * n; ++i) allPositions[i] = i;
  candidates.reserve(2 * n);
  results.reserve(n);
}

uint32_t BoxOverlapIndex::FindPosition(const SweepEvent& key, uint32_t axis,
                                       const std::vector<uint32_t>& positions) const {
  if (positions.empty() || axis >= axisCount) return 0xffffffffu;
  const auto& ev = events[axis];
  auto it = std::partition_point(positions.begin(), positions.end(), [&](uint32_t p) {
    return !SortsAfter(ev[p], key.coord, key.kind);
  });
  if (it == positions.end()) --it;
  return static_cast<uint32_t>(it - positions.begin());
}

bool BoxOverlapIndex::Query(const BoundingBox& q, std::vector<int>& out) { return Query(q, out, results); }

bool BoxOverlapIndex::Query(const BoundingBox& q, std::vector<int>& out, std::vector<uint32_t>& results) const {
  if (axisCount == 0) return false;
  // The sweep runs on the axis of largest spread only: every box found there
  // overlaps the query on that axis, and the exact test on all three axes
  // settles the rest in one linear pass. (Narrowing axis by axis gives the
  // same set but re-sorts the survivors' events per query, which costs more
  // than it saves when a slab holds many boxes.)
  const uint32_t g = axisOrder[0];
  const auto& ev = events[g];
  const auto& partner = partnerCoords[g];
  const std::size_t count = ev.size();
  results.clear();
  if (count == 0) return false;
  const double c = Lo(q, g);
  const double d = Hi(q, g);
  const double e = std::max(0.0, maxExtent[g] - std::max(0.0, d - c));
  const double lo = c - e;
  const double hi = d + e;
  auto search = [&](double value, int32_t kind) {
    auto it = std::partition_point(ev.begin(), ev.end(),
                                   [&](const SweepEvent& s) { return !SortsAfter(s, value, kind); });
    const std::size_t pos = static_cast<std::size_t>(it - ev.begin());
    return pos == count ? count - 1 : pos;
  };
  const std::size_t o = search(c, 0);
  const std::size_t u = search(d, 1);
  const int o1 = static_cast<int>((g + 1) % 3), o2 = static_cast<int>((g + 2) % 3);
  const double q1lo = q.min[o1], q1hi = q.max[o1], q2lo = q.min[o2], q2hi = q.max[o2];
  auto overlapsOthers = [&](std::size_t k) {
    const auto& ob = sweepOtherBounds[k];
    return ob[0] <= q1hi && q1lo <= ob[1] && ob[2] <= q2hi && q2lo <= ob[3];
  };
  // Boxes that start at or before c and run past d: lower bounds in [lo, c]
  // (a lower bound equal to c sorts before the key (c, 0) and belongs here).
  {
    auto first = std::partition_point(lowerBounds.begin(), lowerBounds.end(),
                                      [&](const LowerBound& l) { return l.lo <= lo; });
    for (auto it = first; it != lowerBounds.end() && it->lo <= c; ++it)
      if (it->hi > d && it->hi <= hi && it->o1lo <= q1hi && q1lo <= it->o1hi && it->o2lo <= q2hi &&
          q2lo <= it->o2hi)
        results.push_back(it->box);
  }
  // Boxes with a bound inside [c, d], each taken once.
  for (std::size_t k = o; k <= u; ++k) {
    const SweepEvent& s = ev[k];
    const bool qualifies = s.kind == 1 || partner[k] > d;
    if (qualifies && s.coord >= c && s.coord <= d && overlapsOthers(k)) results.push_back(s.box);
  }
  if (results.empty()) return false;
  out.assign(results.begin(), results.end());
  return true;
}

}  // namespace core

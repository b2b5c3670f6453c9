#include "core/repair/box_overlap_index.h"

#include <algorithm>

namespace core {
namespace {

constexpr double kExtentSlack = 1.1920928955078125e-07;  // 2^-23
constexpr std::size_t kExactTestBelow = 11;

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

bool BoxOverlapIndex::Query(const BoundingBox& q, std::vector<int>& out) {
  if (axisCount == 0) return false;
  const uint64_t n = boxCount;
  // On the first axis every event is a candidate and candidate k is event k,
  // so the event list is searched directly instead of copying all positions.
  bool identity = true;
  for (uint32_t t = 1;; ++t) {
    const uint32_t g = axisOrder[t - 1];
    results.clear();
    const std::size_t count = identity ? events[g].size() : candidates.size();
    if (count == 0 || g >= axisCount) return false;
    const double c = Lo(q, g);
    const double d = Hi(q, g);
    const double e = std::max(0.0, maxExtent[g] - std::max(0.0, d - c));
    const double lo = c - e;
    const double hi = d + e;
    const auto& ev = events[g];
    auto at = [&](std::size_t k) -> const SweepEvent& { return ev[identity ? k : candidates[k]]; };
    auto search = [&](double value, int32_t kind) {
      std::size_t first = 0, len = count;
      while (len > 0) {
        const std::size_t half = len / 2;
        if (!SortsAfter(at(first + half), value, kind)) {
          first += half + 1;
          len -= half + 1;
        } else {
          len = half;
        }
      }
      return first == count ? count - 1 : first;
    };
    const std::size_t h = search(lo, 0);
    const std::size_t o = search(c, 0);
    const std::size_t u = search(d, 1);
    for (std::size_t k = h; k < o; ++k) {
      const SweepEvent& s = at(k);
      if (s.kind != 0) continue;
      const double up = ev[eventPositions[g][n + s.box]].coord;
      if (up > d && up <= hi) results.push_back(s.box);
    }
    for (std::size_t k = o; k <= u && k < count; ++k) {
      const SweepEvent& s = at(k);
      bool qualifies = s.kind == 1;
      if (!qualifies) qualifies = ev[eventPositions[g][n + s.box]].coord > d;
      if (qualifies && s.coord >= c && s.coord <= d) results.push_back(s.box);
    }
    if (results.empty()) return false;
    if (results.size() < kExactTestBelow) {
      out.clear();
      for (uint32_t b : results) {
        const BoundingBox& bb = boxes[b];
        if (bb.min.x <= q.max.x && q.min.x <= bb.max.x && bb.min.y <= q.max.y && q.min.y <= bb.max.y &&
            bb.min.z <= q.max.z && q.min.z <= bb.max.z)
          out.push_back(static_cast<int>(b));
      }
      return !out.empty();
    }
    if (t == axisCount) {
      out.assign(results.begin(), results.end());
      return true;
    }
    const uint32_t g2 = axisOrder[t];
    candidates.clear();
    for (uint32_t b : results) {
      candidates.push_back(eventPositions[g2][b]);
      candidates.push_back(eventPositions[g2][n + b]);
    }
    std::sort(candidates.begin(), candidates.end());
    identity = false;
  }
}

}  // namespace core

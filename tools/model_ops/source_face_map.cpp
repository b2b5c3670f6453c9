/*
 * Finds the source polygon that a triangle came from by its corner positions alone. The
 * constructor turns each usable polygon corner into a position and polygon index entry, sorted and
 * without repeats, and with a positive tolerance also files the entries in a grid of cells.
 * PolygonsAt looks up one position, by binary search or through the grid, and Find intersects the
 * lists of three positions, which works because each list comes back ascending.
 */
#include "tools/model_ops/source_face_map.h"

#include "tools/model_ops/status.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cmath>

namespace model_ops {

namespace {

bool FiniteKey(const std::array<double, 3>& k) {
  return std::isfinite(k[0]) && std::isfinite(k[1]) && std::isfinite(k[2]);
}

std::array<double, 3> KeyOf(const ModelConvert::Point& p) { return {p.x(), p.y(), p.z()}; }

}  // namespace

// A tolerance that is zero, negative or not finite becomes 0, which selects exact matching and
// leaves the grid empty.
SourceFaceMap::SourceFaceMap(const std::vector<ModelConvert::Point>& points,
                             const std::vector<std::vector<int>>& polygons, double tolerance)
    : tolerance_(std::isfinite(tolerance) && tolerance > 0.0 ? tolerance : 0.0) {
  for (size_t j = 0; j < polygons.size(); ++j) {
    for (int v : polygons[j]) {
      // Only the bad corner is dropped; the polygon keeps its index j and its other corners.
      if (v < 0 || static_cast<size_t>(v) >= points.size()) continue;
      Key key = KeyOf(points[v]);
      // A non-finite coordinate never equals anything, and NaN would break the ordering.
      if (!FiniteKey(key)) continue;
      entries_.push_back({key, static_cast<int>(j)});
    }
  }
  // Position first, then polygon: the exact lookup needs equal positions side by side, and
  // std::unique needs equal pairs adjacent.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& l, const Entry& r) {
    return l.position != r.position ? l.position < r.position : l.polygon < r.polygon;
  });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const Entry& l, const Entry& r) {
                               return l.position == r.position && l.polygon == r.polygon;
                             }),
                 entries_.end());
  // The cells hold indices into entries_, so they are filled only after the sort and erase have
  // settled its order.
  if (tolerance_ > 0.0) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Key& k = entries_[i].position;
      const std::array<double, 3> cell = {std::floor(k[0] / tolerance_), std::floor(k[1] / tolerance_),
                                          std::floor(k[2] / tolerance_)};
      // Positions too far out for a cell index cannot be matched by tolerance.
      if (std::abs(cell[0]) > 1e15 || std::abs(cell[1]) > 1e15 || std::abs(cell[2]) > 1e15) continue;
      cells_[{static_cast<long long>(cell[0]), static_cast<long long>(cell[1]), static_cast<long long>(cell[2])}]
          .push_back(i);
    }
  }
}

std::vector<int> SourceFaceMap::PolygonsAt(const ModelConvert::Point& position) const {
  std::vector<int> out;
  const Key key = KeyOf(position);
  if (!FiniteKey(key)) return out;
  if (tolerance_ > 0.0) {
    long long base[3];
    for (int a = 0; a < 3; ++a) {
      const double cell = std::floor(key[a] / tolerance_);
      if (std::abs(cell) > 1e15) return out;
      base[a] = static_cast<long long>(cell);
    }
    // Positions within the tolerance can lie in neighbouring cells: with 0.5, 0.9 falls in cell 1
    // and 1.2 in cell 2. The distance is then checked per axis, so the match region is a cube, not
    // a ball.
    for (long long dx = -1; dx <= 1; ++dx)
      for (long long dy = -1; dy <= 1; ++dy)
        for (long long dz = -1; dz <= 1; ++dz) {
          const auto it = cells_.find({base[0] + dx, base[1] + dy, base[2] + dz});
          if (it == cells_.end()) continue;
          for (size_t i : it->second) {
            const Key& p = entries_[i].position;
            if (std::abs(p[0] - key[0]) <= tolerance_ && std::abs(p[1] - key[1]) <= tolerance_ &&
                std::abs(p[2] - key[2]) <= tolerance_) {
              out.push_back(entries_[i].polygon);
            }
          }
        }
    // A polygon with several corners in reach is collected more than once, in cell order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  // No sort is needed here, as entries of one position already ascend by polygon without repeats.
  auto first = std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const Entry& e, const Key& k) { return e.position < k; });
  for (auto it = first; it != entries_.end() && it->position == key; ++it) out.push_back(it->polygon);
  return out;
}

// The order of a, b and c does not matter, so winding is ignored. Lists {2,5,9}, {5,9} and {1,5}
// give 5.
int SourceFaceMap::Find(const ModelConvert::Point& a, const ModelConvert::Point& b,
                        const ModelConvert::Point& c) const {
  const std::vector<int> pa = PolygonsAt(a);
  if (pa.empty()) return model_ops::kNotFound;
  const std::vector<int> pb = PolygonsAt(b);
  const std::vector<int> pc = PolygonsAt(c);
  // All three lists are ascending: the first common entry is the smallest.
  size_t ib = 0, ic = 0;
  for (int p : pa) {
    while (ib < pb.size() && pb[ib] < p) ++ib;
    while (ic < pc.size() && pc[ic] < p) ++ic;
    // With one list used up, no larger p can be common to all three.
    if (ib == pb.size() || ic == pc.size()) return model_ops::kNotFound;
    if (pb[ib] == p && pc[ic] == p) return p;
  }
  return model_ops::kNotFound;
}

}  // namespace model_ops

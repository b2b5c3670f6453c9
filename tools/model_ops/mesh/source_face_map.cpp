/*
 * Looks up which source polygon has a vertex at each of three given positions. The constructor
 * flattens the polygon soup into two views of the same corners: entries sorted by position, with a
 * grid over them when a tolerance is set, and a per-polygon corner list. Find takes its candidates
 * from the position-ordered view and tests each against the other two corners through whichever
 * view is cheaper. That only works because both views apply the same finiteness, range and
 * tolerance tests, so a change to one must be made to the other. Nothing is modified after
 * construction.
 */
#include "tools/model_ops/mesh/source_face_map.h"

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

// Cell of a position at the tolerance's size; false when too far out for a
// cell index (such positions are never matched by tolerance).
bool CellOf(const std::array<double, 3>& k, double tolerance, std::array<long long, 3>& cell) {
  // Floor, not truncation, keeps cells equally wide across zero: at tolerance 0.5, -0.2 lands in
  // cell -1 and 0.2 in cell 0. On a false return, cell may be partly written.
  for (int a = 0; a < 3; ++a) {
    const double c = std::floor(k[a] / tolerance);
    // Written as a negation so that NaN fails too. The bound also keeps the cast, and the later
    // step of one cell either way, well inside long long.
    if (!(std::abs(c) <= 1e15)) return false;
    cell[a] = static_cast<long long>(c);
  }
  return true;
}

}  // namespace

// A negative, NaN or infinite tolerance falls back to 0, which selects exact matching in every
// method.
SourceFaceMap::SourceFaceMap(const std::vector<ModelConvert::Point>& points,
                             const std::vector<std::vector<int>>& polygons, double tolerance)
    : tolerance_(std::isfinite(tolerance) && tolerance > 0.0 ? tolerance : 0.0) {
  cornerStart_.reserve(polygons.size() + 1);
  for (size_t j = 0; j < polygons.size(); ++j) {
    // Pushed even for a polygon whose corners are all skipped, so polygon numbers stay valid as
    // indices here.
    cornerStart_.push_back(corners_.size());
    for (int v : polygons[j]) {
      if (v < 0 || static_cast<size_t>(v) >= points.size()) continue;
      Key key = KeyOf(points[v]);
      // A non-finite coordinate never equals anything, and NaN would break the ordering.
      if (!FiniteKey(key)) continue;
      entries_.push_back({key, static_cast<int>(j)});
      corners_.push_back(key);
    }
  }
  // Closing sentinel: the last polygon's range also ends at cornerStart_[j + 1].
  cornerStart_.push_back(corners_.size());
  std::sort(entries_.begin(), entries_.end(), [](const Entry& l, const Entry& r) {
    return l.position != r.position ? l.position < r.position : l.polygon < r.polygon;
  });
  // A polygon can reach one position twice, through a repeated index or two points with equal
  // coordinates; it should be listed there once.
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const Entry& l, const Entry& r) {
                               return l.position == r.position && l.polygon == r.polygon;
                             }),
                 entries_.end());
  if (tolerance_ > 0.0) {
    // The grid stores indices into entries_, so it has to be built after the sort and the erase.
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
    // Coordinates at most one tolerance apart lie in the same or adjacent cells. At tolerance 0.5,
    // 1.1 is in cell 2 and 0.9 in cell 1, so only the neighbour search finds that match.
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
    // Several vertices of one polygon may lie within tolerance, and cells are visited in no
    // polygon order; Find needs ascending, unique numbers.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  auto first = std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const Entry& e, const Key& k) { return e.position < k; });
  // Entries at one position are already ordered by polygon and unique, so no further sort is
  // needed.
  for (auto it = first; it != entries_.end() && it->position == key; ++it) out.push_back(it->polygon);
  return out;
}

size_t SourceFaceMap::EntriesNear(const Key& key) const {
  if (!FiniteKey(key)) return 0;
  if (tolerance_ > 0.0) {
    std::array<long long, 3> base;
    if (!CellOf(key, tolerance_, base)) return 0;
    // Counts whole cells without measuring distances, so the result can exceed the number of
    // matches but is never below it.
    size_t n = 0;
    for (long long dx = -1; dx <= 1; ++dx)
      for (long long dy = -1; dy <= 1; ++dy)
        for (long long dz = -1; dz <= 1; ++dz) {
          const auto it = cells_.find({base[0] + dx, base[1] + dy, base[2] + dz});
          if (it != cells_.end()) n += it->second.size();
        }
    return n;
  }
  const auto first = std::lower_bound(entries_.begin(), entries_.end(), key,
                                      [](const Entry& e, const Key& k) { return e.position < k; });
  const auto last = std::upper_bound(first, entries_.end(), key,
                                     [](const Key& k, const Entry& e) { return k < e.position; });
  return static_cast<size_t>(last - first);
}

bool SourceFaceMap::PolygonTouches(int polygon, const Key& key) const {
  if (!FiniteKey(key)) return false;
  // The polygon number is not range-checked; Find passes only numbers taken from entries_.
  const size_t begin = cornerStart_[static_cast<size_t>(polygon)];
  const size_t end = cornerStart_[static_cast<size_t>(polygon) + 1];
  if (tolerance_ > 0.0) {
    std::array<long long, 3> cell;
    if (!CellOf(key, tolerance_, cell)) return false;
    for (size_t i = begin; i < end; ++i) {
      const Key& p = corners_[i];
      // Such corners are absent from the grid, so they are skipped here to agree with PolygonsAt.
      // The cell value itself is unused.
      if (!CellOf(p, tolerance_, cell)) continue;
      if (std::abs(p[0] - key[0]) <= tolerance_ && std::abs(p[1] - key[1]) <= tolerance_ &&
          std::abs(p[2] - key[2]) <= tolerance_) {
        return true;
      }
    }
    return false;
  }
  for (size_t i = begin; i < end; ++i) {
    if (corners_[i] == key) return true;
  }
  return false;
}

// The order of the corners does not affect the result, and two of them may be met by the same
// polygon vertex.
int SourceFaceMap::Find(const ModelConvert::Point& a, const ModelConvert::Point& b,
                        const ModelConvert::Point& c) const {
  // The candidates come from the corner that touches the fewest polygons; the
  // other two corners are then asked per candidate, by the candidate's own
  // corners or by their own list, whichever is shorter. A corner shared by a
  // whole fan (one large polygon split into triangles about a corner) is so
  // never listed once per triangle.
  const Key keys[3] = {KeyOf(a), KeyOf(b), KeyOf(c)};
  const size_t near[3] = {EntriesNear(keys[0]), EntriesNear(keys[1]), EntriesNear(keys[2])};
  // Ties go to the earlier corner: counts 5, 2, 2 pick corner 1. A non-finite corner counts 0, so
  // a corner with no entries is chosen and the search ends at the empty check.
  const int first = near[0] <= near[1] && near[0] <= near[2] ? 0 : (near[1] <= near[2] ? 1 : 2);
  const std::vector<int> candidates = PolygonsAt(first == 0 ? a : (first == 1 ? b : c));
  if (candidates.empty()) return model_ops::kNotFound;
  const ModelConvert::Point* corner[3] = {&a, &b, &c};
  std::vector<int> listed[3];
  bool isListed[3] = {false, false, false};
  const auto touches = [&](int k, int polygon) {
    const size_t own = cornerStart_[static_cast<size_t>(polygon) + 1] - cornerStart_[static_cast<size_t>(polygon)];
    // For a triangle at a hub with 1000 entries, 3 own corners are scanned instead of listing the
    // hub. Once a list has been built, it serves all later candidates.
    if (!isListed[k] && own <= near[k]) return PolygonTouches(polygon, keys[k]);
    if (!isListed[k]) {
      listed[k] = PolygonsAt(*corner[k]);
      isListed[k] = true;
    }
    return std::binary_search(listed[k].begin(), listed[k].end(), polygon);
  };
  // Ascending: the first candidate that both other corners touch is the smallest.
  for (int p : candidates) {
    bool all = true;
    for (int k = 0; k < 3 && all; ++k) {
      if (k != first) all = touches(k, p);
    }
    if (all) return p;
  }
  return model_ops::kNotFound;
}

}  // namespace model_ops

#include "core/io/convex_hull_3d.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "core/base/parallel.h"
#include "core/base/status.h"

namespace core_io {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;

// SplitMix64: a fixed, portable stream for the insertion order (the standard
// library's distributions differ between implementations).
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The hull of a subset of the input points, built by inserting them one by
// one in a shuffled order. Every point not yet inserted keeps one face whose
// plane it lies strictly beyond (its conflict face), threaded through that
// face's list. Inserting a point removes the connected faces whose plane it
// lies on or beyond and fans new faces from it to the border of that region;
// the points of the removed faces move to the first new face they lie beyond,
// or are dropped as inside for good (a point beyond a removed face that is
// outside the new hull always lies beyond a new face).
class IncrementalHull {
 public:
  IncrementalHull(const double* xyz, std::vector<int32_t> ids) : ids_(std::move(ids)) {
    InsertionOrder(xyz);
    pts_.reserve(ids_.size());
    for (const int32_t id : ids_) {
      const double* p = xyz + 3 * static_cast<size_t>(id);
      pts_.emplace_back(p[0], p[1], p[2]);
    }
  }

  // Room for every face slot the build can use: after each insertion the
  // hull of k points has at most 2k - 4 faces, and an insertion frees its
  // visible faces before it adds new ones, so slots never exceed 2n. Taken
  // at once for a large hull, the array neither doubles (old and new copies
  // side by side) nor ends up to half empty.
  void ReserveFaces() { faces_.reserve(2 * pts_.size()); }

  // Stops the build (Build then returns false) once `stop` is set.
  void StopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

  // False when the points span no volume (or the build was stopped).
  bool Build() {
    const auto n = static_cast<int32_t>(pts_.size());
    int32_t s[4];
    if (n < 4 || !Simplex(s)) return false;
    conflict_.assign(static_cast<size_t>(n), -1);
    next_.assign(static_cast<size_t>(n), -1);
    edgeAt_.assign(static_cast<size_t>(n), -1);
    edgeMark_.assign(static_cast<size_t>(n), -1);
    // Outward tetrahedron: with d below the plane (a, b, c) its faces are
    // (a, b, c), (a, d, b), (b, d, c) and (c, d, a).
    if (CGAL::orientation(pts_[s[0]], pts_[s[1]], pts_[s[2]], pts_[s[3]]) == CGAL::POSITIVE) std::swap(s[1], s[2]);
    const int32_t a = s[0], b = s[1], c = s[2], d = s[3];
    const int32_t tri[4][3] = {{a, b, c}, {a, d, b}, {b, d, c}, {c, d, a}};
    for (const auto& t : tri) NewFace(t[0], t[1], t[2]);
    for (int32_t f = 0; f < 4; ++f)
      for (int i = 0; i < 3; ++i)
        for (int32_t g = 0; g < 4; ++g)
          for (int j = 0; j < 3; ++j)
            if (faces_[g].v[j] == faces_[f].v[(i + 1) % 3] && faces_[g].v[(j + 1) % 3] == faces_[f].v[i])
              faces_[f].nb[i] = g;
    std::vector<int32_t> first(static_cast<size_t>(n), -1);
    core::ParallelFor(static_cast<size_t>(n), 4096, [&](size_t begin, size_t end) {
      for (size_t p = begin; p < end; ++p)
        for (int32_t f = 0; f < 4; ++f)
          if (Side(faces_[f], static_cast<int32_t>(p)) == CGAL::POSITIVE) {
            first[p] = f;
            break;
          }
    });
    for (const int32_t v : s) first[static_cast<size_t>(v)] = -1;
    lowest_ = ids_;
    for (int32_t p = 0; p < n; ++p) {
      if (first[static_cast<size_t>(p)] >= 0) {
        AddConflict(first[static_cast<size_t>(p)], p);
      } else {
        for (const int32_t v : s) NoteCopy(v, p);
      }
    }
    for (int32_t p = 0; p < n && sound_; ++p) {
      if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) return false;
      if (conflict_[static_cast<size_t>(p)] >= 0) Insert(p);
    }
    return sound_;
  }

  // The faces as input indices, in slot order.
  void Faces(std::vector<std::array<int32_t, 3>>& out) const {
    out.clear();
    for (const Face& f : faces_)
      if (f.alive())
        out.push_back({lowest_[static_cast<size_t>(f.v[0])], lowest_[static_cast<size_t>(f.v[1])],
                       lowest_[static_cast<size_t>(f.v[2])]});
  }

  // The vertices as input indices, ascending.
  std::vector<int32_t> Vertices() const {
    std::vector<char> used(pts_.size(), 0);
    for (const Face& f : faces_)
      if (f.alive())
        for (const int32_t v : f.v) used[static_cast<size_t>(v)] = 1;
    std::vector<int32_t> out;
    for (size_t p = 0; p < used.size(); ++p)
      if (used[p]) out.push_back(lowest_[p]);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // A biased randomized insertion order: the shuffled points fall into rounds
  // of doubling size (the last holds half of them), each round sorted along a
  // Morton curve. Randomness between rounds keeps the expected work of a
  // random order; the curve within a round makes consecutive insertions touch
  // neighbouring faces and points, which keeps them in cache.
  void InsertionOrder(const double* xyz) {
    const size_t n = ids_.size();
    uint64_t state = 0x5EED0F4A11C0FFEEull;
    if (n < 64) {
      for (size_t i = n; i > 1; --i) std::swap(ids_[i - 1], ids_[NextRandom(state) % i]);
      return;
    }
    // The box is the shuffled first point's widened by the others (NaNs are
    // passed over unless that point has them, which leaves the box NaN).
    // Taken before the shuffle, the keys read the coordinates in the given
    // order; the box's NaNs, known only after it, are put in then.
    double lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::numeric_limits<double>::infinity();
      hi[c] = -std::numeric_limits<double>::infinity();
    }
    for (const int32_t id : ids_)
      for (int c = 0; c < 3; ++c) {
        const double x = xyz[3 * static_cast<size_t>(id) + static_cast<size_t>(c)];
        lo[c] = std::min(lo[c], x);
        hi[c] = std::max(hi[c], x);
      }
    auto keyOf = [&](int32_t id) {
      uint64_t key = 0;
      for (int c = 0; c < 3; ++c) {
        const double width = hi[c] - lo[c];
        const double t = width > 0 ? (xyz[3 * static_cast<size_t>(id) + static_cast<size_t>(c)] - lo[c]) / width : 0;
        auto q = static_cast<uint64_t>(std::min(t, 1.0) * double((1 << 21) - 1));
        // Spread the 21 bits three apart.
        q = (q | q << 32) & 0x1F00000000FFFFull;
        q = (q | q << 16) & 0x1F0000FF0000FFull;
        q = (q | q << 8) & 0x100F00F00F00F00Full;
        q = (q | q << 4) & 0x10C30C30C30C30C3ull;
        q = (q | q << 2) & 0x1249249249249249ull;
        key |= q << c;
      }
      return key;
    };
    std::vector<std::pair<uint64_t, int32_t>> keyed(n);
    core::ParallelFor(n, 1 << 14, [&](size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) keyed[i] = {keyOf(ids_[i]), ids_[i]};
    });
    for (size_t i = n; i > 1; --i) std::swap(keyed[i - 1], keyed[NextRandom(state) % i]);
    bool nan = false;
    for (int c = 0; c < 3; ++c) {
      const double x = xyz[3 * static_cast<size_t>(keyed[0].second) + static_cast<size_t>(c)];
      if (std::isnan(x)) {
        lo[c] = hi[c] = x;
        nan = true;
      }
    }
    if (nan)
      core::ParallelFor(n, 1 << 14, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) keyed[i].first = keyOf(keyed[i].second);
      });
    // The ids differ, so no two pairs are equal: the sort's order does not
    // depend on its scheduling.
    for (size_t end = n; end > 0;) {
      const size_t begin = end > 64 ? end / 2 : 0;
      core::ParallelSort(keyed.begin() + static_cast<std::ptrdiff_t>(begin),
                         keyed.begin() + static_cast<std::ptrdiff_t>(end));
      end = begin;
    }
    for (size_t i = 0; i < n; ++i) ids_[i] = keyed[i].second;
  }

  // 64 bytes: a round part's hull has about two faces a point, and the
  // faces are most of the build's memory.
  static constexpr int32_t kRemoved = -2;  // `conflicts` of a face taken out of the hull
  struct Face {
    int32_t v[3];
    int32_t nb[3];           // nb[i]: the face across the edge v[i] -> v[i + 1]
    int32_t conflicts = -1;  // the first point of this face's conflict list; kRemoved once removed
    // The last insertion that tested this face and its result: that
    // insertion's stamp if p lies below the face's plane, minus the stamp if
    // on or beyond it (visible); 0 before any test.
    int32_t mark = 0;
    double normal[3];  // (v1 - v0) x (v2 - v0), each difference rounded
    // The largest of the three permanents of the normal's components (the
    // absolute values of the two products in each, added).
    double permanent;
    bool alive() const { return conflicts != kRemoved; }
  };
  static_assert(sizeof(Face) == 64);
  // A point of a removed face's conflict list, with a copy of its
  // coordinates: loaded while the list is walked, where the loads overlap
  // with the walk's own, and then read in order by the tests.
  struct Orphan {
    Point at;
    int32_t p;
  };
  struct HorizonEdge {
    int32_t from, to, outside;  // the edge from -> to of a removed face; the kept face across it
  };

  // The side of f's plane that p lies on (POSITIVE: beyond, outside). The
  // determinant is evaluated on the face's stored normal, as the cofactor
  // expansion of orient3d along p - a, with the forward error bound of that
  // expression (7 + 56 eps) eps times its permanent, rounded up; the exact
  // predicate decides only when the point is within that bound of the plane.
  CGAL::Orientation Side(const Face& f, int32_t p) const { return Side(f, pts_[static_cast<size_t>(p)]); }
  CGAL::Orientation Side(const Face& f, const Point& q) const {
    const Point& a = pts_[static_cast<size_t>(f.v[0])];
    const double dx = q.x() - a.x(), dy = q.y() - a.y(), dz = q.z() - a.z();
    const double det = f.normal[0] * dx + f.normal[1] * dy + f.normal[2] * dz;
    // The permanent is bounded by the largest component's times the sum of
    // |dx|, |dy| and |dz|: a wider bound, so the exact test decides a little
    // more often, never a different side.
    const double permanent = f.permanent * (std::abs(dx) + std::abs(dy) + std::abs(dz));
    constexpr double kBound = 1e-15;    // above (7 + 56 eps) eps = 7.8e-16
    constexpr double kSmallest = 1e-200;  // below this products may have lost bits to underflow
    if (f.permanent > kSmallest && permanent > kSmallest) {
      if (det > kBound * permanent) return CGAL::POSITIVE;
      if (det < -kBound * permanent) return CGAL::NEGATIVE;
    }
    return CGAL::orientation(a, pts_[static_cast<size_t>(f.v[1])], pts_[static_cast<size_t>(f.v[2])], q);
  }

  // A copy of a vertex is dropped when that vertex is inserted (it lay beyond
  // the same faces) or, for the first four, before any insertion: the vertex
  // takes the lowest input index of its copies.
  void NoteCopy(int32_t vertex, int32_t p) { NoteCopy(vertex, pts_[static_cast<size_t>(p)], p); }
  // `q`: the coordinates of p.
  void NoteCopy(int32_t vertex, const Point& q, int32_t p) {
    if (q == pts_[static_cast<size_t>(vertex)])
      lowest_[static_cast<size_t>(vertex)] = std::min(lowest_[static_cast<size_t>(vertex)], ids_[static_cast<size_t>(p)]);
  }

  void AddConflict(int32_t f, int32_t p) {
    conflict_[static_cast<size_t>(p)] = f;
    next_[static_cast<size_t>(p)] = faces_[static_cast<size_t>(f)].conflicts;
    faces_[static_cast<size_t>(f)].conflicts = p;
  }

  int32_t NewFace(int32_t a, int32_t b, int32_t c) {
    int32_t f;
    if (!free_.empty()) {
      f = free_.back();
      free_.pop_back();
    } else {
      f = static_cast<int32_t>(faces_.size());
      faces_.emplace_back();
    }
    Face& face = faces_[static_cast<size_t>(f)];
    face = Face{};
    face.v[0] = a;
    face.v[1] = b;
    face.v[2] = c;
    const Point& pa = pts_[static_cast<size_t>(a)];
    const Point& pb = pts_[static_cast<size_t>(b)];
    const Point& pc = pts_[static_cast<size_t>(c)];
    const double u[3] = {pb.x() - pa.x(), pb.y() - pa.y(), pb.z() - pa.z()};
    const double v[3] = {pc.x() - pa.x(), pc.y() - pa.y(), pc.z() - pa.z()};
    face.permanent = 0;
    for (int k = 0; k < 3; ++k) {
      const int i = (k + 1) % 3, j = (k + 2) % 3;
      face.normal[k] = u[i] * v[j] - u[j] * v[i];
      face.permanent = std::max(face.permanent, std::abs(u[i] * v[j]) + std::abs(u[j] * v[i]));
    }
    return f;
  }

  // Four points spanning a tetrahedron: the extremes along the widest axis,
  // the point farthest from their line and the one farthest from the plane of
  // the three (distances in floating point, each choice confirmed exactly).
  bool Simplex(int32_t s[4]) {
    const auto n = static_cast<int32_t>(pts_.size());
    int axis = 0;
    double widest = -1;
    int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      for (int32_t p = 1; p < n; ++p) {
        if (pts_[static_cast<size_t>(p)][c] < pts_[static_cast<size_t>(lo[c])][c]) lo[c] = p;
        if (pts_[static_cast<size_t>(p)][c] > pts_[static_cast<size_t>(hi[c])][c]) hi[c] = p;
      }
      const double width = pts_[static_cast<size_t>(hi[c])][c] - pts_[static_cast<size_t>(lo[c])][c];
      if (width > widest) {
        widest = width;
        axis = c;
      }
    }
    const Point& p0 = pts_[static_cast<size_t>(lo[axis])];
    const Point& p1 = pts_[static_cast<size_t>(hi[axis])];
    if (p0 == p1) return false;
    s[0] = lo[axis];
    s[1] = hi[axis];
    const Kernel::Vector_3 line = p1 - p0;
    s[2] = Farthest([&](const Point& p) { return CGAL::cross_product(line, p - p0).squared_length(); },
                    [&](const Point& p) { return !CGAL::collinear(p0, p1, p); });
    if (s[2] < 0) return false;
    const Point& p2 = pts_[static_cast<size_t>(s[2])];
    const Kernel::Vector_3 normal = CGAL::cross_product(line, p2 - p0);
    s[3] = Farthest([&](const Point& p) { return std::abs(normal * (p - p0)); },
                    [&](const Point& p) { return CGAL::orientation(p0, p1, p2, p) != CGAL::COPLANAR; });
    return s[3] >= 0;
  }

  // The point of largest `distance` if `exact` accepts it, else the first
  // point `exact` accepts; -1 when none does.
  template <typename Distance, typename Exact>
  int32_t Farthest(Distance distance, Exact exact) const {
    int32_t best = 0;
    double bestDistance = -1;
    for (size_t p = 0; p < pts_.size(); ++p) {
      const double dist = distance(pts_[p]);
      if (dist > bestDistance) {
        bestDistance = dist;
        best = static_cast<int32_t>(p);
      }
    }
    if (exact(pts_[static_cast<size_t>(best)])) return best;
    for (size_t p = 0; p < pts_.size(); ++p)
      if (exact(pts_[p])) return static_cast<int32_t>(p);
    return core::kNotFound;
  }

  void Insert(int32_t p) {
    ++stamp_;
    visible_.clear();
    horizon_.clear();
    const int32_t start = conflict_[static_cast<size_t>(p)];
    faces_[static_cast<size_t>(start)].mark = -stamp_;
    visible_.push_back(start);
    // The faces whose plane p lies on or beyond: one connected region, whose
    // border is one loop of edges to faces p lies strictly below.
    for (size_t k = 0; k < visible_.size(); ++k) {
      const Face& f = faces_[static_cast<size_t>(visible_[k])];
      for (int i = 0; i < 3; ++i) {
        const int32_t g = f.nb[i];
        Face& other = faces_[static_cast<size_t>(g)];
        if (other.mark != stamp_ && other.mark != -stamp_) {
          const bool visible = Side(other, p) != CGAL::NEGATIVE;
          other.mark = visible ? -stamp_ : stamp_;
          if (visible) visible_.push_back(g);
        }
        if (other.mark == stamp_) horizon_.push_back({f.v[i], f.v[(i + 1) % 3], g});
      }
    }
    // Order the border as a loop: each of its vertices starts one edge.
    for (size_t e = 0; e < horizon_.size(); ++e) {
      const auto from = static_cast<size_t>(horizon_[e].from);
      if (edgeMark_[from] == stamp_) {
        sound_ = false;
        return;
      }
      edgeMark_[from] = stamp_;
      edgeAt_[from] = static_cast<int32_t>(e);
    }
    loop_.clear();
    for (size_t e = 0; loop_.size() <= horizon_.size();) {
      loop_.push_back(horizon_[e]);
      const auto to = static_cast<size_t>(horizon_[e].to);
      if (edgeMark_[to] != stamp_) break;
      e = static_cast<size_t>(edgeAt_[to]);
      if (e == 0) break;
    }
    if (loop_.size() != horizon_.size() || loop_.back().to != horizon_[0].from) {
      sound_ = false;
      return;
    }
    orphans_.clear();
    for (const int32_t f : visible_) {
      for (int32_t q = faces_[static_cast<size_t>(f)].conflicts; q >= 0; q = next_[static_cast<size_t>(q)])
        if (q != p) orphans_.push_back({pts_[static_cast<size_t>(q)], q});
      faces_[static_cast<size_t>(f)].conflicts = kRemoved;
      free_.push_back(f);
    }
    conflict_[static_cast<size_t>(p)] = -1;
    const size_t m = loop_.size();
    added_.resize(m);
    for (size_t t = 0; t < m; ++t) {
      const HorizonEdge& e = loop_[t];
      const int32_t f = NewFace(e.from, e.to, p);
      added_[t] = f;
      faces_[static_cast<size_t>(f)].nb[0] = e.outside;
      Face& outside = faces_[static_cast<size_t>(e.outside)];
      for (int i = 0; i < 3; ++i)
        if (outside.v[i] == e.to) outside.nb[i] = f;
    }
    for (size_t t = 0; t < m; ++t) {
      Face& f = faces_[static_cast<size_t>(added_[t])];
      f.nb[1] = added_[t + 1 < m ? t + 1 : 0];
      f.nb[2] = added_[t > 0 ? t - 1 : m - 1];
    }
    // Each orphan goes to the first new face it lies beyond. Which one it is
    // does not change the hull, only the work; large batches (the first
    // insertions) are tested in parallel.
    target_.resize(orphans_.size());
    core::ParallelFor(orphans_.size(), 2048, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        int32_t found = -1;
        for (const int32_t f : added_)
          if (Side(faces_[static_cast<size_t>(f)], orphans_[k].at) == CGAL::POSITIVE) {
            found = f;
            break;
          }
        target_[k] = found;
      }
    });
    for (size_t k = 0; k < orphans_.size(); ++k) {
      const Orphan& o = orphans_[k];
      if (target_[k] >= 0) {
        AddConflict(target_[k], o.p);
      } else {
        conflict_[static_cast<size_t>(o.p)] = -1;  // inside the hull from now on
        NoteCopy(p, o.at, o.p);
      }
    }
  }

  std::vector<int32_t> ids_;     // input index of each point, in insertion order
  std::vector<int32_t> lowest_;  // the lowest input index of the copies of each point
  std::vector<Point> pts_;       // the points in insertion order
  std::vector<int32_t> conflict_;  // each point's conflict face, -1 when none is left
  std::vector<int32_t> next_;      // the next point of the same conflict list
  std::vector<Face> faces_;
  std::vector<int32_t> free_;      // slots of removed faces, reused last in first out
  bool sound_ = true;              // false if a border was not one loop (cannot happen with exact tests)
  const std::atomic<bool>* stop_ = nullptr;
  int32_t stamp_ = 0;
  // Scratch of one insertion.
  std::vector<int32_t> visible_, added_, target_;
  std::vector<Orphan> orphans_;
  std::vector<HorizonEdge> horizon_, loop_;
  std::vector<int32_t> edgeAt_, edgeMark_;  // per point: the border edge that starts there
};

// Points of a fixed block of the input that may be hull vertices, before the
// hull of all of them: the vertices of the hulls of the blocks, built in
// parallel. The blocks depend only on the count, so the result does not
// depend on the thread count. Empty when filtering would not pay: few points,
// or a round part whose first block keeps most of its points.
constexpr size_t kBlockPoints = size_t{1} << 16;

struct BlockVertices {
  std::vector<int32_t> kept;  // each block's hull vertices, block after block
  bool pays = false;          // the first block kept at most a quarter of its points
};

// `whole`: every block is hulled even when the first shows that filtering
// would not pay (their vertices still bound the hull's).
BlockVertices HullBlocks(const double* xyz, size_t count, bool whole) {
  BlockVertices out;
  if (count < 2 * kBlockPoints) return out;
  const size_t blocks = (count + kBlockPoints - 1) / kBlockPoints;
  std::vector<std::vector<int32_t>> kept(blocks);
  auto hullBlock = [&](size_t b) {
    const size_t first = b * kBlockPoints;
    std::vector<int32_t> rows(std::min(kBlockPoints, count - first));
    std::iota(rows.begin(), rows.end(), static_cast<int32_t>(first));
    IncrementalHull hull(xyz, rows);
    kept[b] = hull.Build() ? hull.Vertices() : std::move(rows);  // a flat block keeps every point
  };
  hullBlock(0);
  out.pays = kept[0].size() * 4 <= kBlockPoints;
  if (!out.pays && !whole) return out;
  core::ParallelFor(blocks - 1, 1, [&](size_t begin, size_t end) {
    for (size_t b = begin; b < end; ++b) hullBlock(b + 1);
  }, 2);
  for (const auto& k : kept) out.kept.insert(out.kept.end(), k.begin(), k.end());
  return out;
}

std::vector<int32_t> BlockCandidates(const double* xyz, size_t count) {
  BlockVertices blocks = HullBlocks(xyz, count, false);
  return blocks.pays ? std::move(blocks.kept) : std::vector<int32_t>();
}

// The faces in the order of their points: each starts at its lowest index
// (a rotation, so the winding stays) and the faces are sorted. Slot order
// follows the insertion history and is scattered over the points; in point
// order, consecutive faces share points, which keeps a file encoder's walks
// over the faces in cache. Distinct faces never compare equal, so the order
// is one total order whatever the sort's scheduling.
void SortFaces(std::vector<std::array<int32_t, 3>>& faces) {
  for (auto& f : faces) {
    const int first = f[1] < f[0] ? (f[2] < f[1] ? 2 : 1) : (f[2] < f[0] ? 2 : 0);
    std::rotate(f.begin(), f.begin() + first, f.end());
  }
  core::ParallelSort(faces);
}

// A hull of these points that an earlier step found: `candidates`, when
// given, is BlockCandidates' result for them.
bool BuildHull(const double* xyz, std::size_t count, std::vector<std::array<int32_t, 3>>& faces,
               const std::atomic<bool>* stop, const std::vector<int32_t>* candidates = nullptr) {
  faces.clear();
  if (stop != nullptr && stop->load()) return false;
  if (count < 4 || count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  std::vector<int32_t> ids = candidates != nullptr ? *candidates : BlockCandidates(xyz, count);
  if (ids.empty()) {
    ids.resize(count);
    std::iota(ids.begin(), ids.end(), 0);
  }
  IncrementalHull hull(xyz, std::move(ids));
  hull.ReserveFaces();
  hull.StopWhen(stop);
  if (!hull.Build()) return false;
  hull.Faces(faces);
  SortFaces(faces);
  return true;
}

// Whether points evenly spread over the rows lie mostly on their own hull, as
// on a sphere or a cut of one (a crown keeps a few per cent). Cheap beside the
// block filter, which on such a part hulls its first block only to decline.
constexpr size_t kSamplePoints = 8192;

bool LooksRound(const double* xyz, size_t count) {
  std::vector<int32_t> sample(kSamplePoints);
  for (size_t i = 0; i < kSamplePoints; ++i) sample[i] = static_cast<int32_t>(i * count / kSamplePoints);
  IncrementalHull hull(xyz, std::move(sample));
  return hull.Build() && hull.Vertices().size() * 4 > kSamplePoints;
}

}  // namespace

void HullAhead::Start(std::vector<double> xyz) {
  if (started_) return;
  started_ = true;
  done_ = false;
  xyz_ = std::move(xyz);
  job_.Run([this] {
    built_ = BuildHull(xyz_.data(), xyz_.size() / 3, faces_, &stop_);
    done_.store(true, std::memory_order_release);
  });
}

void HullAhead::Cancel() {
  if (!started_) return;
  stop_ = true;
  job_.Wait();
  started_ = false;
  done_ = false;
  std::vector<double>().swap(xyz_);
  std::vector<std::array<int32_t, 3>>().swap(faces_);
}

std::optional<bool> HullAhead::Take(const double* xyz, std::size_t count, std::vector<std::array<int32_t, 3>>& faces) {
  if (!started_) return std::nullopt;
  job_.Wait();
  started_ = false;
  done_ = false;
  const bool same = count == xyz_.size() / 3 && (count == 0 || std::memcmp(xyz, xyz_.data(), 3 * count * sizeof(double)) == 0);
  std::vector<double>().swap(xyz_);
  if (!same) {
    std::vector<std::array<int32_t, 3>>().swap(faces_);
    return std::nullopt;
  }
  faces = std::move(faces_);
  faces_ = {};
  return built_;
}

void PointHull::TakeAhead() {
  HullAhead* ahead = ahead_;
  ahead_ = nullptr;  // taken once, whether or not it was of these points
  if (const std::optional<bool> taken = ahead->Take(xyz_, count_, faces_)) {
    spans_ = *taken;
    built_ = true;
  }
}

void PointHull::BuildNow() {
  spans_ = BuildHull(xyz_, count_, faces_, nullptr, filtered_ ? &candidates_ : nullptr);
  built_ = true;
}

std::size_t PointHull::VertexBound() {
  if (bound_) return *bound_;
  if (ahead_ != nullptr && ahead_->Ready()) TakeAhead();
  if (!built_ && count_ < 2 * kBlockPoints) {
    if (ahead_ != nullptr) TakeAhead();
    if (!built_) BuildNow();
  }
  if (!built_ && count_ <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) && !LooksRound(xyz_, count_)) {
    // Most such parts are no hull of their own: the hull is needed anyway.
    if (ahead_ != nullptr) TakeAhead();
    if (!built_) {
      BlockVertices blocks = HullBlocks(xyz_, count_, true);
      blockBound_ = blocks.kept.size();
      if (blocks.pays) candidates_ = std::move(blocks.kept);
      filtered_ = true;
    }
  }
  size_t bound = count_;
  if (built_ && spans_) {
    std::vector<char> used(count_, 0);
    for (const auto& f : faces_)
      for (const int32_t v : f) used[static_cast<size_t>(v)] = 1;
    bound = static_cast<size_t>(std::count(used.begin(), used.end(), char{1}));
  } else if (!built_ && filtered_) {
    bound = blockBound_;
  }
  bound_ = bound;
  return bound;
}

bool PointHull::Build(std::vector<std::array<int32_t, 3>>& faces) {
  if (!built_ && ahead_ != nullptr) TakeAhead();
  if (!built_) BuildNow();
  faces = std::move(faces_);
  faces_ = {};
  built_ = false;
  bound_.reset();
  return spans_;
}

bool ConvexHull3D(const double* xyz, std::size_t count, std::vector<std::array<int32_t, 3>>& faces, HullAhead* ahead) {
  return PointHull(xyz, count, ahead).Build(faces);
}

}  // namespace core_io

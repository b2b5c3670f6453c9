/*
 * Builds a hull by sorting the points about a start point, thinning each ray to its farthest point
 * and handing the rest to the core hull routine, then answers inside, outside and distance queries
 * by walking the hull edges. The point list owns the records, and the hull holds raw pointers into
 * it, so the hull has to be emptied or rebuilt whenever records go. Merge and AddPointAndUpdate
 * rebuild from hull corners through Compute, while Assign and AddHullPoints fill the hull
 * directly.
 */
#include "printing/support/base/convex_hull_2d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/io/convex_hull_2d.h"

namespace printing {
namespace {

using Rec = ConvexHull2D::tPointStructure;

int64_t Cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; }

// Cross product of (a - p) and (b - p).
int64_t CrossAbout(const Rec& p, const Rec& a, const Rec& b) {
  // The coordinates are widened before the subtraction, since the difference of two 32-bit values
  // may not fit in 32 bits.
  return Cross(int64_t{a.x} - p.x, int64_t{a.y} - p.y, int64_t{b.x} - p.x, int64_t{b.y} - p.y);
}

// Distance from t to the segment u-v, rounded up.
int32_t RoundedSegmentDistance(int64_t tx, int64_t ty, int64_t ux, int64_t uy, int64_t vx, int64_t vy) {
  // Projects t onto the segment: u / a is the position along it, 0 at the first end and 1 at the
  // second, and positions beyond an end use that end. For t (0, 1) and the segment (0, 0)-(4, 2),
  // u is 2 and a is 20, so the nearest point is (0.4, 0.2) and the distance 0.894 becomes 1.
  const double dx = double(vx - ux), dy = double(vy - uy);
  const double u = double(tx - ux) * dx + double(ty - uy) * dy;
  double px = double(ux), py = double(uy);
  // A segment of zero length gives u = 0 and keeps the first end, so the division by a is never
  // reached with a = 0.
  if (u > 0) {
    const double a = dx * dx + dy * dy;
    if (u < a) {
      px = double(ux) + u / a * dx;
      py = double(uy) + u / a * dy;
    } else {
      px = double(vx);
      py = double(vy);
    }
  }
  return static_cast<int32_t>(std::ceil(std::hypot(double(tx) - px, double(ty) - py)));
}

}  // namespace

void ConvexHull2D::AddPoint(int32_t x, int32_t y, int32_t index) {
  auto rec = std::make_shared<tPointStructure>();
  rec->index = index < 0 ? static_cast<int32_t>(points.size()) : index;
  rec->x = x;
  rec->y = y;
  points.push_back(std::move(rec));
}

void ConvexHull2D::ReserveHull(std::size_t n) {
  try {
    hull.reserve(n);
  } catch (const std::bad_alloc&) {
    hull.clear();
    std::fputs("NEW: Out of Memory!\n", stdout);
    std::fflush(stdout);
    throw;
  }
}

void ConvexHull2D::Compute() {
  // The early return comes before the hull is cleared. The old hull stays usable because adding
  // points moves only the shared pointers, not the records that the hull refers to.
  if (points.size() < 3) return;
  // Must come before the pruning below, which can free records that the old hull points to.
  hull.clear();

  // Start point: smallest y, then largest x, then first in list order.
  std::size_t start = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Rec& a = *points[i];
    const Rec& s = *points[start];
    if (a.y < s.y || (a.y == s.y && a.x > s.x)) start = i;
  }
  std::swap(points[0], points[start]);
  const Rec p = *points[0];

  // Points equal to the start point can never be corners.
  for (std::size_t i = 1; i < points.size(); ++i)
    if (points[i]->x == p.x && points[i]->y == p.y) points[i]->discard = true;

  // Angular order about the start point; along one ray the nearer point first.
  // All points lie in the half plane above the start point or on the ray to its
  // left, so collinear with the start point means on the same ray.
  std::stable_sort(points.begin() + 1, points.end(),
                   [&p](const std::shared_ptr<Rec>& a, const std::shared_ptr<Rec>& b) {
                     // Copies of the start point have no direction, so they sort ahead of
                     // everything else as equals. The ray loop below then meets them as one
                     // leading run and skips it.
                     const bool aStart = a->x == p.x && a->y == p.y;
                     const bool bStart = b->x == p.x && b->y == p.y;
                     if (aStart || bStart) return aStart && !bStart;
                     const int64_t cross = CrossAbout(p, *a, *b);
                     // A positive cross product puts a first, which gives counter-clockwise order.
                     // Points level with the start point lie to its left and so come last: in the
                     // first SelfCheck set the start is (3, -2), and (1, -2) and (-3, -2) form the
                     // final ray.
                     if (cross != 0) return cross > 0;
                     const int64_t ax = std::llabs(int64_t{a->x} - p.x), ay = std::llabs(int64_t{a->y} - p.y);
                     const int64_t bx = std::llabs(int64_t{b->x} - p.x), by = std::llabs(int64_t{b->y} - p.y);
                     // On one ray both offsets grow together, so either being smaller means
                     // nearer; the second test is needed for vertical rays, where both x offsets
                     // are 0.
                     return ax < bx || ay < by;
                   });

  // Along each ray only the farthest point stays; of equal farthest points the
  // one with the larger index (the last one on a tie).
  std::size_t i = 1;
  while (i < points.size()) {
    if (points[i]->discard) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < points.size() && CrossAbout(p, *points[i], *points[j]) == 0) ++j;
    // [i, j) is one ray sorted by distance; the farthest are at the end.
    std::size_t keep = j - 1;
    // Steps back over the copies of the farthest point. With indices 4, 9, 7 in sorted order, keep
    // moves from 7 to 9 and stays there.
    for (std::size_t k = j - 1; k > i; --k) {
      const Rec& a = *points[k - 1];
      const Rec& b = *points[keep];
      if (a.x != b.x || a.y != b.y) break;
      if (a.index > b.index) keep = k - 1;
    }
    for (std::size_t k = i; k < j; ++k)
      if (k != keep) points[k]->discard = true;
    i = j;
  }
  RemoveDiscarded();
  // Collinear input ends here with the hull empty, since one ray leaves only the start point and
  // its farthest point.
  if (points.size() < 3) return;

  // Every record left is at a point of its own, the start point first: their
  // hull's corners, from the start point on. The hull's storage comes first,
  // so that it is what a failed allocation reports.
  ReserveHull(points.size());
  std::vector<double> xy(2 * points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    xy[2 * k] = points[k]->x;
    xy[2 * k + 1] = points[k]->y;
  }
  std::vector<int32_t> corners = core_io::ConvexHull2D(xy.data(), points.size());
  if (corners.size() < 3) return;
  // The returned values are positions in the point list, and position 0 is the start point, which
  // is a corner as the rightmost of the lowest points. The rotation brings it to the front without
  // changing the cyclic order.
  std::rotate(corners.begin(), std::find(corners.begin(), corners.end(), 0), corners.end());
  for (const int32_t k : corners) hull.push_back(points[static_cast<std::size_t>(k)].get());
}

void ConvexHull2D::GetHullIndices(std::vector<int32_t>& out) const {
  out.clear();
  for (const Rec* r : hull) out.push_back(r->index);
}

void ConvexHull2D::GetHullPoints(std::vector<Point>& out) const {
  out.clear();
  for (const Rec* r : hull) out.push_back({r->x, r->y});
}

void ConvexHull2D::GetHullRecords(std::vector<HullRecord>& out) const {
  out.clear();
  for (const Rec* r : hull) out.push_back({r->x, r->y, r->index});
}

namespace {

// Calls f(u, v) for every hull edge, from the last vertex back to the start,
// closing edge (last vertex, start point) last; stops when f returns false.
template <class F>
void WalkEdges(const std::vector<Rec*>& hull, F&& f) {
  // The hull must not be empty, because size() - 1 would wrap around; the queries below return
  // before calling this on an empty hull.
  for (std::size_t i = hull.size() - 1; i >= 1; --i)
    if (!f(*hull[i - 1], *hull[i])) return;
  f(*hull.back(), *hull.front());
}

// Positive when (x, y) lies to the left of the edge u to v, which is the inner side of a
// counter-clockwise hull, and 0 on its line. For the edge (0, 0)-(4, 0) and the point (1, 1) the
// value is 4.
int64_t SideValue(const Rec& u, const Rec& v, int32_t x, int32_t y) {
  return Cross(int64_t{u.x} - x, int64_t{u.y} - y, int64_t{v.x} - x, int64_t{v.y} - y);
}

}  // namespace

// The point has to be strictly left of every edge, so one on the boundary is not contained; the
// walk stops at the first edge that fails.
bool ConvexHull2D::ContainsStrict(int32_t x, int32_t y) const {
  if (hull.empty()) return false;
  bool inside = true;
  WalkEdges(hull, [&](const Rec& u, const Rec& v) {
    inside = SideValue(u, v, x, y) > 0;
    return inside;
  });
  return inside;
}

// Not the negation of ContainsStrict: for a point on the boundary, or with no hull at all, both
// return false.
bool ConvexHull2D::IsOutside(int32_t x, int32_t y) const {
  if (hull.empty()) return false;
  bool outside = false;
  WalkEdges(hull, [&](const Rec& u, const Rec& v) {
    outside = SideValue(u, v, x, y) < 0;
    return !outside;
  });
  return outside;
}

bool ConvexHull2D::IsNear(int32_t x, int32_t y, int32_t distance, bool* insideOut,
                          std::vector<std::array<int32_t, 4>>* edgesOut) const {
  // Without a hull neither output is written, so callers that pass them must set their own
  // starting values.
  if (hull.empty()) return false;
  if (edgesOut) edgesOut->clear();
  bool inside = true, near = false;
  WalkEdges(hull, [&](const Rec& u, const Rec& v) {
    if (SideValue(u, v, x, y) <= 0) inside = false;
    if (RoundedSegmentDistance(x, y, u.x, u.y, v.x, v.y) <= distance) {
      near = true;
      if (edgesOut) edgesOut->push_back({u.x, u.y, v.x, v.y});
      // One edge in reach settles the result, but stopping is allowed only when no output is
      // wanted: the inside flag and the edge list need the full walk.
      if (!edgesOut && !insideOut) return false;
    }
    return true;
  });
  if (insideOut) *insideOut = inside;
  return inside || near;
}

int32_t ConvexHull2D::SegmentDistance(int32_t x, int32_t y, const Point& a, const Point& b) {
  return RoundedSegmentDistance(x, y, a[0], a[1], b[0], b[1]);
}

int32_t ConvexHull2D::Orientation(const Point& a, const Point& b, const Point& c) {
  const int64_t cross = Cross(int64_t{b[0]} - a[0], int64_t{b[1]} - a[1], int64_t{c[0]} - a[0], int64_t{c[1]} - a[1]);
  return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
}

// Each new record gets its position in the point list as index. Nothing is sorted or pruned, so
// the queries rely on the caller giving corners in counter-clockwise order.
void ConvexHull2D::AddHullPoints(const std::vector<Point>& pts) {
  ReserveHull(hull.size() + pts.size());
  for (const Point& q : pts) {
    AddPoint(q[0], q[1], static_cast<int32_t>(points.size()));
    hull.push_back(points.back().get());
  }
}

void ConvexHull2D::AddPointAndUpdate(int32_t x, int32_t y, int32_t index, bool skipIfInside) {
  if (skipIfInside && !hull.empty() && ContainsStrict(x, y)) return;
  // The corners are copied out first because Reset frees the records behind the hull. Only these
  // corners and the new point are carried over; a negative index renumbers them all from 0, any
  // other keeps the corners' own indices.
  std::vector<HullRecord> kept;
  if (index < 0) {
    GetHullRecords(kept);
    kept.push_back({x, y, -1});
    Reset();
    for (const HullRecord& r : kept) AddPoint(r.x, r.y, -1);
  } else {
    for (auto it = hull.rbegin(); it != hull.rend(); ++it) kept.push_back({(*it)->x, (*it)->y, (*it)->index});
    kept.push_back({x, y, index});
    Reset();
    for (const HullRecord& r : kept) AddPoint(r.x, r.y, r.index);
  }
  Compute();
}

void ConvexHull2D::Merge(const ConvexHull2D& other, bool keepIndices) {
  if (other.hull.empty() || &other == this) return;
  // An empty hull takes over the other one and is then merged with an equal copy; Compute drops
  // the duplicates.
  if (hull.empty()) Assign(other);
  std::vector<std::shared_ptr<tPointStructure>> merged;
  auto take = [&](const std::vector<Rec*>& h) {
    for (auto it = h.rbegin(); it != h.rend(); ++it) {
      auto rec = std::make_shared<tPointStructure>();
      rec->x = (*it)->x;
      rec->y = (*it)->y;
      // Without keepIndices the numbers run on across both hulls: after 6 corners from this hull,
      // the other's first record gets 6.
      rec->index = keepIndices ? (*it)->index : static_cast<int32_t>(merged.size());
      merged.push_back(std::move(rec));
    }
  };
  take(hull);
  take(other.hull);
  // The old records die with `merged` at the end of this function. Compute leaves the hull alone
  // for fewer than 3 points, so it has to be empty already.
  hull.clear();
  points.swap(merged);
  Compute();
}

void ConvexHull2D::Assign(const ConvexHull2D& other) {
  if (&other == this) return;
  Reset();
  // Copies the corners only, back to front, and the hull is then filled from the back of the list:
  // a hull A, B, C is stored as C, B, A and read back as A, B, C.
  for (auto it = other.hull.rbegin(); it != other.hull.rend(); ++it)
    points.push_back(std::make_shared<tPointStructure>(**it));
  ReserveHull(points.size());
  for (auto it = points.rbegin(); it != points.rend(); ++it) hull.push_back(it->get());
}

std::unique_ptr<ConvexHull2D> ConvexHull2D::Clone() const {
  if (hull.empty()) return nullptr;
  auto copy = std::make_unique<ConvexHull2D>();
  copy->Assign(*this);
  return copy;
}

int32_t ConvexHull2D::Renumber() {
  // The hull refers to these same records, so GetHullIndices reports the new numbers at once.
  for (std::size_t i = 0; i < points.size(); ++i) points[i]->index = static_cast<int32_t>(i);
  return static_cast<int32_t>(points.size());
}

void ConvexHull2D::RemoveDiscarded() {
  // Erased records are freed, so no hull may still point to them; Compute clears its hull before
  // calling this.
  points.erase(std::remove_if(points.begin(), points.end(), [](const auto& r) { return r->discard; }),
               points.end());
}

bool ConvexHull2D::SelfCheck() {
  static const int32_t first[19][2] = {{3, 3},  {3, 5},   {0, 1},   {2, 5},  {-2, 2}, {-3, 2}, {6, 5},
                                       {-3, 4}, {-5, 2},  {-5, -1}, {1, -2}, {-3, -2}, {4, 2}, {5, 1},
                                       {-5, 1}, {3, -2},  {0, 5},   {0, 0},  {7, 4}};
  static const int32_t second[10][2] = {{7, 4},  {6, 5}, {3, 3},   {0, 5},  {-2, 3},
                                        {-2, 2}, {-5, 1}, {0, 0}, {-3, -2}, {3, -2}};
  // The check runs on this object itself: its former points are lost and the first sample set
  // stays in it.
  Reset();
  for (const auto& q : first) AddPoint(q[0], q[1], -1);
  Compute();
  if (ContainsStrict(3, -3) || !ContainsStrict(1, 1)) return false;
  if (!IsNear(3, -3, 1, nullptr, nullptr) || !IsNear(1, 1, 5, nullptr, nullptr)) return false;
  if (IsNear(6, 0, 1, nullptr, nullptr)) return false;
  ConvexHull2D other;
  for (const auto& q : second) other.AddPoint(q[0], q[1], -1);
  other.Compute();
  if (other.hull.size() != 6) return false;
  other.Merge(*this, false);
  return other.hull.size() == 8 && !other.ContainsStrict(3, -3) && other.ContainsStrict(1, 1);
}

void ConvexHull2D::Reset() {
  hull.clear();
  while (!points.empty()) points.pop_back();
}

void ConvexHull2D::Release() {
  Reset();
  // Clearing a vector keeps its capacity; swapping with an empty temporary gives the storage back.
  std::vector<tPointStructure*>().swap(hull);
  std::vector<std::shared_ptr<tPointStructure>>().swap(points);
}

}  // namespace printing

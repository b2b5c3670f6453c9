#include "tools/place/placer/exact_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/parallel.h"

namespace printing {
namespace {

using V2 = core::Vector2d;

// The search keeps this much more than the spacing (mm), so that rounding in
// the sums of the outlines never takes a position below the spacing.
constexpr double kClearance = 1e-6;
// Corners of the polygon that stands for the spacing disc: 64 widen the
// spacing by at most 0.12 %.
constexpr int kDiscCorners = 64;
// What the verification forgives below the spacing and outside the rectangle (mm).
constexpr double kVerifySlack = 1e-9;

double Cross(const V2& a, const V2& b) { return a.x * b.y - a.y * b.x; }

double PointSegmentDistance(const V2& p, const V2& a, const V2& b) {
  const V2 d = b - a;
  const double len2 = d.x * d.x + d.y * d.y;
  double t = len2 > 0 ? ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(a.x + t * d.x - p.x, a.y + t * d.y - p.y);
}

bool SegmentsCross(const V2& a, const V2& b, const V2& c, const V2& d) {
  const double d1 = Cross(b - a, c - a), d2 = Cross(b - a, d - a);
  const double d3 = Cross(d - c, a - c), d4 = Cross(d - c, b - c);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

double SegmentDistance(const V2& a, const V2& b, const V2& c, const V2& d) {
  if (SegmentsCross(a, b, c, d)) return 0;
  return std::min({PointSegmentDistance(a, c, d), PointSegmentDistance(b, c, d), PointSegmentDistance(c, a, b),
                   PointSegmentDistance(d, a, b)});
}

// Inside or on a counter-clockwise polygon of three or more vertices.
bool InsideConvex(const ConvexOutline& poly, const V2& p) {
  if (poly.size() < 3) return false;
  for (size_t i = 0; i < poly.size(); ++i)
    if (Cross(poly[(i + 1) % poly.size()] - poly[i], p - poly[i]) < 0) return false;
  return true;
}

// The outline of the points' hull.
ConvexOutline HullOf(const std::vector<V2>& points) {
  ConvexOutline hull;
  for (size_t i : ConvexHullIndices(points)) hull.push_back(points[i]);
  return hull;
}

// Starts the polygon at its lowest (then leftmost) vertex.
ConvexOutline FromLowest(const ConvexOutline& p) {
  size_t k = 0;
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i].y < p[k].y || (p[i].y == p[k].y && p[i].x < p[k].x)) k = i;
  ConvexOutline r(p.begin() + static_cast<std::ptrdiff_t>(k), p.end());
  r.insert(r.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k));
  return r;
}

// The Minkowski sum of two convex outlines: merged edges for polygons, the hull
// of all sums when either is degenerate.
ConvexOutline MinkowskiSum(const ConvexOutline& a, const ConvexOutline& b) {
  if (a.size() < 3 || b.size() < 3) {
    std::vector<V2> sums;
    sums.reserve(a.size() * b.size());
    for (const V2& p : a)
      for (const V2& q : b) sums.push_back(p + q);
    return HullOf(sums);
  }
  ConvexOutline p = FromLowest(a), q = FromLowest(b);
  p.push_back(p[0]);
  p.push_back(p[1]);
  q.push_back(q[0]);
  q.push_back(q[1]);
  ConvexOutline r;
  size_t i = 0, j = 0;
  while (i < p.size() - 2 || j < q.size() - 2) {
    r.push_back(p[i] + q[j]);
    const double c = Cross(p[i + 1] - p[i], q[j + 1] - q[j]);
    if (c >= 0 && i < p.size() - 2) ++i;
    if (c <= 0 && j < q.size() - 2) ++j;
  }
  return r;
}

// A regular polygon around the origin that holds the disc of `radius`: the
// spacing around an outline taken as this polygon is never narrower than the
// spacing, and wider by at most radius * (1 / cos(pi / corners) - 1).
ConvexOutline DiscCover(double radius, int corners) {
  const double outer = radius / std::cos(M_PI / corners);
  ConvexOutline p;
  for (int k = 0; k < corners; ++k) {
    const double a = (2 * M_PI * k) / corners;
    p.emplace_back(outer * std::cos(a), outer * std::sin(a));
  }
  return p;
}

// A convex polygon split into its lower and upper chain, both by rising x, so
// that the vertical chord at any x is two binary searches.
struct Chains {
  std::vector<V2> lower, upper;
  double x0 = 0, x1 = 0;  // x extent
};

Chains SplitChains(const ConvexOutline& k) {
  Chains c;
  if (k.empty()) return c;
  auto lexLess = [](const V2& a, const V2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
  size_t left = 0, right = 0;
  for (size_t i = 1; i < k.size(); ++i) {
    if (lexLess(k[i], k[left])) left = i;
    if (lexLess(k[right], k[i])) right = i;
  }
  for (size_t i = left;; i = (i + 1) % k.size()) {
    c.lower.push_back(k[i]);
    if (i == right) break;
  }
  for (size_t i = right;; i = (i + 1) % k.size()) {
    c.upper.push_back(k[i]);
    if (i == left) break;
  }
  std::reverse(c.upper.begin(), c.upper.end());
  c.x0 = k[left].x;
  c.x1 = k[right].x;
  return c;
}

// y of the chain (rising x) at x; `high` picks the larger end of a vertical edge.
double ChainAt(const std::vector<V2>& chain, double x, bool high) {
  const auto it = std::lower_bound(chain.begin(), chain.end(), x, [](const V2& v, double t) { return v.x < t; });
  if (it == chain.begin()) return it->y;
  if (it == chain.end()) return chain.back().y;
  const V2& b = *it;
  const V2& a = *(it - 1);
  if (b.x == a.x) return high ? std::max(a.y, b.y) : std::min(a.y, b.y);
  return a.y + (x - a.x) * ((b.y - a.y) / (b.x - a.x));
}

// A placed outline as seen by the moving one: the translations at which the
// two come closer than the spacing lie inside `forbidden`.
struct Relevant {
  const PlacedOutline* placed;
  Chains forbidden;
};

struct Best {
  bool found = false;
  double area = 0, x = 0, y = 0;
  bool Beats(double a, double yy, double xx) const {
    if (!found) return true;
    if (a != area) return a < area;
    if (yy != y) return yy < y;
    return xx < x;
  }
};

bool Verified(const ConvexOutline& outline, double x, double y, const double rect[4],
              const std::vector<Relevant>& near, double spacing) {
  const PlacedOutline moved = PlaceOutline(outline, x, y);
  if (moved.lo[0] < rect[0] - kVerifySlack || moved.lo[1] < rect[1] - kVerifySlack ||
      moved.hi[0] > rect[2] + kVerifySlack || moved.hi[1] > rect[3] + kVerifySlack)
    return false;
  for (const Relevant& r : near) {
    const PlacedOutline& p = *r.placed;
    if (moved.lo[0] > p.hi[0] + spacing || p.lo[0] > moved.hi[0] + spacing || moved.lo[1] > p.hi[1] + spacing ||
        p.lo[1] > moved.hi[1] + spacing)
      continue;
    if (OutlineDistance(moved.outline, p.outline) < spacing - kVerifySlack) return false;
  }
  return true;
}

// The best position of one candidate outline.
Best SearchCandidate(const ConvexOutline& a, const double rect[4], const std::vector<PlacedOutline>& placed,
                     const double unionBox[4], const ConvexOutline& disc, double spacing, double step) {
  Best best;
  if (a.empty()) return best;
  double ax0 = a[0].x, ax1 = a[0].x, ay0 = a[0].y, ay1 = a[0].y;
  for (const V2& p : a) {
    ax0 = std::min(ax0, p.x), ax1 = std::max(ax1, p.x);
    ay0 = std::min(ay0, p.y), ay1 = std::max(ay1, p.y);
  }
  const double txLo = rect[0] - ax0, txHi = rect[2] - ax1, tyLo = rect[1] - ay0, tyHi = rect[3] - ay1;
  if (!(txLo <= txHi) || !(tyLo <= tyHi)) return best;
  const double reach = disc.empty() ? 0 : std::hypot(disc[0].x, disc[0].y);

  ConvexOutline negated;
  negated.reserve(a.size());
  for (const V2& p : a) negated.emplace_back(-p.x, -p.y);
  std::vector<Relevant> near;
  for (const PlacedOutline& p : placed) {
    const double fx0 = p.lo[0] - ax1 - reach, fx1 = p.hi[0] - ax0 + reach;
    const double fy0 = p.lo[1] - ay1 - reach, fy1 = p.hi[1] - ay0 + reach;
    // Beyond reach of every translation in the rectangle.
    if (fx1 < txLo || fx0 > txHi || fy1 < tyLo || fy0 > tyHi) continue;
    ConvexOutline difference = MinkowskiSum(p.outline, negated);
    near.push_back({&p, SplitChains(disc.empty() ? difference : MinkowskiSum(difference, disc))});
  }

  std::vector<double> columns;
  const double span = txHi - txLo;
  const int64_t steps = step > 0 ? static_cast<int64_t>(std::floor(span / step)) : 0;
  for (int64_t k = 0; k <= steps; ++k) columns.push_back(txLo + static_cast<double>(k) * step);
  columns.push_back(txHi);
  for (const Relevant& r : near) {
    // Sideways contact: just left of the forbidden region and just right of it.
    if (r.forbidden.x0 >= txLo && r.forbidden.x0 <= txHi) columns.push_back(r.forbidden.x0);
    if (r.forbidden.x1 >= txLo && r.forbidden.x1 <= txHi) columns.push_back(r.forbidden.x1);
  }
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());

  std::vector<std::pair<double, double>> blocked;
  for (double x : columns) {
    // The lowest position of the column bounds what it can score.
    const double width = std::max(unionBox[2], x + ax1) - std::min(unionBox[0], x + ax0);
    if (best.found && width * (std::max(unionBox[3], tyLo + ay1) - std::min(unionBox[1], tyLo + ay0)) > best.area)
      continue;
    blocked.clear();
    for (const Relevant& r : near) {
      if (x <= r.forbidden.x0 || x >= r.forbidden.x1) continue;
      const double lo = ChainAt(r.forbidden.lower, x, false), hi = ChainAt(r.forbidden.upper, x, true);
      if (lo < hi) blocked.emplace_back(lo, hi);
    }
    std::sort(blocked.begin(), blocked.end());
    double y = tyLo;
    for (const auto& [lo, hi] : blocked) {
      if (lo >= y) break;
      if (hi > y) y = hi;
    }
    if (y > tyHi) continue;
    const double area = width * (std::max(unionBox[3], y + ay1) - std::min(unionBox[1], y + ay0));
    if (!best.Beats(area, y, x)) continue;
    if (!Verified(a, x, y, rect, near, spacing)) continue;
    best.found = true;
    best.area = area;
    best.x = x;
    best.y = y;
  }
  return best;
}

}  // namespace

std::vector<size_t> ConvexHullIndices(const std::vector<core::Vector2d>& points) {
  std::vector<size_t> order(points.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    if (points[i].x != points[j].x) return points[i].x < points[j].x;
    if (points[i].y != points[j].y) return points[i].y < points[j].y;
    return i < j;
  });
  order.erase(std::unique(order.begin(), order.end(),
                          [&](size_t i, size_t j) { return points[i].x == points[j].x && points[i].y == points[j].y; }),
              order.end());
  if (order.size() < 3) return order;
  std::vector<size_t> hull(2 * order.size());
  size_t k = 0;
  auto turn = [&](size_t o, size_t a, size_t b) { return Cross(points[a] - points[o], points[b] - points[o]); };
  for (size_t i : order) {
    while (k >= 2 && turn(hull[k - 2], hull[k - 1], i) <= 0) --k;
    hull[k++] = i;
  }
  for (size_t t = order.size() - 1, lower = k + 1; t-- > 0;) {
    const size_t i = order[t];
    while (k >= lower && turn(hull[k - 2], hull[k - 1], i) <= 0) --k;
    hull[k++] = i;
  }
  hull.resize(k - 1);
  return hull;
}

double OutlineDistance(const ConvexOutline& a, const ConvexOutline& b) {
  if (a.empty() || b.empty()) return std::numeric_limits<double>::infinity();
  if (InsideConvex(b, a[0]) || InsideConvex(a, b[0])) return 0;
  double d = std::numeric_limits<double>::infinity();
  // The edges of a polygon; one (maybe zero-length) edge for a degenerate outline.
  const size_t ea = a.size() >= 3 ? a.size() : 1, eb = b.size() >= 3 ? b.size() : 1;
  for (size_t i = 0; i < ea; ++i)
    for (size_t j = 0; j < eb; ++j) {
      const V2& p0 = a[i];
      const V2& p1 = a[(i + 1) % a.size()];
      const V2& q0 = b[j];
      const V2& q1 = b[(j + 1) % b.size()];
      d = std::min(d, SegmentDistance(p0, p1, q0, q1));
      if (d == 0) return 0;
    }
  return d;
}

PlacedOutline PlaceOutline(const ConvexOutline& outline, double dx, double dy) {
  PlacedOutline p;
  p.outline.reserve(outline.size());
  for (const V2& v : outline) p.outline.emplace_back(v.x + dx, v.y + dy);
  if (p.outline.empty()) return p;
  p.lo[0] = p.hi[0] = p.outline[0].x;
  p.lo[1] = p.hi[1] = p.outline[0].y;
  for (const V2& v : p.outline) {
    p.lo[0] = std::min(p.lo[0], v.x), p.hi[0] = std::max(p.hi[0], v.x);
    p.lo[1] = std::min(p.lo[1], v.y), p.hi[1] = std::max(p.hi[1], v.y);
  }
  return p;
}

bool FindExactFit(const std::vector<const ConvexOutline*>& candidates, const double rect[4],
                  const std::vector<PlacedOutline>& placed, double spacing, double step, ExactFit* out) {
  double unionBox[4] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const PlacedOutline& p : placed) {
    unionBox[0] = std::min(unionBox[0], p.lo[0]), unionBox[1] = std::min(unionBox[1], p.lo[1]);
    unionBox[2] = std::max(unionBox[2], p.hi[0]), unionBox[3] = std::max(unionBox[3], p.hi[1]);
  }
  // The spacing, and a little more against rounding, as a polygon.
  const ConvexOutline disc = spacing + kClearance > 0 ? DiscCover(spacing + kClearance, kDiscCorners) : ConvexOutline();
  std::vector<Best> bests(candidates.size());
  // Each candidate is searched on its own; the winner is chosen in candidate order.
  core::ParallelFor(
      candidates.size(), 1,
      [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c)
          if (candidates[c])
            bests[c] = SearchCandidate(*candidates[c], rect, placed, unionBox, disc, spacing, step);
      },
      2);
  bool found = false;
  Best win;
  for (size_t c = 0; c < bests.size(); ++c) {
    if (!bests[c].found || !win.Beats(bests[c].area, bests[c].y, bests[c].x)) continue;
    win = bests[c];
    out->candidate = c;
    out->x = win.x;
    out->y = win.y;
    found = true;
  }
  return found;
}

}  // namespace printing

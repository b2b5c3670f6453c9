#include "tools/place/placer/exact_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <polyclipping/clipper.hpp>

#include "core/base/parallel.h"
#include "core/io/convex_hull_2d.h"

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
  const ConvexOutline* piece;  // of the moving part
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

bool Verified(const PieceOutlines& pieces, double x, double y, const double rect[4],
              const std::vector<Relevant>& near, double spacing) {
  for (const ConvexOutline& piece : pieces) {
    const PlacedOutline moved = PlaceOutline(piece, x, y);
    if (moved.outline.empty()) continue;
    if (moved.lo[0] < rect[0] - kVerifySlack || moved.lo[1] < rect[1] - kVerifySlack ||
        moved.hi[0] > rect[2] + kVerifySlack || moved.hi[1] > rect[3] + kVerifySlack)
      return false;
    for (const Relevant& r : near) {
      if (r.piece != &piece) continue;
      const PlacedOutline& p = *r.placed;
      if (moved.lo[0] > p.hi[0] + spacing || p.lo[0] > moved.hi[0] + spacing || moved.lo[1] > p.hi[1] + spacing ||
          p.lo[1] > moved.hi[1] + spacing)
        continue;
      if (OutlineDistance(moved.outline, p.outline) < spacing - kVerifySlack) return false;
    }
  }
  return true;
}

// A convex counter-clockwise polygon with every edge moved out by `by` (mm);
// a miter grows as its turn sharpens, which only grows the polygon more.
ConvexOutline GrownConvex(const ConvexOutline& k, double by) {
  const size_t m = k.size();
  ConvexOutline out;
  if (m < 3) return k;
  out.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    const V2& prev = k[(i + m - 1) % m];
    const V2& v = k[i];
    const V2& next = k[(i + 1) % m];
    V2 n1(v.y - prev.y, prev.x - v.x), n2(next.y - v.y, v.x - next.x);
    const double l1 = std::hypot(n1.x, n1.y), l2 = std::hypot(n2.x, n2.y);
    if (l1 > 0) n1 = n1 * (1 / l1);
    if (l2 > 0) n2 = n2 * (1 / l2);
    if (!(l1 > 0)) n1 = n2;
    if (!(l2 > 0)) n2 = n1;
    // A turn sharper than about 175 degrees keeps a miter of a thousand times `by`.
    const double join = std::max(1e-3, 1 + n1.x * n2.x + n1.y * n2.y);
    out.push_back(v + (n1 + n2) * (by / join));
  }
  return out;
}

// The best position of one candidate.
Best SearchCandidate(const PieceOutlines& a, const double rect[4], const std::vector<PlacedOutline>& placed,
                     const double unionBox[4], const ConvexOutline& disc, double spacing, double step) {
  Best best;
  bool any = false;
  double ax0 = 0, ax1 = 0, ay0 = 0, ay1 = 0;
  for (const ConvexOutline& piece : a)
    for (const V2& p : piece) {
      if (!any) ax0 = ax1 = p.x, ay0 = ay1 = p.y, any = true;
      ax0 = std::min(ax0, p.x), ax1 = std::max(ax1, p.x);
      ay0 = std::min(ay0, p.y), ay1 = std::max(ay1, p.y);
    }
  if (!any) return best;
  const double txLo = rect[0] - ax0, txHi = rect[2] - ax1, tyLo = rect[1] - ay0, tyHi = rect[3] - ay1;
  if (!(txLo <= txHi) || !(tyLo <= tyHi)) return best;
  const double reach = disc.empty() ? 0 : std::hypot(disc[0].x, disc[0].y);

  std::vector<Relevant> near;
  for (const ConvexOutline& piece : a) {
    if (piece.empty()) continue;
    double px0 = piece[0].x, px1 = piece[0].x, py0 = piece[0].y, py1 = piece[0].y;
    ConvexOutline negated;
    negated.reserve(piece.size());
    for (const V2& p : piece) {
      px0 = std::min(px0, p.x), px1 = std::max(px1, p.x);
      py0 = std::min(py0, p.y), py1 = std::max(py1, p.y);
      negated.emplace_back(-p.x, -p.y);
    }
    for (const PlacedOutline& p : placed) {
      const double fx0 = p.lo[0] - px1 - reach, fx1 = p.hi[0] - px0 + reach;
      const double fy0 = p.lo[1] - py1 - reach, fy1 = p.hi[1] - py0 + reach;
      // Beyond reach of every translation in the rectangle.
      if (fx1 < txLo || fx0 > txHi || fy1 < tyLo || fy0 > tyHi) continue;
      ConvexOutline difference = MinkowskiSum(p.outline, negated);
      near.push_back({&p, &piece, SplitChains(disc.empty() ? difference : MinkowskiSum(difference, disc))});
    }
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
  const std::vector<int32_t> corners =
      core_io::ConvexHull2D(points.empty() ? nullptr : &points.front().x, points.size());
  return std::vector<size_t>(corners.begin(), corners.end());
}

std::vector<ConvexOutline> ConvexPiecesOfTopView(const std::vector<core::Vector2d>& corners) {
  using ClipperLib::cInt;
  // Units of the cut (per mm), the most corners the cut takes, and the area a
  // piece's hull may add to its trapezoids (relative, plus mm^2).
  constexpr double kScale = 1e5;
  constexpr size_t kMostCorners = 2000, kMostPieces = 48;
  constexpr double kJoinSlack = 0.005, kJoinSlackArea = 0.01;
  std::vector<ConvexOutline> pieces;
  const ConvexOutline whole = HullOf(corners);
  if (whole.size() < 3) {
    if (!whole.empty()) pieces.push_back(whole);
    return pieces;
  }
  // The faces seen from above and those seen from below are joined apart
  // first: each side of a closed part is mostly a height field whose faces
  // barely overlap. Each side is joined in small groups and the groups' outlines
  // in pairs after that: one union of many thousand touching faces spends most
  // of its time sorting out which of its many outlines hold which.
  ClipperLib::Paths sides[2];
  for (size_t i = 0; i + 2 < corners.size(); i += 3) {
    ClipperLib::Path t;
    for (size_t k = 0; k < 3; ++k)
      t.emplace_back(static_cast<cInt>(std::llround(corners[i + k].x * kScale)),
                     static_cast<cInt>(std::llround(corners[i + k].y * kScale)));
    const double area = ClipperLib::Area(t);
    if (area == 0) continue;
    if (area < 0) std::reverse(t.begin(), t.end());
    sides[area < 0 ? 1 : 0].push_back(std::move(t));
  }
  auto unite = [](const ClipperLib::Paths* first, const ClipperLib::Paths* second) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(*first, ClipperLib::ptSubject, true);
    if (second) clipper.AddPaths(*second, ClipperLib::ptSubject, true);
    ClipperLib::Paths joined;
    clipper.Execute(ClipperLib::ctUnion, joined, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return joined;
  };
  constexpr size_t kGroup = 256;
  std::vector<ClipperLib::Paths> parts;
  for (const ClipperLib::Paths& side : sides)
    for (size_t begin = 0; begin < side.size(); begin += kGroup) {
      const ClipperLib::Paths group(side.begin() + static_cast<std::ptrdiff_t>(begin),
                                    side.begin() + static_cast<std::ptrdiff_t>(std::min(side.size(), begin + kGroup)));
      parts.push_back(unite(&group, nullptr));
    }
  while (parts.size() > 1) {
    std::vector<ClipperLib::Paths> next;
    for (size_t k = 0; k < parts.size(); k += 2)
      next.push_back(k + 1 < parts.size() ? unite(&parts[k], &parts[k + 1]) : std::move(parts[k]));
    parts.swap(next);
  }
  ClipperLib::Paths view = parts.empty() ? ClipperLib::Paths() : std::move(parts[0]);
  // Corners closer than a micrometre to a neighbour's line are noise of the union.
  ClipperLib::CleanPolygons(view, 1e-3 * kScale);
  size_t count = 0;
  for (const ClipperLib::Path& path : view) count += path.size();
  if (count < 3 || count > kMostCorners) {
    pieces.push_back(whole);
    return pieces;
  }
  std::vector<cInt> heights;
  for (const ClipperLib::Path& path : view)
    for (const ClipperLib::IntPoint& p : path) heights.push_back(p.Y);
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());

  // A stack of trapezoids on one span, growing upwards.
  struct Stack {
    std::vector<V2> points;  // corners, mm
    double area = 0;         // of the trapezoids, mm^2
    double topLeft = 0, topRight = 0;  // the top edge's ends, units
  };
  std::vector<Stack> stacks;
  std::vector<size_t> open;  // stacks whose top lies on the current height
  // Each piece a little larger than its stack, for the rounding of the cut.
  auto finish = [&](const Stack& s) {
    ConvexOutline hull = HullOf(s.points);
    if (hull.size() >= 3) pieces.push_back(GrownConvex(hull, 2 / kScale));
  };
  for (size_t h = 0; h + 1 < heights.size(); ++h) {
    const double y0 = static_cast<double>(heights[h]), y1 = static_cast<double>(heights[h + 1]);
    const double ym = 0.5 * (y0 + y1);
    // The edges across the slab, as x at its bottom and top.
    std::vector<std::array<double, 3>> crossings;  // x at middle, bottom, top
    for (const ClipperLib::Path& path : view)
      for (size_t i = 0; i < path.size(); ++i) {
        const ClipperLib::IntPoint& a = path[i];
        const ClipperLib::IntPoint& b = path[(i + 1) % path.size()];
        const double ay = static_cast<double>(a.Y), by = static_cast<double>(b.Y);
        if (std::min(ay, by) > y0 || std::max(ay, by) < y1 || ay == by) continue;
        // Exact at the edge's ends, so that a span ending on a corner meets the
        // span above it there.
        auto at = [&](double y) {
          if (y == ay) return static_cast<double>(a.X);
          if (y == by) return static_cast<double>(b.X);
          return static_cast<double>(a.X) + (y - ay) * (static_cast<double>(b.X - a.X) / (by - ay));
        };
        crossings.push_back({at(ym), at(y0), at(y1)});
      }
    std::sort(crossings.begin(), crossings.end());
    std::vector<size_t> next;
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
      const auto& l = crossings[k];
      const auto& r = crossings[k + 1];
      const double area = 0.5 * ((r[1] - l[1]) + (r[2] - l[2])) * (y1 - y0) / (kScale * kScale);
      const V2 corners4[4] = {V2(l[1] / kScale, y0 / kScale), V2(r[1] / kScale, y0 / kScale),
                              V2(r[2] / kScale, y1 / kScale), V2(l[2] / kScale, y1 / kScale)};
      // The stack below whose top is this trapezoid's bottom.
      size_t below = stacks.size();
      for (size_t s : open)
        if (stacks[s].topLeft == l[1] && stacks[s].topRight == r[1]) below = s;
      bool joined = false;
      if (below < stacks.size()) {
        Stack& s = stacks[below];
        std::vector<V2> points = s.points;
        points.insert(points.end(), corners4, corners4 + 4);
        const ConvexOutline hull = HullOf(points);
        double hullArea = 0;
        for (size_t i = 0; i < hull.size(); ++i) hullArea += Cross(hull[i], hull[(i + 1) % hull.size()]);
        hullArea *= 0.5;
        if (hullArea <= (s.area + area) * (1 + kJoinSlack) + kJoinSlackArea) {
          s.points.push_back(corners4[2]);
          s.points.push_back(corners4[3]);
          s.area += area;
          s.topLeft = l[2];
          s.topRight = r[2];
          next.push_back(below);
          joined = true;
        }
      }
      if (!joined) {
        Stack s;
        s.points.assign(corners4, corners4 + 4);
        s.area = area;
        s.topLeft = l[2];
        s.topRight = r[2];
        stacks.push_back(std::move(s));
        next.push_back(stacks.size() - 1);
      }
    }
    open.swap(next);
  }
  // A convex view is its hull, exactly; a cut into very many pieces would
  // cost more than the room it wins.
  if (stacks.size() <= 1 || stacks.size() > kMostPieces) {
    pieces.push_back(whole);
    return pieces;
  }
  for (const Stack& s : stacks) finish(s);
  if (pieces.empty()) pieces.push_back(whole);
  return pieces;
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

bool FindExactFit(const std::vector<const PieceOutlines*>& candidates, const double rect[4],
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

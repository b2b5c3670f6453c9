// The convex pieces of a top view: together they hold every face seen from
// above, they stay close to the view's own area (not its hull's), and a
// convex view is its hull.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tools/place/placer/exact_fit.h"

namespace {

using V2 = core::Vector2d;

// Triangles (three corners each) of axis-aligned rectangles (x0, y0, x1, y1),
// each split along a different diagonal, with a down-facing copy: the faces a
// prism's top and bottom show from above.
std::vector<V2> Rectangles(const std::vector<std::array<double, 4>>& rects) {
  std::vector<V2> t;
  for (const auto& r : rects) {
    const V2 a(r[0], r[1]), b(r[2], r[1]), c(r[2], r[3]), d(r[0], r[3]);
    for (const V2& v : {a, b, c, a, c, d, a, d, b, b, d, c}) t.push_back(v);
  }
  return t;
}

double Area(const printing::ConvexOutline& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) a += p[i].x * p[(i + 1) % p.size()].y - p[(i + 1) % p.size()].x * p[i].y;
  return 0.5 * a;
}

bool InsideAny(const std::vector<printing::ConvexOutline>& pieces, const V2& q) {
  for (const auto& p : pieces) {
    bool inside = p.size() >= 3;
    for (size_t i = 0; inside && i < p.size(); ++i) {
      const V2& a = p[i];
      const V2& b = p[(i + 1) % p.size()];
      inside = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x) >= -1e-9;
    }
    if (inside) return true;
  }
  return false;
}

TEST(ConvexPiecesOfTopView, HoldTheViewAndFollowItsBays) {
  struct Case {
    const char* name;
    std::vector<V2> triangles;
    double viewArea;
    bool convex;
  };
  // A U of three bars: 40 x 30 outside, a 24 x 22 bay open at the top.
  const std::vector<Case> cases = {
      {"square", Rectangles({{0, 0, 20, 20}}), 400, true},
      {"L of two touching boxes", Rectangles({{0, 0, 30, 10}, {0, 10, 10, 30}}), 500, false},
      {"U of three bars", Rectangles({{0, 0, 40, 8}, {0, 8, 8, 30}, {32, 8, 40, 30}}), 40 * 30 - 24 * 22, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<printing::ConvexOutline> pieces = printing::ConvexPiecesOfTopView(c.triangles);
    ASSERT_FALSE(pieces.empty());
    if (c.convex) {
      EXPECT_EQ(pieces.size(), 1u);
    }
    double area = 0;
    for (const auto& p : pieces) area += Area(p);
    EXPECT_GE(area, c.viewArea - 1e-6);
    EXPECT_LE(area, c.viewArea * 1.01 + 0.1);
    // Every corner and centroid of every face lies in a piece.
    for (size_t i = 0; i + 2 < c.triangles.size(); i += 3) {
      const V2& a = c.triangles[i];
      const V2& b = c.triangles[i + 1];
      const V2& d = c.triangles[i + 2];
      for (const V2& q : {a, b, d, V2((a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3)})
        EXPECT_TRUE(InsideAny(pieces, q)) << q.x << " " << q.y;
    }
  }
}

}  // namespace

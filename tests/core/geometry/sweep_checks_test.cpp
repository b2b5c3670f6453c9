// The sweep triangulator's checks that the sweep itself does not use (triangle
// orientation, the Delaunay property of a triangle list, taking a triangle
// out of the registry) and the grid frame's cell size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/geometry/grid_frame.h"
#include "core/geometry/sweep_triangulation.h"

namespace {

using p2t::Point;
using p2t::SweepTriangle;

TEST(SweepChecks, OrientationAndDelaunayOfHandMadeTriangles) {
  // A flat diamond: diagonal b-d (short) is the Delaunay one, a-c is not.
  Point a(0, 0), b(1, -0.3), c(2, 0), d(1, 0.3), e(3, 0);
  struct OrientationCase {
    const char* name;
    Point *p, *q, *r;
    bool ccw;
  };
  const std::vector<OrientationCase> orientation = {
      {"ccw", &a, &b, &c, true}, {"cw", &a, &c, &b, false}, {"collinear", &a, &c, &e, false}, {"rotated", &b, &c, &a, true}};
  for (const auto& o : orientation) EXPECT_EQ(SweepTriangle(*o.p, *o.q, *o.r).IsCounterClockwise(), o.ccw) << o.name;

  SweepTriangle abd(a, b, d), bcd(b, c, d), abc(a, b, c), acd(a, c, d);
  // The circle through a, b, c has its centre at (1, 1.5167) and radius 1.817.
  struct CircleCase {
    const char* name;
    const SweepTriangle* t;
    Point p;
    bool inside;
  };
  const std::vector<CircleCase> circles = {
      {"centreOfChord", &abc, {1, 0}, true}, {"oppositeApex", &abc, d, true},  {"farAway", &abc, {10, 10}, false},
      {"belowTheArc", &abc, {1, -0.5}, false}, {"acrossShortDiagonal", &abd, c, false},
      {"nearTheTop", &abc, {1, 3.3}, true},    {"justAboveTheTop", &abc, {1, 3.4}, false}};
  for (const auto& c : circles) EXPECT_EQ(c.t->CircumcircleContains(c.p), c.inside) << c.name;

  struct DelaunayCase {
    const char* name;
    std::vector<SweepTriangle*> triangles;
    bool delaunay;
  };
  const std::vector<DelaunayCase> cases = {
      {"shortDiagonal", {&abd, &bcd}, true},
      {"longDiagonal", {&abc, &acd}, false},
      {"single", {&abc}, true},
      {"empty", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(p2t::IsDelaunay(c.triangles), c.delaunay) << c.name;
}

// The sweep's own output over a point cloud is counter-clockwise and
// Delaunay: the two checks agree with it.
TEST(SweepChecks, SweepOutputPassesBothChecks) {
  std::vector<Point> outline = {{0, 0}, {10, 0}, {10, 7}, {0, 7}};
  std::vector<Point*> polyline;
  for (Point& p : outline) polyline.push_back(&p);
  std::vector<Point> inner;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> x(1, 9), y(1, 6);
  for (int i = 0; i < 12; ++i) {
    const double px = x(gen);
    inner.emplace_back(px, y(gen));
  }
  p2t::Triangulation t(polyline);
  t.AddPoints(inner);
  t.Triangulate();
  const auto& out = t.GetTriangles();
  ASSERT_EQ(out.size(), 2 * (4 + inner.size()) - 2 - 4);  // 2n - h - 2 for n points, h on the hull
  for (const SweepTriangle* tri : out) EXPECT_TRUE(tri->IsCounterClockwise());
  EXPECT_TRUE(p2t::IsDelaunay(out));
}

// Taking a triangle out of the registry keeps the others in creation order
// and hands ownership back; an unknown triangle changes nothing.
TEST(SweepChecks, RemoveFromRegistry) {
  Point a(0, 0), b(1, 0), c(0, 1);
  p2t::SweepState state;
  SweepTriangle* t[3] = {new SweepTriangle(a, b, c), new SweepTriangle(a, c, b), new SweepTriangle(b, c, a)};
  for (SweepTriangle* x : t) state.AddToRegistry(x);
  state.RemoveFromRegistry(t[1]);
  EXPECT_EQ(state.GetRegistry(), (std::vector<SweepTriangle*>{t[0], t[2]}));
  SweepTriangle stranger(a, b, c);
  state.RemoveFromRegistry(&stranger);
  state.RemoveFromRegistry(t[1]);
  EXPECT_EQ(state.GetRegistry(), (std::vector<SweepTriangle*>{t[0], t[2]}));
  delete t[1];  // no longer the state's
}

TEST(SweepChecks, GridFrameCellSize) {
  core::GridFrame frame(10, -5, 2);
  frame.SetCellSize(0.5);
  EXPECT_EQ(frame.cellSize, 0.5);
  EXPECT_EQ(frame.CellArea(), 0.25);
  const auto cell = frame.CellOf(11.2, -4.1);  // (1.2 / 0.5, 0.9 / 0.5) = (2.4, 1.8), rounded up
  EXPECT_EQ(cell.x, 3);
  EXPECT_EQ(cell.y, 2);
  const auto corner = frame.CellCorner(4, -2, 7);
  EXPECT_EQ(corner.x, 12);
  EXPECT_EQ(corner.y, -6);
  EXPECT_EQ(corner.z, 7);
  const core::GridFrame copy(frame);
  EXPECT_EQ(copy.cellSize, 0.5);
  EXPECT_EQ(copy.originX, 10);
}

}  // namespace

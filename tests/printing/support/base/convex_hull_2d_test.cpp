/*
 * Checks ConvexHull2D against hand-worked hulls, against CGAL on random integer clouds, and
 * through its queries, updates and copies. Points are added first, Compute then builds the hull
 * from them, and the getters and queries read that result. Adding alone does not refresh the hull;
 * AddPointAndUpdate does both. Vertex order is part of what is compared, so a hull with the right
 * corners but another starting vertex fails.
 */
#include "printing/support/base/convex_hull_2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/convex_hull_2.h>

namespace {

using printing::ConvexHull2D;
using Pts = std::vector<ConvexHull2D::Point>;

// Adds the points in order with index -1, computes once in a fresh object and returns the
// vertices, so no state passes from one case to the next.
Pts HullOf(const Pts& in) {
  ConvexHull2D h;
  for (const auto& p : in) h.AddPoint(p[0], p[1], -1);
  h.Compute();
  Pts out;
  h.GetHullPoints(out);
  return out;
}

const Pts kNineteen = {{3, 3},  {3, 5},  {0, 1},   {2, 5},  {-2, 2},  {-3, 2}, {6, 5},
                       {-3, 4}, {-5, 2}, {-5, -1}, {1, -2}, {-3, -2}, {4, 2},  {5, 1},
                       {-5, 1}, {3, -2}, {0, 5},   {0, 0},  {7, 4}};

TEST(ConvexHull2D, KnownHulls) {
  struct Case {
    Pts in, hull;
  };
  // Hulls run counter-clockwise from the lowest point, the rightmost one on a tie: the square
  // starts at (2,0), not (0,0). Points within an edge, such as (1,0), are dropped, and input that
  // spans no area gives an empty hull.
  const Case cases[] = {
      {{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}, {1, 0}}, {{2, 0}, {2, 2}, {0, 2}, {0, 0}}},
      {kNineteen, {{3, -2}, {7, 4}, {6, 5}, {0, 5}, {-3, 4}, {-5, 2}, {-5, -1}, {-3, -2}}},
      {{{0, 0}, {1, 0}, {2, 0}, {1, 3}}, {{2, 0}, {1, 3}, {0, 0}}},
      {{{0, 0}, {1, 1}, {2, 2}}, {}},
      {{{0, 0}, {0, 0}, {3, 1}}, {}},
      {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}, {}},
      // Collinear points on the far ray and duplicates of the start point.
      {{{0, 0}, {0, 0}, {4, 4}, {2, 2}, {0, 4}, {0, 2}}, {{0, 0}, {4, 4}, {0, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(HullOf(c.in), c.hull);
}

TEST(ConvexHull2D, DuplicateCornerKeepsLargerIndexAndRecomputeIsStable) {
  ConvexHull2D h;
  const Pts pts = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {2, 2}, {2, 1}, {4, 4}};
  // Indices by position: (4,4) appears as 2 and as 7; swap so the corner pair is 3 and 7.
  for (int i = 0; i < 8; ++i) h.AddPoint(pts[i][0], pts[i][1], i == 2 ? 3 : (i == 3 ? 2 : i));
  h.Compute();
  std::vector<int32_t> idx;
  h.GetHullIndices(idx);
  // The start (4,0) has index 1, (4,4) carries 7 rather than 3, then come (0,4) with 2 and (0,0)
  // with 0.
  EXPECT_EQ(idx, (std::vector<int32_t>{1, 7, 2, 0}));
  const auto before = h.Points().size();
  h.Compute();
  std::vector<int32_t> again;
  h.GetHullIndices(again);
  EXPECT_EQ(again, idx);
  EXPECT_EQ(h.Points().size(), before);
}

TEST(ConvexHull2D, MatchesCgalOnRandomClouds) {
  using K = CGAL::Epick;
  std::mt19937 rng(7);
  for (int trial = 0; trial < 30; ++trial) {
    // The range and the count grow together, from 3 points in -50..50 to 583 points in -920..920.
    // Such integers are exact in the kernel's doubles, so casting CGAL's vertices back loses
    // nothing.
    std::uniform_int_distribution<int> coord(-50 - trial * 30, 50 + trial * 30);
    const int n = 3 + trial * 20;
    Pts pts;
    std::vector<K::Point_2> in, out;
    for (int i = 0; i < n; ++i) {
      pts.push_back({coord(rng), coord(rng)});
      in.emplace_back(pts.back()[0], pts.back()[1]);
    }
    Pts ours = HullOf(pts);
    CGAL::convex_hull_2(in.begin(), in.end(), std::back_inserter(out));
    Pts theirs;
    for (const K::Point_2& p : out) theirs.push_back({static_cast<int32_t>(p.x()), static_cast<int32_t>(p.y())});
    // Both counter-clockwise; CGAL's starts at its leftmost point.
    ASSERT_FALSE(ours.empty()) << "trial " << trial;
    // The two hulls are the same cycle with different starts; rotating CGAL's to our first vertex
    // allows a direct comparison.
    const auto start = std::find(theirs.begin(), theirs.end(), ours.front());
    ASSERT_NE(start, theirs.end()) << "trial " << trial;
    std::rotate(theirs.begin(), start, theirs.end());
    EXPECT_EQ(ours, theirs) << "trial " << trial;
  }
}

TEST(ConvexHull2D, QueriesOnSquare) {
  ConvexHull2D h;
  for (const auto& p : Pts{{0, 0}, {2, 0}, {2, 2}, {0, 2}}) h.AddPoint(p[0], p[1], -1);
  h.Compute();
  EXPECT_TRUE(h.ContainsStrict(1, 1));
  // A boundary point is neither strictly inside nor outside, so both queries return false for it.
  EXPECT_FALSE(h.ContainsStrict(1, 0));
  EXPECT_FALSE(h.IsOutside(1, 0));
  EXPECT_TRUE(h.IsOutside(3, 1));
  std::vector<std::array<int32_t, 4>> edges;
  // Starts as true so that the false expected below proves IsNear wrote to it.
  bool inside = true;
  EXPECT_TRUE(h.IsNear(3, 1, 1, &inside, &edges));
  EXPECT_FALSE(inside);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0], (std::array<int32_t, 4>{2, 0, 2, 2}));
  EXPECT_FALSE(h.IsNear(3, 1, 0, nullptr, nullptr));
  EXPECT_EQ(ConvexHull2D::SegmentDistance(0, 1, {0, 0}, {2, 0}), 1);
  // Past the end of the segment the distance is taken to the corner (2,0), one step away on both
  // axes, and comes out as 2, not the Euclidean 1.41.
  EXPECT_EQ(ConvexHull2D::SegmentDistance(3, 1, {0, 0}, {2, 0}), 2);
  EXPECT_EQ(ConvexHull2D::Orientation({0, 0}, {1, 0}, {0, 1}), 1);
  EXPECT_EQ(ConvexHull2D::Orientation({0, 0}, {0, 1}, {1, 0}), -1);
  EXPECT_EQ(ConvexHull2D::Orientation({0, 0}, {1, 1}, {2, 2}), 0);

  ConvexHull2D empty;
  EXPECT_FALSE(empty.ContainsStrict(0, 0));
  EXPECT_FALSE(empty.IsOutside(0, 0));
  EXPECT_FALSE(empty.IsNear(0, 0, 100, nullptr, nullptr));
  EXPECT_EQ(empty.Clone(), nullptr);
}

TEST(ConvexHull2D, UpdatesMergeAndCopies) {
  ConvexHull2D h;
  for (const auto& p : Pts{{4, 0}, {4, 4}, {0, 4}, {0, 0}}) h.AddPoint(p[0], p[1], -1);
  h.Compute();
  Pts square;
  h.GetHullPoints(square);
  // With the last argument true an interior point is not stored; with false, below, it is stored
  // as a fifth point but leaves the hull unchanged.
  h.AddPointAndUpdate(1, 2, -1, true);
  EXPECT_EQ(h.Points().size(), 4u);
  h.AddPointAndUpdate(1, 2, -1, false);
  Pts after;
  h.GetHullPoints(after);
  EXPECT_EQ(after, square);
  EXPECT_EQ(h.Points().size(), 5u);
  // (6,2) lies beyond the right edge and becomes a vertex between (4,0) and (4,4), which both stay
  // corners: four vertices become five.
  h.AddPointAndUpdate(6, 2, 9, false);
  std::vector<int32_t> idx;
  h.GetHullIndices(idx);
  EXPECT_EQ(idx.size(), 5u);
  EXPECT_NE(std::find(idx.begin(), idx.end(), 9), idx.end());

  auto copy = h.Clone();
  ASSERT_NE(copy, nullptr);
  Pts a, b;
  h.GetHullPoints(a);
  copy->GetHullPoints(b);
  EXPECT_EQ(a, b);
  // Self-assignment must not clear the source before copying from it.
  h.Assign(h);
  h.GetHullPoints(b);
  EXPECT_EQ(a, b);

  ConvexHull2D empty;
  empty.Merge(h, true);
  empty.GetHullPoints(b);
  EXPECT_EQ(a, b);

  EXPECT_TRUE(ConvexHull2D().SelfCheck());

  // Reset then the same points gives the same hull as a fresh object.
  h.Reset();
  for (const auto& p : kNineteen) h.AddPoint(p[0], p[1], -1);
  h.Compute();
  h.GetHullPoints(a);
  EXPECT_EQ(a, HullOf(kNineteen));
}

}  // namespace

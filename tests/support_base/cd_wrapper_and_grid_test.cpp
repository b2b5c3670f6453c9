/*
 * Checks the Delaunay wrapper and the grid of interval columns used by the support code. The
 * wrapper tests go through one helper that creates, runs and frees a wrapper per call; small cases
 * pin down orientation, snapping and refused input, and a random set is verified with exact CGAL
 * arithmetic. The grid test is a single sequence in which each step builds on the state left by
 * the one before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <map>
#include <set>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>

#include "printing/support/base/cd_wrapper.h"
#include "printing/support/base/column_interval_grid.h"

namespace {

using printing::CDWrapper;
using Tri = std::array<int32_t, 3>;

// The count and the output start with junk values, so the check at the end shows that Run sets
// both, also when it yields no triangles. The divisor is kept at 1 or more so that a dimension of
// 0 cannot divide by zero.
std::vector<int32_t> RunFloat(const std::vector<float>& xy, int32_t orientation, float factor = 1.0f, int32_t d = 2) {
  CDWrapper* k = CDWrapper::create();
  int32_t count = -1;
  std::vector<int32_t> out{7, 7};
  CDWrapper::Run(k, xy.data(), static_cast<int32_t>(xy.size() / std::max(d, 1)), d, orientation, count, factor, out);
  CDWrapper::Free(k);
  EXPECT_EQ(count, static_cast<int32_t>(out.size()));
  return out;
}

// Makes triangle lists comparable whatever their order or first corner. Rotating the smallest
// index to the front keeps the turn: 2, 1, 0 becomes 0, 2, 1. Sorting gives 0, 1, 2 and loses it.
std::set<Tri> Canonical(const std::vector<int32_t>& idx, bool ignoreTurn) {
  std::set<Tri> s;
  for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
    Tri t{idx[i], idx[i + 1], idx[i + 2]};
    if (ignoreTurn) std::sort(t.begin(), t.end());
    else std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    s.insert(t);
  }
  return s;
}

TEST(CDWrapper, SmallCasesAndOrientation) {
  EXPECT_TRUE(RunFloat({}, 1).empty());
  // Corners 0, 2, 1 are (0, 0), (0, 10), (10, 0), which is clockwise with y up; orientation -1
  // gives the opposite turn.
  EXPECT_EQ(Canonical(RunFloat({0, 0, 10, 0, 0, 10}, 1), false), (std::set<Tri>{{0, 2, 1}}));
  EXPECT_EQ(Canonical(RunFloat({0, 0, 10, 0, 0, 10}, -1), false), (std::set<Tri>{{0, 1, 2}}));
  // The corners of a square lie on one circle, so either diagonal is valid and only the count, two
  // triangles, is fixed.
  EXPECT_EQ(RunFloat({0, 0, 10, 0, 10, 10, 0, 10}, 1).size(), 6u);
  EXPECT_TRUE(RunFloat({0, 0, 1, 1, 2, 2, 5, 5}, 1).empty());  // collinear
  // (0.1, 0) and (0.4, 0) both snap to (0, 0): the second is in no triangle.
  const auto snapped = RunFloat({0.1f, 0, 0.4f, 0, 10, 0, 0, 10}, 1);
  ASSERT_EQ(snapped.size(), 3u);
  EXPECT_EQ(std::count(snapped.begin(), snapped.end(), 1), 0);
  // Unsupported dimensions give nothing rather than ending the process.
  EXPECT_TRUE(RunFloat(std::vector<float>(8, 1.0f), 1, 1.0f, 4).empty());
  EXPECT_TRUE(RunFloat(std::vector<float>(8, 1.0f), 1, 1.0f, 1).empty());
  // Integer input (factor 0).
  const std::vector<int32_t> ints = {0, 0, 10, 0, 0, 10, 10, 10};
  CDWrapper* k = CDWrapper::create();
  int32_t count = 0;
  std::vector<int32_t> out;
  CDWrapper::Run(k, ints.data(), 4, 2, 0, count, 0.0f, out);
  CDWrapper::Free(k);
  EXPECT_EQ(count, 6);
}

TEST(CDWrapper, MatchesExactCgalDelaunayOnRandomPoints) {
  using EK = CGAL::Exact_predicates_exact_constructions_kernel;
  // A fixed seed keeps the points the same from run to run; 2000 coordinates make 1000 points.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-500.0f, 500.0f);
  std::vector<float> xy;
  for (int i = 0; i < 2000; ++i) xy.push_back(coord(rng));
  const auto ours = RunFloat(xy, 1, 1.0f);
  // Every triangle is clockwise in the input frame and its circumcircle holds
  // no other snapped site (checked against an exact-constructions triangulation).
  std::vector<EK::Point_2> sites;
  std::map<std::pair<double, double>, int> firstAt;
  for (std::size_t i = 0; i < xy.size() / 2; ++i) {
    // Repeats the wrapper's snapping to whole numbers: 0.4 goes to 0, 0.5 to 1 and -0.5 to 0.
    const double x = std::floor(double(xy[2 * i]) + 0.5), y = std::floor(double(xy[2 * i + 1]) + 0.5);
    firstAt.emplace(std::make_pair(x, y), int(i));
    // Points that snap together are kept here so that site i still belongs to input point i; the
    // CGAL triangulation merges them itself.
    sites.emplace_back(x, y);
  }
  CGAL::Delaunay_triangulation_2<EK> dt(sites.begin(), sites.end());
  // The number of triangles follows from the sites and their hull, so it agrees even where points
  // on a common circle allow different diagonals.
  EXPECT_EQ(ours.size() / 3, dt.number_of_faces());
  auto snappedPoint = [&](int i) { return sites[std::size_t(i)]; };
  for (std::size_t t = 0; t + 2 < ours.size(); t += 3) {
    const auto a = snappedPoint(ours[t]), b = snappedPoint(ours[t + 1]), c = snappedPoint(ours[t + 2]);
    EXPECT_EQ(CGAL::orientation(a, b, c), CGAL::RIGHT_TURN);
    // If the site nearest to the circumcentre is not inside the circle, no other site is. Sites on
    // the circle itself are allowed.
    const auto near = dt.nearest_vertex(CGAL::circumcenter(a, b, c));
    EXPECT_NE(CGAL::side_of_bounded_circle(a, b, c, near->point()), CGAL::ON_BOUNDED_SIDE);
  }
}

TEST(ColumnIntervalGrid, ResizeLookupCopyAndClear) {
  printing::ColumnIntervalGrid g;
  EXPECT_EQ(g.Largest(), -1);
  ASSERT_TRUE(g.Resize(3, 2, 4));
  EXPECT_EQ(g.Largest(), 4);
  EXPECT_EQ(g.LayerBoxes().size(), 4u);
  EXPECT_EQ(g.LayerBoxes()[0].minX, INT_MAX);
  // The grid is 3 by 2, so x = 3 is one past the end; out-of-range columns give null.
  EXPECT_EQ(g.Column(3, 0), nullptr);
  EXPECT_EQ(g.Column(0, -1), nullptr);
  // Fill the last column with two intervals, then copy: the copy owns its own.
  auto** head = g.ColumnHead(2, 1);
  // The nodes put in through this pointer belong to the grid from then on; the test never deletes
  // them.
  ASSERT_NE(head, nullptr);
  *head = new printing::ColumnInterval(0, 1, 5);
  (*head)->next = new printing::ColumnInterval(3, 3, 6);
  g.SetValueLimit(99);
  printing::ColumnIntervalGrid copy(g);
  ASSERT_NE(copy.Column(2, 1), nullptr);
  EXPECT_NE(copy.Column(2, 1), g.Column(2, 1));
  EXPECT_EQ(copy.Column(2, 1)->next->value, 6);
  EXPECT_EQ(copy.ValueLimit(), 99);
  EXPECT_EQ(copy.SizeX(), 3);
  g.Clear();
  EXPECT_EQ(g.SizeX(), 0);
  EXPECT_EQ(g.ValueLimit(), INT_MAX);
  EXPECT_EQ(g.Column(0, 0), nullptr);
  // Read after the source was cleared, so this would fail if the copy shared its nodes.
  EXPECT_EQ(copy.Column(2, 1)->value, 5);
  // Shrinking releases cut-off columns; absurd sizes are refused.
  EXPECT_TRUE(copy.Resize(1, 1, 1));
  // This column is in range and null because nothing was ever put into it.
  EXPECT_EQ(copy.Column(0, 0), nullptr);
  // The product is 10,000,000,000 columns, more than a 32-bit int holds. A refused resize leaves
  // the old size in place.
  EXPECT_FALSE(copy.Resize(100000, 100000, 1));
  EXPECT_EQ(copy.SizeX(), 1);
}

}  // namespace

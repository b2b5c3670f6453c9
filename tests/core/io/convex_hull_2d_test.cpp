/*
 * Checks the 2D hull, which takes flat xy pairs and returns indices into them, first on small
 * cases with known corners and then against CGAL on random points. Both tests compare the order as
 * well as the set of corners, so the starting corner and the direction matter.
 */
#include "core/io/convex_hull_2d.h"

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/convex_hull_2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using P = std::array<double, 2>;

// Calling front() on an empty vector is undefined, so no points are passed as a null pointer with
// a count of 0.
std::vector<int32_t> Hull(const std::vector<P>& points) {
  return core_io::ConvexHull2D(points.empty() ? nullptr : points.front().data(), points.size());
}

TEST(ConvexHull2DShared, CornersCounterClockwiseFromTheLeftmostLowest) {
  struct Case {
    const char* name;
    std::vector<P> points;
    std::vector<int32_t> corners;
  };
  // One step above 0.5 is 2^-53 more. The exact cross product at the first point is then 12 *
  // 2^-53, while 12 - up already rounds to 11.5 and loses it.
  const double up = std::nextafter(0.5, 1.0);
  const Case cases[] = {
      {"square with a point inside, one on an edge and a repeated corner",
       {{2, 2}, {0, 0}, {1, 1}, {2, 0}, {1, 0}, {0, 2}, {2, 2}},
       {1, 3, 0, 5}},
      {"the lowest index stands for repeats", {{0, 0}, {3, 0}, {0, 3}, {3, 0}, {0, 0}}, {0, 1, 2}},
      {"points on a line: the two ends", {{2, 2}, {0, 0}, {1, 1}, {3, 3}, {1, 1}}, {1, 3}},
      {"one point, repeated", {{5, 5}, {5, 5}}, {0}},
      {"nothing", {}, {}},
      // A left turn whose rounded cross product is 0: (12, 12) is a corner.
      {"sliver decided exactly", {{0.5, up}, {12, 12}, {24, 24}}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hull(c.points), c.corners);
  }
}

TEST(ConvexHull2DShared, MatchesCgalOnRandomClouds) {
  using K = CGAL::Epick;
  // The fixed seed makes each run test the same clouds, from 3 up to 978 points.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    // Coarse integer grids give many repeats and collinear boundary points;
    // later trials take fine doubles.
    const bool grid = trial % 2 == 0;
    std::uniform_real_distribution<double> coord(-1.0, 1.0);
    std::vector<P> points(static_cast<size_t>(3 + 25 * trial));
    for (P& p : points) {
      p = {coord(rng), coord(rng)};
      // Rounding leaves whole numbers from -4 to 4, at most 81 different places, so larger clouds
      // must contain repeats.
      if (grid) p = {std::round(p[0] * 4), std::round(p[1] * 4)};
    }
    std::vector<K::Point_2> in, out;
    for (const P& p : points) in.emplace_back(p[0], p[1]);
    CGAL::convex_hull_2(in.begin(), in.end(), std::back_inserter(out));
    std::vector<K::Point_2> ours;
    // CGAL returns points and not indices, so the indices are turned into points before comparing;
    // which of several repeats was chosen is not checked here.
    for (const int32_t i : Hull(points)) ours.emplace_back(points[static_cast<size_t>(i)][0], points[static_cast<size_t>(i)][1]);
    // CGAL's hull runs counter-clockwise from its leftmost point too.
    EXPECT_EQ(ours, out) << "trial " << trial;
  }
}

}  // namespace

// Mapping triangles of a processed mesh back to the faces of the file they came from.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cmath>
#include <limits>

#include "tools/model_ops/source_face_map.h"

using model_ops::SourceFaceMap;
using P = ModelConvert::Point;

TEST(SourceFaceMap, FindsThePolygonHoldingAllThreeCorners) {
  // A unit square as one quad (polygon 0), a triangle on its diagonal edge plus
  // an apex (polygon 1), and a triangle repeating polygon 1's corners (polygon 2).
  const std::vector<P> points = {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0), P(0.5, 0.5, 1)};
  const std::vector<std::vector<int>> polygons = {{0, 1, 2, 3}, {0, 2, 4}, {4, 2, 0}};
  const SourceFaceMap map(points, polygons);

  struct Case {
    P a, b, c;
    int expected;
  } cases[] = {
      {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), 0},        // one half of the triangulated quad
      {P(1, 1, 0), P(0, 1, 0), P(0, 0, 0), 0},        // the other half, any corner order
      {P(0, 0, 0), P(1, 1, 0), P(0.5, 0.5, 1), 1},    // two polygons match: the smaller index
      {P(1, 0, 0), P(0, 1, 0), P(0.5, 0.5, 1), -1},   // corners from different polygons
      {P(0, 0, 0), P(1, 0, 0), P(1, 1, 1e-300), -1},  // rounded differently: no match
      {P(0, 0, 0), P(std::nextafter(1.0, 2.0), 0, 0), P(1, 1, 0), -1},  // one ulp off: no match
  };
  for (const Case& c : cases) EXPECT_EQ(map.Find(c.a, c.b, c.c), c.expected);
}

TEST(SourceFaceMap, SkipsBadIndicesAndNonFinitePoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<P> points = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(nan, 0, 0)};
  const std::vector<std::vector<int>> polygons = {{0, 1, 3}, {0, 1, 2, 7, -1}};
  const SourceFaceMap map(points, polygons);
  EXPECT_EQ(map.Find(P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)), 1);
  EXPECT_EQ(map.Find(P(0, 0, 0), P(1, 0, 0), P(nan, 0, 0)), -1);
  const SourceFaceMap empty({}, {});
  EXPECT_EQ(empty.Find(P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)), -1);
}

// Mapping triangles of a processed mesh back to the faces of the file they came from.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <array>
#include <cmath>
#include <limits>

#include "tools/model_ops/mesh/source_face_map.h"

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

// A fan of triangles about one corner (as a large polygon split into
// triangles), the polygon itself, and its rim as quads, queried with corners
// exact and nudged within and beyond the tolerance: the answer is the smallest
// polygon with a vertex within the tolerance (per axis) of every corner, found
// by trying every polygon.
TEST(SourceFaceMap, MatchesEveryPolygonTriedAroundASharedCorner) {
  constexpr int kRim = 300;
  std::vector<P> points = {P(0, 0, 0)};
  for (int i = 0; i < kRim; ++i) {
    const double a = 2 * M_PI * i / kRim;
    points.emplace_back(std::cos(a), std::sin(a), 0.0);
  }
  std::vector<std::vector<int>> polygons;
  for (int i = 1; i < kRim; ++i) polygons.push_back({0, i, i + 1 <= kRim - 1 ? i + 1 : 1});
  std::vector<int> whole(kRim);
  for (int i = 0; i < kRim; ++i) whole[i] = i;
  polygons.push_back(whole);
  for (int i = 1; i + 1 < kRim; i += 7) polygons.push_back({i, i + 1, 0, i});

  for (const double tolerance : {0.0, 1e-6}) {
    const SourceFaceMap map(points, polygons, tolerance);
    const auto near = [&](const P& p, const P& q) {
      return std::abs(p.x() - q.x()) <= tolerance && std::abs(p.y() - q.y()) <= tolerance &&
             std::abs(p.z() - q.z()) <= tolerance;
    };
    const auto tryEvery = [&](const P& a, const P& b, const P& c) {
      for (size_t j = 0; j < polygons.size(); ++j) {
        bool hit[3] = {false, false, false};
        for (int v : polygons[j]) {
          hit[0] = hit[0] || near(points[v], a);
          hit[1] = hit[1] || near(points[v], b);
          hit[2] = hit[2] || near(points[v], c);
        }
        if (hit[0] && hit[1] && hit[2]) return static_cast<int>(j);
      }
      return -1;
    };
    int found = 0;
    for (int i = 1; i < kRim; ++i) {
      for (const double nudge : {0.0, 0.5e-6, 2e-6}) {
        const P a = points[0], b(points[i].x() + nudge, points[i].y(), 0.0);
        const P c = points[(i + 1) % kRim == 0 ? 1 : i + 1];
        const P far = points[(i + kRim / 2) % kRim == 0 ? 1 : (i + kRim / 2) % kRim];
        for (const auto& [x, y, z] : {std::array<P, 3>{a, b, c}, {c, a, b}, {b, c, a}, {a, b, far}, {b, far, c}}) {
          const int expected = tryEvery(x, y, z);
          found += expected >= 0;
          EXPECT_EQ(map.Find(x, y, z), expected) << "tolerance " << tolerance << " corner " << i << " nudge " << nudge;
        }
      }
    }
    EXPECT_GT(found, kRim);  // the table reaches matches, not only misses
  }
}

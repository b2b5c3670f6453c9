/*
 * Pins down the section polygon helpers on small shapes, mostly axis-aligned squares, whose
 * answers can be worked out by hand. Shapes are built with double coordinates and passed through
 * Exact where a helper wants exact arithmetic, and Reversed supplies the clockwise outlines that
 * holes need. Several tables run the same rows through two related helpers, which must then agree.
 * Orientation matters throughout: outer boundaries run anticlockwise, and the wrong direction
 * makes a polygon count as invalid in the containment and overlap tests.
 */
#include "tools/printability/checks/section_polygons.h"
#include "tests/tools/printability/polygon_fixture.h"

#include <CGAL/Polygon_mesh_processing/measure.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace printability;
namespace PMP = CGAL::Polygon_mesh_processing;

using printability_fixture::Rect;

SectionPolygon Square(double lo, double hi) { return Rect(lo, lo, hi, hi); }

ExactPolygon Exact(const SectionPolygon& p) {
  ExactPolygon e;
  toEpeckPolygon(p, e);
  return e;
}

// Takes its argument by value, so the caller's polygon keeps its direction.
SectionPolygon Reversed(SectionPolygon p) {
  p.reverse_orientation();
  return p;
}

// Anticlockwise from (r, 0). The loop stops before i = n because that vertex would fall back on
// the first one, and a repeated vertex makes the outline invalid.
SectionPolygon Circle(int n, double r) {
  SectionPolygon p;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return p;
}

TEST(SectionPolygons, ConversionRoundTripKeepsCoordinates) {
  SectionPolygon p;
  p.push_back({0.1, 1e-17});
  // 3.0000000000000004 is the next double above 3, so any loss of precision on the way there and
  // back shows up in the exact comparisons below.
  p.push_back({3.0000000000000004, -2.5});
  p.push_back({1.0 / 3.0, 7.123456789012345});
  SectionPolygon back;
  toEpickPolygon(Exact(p), back);
  ASSERT_EQ(back.size(), p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(back[i].x(), p[i].x());
    EXPECT_EQ(back[i].y(), p[i].y());
  }
  // Starts with one empty polygon: appending two gives 3, whereas a helper that cleared its output
  // would give 2.
  std::vector<ExactPolygon> exact(1);
  toEpeckPolygons({p, p}, exact);
  EXPECT_EQ(exact.size(), 3u);  // appends
}

// Containment includes the boundary, so a polygon contains itself and may touch from inside. The
// clockwise row has the same points as the first row, and only its direction turns the answer to
// false.
TEST(SectionPolygons, ContainmentTable) {
  SectionPolygon rotated;  // 2..4 starting at another vertex
  rotated.push_back({4, 4});
  rotated.push_back({2, 4});
  rotated.push_back({2, 2});
  rotated.push_back({4, 2});
  struct Case {
    const char* name;
    SectionPolygon a, b;
    bool contains;
  } cases[] = {
      {"inside", Square(0, 10), Square(2, 4), true},
      {"swapped", Square(2, 4), Square(0, 10), false},
      {"itself", Square(0, 10), Square(0, 10), true},
      {"other start vertex", Square(0, 10), rotated, true},
      {"clockwise B", Square(0, 10), Reversed(Square(2, 4)), false},
      {"partial overlap", Square(0, 10), Square(8, 12), false},
      {"disjoint", Square(0, 10), Square(20, 30), false},
      {"touching inside edge", Square(0, 10), Rect(0, 2, 4, 4), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAContainsB(c.a, c.b), c.contains) << c.name;
    EXPECT_EQ(isAContainsBDetectSuddenChange(Exact(c.a), Exact(c.b)), c.contains) << c.name;
  }
}

TEST(SectionPolygons, InvalidPolygonsAnswerFalseWithoutFault) {
  SectionPolygon bowtie;
  bowtie.push_back({0, 0});
  bowtie.push_back({10, 10});
  bowtie.push_back({10, 0});
  bowtie.push_back({0, 10});
  SectionPolygon twoPoints;
  twoPoints.push_back({0, 0});
  twoPoints.push_back({1, 1});
  SectionPolygon repeated = Square(2, 4);
  // Doubles the vertex (2, 2), which leaves an edge of zero length.
  repeated.insert(repeated.vertices_begin() + 1, repeated[0]);
  SectionPolygon nan = Square(2, 4);
  nan.set(nan.vertices_begin() + 1, {std::numeric_limits<double>::quiet_NaN(), 2.0});
  SectionPolygon collinear;
  collinear.push_back({0, 0});
  collinear.push_back({1, 0});
  collinear.push_back({2, 0});
  // The large square surrounds all the finite points of these shapes, so false here comes from the
  // shape being invalid and not from where it lies. The NaN polygon also passes through Exact, so
  // the conversion has to survive it as well.
  for (const SectionPolygon& bad : {bowtie, twoPoints, repeated, nan, collinear}) {
    EXPECT_FALSE(isAContainsB(Square(-20, 20), bad));
    EXPECT_FALSE(isAContainsB(bad, Square(2, 3)));
    EXPECT_FALSE(isAInsectBOutline(Square(-20, 20), bad));
    EXPECT_FALSE(isAContainsBDetectSuddenChange(Exact(Square(-20, 20)), Exact(bad)));
    EXPECT_FALSE(isAInsectBBasintrap(Exact(Square(-20, 20)), {}, Exact(bad), {}));
  }
  // A hole that sticks out of its boundary, or an anticlockwise hole.
  const ExactPolygon outer = Exact(Square(0, 10));
  // Square 1..2 lies in the solid part of the outer square in both calls and would overlap it if
  // the holes were valid. The first hole has the right direction but reaches 12, past the boundary
  // at 10; the second lies inside but runs anticlockwise.
  EXPECT_FALSE(isAInsectBBasintrap(outer, {Exact(Reversed(Square(8, 12)))}, Exact(Square(1, 2)), {}));
  EXPECT_FALSE(isAInsectBBasintrap(outer, {Exact(Square(2, 4))}, Exact(Square(1, 2)), {}));
}

// Overlap means shared area, so a common edge or corner is not enough.
TEST(SectionPolygons, OverlapTable) {
  const ExactPolygon ring = Exact(Square(0, 10));
  const std::vector<ExactPolygon> ringHole = {Exact(Reversed(Square(3, 7)))};
  struct Case {
    const char* name;
    SectionPolygon b;
    bool overlap;
  } cases[] = {
      {"sharing an edge", Square(10, 20), false},
      {"sharing a corner", Rect(10, 10, 12, 12), false},
      {"overlapping", Square(9, 12), true},
      {"in the hole", Square(4, 6), false},
      {"across the hole", Rect(4, 4, 8, 6), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAInsectBBasintrap(ring, ringHole, Exact(c.b), {}), c.overlap) << c.name;
    // The arguments are swapped against the line above, so the holes are tried on either side of
    // the test.
    EXPECT_EQ(isAInsectBDetectSuddenChange(Exact(c.b), {}, ring, ringHole), c.overlap) << c.name;
  }
  EXPECT_FALSE(isAInsectBOutline(Square(0, 10), Square(10, 20)));
  EXPECT_TRUE(isAInsectBOutline(Square(0, 10), Square(9, 20)));
  // The island contour is given anticlockwise and becomes a hole.
  EXPECT_FALSE(isAInsectBWithHoleContours(Square(4, 6), Square(0, 10), {Square(3, 7)}));
  EXPECT_TRUE(isAInsectBWithHoleContours(Square(1, 2), Square(0, 10), {Square(3, 7)}));
}

// A region goes when another region's material contains it, holes taken into account: 4..6 inside
// the hole 3..7 stays, while 1..2 in the solid rim goes. Two equal regions contain each other, yet
// exactly one must survive.
TEST(SectionPolygons, FilterContainedRegions) {
  struct Case {
    const char* name;
    std::vector<SectionPolygon> outers;
    std::vector<std::vector<SectionPolygon>> holes;  // anticlockwise, reversed here
    std::vector<double> kept;                        // positions of the regions kept
  } cases[] = {
      {"small inside large", {Square(0, 10), Square(2, 4)}, {{}, {}}, {0}},
      {"large after small", {Square(2, 4), Square(0, 10)}, {{}, {}}, {1}},
      {"disjoint", {Square(0, 10), Square(20, 30)}, {{}, {}}, {0, 1}},
      {"two equal: the second goes", {Square(0, 10), Square(0, 10)}, {{}, {}}, {0}},
      {"inside a hole stays", {Square(0, 10), Square(4, 6)}, {{Square(3, 7)}, {}}, {0, 1}},
      {"inside the ring's material", {Square(0, 10), Square(1, 2)}, {{Square(3, 7)}, {}}, {0}},
      {"single region", {Square(0, 10)}, {{}}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<ExactPolygon> outers;
    std::vector<std::vector<ExactPolygon>> holesOf;
    // Each region carries its original index here, so the values left afterwards tell which
    // regions survived and in what order.
    std::vector<double> positions;  // the doubles travel with their regions
    for (size_t k = 0; k < c.outers.size(); ++k) {
      outers.push_back(Exact(c.outers[k]));
      holesOf.emplace_back();
      for (const SectionPolygon& h : c.holes[k]) holesOf.back().push_back(Exact(Reversed(h)));
      positions.push_back(static_cast<double>(k));
    }
    removeContainedSectionsDetectSuddenChange(outers, holesOf, positions);
    ASSERT_EQ(outers.size(), holesOf.size()) << c.name;
    EXPECT_EQ(positions, c.kept) << c.name;
    for (size_t k = 0; k < outers.size(); ++k) {
      EXPECT_EQ(outers[k], Exact(c.outers[static_cast<size_t>(c.kept[k])])) << c.name;
    }
  }
}

TEST(SectionPolygons, CollectRegionHoles) {
  const ExactPolygon outer = Exact(Square(0, 10));
  std::vector<ExactPolygon> out;
  // The squares overlap in 3..4 by 3..4, so they merge into one hole of area 9 + 9 - 1 = 17,
  // negative because holes run clockwise.
  collectContainedHolesDetectSuddenChange(outer, {Exact(Square(1, 4)), Exact(Square(3, 6))}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].orientation(), CGAL::CLOCKWISE);
  EXPECT_EQ(CGAL::to_double(out[0].area()), -(9.0 + 9.0 - 1.0));

  out.clear();
  // An island that crosses the outer boundary is dropped whole, not clipped to 8..10.
  CollectRegionHoles(outer, {Exact(Square(8, 12))}, out);
  EXPECT_TRUE(out.empty());
  CollectRegionHoles(outer, {}, out);
  EXPECT_TRUE(out.empty());
  // Two separate islands stay two holes; appended after what `out` holds.
  out.push_back(outer);
  // One polygon already held plus the islands 1..2 and 5..6 makes 3; 20..21 lies outside the outer
  // square and is left out.
  CollectRegionHoles(outer, {Exact(Square(1, 2)), Exact(Square(5, 6)), Exact(Square(20, 21))}, out);
  EXPECT_EQ(out.size(), 3u);
}

TEST(SectionPolygons, BoxPairsInPositionOrder) {
  // Boxes are closed, unlike the polygon overlap above: box 2 only touches box 0 at (10, 10) and
  // still pairs with it. Box 3 is the default empty box and pairs with nothing. In the two-list
  // form the first index refers to the first list, so box 0 also meets its own copy as {0, 0}.
  const std::vector<CGAL::Bbox_2> boxes = {CGAL::Bbox_2(0, 0, 10, 10), CGAL::Bbox_2(20, 20, 30, 30),
                                           CGAL::Bbox_2(10, 10, 12, 12), CGAL::Bbox_2(), CGAL::Bbox_2(5, 5, 6, 6)};
  using Pairs = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(OverlappingBoxPairs(boxes), (Pairs{{0, 2}, {0, 4}}));
  EXPECT_EQ(OverlappingBoxPairs({CGAL::Bbox_2(0, 0, 10, 10)}, boxes), (Pairs{{0, 0}, {0, 2}, {0, 4}}));
}

double MeshArea(const SurfaceMesh& mesh) { return PMP::area(mesh); }

// Nesting depth decides what is filled, not direction, as all contours here run anticlockwise.
// With three nested squares the outer ring and the innermost square are filled: 100 - 36 + 4 = 68.
TEST(SectionPolygons, TriangulateSectionKeepsOddLevels) {
  struct Case {
    const char* name;
    std::vector<SectionPolygon> contours;
    double area;
  } cases[] = {
      {"square", {Square(0, 10)}, 100},
      {"square with island", {Square(0, 10), Square(3, 7)}, 84},
      {"island in the island's hole", {Square(0, 10), Square(2, 8), Square(4, 6)}, 100 - 36 + 4},
      {"degenerate", {Rect(0, 0, 10, 0)}, 0},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) {
    SurfaceMesh mesh;
    triangulateSection(c.contours, mesh, 2.5);
    EXPECT_NEAR(MeshArea(mesh), c.area, 1e-9) << c.name;
    for (auto v : mesh.vertices()) EXPECT_EQ(mesh.point(v).z(), 2.5) << c.name;
    if (c.area > 0) {
      // One consistently oriented sheet: every face faces the same way.
      double sign = 0;
      for (auto f : mesh.faces()) {
        auto h = mesh.halfedge(f);
        const auto& a = mesh.point(mesh.source(h));
        const auto& b = mesh.point(mesh.target(h));
        const auto& d = mesh.point(mesh.target(mesh.next(h)));
        // Twice the signed area of the triangle in the xy plane. The mesh area is a sum of
        // unsigned areas and would not reveal a flipped face.
        const double cross = (b.x() - a.x()) * (d.y() - a.y()) - (b.y() - a.y()) * (d.x() - a.x());
        // The first face sets the reference sign. A later face turned the other way gives a
        // negative product and a zero-area face gives 0, so both fail.
        if (sign == 0) sign = cross;
        EXPECT_GT(cross * sign, 0) << c.name;
      }
    }
  }
}

TEST(SectionPolygons, SimplifyOnlyLongContours) {
  // The limit lies between these two circles: 100 vertices come back untouched, 101 are reduced.
  const SectionPolygon hundred = Circle(100, 5.0);
  EXPECT_EQ(SimplifySectionPolygon(hundred), hundred);
  const SectionPolygon longer = Circle(101, 5.0);
  const SectionPolygon simplified = SimplifySectionPolygon(longer);
  EXPECT_LT(simplified.size(), 101u);
  EXPECT_GE(simplified.size(), 8u);
  EXPECT_TRUE(simplified.is_simple());
  SectionPolygon out;
  simplifyContour(out, hundred);
  EXPECT_EQ(out, hundred);
  // Outlines whose squared lengths overflow single precision (this one once
  // made the simplification throw) are kept as they are.
  const SectionPolygon huge = Circle(150, 1e30);
  EXPECT_EQ(SimplifySectionPolygon(huge), huge);
}

}  // namespace

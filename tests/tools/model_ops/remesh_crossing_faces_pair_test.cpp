/*
 * Holds IntersectTrianglePair to an exact answer: CGAL works out the same pair in rational
 * arithmetic and the two results must agree without a tolerance. Both tests feed one checker,
 * which runs the routine, converts the triangles, tests the claimed edge origins, settles coplanar
 * pairs and then compares points. One test walks a table of named special positions, the other
 * draws random pairs from a small grid. Each pair is run with its triangles in both orders.
 */
#include "tools/model_ops/boolean/remesh_crossing_faces_pair.h"

#include <CGAL/Simple_cartesian.h>
#include <CGAL/intersections.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace {

using XK = CGAL::Simple_cartesian<mpq_class>;
using model_ops::TrianglePairMeet;

// Row i is corner i, and edge i runs from corner i to corner (i + 1) % 3, the numbering the origin
// check relies on.
struct Tri {
  double p[3][3];
};

std::string Describe(const Tri& a, const Tri& b) {
  std::ostringstream s;
  // 17 significant digits bring a double back exactly, so a failing pair can be rebuilt from the
  // message.
  s.precision(17);
  for (const Tri* t : {&a, &b}) {
    s << "[";
    for (int i = 0; i < 3; ++i) s << "(" << t->p[i][0] << " " << t->p[i][1] << " " << t->p[i][2] << ")";
    s << "]";
  }
  return s.str();
}

// A finite double converts to a rational without rounding, so CGAL sees exactly the triangle the
// routine was given.
XK::Triangle_3 ToCgal(const Tri& t) {
  auto p = [&](int i) { return XK::Point_3(t.p[i][0], t.p[i][1], t.p[i][2]); };
  return XK::Triangle_3(p(0), p(1), p(2));
}

bool Same(const model_ops::ExactCoordinates& e, const XK::Point_3& p) {
  return e[0] == p.x() && e[1] == p.y() && e[2] == p.z();
}

// The routine against CGAL's exact intersection of the same pair: the same
// kind of result and the same points in the same order; coplanar pairs are
// only reported.
void ExpectAsCgal(const Tri& a, const Tri& b) {
  std::array<model_ops::ExactCoordinates, 2> ends;
  // -7 lies outside the accepted range of -1 to 5, so an origin left unwritten for a reported end
  // fails below.
  std::array<int, 2> origins{-7, -7};
  const TrianglePairMeet got = model_ops::IntersectTrianglePair(a.p, b.p, ends, &origins);
  const XK::Triangle_3 ta = ToCgal(a), tb = ToCgal(b);
  // An end said to lie inside an edge lies strictly between its corners.
  const int reported = got == TrianglePairMeet::kSegment ? 2 : got == TrianglePairMeet::kPoint ? 1 : 0;
  for (int e = 0; e < reported; ++e) {
    const int o = origins[static_cast<std::size_t>(e)];
    ASSERT_GE(o, -1) << Describe(a, b);
    ASSERT_LT(o, 6) << Describe(a, b);
    // A negative origin names no edge, so there is nothing to check for this end.
    if (o < 0) continue;
    // Origins 0 to 2 are edges of a and 3 to 5 edges of b: 5 picks tb and its edge from corner 2
    // back to corner 0.
    const XK::Triangle_3& t = o < 3 ? ta : tb;
    const XK::Point_3 p(ends[e][0], ends[e][1], ends[e][2]), u = t[o % 3], v = t[(o % 3 + 1) % 3];
    // The ordering predicate also accepts p equal to u or v, hence the separate inequalities.
    EXPECT_TRUE(p != u && p != v && CGAL::collinear(u, p, v) && CGAL::collinear_are_ordered_along_line(u, p, v))
        << "end " << e << " not inside edge " << o << " " << Describe(a, b);
  }
  const bool coplanar = CGAL::coplanar(ta[0], ta[1], ta[2], tb[0]) && CGAL::coplanar(ta[0], ta[1], ta[2], tb[1]) &&
                        CGAL::coplanar(ta[0], ta[1], ta[2], tb[2]);
  // This has to come before the comparison with CGAL, which would give a point for coplanar
  // triangles touching at a corner, where kCoplanar is expected.
  if (coplanar) {
    EXPECT_EQ(got, TrianglePairMeet::kCoplanar) << Describe(a, b);
    return;
  }
  const auto want = CGAL::intersection(ta, tb);
  if (!want) {
    EXPECT_EQ(got, TrianglePairMeet::kNone) << Describe(a, b);
    return;
  }
  if (const XK::Point_3* p = boost::get<XK::Point_3>(&*want)) {
    // A fatal check, because ends[0] means nothing if the routine reported another kind.
    ASSERT_EQ(got, TrianglePairMeet::kPoint) << Describe(a, b);
    EXPECT_TRUE(Same(ends[0], *p)) << Describe(a, b);
  } else if (const XK::Segment_3* s = boost::get<XK::Segment_3>(&*want)) {
    ASSERT_EQ(got, TrianglePairMeet::kSegment) << Describe(a, b);
    EXPECT_TRUE(Same(ends[0], s->source())) << Describe(a, b);
    EXPECT_TRUE(Same(ends[1], s->target())) << Describe(a, b);
  } else {
    ADD_FAILURE() << "CGAL gave an area for non-coplanar triangles " << Describe(a, b);
  }
}

TEST(IntersectTrianglePair, MatchesCgalOnAwkwardPairs) {
  struct Case {
    const char* name;
    Tri a, b;
  };
  // In the first pair, b crosses z = 0 along the line from (1, 1, 0) to (7/3, -1, 0), and a cuts
  // it off at (5/3, 0, 0). That end has no exact double, which is why the comparison is made in
  // rationals.
  const Case cases[] = {
      {"proper crossing", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, 1, -1}, {1, 1, 1}, {3, -2, 0.5}}}},
      {"disjoint planes cross outside", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{5, 5, -1}, {5, 5, 1}, {6, 5, 0}}}},
      {"parallel planes", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}},
      {"coplanar overlap", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{1, -1, 0}, {1, 3, 0}, {-1, 1, 0}}}},
      {"coplanar touching corner", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{2, 0, 0}, {3, 0, 0}, {3, 1, 0}}}},
      {"touch at a shared corner", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0, 0, 0}, {-1, 0, 1}, {0, -1, 1}}}},
      {"corner on the other's interior", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, 1, 0}, {1, 2, 3}, {2, 1, 3}}}},
      {"corner on the other's edge", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{2, 0, 0}, {2, 1, 3}, {3, -1, 3}}}},
      {"corner pierces through", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, 1, 0}, {1, 2, 3}, {2, 1, -3}}}},
      {"edge on edge, crossing", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{1, -1, 0}, {1, 1, 0}, {1, 0, 2}}}},
      {"edge along edge, overlapping", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, 0, 0}, {6, 0, 0}, {3, 0, 2}}}},
      {"edge along edge, nested", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, 0, 0}, {3, 0, 0}, {2, 0, -2}}}},
      {"edge along edge, end to end", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{4, 0, 0}, {6, 0, 0}, {5, 0, 2}}}},
      {"edge lies in the other's plane", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, 1, 0}, {2, 0.5, 0}, {1, 1, 5}}}},
      {"edge in plane, reaching outside", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{-1, 1, 0}, {5, 1, 0}, {2, 1, 2}}}},
      {"segment overlap reversed", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{-2, 1, -1}, {-2, 1, 1}, {2, 1, 0}}}},
      {"sliver crossing", {{{0, 0, 0}, {10, 0, 0}, {5, 1e-9, 0}}}, {{{5, -1, -1}, {5, 1, -1}, {5, 0, 1}}}},
      {"sliver nearly coplanar", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0.2, 0.2, -1e-12}, {0.9, 0.1, 1e-12}, {0.1, 0.7, 3e-13}}}},
      {"tiny and huge coordinates", {{{1e-300, 0, 0}, {1e10, 1e-200, 0}, {0, 1e10, 1}}}, {{{1, 1, -1e5}, {1, 1, 1e5}, {3e9, -2, 0.5}}}},
      {"plane line vertical", {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}}, {{{0.5, -1, 0.3}, {0.5, 1, 0.3}, {0.5, 0, 0.9}}}},
      {"plane line along y", {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0.3}}}, {{{0.2, -1, -1}, {0.2, 3, -1}, {0.2, 0.5, 1}}}},
      {"plane line along x", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}}, {{{-1, 0.3, -1}, {3, 0.3, -1}, {0.5, 0.3, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAsCgal(c.a, c.b);
    ExpectAsCgal(c.b, c.a);
  }
}

// Corners on a coarse grid meet each other's planes, edges and corners
// exactly all the time; every pair, in both orders and with the corners
// turned, must come out as CGAL gives it.
TEST(IntersectTrianglePair, MatchesCgalOnGridPairs) {
  std::mt19937 rng(52);
  std::uniform_int_distribution<int> cell(-2, 2);
  auto corner = [&](double (&p)[3]) {
    // Coordinates are -1, -0.5, 0, 0.5 or 1, all exact in binary.
    for (double& x : p) x = 0.5 * cell(rng);
  };
  int compared = 0;
  while (compared < 4000) {
    Tri a, b;
    for (int i = 0; i < 3; ++i) {
      corner(a.p[i]);
      corner(b.p[i]);
    }
    const XK::Triangle_3 ta = ToCgal(a), tb = ToCgal(b);
    // Corners on one line span no plane and would make the coplanarity test true for any partner;
    // such draws are replaced, not counted.
    if (ta.is_degenerate() || tb.is_degenerate()) continue;
    ExpectAsCgal(a, b);
    ExpectAsCgal(b, a);
    Tri turned = b;
    // The triangle and its winding stay the same but the edge numbers shift: edge 1 of b becomes
    // edge 0 here.
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) turned.p[i][c] = b.p[(i + 1) % 3][c];
    ExpectAsCgal(a, turned);
    ++compared;
    // A fatal check in the helper only leaves the helper, so the loop has to stop itself or later
    // pairs would bury the first failure.
    if (HasFailure()) break;
  }
}

}  // namespace

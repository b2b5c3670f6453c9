#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry/cdt_triangulator_2d.h"
#include "core/geometry/quality_triangulator_2d.h"
#include "core/geometry/sweep.h"
#include "core/geometry/triangle_hooks.h"

namespace {

using core::IndexPairList;
using V3 = core::_Vector3<double>;

// Appends a closed loop of points (in order) with its segments.
void AddLoop(std::vector<V3>& pts, IndexPairList& segs, const std::vector<std::pair<double, double>>& xy,
             double z = 0.0) {
  const int32_t base = static_cast<int32_t>(pts.size());
  const int32_t n = static_cast<int32_t>(xy.size());
  for (const auto& p : xy) pts.emplace_back(p.first, p.second, z);
  for (int32_t i = 0; i < n; ++i) segs.emplace_back(base + i, base + (i + 1) % n);
}

std::vector<std::pair<double, double>> Square(double x0, double y0, double s) {
  return {{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}};
}

// Signed area seen from +z (positive counter-clockwise) of each triangle.
double SignedArea(const std::vector<V3>& p, int32_t a, int32_t b, int32_t c) {
  return 0.5 * ((p[b].x - p[a].x) * (p[c].y - p[a].y) - (p[c].x - p[a].x) * (p[b].y - p[a].y));
}

// Total area; every triangle must be clockwise seen from +z and non-degenerate.
double CheckedArea(const std::vector<V3>& pts, const std::vector<int32_t>& faces) {
  double total = 0.0;
  EXPECT_EQ(faces.size() % 3, 0u);
  for (size_t t = 0; t + 2 < faces.size(); t += 3) {
    double a = SignedArea(pts, faces[t], faces[t + 1], faces[t + 2]);
    EXPECT_LT(a, 0.0) << "triangle " << t / 3 << " is not clockwise";
    total -= a;
  }
  return total;
}

std::set<std::pair<int32_t, int32_t>> EdgeSet(const std::vector<int32_t>& faces) {
  std::set<std::pair<int32_t, int32_t>> edges;
  for (size_t t = 0; t + 2 < faces.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      int32_t a = faces[t + k], b = faces[t + (k + 1) % 3];
      edges.emplace(std::min(a, b), std::max(a, b));
    }
  return edges;
}

enum class Which { kQuality, kSweep };

std::vector<int32_t> Triangulated(Which which, std::vector<V3>& pts, const IndexPairList& segs,
                         const core::Image* mask = nullptr, const core::GridFrame* frame = nullptr) {
  std::vector<int32_t> faces;
  if (which == Which::kQuality) {
    auto* t = core::QualityTriangulator2D::Create(pts, segs, mask, frame, nullptr);
    try {
      t->Triangulate(faces, pts);
    } catch (...) {
      core::QualityTriangulator2D::Delete(t);
      throw;
    }
    core::QualityTriangulator2D::Delete(t);
  } else {
    auto* t = core::CdtTriangulator2D::Create(pts, segs, mask, frame);
    try {
      t->Triangulate(faces);
    } catch (...) {
      core::CdtTriangulator2D::Delete(t);
      throw;
    }
    core::CdtTriangulator2D::Delete(t);
  }
  return faces;
}

class BothTriangulators : public ::testing::TestWithParam<Which> {};

TEST_P(BothTriangulators, NestedOutlinesKeepEvenDepth) {
  std::vector<V3> pts;
  IndexPairList segs;
  AddLoop(pts, segs, Square(0, 0, 10));
  AddLoop(pts, segs, Square(2, 2, 6));   // hole
  AddLoop(pts, segs, Square(4, 4, 2));   // island in the hole
  AddLoop(pts, segs, Square(20, 0, 3));  // a second outline beside the first
  std::vector<int32_t> faces = Triangulated(GetParam(), pts, segs);
  EXPECT_NEAR(CheckedArea(pts, faces), 100 - 36 + 4 + 9, 1e-9);
  auto edges = EdgeSet(faces);
  for (const auto& s : segs) EXPECT_TRUE(edges.count({std::min(s.first, s.second), std::max(s.first, s.second)}));
}

TEST_P(BothTriangulators, SquareGivesTwoTrianglesOfCallerIndices) {
  std::vector<V3> pts = {{9, 9, 9}};  // an unused point before the outline
  IndexPairList segs;
  AddLoop(pts, segs, Square(0, 0, 1), 2.0);
  std::vector<int32_t> faces = Triangulated(GetParam(), pts, segs);
  ASSERT_EQ(faces.size(), 6u);
  for (int32_t f : faces) EXPECT_TRUE(f >= 1 && f <= 4);
  EXPECT_NEAR(CheckedArea(pts, faces), 1.0, 1e-12);
}

TEST_P(BothTriangulators, CollinearRunsAndDuplicatePoints) {
  // An L-shaped outline with collinear runs along its long sides and a point
  // repeated within the snapping distance.
  std::vector<V3> pts;
  IndexPairList segs;
  std::vector<std::pair<double, double>> loop;
  for (int i = 0; i <= 10; ++i) loop.emplace_back(i, 0);
  for (int i = 1; i <= 4; ++i) loop.emplace_back(10, i);
  loop.emplace_back(4, 4);
  loop.emplace_back(4, 10);
  loop.emplace_back(4 - 1e-12, 10);  // merges into the previous point
  loop.emplace_back(0, 10);
  for (int i = 9; i >= 1; --i) loop.emplace_back(0, i);
  AddLoop(pts, segs, loop);
  std::vector<int32_t> faces = Triangulated(GetParam(), pts, segs);
  EXPECT_NEAR(CheckedArea(pts, faces), 40 + 24, 1e-9);
  const int32_t merged = 17;  // the repeated point's own index
  for (int32_t f : faces) EXPECT_NE(f, merged);
}

TEST_P(BothTriangulators, LongConstrainedEdgeAcrossHundredsOfTriangles) {
  // A long thin strip whose diagonal from the lower-left to the upper-right
  // corner is a constraint. The upper corner is swept last, so the diagonal is
  // forced in across the triangles already spanning the strip (about 300).
  std::vector<V3> pts;
  IndexPairList segs;
  const int n = 300;
  std::vector<std::pair<double, double>> loop;
  for (int i = 0; i <= n; ++i) loop.emplace_back(i, -1.0 + 0.001 * (i % 7 == 3));
  for (int i = n; i >= 0; --i) loop.emplace_back(i + 0.5 * (i > 0 && i < n), 1.0 - 0.001 * (i % 5 == 2));
  AddLoop(pts, segs, loop);
  const int32_t lowerLeft = 0, upperRight = n + 1;
  segs.emplace_back(lowerLeft, upperRight);
  std::vector<int32_t> faces = Triangulated(GetParam(), pts, segs);
  auto edges = EdgeSet(faces);
  EXPECT_TRUE(edges.count({lowerLeft, upperRight}));
  // Outline mode keeps the region of the first outline corner and drops what
  // lies across one more constraint, so at least one half is kept whole.
  const double whole = CheckedArea(pts, faces);
  EXPECT_GT(whole, 0.4 * 2 * n);
}

TEST_P(BothTriangulators, MaskKeepsCentroidCells) {
  std::vector<V3> pts;
  IndexPairList segs;
  AddLoop(pts, segs, Square(0, 0, 4));
  pts.emplace_back(2, 2, 0);
  segs.emplace_back(4, 4);  // a segment that snaps to a point is dropped
  core::GridFrame frame(0, 0, 1);
  core::Image mask(5, 5, 1);
  mask.SetZero();
  for (int x = 0; x <= 2; ++x)
    for (int y = 0; y < 5; ++y) mask.SetValue(x, y, 255);  // cells with x in (-1, 2]
  std::vector<int32_t> all = Triangulated(GetParam(), pts, segs);
  std::vector<int32_t> masked = Triangulated(GetParam(), pts, segs, &mask, &frame);
  EXPECT_LT(masked.size(), all.size() + 1);
  for (size_t t = 0; t + 2 < masked.size(); t += 3) {
    double cx = (pts[masked[t]].x + pts[masked[t + 1]].x + pts[masked[t + 2]].x) / 3;
    EXPECT_LE(cx, 2.0);
  }
}


TEST_P(BothTriangulators, RandomStarsWithHolesKeepTheirArea) {
  // Star-shaped outlines with a star-shaped hole, at many sizes and shapes:
  // the kept area must be the outline's minus the hole's.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 20 + trial * 12, m = 8 + trial;
    std::vector<V3> pts;
    IndexPairList segs;
    std::vector<std::pair<double, double>> outer, hole;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * pi * (i + 0.4 * u(rng)) / n, r = 10 + 4 * u(rng);
      outer.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    for (int i = 0; i < m; ++i) {
      const double a = 2 * pi * (i + 0.4 * u(rng)) / m, r = 2 + 3 * u(rng);
      hole.emplace_back(1 + r * std::cos(a), r * std::sin(a));
    }
    auto area = [](const std::vector<std::pair<double, double>>& l) {
      double s = 0;
      for (size_t i = 0; i < l.size(); ++i) {
        const auto& a = l[i];
        const auto& b = l[(i + 1) % l.size()];
        s += a.first * b.second - b.first * a.second;
      }
      return 0.5 * s;
    };
    AddLoop(pts, segs, outer);
    AddLoop(pts, segs, hole);
    std::vector<int32_t> faces = Triangulated(GetParam(), pts, segs);
    EXPECT_NEAR(CheckedArea(pts, faces), area(outer) - area(hole), 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(Triangulators, BothTriangulators, ::testing::Values(Which::kQuality, Which::kSweep));

TEST(QualityTriangulator2D, CrossingOutlinesAddPointsAtMeanHeight) {
  std::vector<V3> pts;
  IndexPairList segs;
  AddLoop(pts, segs, Square(0, 0, 2), 1.0);
  AddLoop(pts, segs, Square(1, 1, 2), 3.0);
  std::vector<int32_t> faces;
  std::vector<V3> out = pts;
  auto* t = core::QualityTriangulator2D::Create(out, segs, nullptr, nullptr, nullptr);
  faces.push_back(-7);  // appended to, not replaced
  ASSERT_TRUE(t->Triangulate(faces, out));
  core::QualityTriangulator2D::Delete(t);
  ASSERT_EQ(out.size(), pts.size() + 2);
  for (size_t k = pts.size(); k < out.size(); ++k) EXPECT_DOUBLE_EQ(out[k].z, 2.0);
  EXPECT_EQ(faces.front(), -7);
  faces.erase(faces.begin());
  EXPECT_GT(CheckedArea(out, faces), 0.0);
}

TEST(QualityTriangulator2D, TooFewPointsThrowsWithLibraryText) {
  std::vector<V3> pts = {{0, 0, 0}, {1, 0, 0}};
  IndexPairList segs = {{0, 1}};
  EXPECT_THROW(Triangulated(Which::kQuality, pts, segs), std::runtime_error);
  std::vector<V3> none;
  try {
    Triangulated(Which::kQuality, none, IndexPairList{});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Error:"), std::string::npos);
  }
}

TEST(QualityTriangulator2D, TransformChangesOnlyThePlane) {
  std::vector<V3> pts;
  IndexPairList segs;
  AddLoop(pts, segs, Square(0, 0, 1));
  // A quarter turn about z keeps the triangles' corners but flips nothing.
  core::_Matrix4<double> turn = core::_Matrix4<double>::Rotation(V3(0, 0, 1), 1.5707963267948966);
  std::vector<int32_t> faces;
  auto* t = core::QualityTriangulator2D::Create(pts, segs, nullptr, nullptr, &turn);
  t->Triangulate(faces, pts);
  core::QualityTriangulator2D::Delete(t);
  EXPECT_EQ(faces.size(), 6u);
  EXPECT_EQ(pts.size(), 4u);
}

TEST(CdtTriangulator2D, DegenerateInputFailsCleanly) {
  std::vector<V3> pts = {{0, 0, 0}, {1e-12, 0, 0}, {5, 5, 0}};
  IndexPairList segs = {{0, 1}};  // snaps to one point: no segment left
  EXPECT_THROW(Triangulated(Which::kSweep, pts, segs), std::runtime_error);
}

TEST(CdtTriangulator2D, IsolatedLeftmostPointDoesNotHang) {
  // The leftmost point keeps no segment after snapping; the finalisation must
  // still find the outline.
  std::vector<V3> pts;
  IndexPairList segs;
  AddLoop(pts, segs, Square(0, 0, 4));
  pts.emplace_back(-3, 2, 0);
  pts.emplace_back(-3 - 1e-12, 2, 0);  // same snapped cell as (-3, 2)
  segs.emplace_back(4, 5);
  std::vector<int32_t> faces = Triangulated(Which::kSweep, pts, segs);
  EXPECT_NEAR(CheckedArea(pts, faces), 16.0, 1e-9);
}

TEST(CdtTriangulator2D, NearlyCollinearPointsAlongAnEdgeEndCleanly) {
  // Points within about 1e-13 of a long constraint: the sweep either inserts
  // the edge or gives up with std::runtime_error, and it never runs on. A
  // triangulation it does give must tile the outline exactly: every triangle
  // clockwise and non-degenerate, areas summing to the outline's 400 x 5.
  // Giving up must leave nothing behind: the next run is whole.
  std::vector<V3> pts;
  IndexPairList segs;
  std::vector<std::pair<double, double>> loop;
  const int n = 400;
  for (int i = 0; i <= n; ++i) loop.emplace_back(i, 0.1 * i + ((i % 2) ? 1e-13 : -1e-13));
  loop.emplace_back(n, 0.1 * n + 5);
  loop.emplace_back(0, 5);
  AddLoop(pts, segs, loop);
  segs.emplace_back(0, n);
  bool threw = false;
  try {
    std::vector<int32_t> faces = Triangulated(Which::kSweep, pts, segs);
    EXPECT_NEAR(CheckedArea(pts, faces), 400.0 * 5.0, 1e-6);
    EXPECT_GE(faces.size() / 3, loop.size() - 2);
  } catch (const std::runtime_error& e) {
    threw = true;
    EXPECT_NE(std::string(e.what()).find("Sweep"), std::string::npos) << e.what();
  }
  SCOPED_TRACE(threw ? "after giving up" : "after a triangulation");
  std::vector<V3> square;
  IndexPairList squareSegs;
  AddLoop(square, squareSegs, Square(0, 0, 1));
  EXPECT_NEAR(CheckedArea(square, Triangulated(Which::kSweep, square, squareSegs)), 1.0, 1e-12);
}

TEST(TriangleHooks, BufferLimitsAndExit) {
  // Start from an empty buffer.
  try {
    core::TriangleExitHook(0);
  } catch (const std::runtime_error&) {
  }
  std::string long600(600, 'a');
  core::TrianglePrintHook("%s", long600.c_str());
  try {
    core::TriangleExitHook(3);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).size(), 511u);
  }
  // 2048 characters stay, 2049 are emptied before the next append.
  std::string chunk(512, 'b');
  for (int k = 0; k < 4; ++k) core::TrianglePrintHook("%.512s", chunk.c_str());  // 4 x 511 = 2044
  core::TrianglePrintHook("cccc");                                                  // 2048
  core::TrianglePrintHook("d");
  try {
    core::TriangleExitHook(1);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).size(), 2049u);
  }
  for (int k = 0; k < 4; ++k) core::TrianglePrintHook("%.512s", chunk.c_str());
  core::TrianglePrintHook("ccccc");  // 2049
  core::TrianglePrintHook("d");
  try {
    core::TriangleExitHook(1);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "d");
  }
}

TEST(SweepRecords, EdgeOrderAndTriangleIndices) {
  p2t::Point a(0, 0), b(0, 0);
  EXPECT_THROW(p2t::Edge(a, b), std::runtime_error);
  p2t::Point p(5, 2), q(1, 2);
  p2t::Edge e(p, q);
  EXPECT_EQ(e.p, &q);
  EXPECT_EQ(e.q, &p);
  ASSERT_EQ(p.edgeList.size(), 1u);
  p2t::Point s(3, 1), t(1, 2), u(3, 2);
  EXPECT_TRUE(p2t::cmp(&s, &t));
  EXPECT_TRUE(p2t::cmp(&t, &u));
  p2t::Point x(0, 0), y(1, 0), z(0, 1), n(5, 5);
  p2t::SweepTriangle tri(x, y, z);
  EXPECT_EQ(tri.EdgeIndex(&z, &y), 0);
  EXPECT_EQ(tri.EdgeIndex(&x, &n), -1);
  tri.Rotate(x, n);
  EXPECT_EQ(tri.GetPoint(0), &z);
  EXPECT_EQ(tri.GetPoint(1), &x);
  EXPECT_EQ(tri.GetPoint(2), &n);
  // print: the three points as x,y, one blank between them, then a line break.
  p2t::Point f(-1.5, 2), g(3, 0.25);
  p2t::SweepTriangle shown(x, f, g);
  std::ostringstream text;
  shown.Print(text);
  EXPECT_EQ(text.str(), "0,0 -1.5,2 3,0.25\n");
}

}  // namespace

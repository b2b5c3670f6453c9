// Over-resolution, tilted-edge and sharp-edge checks on small generated meshes.
#include <gtest/gtest.h>

#include <CGAL/convex_hull_3.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "tools/printability/checks/over_resolution.h"
#include "tools/printability/checks/sharp_edges.h"

namespace {

using namespace printability_fixtures;
using printability::DetectSharpEdges;
using printability::FindOverResolutionEdges;

struct EdgeRun {
  int code = -9;
  int32_t overRes = -7, tilt = -7;
  std::string text = "untouched";
};

EdgeRun OverRes(Mesh mesh, double plane, double tilt, double res) {
  EdgeRun r;
  r.code = FindOverResolutionEdges(mesh, r.overRes, r.tilt, r.text, plane, tilt, res);
  return r;
}

EdgeRun Sharp(Mesh mesh, bool unsignedTest, double angle) {
  EdgeRun r;
  r.code = DetectSharpEdges(mesh, unsignedTest, r.overRes, r.text, angle);
  return r;
}

// Both ends of an edge text "x y z<sep>x y z".
std::pair<Point, Point> ParseEdge(const std::string& text, char sep) {
  const size_t at = text.find(sep);
  double a[6];
  std::sscanf(text.substr(0, at).c_str(), "%lf %lf %lf", &a[0], &a[1], &a[2]);
  std::sscanf(text.substr(at + 1).c_str(), "%lf %lf %lf", &a[3], &a[4], &a[5]);
  return {Point(a[0], a[1], a[2]), Point(a[3], a[4], a[5])};
}

int DifferingCoordinates(const Point& p, const Point& q) {
  return (p.x() != q.x()) + (p.y() != q.y()) + (p.z() != q.z());
}

TEST(EdgeText, SixDecimalsAndSeparator) {
  EXPECT_EQ(printability::FormatEdgeText(Point(1, -2.5, 3), Point(4, 5, 1e-7), '_'),
            "1.000000 -2.500000 3.000000_4.000000 5.000000 0.000000");
  EXPECT_EQ(printability::FormatEdgeText(Point(1e20, 0, 0), Point(0, 0, 0), ',').substr(0, 30),
            "100000000000000000000.000000 0");
}

TEST(OverResolution, CountsAndKeysByBounds) {
  const Mesh cube = ToMesh(Box(0, 0, 0, 10, 10, 10));
  struct Case {
    const char* name;
    double plane, tilt, res;
    int32_t overRes, tilted;
  };
  const Case cases[] = {
      // Box edges are 90° features, vertical or horizontal: never tilted.
      {"box edges only", 60, 10, 0.05, 0, 0},
      {"box edges all short", 60, 10, 100, 12, 0},
      // Every edge a candidate: the four side diagonals lean at 45°.
      {"every edge", 0, 10, 100, 18, 4},
      {"tilt margin 45 empties both ranges", 0, 45, 0, 0, 0},
      {"180 keeps only borders", 180, 10, 100, 0, 0},
      {"printerRes 0 never short", 0, 10, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeRun r = OverRes(cube, c.plane, c.tilt, c.res);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.overRes, c.overRes);
    EXPECT_EQ(r.tilt, c.tilted);
    if (c.overRes == 0 && c.tilted == 0) {
      EXPECT_EQ(r.text, "null");
    }
  }
}

TEST(OverResolution, KeysInByteOrderWithBothForms) {
  const EdgeRun r = OverRes(ToMesh(Box(0, 0, 0, 10, 10, 10)), 0, 10, 100);
  ASSERT_EQ(r.code, 0);
  // overres_10 sorts before overres_2, and every overres key before every tilt key.
  EXPECT_LT(r.text.find("\"overres_10\""), r.text.find("\"overres_2\""));
  EXPECT_LT(r.text.find("\"overres_17\""), r.text.find("\"tilt_0\""));
  const auto list = nlohmann::json::parse(r.text);
  EXPECT_EQ(list.size(), 22u);
  // A tilted diagonal is also short: listed under both keys, '_' and ',' forms.
  const std::string tilt = list["tilt_0"];
  const auto [p, q] = ParseEdge(tilt, ',');
  bool alsoShort = false;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it.key().rfind("overres_", 0) == 0 && ParseEdge(it.value(), '_') == std::make_pair(p, q)) alsoShort = true;
  }
  EXPECT_TRUE(alsoShort);
  EXPECT_EQ(DifferingCoordinates(p, q), 2);
}

TEST(OverResolution, ChamferBelowResolutionAndBorders) {
  // A 10 mm cube with one edge chamfered 0.02 wide: the chamfer's two end
  // edges are 90° features shorter than a 0.05 printer resolution.
  std::vector<Point> corners = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 10}, {0, 10, 10},
                                {9.98, 0, 10}, {10, 0, 9.98}, {9.98, 10, 10}, {10, 10, 9.98}};
  Mesh chamfered;
  CGAL::convex_hull_3(corners.begin(), corners.end(), chamfered);
  const EdgeRun r = OverRes(chamfered, 30, 10, 0.05);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.overRes, 2);
  EXPECT_EQ(r.tilt, 2);  // the same two edges lean at 45°
  // An open triangle: its three border edges are always features.
  Soup tri;
  tri.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  tri.faces = {{0, 1, 2}};
  EXPECT_EQ(OverRes(ToMesh(tri), 180, 10, 100).overRes, 3);
}

// A 2 mm cube whose top front edge is cut into `pieces` straight pieces
// (as a punch or a Boolean leaves a rim edge), its two faces fanned.
Soup CubeWithSplitEdge(int pieces) {
  Soup s = Box(0, 0, 0, 2, 2, 2);
  s.faces = {{0, 2, 1}, {0, 3, 2}, {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}, {0, 1, 5}, {7, 5, 6}};
  std::vector<int> edge = {4};
  for (int i = 1; i < pieces; ++i) {
    s.points.push_back(Point(2.0 * i / pieces, 0, 2));
    edge.push_back(static_cast<int>(s.points.size()) - 1);
  }
  edge.push_back(5);
  for (int i = 0; i < pieces; ++i) {
    s.faces.push_back({7, edge[i], edge[i + 1]});
    s.faces.push_back({0, edge[i + 1], edge[i]});
  }
  return s;
}

TEST(OverResolution, StraightPiecesOfOneEdgeCountAsThatEdge) {
  struct Case {
    const char* name;
    int pieces;
    double res;
    int32_t overRes;
  };
  const Case cases[] = {
      {"pieces of 0.25 at resolution 0.5: the 2 mm edge is printable", 8, 0.5, 0},
      {"resolution 3: every cube edge once, the split one too", 8, 3, 12},
      {"unsplit cube", 1, 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeRun r = OverRes(ToMesh(CubeWithSplitEdge(c.pieces)), 30, 10, c.res);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.overRes, c.overRes);
    EXPECT_EQ(r.tilt, 0);
    if (c.overRes > 0) {
      // The merged edge is listed whole, from one cube corner to the other.
      bool whole = false;
      const auto list = nlohmann::json::parse(r.text);
      for (auto it = list.begin(); it != list.end(); ++it) {
        const auto [p, q] = ParseEdge(it.value(), '_');
        const bool ends = (p == Point(0, 0, 2) && q == Point(2, 0, 2)) || (q == Point(0, 0, 2) && p == Point(2, 0, 2));
        whole = whole || ends;
      }
      EXPECT_TRUE(whole) << r.text;
    }
  }
  // A corner, however short its two edges, is no straight line.
  Soup bent = CubeWithSplitEdge(2);
  bent.points[8] = Point(1, 0.01, 2);
  const EdgeRun r = OverRes(ToMesh(bent), 0.1, 10, 1.5);
  EXPECT_EQ(r.code, 0);
  EXPECT_GE(r.overRes, 2);
}

TEST(OverResolution, EmptyMeshOrBoundsThatAreNotNumbersLeaveOutputs) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  const Mesh cube = ToMesh(Box(0, 0, 0, 10, 10, 10));
  struct Case {
    const char* name;
    Mesh mesh;
    double plane, tilt, res;
    int code;
  };
  const Case cases[] = {
      {"empty mesh", Mesh(), 30, 10, 1, 1},     {"plane NaN", cube, nan, 10, 1, 2},
      {"tilt NaN", cube, 30, nan, 1, 2},        {"resolution NaN", cube, 30, 10, nan, 2},
      {"resolution infinite", cube, 30, 10, inf, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeRun r = OverRes(c.mesh, c.plane, c.tilt, c.res);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.overRes, -7);
    EXPECT_EQ(r.text, "untouched");
  }
}

TEST(SharpEdges, BoxWedgeAndBorders) {
  struct Case {
    const char* name;
    Soup soup;
    bool unsignedTest;
    double angle;
    int32_t count;
  };
  Soup tri;
  tri.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  tri.faces = {{0, 1, 2}};
  const Case cases[] = {
      {"box, tool settings", Box(0, 0, 0, 10, 10, 10), false, 90, 12},
      {"box, unsigned test", Box(0, 0, 0, 10, 10, 10), true, 90, 12},
      {"box, angle 0 standard", Box(0, 0, 0, 10, 10, 10), false, 0, 18},
      {"box, angle 0 unsigned", Box(0, 0, 0, 10, 10, 10), true, 0, 18},
      {"box, angle 180", Box(0, 0, 0, 10, 10, 10), true, 180, 0},
      // Standard test: the knife edge, the two 93° base edges and the six
      // perpendicular end edges. Unsigned test: the end edges only.
      {"wedge, standard", Wedge(), false, 90, 9},
      {"wedge, unsigned", Wedge(), true, 90, 6},
      {"open triangle, 180 standard", tri, false, 180, 3},
      {"open triangle, 180 unsigned", tri, true, 180, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeRun r = Sharp(ToMesh(c.soup), c.unsignedTest, c.angle);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.overRes, c.count);
    if (c.count == 0) {
      EXPECT_EQ(r.text, "null");
    }
  }
}

TEST(SharpEdges, BoxListsAxisEdgesInKeyOrder) {
  const EdgeRun r = Sharp(ToMesh(Box(0, 0, 0, 10, 10, 10)), false, 90);
  ASSERT_EQ(r.overRes, 12);
  const auto list = nlohmann::json::parse(r.text);
  ASSERT_EQ(list.size(), 12u);
  EXPECT_LT(r.text.find("sharpedge_11"), r.text.find("sharpedge_2"));
  for (int k = 0; k < 12; ++k) {
    const auto [p, q] = ParseEdge(list["sharpedge_" + std::to_string(k)], '_');
    EXPECT_EQ(DifferingCoordinates(p, q), 1) << "a face diagonal was marked";
  }
}

TEST(SharpEdges, KnifeEdgeCountsUnderTheToolsTest) {
  const EdgeRun r = Sharp(ToMesh(Wedge()), false, 90);
  bool knife = false;
  const auto list = nlohmann::json::parse(r.text);
  for (const auto& item : list.items()) {
    const auto [p, q] = ParseEdge(item.value(), '_');
    knife = knife || (p.z() == 10 && q.z() == 10);
  }
  EXPECT_TRUE(knife);
}

TEST(SharpEdges, ZeroAreaFaceAndInvalidInput) {
  // A zero-area face beside an edge makes that edge sharp under the unsigned
  // test at any angle: four border edges plus the shared one.
  Soup sliver;
  sliver.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
  sliver.faces = {{0, 1, 2}, {0, 3, 1}};
  EXPECT_EQ(Sharp(ToMesh(sliver), true, 45).overRes, 5);
  const EdgeRun empty = Sharp(Mesh(), true, 90);
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.text, "untouched");
  // A quad is not a triangle mesh.
  Mesh quad;
  auto a = quad.add_vertex({0, 0, 0}), b = quad.add_vertex({1, 0, 0}), c = quad.add_vertex({1, 1, 0}),
       d = quad.add_vertex({0, 1, 0});
  quad.add_face(a, b, c, d);
  EXPECT_EQ(Sharp(quad, false, 90).code, 1);
  EdgeRun r;
  EXPECT_EQ(FindOverResolutionEdges(quad, r.overRes, r.tilt, r.text, 30, 10, 1), 1);
}

TEST(EdgeChecks, FileEntriesPlaceTheMesh) {
  const std::string path = WriteObj(Box(0, 0, 0, 1, 1, 1), "edge_box.obj");
  // Scaled ×0.01: every box edge is 0.01 long, below a 0.05 resolution.
  const printability::AffineMatrix12 shrink = {0.01, 0, 0, 5, 0, 0.01, 0, 0, 0, 0, 0.01, 0};
  EdgeRun r;
  EXPECT_EQ(printability::detectOverResolution(path, shrink, r.overRes, r.tilt, r.text, 60, 10, 0.05), 0);
  EXPECT_EQ(r.overRes, 12);
  EXPECT_NE(r.text.find("5.010000"), std::string::npos);  // translated by 5 in x
  EXPECT_EQ(printability::detectOverResolution(path + ".missing.obj", shrink, r.overRes, r.tilt, r.text,
                                                      60, 10, 0.05),
            -1);
  EXPECT_EQ(printability::DetectSharpEdgesFile(path, shrink, false, r.overRes, r.text, 90), 0);
  EXPECT_EQ(r.overRes, 12);
  EXPECT_EQ(printability::DetectSharpEdgesFile(path, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, INFINITY, 0}, false, r.overRes,
                                              r.text, 90),
            -1);
}

}  // namespace

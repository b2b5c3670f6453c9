// Polygon soup orientation: reversal counts, singular edges and vertices, and
// non-orientable strips.

#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>

#include <map>
#include <memory>

#include "core/io/orient_polygon_soup.h"
#include "repair_fixtures.h"

namespace {

using repair_fixtures::Point;
using Polygons = std::vector<std::vector<uint32_t>>;

struct Outcome {
  int32_t count;
  bool kept;
  std::string out;
};

Outcome Orient(std::vector<Point>& points, Polygons& polygons) {
  auto counter = std::make_shared<int32_t>(0);
  core_io::ReorientCountVisitor visitor(counter);
  testing::internal::CaptureStdout();
  const bool kept = core_io::OrientPolygonSoup(points, polygons, visitor);
  return {*counter, kept, testing::internal::GetCapturedStdout()};
}

Polygons ToPolygons(const std::vector<repair_fixtures::Tri>& tris) {
  Polygons out;
  for (const auto& t : tris) out.push_back({t[0], t[1], t[2]});
  return out;
}

void Flip(std::vector<uint32_t>& p) { std::reverse(p.begin(), p.end()); }

TEST(OrientPolygonSoup, CubeReversalCounts) {
  struct Case {
    const char* name;
    int flipped;  // triangle wound the other way, -1 none
    int32_t count;
  };
  for (const Case& c : {Case{"consistent", -1, 0}, Case{"one other", 5, 1}, Case{"first", 0, 11}}) {
    SCOPED_TRACE(c.name);
    repair_fixtures::Soup soup;
    soup.AddCube(0, 0, 0, 10);
    Polygons polygons = ToPolygons(soup.tris);
    if (c.flipped >= 0) Flip(polygons[c.flipped]);
    const Outcome o = Orient(soup.points, polygons);
    EXPECT_EQ(o.count, c.count);
    EXPECT_TRUE(o.kept);
    EXPECT_EQ(o.out, "");
    repair_fixtures::Mesh mesh;
    CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(soup.points, polygons, mesh);
    EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
    // The first polygon keeps its winding: the shell is outward unless it was the odd one.
    EXPECT_EQ(repair_fixtures::SignedVolume(mesh) > 0, c.flipped != 0);
  }
}

TEST(OrientPolygonSoup, SingularEdgesAndVertices) {
  // Two triangles over one edge in the same direction: the second is reversed.
  {
    std::vector<Point> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    Polygons polygons = {{0, 1, 2}, {0, 1, 3}};
    const Outcome o = Orient(points, polygons);
    EXPECT_EQ(o.count, 1);
    EXPECT_TRUE(o.kept);
    EXPECT_EQ(polygons[1], (std::vector<uint32_t>{3, 1, 0}));
  }
  // Three triangles on one edge: never crossed; its two points are duplicated.
  {
    std::vector<Point> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    Polygons polygons = {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}};
    const Outcome o = Orient(points, polygons);
    EXPECT_EQ(o.count, 0);
    EXPECT_FALSE(o.kept);
    EXPECT_EQ(points.size(), 9u);
  }
  // Two fans touching in one vertex: the vertex is duplicated.
  {
    std::vector<Point> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    Polygons polygons = {{0, 1, 2}, {0, 3, 4}};
    const Outcome o = Orient(points, polygons);
    EXPECT_FALSE(o.kept);
    EXPECT_EQ(points.size(), 6u);
  }
}

// A Moebius band of 2n triangles (n quads, the last one joined with a half
// twist), given consistently except across the twist.
void MoebiusBand(int n, std::vector<Point>& points, Polygons& polygons) {
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * i / n;
    const double half = t / 2.0;
    for (double w : {-0.3, 0.3}) {
      points.emplace_back((1 + w * std::cos(half)) * std::cos(t), (1 + w * std::cos(half)) * std::sin(t),
                          w * std::sin(half));
    }
  }
  for (int i = 0; i < n; ++i) {
    uint32_t a = 2 * i, b = 2 * i + 1;
    uint32_t c = 2 * ((i + 1) % n), d = 2 * ((i + 1) % n) + 1;
    if (i == n - 1) std::swap(c, d);  // the half twist
    polygons.push_back({a, b, d});
    polygons.push_back({a, d, c});
  }
}

// The band cannot be oriented: phase 1 leaves conflict edges and reports their
// number; phase 2 turns the reversed side back from the kept side, each turn
// lowering the counter by one, and cuts where a turned-back triangle meets a
// kept one running the same way (one line per such edge). Conflict edges are
// not cut, and the orientation ends as a soup that is a polygon mesh. The
// counter is the number of triangles that end reversed against the input.
TEST(OrientPolygonSoup, MoebiusBandConflictsAndWeirdEdges) {
  for (const int n : {5, 12, 41}) {
    SCOPED_TRACE(n);
    std::vector<Point> points;
    Polygons polygons;
    MoebiusBand(n, points, polygons);
    const Polygons given = polygons;
    auto counter = std::make_shared<int32_t>(0);
    core_io::ReorientCountVisitor visitor(counter);
    core_io::DirectedEdgeMap<uint32_t> edges;
    core_io::UndirectedEdgeSet<uint32_t> singular, conflicts;
    core_io::FillDirectedEdgeMap(points.size(), polygons, edges, singular, visitor);
    ASSERT_TRUE(singular.empty());  // every edge has at most two triangles
    core_io::OrientPolygonSoup(points, polygons, edges, singular, conflicts, visitor);

    ASSERT_FALSE(conflicts.empty());
    EXPECT_GE(singular.size(), 1u);  // the band's seam is cut
    for (const auto& edge : conflicts) EXPECT_EQ(singular.count(edge), 0u);

    int32_t reversed = 0;
    for (size_t p = 0; p < polygons.size(); ++p) {
      if (polygons[p] != given[p]) {
        std::vector<uint32_t> back = polygons[p];
        Flip(back);
        EXPECT_EQ(back, given[p]);
        ++reversed;
      }
    }
    EXPECT_EQ(*counter, reversed);

    core_io::DuplicateSingularVertices(points, polygons, edges, singular, visitor);
    EXPECT_TRUE(CGAL::Polygon_mesh_processing::is_polygon_soup_a_polygon_mesh(polygons));
    repair_fixtures::Mesh mesh;
    EXPECT_EQ(core_io::SoupToMesh(points, polygons, mesh), 0u);
    EXPECT_EQ(mesh.number_of_faces(), static_cast<size_t>(2 * n));
  }
}

// One index per distinct point: the soup's polygons share corners by index.
void Weld(std::vector<Point>& points, Polygons& polygons) {
  std::map<Point, uint32_t> index;
  std::vector<Point> welded;
  for (auto& polygon : polygons) {
    for (auto& corner : polygon) {
      const auto [it, added] = index.emplace(points[corner], static_cast<uint32_t>(welded.size()));
      if (added) welded.push_back(points[corner]);
      corner = it->second;
    }
  }
  points = welded;
}

// Soups with flipped, non-orientable, singular and unshared parts, checked
// against CGAL's own orientation: the same number of points, a result that is
// a polygon mesh, and every polygon keeping its corners (reversed at most),
// with the return value telling whether points were added.
TEST(OrientPolygonSoup, AgreesWithCgalOrientationOnHardSoups) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    Polygons polygons;
    bool kept;
  };
  std::vector<Case> cases;
  {
    repair_fixtures::Soup soup;
    soup.AddCube(0, 0, 0, 10);
    Polygons polygons = ToPolygons(soup.tris);
    for (const int f : {0, 3, 7, 8}) Flip(polygons[f]);
    cases.push_back({"cube with flipped faces", soup.points, polygons, true});
  }
  {
    Case c{"moebius band", {}, {}, false};
    MoebiusBand(9, c.points, c.polygons);
    cases.push_back(c);
  }
  {
    repair_fixtures::Soup soup;
    soup.AddCube(0, 0, 0, 10);
    soup.AddCube(10, 10, 10, 10, false);
    Case c{"two cubes on one vertex", soup.points, ToPolygons(soup.tris), false};
    Weld(c.points, c.polygons);
    ASSERT_EQ(c.points.size(), 15u);
    cases.push_back(c);
  }
  cases.push_back({"bow-tie of four triangles on one edge",
                   {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                   {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 1, 5}},
                   false});
  {
    repair_fixtures::Soup cube, soup;
    cube.AddCube(0, 0, 0, 10);
    for (const auto& t : cube.tris) soup.AddTriangle(cube.points[t[0]], cube.points[t[1]], cube.points[t[2]]);
    cases.push_back({"unwelded cube", soup.points, ToPolygons(soup.tris), true});
  }

  auto corners = [](const std::vector<Point>& points, const std::vector<uint32_t>& polygon) {
    std::vector<Point> out;
    for (const auto i : polygon) out.push_back(points[i]);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point> cgalPoints = c.points;
    std::vector<std::vector<std::size_t>> cgalPolygons;
    for (const auto& polygon : c.polygons) cgalPolygons.emplace_back(polygon.begin(), polygon.end());
    CGAL::Polygon_mesh_processing::orient_polygon_soup(cgalPoints, cgalPolygons);

    std::vector<Point> points = c.points;
    Polygons polygons = c.polygons;
    const Outcome o = Orient(points, polygons);
    EXPECT_EQ(o.kept, c.kept);
    EXPECT_EQ(o.kept, points.size() == c.points.size());
    EXPECT_EQ(points.size(), cgalPoints.size());
    EXPECT_TRUE(CGAL::Polygon_mesh_processing::is_polygon_soup_a_polygon_mesh(polygons));
    ASSERT_EQ(polygons.size(), c.polygons.size());
    for (size_t p = 0; p < polygons.size(); ++p) {
      const std::vector<Point> given = corners(c.points, c.polygons[p]);
      std::vector<Point> now = corners(points, polygons[p]);
      if (now != given) std::reverse(now.begin(), now.end());
      EXPECT_EQ(now, given) << "polygon " << p;
    }
  }
}

// A soup that is no polygon mesh (two triangles running one edge the same
// way, as an unresolved conflict leaves them) is built without the second.
TEST(OrientPolygonSoup, SoupToMeshLeavesOutWhatTheMeshCannotTake) {
  std::vector<Point> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {5, 5, 5}};
  const Polygons polygons = {{0, 1, 2}, {0, 1, 3}};
  repair_fixtures::Mesh mesh;
  EXPECT_EQ(core_io::SoupToMesh(points, polygons, mesh), 1u);
  EXPECT_EQ(mesh.number_of_faces(), 1u);
  EXPECT_EQ(mesh.number_of_vertices(), 3u);
  EXPECT_TRUE(mesh.is_valid(false));
}

}  // namespace

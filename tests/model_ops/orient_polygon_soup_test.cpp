// Polygon soup orientation: reversal counts, singular edges and vertices, and
// non-orientable strips.

#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>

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

// A Moebius band of 2n triangles: conflicts are reported and repaired as far as
// the second phase reaches; every polygon stays and the soup becomes a mesh.
TEST(OrientPolygonSoup, MoebiusBandEnds) {
  const int n = 12;
  std::vector<Point> points;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * i / n;
    const double half = t / 2.0;
    for (double w : {-0.3, 0.3}) {
      points.emplace_back((1 + w * std::cos(half)) * std::cos(t), (1 + w * std::cos(half)) * std::sin(t),
                          w * std::sin(half));
    }
  }
  Polygons polygons;
  for (int i = 0; i < n; ++i) {
    uint32_t a = 2 * i, b = 2 * i + 1;
    uint32_t c = 2 * ((i + 1) % n), d = 2 * ((i + 1) % n) + 1;
    if (i == n - 1) std::swap(c, d);  // the half twist
    polygons.push_back({a, b, d});
    polygons.push_back({a, d, c});
  }
  const Outcome o = Orient(points, polygons);
  EXPECT_NE(o.out.find("incomplicate edge is: "), std::string::npos);
  EXPECT_EQ(polygons.size(), static_cast<size_t>(2 * n));
  EXPECT_GE(o.count, 0);
  EXPECT_LE(o.count, 2 * n);
  EXPECT_TRUE(CGAL::Polygon_mesh_processing::is_polygon_soup_a_polygon_mesh(polygons));
  repair_fixtures::Mesh mesh;
  CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, polygons, mesh);
  EXPECT_EQ(mesh.number_of_faces(), static_cast<size_t>(2 * n));
}

}  // namespace

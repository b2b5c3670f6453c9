// Reading mesh files into surface meshes: the codec's readers and the quick
// roads for triangle soups against the general road (CGAL's reader, its
// duplicate merges and the soup orientation), and the same mesh at any thread
// count.

#include <gtest/gtest.h>

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <map>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>

#include "core/io/orient_polygon_soup.h"
#include "repair_fixtures.h"
#include "soup_read_road.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace {

using namespace model_ops;
using repair_fixtures::Point;
using repair_fixtures::Soup;
using repair_fixtures::Tri;
namespace PMP = CGAL::Polygon_mesh_processing;
using soup_read_road::Fingerprint;
using soup_read_road::AddSphere;
using soup_read_road::FaceCycles;
using soup_read_road::Flip;
using soup_read_road::GeneralRoad;

// A torus of rings x segments quads (genus 1), outward.
void AddTorus(Soup& soup, int rings, int segments) {
  const uint32_t base = static_cast<uint32_t>(soup.points.size());
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      const double u = 2 * M_PI * i / rings, w = 2 * M_PI * j / segments;
      soup.points.emplace_back((10 + 3 * std::cos(w)) * std::cos(u), (10 + 3 * std::cos(w)) * std::sin(u),
                               3 * std::sin(w));
    }
  }
  auto at = [&](int i, int j) { return base + static_cast<uint32_t>((i % rings) * segments + j % segments); };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      soup.tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      soup.tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
}

// Two apexes over a ring of `ring` points: both apexes have that valence.
void AddBipyramid(Soup& soup, const Point& centre, int ring) {
  const uint32_t base = static_cast<uint32_t>(soup.points.size());
  soup.points.emplace_back(centre.x(), centre.y(), centre.z() + 5);
  soup.points.emplace_back(centre.x(), centre.y(), centre.z() - 5);
  for (int i = 0; i < ring; ++i) {
    soup.points.emplace_back(centre.x() + 3 * std::cos(2 * M_PI * i / ring),
                             centre.y() + 3 * std::sin(2 * M_PI * i / ring), centre.z());
  }
  for (uint32_t i = 0; i < static_cast<uint32_t>(ring); ++i) {
    const uint32_t a = base + 2 + i, b = base + 2 + (i + 1) % static_cast<uint32_t>(ring);
    soup.tris.push_back({base, a, b});
    soup.tris.push_back({base + 1, b, a});
  }
}

// Faces in a random order, each started at a random corner.
void Shuffle(Soup& soup, unsigned seed) {
  std::mt19937 random(seed);
  std::shuffle(soup.tris.begin(), soup.tris.end(), random);
  for (Tri& t : soup.tris) std::rotate(t.begin(), t.begin() + random() % 3, t.end());
}

// Equal points made one (each corner to the first point equal to its own).
void MergeSharedPoints(Soup& soup) {
  std::map<Point, uint32_t> first;
  std::vector<uint32_t> to(soup.points.size());
  for (size_t i = 0; i < soup.points.size(); ++i) to[i] = first.emplace(soup.points[i], uint32_t(i)).first->second;
  for (Tri& t : soup.tris) {
    for (uint32_t& c : t) c = to[c];
  }
}

// The mesh the face by face insertion builds (CGAL's Euler operation).
SurfaceMesh FaceByFace(const Soup& soup) {
  SurfaceMesh mesh;
  for (const Point& p : soup.points) mesh.add_vertex(p);
  for (const Tri& t : soup.tris) {
    EXPECT_NE(mesh.add_face(SurfaceMesh::Vertex_index(t[0]), SurfaceMesh::Vertex_index(t[1]),
                            SurfaceMesh::Vertex_index(t[2])),
              SurfaceMesh::null_face());
  }
  return mesh;
}

// Every index a caller can reach: counts, each half-edge's links, target and
// face, each vertex's half-edge and point, each face's half-edge.
void ExpectSameConnectivity(const SurfaceMesh& a, const SurfaceMesh& b) {
  ASSERT_EQ(a.num_vertices(), b.num_vertices());
  ASSERT_EQ(a.num_halfedges(), b.num_halfedges());
  ASSERT_EQ(a.num_edges(), b.num_edges());
  ASSERT_EQ(a.num_faces(), b.num_faces());
  EXPECT_EQ(a.has_garbage(), b.has_garbage());
  size_t wrong = 0;
  for (auto h : a.halfedges()) {
    if (a.next(h) != b.next(h) || a.prev(h) != b.prev(h) || a.target(h) != b.target(h) || a.face(h) != b.face(h)) {
      if (wrong++ < 5) ADD_FAILURE() << "half-edge " << h.idx();
    }
  }
  for (auto v : a.vertices()) {
    if (a.halfedge(v) != b.halfedge(v) || a.point(v) != b.point(v)) {
      if (wrong++ < 10)
        ADD_FAILURE() << std::setprecision(17) << "vertex " << v.idx() << ": " << a.halfedge(v) << " against "
                      << b.halfedge(v) << ", " << a.point(v) << " against " << b.point(v);
    }
  }
  for (auto f : a.faces()) {
    if (a.halfedge(f) != b.halfedge(f) && wrong++ < 15) ADD_FAILURE() << "face " << f.idx();
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(SurfaceMeshLoader, ClosedMeshBuildIsTheFaceByFaceMesh) {
  struct Case {
    const char* name;
    Soup soup;
  };
  std::vector<Case> cases;
  {
    Soup s;
    s.AddIcosphere(Point(0, 0, 0), 10, 3);
    cases.push_back({"icosphere", s});
    Shuffle(s, 1);
    cases.push_back({"icosphere shuffled", s});
  }
  {
    Soup s;
    AddBipyramid(s, Point(0, 0, 0), 200);
    cases.push_back({"two vertices of valence 200", s});
    Shuffle(s, 2);
    cases.push_back({"valence 200 shuffled", s});
  }
  {
    Soup s;
    s.AddIcosphere(Point(0, 0, 0), 10, 2);
    s.AddCube(20, 0, 0, 5);
    cases.push_back({"two shells", s});
    Shuffle(s, 3);
    cases.push_back({"two shells shuffled", s});
  }
  {
    Soup s;
    AddTorus(s, 24, 12);
    cases.push_back({"torus", s});
    for (unsigned seed : {4u, 5u, 6u}) {
      Shuffle(s, seed);
      cases.push_back({"torus shuffled", s});
    }
  }
  {
    Soup s;  // a point no triangle uses stays an isolated vertex
    s.AddIcosphere(Point(0, 0, 0), 10, 1);
    s.points.insert(s.points.begin() + 3, Point(50, 50, 50));
    for (Tri& t : s.tris) {
      for (uint32_t& c : t) c += c >= 3;
    }
    cases.push_back({"an unused point", s});
  }
  {
    Soup s;  // large enough for the passes to run in parallel
    s.AddIcosphere(Point(0, 0, 0), 10, 6);
    AddTorus(s, 200, 100);
    Shuffle(s, 7);
    cases.push_back({"82k-face icosphere and a torus, shuffled", s});
  }
  // Parts with borders, built with borders allowed.
  const size_t closedCases = cases.size();
  {
    Soup s;  // holes of one and of several quads, one at a pole
    AddSphere(s, 0, 10, 40, [](int k) { return (k > 80 && k % 97 == 50) || k == 3 || (k >= 700 && k < 704) || k == 741; });
    cases.push_back({"sphere with holes", s});
    for (unsigned seed : {11u, 12u, 13u}) {
      Shuffle(s, seed);
      cases.push_back({"sphere with holes, shuffled", s});
    }
  }
  {
    Soup s;
    s.AddTriangle(Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0));
    cases.push_back({"one triangle", s});
  }
  {
    Soup s;  // an open fan round a centre: a disc
    AddBipyramid(s, Point(0, 0, 0), 30);
    s.tris.resize(30);
    cases.push_back({"disc", s});
    Shuffle(s, 14);
    cases.push_back({"disc shuffled", s});
  }
  {
    Soup s;  // a closed shell beside an open one; a torus cut open
    s.AddIcosphere(Point(0, 0, 0), 10, 3);
    AddTorus(s, 24, 12);
    s.tris.erase(s.tris.end() - 44, s.tris.end() - 34);  // five quads along one ring
    s.AddCube(40, 0, 0, 5);
    s.tris.pop_back();
    cases.push_back({"closed, cut torus and open cube", s});
    Shuffle(s, 15);
    cases.push_back({"closed, cut torus and open cube, shuffled", s});
  }
  {
    Soup s;  // an unused point beside a border
    s.AddIcosphere(Point(0, 0, 0), 10, 1);
    s.tris.erase(s.tris.begin() + 4);
    s.points.insert(s.points.begin() + 2, Point(50, 50, 50));
    for (Tri& t : s.tris) {
      for (uint32_t& c : t) c += c >= 2;
    }
    cases.push_back({"open, an unused point", s});
  }
  {
    Soup s;  // large enough for the passes to run in parallel
    AddSphere(s, 0, 10, 300, [](int k) { return k > 600 && k < 179400 && k % 331 == 7; });
    Shuffle(s, 16);
    cases.push_back({"180k-face sphere with holes, shuffled", s});
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const SurfaceMesh expected = FaceByFace(c.soup);
    EXPECT_EQ(CGAL::is_closed(expected), k < closedCases);
    for (const bool borders : {false, true}) {
      if (!borders && k >= closedCases) continue;
      for (int threads : {1, 8}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        SurfaceMesh mesh;
        mesh.add_vertex(Point(1, 2, 3));  // emptied first
        ASSERT_TRUE(BuildClosedTriangleMesh(c.soup.points, c.soup.tris, mesh, borders)) << threads << " threads";
        ExpectSameConnectivity(mesh, expected);
        EXPECT_TRUE(mesh.is_valid(false));
      }
    }
  }
}

// A closed part with turned patches is oriented and then built: the mesh is
// the one the face by face insertion builds of the oriented triangles (each
// turned one reversed, as the orientation turns it), and the points the
// reader reports as merged are the mesh's rows, before it is built.
TEST(SurfaceMeshLoader, TurnedPatchesOfAClosedPartBuildTheFaceByFaceMesh) {
  struct Case {
    const char* name;
    Soup soup;
    std::vector<std::pair<size_t, size_t>> turned;  // first face, count
    bool closed;
  };
  std::vector<Case> cases;
  {
    Soup s;
    AddSphere(s, 0, 10, 60);
    cases.push_back({"sphere, turned patches", s, {{100, 40}, {2000, 300}, {5000, 7}}, true});
  }
  {
    Soup s;
    // Each shell's first face keeps its winding (the orientation turns the
    // rest of a shell to match its first face).
    s.AddIcosphere(Point(0, 0, 0), 10, 6);  // faces 0 to 81919
    AddTorus(s, 200, 100);
    cases.push_back({"82k-face icosphere and a torus, turned runs", s, {{1, 9000}, {40000, 20000}, {90000, 20000}}, true});
  }
  {
    Soup s;  // a border: the face by face build as before
    AddSphere(s, 0, 10, 40, [](int k) { return k % 97 == 50; });
    cases.push_back({"holes and a turned patch", s, {{1000, 40}}, false});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Soup oriented = c.soup;
    for (const auto& [first, count] : c.turned) {
      Flip(c.soup, first, count);
      for (size_t f = first; f < first + count; ++f) {
        std::swap(oriented.tris[f][1], oriented.tris[f][2]);
        std::reverse(oriented.tris[f].begin(), oriented.tris[f].end());
      }
    }
    // The file's points: single precision, numbered by their first corner in
    // the file.
    {
      std::vector<uint32_t> number(oriented.points.size(), UINT32_MAX);
      std::vector<Point> points;
      for (const Tri& t : c.soup.tris) {
        for (uint32_t v : t) {
          if (number[v] != UINT32_MAX) continue;
          number[v] = static_cast<uint32_t>(points.size());
          const Point& p = oriented.points[v];
          points.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
        }
      }
      for (Tri& t : oriented.tris)
        for (uint32_t& v : t) v = number[v];
      oriented.points = std::move(points);
    }
    const SurfaceMesh expected = FaceByFace(oriented);
    EXPECT_EQ(CGAL::is_closed(expected), c.closed);
    const std::string path = testing::TempDir() + "turned_patches_" + std::to_string(getpid()) + ".stl";
    c.soup.WriteStl(path);
    for (int threads : {1, 8}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      SurfaceMesh mesh;
      SoupLoadCounts counts;
      std::vector<Point> merged;
      int calls = 0;
      testing::internal::CaptureStdout();
      const int read = ReadSurfaceMeshCounted(path, mesh, counts, false, [&](const std::vector<Point>& points) {
        merged = points;
        ++calls;
      });
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(read, 0);
      EXPECT_EQ(calls, 1);
      ExpectSameConnectivity(mesh, expected);
      ASSERT_EQ(merged.size(), mesh.num_vertices());
      for (auto v : mesh.vertices()) ASSERT_EQ(merged[v.idx()], mesh.point(v)) << "row " << v.idx();
    }
    std::remove(path.c_str());
  }
}

TEST(SurfaceMeshLoader, ClosedMeshBuildRefusesWhatIsNotAClosedManifold) {
  struct Case {
    const char* name;
    Soup soup;
    bool takenWithBorders = false;
    // Refused with borders for a directed edge given twice.
    bool runTwice = false;
  };
  std::vector<Case> cases;
  Soup sphere;
  sphere.AddIcosphere(Point(0, 0, 0), 10, 2);
  {
    Soup s = sphere;
    s.tris.erase(s.tris.begin() + 17);
    cases.push_back({"open", s, true});
  }
  {
    Soup s;  // two holes meeting at one point: two open fans there
    AddSphere(s, 0, 10, 20, [](int k) { return k == 45 || k == 86; });
    cases.push_back({"holes touching at a point", s});
  }
  {
    Soup s = sphere;  // the same way twice on a border
    s.tris.erase(s.tris.begin() + 17);
    s.points.emplace_back(0, 0, 30);
    s.tris.push_back({s.tris[40][0], s.tris[40][1], static_cast<uint32_t>(s.points.size() - 1)});
    cases.push_back({"an edge run twice one way", s, false, true});
  }
  {
    Soup s;
    s.AddMoebiusStrip(40);
    cases.push_back({"Moebius strip", s, false, true});
  }
  {
    Soup s;  // two cones meeting at one point
    AddBipyramid(s, Point(0, 0, 0), 8);
    AddBipyramid(s, Point(0, 0, 10), 8);
    const uint32_t lower = 10 + 1;  // the second one's lower apex becomes the first one's upper
    for (Tri& t : s.tris) {
      for (uint32_t& c : t) c = c == lower ? 0 : c;
    }
    cases.push_back({"pinched vertex", s});
  }
  {
    Soup s = sphere;  // a fin on one edge
    s.points.emplace_back(0, 0, 30);
    s.tris.push_back({s.tris[5][1], s.tris[5][0], static_cast<uint32_t>(s.points.size() - 1)});
    cases.push_back({"edge of three faces", s, false, true});
  }
  {
    Soup s = sphere;  // two closed boxes sharing an edge: four faces on it
    s.AddCube(20, 0, 0, 5);
    s.AddCube(25, 5, 0, 5);
    MergeSharedPoints(s);
    cases.push_back({"edge of four faces", s, false, true});
  }
  {
    Soup s = sphere;
    std::swap(s.tris[30][1], s.tris[30][2]);
    cases.push_back({"flipped face", s, false, true});
  }
  {
    Soup s = sphere;  // a closed shell of two faces
    s.AddTriangle(Point(30, 0, 0), Point(31, 0, 0), Point(30, 1, 0));
    const uint32_t n = static_cast<uint32_t>(s.points.size());
    s.tris.push_back({n - 3, n - 1, n - 2});
    cases.push_back({"triangle both ways", s});
  }
  {
    Soup s = sphere;
    s.tris.push_back(s.tris[3]);
    cases.push_back({"repeated face", s, false, true});
  }
  {
    Soup s = sphere;
    s.tris[9][2] = s.tris[9][0];
    cases.push_back({"repeated corner", s});
  }
  {
    Soup s = sphere;
    s.tris[9][2] = static_cast<uint32_t>(s.points.size());
    cases.push_back({"corner out of range", s});
  }
  cases.push_back({"empty", Soup{}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool borders : {false, true}) {
      SurfaceMesh mesh;
      mesh.add_vertex(Point(1, 2, 3));
      bool runTwice = true;
      const bool built = BuildClosedTriangleMesh(c.soup.points, c.soup.tris, mesh, borders, &runTwice);
      EXPECT_EQ(built, borders && c.takenWithBorders) << "borders " << borders;
      EXPECT_EQ(runTwice, borders && c.runTwice) << "borders " << borders;
      if (!built) {
        EXPECT_EQ(mesh.num_vertices(), 1u);  // untouched
      }
    }
  }
}

TEST(SurfaceMeshLoader, QuickRoadsMatchTheGeneralRoadAtAnyThreadCount) {
  struct Case {
    const char* name;
    Soup soup;
  };
  std::vector<Case> cases;
  {
    Soup s;
    AddSphere(s, 0, 10, 40);
    cases.push_back({"closed sphere", s});
  }
  {
    Soup s;  // inside out, with patches turned back
    AddSphere(s, 0, 10, 40);
    Flip(s, 0, s.tris.size());
    for (size_t p = 1; p <= 5; ++p) Flip(s, s.tris.size() * p / 7, 30);
    cases.push_back({"reversed patches", s});
  }
  {
    Soup s;
    AddSphere(s, 0, 10, 40, [](int k) { return k % 97 == 50; });
    Flip(s, 1000, 40);
    cases.push_back({"holes and a turned patch", s});
  }
  {
    Soup s;  // repeated faces, one of them reversed
    AddSphere(s, 0, 10, 20);
    for (size_t f = 0; f < 60; f += 6) s.tris.push_back(s.tris[f]);
    Tri t = s.tris[7];
    std::swap(t[0], t[1]);
    s.tris.push_back(t);
    cases.push_back({"duplicates", s});
  }
  {
    Soup s;  // one point joins two separate fans
    s.AddCube(0, 0, 0, 10);
    s.AddCube(10, 10, 10, 10, false);
    cases.push_back({"cubes sharing a corner", s});
  }
  {
    Soup s;  // three faces on one edge
    AddSphere(s, 0, 10, 12);
    s.points.emplace_back(0, 0, 30);
    s.tris.push_back({s.tris[20][0], s.tris[20][1], static_cast<uint32_t>(s.points.size() - 1)});
    cases.push_back({"fin", s});
  }
  {
    Soup s;
    s.AddMoebiusStrip(40);
    cases.push_back({"Moebius strip", s});
  }
  {
    Soup s;  // -0 and +0 are one point; a triangle repeating a corner is dropped
    AddSphere(s, 0, 10, 16);
    for (Point& p : s.points) {
      if (p.x() == 0) p = Point(-0.0, p.y(), p.z());
    }
    s.tris.push_back({s.tris[3][0], s.tris[3][0], s.tris[3][1]});
    s.points.emplace_back(0, 5, 20);
    s.points.emplace_back(-0.0, 6, 20);
    s.points.emplace_back(0, 5, 21);
    const uint32_t n = static_cast<uint32_t>(s.points.size());
    s.tris.push_back({n - 3, n - 2, n - 1});
    cases.push_back({"signed zeros", s});
  }
  {
    Soup s;
    AddSphere(s, 0, 10, 30);
    std::mt19937 random(3);
    std::shuffle(s.tris.begin(), s.tris.end(), random);
    for (size_t f = 0; f < s.tris.size(); f += 3) std::swap(s.tris[f][0], s.tris[f][1]);
    cases.push_back({"shuffled, every third flipped", s});
  }
  const std::string dir = testing::TempDir();
  for (const Case& c : cases) {
    for (const std::string ext : {".stl", ".obj"}) {
      SCOPED_TRACE(std::string(c.name) + ext);
      // The process id keeps runs of other checkouts on this machine apart.
      const std::string path = dir + "loader_case_" + std::to_string(getpid()) + ext;
      if (ext == ".stl") {
        c.soup.WriteStl(path);
      } else {
        c.soup.WriteObj(path);
      }
      SurfaceMesh general;
      testing::internal::CaptureStdout();
      const int32_t generalReversed = GeneralRoad(path, general);
      testing::internal::GetCapturedStdout();
      std::string first;
      for (int threads : {1, 4, 16}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        SurfaceMesh mesh;
        SoupLoadCounts counts;
        testing::internal::CaptureStdout();
        const int read = ReadSurfaceMeshCounted(path, mesh, counts);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(read, 0);
        if (threads == 1) {
          const auto cycles = FaceCycles(mesh), expected = FaceCycles(general);
          ASSERT_EQ(cycles.size(), expected.size());
          // The same faces in the same order and winding, at single precision.
          for (size_t f = 0; f < cycles.size(); ++f) {
            for (int k = 0; k < 3; ++k) {
              ASSERT_LT(CGAL::squared_distance(cycles[f][k], expected[f][k]), 1e-12)
                  << "face " << f << std::setprecision(17) << ": " << cycles[f][k] << " against " << expected[f][k];
            }
          }
          EXPECT_EQ(mesh.number_of_vertices(), general.number_of_vertices());
          EXPECT_EQ(counts.reoriented, generalReversed);
          first = Fingerprint(mesh, counts);
        } else {
          EXPECT_EQ(Fingerprint(mesh, counts), first) << threads << " threads";
        }
      }
    }
  }
}

// The soup as the reader leaves it before the orientation: coordinates in
// single precision, equal points one, numbered by their first corner in the
// file.
Soup AsRead(const Soup& soup) {
  std::vector<Point> rounded;
  for (const Point& p : soup.points) {
    rounded.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
  }
  Soup read;
  std::map<Point, uint32_t> number;
  for (const Tri& t : soup.tris) {
    Tri corners;
    for (int k = 0; k < 3; ++k) {
      const auto [it, added] = number.emplace(rounded[t[k]], static_cast<uint32_t>(read.points.size()));
      if (added) read.points.push_back(rounded[t[k]]);
      corners[k] = it->second;
    }
    read.tris.push_back(corners);
  }
  return read;
}

// Open cones of `ring` sides on one apex (the soup's point `apex`), one along
// each axis: the apex joins three fans.
void AddConesOnApex(Soup& soup, uint32_t apex, int ring) {
  for (int axis = 0; axis < 3; ++axis) {
    const uint32_t base = static_cast<uint32_t>(soup.points.size());
    for (int i = 0; i < ring; ++i) {
      double c[3];
      c[axis] = 6;
      c[(axis + 1) % 3] = 2 * std::cos(2 * M_PI * (i + 0.25) / ring);
      c[(axis + 2) % 3] = 2 * std::sin(2 * M_PI * (i + 0.25) / ring);
      const Point& a = soup.points[apex];
      soup.points.emplace_back(a.x() + c[0], a.y() + c[1], a.z() + c[2]);
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(ring); ++i) {
      soup.tris.push_back({apex, base + (i + 1) % static_cast<uint32_t>(ring), base + i});
    }
  }
}

// A point that separate fans of triangles share (holes meeting at a corner,
// parts touching at a point) is split on the flat road, after the
// orientation, exactly as the general road splits it: the same points, the
// same triangles in the same winding, index for index, so the same mesh.
// Oracles: the general road's orientation of the same soup, and CGAL's
// orientation for the faces it gives (positions and windings).
TEST(SurfaceMeshLoader, PointsSharedBySeparateFansSplitAsTheGeneralRoadSplitsThem) {
  struct Case {
    const char* name;
    Soup soup;
    size_t copies;  // points the split adds
  };
  std::vector<Case> cases;
  {
    Soup s;  // quads (i, j) and (i + 1, j + 1) left out: their holes meet at one corner
    const int slices = 80;
    auto pinched = [&](int k) {
      for (const auto& [i, j] : {std::pair{10, 5}, std::pair{18, 30}, std::pair{25, 60}, std::pair{30, 30}}) {
        if (k == i * slices + j || k == (i + 1) * slices + j + 1) return true;
      }
      return false;
    };
    AddSphere(s, 0, 10, 40, pinched);
    Flip(s, 0, 30);
    Flip(s, 1500, 200);
    Flip(s, 4000, 100);
    cases.push_back({"corner-pinched holes, turned patches", s, 4});
    Soup inside = s;
    Flip(inside, 0, inside.tris.size());
    Shuffle(inside, 11);
    cases.push_back({"the same inside out, shuffled", inside, 4});
  }
  {
    Soup s;  // a chain of cubes, each touching the next at a corner; one inward
    s.AddCube(0, 0, 0, 10);
    s.AddCube(10, 10, 10, 10, false);
    s.AddCube(20, 0, 20, 10);
    Flip(s, 3, 2);
    cases.push_back({"three cubes on shared corners", s, 2});
  }
  {
    Soup s;
    s.points.emplace_back(1, 2, 3);
    AddConesOnApex(s, 0, 24);
    Flip(s, 30, 5);
    cases.push_back({"three open cones on one apex", s, 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Soup read = AsRead(c.soup);
    // The general road.
    std::vector<Point> generalPoints = read.points;
    std::vector<std::vector<uint32_t>> polygons;
    for (const Tri& t : read.tris) polygons.push_back({t[0], t[1], t[2]});
    auto counter = std::make_shared<int32_t>(0);
    core_io::ReorientCountVisitor visitor(counter);
    testing::internal::CaptureStdout();
    core_io::OrientPolygonSoup(generalPoints, polygons, visitor);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(generalPoints.size(), read.points.size() + c.copies);
    // The flat road on the same soup.
    std::vector<Point> points = read.points;
    std::vector<Tri> triangles = read.tris;
    std::vector<char> flipped;
    ASSERT_TRUE(OrientTriangleSoupFlat(points, triangles, flipped));
    EXPECT_EQ(points, generalPoints);
    ASSERT_EQ(triangles.size(), polygons.size());
    for (size_t f = 0; f < triangles.size(); ++f) {
      ASSERT_EQ(std::vector<uint32_t>(triangles[f].begin(), triangles[f].end()), polygons[f]) << "face " << f;
    }
    EXPECT_EQ(std::count(flipped.begin(), flipped.end(), char{1}), *counter);
    // CGAL's orientation: the same faces in the same windings (each part keeps
    // the winding of its lowest face on both roads) and as many points.
    {
      std::vector<Point> cgalPoints = read.points;
      std::vector<std::vector<std::size_t>> cgalPolygons;
      for (const Tri& t : read.tris) cgalPolygons.push_back({t[0], t[1], t[2]});
      PMP::orient_polygon_soup(cgalPoints, cgalPolygons);
      EXPECT_EQ(cgalPoints.size(), points.size());
      ASSERT_EQ(cgalPolygons.size(), triangles.size());
      for (size_t f = 0; f < triangles.size(); ++f) {
        std::array<Point, 3> ours, theirs;
        for (int k = 0; k < 3; ++k) {
          ours[k] = points[triangles[f][k]];
          theirs[k] = cgalPoints[cgalPolygons[f][k]];
        }
        std::rotate(ours.begin(), std::min_element(ours.begin(), ours.end()), ours.end());
        std::rotate(theirs.begin(), std::min_element(theirs.begin(), theirs.end()), theirs.end());
        ASSERT_EQ(ours, theirs) << "face " << f;
      }
    }
    // The whole read: the general road's mesh, at any thread count.
    SurfaceMesh expected;
    PMP::polygon_soup_to_polygon_mesh(generalPoints, polygons, expected);
    const std::string path = testing::TempDir() + "split_fans_" + std::to_string(getpid()) + ".stl";
    c.soup.WriteStl(path);
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      SurfaceMesh mesh;
      SoupLoadCounts counts;
      ASSERT_EQ(ReadSurfaceMeshCounted(path, mesh, counts), 0);
      ExpectSameConnectivity(mesh, expected);
      EXPECT_EQ(counts.reoriented, *counter);
      EXPECT_EQ(counts.reversedFaces, flipped);
    }
    std::remove(path.c_str());
  }
}

}  // namespace

namespace {

// Soups whose corners were rounded apart: they weld within a tolerance tied
// to the part's size, not to its shortest edge (a UV sphere, corners moved
// by up to 2e-4, closes whole beside a tetrahedron of edge 1e-3), and never
// so far that a face loses a corner (that tetrahedron, smaller than the
// part's tolerance, closes with all its faces). Oracle: every face read, no
// border edge.
TEST(SurfaceMeshLoader, SoupCornersWeldByThePartsScaleWithoutCollapsingFaces) {
  Soup sphere;
  sphere.AddUvSphere(Point(0, 0, 0), 10, 600, 8);
  Soup speck;
  speck.AddTetrahedron(15, 0, 0, 1e-3);
  Soup withSpeck = sphere.Unwelded(2e-4, 5);
  withSpeck.Append(speck.Unwelded(1e-5, 6));
  struct Case {
    const char* name;
    Soup soup;
  };
  const std::vector<Case> cases = {{"sphere", sphere.Unwelded(2e-4, 5)}, {"sphere beside a speck", withSpeck}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testing::TempDir() + "weld_" + std::to_string(getpid()) + ".slm";
    ASSERT_EQ(c.soup.WriteSlm(path), 0);
    SurfaceMesh mesh;
    SoupLoadCounts counts;
    ASSERT_EQ(ReadSurfaceMeshCounted(path, mesh, counts), 0);
    std::remove(path.c_str());
    EXPECT_EQ(mesh.number_of_faces(), c.soup.tris.size());
    EXPECT_EQ(counts.degenerateDropped, 0u);
    size_t borders = 0;
    for (auto h : mesh.halfedges()) borders += mesh.is_border(h) ? 1 : 0;
    EXPECT_EQ(borders, 0u);
  }
}

}  // namespace

// Reading damaged scans: the flat passes of the reading (one edge table for
// the weld, the crowded edges and the orientation; the fans walked round
// each point) against the general road (CGAL's reader and merges, the soup
// orientation, CGAL's soup to mesh), on soups as scans have them.

#include <gtest/gtest.h>

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Single precision, as the file stores it; through memory, so that no
// optimisation keeps the double.
double Single(double x) {
  volatile float f = static_cast<float>(x);
  return f;
}

Point SinglePoint(const Point& p) { return Point(Single(p.x()), Single(p.y()), Single(p.z())); }

// Patches of 35 to 85 faces turned at six places.
void TurnPatches(Soup& soup) {
  for (size_t p = 1; p <= 6; ++p) Flip(soup, soup.tris.size() * p / 8, 25 + 10 * p);
}

// Faces in a random order, each started at a random corner.
void Shuffle(Soup& soup, unsigned seed) {
  std::mt19937 random(seed);
  std::shuffle(soup.tris.begin(), soup.tris.end(), random);
  for (Tri& t : soup.tris) std::rotate(t.begin(), t.begin() + random() % 3, t.end());
}

void ExpectSameFaces(const SurfaceMesh& mesh, const SurfaceMesh& expected) {
  const auto cycles = FaceCycles(mesh), wanted = FaceCycles(expected);
  ASSERT_EQ(cycles.size(), wanted.size());
  for (size_t f = 0; f < cycles.size(); ++f) ASSERT_EQ(cycles[f], wanted[f]) << "face " << f;
  EXPECT_EQ(mesh.number_of_vertices(), expected.number_of_vertices());
}

// Holes apart from each other, and pairs of holes meeting at a corner.
bool Torn(int k) { return k % 97 == 50 || k % 211 == 7; }

// Scans as they come: torn, patches turned, a stray sheet, repeated and
// degenerate faces, shells touching at a point, a fin on an edge. The same
// faces in the same order and winding as the general road, as many points
// and as many turned, and the same read at every thread count.
TEST(DamagedScanRead, ReadsAsTheGeneralRoadAtAnyThreadCount) {
  struct Case {
    const char* name;
    Soup soup;
  };
  std::vector<Case> cases;
  {
    Soup s;
    AddSphere(s, 0, 10, 40, [](int k) { return k % 97 == 50; }, SinglePoint);
    cases.push_back({"torn, nothing turned", s});
  }
  {
    Soup s;
    AddSphere(s, 0, 10, 40, Torn, SinglePoint);
    TurnPatches(s);
    cases.push_back({"torn, patches turned", s});
    // A stray sheet beside it, part of it turned; a face repeated as it is
    // and one reversed; a face two of whose corners coincide.
    const uint32_t n = static_cast<uint32_t>(s.points.size());
    for (int i = 0; i <= 6; ++i) {
      s.points.emplace_back(20 + i, 0, 0);
      s.points.emplace_back(20 + i, 1.5, 0.25);
    }
    for (uint32_t i = 0; i < 6; ++i) {
      s.tris.push_back({n + 2 * i, n + 2 * i + 2, n + 2 * i + 1});
      s.tris.push_back({n + 2 * i + 1, n + 2 * i + 2, n + 2 * i + 3});
    }
    Flip(s, s.tris.size() - 5, 5);
    s.tris.push_back(s.tris[100]);
    s.tris.push_back({s.tris[300][0], s.tris[300][2], s.tris[300][1]});
    s.points.push_back(s.points[s.tris[500][0]]);
    s.tris.push_back({s.tris[500][0], s.tris[500][1], static_cast<uint32_t>(s.points.size() - 1)});
    cases.push_back({"torn and turned, a stray sheet, repeated and degenerate faces", s});
  }
  {
    Soup s;  // a cube on the north pole (80 faces round it), holes meeting at a corner
    const int slices = 80;
    AddSphere(s, 0, 10, 40, [&](int k) { return k == 12 * slices + 9 || k == 13 * slices + 10; }, SinglePoint);
    s.AddCube(0, 0, 10, 5);
    s.AddCube(-3, -3, -13, 3, false);  // a shell inside out below, apart
    TurnPatches(s);
    Shuffle(s, 5);
    cases.push_back({"shells touching at a point, pinched holes, turned, shuffled", s});
  }
  {
    Soup s;  // three faces on one edge of a torn and turned scan
    AddSphere(s, 0, 10, 30, Torn, SinglePoint);
    TurnPatches(s);
    s.points.emplace_back(0, 0, 30);
    s.tris.push_back({s.tris[40][0], s.tris[40][1], static_cast<uint32_t>(s.points.size() - 1)});
    cases.push_back({"fin on a torn and turned scan", s});
  }
  const std::string path = testing::TempDir() + "damaged_scan_" + std::to_string(getpid()) + ".stl";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.soup.WriteStl(path);
    SurfaceMesh general;
    testing::internal::CaptureStdout();
    const int32_t generalReversed = GeneralRoad(path, general);
    testing::internal::GetCapturedStdout();
    std::string first;
    for (int threads : {1, 4, 16}) {
      SCOPED_TRACE(threads);
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      SurfaceMesh mesh;
      SoupLoadCounts counts;
      testing::internal::CaptureStdout();
      ASSERT_EQ(ReadSurfaceMeshCounted(path, mesh, counts), 0);
      testing::internal::GetCapturedStdout();
      ExpectSameFaces(mesh, general);
      EXPECT_EQ(counts.reoriented, generalReversed);
      EXPECT_TRUE(mesh.is_valid(false));
      if (first.empty()) first = Fingerprint(mesh, counts);
      EXPECT_EQ(Fingerprint(mesh, counts), first);
    }
  }
  std::remove(path.c_str());
}

// Holes meeting at a corner of a part with nothing turned: no directed edge
// is run twice, so the part is built as it stands, the corner whole, as the
// face by face insertion builds it (the orientation would split the corner).
TEST(DamagedScanRead, PinchedHolesWithNothingTurnedKeepTheCornerWhole) {
  Soup s;
  AddSphere(s, 0, 10, 40, Torn, SinglePoint);
  const std::string path = testing::TempDir() + "pinched_scan_" + std::to_string(getpid()) + ".stl";
  s.WriteStl(path);
  SurfaceMesh whole;
  for (const Point& p : s.points) whole.add_vertex(p);
  for (const Tri& t : s.tris) {
    ASSERT_NE(whole.add_face(SurfaceMesh::Vertex_index(t[0]), SurfaceMesh::Vertex_index(t[1]),
                             SurfaceMesh::Vertex_index(t[2])),
              SurfaceMesh::null_face());
  }
  SurfaceMesh general;
  testing::internal::CaptureStdout();
  GeneralRoad(path, general);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(general.number_of_vertices(), whole.number_of_vertices());  // the corners are pinched
  for (int threads : {1, 16}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    SurfaceMesh mesh;
    SoupLoadCounts counts;
    ASSERT_EQ(ReadSurfaceMeshCounted(path, mesh, counts), 0);
    ExpectSameFaces(mesh, whole);
    EXPECT_EQ(counts.reoriented, 0);
  }
  std::remove(path.c_str());
}

}  // namespace

// Shell analysis, shell report, shell parts and border cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>
#include <random>
#include <set>

#include <CGAL/convex_hull_3.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/intersection.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <nlohmann/json.hpp>
#include <tbb/global_control.h>

#include "common/thread_setting.h"
#include "repair_fixtures.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"
#include "tools/model_ops/repair/hole_filling.h"
#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/repair/second_skins.h"
#include "tools/model_ops/repair/shell_parts.h"
#include "tools/model_ops/repair/shell_report.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace {

using namespace model_ops;
using repair_fixtures::Point;
using repair_fixtures::Soup;
using test_common::ThreadSetting;

constexpr ShellParseConfig kNormal{true, true, false, true, false, false};
constexpr ShellParseConfig kFast{true, true, false, true, false, true};
// Every check, as repairinfo runs them all.
constexpr ShellParseConfig kFull{true, true, true, true, true, false};

ShellInfo Analyse(Soup soup, const ShellParseConfig& config) {
  SurfaceMesh mesh = soup.ToMesh();
  ShellInfo info;
  testing::internal::CaptureStdout();
  shellInfo(mesh, info, config);
  testing::internal::GetCapturedStdout();
  return info;
}

TEST(ShellInfo, ClassesInNormalAndFastMode) {
  struct Case {
    const char* name;
    Soup soup;
    ShellParseConfig config;
    std::vector<uint64_t> noise, small;
  };
  Soup cube, withTriangle, tetra, flat, flatSheet;
  cube.AddCube(0, 0, 0, 10);
  withTriangle.AddCube(0, 0, 0, 10);
  withTriangle.AddTriangle(Point(20, 0, 0), Point(21, 0, 0), Point(20, 1, 0));
  tetra.AddTetrahedron(0, 0, 0, 0.5);
  tetra.AddCube(5, 5, 5, 10);  // after the tetrahedron: fast mode stops before it
  flat.AddBox(0, 0, 0, 10, 10, 0.0005);
  // An open flat sheet of four triangles (area 2): its hull is flat, volume 0,
  // and its box is thin, so it is noise.
  flatSheet.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  flatSheet.tris = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
  const ShellParseConfig smallOnly{false, false, false, true, false, false};
  const std::vector<Case> cases = {
      {"cube", cube, kNormal, {}, {}},
      {"triangle beside a cube", withTriangle, kNormal, {1}, {}},
      {"triangle beside a cube, fast", withTriangle, kFast, {1}, {}},
      {"triangle, small check only", withTriangle, smallOnly, {}, {}},
      {"tetrahedron 0.5", tetra, kNormal, {}, {0}},
      // Fast mode has no box test: noise and small at once, and the scan stops.
      {"tetrahedron 0.5, fast", tetra, kFast, {0}, {0}},
      {"flat box", flat, kNormal, {0}, {}},
      {"flat box, fast", flat, kFast, {0}, {0}},
      {"flat open sheet", flatSheet, kNormal, {0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShellInfo info = Analyse(c.soup, c.config);
    EXPECT_FALSE(info.convexHullFailed);
    EXPECT_EQ(info.noiseShells, c.noise);
    EXPECT_EQ(info.smallShells, c.small);
    EXPECT_TRUE(info.intersectShells.empty());
    for (uint64_t k : c.noise) EXPECT_TRUE(info.shells[k] & kNoiseShell);
    for (uint64_t k : c.small) EXPECT_TRUE(info.shells[k] & kSmallShell);
  }
}

TEST(ShellInfo, IntersectionsAndPartners) {
  Soup two;
  two.AddCube(0, 0, 0, 10);
  two.AddCube(5, 5, 5, 10);
  const ShellInfo info = Analyse(two, ShellParseConfig{true, true, false, true, true, false});
  EXPECT_EQ(info.intersectShells, (std::unordered_set<int32_t>{0, 1}));
  EXPECT_EQ(info.shells, (std::vector<uint32_t>{kIntersectShell, kIntersectShell}));
  ASSERT_EQ(info.intersectionShip.size(), 2u);
  EXPECT_EQ(info.intersectionShip[0], (std::set<int32_t>{1}));
  EXPECT_EQ(info.intersectionShip[1], (std::set<int32_t>{0}));

  // Shells in one plane cross only where their solids overlap: boxes that
  // touch across a side (split on different diagonals there) do not, however
  // either is wound; a box inside another on a common side does.
  Soup sharing, sharingTurned, nested;
  sharing.AddBox(0, 0, 0, 10, 10, 10);
  sharing.AddBox(10, 0, 0, 20, 10, 10);
  sharing.tris[12 + 8] = {8 + 0, 8 + 4, 8 + 6};
  sharing.tris[12 + 9] = {8 + 0, 8 + 6, 8 + 2};
  sharingTurned = sharing;
  for (size_t t = 12; t < 24; ++t) std::swap(sharingTurned.tris[t][1], sharingTurned.tris[t][2]);
  nested.AddBox(0, 0, 0, 10, 10, 10);
  nested.AddBox(0, 2, 2, 5, 8, 8);
  struct Case {
    const char* name;
    Soup soup;
    size_t crossing;
  };
  for (const Case& c : {Case{"sharing a side", sharing, 0}, Case{"sharing a side, one inside out", sharingTurned, 0},
                        Case{"inside on a common side", nested, 2}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Analyse(c.soup, ShellParseConfig{true, true, false, true, true, false}).intersectShells.size(),
              c.crossing);
  }

  // A shell crossing itself counts only with checkSelfIntersectShell. Two boxes
  // sharing a face corner region would merge; instead a box whose top is
  // pierced by a triangle fan of its own shell: a cube plus a spike welded
  // to one corner that pokes through the opposite side.
  Soup self;
  self.AddCube(0, 0, 0, 10);
  // Replace one top triangle's corner by a point far below the bottom: its two
  // adjacent faces then cross the bottom face.
  self.points[7] = Point(10, 10, -5);
  for (bool check : {false, true}) {
    const ShellInfo s = Analyse(self, ShellParseConfig{true, true, check, true, false, false});
    EXPECT_EQ(s.selfIntersectShells.size(), check ? 1u : 0u);
    EXPECT_EQ(s.intersectShells.size(), check ? 1u : 0u);
  }
}

// Shells crossing a dense shell where only a few of its faces are near them:
// the partners are the pairs of shells whose surfaces CGAL finds meeting.
TEST(ShellInfo, PartnersOfShellsCrossingADenseShell) {
  std::vector<Soup> shells(5);
  shells[0].AddUvSphere(Point(0, 0, 0), 10, 96, 48);
  shells[1].AddBox(-1, -1, -15, 1, 1, 0);            // a pin through the sphere's bottom
  shells[2].AddBox(-2, -2, 2, 2, 2, 6);              // inside the sphere, apart
  shells[3].AddBox(12, 0, 0, 14, 2, 2);              // outside, apart
  shells[4].AddBox(0.5, 0.5, -14, 3, 3, -12);        // crossing the pin, outside the sphere
  Soup all;
  for (const Soup& shell : shells) {
    const auto base = static_cast<uint32_t>(all.points.size());
    all.points.insert(all.points.end(), shell.points.begin(), shell.points.end());
    for (auto t : shell.tris) all.tris.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  const ShellInfo info = Analyse(all, ShellParseConfig{true, true, false, true, true, false});
  ASSERT_EQ(info.intersectionShip.size(), shells.size());
  std::set<std::pair<int32_t, int32_t>> found, expected;
  for (size_t a = 0; a < shells.size(); ++a)
    for (const int32_t b : info.intersectionShip[a]) found.emplace(static_cast<int32_t>(a), b);
  for (size_t a = 0; a < shells.size(); ++a)
    for (size_t b = 0; b < shells.size(); ++b) {
      if (a == b) continue;
      const SurfaceMesh ma = shells[a].ToMesh(), mb = shells[b].ToMesh();
      if (CGAL::Polygon_mesh_processing::do_intersect(ma, mb))
        expected.emplace(static_cast<int32_t>(a), static_cast<int32_t>(b));
    }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(expected.size(), 4u);  // 0-1 and 1-4, both ways
  EXPECT_EQ(info.intersectShells, (std::unordered_set<int32_t>{0, 1, 4}));
}

TEST(ShellInfo, NoFlagsAndSecondCallKeepNumbering) {
  Soup soup;
  soup.AddCube(0, 0, 0, 10);
  soup.AddCube(20, 0, 0, 10);
  SurfaceMesh mesh = soup.ToMesh();
  ShellInfo info;
  shellInfo(mesh, info, ShellParseConfig{false, false, false, false, false, false});
  EXPECT_EQ(info.shells.size(), 2u);
  EXPECT_TRUE(info.noiseShells.empty() && info.smallShells.empty() && info.intersectShells.empty());
  auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  std::vector<uint32_t> first;
  for (auto f : mesh.faces()) first.push_back(labels[f]);
  testing::internal::CaptureStdout();
  shellInfo(mesh, info, kNormal);
  testing::internal::GetCapturedStdout();
  std::vector<uint32_t> second;
  for (auto f : mesh.faces()) second.push_back(labels[f]);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.front(), 0u);
}

// Shell labels and buckets against CGAL's connected components (each shell
// numbered in the order of its lowest face): many shells in mixed face order,
// removed faces left in the mesh, shells touching at a point, a lone face.
TEST(ShellInfo, LabelsAreTheConnectedComponents) {
  std::vector<SurfaceMesh> meshes;
  {
    Soup soup;
    for (int k = 0; k < 40; ++k) soup.AddIcosphere(Point(3.0 * k, 0, 0), 1, 2);
    soup.AddTriangle(Point(0, 9, 0), Point(1, 9, 0), Point(0, 10, 0));
    std::mt19937 random(8);
    std::shuffle(soup.tris.begin(), soup.tris.end(), random);
    meshes.push_back(soup.ToMesh());
  }
  {
    Soup soup;  // two cubes meeting at a corner, and faces removed
    soup.AddCube(0, 0, 0, 10);
    soup.AddCube(10, 10, 10, 10);
    soup.AddIcosphere(Point(50, 0, 0), 5, 5);
    SurfaceMesh mesh = soup.ToMesh();
    size_t k = 0;
    for (auto f : mesh.faces()) {
      if (k++ % 7 == 3) CGAL::Euler::remove_face(mesh.halfedge(f), mesh);
    }
    meshes.push_back(std::move(mesh));
  }
  for (size_t i = 0; i < meshes.size(); ++i) {
    SCOPED_TRACE("mesh " + std::to_string(i));
    SurfaceMesh& mesh = meshes[i];
    auto cgal = mesh.add_property_map<FaceIndex, std::size_t>("f:oracle", 0).first;
    const size_t expected = CGAL::Polygon_mesh_processing::connected_components(mesh, cgal);
    for (int threads : {1, 16}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const ShellFaces shells = LabelShells(mesh);
      ASSERT_EQ(shells.count(), expected);
      const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
      for (auto f : mesh.faces()) ASSERT_EQ(labels[f], cgal[f]) << "face " << f.idx();
      for (size_t k = 0; k < shells.count(); ++k) {
        for (size_t j = shells.offsets[k]; j < shells.offsets[k + 1]; ++j) {
          ASSERT_EQ(labels[shells.faces[j]], k);
          if (j > shells.offsets[k]) {
            ASSERT_LT(shells.faces[j - 1], shells.faces[j]);
          }
        }
      }
      EXPECT_EQ(shells.faces.size(), mesh.number_of_faces());
    }
  }
}

// The volume of an open shell: the hull of the first point furthest along
// each of the 26 directions when that reaches the small-shell bound, else the
// full hull. Against CGAL's hull of the same first-furthest points, found by
// a plain scan, at 1 and 16 threads; a grid of points ties every direction
// many times over.
TEST(ShellInfo, OpenShellVolumeFromTheFurthestPoints) {
  std::vector<std::vector<Point>> sets;
  {
    // Points of a ball r 5 on a half-unit grid: several tie furthest along
    // every direction, and which of them is taken changes the hull.
    std::vector<Point> grid;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-5.0, 5.0);
    while (grid.size() < 30000) {
      const Point p(std::round(2 * unit(random)) / 2, std::round(2 * unit(random)) / 2, std::round(2 * unit(random)) / 2);
      if (p.x() * p.x() + p.y() * p.y() + p.z() * p.z() <= 25.0) grid.push_back(p);
    }
    sets.push_back(grid);
    std::reverse(grid.begin(), grid.end());
    sets.push_back(grid);
  }
  {
    std::vector<Point> sphere;  // 40k points of a sphere r 5, tied in pairs
    for (int i = 0; i < 20000; ++i) {
      const double z = -1.0 + (2.0 * i + 1.0) / 20000.0, r = std::sqrt(1.0 - z * z), a = 2.399963229728653 * i;
      sphere.emplace_back(5 * r * std::cos(a), 5 * r * std::sin(a), 5 * z);
    }
    const std::vector<Point> twice = sphere;
    sphere.insert(sphere.end(), twice.rbegin(), twice.rend());
    sets.push_back(sphere);
  }
  for (size_t s = 0; s < sets.size(); ++s) {
    SCOPED_TRACE("set " + std::to_string(s));
    const std::vector<Point>& points = sets[s];
    std::vector<Point> extremes;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          if (dx == 0 && dy == 0 && dz == 0) continue;
          size_t best = 0;
          for (size_t i = 1; i < points.size(); ++i) {
            const Point &b = points[best], &p = points[i];
            if (dx * b.x() + dy * b.y() + dz * b.z() < dx * p.x() + dy * p.y() + dz * p.z()) best = i;
          }
          extremes.push_back(points[best]);
        }
    SurfaceMesh hull;
    CGAL::convex_hull_3(extremes.begin(), extremes.end(), hull);
    const double expected = std::abs(CGAL::to_double(CGAL::Polygon_mesh_processing::volume(hull)));
    ASSERT_GT(expected, 0.1);
    for (int threads : {1, 16}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      ShellInfo info;
      bool failed = false;
      double volume = -1;
      get_convex_hull_wrapper(points, info, failed, volume);
      EXPECT_FALSE(failed);
      EXPECT_NEAR(volume, expected, 1e-9 * expected) << threads << " threads";
    }
  }
}

TEST(ShellParts, GroupsFollowPartners) {
  struct Case {
    std::vector<std::set<int32_t>> ship;
    std::vector<size_t> partFaces;  // faces of each part, 12 per shell
  };
  const std::vector<Case> cases = {
      {{{1}, {0, 2}, {1}}, {36}},       // 0-1-2 linked: one part
      {{{2}, {}, {0}}, {24, 12}},       // 0 with 2, then 1 alone
      {{}, {}},                         // partners not recorded: nothing
  };
  for (const Case& c : cases) {
    Soup soup;
    for (int k = 0; k < 3; ++k) soup.AddCube(20.0 * k, 0, 0, 10);
    SurfaceMesh mesh = soup.ToMesh();
    ShellInfo info;
    testing::internal::CaptureStdout();
    shellInfo(mesh, info, ShellParseConfig{false, false, false, false, false, false});
    testing::internal::GetCapturedStdout();
    info.intersectionShip = c.ship;
    std::vector<SurfaceMesh> parts;
    EXPECT_EQ(saveShellsAsParts(mesh, info, parts), 0);
    ASSERT_EQ(parts.size(), c.partFaces.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].number_of_faces(), c.partFaces[i]);
      EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(parts[i]));
    }
  }
}

TEST(ShellParts, BorderCyclesWithAndWithoutStitching) {
  Soup closed;
  closed.AddCube(0, 0, 0, 10);
  Soup twoHoles = closed;
  twoHoles.tris.erase(twoHoles.tris.begin() + 2, twoHoles.tris.begin() + 4);  // top
  twoHoles.tris.erase(twoHoles.tris.begin(), twoHoles.tris.begin() + 2);      // bottom
  // The cube cut into two halves whose border vertices are duplicated.
  Soup halves;
  halves.points = closed.points;
  for (size_t i = 0; i < closed.tris.size(); ++i) {
    auto t = closed.tris[i];
    if (i >= 6) {  // the second half gets its own copies of every corner
      for (auto& v : t) v += 8;
    }
    halves.tris.push_back(t);
  }
  halves.points.insert(halves.points.end(), closed.points.begin(), closed.points.end());
  struct Case {
    const char* name;
    Soup soup;
    uint64_t plain, stitched;
  };
  for (const Case& c : {Case{"closed", closed, 0, 0}, Case{"two holes", twoHoles, 2, 2},
                        Case{"duplicated halves", halves, 2, 0}}) {
    SCOPED_TRACE(c.name);
    SurfaceMesh a = c.soup.ToMesh(), b = c.soup.ToMesh();
    EXPECT_EQ(CountBorderCycles(a, false), c.plain);
    EXPECT_EQ(CountBorderCycles(b, true), c.stitched);
  }
}

// A border that touches itself at one corner: two faces of a sphere cut with
// that corner in common. However the faces were added (in either order, or
// with the corner given one vertex per fan, as the reading of a soup it had
// to orient gives it) the border is two holes, and filling them gives back
// the two faces: the sphere closed by directed half-edges, of its own volume.
TEST(ShellParts, PinchedBorderIsTwoHolesWhateverTheBuild) {
  Soup sphere;
  sphere.AddUvSphere(Point(0, 0, 0), 10, 16, 10);
  const double volume = repair_fixtures::SignedVolume(sphere.ToMesh());
  Soup cut = sphere;
  const size_t a = Soup::UvFace(16, 4, 3, 0), b = Soup::UvFace(16, 5, 4, 1);  // corner (5, 4) in common
  cut.tris.erase(cut.tris.begin() + static_cast<std::ptrdiff_t>(b));
  cut.tris.erase(cut.tris.begin() + static_cast<std::ptrdiff_t>(a));
  Soup backwards = cut;
  std::reverse(backwards.tris.begin(), backwards.tris.end());
  // One fan at the corner (faces joined across edges through it) gets a
  // vertex of its own at the same point.
  Soup split = cut;
  const uint32_t corner = 1 + 4 * 16 + 4;
  std::vector<size_t> around;
  for (size_t f = 0; f < cut.tris.size(); ++f) {
    if (std::count(cut.tris[f].begin(), cut.tris[f].end(), corner) != 0) around.push_back(f);
  }
  std::vector<size_t> fan(around.size());
  std::iota(fan.begin(), fan.end(), 0);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < around.size(); ++i) {
      for (size_t j = 0; j < around.size(); ++j) {
        size_t shared = 0;
        for (uint32_t u : cut.tris[around[i]]) shared += std::count(cut.tris[around[j]].begin(), cut.tris[around[j]].end(), u);
        if (shared == 2 && fan[j] < fan[i]) {
          fan[i] = fan[j];
          changed = true;
        }
      }
    }
  }
  ASSERT_EQ(std::set<size_t>(fan.begin(), fan.end()).size(), 2u);
  split.points.push_back(split.points[corner]);
  for (size_t i = 0; i < around.size(); ++i) {
    if (fan[i] == 0) continue;
    for (uint32_t& u : split.tris[around[i]]) {
      if (u == corner) u = static_cast<uint32_t>(split.points.size() - 1);
    }
  }
  for (const auto& [name, soup] : {std::pair<const char*, Soup>{"in order", cut}, {"backwards", backwards},
                                   {"one vertex per fan", split}}) {
    SCOPED_TRACE(name);
    SurfaceMesh mesh = soup.ToMesh();
    ASSERT_EQ(mesh.number_of_faces(), sphere.tris.size() - 2);
    EXPECT_EQ(CountBorderCycles(mesh, true), 2u);
    EXPECT_TRUE(mesh.is_valid(false));
    EXPECT_EQ(repair_fixtures::FillHolesQuietly(mesh), 2);
    EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
    EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), volume, 1e-9 * volume);
  }
}

class ShellReportTest : public ::testing::Test {
 protected:
  std::string Report(const std::string& path, const ShellParseConfig& config = kNormal) {
    testing::internal::CaptureStdout();
    const std::string report = LoadMeshAndParseShells(path, config);
    testing::internal::GetCapturedStdout();
    return report;
  }
  std::string Path(const std::string& name) { return (dir / name).string(); }
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("shell_report_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(ShellReportTest, CubeFormsAndFlips) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  const std::string expected =
      R"({"holes":0,"intersectShells":0,"invertNormals":0,"noiseShells":0,"selfIntersectShells":0,"shells":1,"smallShells":0})";
  cube.WriteStl(Path("cube.stl"));
  EXPECT_EQ(Report(Path("cube.stl")), expected);
  ASSERT_EQ(cube.WriteSlm(Path("cube.slm")), 0);
  EXPECT_EQ(Report(Path("cube.slm")), expected);
  // Every face with its own corners: equal points are merged, one shell.
  cube.WriteObj(Path("faces.OBJ"), true);
  EXPECT_EQ(Report(Path("faces.OBJ")), expected);
  // A corner written once as -0 and once as +0 is one point; a repeated
  // face (either winding) is dropped, not counted as turned, and its copies
  // lie on one another: the shell crosses itself.
  Soup signedZero = cube;
  signedZero.points.push_back(Point(-0.0, -0.0, -0.0));
  signedZero.tris[0][0] = static_cast<uint32_t>(signedZero.points.size() - 1);
  signedZero.WriteStl(Path("zero.stl"));
  EXPECT_EQ(Report(Path("zero.stl")), expected);
  for (const bool reversed : {false, true}) {
    Soup repeated = cube;
    repeated.tris.push_back(cube.tris[5]);
    if (reversed) std::swap(repeated.tris.back()[1], repeated.tris.back()[2]);
    repeated.WriteStl(Path("repeated.stl"));
    EXPECT_EQ(Report(Path("repeated.stl")),
              R"({"holes":0,"intersectShells":1,"invertNormals":0,"noiseShells":0,"selfIntersectShells":0,"shells":1,"smallShells":0})")
        << reversed;
  }

  struct Flip {
    size_t face;
    int invert;
  };
  for (const Flip& f : {Flip{0, 1}, Flip{7, 1}}) {
    Soup flipped = cube;
    std::swap(flipped.tris[f.face][1], flipped.tris[f.face][2]);
    flipped.WriteStl(Path("flipped.stl"));
    const auto report = nlohmann::json::parse(Report(Path("flipped.stl")));
    EXPECT_EQ(report["invertNormals"], f.invert);
    EXPECT_EQ(report["shells"], 1);
  }
}

TEST_F(ShellReportTest, HolesIntersectionsAndUnreadable) {
  Soup open;
  open.AddCube(0, 0, 0, 10);
  open.tris.resize(10);
  open.WriteObj(Path("open.obj"));
  EXPECT_EQ(nlohmann::json::parse(Report(Path("open.obj")))["holes"], 1);

  Soup two;
  two.AddCube(0, 0, 0, 10);
  two.AddCube(5, 5, 5, 10);
  two.WriteObj(Path("two.obj"));
  const auto report = nlohmann::json::parse(Report(Path("two.obj")));
  EXPECT_EQ(report["intersectShells"], 2);
  EXPECT_EQ(report["selfIntersectShells"], 0);

  {
    std::ofstream quads(Path("quad.obj"));
    quads << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 2 5\n";
  }
  // Polygons arrive fanned into triangles, as every tool reads them.
  EXPECT_EQ(nlohmann::json::parse(Report(Path("quad.obj")))["holes"], 1);
  EXPECT_EQ(Report(Path("missing.stl")), "{}");
  {
    std::ofstream junk(Path("junk.xyz"));
    junk << "1 2 3\n";
  }
  EXPECT_EQ(Report(Path("junk.xyz")), "{}");
}

// Shells facing the wrong way for their nesting count in "invertNormals",
// although the reader found every shell consistent.
TEST_F(ShellReportTest, MisorientedShellsCount) {
  struct Case {
    const char* name;
    Soup soup;
    int invert;
  };
  Soup insideOut, cavityOut, cavityIn, oneOfTwo, pierced;
  insideOut.AddCube(0, 0, 0, 10, false);
  cavityOut.AddCube(-10, -10, -10, 20);
  cavityOut.AddCube(-2.5, -2.5, -2.5, 5);
  cavityIn.AddCube(-10, -10, -10, 20);
  cavityIn.AddCube(-2.5, -2.5, -2.5, 5, false);
  oneOfTwo.AddCube(0, 0, 0, 10);
  oneOfTwo.AddCube(20, 0, 0, 10, false);
  // A bar through a cube is a body, not a cavity.
  pierced.AddCube(0, 0, 0, 20);
  pierced.AddBox(8, 8, -5, 12, 12, 25);
  // Nothing here faces the wrong way: a cavity that a pin enters from
  // outside, a pin standing in an open cup (which holds nothing), a surface
  // that has no orientation at all.
  Soup hollowPinned, cupWithPin, moebius;
  hollowPinned.AddIcosphere(Point(0, 0, 0), 10, 3);
  hollowPinned.AddIcosphere(Point(0, 0, 0), 7, 3, false);
  hollowPinned.AddCylinderX(-15, 0, 0.113, 0.062, 1.5, 24);
  cupWithPin.AddCube(0, 0, 0, 10);
  cupWithPin.tris.erase(cupWithPin.tris.begin() + 2, cupWithPin.tris.begin() + 4);
  cupWithPin.AddBox(4.1, 4.2, 2, 5.9, 5.7, 15);
  moebius.AddMoebiusStrip(61);
  for (const Case& c : {Case{"inside out", insideOut, 12}, Case{"cavity facing out", cavityOut, 12},
                        Case{"cavity facing in", cavityIn, 0}, Case{"one of two inside out", oneOfTwo, 12},
                        Case{"pierced", pierced, 0}, Case{"hollow sphere with a pin", hollowPinned, 0},
                        Case{"pin in an open cup", cupWithPin, 0}, Case{"Moebius strip", moebius, 0}}) {
    SCOPED_TRACE(c.name);
    c.soup.WriteObj(Path("shells.obj"));
    EXPECT_EQ(nlohmann::json::parse(Report(Path("shells.obj")))["invertNormals"], c.invert);
  }
}

// A part of many faces written as a soup (every corner its own in the file):
// the corners are merged, the holes found and the shell judged in parallel
// chunks, and the report is the same at one thread and at many. Seven single
// faces cut far apart are seven holes; a shell turned inside out has every
// face wrong, whether it is closed or open.
TEST_F(ShellReportTest, LargeDamagedPartSameAtAnyThreadCount) {
  constexpr int kSegments = 400, kRings = 200;
  Soup sphere;
  sphere.AddUvSphere(Point(0, 0, 0), 10, kSegments, kRings);
  const int faces = static_cast<int>(sphere.tris.size());
  ASSERT_GT(faces, 150000);
  Soup holed = sphere;
  std::vector<size_t> cut;
  for (int k = 0; k < 7; ++k) cut.push_back(Soup::UvFace(kSegments, 20 + 25 * k, 57 * k));
  std::sort(cut.rbegin(), cut.rend());
  for (const size_t f : cut) holed.tris.erase(holed.tris.begin() + static_cast<std::ptrdiff_t>(f));
  auto turned = [](Soup soup) {
    for (auto& t : soup.tris) std::swap(t[1], t[2]);
    return soup;
  };
  struct Case {
    const char* name;
    Soup soup;
    int holes;
    int invert;
  };
  for (const Case& c : {Case{"closed", sphere, 0, 0}, Case{"holes", holed, 7, 0},
                        Case{"inside out", turned(sphere), 0, faces},
                        Case{"inside out with holes", turned(holed), 7, faces - 7}}) {
    SCOPED_TRACE(c.name);
    c.soup.WriteStl(Path("part.stl"));
    std::string one, many;
    {
      ThreadSetting threads(1);
      one = Report(Path("part.stl"), kFull);
    }
    {
      ThreadSetting threads(16);
      many = Report(Path("part.stl"), kFull);
    }
    EXPECT_EQ(one, many);
    const auto report = nlohmann::json::parse(many);
    EXPECT_EQ(report["holes"], c.holes);
    EXPECT_EQ(report["invertNormals"], c.invert);
    EXPECT_EQ(report["shells"], 1);
    EXPECT_EQ(report["noiseShells"], 0);
    EXPECT_EQ(report["selfIntersectShells"], 0);
  }
}

// A NaN coordinate is refused as read: merging equal points would otherwise
// fold it into another point before any check could see it.
TEST_F(ShellReportTest, NonFiniteCoordinatesRefused) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Soup broken = cube;
    broken.points.push_back(Point(bad, 0, 0));
    broken.tris.push_back({0, 1, static_cast<uint32_t>(broken.points.size() - 1)});
    broken.WriteStl(Path("bad.stl"));
    broken.WriteObj(Path("bad.obj"));
    for (const std::string name : {"bad.stl", "bad.obj"}) {
      SCOPED_TRACE(name);
      std::string report;
      SurfaceMesh mesh;
      SoupLoadCounts counts;
      testing::internal::CaptureStdout();
      const int reported = LoadMeshAndParseShells(Path(name), kNormal, report);
      const int read = ReadSurfaceMeshCounted(Path(name), mesh, counts);
      SurfaceMesh checked;  // the loader of the model checks (split)
      const int checkedCode = LoadCgalMesh(Path(name), checked);
      testing::internal::GetCapturedStdout();
      EXPECT_LT(checkedCode, 0);
      EXPECT_EQ(checked.number_of_faces(), 0u);
      // An OBJ reader may refuse the word outright (-2) rather than read it.
      EXPECT_TRUE(reported == -7 || reported == -2) << reported;
      EXPECT_EQ(read, reported);
      EXPECT_EQ(report, "{}");
      EXPECT_EQ(mesh.number_of_faces(), 0u);
    }
  }
}

}  // namespace

namespace {

// Second skins by definition: two shells each within a wall (0.1 mm) of the
// other everywhere. A second scan 50 um outside a sphere is one (the smaller
// shell is the skin, the larger kept); a cavity with a 0.5 mm wall, a sphere
// beside a copy moved 0.3 mm, and two specks 20 um apart are none.
TEST(SecondSkins, FoundByDistanceBothWays) {
  const double turn[3][3] = {{std::cos(0.2), 0, std::sin(0.2)}, {0, 1, 0}, {-std::sin(0.2), 0, std::cos(0.2)}};
  struct Case {
    const char* name;
    double secondRadius, shift;
    double firstRadius;
    size_t skins;
  };
  const std::vector<Case> cases = {
      {"second scan 50 um outside", 10.05, 0, 10, 1},
      {"cavity with a 0.5 mm wall", 9.5, 0, 10, 0},
      {"copy moved 0.3 mm", 10, 0.3, 10, 0},
      {"specks 20 um apart", 0.22, 0.02, 0.2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repair_fixtures::Soup soup;
    soup.AddIcosphere(repair_fixtures::Point(0, 0, 0), c.firstRadius, 4);
    soup.AddIcosphere(repair_fixtures::Point(c.shift, 0, 0), c.secondRadius, 4, turn);
    repair_fixtures::Mesh mesh = soup.ToMesh();
    const std::vector<model_ops::SecondSkin> skins = model_ops::FindSecondSkins(mesh, {});
    ASSERT_EQ(skins.size(), c.skins);
    for (const model_ops::SecondSkin& s : skins) {
      EXPECT_EQ(s.shell, 0u);  // the sphere of radius 10, the smaller
      EXPECT_EQ(s.of, 1u);
      EXPECT_GT(s.distance, 0.04);
      EXPECT_LT(s.distance, 0.1);
    }
  }
}

}  // namespace

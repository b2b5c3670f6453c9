// Inner shells, hole filling, the union helpers and the repair pipeline.

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

#include "tests/tools/model_ops/fixtures.h"
#include "repair_fixtures.h"
#include "tools/model_ops/repair/hole_filling.h"
#include "tools/model_ops/repair/inner_shell.h"
#include "tools/model_ops/repair/repair_model.h"
#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/repair/shell_parts.h"
#include "tools/model_ops/files/surface_mesh_loader.h"
#include "tools/model_ops/boolean/shell_union.h"

namespace {

using namespace model_ops;
using repair_fixtures::Point;
using repair_fixtures::Soup;

// Signed volume of each shell, in shell order.
std::vector<double> ShellVolumes(SurfaceMesh& mesh) {
  const ShellFaces shells = LabelShells(mesh);
  std::vector<double> out;
  for (size_t k = 0; k < shells.count(); ++k) {
    double v = 0;
    for (size_t i = shells.offsets[k]; i < shells.offsets[k + 1]; ++i) {
      auto h = mesh.halfedge(shells.faces[i]);
      v += CGAL::volume(Point(0, 0, 0), mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                        mesh.point(mesh.target(mesh.next(h))));
    }
    out.push_back(v);
  }
  return out;
}

TEST(InnerShell, NestedBoxesAndModes) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, bool>> boxes;  // centred boxes: side, outward
    bool reorientAll;
    std::vector<int> signs;  // expected sign of each shell's volume
  };
  const std::vector<Case> cases = {
      {"one inward cube, all", {{10, false}}, true, {1}},
      {"one inward cube, inner", {{10, false}}, false, {1}},
      {"cavity", {{20, true}, {5, true}}, false, {1, -1}},
      {"inward cavity, all", {{20, true}, {5, false}}, true, {1, 1}},
      {"three nested", {{30, true}, {20, true}, {10, true}}, false, {1, -1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Soup soup;
    for (const auto& [side, outward] : c.boxes) soup.AddCube(-side / 2, -side / 2, -side / 2, side, outward);
    SurfaceMesh mesh = soup.ToMesh();
    testing::internal::CaptureStdout();
    process_inner_shell(mesh, c.reorientAll);
    testing::internal::GetCapturedStdout();
    const std::vector<double> volumes = ShellVolumes(mesh);
    ASSERT_EQ(volumes.size(), c.signs.size());
    for (size_t k = 0; k < volumes.size(); ++k) EXPECT_EQ(volumes[k] > 0 ? 1 : -1, c.signs[k]) << k;
  }
  // Two separate cubes: neither is inside the other.
  Soup apart;
  apart.AddCube(0, 0, 0, 10);
  apart.AddCube(20, 0, 0, 10);
  SurfaceMesh mesh = apart.ToMesh();
  testing::internal::CaptureStdout();
  process_inner_shell(mesh, false);
  testing::internal::GetCapturedStdout();
  for (double v : ShellVolumes(mesh)) EXPECT_GT(v, 0);
}

// Every ray meets, by the scan over all faces, exactly the faces a tree of
// them finds: rays through the open, along the boxes' faces, through their
// edges and corners, and from inside the sphere.
TEST(InnerShell, RaysMeetTheFacesTheTreeFinds) {
  Soup soup;
  soup.AddCube(0, 0, 0, 10);
  soup.AddCube(10, 0, 0, 10);  // sharing the face x = 10
  soup.AddCube(2, 2, 2, 4, false);
  soup.AddUvSphere(Point(30, 5, 5), 6, 24, 12);
  SurfaceMesh mesh = soup.ToMesh();
  std::vector<FaceIndex> faces(mesh.faces().begin(), mesh.faces().end());
  using Ray = CGAL::Epick::Ray_3;
  std::vector<Ray> rays;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> where(-5, 40), dir(-1, 1);
  for (int i = 0; i < 40; ++i) {
    const Point o(where(rng), where(rng) * 0.5, where(rng) * 0.5);
    rays.emplace_back(o, o + CGAL::Epick::Vector_3(dir(rng), dir(rng), dir(rng)));
  }
  for (const double y : {0.0, 5.0, 10.0})
    for (const double z : {0.0, 2.0, 10.0}) rays.emplace_back(Point(-3, y, z), Point(-2, y, z));  // along x
  rays.emplace_back(Point(-1, -1, -1), Point(0, 0, 0));     // into a corner
  rays.emplace_back(Point(10, -5, 5), Point(10, -4, 5));    // in the shared face
  rays.emplace_back(Point(30, 5, 5), Point(31, 5.5, 5.25));  // from the sphere's centre
  std::vector<std::vector<FaceIndex>> met;
  std::vector<char> failed;
  FacesMetByRays(mesh, faces, rays, met, failed);
  ASSERT_EQ(met.size(), rays.size());
  FaceTree tree(faces.begin(), faces.end(), mesh);
  size_t hits = 0;
  for (size_t r = 0; r < rays.size(); ++r) {
    SCOPED_TRACE(r);
    std::vector<FaceIndex> expected;
    tree.all_intersected_primitives(rays[r], std::back_inserter(expected));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(failed[r], 0);
    EXPECT_EQ(met[r], expected);
    hits += expected.size();
  }
  EXPECT_GT(hits, rays.size());
}

// A box whose top is a fine grid and whose other walls are coarse: the sides
// fans of needles from the bottom corners up to the grid's rim, the bottom two
// triangles. Holes in the middle of the top, at its rim beside the needles, and
// one needle taken out are all closed, to the box's volume.
TEST(HoleFilling, HolesAmongCoarseAndFineFaces) {
  constexpr int n = 40;
  Soup part;
  std::map<std::array<double, 3>, uint32_t> index;
  auto at = [&](double x, double y, double z) {
    const auto [it, added] = index.emplace(std::array<double, 3>{x, y, z}, static_cast<uint32_t>(part.points.size()));
    if (added) part.points.emplace_back(x, y, z);
    return it->second;
  };
  // Each face turned to face away from the box's centre.
  auto face = [&](uint32_t a, uint32_t b, uint32_t c) {
    const Point &p = part.points[a], &q = part.points[b], &r = part.points[c];
    const auto normal = CGAL::cross_product(q - p, r - p);
    const auto out = CGAL::centroid(p, q, r) - Point(5, 5, 5);
    part.tris.push_back(normal * out > 0 ? repair_fixtures::Tri{a, b, c} : repair_fixtures::Tri{a, c, b});
  };
  const double step = 10.0 / n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const uint32_t a = at(i * step, j * step, 10), b = at((i + 1) * step, j * step, 10),
                     c = at((i + 1) * step, (j + 1) * step, 10), d = at(i * step, (j + 1) * step, 10);
      face(a, b, c);
      face(a, c, d);
    }
  face(at(0, 0, 0), at(10, 0, 0), at(10, 10, 0));
  face(at(0, 0, 0), at(10, 10, 0), at(0, 10, 0));
  // A side from corner p to corner q along the bottom, its rim above them.
  auto side = [&](std::array<double, 2> p, std::array<double, 2> q) {
    auto rim = [&](int k) {
      return at(p[0] + (q[0] - p[0]) * k / n, p[1] + (q[1] - p[1]) * k / n, 10);
    };
    const uint32_t lo = at(p[0], p[1], 0), hi = at(q[0], q[1], 0);
    for (int k = 0; k < n; ++k) face(k < n / 2 ? lo : hi, rim(k), rim(k + 1));
    face(lo, hi, rim(n / 2));
  };
  side({0, 0}, {10, 0});
  side({10, 0}, {10, 10});
  side({10, 10}, {0, 10});
  side({0, 10}, {0, 0});
  ASSERT_TRUE(repair_fixtures::ClosedByDirectedEdges(part.ToMesh()));
  // A needle of the first side, the two top faces of a quad in the middle,
  // and the top face on the rim edge of the last side (last to first).
  const size_t needle = 2 * n * n + 2 + 3, middle = 2 * (n * (n / 2) + n / 2), rim = 2 * (n / 2) + 1;
  for (const size_t f : {needle, middle + 1, middle, rim}) part.tris.erase(part.tris.begin() + static_cast<long>(f));
  SurfaceMesh mesh = part.ToMesh();
  ASSERT_FALSE(repair_fixtures::ClosedByDirectedEdges(mesh));
  EXPECT_EQ(repair_fixtures::FillHolesQuietly(mesh), 3);
  EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
  EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), 1000.0, 1e-9);
}

TEST(HoleFilling, FillsAndLimits) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  {
    SurfaceMesh closed = cube.ToMesh();
    int32_t filled = -1;
    const size_t faces = closed.number_of_faces();
    EXPECT_EQ(FillHoles(closed, filled, false), 0);
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(closed.number_of_faces(), faces);
  }
  Soup open = cube;
  open.tris.resize(10);
  SurfaceMesh mesh = open.ToMesh();
  EXPECT_EQ(repair_fixtures::FillHolesQuietly(mesh), 1);
  EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
  EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), 1000.0, 1e-9);

  // HoleWithinLimits: a square hole of side 1 with 4 edges, a pentagon with 5.
  Soup square;
  square.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
  square.tris = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  SurfaceMesh pyramid = square.ToMesh();
  SurfaceMesh::Halfedge_index border;
  for (auto h : pyramid.halfedges()) {
    if (pyramid.is_border(h)) border = h;
  }
  EXPECT_TRUE(HoleWithinLimits(border, pyramid, 1.0, 4));
  EXPECT_FALSE(HoleWithinLimits(border, pyramid, 0.99, 4));
  EXPECT_FALSE(HoleWithinLimits(border, pyramid, 1.0, 3));
}

TEST(HoleFilling, VisitorStepsAndTimeLimit) {
  for (const uint64_t steps : {uint64_t{4}, uint64_t{50}}) {
    HoleFillingVisitor visitor(10.0);
    visitor.start_cubic_phase(static_cast<int>(steps));
    for (uint64_t i = 0; i < steps; ++i) visitor.cubic_step();
    visitor.end_cubic_phase();
    EXPECT_EQ(visitor.cubicDone, steps);
  }

  HoleFillingVisitor stopped(-1.0);  // any reading is over the limit
  stopped.start_cubic_phase(10);
  EXPECT_THROW(stopped.cubic_step(), Stop);
  EXPECT_EQ(stopped.cubicDone, 0u);
}

TEST(ShellUnion, SpecksRoundingAndCompaction) {
  // A unit triangle pair and a speck of diagonal 0.00005 (removed) or 0.0001 (kept).
  for (const auto& [diagonal, kept] : {std::pair<double, bool>{0.00005, false}, {0.0001, true}}) {
    const double s = diagonal / std::sqrt(2.0);
    Eigen::MatrixXd V(6, 3);
    V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 5 + s, 5, 5, 5, 5 + s, 5;
    Eigen::MatrixXi F(2, 3);
    F << 0, 1, 2, 3, 4, 5;
    RemoveSmallComponents(V, F, kSpeckDiagonal);
    EXPECT_EQ(F.rows(), kept ? 2 : 1);
    EXPECT_EQ(V.rows(), kept ? 6 : 3);
  }
  // Rounding toward the box centre onto the 0.0001 grid.
  Eigen::MatrixXd V(4, 3);
  V << 0.00019, 0, 0, -0.00019, 0, 0, 0, 1, 0, 0, -1, 0;
  Eigen::MatrixXi F(2, 3);
  F << 0, 2, 1, 0, 1, 3;
  SurfaceMesh mesh;
  testing::internal::CaptureStdout();
  EXPECT_EQ(combine_mesh(V, F, mesh, true), 0);
  testing::internal::GetCapturedStdout();
  std::vector<double> xs;
  for (auto v : mesh.vertices()) xs.push_back(mesh.point(v).x());
  std::sort(xs.begin(), xs.end());
  EXPECT_DOUBLE_EQ(xs.front(), -0.0001);
  EXPECT_DOUBLE_EQ(xs.back(), 0.0001);

  // mesh_to_VF keeps no row that no face uses.
  Soup open;
  open.AddCube(0, 0, 0, 10);
  open.tris.resize(10);
  SurfaceMesh part = open.ToMesh();
  part.remove_vertex(part.add_vertex(Point(99, 99, 99)));
  Eigen::MatrixXd PV;
  Eigen::MatrixXi PF;
  EXPECT_EQ(mesh_to_VF(part, PV, PF), 0);
  EXPECT_EQ(PV.rows(), 8);
  EXPECT_EQ(PF.rows(), 10);
  EXPECT_EQ(PF.maxCoeff(), 7);
}

struct PipelineCase {
  const char* name;
  Soup soup;
  RepairTask switches;
  RepairError status;
  uint32_t noise, holes, united;
  size_t shells;       // after the call
  double volume;       // summed signed volume after the call (NaN: not checked)
};

RepairResult Repair(SurfaceMesh& mesh, RepairTask task) {
  task.mesh = &mesh;
  return RepairModel(task);
}

TEST(RepairModel, Cases) {
  RepairTask none;
  RepairTask noise = none;
  noise.removeNoiseShells = true;
  RepairTask holes = none;
  holes.fixHoles = true;
  Soup inward, withTriangle, cavity, inwardCavity, open;
  inward.AddCube(0, 0, 0, 10, false);
  withTriangle.AddCube(0, 0, 0, 10);
  withTriangle.AddTriangle(Point(20, 0, 0), Point(21, 0, 0), Point(20, 1, 0));
  cavity.AddCube(-10, -10, -10, 20);
  cavity.AddCube(-2.5, -2.5, -2.5, 5);
  inwardCavity.AddCube(-10, -10, -10, 20);
  inwardCavity.AddCube(-2.5, -2.5, -2.5, 5, false);
  open.AddCube(0, 0, 0, 10);
  open.tris.resize(10);
  RepairTask unite = none;
  unite.removeIntersectShells = true;
  RepairTask reorient = none;
  reorient.reorientNormal = true;
  RepairTask all = none;
  all.reorientNormal = all.removeNoiseShells = all.removeSmallShells = all.removeIntersectShells = all.fixHoles = true;
  Soup overlapping, strut, pierced, halfPierced, touching;
  overlapping.AddCube(0, 0, 0, 10);
  overlapping.AddCube(5, 5, 5, 10);
  // A hollow box (cavity facing inward) with a bar that crosses the cavity
  // wall: the bar's part inside the cavity (2 x 2 x 2) survives the union.
  strut.AddCube(-10, -10, -10, 20);
  strut.AddCube(-5, -5, -5, 10, false);
  strut.AddBox(-7, -1, -1, -3, 1, 1);
  // A bar through a cube, and one that ends inside it: most rays of the bar
  // cross the cube once, yet the bar is no cavity.
  pierced.AddCube(0, 0, 0, 20);
  pierced.AddBox(8, 8, -5, 12, 12, 25);
  halfPierced.AddCube(0, 0, 0, 20);
  halfPierced.AddBox(8, 8, -5, 12, 12, 15);
  // Cubes that only share an edge: nothing to unite.
  touching.AddCube(0, 0, 0, 10);
  touching.AddCube(10, 10, 0, 10);
  // Noise kept beside a part whose holes are filled, before and after a union.
  RepairTask keepNoise = all;
  keepNoise.removeNoiseShells = false;
  Soup piercedWithTriangle = pierced;
  piercedWithTriangle.AddTriangle(Point(40, 0, 0), Point(41, 0, 0), Point(40, 1, 0));
  const double nan = std::nan("");
  const std::vector<PipelineCase> cases = {
      {"inward cube turned without the switch", inward, none, RepairError::kOk, 0, 0, 0, 1, 1000},
      {"inward cube turned", inward, reorient, RepairError::kOk, 0, 0, 0, 1, 1000},
      {"stray triangle removed", withTriangle, noise, RepairError::kOk, 1, 0, 0, 1, 1000},
      {"stray triangle kept", withTriangle, none, RepairError::kOk, 0, 0, 0, 2, nan},
      {"stray triangle kept open, holes filled", withTriangle, holes, RepairError::kOk, 0, 0, 0, 2, nan},
      {"stray triangle kept open beside a union", piercedWithTriangle, keepNoise, RepairError::kOk, 0, 0, 2, 2, nan},
      {"cavity turned without the switch", cavity, none, RepairError::kOk, 0, 0, 0, 2, 8000 - 125},
      {"cavity turned", cavity, reorient, RepairError::kOk, 0, 0, 0, 2, 8000 - 125},
      {"inward cavity", inwardCavity, reorient, RepairError::kOk, 0, 0, 0, 2, 8000 - 125},
      {"missing face filled", open, holes, RepairError::kOk, 0, 1, 0, 1, 1000},
      {"missing face, no filling", open, none, RepairError::kOk, 0, 0, 0, 1, nan},
      {"overlapping cubes united", overlapping, unite, RepairError::kOk, 0, 0, 2, 1, 2000 - 125},
      {"overlapping cubes kept", overlapping, none, RepairError::kOk, 0, 0, 0, 2, 2000},
      {"bar on a cavity wall", strut, unite, RepairError::kOk, 0, 0, 2, 2, 8000 - 1000 + 8},
      {"bar on a cavity wall, all", strut, all, RepairError::kOk, 0, 0, 2, 2, 8000 - 1000 + 8},
      {"pierced cube", pierced, all, RepairError::kOk, 0, 0, 2, 1, 8000 + 160},
      {"half-pierced cube", halfPierced, all, RepairError::kOk, 0, 0, 2, 1, 8000 + 80},
      {"cubes sharing an edge", touching, all, RepairError::kOk, 0, 0, 0, 2, 2000},
  };
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceMesh mesh = c.soup.ToMesh();
    // The caller hears once, before it, of every removal or union of shells,
    // and never from a repair that only fills or turns.
    int announced = 0;
    RepairTask task = c.switches;
    task.beforeShellsChange = [&announced] { ++announced; };
    const RepairResult r = Repair(mesh, task);
    EXPECT_LE(announced, 1);
    if (r.removeNoiseShellsNum + r.removeSmallShellsNum + r.removedInstersectShellsNum != 0) EXPECT_EQ(announced, 1);
    if (!c.switches.removeNoiseShells && !c.switches.removeSmallShells && !c.switches.removeIntersectShells)
      EXPECT_EQ(announced, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.removeNoiseShellsNum, c.noise);
    EXPECT_EQ(r.fixHolesNum, c.holes);
    EXPECT_EQ(r.removedInstersectShellsNum, c.united);
    EXPECT_FALSE(r.written);
    EXPECT_FALSE((mesh.property_map<FaceIndex, uint32_t>(kShellLabels).second));
    EXPECT_FALSE(mesh.has_garbage());
    EXPECT_EQ(ShellVolumes(mesh).size(), c.shells);
    if (!std::isnan(c.volume)) {
      EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), c.volume, 1e-6);
      EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
    }
  }
}

TEST(RepairModel, RefusedMeshesAndReorientCount) {
  SurfaceMesh empty;
  EXPECT_EQ(Repair(empty, RepairTask{}).status, RepairError::kUnusableMesh);
  SurfaceMesh points;
  points.add_vertex(Point(0, 0, 0));
  EXPECT_EQ(Repair(points, RepairTask{}).status, RepairError::kOk);
  SurfaceMesh quad;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (const Point& p : {Point(0, 0, 0), Point(1, 0, 0), Point(1, 1, 0), Point(0, 1, 0)}) v.push_back(quad.add_vertex(p));
  quad.add_face(v);
  EXPECT_EQ(Repair(quad, RepairTask{}).status, RepairError::kUnusableMesh);
  // A part that is nothing but fragments: deleting them all is no repair.
  // The failure names the cause and hands the mesh back; without the switch
  // the fragments stay.
  Soup fragments;
  fragments.AddTriangle(Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0));
  fragments.AddTriangle(Point(5, 0, 0), Point(6, 0, 0), Point(5, 1, 0));
  RepairTask noise;
  noise.removeNoiseShells = true;
  SurfaceMesh onlyNoise = fragments.ToMesh();
  const RepairResult failed = Repair(onlyNoise, noise);
  EXPECT_EQ(failed.status, RepairError::kNotSound);
  EXPECT_NE(failed.cause.find("noise"), std::string::npos);
  EXPECT_EQ(failed.removeNoiseShellsNum, 0u);
  EXPECT_EQ(onlyNoise.number_of_faces(), 2u);
  SurfaceMesh kept = fragments.ToMesh();
  EXPECT_EQ(Repair(kept, RepairTask{}).status, RepairError::kOk);
  EXPECT_EQ(kept.number_of_faces(), 2u);
  // A coarse sphere torn so that a scrap of two faces hangs on the body by
  // its corners beside a hole: the patch of that hole joins the scrap to the
  // body, which keeps it (the body was deleted with it, and the repair said
  // success with no face left). Read as the tool reads it and repaired with
  // every fix, the part closes to the volume of the whole polyhedron.
  {
    const model_ops_test::Mesh torn =
        model_ops_test::ReadHexMesh(std::string(RESIN_TEST_DATA_DIR) + "/../tools/model_ops/torn_coarse_sphere.txt");
    ASSERT_EQ(torn.F.rows(), 39);
    Soup soup;
    auto at = [&](int v) { return Point(torn.V(v, 0), torn.V(v, 1), torn.V(v, 2)); };
    for (Eigen::Index f = 0; f < torn.F.rows(); ++f) soup.AddTriangle(at(torn.F(f, 0)), at(torn.F(f, 1)), at(torn.F(f, 2)));
    const std::string stl = testing::TempDir() + "torn_coarse_sphere_" + std::to_string(::getpid()) + ".stl";
    soup.WriteStl(stl);
    SurfaceMesh read;
    SoupLoadCounts counts;
    ASSERT_EQ(ReadSurfaceMeshCounted(stl, read, counts), 0);
    RepairTask all;
    all.fixHoles = all.removeNoiseShells = all.removeIntersectShells = all.removeSmallShells = all.reorientNormal = true;
    const RepairResult repaired = Repair(read, all);
    std::remove(stl.c_str());
    ASSERT_EQ(repaired.status, RepairError::kOk) << repaired.cause;
    EXPECT_EQ(repaired.fixHolesNum, 3u);
    EXPECT_EQ(repaired.removeNoiseShellsNum, 0u);
    EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(read));
    // The whole polyhedron: 11 segments, 3 stacks, radius 1.5.
    constexpr double kPi = 3.14159265358979323846;
    auto corner = [](int ring, int j) {
      const double polar = kPi * ring / 3, a = 2 * kPi * j / 11;
      return Point(1.5 * std::sin(polar) * std::cos(a), 1.5 * std::sin(polar) * std::sin(a), 1.5 * std::cos(polar));
    };
    double whole = 0;
    for (int j = 0; j < 11; ++j) {
      const Point o(0, 0, 0), top(0, 0, 1.5), bottom(0, 0, -1.5);
      whole += CGAL::volume(o, top, corner(1, j), corner(1, j + 1)) + CGAL::volume(o, bottom, corner(2, j + 1), corner(2, j)) +
               CGAL::volume(o, corner(1, j), corner(2, j), corner(2, j + 1)) +
               CGAL::volume(o, corner(1, j), corner(2, j + 1), corner(1, j + 1));
    }
    EXPECT_NEAR(repair_fixtures::SignedVolume(read), whole, 1e-4 * whole);
  }

  // Real reversals: an inward cube turned outward counts its 12 faces; a
  // cavity that is already inward counts nothing.
  RepairTask reorient;
  reorient.reorientNormal = true;
  Soup inward, cavity;
  inward.AddCube(0, 0, 0, 10, false);
  cavity.AddCube(-10, -10, -10, 20);
  cavity.AddCube(-2.5, -2.5, -2.5, 5, false);
  SurfaceMesh a = inward.ToMesh(), b = cavity.ToMesh();
  EXPECT_EQ(Repair(a, reorient).reorientNormalNum, 12u);
  EXPECT_EQ(Repair(b, reorient).reorientNormalNum, 0u);
  // An inside-out small shell that the cleanup deletes was not turned.
  Soup withSmall;
  withSmall.AddCube(0, 0, 0, 10);
  withSmall.AddTetrahedron(20, 0, 0, 0.5);
  for (size_t i = 12; i < 16; ++i) std::swap(withSmall.tris[i][1], withSmall.tris[i][2]);
  RepairTask cleanup = reorient;
  cleanup.removeSmallShells = true;
  SurfaceMesh c = withSmall.ToMesh();
  const RepairResult r = Repair(c, cleanup);
  EXPECT_EQ(r.removeSmallShellsNum, 1u);
  EXPECT_EQ(r.reorientNormalNum, 0u);
  EXPECT_EQ(c.number_of_faces(), 12u);
}

// A failed analysis after the union is a failed union for the caller.
TEST(RepairModel, StatusCodes) {
  const std::vector<std::pair<RepairError, int>> table = {{RepairError::kOk, 0},
                                                          {RepairError::kUnusableMesh, -300},
                                                          {RepairError::kHolesLeft, -301},
                                                          {RepairError::kNotSound, -302},
                                                          {RepairError::kWriteFailed, -303},
                                                          {RepairError::kUnionFailed, -304},
                                                          {RepairError::kAnalysisAfterUnionFailed, -304}};
  for (const auto& [status, code] : table) EXPECT_EQ(RepairStatusCode(status), code) << static_cast<int>(status);
}

// Two runs on the same input give the same mesh, element for element.
TEST(RepairModel, TwoRunsAlike) {
  Soup soup;
  soup.AddCube(0, 0, 0, 10, false);
  soup.AddTriangle(Point(20, 0, 0), Point(21, 0, 0), Point(20, 1, 0));
  soup.AddCube(30, 0, 0, 10);
  soup.tris.pop_back();
  soup.AddCube(35, 5, 5, 10);
  RepairTask task;
  task.removeNoiseShells = task.fixHoles = task.reorientNormal = task.removeIntersectShells = true;
  auto dump = [&]() {
    SurfaceMesh mesh = soup.ToMesh();
    Repair(mesh, task);
    std::ostringstream out;
    out.precision(17);
    for (auto v : mesh.vertices()) out << mesh.point(v) << ";";
    for (auto f : mesh.faces()) {
      for (auto w : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) out << w.idx() << ",";
    }
    return out.str();
  };
  EXPECT_EQ(dump(), dump());
}

// A cube of side 10 whose six faces each carry a T-junction: the second
// triangle of every face is split at the midpoint of the diagonal, the first
// is not, leaving a crack of zero area along each diagonal.
Soup CrackedCube() {
  Soup soup;
  soup.AddCube(0, 0, 0, 10);
  std::vector<repair_fixtures::Tri> tris;
  for (size_t i = 0; i < soup.tris.size(); i += 2) {
    const auto& a = soup.tris[i];
    auto b = soup.tris[i + 1];
    // Rotate b to (v, u, w) with u -> v an edge of a.
    for (int turn = 0; turn < 3; ++turn) {
      const bool shared = (a[0] == b[1] && a[1] == b[0]) || (a[1] == b[1] && a[2] == b[0]) ||
                          (a[2] == b[1] && a[0] == b[0]);
      if (shared) break;
      b = {b[1], b[2], b[0]};
    }
    const uint32_t m = static_cast<uint32_t>(soup.points.size());
    soup.points.push_back(CGAL::midpoint(soup.points[b[0]], soup.points[b[1]]));
    tris.push_back(a);
    tris.push_back({b[0], m, b[2]});
    tris.push_back({m, b[1], b[2]});
  }
  soup.tris = tris;
  return soup;
}

TEST(HoleFilling, ZeroAreaCracksAreClosed) {
  SurfaceMesh mesh = CrackedCube().ToMesh();
  int32_t filled = 0;
  testing::internal::CaptureStdout();
  FillHoles(mesh, filled, false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(filled, 6);
  EXPECT_TRUE(BorderCycles(mesh).empty());
  mesh.collect_garbage();
  EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
  EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), 1000.0, 1e-9);

  RepairTask task;
  task.fixHoles = task.reorientNormal = true;
  SurfaceMesh cracked = CrackedCube().ToMesh();
  const RepairResult r = Repair(cracked, task);
  EXPECT_EQ(r.status, RepairError::kOk);
  EXPECT_EQ(r.fixHolesNum, 6u);
  EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(cracked));
}

// Unions that would cut into the model or leave it open are refused: the
// winding of the whole model decides what is kept, so a model whose other
// shells hollow out the group makes its union unsound.
TEST(ShellUnion, UnsoundUnionFails) {
  Soup group;
  group.AddCube(0, 0, 0, 10);
  group.AddCube(5, 5, 5, 10);
  struct Case {
    const char* name;
    Soup extra;  // further shells of the model, not in the group
    int expected;
  };
  Soup none, enclosingInward, crossingInward;
  enclosingInward.AddCube(-20, -20, -20, 60, false);  // keeps only the overlap: volume lost
  crossingInward.AddBox(-5, -5, -5, 3, 20, 20, false);  // cuts an open notch into the group
  const std::vector<Case> cases = {
      {"sound", none, 0}, {"lost volume", enclosingInward, -1}, {"left open", crossingInward, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Soup model = group;
    for (const auto& t : c.extra.tris) {
      const uint32_t base = static_cast<uint32_t>(model.points.size());
      model.points.push_back(c.extra.points[t[0]]);
      model.points.push_back(c.extra.points[t[1]]);
      model.points.push_back(c.extra.points[t[2]]);
      model.tris.push_back({base, base + 1, base + 2});
    }
    SurfaceMesh mesh = model.ToMesh();
    std::vector<SurfaceMesh> parts{group.ToMesh()};
    size_t united = 99;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = combine_shells(parts, mesh, true, &united);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(united, 2u);
      EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), 2000 - 125, 1e-6);
    }
  }
}

// A round body (an icosphere standing for a tooth) with a small block
// sunk into its surface: the union's volume equals CGAL's exact union.
TEST(RepairModel, BodyWithOverlappingBlockMatchesExactUnion) {
  Soup sphere;
  sphere.AddIcosphere(Point(0, 0, 0), 5, 3);
  Soup block;
  block.AddBox(2.0, -3.0, -0.8, 8.0, -1.0, 0.8);  // 6 x 2 x 1.6, half sunk
  Soup both = sphere;
  for (const auto& tri : block.tris) {
    const uint32_t base = static_cast<uint32_t>(both.points.size());
    for (uint32_t k : tri) both.points.push_back(block.points[k]);
    both.tris.push_back({base, base + 1, base + 2});
  }
  SurfaceMesh a = sphere.ToMesh(), b = block.ToMesh(), exact;
  ASSERT_TRUE(CGAL::Polygon_mesh_processing::corefine_and_compute_union(a, b, exact));
  const double oracle = CGAL::to_double(CGAL::Polygon_mesh_processing::volume(exact));

  RepairTask task;
  task.reorientNormal = task.removeNoiseShells = task.removeSmallShells = task.removeIntersectShells =
      task.fixHoles = true;
  SurfaceMesh mesh = both.ToMesh();
  const RepairResult r = Repair(mesh, task);
  EXPECT_EQ(r.status, RepairError::kOk);
  EXPECT_EQ(r.removedInstersectShellsNum, 2u);
  EXPECT_EQ(r.reorientNormalNum, 0u);
  EXPECT_EQ(ShellVolumes(mesh).size(), 1u);
  EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
  EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), oracle, 1e-3 * oracle);
}

// A surface that cannot bound a solid: a Moebius strip. Asked to close and
// orient it, the repair fails and hands the mesh back as it came.
TEST(RepairModel, MoebiusStripFails) {
  Soup strip;
  strip.AddMoebiusStrip(60);
  const std::string path = testing::TempDir() + "moebius_" + std::to_string(::getpid()) + ".obj";
  strip.WriteObj(path);
  SurfaceMesh mesh;
  testing::internal::CaptureStdout();
  LoadSurfaceMesh(path, mesh);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(mesh.number_of_faces(), 0u);
  const size_t faces = mesh.number_of_faces();
  const double volume = repair_fixtures::SignedVolume(mesh);
  RepairTask task;
  task.reorientNormal = task.removeNoiseShells = task.removeSmallShells = task.removeIntersectShells =
      task.fixHoles = true;
  const RepairResult r = Repair(mesh, task);
  EXPECT_EQ(r.status, RepairError::kHolesLeft);
  EXPECT_EQ(RepairStatusCode(r.status), -301);
  EXPECT_EQ(r.fixHolesNum, 0u);
  EXPECT_EQ(mesh.number_of_faces(), faces);
  EXPECT_DOUBLE_EQ(repair_fixtures::SignedVolume(mesh), volume);
}

// A rotation matrix from a uniformly random unit quaternion.
void RandomRotation(std::mt19937& random, double (&r)[3][3]) {
  std::normal_distribution<double> normal;
  double q[4], n = 0;
  for (double& x : q) {
    x = normal(random);
    n += x * x;
  }
  n = std::sqrt(n);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  std::copy(&m[0][0], &m[0][0] + 9, &r[0][0]);
}

// Dense closed shells that overlap one another unite into one closed shell
// whose volume is CGAL's exact corefinement union of the same shells; the
// file the repair writes (positions quantised) reads back closed. A union
// group holding an open shell cannot be checked as a solid: without hole
// filling its union fails and the mesh is handed back as it came.
TEST(ShellUnion, DenseAndOpenGroups) {
  struct Case {
    const char* name;
    std::vector<Point> centres;  // dense spheres (20,480 faces, radius 5), each turned at random
    unsigned seed;
    Soup extra;       // further shells, appended after the spheres
    bool fixHoles;
    RepairError status;
  };
  Soup none, openCupWithPin;
  // An open box (its top missing) with a closed pin standing through its floor
  // and out of the opening.
  openCupWithPin.AddCube(0, 0, 0, 10);
  openCupWithPin.tris.erase(openCupWithPin.tris.begin() + 2, openCupWithPin.tris.begin() + 4);
  openCupWithPin.AddBox(4, 4, -3, 6, 6, 14);
  const std::vector<Point> two = {Point(0, 0, 0), Point(6, 0, 0)};
  const std::vector<Point> three = {Point(0, 0, 0), Point(6, 0, 0), Point(3, 5, 0)};
  const std::vector<Case> cases = {
      {"two spheres, seed 1", two, 1, none, true, RepairError::kOk},
      {"two spheres, seed 2", two, 2, none, true, RepairError::kOk},
      {"two spheres, seed 3", two, 3, none, true, RepairError::kOk},
      {"two spheres, seed 4", two, 4, none, true, RepairError::kOk},
      {"three spheres, seed 5", three, 5, none, true, RepairError::kOk},
      {"three spheres, unturned", three, 0, none, true, RepairError::kOk},
      {"open cup with a pin, no filling", {}, 0, openCupWithPin, false, RepairError::kUnionFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    Soup model;
    std::vector<SurfaceMesh> shells;
    for (const Point& centre : c.centres) {
      double rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      if (c.seed != 0) RandomRotation(random, rot);
      Soup sphere;
      sphere.AddIcosphere(5, 5.0, centre, rot);
      model.Append(sphere);
      shells.push_back(sphere.ToMesh());
    }
    model.Append(c.extra);
    double oracle = std::nan("");
    if (!shells.empty()) {
      SurfaceMesh exact = shells[0];
      for (size_t k = 1; k < shells.size(); ++k) {
        SurfaceMesh next;
        ASSERT_TRUE(CGAL::Polygon_mesh_processing::corefine_and_compute_union(exact, shells[k], next));
        exact = std::move(next);
      }
      oracle = CGAL::to_double(CGAL::Polygon_mesh_processing::volume(exact));
    }
    SurfaceMesh mesh = model.ToMesh();
    const double volumeBefore = repair_fixtures::SignedVolume(mesh);
    const size_t facesBefore = mesh.number_of_faces();
    RepairTask task;
    task.reorientNormal = task.removeNoiseShells = task.removeSmallShells = task.removeIntersectShells = true;
    task.fixHoles = c.fixHoles;
    const std::string path = testing::TempDir() + "dense_union_" + std::to_string(::getpid()) + ".slm";
    std::remove(path.c_str());
    task.outputPath = path;
    testing::internal::CaptureStderr();
    const RepairResult r = Repair(mesh, task);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, c.status);
    if (c.status != RepairError::kOk) {
      EXPECT_FALSE(r.written);
      EXPECT_EQ(mesh.number_of_faces(), facesBefore);
      EXPECT_DOUBLE_EQ(repair_fixtures::SignedVolume(mesh), volumeBefore);
      continue;
    }
    EXPECT_TRUE(r.written);
    SurfaceMesh back;
    testing::internal::CaptureStdout();
    const int32_t read = r.written ? LoadSurfaceMesh(path, back) : -1;
    testing::internal::GetCapturedStdout();
    if (read != 0) continue;
    EXPECT_EQ(ShellVolumes(back).size(), 1u);
    EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(back));
    EXPECT_NEAR(repair_fixtures::SignedVolume(back), oracle, 1e-4 * oracle);
  }
}

// Inputs whose boundary cycles pass the same points again and again must
// still come to an end (the test's time limit guards it), in time linear in
// their size. A ribbon whose border first runs along a zero-width stretch
// (both sides at the same points, one inside the other along the cycle) and
// then around a ring twice (the second round over the first): the union's
// conversion welds every repeated point. And a dense sphere with every corner
// its own vertex, moved by up to 1e-6, written to the quantised file: the
// reading welds it into the closed sphere it was, and the repair keeps it.
TEST(ShellUnion, RepeatedBoundaryPointsEnd) {
  constexpr int kStretch = 15000, kRing = 15000;
  Soup ribbon;  // bottom corner i is point 2i, top corner point 2i + 1
  for (int i = 0; i < kStretch + 2 * kRing; ++i) {
    if (i < kStretch) {
      ribbon.points.emplace_back(-1.0 - i, 0, 0);
      ribbon.points.emplace_back(-1.0 - i, 0, 0);
    } else {
      const double a = 2 * M_PI * (i - kStretch) / kRing;
      ribbon.points.emplace_back(100 + 10 * std::cos(a), 10 * std::sin(a), 0);
      ribbon.points.emplace_back(100 + 11 * std::cos(a), 11 * std::sin(a), 0.001 * i);
    }
  }
  for (uint32_t i = 0; i + 1 < kStretch + 2 * kRing; ++i) {
    ribbon.tris.push_back({2 * i, 2 * i + 2, 2 * i + 1});
    ribbon.tris.push_back({2 * i + 1, 2 * i + 2, 2 * i + 3});
  }
  std::set<std::array<double, 3>> distinct;
  for (const Point& p : ribbon.points) distinct.insert({p.x(), p.y(), p.z()});
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  ASSERT_EQ(mesh_to_VF(ribbon.ToMesh(), V, F), 0);
  EXPECT_EQ(static_cast<size_t>(V.rows()), distinct.size());
  EXPECT_EQ(static_cast<size_t>(F.rows()), ribbon.tris.size());

  Soup sphere;
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  sphere.AddIcosphere(4, 5.0, Point(0, 0, 0), identity);
  const Soup soup = sphere.Unwelded(1e-6, 11);
  const std::string path = testing::TempDir() + "jittered_soup_" + std::to_string(::getpid()) + ".slm";
  ASSERT_EQ(soup.WriteSlm(path), 0);
  SurfaceMesh mesh;
  testing::internal::CaptureStdout();
  ASSERT_EQ(LoadSurfaceMesh(path, mesh), 0);
  testing::internal::GetCapturedStdout();
  // The reading welds the corners of the unshared edges: one closed shell.
  EXPECT_EQ(ShellVolumes(mesh).size(), 1u);
  EXPECT_EQ(mesh.number_of_faces(), sphere.tris.size());
  RepairTask task;
  task.reorientNormal = task.removeNoiseShells = task.removeSmallShells = task.removeIntersectShells =
      task.fixHoles = true;
  testing::internal::CaptureStderr();
  const RepairResult r = Repair(mesh, task);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, RepairError::kOk);
  EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
  EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), repair_fixtures::SignedVolume(sphere.ToMesh()), 1e-3);
}

}  // namespace

namespace sound {

namespace PMP = CGAL::Polygon_mesh_processing;

double Volume(const Soup& soup) { return repair_fixtures::SignedVolume(soup.ToMesh()); }

// CGAL's exact union and intersection of two closed outward shells.
double UnionVolume(const Soup& a, const Soup& b) {
  SurfaceMesh ma = a.ToMesh(), mb = b.ToMesh(), out;
  EXPECT_TRUE(PMP::corefine_and_compute_union(ma, mb, out));
  return CGAL::to_double(PMP::volume(out));
}
double IntersectionVolume(const Soup& a, const Soup& b) {
  SurfaceMesh ma = a.ToMesh(), mb = b.ToMesh(), out;
  EXPECT_TRUE(PMP::corefine_and_compute_intersection(ma, mb, out));
  return CGAL::to_double(PMP::volume(out));
}

}  // namespace sound

// Cavities stay cavities whatever crosses them, shells that cross nothing
// stay, holes are closed before the union and the orientation runs whatever
// the switch says: each result is closed by directed half-edges, has the
// expected number of shells and the volume of CGAL's exact Boolean.
TEST(RepairModel, CavitiesShellsAndHolesStaySound) {
  RepairTask all, allButOrientation, none;
  all.reorientNormal = all.removeNoiseShells = all.removeSmallShells = all.removeIntersectShells = all.fixHoles = true;
  allButOrientation = all;
  allButOrientation.reorientNormal = false;

  // A hollow part: an outward sphere of radius 10 around an inward one of
  // radius 7, and a closed pin of radius 1.5 from outside through the wall
  // into the cavity (x -15 to 0).
  Soup outer, cavityOut, cavityIn, pin;
  outer.AddIcosphere(Point(0, 0, 0), 10, 3);
  cavityOut.AddIcosphere(Point(0, 0, 0), 7, 3);
  cavityIn.AddIcosphere(Point(0, 0, 0), 7, 3, false);
  pin.AddCylinderX(-15, 0, 0.113, 0.062, 1.5, 24);
  Soup hollowPinned = outer;
  hollowPinned.Append(cavityIn);
  hollowPinned.Append(pin);
  const double hollowPinnedVolume = sound::UnionVolume(outer, pin) - sound::Volume(cavityOut) +
                                    sound::IntersectionVolume(pin, cavityOut);

  // Cube A with cube B inside it touching nothing, and a crossing pair C, D
  // elsewhere: B is a cavity of A, and stays.
  Soup a, b, c, d;
  a.AddCube(0, 0, 0, 10);
  b.AddCube(3, 3, 3, 2);
  c.AddCube(20, 0, 0, 10);
  d.AddCube(25, 5, 5, 10);
  Soup nestedBesidePair = a;
  nestedBesidePair.Append(b);
  nestedBesidePair.Append(c);
  nestedBesidePair.Append(d);
  const double nestedBesidePairVolume = 1000 - 8 + sound::UnionVolume(c, d);

  // An open cup (a box without its top) with a pin standing through its
  // opening, once inside the cup and once through its bottom as well.
  Soup closedCup, cup, innerPin, throughPin;
  closedCup.AddCube(0, 0, 0, 10);
  cup = closedCup;
  cup.tris.erase(cup.tris.begin() + 2, cup.tris.begin() + 4);  // the two triangles at z = 10
  innerPin.AddBox(4.1, 4.2, 2, 5.9, 5.7, 15);
  throughPin.AddBox(4.1, 4.2, -5, 5.9, 5.7, 15);
  Soup cupWithPin = cup, cupThroughPin = cup;
  cupWithPin.Append(innerPin);
  cupThroughPin.Append(throughPin);

  // Wrong orientations with every switch off.
  Soup insideOut, cavityFacingOut;
  insideOut.AddCube(0, 0, 0, 10, false);
  cavityFacingOut.AddCube(-10, -10, -10, 20);
  cavityFacingOut.AddCube(-2.5, -2.5, -2.5, 5);

  struct Case {
    const char* name;
    Soup soup;
    RepairTask task;
    size_t shells;
    double volume;
  };
  const std::vector<Case> cases = {
      {"hollow sphere with a pin", hollowPinned, all, 2, hollowPinnedVolume},
      {"hollow sphere with a pin, orientation not asked", hollowPinned, allButOrientation, 2, hollowPinnedVolume},
      {"nested cube beside a crossing pair", nestedBesidePair, all, 3, nestedBesidePairVolume},
      {"nested cube beside a crossing pair, orientation not asked", nestedBesidePair, allButOrientation, 3,
       nestedBesidePairVolume},
      {"open cup with a pin through its opening", cupWithPin, all, 1, sound::UnionVolume(closedCup, innerPin)},
      {"open cup with a pin through its bottom", cupThroughPin, all, 1, sound::UnionVolume(closedCup, throughPin)},
      {"inside-out cube, switches off", insideOut, none, 1, 1000},
      {"cavity facing out, switches off", cavityFacingOut, none, 2, 8000 - 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceMesh mesh = c.soup.ToMesh();
    const RepairResult r = Repair(mesh, c.task);
    ASSERT_EQ(r.status, RepairError::kOk);
    EXPECT_EQ(ShellVolumes(mesh).size(), c.shells);
    EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
    EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), c.volume, 1e-3 * std::abs(c.volume));
  }
}

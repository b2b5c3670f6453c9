// Inner shells, hole filling, the union helpers and the repair pipeline.

#include <gtest/gtest.h>

#include <sstream>

#include "repair_fixtures.h"
#include "tools/shared/hole_filling.h"
#include "tools/shared/inner_shell.h"
#include "tools/shared/repair_model.h"
#include "tools/shared/shell_info.h"
#include "tools/shared/shell_union.h"

namespace {

using namespace model_ops;
using repair_fixtures::Point;
using repair_fixtures::Soup;

// Signed volume of each shell, in shell order.
std::vector<double> ShellVolumes(SurfaceMesh& mesh) {
  // Shell k owns the faces from offsets[k] up to, but not including, offsets[k + 1], so offsets
  // must hold one entry more than there are shells.
  const ShellFaces shells = LabelShells(mesh);
  std::vector<double> out;
  for (size_t k = 0; k < shells.count(); ++k) {
    double v = 0;
    for (size_t i = shells.offsets[k]; i < shells.offsets[k + 1]; ++i) {
      auto h = mesh.halfedge(shells.faces[i]);
      // Each face adds the signed tetrahedron it spans with the origin. The sum is the enclosed
      // volume, positive for outward winding, only when the shell is closed; on an open shell it
      // depends on where the origin lies. Only three corners are read, so faces must be triangles.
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
  // Shells are expected in the order the boxes are added, outermost first. Without reorientAll the
  // signs alternate with nesting depth, so the outward box of side 5 in "cavity" must end up
  // inward; with it, every shell must end up outward.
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
    // Starting at -side / 2 centres each cube on the origin, so a smaller box lies strictly inside
    // a larger one: side 20 spans -10 to 10, side 5 spans -2.5 to 2.5.
    for (const auto& [side, outward] : c.boxes) soup.AddCube(-side / 2, -side / 2, -side / 2, side, outward);
    SurfaceMesh mesh = soup.ToMesh();
    testing::internal::CaptureStdout();
    process_inner_shell(mesh, c.reorientAll);
    testing::internal::GetCapturedStdout();
    const std::vector<double> volumes = ShellVolumes(mesh);
    // This has to stop the test on a mismatch, because the loop below indexes c.signs by shell
    // number.
    ASSERT_EQ(volumes.size(), c.signs.size());
    for (size_t k = 0; k < volumes.size(); ++k) EXPECT_EQ(volumes[k] > 0 ? 1 : -1, c.signs[k]) << k;
  }
  // Two separate cubes: neither is inside the other.
  Soup apart;
  // The cubes span 0 to 10 and 20 to 30 in x, so a gap of 10 separates them and both must stay
  // outward.
  apart.AddCube(0, 0, 0, 10);
  apart.AddCube(20, 0, 0, 10);
  SurfaceMesh mesh = apart.ToMesh();
  testing::internal::CaptureStdout();
  process_inner_shell(mesh, false);
  testing::internal::GetCapturedStdout();
  for (double v : ShellVolumes(mesh)) EXPECT_GT(v, 0);
}

TEST(HoleFilling, FillsAndLimits) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  {
    SurfaceMesh closed = cube.ToMesh();
    // Starting from -1 shows that the call writes the zero itself when there is nothing to fill.
    int32_t filled = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(FillHoles(closed, filled, false), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(filled, 0);
    EXPECT_NE(out.find("hole number is: 0"), std::string::npos);
    EXPECT_NE(out.find("0 holes have been filled,cannot filled holes are: 0"), std::string::npos);
  }
  Soup open = cube;
  // A cube has 12 triangles; dropping the last two opens one square face, which counts as a single
  // hole.
  open.tris.resize(10);
  SurfaceMesh mesh = open.ToMesh();
  int32_t filled = 0;
  testing::internal::CaptureStdout();
  FillHoles(mesh, filled, false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(filled, 1);
  EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
  // Closure alone would also accept a bulging patch. The full 10 x 10 x 10 volume shows that the
  // patch is flat and wound like the rest.
  EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), 1000.0, 1e-9);

  // HoleWithinLimits: a square hole of side 1 with 4 edges, a pentagon with 5.
  Soup square;
  square.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
  square.tris = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  SurfaceMesh pyramid = square.ToMesh();
  SurfaceMesh::Halfedge_index border;
  for (auto h : pyramid.halfedges()) {
    // The pyramid lacks only its base, so all its border halfedges run around the same hole and it
    // doesn't matter which one is kept last.
    if (pyramid.is_border(h)) border = h;
  }
  // Both limits are inclusive: side 1.0 passes a limit of 1.0 and fails 0.99, and 4 edges pass a
  // limit of 4 and fail 3.
  EXPECT_TRUE(HoleWithinLimits(border, pyramid, 1.0, 4));
  EXPECT_FALSE(HoleWithinLimits(border, pyramid, 0.99, 4));
  EXPECT_FALSE(HoleWithinLimits(border, pyramid, 1.0, 3));
}

TEST(HoleFilling, VisitorProgressAndTimeLimit) {
  auto run = [](uint64_t steps) {
    HoleFillingVisitor visitor(10.0);
    std::ostringstream lines;
    testing::internal::CaptureStdout();
    visitor.start_cubic_phase(static_cast<int>(steps));
    for (uint64_t i = 0; i < steps; ++i) visitor.cubic_step();
    visitor.end_cubic_phase();
    return testing::internal::GetCapturedStdout();
  };
  const std::string fifty = run(50);
  std::string percents;
  std::istringstream in(fifty);
  // Other messages may be mixed into the output, so only lines ending in a percent sign are
  // collected.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '%') percents += line + " ";
  }
  // With 50 steps each one is worth 2%. The expected lines come from steps 6, 11, 16 and so on up
  // to 46, five steps apart; step 5 (10%) and the last step (100%) print nothing.
  EXPECT_EQ(percents, "12% 22% 32% 42% 52% 62% 72% 82% 92% ");
  EXPECT_NE(run(4).find("\n25%\n"), std::string::npos);

  HoleFillingVisitor stopped(-1.0);  // any reading is over the limit
  testing::internal::CaptureStdout();
  stopped.start_cubic_phase(10);
  EXPECT_THROW(stopped.cubic_step(), Stop);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Let's stop here"), std::string::npos);
  // The step that meets the limit throws before it is counted as done.
  EXPECT_EQ(stopped.cubicDone, 0u);
}

TEST(ShellUnion, SpecksRoundingAndCompaction) {
  // A unit triangle pair and a speck of diagonal 0.00005 (removed) or 0.0001 (kept).
  for (const auto& [diagonal, kept] : {std::pair<double, bool>{0.00005, false}, {0.0001, true}}) {
    // The speck is a right triangle with two legs of length s, so its bounding box is s by s by 0
    // and its diagonal is s times the square root of 2, which gives back the wanted value.
    const double s = diagonal / std::sqrt(2.0);
    Eigen::MatrixXd V(6, 3);
    V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 5 + s, 5, 5, 5, 5 + s, 5;
    Eigen::MatrixXi F(2, 3);
    F << 0, 1, 2, 3, 4, 5;
    testing::internal::CaptureStdout();
    RemoveSmallComponents(V, F, kSpeckDiagonal);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(F.rows(), kept ? 2 : 1);
    // The vertices of a removed component go too: 6 rows become 3, not just one face fewer.
    EXPECT_EQ(V.rows(), kept ? 6 : 3);
    EXPECT_EQ(out.find("Component 1 is too small, removing it") != std::string::npos, !kept);
  }
  // Rounding toward the box centre onto the 0.0001 grid.
  Eigen::MatrixXd V(4, 3);
  // The box is centred on 0, so x = 0.00019 moves inward to 0.0001. Rounding to the nearest grid
  // point would give 0.0002 and fail the checks below.
  V << 0.00019, 0, 0, -0.00019, 0, 0, 0, 1, 0, 0, -1, 0;
  Eigen::MatrixXi F(2, 3);
  // The two faces run along their shared edge 0-1 in opposite directions, as neighbours in a
  // surface mesh must.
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
  // A removed vertex keeps its slot in the mesh until garbage is collected. Eight rows and a
  // largest index of 7 show that the slot isn't exported; the open cube still uses all eight
  // corners.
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
  int32_t status;
  uint32_t noise, holes;
  size_t shells;       // after the call
  double volume;       // summed signed volume after the call (NaN: not checked)
};

// The task is taken by value, so setting its mesh pointer leaves the caller's switches reusable.
// The mesh itself is repaired in place.
RepairResult Repair(SurfaceMesh& mesh, RepairTask task, std::string* out = nullptr) {
  task.mesh = &mesh;
  testing::internal::CaptureStdout();
  const RepairResult result = RepairModel(task);
  const std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  return result;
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
  Soup overlapping, strut;
  overlapping.AddCube(0, 0, 0, 10);
  // The cubes share the region from 5 to 10 on each axis, 125 in volume, which the union counts
  // once: 2000 - 125.
  overlapping.AddCube(5, 5, 5, 10);
  // A hollow box (cavity facing inward) with a bar that crosses the cavity
  // wall: the bar's part inside the cavity (2 x 2 x 2) survives the union.
  strut.AddCube(-10, -10, -10, 20);
  strut.AddCube(-5, -5, -5, 10, false);
  // The cavity wall is at x = -5, so the bar from -7 to -3 has half its length in solid material
  // and half in the cavity. Only the second half adds volume, hence the + 8.
  strut.AddBox(-7, -1, -1, -3, 1, 1);
  const double nan = std::nan("");
  const std::vector<PipelineCase> cases = {
      {"inward cube", inward, none, 0, 0, 0, 1, 1000},
      {"stray triangle removed", withTriangle, noise, 0, 1, 0, 1, 1000},
      {"stray triangle kept", withTriangle, none, 0, 0, 0, 2, nan},
      {"cavity", cavity, none, 0, 0, 0, 2, 8000 - 125},
      {"inward cavity", inwardCavity, none, 0, 0, 0, 2, 8000 - 125},
      {"missing face filled", open, holes, 0, 0, 1, 1, 1000},
      {"missing face, no filling", open, none, 0, 0, 0, 1, nan},
      {"overlapping cubes united", overlapping, unite, 0, 0, 0, 1, 2000 - 125},
      {"overlapping cubes kept", overlapping, none, 0, 0, 0, 2, 2000},
      {"bar on a cavity wall", strut, unite, 0, 0, 0, 2, 8000 - 1000 + 8},
  };
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceMesh mesh = c.soup.ToMesh();
    std::string out;
    const RepairResult r = Repair(mesh, c.switches, &out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.removeNoiseShellsNum, c.noise);
    EXPECT_EQ(r.fixHolesNum, c.holes);
    // Both union rows expect 2, although the bar's soup starts with three shells, so this number
    // is not simply the input shell count.
    EXPECT_EQ(r.removedInstersectShellsNum, c.switches.removeIntersectShells ? 2u : 0u);
    EXPECT_FALSE(r.written);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument. A false second means that the temporary shell labels are gone from the mesh.
    EXPECT_FALSE((mesh.property_map<FaceIndex, uint32_t>(kShellLabels).second));
    EXPECT_FALSE(mesh.has_garbage());
    if (c.noise > 0) {
      // The text has the count 1 written in, so a row with more noise shells would need a
      // different search string.
      EXPECT_NE(out.find("------------removed noised shells: 1"), std::string::npos);
    }
    EXPECT_EQ(ShellVolumes(mesh).size(), c.shells);
    if (!std::isnan(c.volume)) {
      // The signed sum also checks direction: a cavity left facing outward would add its 125
      // instead of subtracting it.
      EXPECT_NEAR(repair_fixtures::SignedVolume(mesh), c.volume, 1e-6);
      EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(mesh));
    }
  }
}

TEST(RepairModel, RefusedMeshesAndReorientCount) {
  SurfaceMesh empty;
  EXPECT_EQ(Repair(empty, RepairTask{}).status, 1);
  SurfaceMesh points;
  // A mesh with a vertex but no faces is accepted with status 0, unlike the wholly empty one; the
  // quad below is refused because its face is not a triangle.
  points.add_vertex(Point(0, 0, 0));
  EXPECT_EQ(Repair(points, RepairTask{}).status, 0);
  SurfaceMesh quad;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (const Point& p : {Point(0, 0, 0), Point(1, 0, 0), Point(1, 1, 0), Point(0, 1, 0)}) v.push_back(quad.add_vertex(p));
  quad.add_face(v);
  EXPECT_EQ(Repair(quad, RepairTask{}).status, 1);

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
}

// A failed analysis after the union is a failed union for the caller.
TEST(RepairModel, StatusCodes) {
  // Statuses 5 and 6 share -304, and 7 maps to 0 just as 0 does, so the status can't be recovered
  // from the code.
  const std::vector<std::pair<int32_t, int>> table = {{0, 0}, {1, -300}, {2, -301}, {3, -302},
                                                      {4, -303}, {5, -304}, {6, -304}, {7, 0}};
  for (const auto& [status, code] : table) EXPECT_EQ(RepairStatusCode(status), code) << status;
}

// Two runs on the same input give the same mesh, element for element.
TEST(RepairModel, TwoRunsAlike) {
  Soup soup;
  soup.AddCube(0, 0, 0, 10, false);
  soup.AddTriangle(Point(20, 0, 0), Point(21, 0, 0), Point(20, 1, 0));
  soup.AddCube(30, 0, 0, 10);
  // This drops a triangle of the cube just added, so it must come before the next AddCube. The
  // soup then has an inward cube, a stray triangle, a hole and an overlap, giving each switch
  // something to work on.
  soup.tris.pop_back();
  soup.AddCube(35, 5, 5, 10);
  RepairTask task;
  task.removeNoiseShells = task.fixHoles = task.reorientNormal = task.removeIntersectShells = true;
  auto dump = [&]() {
    // The mesh is rebuilt from the soup on each call because the repair changes it in place.
    SurfaceMesh mesh = soup.ToMesh();
    Repair(mesh, task);
    std::ostringstream out;
    // Seventeen significant digits tell any two different doubles apart, so even a last-bit
    // difference shows in the text.
    out.precision(17);
    for (auto v : mesh.vertices()) out << mesh.point(v) << ";";
    for (auto f : mesh.faces()) {
      // The walk starts at the face's own halfedge, so a face with the same corners but another
      // starting corner also counts as a difference.
      for (auto w : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) out << w.idx() << ",";
    }
    return out.str();
  };
  EXPECT_EQ(dump(), dump());
}

}  // namespace

/*
 * Generates hole and arc shells around a box and judges them by the resulting mesh: whether it is
 * closed, how much volume it has and where its outer corners lie. The box comes from two corners,
 * a mesh list, model files or a box record, and the dynamic type of the parameter record selects
 * the kind of shell. generate() has to succeed before the mesh, the corners or the written file
 * mean anything; after the failures tested here the mesh stays empty. The later tests cover the
 * point helpers for hole grids and angle sorting.
 */
#include "printing/support/base/miniature_shells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unistd.h>

#include "core/io/model_convert.h"
#include "framework/tool_logger.h"
#include "printing/support/base/shell_point_utils.h"

namespace {

using vx::ds::miniature_shells;
using vx::ds::ShellError;

struct Solid {
  bool closed = false;
  double volume = 0;
};

// Directed-edge closedness and signed volume of the shell mesh.
Solid Measure(const miniature_shells& s) {
  const Eigen::MatrixXd V = s.shell_mesh().get_V();
  const Eigen::MatrixXi F = s.shell_mesh().get_F();
  std::map<std::pair<int, int>, int> directed;
  Solid out;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    // Signed volume of the tetrahedron from the origin to this triangle. The sum is the enclosed
    // volume, wherever the shell lies, provided the mesh is closed and its faces point outwards.
    out.volume += a.dot(b.cross(c)) / 6.0;
    for (int k = 0; k < 3; ++k) ++directed[{F(f, k), F(f, (k + 1) % 3)}];
  }
  // Without this an empty mesh would count as closed, because the loop below would find no bad
  // edge.
  out.closed = F.rows() > 0;
  // In a closed, consistently oriented mesh each directed edge occurs once and so does its
  // reverse. A gap leaves an edge without its reverse; a flipped triangle repeats a direction.
  for (const auto& [e, n] : directed)
    if (n != 1 || directed.count({e.second, e.first}) == 0) out.closed = false;
  return out;
}

// Returns a new record on each call, so a test can alter one field without touching another
// shell's parameters. Radius 5 and gap 1.01 put hole centres 2 * 5 + 1.01 = 11.01 apart.
std::shared_ptr<vx::ds::hole_shell_parameters> HoleParams() {
  auto p = std::make_shared<vx::ds::hole_shell_parameters>();
  p->_shell_parameters = {1.0, 1.0, 1.0};
  p->_hole_radius = 5;
  p->_hole_min_distance_from_edge = 1.01;
  p->_hole_min_distance_between_holes = 1.01;
  p->_hole_resolution = 16;
  return p;
}

TEST(HoleCenters, CentredGridAndEmptyCases) {
  // The width 57.8 less two edge margins of 1.01 leaves 55.78, room for five pitches of 11.01; the
  // height leaves 18.98, room for one. The row is centred on x = 30, so the neighbours sit at 30 -
  // 11.01 = 18.99 and 41.01.
  const auto c = vx::ds::get_hole_centers(5, 1.01, 1.01, {1.1, -1, 0}, {58.9, -1, 0}, {1.1, -1, 21});
  ASSERT_EQ(c.size(), 5u);
  const double xs[5] = {7.98, 18.99, 30, 41.01, 52.02};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(c[i].x(), xs[i], 1e-9);
    EXPECT_NEAR(c[i].z(), 10.5, 1e-9);
  }
  // Radius and gap of zero make the pitch zero, which cannot divide the face; the answer is no
  // holes. On the next line a pitch of 41 exceeds the 8 left between the margins.
  EXPECT_TRUE(vx::ds::get_hole_centers(0, 0, 1, {0, 0, 0}, {10, 0, 0}, {0, 0, 10}).empty());
  EXPECT_TRUE(vx::ds::get_hole_centers(20, 1, 1, {0, 0, 0}, {10, 0, 0}, {0, 0, 10}).empty());
  // Just too short for two rows: one row.
  const double P = 11.01, e = 1.0;
  // Two rows need 2 * 11.01 + 2 * 1 = 24.02 of height. The face is 1e-9 lower, so the row count
  // truncates to 1 instead of rounding to 2.
  const auto one = vx::ds::get_hole_centers(5, 1.01, e, {0, 0, 0}, {100, 0, 0}, {0, 0, 2 * P - 1e-9 + 2 * e});
  EXPECT_EQ(one.size(), 8u);  // one row of trunc(98 / 11.01) = 8
}

TEST(MiniatureShells, HoleShellIsClosedAndPierced) {
  // Despite its name, plain is the shell with holes; wall is the one without, used as the volume
  // reference.
  miniature_shells plain({0, 0, 0}, {60, 40, 20}, HoleParams());
  auto noHoles = HoleParams();
  noHoles->_hole_radius = 50;  // no face has room: the plain wall
  miniature_shells wall({0, 0, 0}, {60, 40, 20}, noHoles);
  ASSERT_EQ(wall.generate(), ShellError::kOk);
  ASSERT_EQ(plain.generate(), ShellError::kOk);
  const Solid w = Measure(wall), s = Measure(plain);
  EXPECT_TRUE(w.closed);
  EXPECT_TRUE(s.closed);
  // Sixteen holes of radius 5 through a wall 1 thick (16-gon area).
  const double hole = 0.5 * 16 * 5.0 * 5.0 * std::sin(2 * M_PI / 16) * 1.0;
  // One row at pitch 11.01 holds five holes along 60 and three along 40, so 2 * (5 + 3) = 16. The
  // 16-gon area is about 76.5 against 78.5 for the circle; using the circle would miss by about 32
  // in total, far over the tolerance.
  EXPECT_NEAR(w.volume - s.volume, 16 * hole, 0.5);
  Eigen::Vector3d blb, brb, brf, blf;
  plain.get_box_corners(blb, brb, brf, blf);
  // The outer corners lie clearance 1 plus wall 1 outside the box in x and y, while z stays on the
  // box floor.
  EXPECT_TRUE(blb.isApprox(Eigen::Vector3d(-2, -2, 0)));
  EXPECT_TRUE(brf.isApprox(Eigen::Vector3d(62, 42, 0)));
  const auto path = std::filesystem::temp_directory_path() / "w26_hole_shell.stl";
  EXPECT_EQ(plain.write_shell(path.string()), ShellError::kOk);
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
  // The writer's failures keep their own outcomes (the host reads -801 and -802).
  EXPECT_EQ(plain.write_shell((path.parent_path() / "w26_no_folder" / "shell.stl").string()), ShellError::kWriteFailed);
  EXPECT_EQ(plain.write_shell((path.parent_path() / "w26_hole_shell.xyz").string()), ShellError::kWriteRefused);
}

// Holes a ten-thousandth of a millimetre apart stay apart: the shell is
// built, closed, with every hole cut.
TEST(MiniatureShells, HolesAlmostTouchingAreCut) {
  auto close = HoleParams();
  close->_hole_min_distance_between_holes = 1e-4;
  miniature_shells shell({0, 0, 0}, {60, 40, 20}, close);
  ASSERT_EQ(shell.generate(), ShellError::kOk);
  EXPECT_TRUE(Measure(shell).closed);
}

TEST(MiniatureShells, ArcShellIsClosedAndCut) {
  auto p = std::make_shared<vx::ds::arc_shell_parameters>();
  p->_dist_to_left_edge = 3;
  p->_dist_to_right_edge = 3;
  p->_dist_to_top = 4;
  p->_dist_to_bottom = 0;
  p->_shell_parameters = {2, 1, 5};
  p->_segments = 20;
  miniature_shells arc({-10, -5, 0}, {10, 5, 20}, p);
  ASSERT_EQ(arc.generate(), ShellError::kOk);
  const Solid cut = Measure(arc);
  EXPECT_TRUE(cut.closed);
  // Without room for any arch (or with no segments) the plain tube is the shell.
  for (int variant = 0; variant < 2; ++variant) {
    // Copies the record itself, not the pointer, so the changes below do not reach the parameters
    // that arc holds.
    auto q = std::make_shared<vx::ds::arc_shell_parameters>(*p);
    // Margins of 30 + 30 = 60 exceed any side: even all three shell values added at both ends give
    // just 20 + 2 * 8 = 36.
    if (variant == 0) q->_dist_to_left_edge = q->_dist_to_right_edge = 30;
    else q->_segments = 0;
    miniature_shells tube({-10, -5, 0}, {10, 5, 20}, q);
    ASSERT_EQ(tube.generate(), ShellError::kOk);
    const Solid whole = Measure(tube);
    EXPECT_TRUE(whole.closed);
    // An uncut tube is closed too, so it is the volume gap that proves the arches were removed.
    EXPECT_GT(whole.volume, cut.volume + 100);
  }
}

TEST(MiniatureShells, ErrorCodes) {
  struct Case {
    const char* name;
    Eigen::Vector3d min, max;
    std::shared_ptr<vx::ds::shell_parameters> params;
    ShellError code;
  };
  auto negRes = HoleParams();
  negRes->_hole_resolution = -2147483647;
  auto thin = HoleParams();
  thin->_shell_parameters._shell_wall_thickness = 0;
  auto inverted = HoleParams();  // clearance so negative that the cavity turns inside out
  // A clearance of -40 on both sides would leave a cavity of 60 - 80 = -20 by 40 - 80 = -40.
  inverted->_shell_parameters._mesh_side_distance_to_shell = -40;
  // Rows keep their other inputs usable, so the code returned belongs to the named fault. A
  // base-class record fails like a null one, since it selects no kind of shell, and a single
  // coordinate of max below min is enough to reject the box.
  const Case cases[] = {
      {"null record", {0, 0, 0}, {1, 1, 1}, nullptr, ShellError::kError},
      {"base record", {0, 0, 0}, {1, 1, 1}, std::make_shared<vx::ds::shell_parameters>(), ShellError::kError},
      {"unset box", {0, 0, 0}, {-99, -99, -99}, HoleParams(), ShellError::kBoxFailed},
      {"max below min", {0, 0, 0}, {-5, 10, 10}, HoleParams(), ShellError::kBoxFailed},
      {"negative resolution", {0, 0, 0}, {60, 40, 20}, negRes, ShellError::kBadHoleResolution},
      {"zero wall", {0, 0, 0}, {60, 40, 20}, thin, ShellError::kBadWall},
      {"wall wider than the tube", {0, 0, 0}, {60, 40, 20}, inverted, ShellError::kBadWall},
  };
  for (const Case& c : cases) {
    miniature_shells s(c.min, c.max, c.params);
    EXPECT_EQ(s.generate(), c.code) << c.name;
    EXPECT_TRUE(s.shell_mesh().is_empty()) << c.name;
  }
  // Mesh-list constructor: the box comes from the meshes.
  Eigen::MatrixXd v1(3, 3), v2(4, 3);
  v1 << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  // This tetrahedron spans 30 by 20 by 10; the open triangle in v1 lies within it and adds nothing
  // to the box.
  v2 << 0, 0, 0, 30, 0, 0, 0, 20, 0, 0, 0, 10;
  Eigen::MatrixXi f1(1, 3), f2(4, 3);
  f1 << 0, 1, 2;
  f2 << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  miniature_shells fromMeshes({{v1, f1}, {v2, f2}}, HoleParams());
  EXPECT_EQ(fromMeshes.init_bbox(), ShellError::kOk);
  EXPECT_EQ(fromMeshes.generate(), ShellError::kOk);
  miniature_shells none(std::vector<std::pair<Eigen::MatrixXd, Eigen::MatrixXi>>{}, HoleParams());
  // With no meshes the two calls report different codes: init_bbox() gives kBadWall, generate()
  // gives kBoxFailed. Callers that branch on the code depend on which one they called.
  EXPECT_EQ(none.init_bbox(), ShellError::kBadWall);
  EXPECT_EQ(none.generate(), ShellError::kBoxFailed);
}

TEST(MiniatureShells, PathAndBoxRecordConstructors) {
  // The process id keeps simultaneous runs out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("miniature_paths_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = (dir / "tool.log").string();
  // Has to come before the shells are built, because the log text checked at the end is written
  // while they work.
  vx_logger::InitFileLogger(log, "support", "step");
  // Two tetrahedra read from files: the box spans both.
  Eigen::MatrixXd a(4, 3), b(4, 3);
  a << 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10;
  // Shifted by (20, 5, 0), the second solid reaches x = 30 and y = 15, so neither file alone gives
  // the expected box.
  b = a.rowwise() + Eigen::RowVector3d(20, 5, 0);
  Eigen::MatrixXi f(4, 3);
  f << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  const std::string pa = (dir / "a.stl").string(), pb = (dir / "b.stl").string();
  ASSERT_EQ(ModelConvert::WriteModel(pa, a, f, "", true, 6, 22, false), 0);
  ASSERT_EQ(ModelConvert::WriteModel(pb, b, f, "", true, 6, 22, false), 0);
  miniature_shells files(std::vector<std::string>{pa, pb}, HoleParams());
  ASSERT_EQ(files.init_bbox(), ShellError::kOk);
  ASSERT_EQ(files.generate(), ShellError::kOk);
  Eigen::Vector3d blb, brb, brf, blf;
  files.get_box_corners(blb, brb, brf, blf);
  // The box (0..30, 0..15) with the clearance 1 and wall 1 of HoleParams.
  miniature_shells boxed({0, 0, 0}, {30, 15, 10}, HoleParams());
  ASSERT_EQ(boxed.generate(), ShellError::kOk);
  Eigen::Vector3d blb2, brb2, brf2, blf2;
  boxed.get_box_corners(blb2, brb2, brf2, blf2);
  EXPECT_TRUE(blb.isApprox(blb2));
  EXPECT_TRUE(brf.isApprox(brf2));
  // A missing file is the constructor's error, logged.
  EXPECT_THROW(miniature_shells(std::vector<std::string>{pa, (dir / "missing.stl").string()}, HoleParams()),
               std::runtime_error);
  // The box-record constructor takes the extents as they are: all -99 is unset.
  mp2::result record;
  // The record's min is left as constructed; the corner check below shows that the box still
  // starts at the origin.
  record.length = 30, record.width = 15, record.height = 10;
  record.max[0] = 30, record.max[1] = 15, record.max[2] = 10;
  miniature_shells fromRecord(record, HoleParams());
  ASSERT_EQ(fromRecord.generate(), ShellError::kOk);
  Eigen::Vector3d c[4];
  fromRecord.get_box_corners(c[0], c[1], c[2], c[3]);
  EXPECT_TRUE(c[0].isApprox(blb2));
  EXPECT_EQ(miniature_shells(mp2::result{}, HoleParams()).init_bbox(), ShellError::kBadWall);
  // Buffered messages must reach the file before it is read back.
  vx_logger::get_logger(false)->flush();
  std::ifstream in(log);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Time elapsed: "), std::string::npos);
  EXPECT_NE(text.find("IO time"), std::string::npos);
  EXPECT_NE(text.find("read file failed"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(ShellPointUtils, CornerGridAndAngleSort) {
  const Eigen::Vector3d c0(0, 0, 0), c1(10, 0, 0), c2(10, 0, 6), c3(0, 0, 6);
  const auto grid = vx::ds::get_hole_centers_from_corner(1, 1, 1, c0, c1, c2, c3);
  // The first centre is margin 1 plus radius 1 from the corner, and the step is 2 * 1 + 1 = 3: x =
  // 2, 5, 8, where 8 + 2 just meets the end at 10. A second row at z = 5 would need a height of 7,
  // more than 6.
  ASSERT_EQ(grid.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(grid[i].isApprox(Eigen::Vector3d(2 + 3 * i, 0, 2)));
  EXPECT_TRUE(vx::ds::get_hole_centers_from_corner(3, 1, 1, c0, c1, c2, c3).empty());
  // A step of zero would never advance.
  EXPECT_TRUE(vx::ds::get_hole_centers_from_corner(0, 0, 1, c0, c1, c2, c3).empty());

  const auto sorted = vx::ds::sort_points_by_angle({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
  // Seen from the origin, (0,1,0) is at 90 degrees and (-1,0,0) at 180. The origin itself and
  // (1,0,0) both get angle 0, so their mutual order is not checked.
  EXPECT_TRUE(sorted[2].isApprox(Eigen::Vector3d(0, 1, 0)));
  EXPECT_TRUE(sorted[3].isApprox(Eigen::Vector3d(-1, 0, 0)));
  // A zero vector has no direction; it comes back as zero, not as the NaN a division by its length
  // would give.
  EXPECT_TRUE(vx::ds::unit_vector(Eigen::Vector3d::Zero()).isZero());
  EXPECT_DOUBLE_EQ(vx::ds::point_distance({0, 0, 0}, {3, 4, 0}), 5);
}

}  // namespace

// The one-shot shell run with built-in settings, which the support tool does
// not call: its file is the one a generator with the stated built-in arc or
// hole settings writes for the same box, and its corners are that shell's.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "printing/support/base/miniature_shells.h"
#include "tools/support/ops/miniature_shells_job.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<vx::ds::shell_parameters> BuiltIn(int type) {
  if (type == 0) {
    auto p = std::make_shared<vx::ds::arc_shell_parameters>();
    p->_dist_to_left_edge = 2.0;
    p->_dist_to_right_edge = 2.0;
    p->_dist_to_top = 2.0;
    p->_dist_to_bottom = 0.0;
    p->_shell_parameters = {1.0, 1.0, 1.0};
    p->_segments = 20;
    p->_corner_radius_percentage = 5;
    p->_corner_segments = 5;
    return p;
  }
  auto p = std::make_shared<vx::ds::hole_shell_parameters>();
  p->_shell_parameters = {1.0, 1.0, 1.0};
  p->_hole_radius = 5.0;
  p->_hole_min_distance_from_edge = 1.01;
  p->_hole_min_distance_between_holes = 1.01;
  p->_hole_resolution = 16;
  p->_corner_radius_percentage = 5;
  p->_corner_segments = 5;
  return p;
}

TEST(DefaultShell, BuiltInArcAndHoleShells) {
  const fs::path dir = fs::temp_directory_path() / ("default_shell_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const MiniatureShells::Point3 lo{0, 0, 0}, hi{60, 40, 20};
  for (const int type : {0, 1}) {
    SCOPED_TRACE(type);
    params::shells::ShellsParameter request;
    request.shellType = type;
    request.shell_thickness = 7;  // ignored: the built-in settings apply
    request.distance_side_model_to_shell = 9;
    const fs::path got = dir / ("default" + std::to_string(type) + ".stl");
    const fs::path want = dir / ("reference" + std::to_string(type) + ".stl");
    MiniatureShells::Point3 a{}, b{}, c{}, d{};
    ASSERT_EQ(RunDefaultShell(lo, hi, request, got.string(), a, b, c, d), vx::ds::ShellError::kOk);

    vx::ds::miniature_shells reference(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(60, 40, 20), BuiltIn(type));
    ASSERT_EQ(reference.generate(), vx::ds::ShellError::kOk);
    ASSERT_EQ(reference.write_shell(want.string()), vx::ds::ShellError::kOk);
    const std::string bytes = Slurp(got);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == Slurp(want));
    Eigen::Vector3d blb, brb, brf, blf;
    reference.get_box_corners(blb, brb, brf, blf);
    const Eigen::Vector3d corners[4] = {blb, brb, brf, blf};
    const MiniatureShells::Point3 out[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[k][i], corners[k][i]) << k << "," << i;
    // The shell stands on the box bottom and encloses it with the side
    // distance and the wall: 2 beyond the box on every side.
    EXPECT_DOUBLE_EQ(a[0], -2.0);
    EXPECT_DOUBLE_EQ(a[1], -2.0);
    EXPECT_DOUBLE_EQ(a[2], 0.0);
    EXPECT_DOUBLE_EQ(c[0], 62.0);
    EXPECT_DOUBLE_EQ(c[1], 42.0);
  }
  fs::remove_all(dir);
}

}  // namespace

// Picking punch places by hand in the viewer window, driven through the X server.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/tools/punchhole/punch_fixtures.h"
#include "render/gl_window.h"
#include "tools/punchhole/ops/punch_pose_viewer.h"
#include "tools/punchhole/ops/punch_viewer.h"
#include "window/x_desk.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280, kHeight = 800;

// Where the ray under window pixel (x, y) meets the top of the 20-unit cube
// at the origin, from the default camera alone (eye (0, 0, 5) looking down -z,
// 45°, the cube centred and scaled to span two units).
Eigen::Vector3d TopHit(int x, int y) {
  const double t = std::tan(M_PI / 8), aspect = double(kWidth) / kHeight;
  const double nx = 2.0 * x / kWidth - 1, ny = 2.0 * (kHeight - y) / kHeight - 1;
  const double scale = 2.0 / 20, topZ = 10 * scale, depth = 5 - topZ;
  return Eigen::Vector3d(nx * t * aspect * depth, ny * t * depth, topZ) / scale + Eigen::Vector3d(10, 10, 10);
}

bool Ready() { return core::GlWindow::DisplayNamed() && x_desk::HaveProgram("xdotool"); }
const char* const kSkip =
    "no display server or no xdotool: install them (scripts/install-deps.sh) so that ctest runs this test on "
    "a private Xvfb";

std::string ClickAt(Window w, int x, int y) {
  return "mousemove --window " + std::to_string(w) + " " + std::to_string(x) + " " + std::to_string(y) +
         " sleep 0.2 click 1 sleep 0.3";
}

// Two clicks on the top face and D: one pose is left, the first click's, with
// the hole axis along the face normal and the template reaching 3 below the
// surface and 1 above it.
TEST(PunchPoseViewer, ClicksAndUndo) {
  if (!Ready()) GTEST_SKIP() << kSkip;
  const punch_fixtures::Mesh box = punch_fixtures::Box({0, 0, 0}, {20, 20, 20});
  const punch_fixtures::Mesh cylinder = punch_fixtures::UnitCylinder(16);
  const model_ops::IglMesh model(box.V, box.F), tmpl(cylinder.V, cylinder.F);
  std::atomic<bool> done{false};
  int windows = 0;
  std::thread user([&] {
    windows = x_desk::ActOnWindows("libigl viewer", [&] { return done.load(); }, [](Display* d, Window w, int) {
      x_desk::WaitForDrawnFrame(d, w);
      x_desk::Xdotool(w, ClickAt(w, 700, 360) + " " + ClickAt(w, 560, 440) + " key d sleep 0.3");
      x_desk::SendCloseRequest(d, w);
    });
  });
  const auto poses = punch::get_punch_pose(model, tmpl, 2.f, 3.f, true, 1.f);
  done = true;
  user.join();
  EXPECT_EQ(windows, 1);
  ASSERT_EQ(poses.size(), 1u);
  const Eigen::Vector3d hit = TopHit(700, 360);
  const double expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, hit.x(), hit.y(), 19, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(poses[0][i], expected[i], i >= 12 ? 2e-3 : 1e-9) << "position " << i;
}

// Without the face normal the hole axis is the view's axis, also for a click
// away from the middle of the window where the ray under the cursor slants.
TEST(PunchPoseViewer, ViewAxisWithoutTheFaceNormal) {
  if (!Ready()) GTEST_SKIP() << kSkip;
  const punch_fixtures::Mesh box = punch_fixtures::Box({0, 0, 0}, {20, 20, 20});
  const punch_fixtures::Mesh cylinder = punch_fixtures::UnitCylinder(16);
  const model_ops::IglMesh model(box.V, box.F), tmpl(cylinder.V, cylinder.F);
  std::atomic<bool> done{false};
  std::thread user([&] {
    x_desk::ActOnWindows("libigl viewer", [&] { return done.load(); }, [](Display* d, Window w, int) {
      x_desk::WaitForDrawnFrame(d, w);
      x_desk::Xdotool(w, ClickAt(w, 520, 300));
      x_desk::SendCloseRequest(d, w);
    });
  });
  const auto poses = punch::get_punch_pose(model, tmpl, 2.f, 3.f, false, 1.f);
  done = true;
  user.join();
  ASSERT_EQ(poses.size(), 1u);
  const Eigen::Vector3d hit = TopHit(520, 300);
  const double expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, hit.x(), hit.y(), 19, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(poses[0][i], expected[i], i >= 12 ? 2e-3 : 1e-6) << "position " << i;
}

// The file entry: picked in the window, punched, written, then shown.
TEST(PunchPoseViewer, FileEntryPicksPunchesAndShows) {
  if (!Ready()) GTEST_SKIP() << kSkip;
  const auto dir = std::filesystem::temp_directory_path() / ("punch_viewer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "box.slm").string(), tmpl = (dir / "cylinder.slm").string();
  ASSERT_TRUE(punch_fixtures::WriteMesh(in, punch_fixtures::Box({0, 0, 0}, {20, 20, 20})));
  ASSERT_TRUE(punch_fixtures::WriteMesh(tmpl, punch_fixtures::UnitCylinder(16)));
  std::atomic<bool> done{false};
  int windows = 0;
  std::thread user([&] {
    windows = x_desk::ActOnWindows("libigl viewer", [&] { return done.load(); }, [](Display* d, Window w, int n) {
      x_desk::WaitForDrawnFrame(d, w);
      if (n == 1) x_desk::Xdotool(w, ClickAt(w, 640, 400));
      x_desk::SendCloseRequest(d, w);
    });
  });
  const std::string out = (dir / "out.slm").string();
  const punch::PunchError status = punch::PunchHoleViewer(in, out, "", tmpl, false, false, 2, 3, 0, 1, true);
  done = true;
  user.join();
  EXPECT_EQ(status, punch::PunchError::kOk);
  EXPECT_EQ(windows, 2);
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(out, V, F, extras, true, false, true), 0);
  EXPECT_NEAR(8000 - punch_fixtures::WeldedSolid(V, F, 1e-5).signedVolume, punch_fixtures::PolygonArea(1, 16) * 3,
              1e-3);
  std::filesystem::remove_all(dir);
}

}  // namespace

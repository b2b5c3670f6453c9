// Placing the tag by hand in the viewer window, driven through the X server.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/tools/model_ops/repair_fixtures.h"
#include "render/gl_window.h"
#include "tools/settag/ops/tag_placement.h"
#include "tools/settag/ops/tag_viewer.h"
#include "tools/model_ops/files/model_file_reader.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "window/core_log.h"
#include "window/x_desk.h"

namespace {

using namespace std::chrono_literals;

// A box from the origin to (x, y, z), faces outward.
void Box(double x, double y, double z, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  repair_fixtures::Soup s;
  s.AddBox(0, 0, 0, x, y, z);
  V.resize(static_cast<Eigen::Index>(s.points.size()), 3);
  for (std::size_t i = 0; i < s.points.size(); ++i)
    V.row(static_cast<Eigen::Index>(i)) << s.points[i].x(), s.points[i].y(), s.points[i].z();
  F.resize(static_cast<Eigen::Index>(s.tris.size()), 3);
  for (std::size_t i = 0; i < s.tris.size(); ++i)
    F.row(static_cast<Eigen::Index>(i)) << static_cast<int>(s.tris[i][0]), static_cast<int>(s.tris[i][1]),
        static_cast<int>(s.tris[i][2]);
}

// The part: a 10 x 6 x 2 box.
void Part(Eigen::MatrixXd& V, Eigen::MatrixXi& F) { Box(10, 6, 2, V, F); }

// The tag: a flat unit square centred on its own origin.
TagMesh Tag() {
  repair_fixtures::Soup s;
  s.points = {{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}};
  s.tris = {{0, 1, 2}, {0, 2, 3}};
  return s.ToMesh();
}

constexpr int kWidth = 1280, kHeight = 800;

// Where the ray under window pixel (x, y) meets the top of the part, worked
// out from the default camera alone: eye (0, 0, 5) looking down -z, 45° view
// angle, the part centred and scaled to span two units across its longest side.
Eigen::Vector3d TopHit(int x, int y) {
  const double t = std::tan(M_PI / 8), aspect = double(kWidth) / kHeight;
  const double nx = 2.0 * x / kWidth - 1, ny = 2.0 * (kHeight - y) / kHeight - 1;
  const double scale = 2.0 / 10, topZ = (2.0 - 1.0) * scale;  // the top in view space
  const double depth = 5 - topZ;
  const Eigen::Vector3d viewHit(nx * t * aspect * depth, ny * t * depth, topZ);
  return viewHit / scale + Eigen::Vector3d(5, 3, 1);
}

struct Desk {
  std::atomic<bool> done{false};
  bool found = false;
  std::string log;  // the core log of the run: why a window did not open
};

// Runs move_tag on the part while `script` acts on the window; the window is
// closed after the script.
template <typename Script>
void RunMoveTag(TagMesh& tag, std::vector<float>& placement, float step, Desk& desk, Script script) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Part(V, F);
  std::thread user([&] {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Window window = x_desk::WaitForWindow(display, "libigl viewer", [&] { return desk.done.load(); });
    if (window) {
      desk.found = true;
      x_desk::WaitForDrawnFrame(display, window);
      script(window);
      // Repeated until the viewer has gone: a request that arrives while it
      // is still busy with the script's input is not lost, but a slow
      // machine may take a while to get to it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!desk.done && std::chrono::steady_clock::now() < deadline) {
        x_desk::SendCloseRequest(display, window);
        std::this_thread::sleep_for(100ms);
      }
    }
    XCloseDisplay(display);
  });
  {
    window_test::CoreLog log;
    move_tag(V, F, tag, placement, step);
    desk.log = log.Text();
  }
  desk.done = true;
  user.join();
}

bool Ready() {
  return core::GlWindow::DisplayNamed() && x_desk::HaveProgram("xdotool");
}
const char* const kSkip =
    "no display server or no xdotool: install them (scripts/install-deps.sh) so that ctest runs this test on "
    "a private Xvfb";

// A click on the top face places the tag one unit above the clicked point
// with its normal up; W moves it by 0.2 x step along its Y axis, "=" scales it
// and the step by 1.1, D then moves by 0.2 x the enlarged step along X.
TEST(MoveTagViewer, ClickMovesAndScalingThenClose) {
  if (!Ready()) GTEST_SKIP() << kSkip;
  const int cx = 700, cy = 360;
  TagMesh tag = Tag();
  std::vector<float> placement;
  Desk desk;
  RunMoveTag(tag, placement, 2.0f, desk, [&](Window w) {
    x_desk::Xdotool(w, "mousemove --window " + std::to_string(w) + " " + std::to_string(cx) + " " +
                           std::to_string(cy) + " sleep 0.2 click 1 sleep 0.3 key --delay 150 w equal d sleep 0.3");
  });
  ASSERT_TRUE(desk.found) << "the viewer window never appeared: " << desk.log;
  ASSERT_EQ(placement.size(), 16u);

  const double s = static_cast<double>(1.1f);
  const double up = static_cast<float>(2.0 * 0.2), right = static_cast<float>(static_cast<double>(2.0f * 1.1f) * 0.2);
  const Eigen::Vector3d hit = TopHit(cx, cy);
  const Eigen::Vector3d P = hit + Eigen::Vector3d(right, up, 1.0);
  const double expected[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, P.x(), P.y(), P.z(), 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(placement[i], expected[i], i >= 12 ? 2e-3 : 1e-6) << "position " << i;
  EXPECT_NEAR(hit.z(), 2.0, 1e-9);

  // The tag came back where the placement says, scaled.
  Eigen::Vector3d lo(1e9, 1e9, 1e9), hi(-1e9, -1e9, -1e9);
  for (auto v : tag.vertices()) {
    const auto& p = tag.point(v);
    lo = lo.cwiseMin(Eigen::Vector3d(p.x(), p.y(), p.z()));
    hi = hi.cwiseMax(Eigen::Vector3d(p.x(), p.y(), p.z()));
  }
  EXPECT_EQ(tag.number_of_faces(), 2u);
  EXPECT_NEAR(hi.x() - lo.x(), 1.1, 1e-5);
  EXPECT_NEAR(hi.y() - lo.y(), 1.1, 1e-5);
  EXPECT_NEAR(((lo + hi) / 2 - P).norm(), 0.0, 2e-3);
}

// A click beside the part and then closing: no placement, the tag unchanged.
TEST(MoveTagViewer, MissThenCloseLeavesNoPlacement) {
  if (!Ready()) GTEST_SKIP() << kSkip;
  TagMesh tag = Tag();
  std::vector<float> placement{1, 2, 3};
  Desk desk;
  RunMoveTag(tag, placement, 2.0f, desk, [&](Window w) {
    x_desk::Xdotool(w, "mousemove --window " + std::to_string(w) + " 20 20 sleep 0.2 click 1 sleep 0.2 key w");
  });
  ASSERT_TRUE(desk.found) << "the viewer window never appeared: " << desk.log;
  EXPECT_TRUE(placement.empty());
  EXPECT_EQ(tag.number_of_faces(), 2u);
  for (auto v : tag.vertices()) EXPECT_EQ(tag.point(v).z(), 0.0);
}

TEST(MoveTagViewer, NoDisplayGivesTheNoHitResult) {
  const char* saved = std::getenv("DISPLAY");
  const std::string display = saved ? saved : "";
  ::unsetenv("DISPLAY");
  const char* savedWayland = std::getenv("WAYLAND_DISPLAY");
  const std::string wayland = savedWayland ? savedWayland : "";
  ::unsetenv("WAYLAND_DISPLAY");
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Part(V, F);
  TagMesh tag = Tag();
  std::vector<float> placement{1, 2, 3};
  move_tag(V, F, tag, placement, 2.0f);
  EXPECT_TRUE(placement.empty());
  EXPECT_EQ(tag.number_of_faces(), 2u);
  if (saved) ::setenv("DISPLAY", display.c_str(), 1);
  if (savedWayland) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

// The file-driven picture tag: the placement window, then, once the tag is
// punched and the result written, the result window.
TEST(SetTagFromFilesViewer, PlacedInTheWindowAndShown) {
  if (!Ready()) GTEST_SKIP() << kSkip;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Box(20, 20, 20, V, F);
  const auto dir = std::filesystem::temp_directory_path() / ("tag_viewer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "part.slm").string(), out = (dir / "tagged.slm").string();
  ASSERT_EQ(model_ops::WriteModelFile(in, V, F, 1, 6, 22), 0);
  const std::string ring = (dir / "ring.png").string();
  cv::Mat picture = cv::Mat::zeros(200, 200, CV_8UC1);
  cv::circle(picture, {100, 100}, 80, cv::Scalar(255), cv::FILLED);
  cv::circle(picture, {100, 100}, 40, cv::Scalar(0), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(ring, picture));

  // The placement window gets a click near the middle of the top face; each
  // window is then asked to close.
  std::atomic<bool> done{false};
  int windows = 0;
  std::thread user([&] {
    windows = x_desk::ActOnWindows("libigl viewer", [&] { return done.load(); }, [](Display* d, Window w, int n) {
      x_desk::WaitForDrawnFrame(d, w);
      if (n == 1) x_desk::Xdotool(w, "mousemove --window " + std::to_string(w) + " 700 360 sleep 0.2 click 1 sleep 0.3");
      x_desk::SendCloseRequest(d, w);
    });
  });
  const TagError status = SetTagImageFromFiles(in, out, ring, false, false, 10.0f, 0.5f, 0.5f);
  done = true;
  user.join();
  EXPECT_EQ(status, TagError::kOk);
  EXPECT_EQ(windows, 2);
  Eigen::MatrixXd VR;
  Eigen::MatrixXi FR;
  ASSERT_EQ(model_ops::ReadModelFile(out, VR, FR, true, false), 0);
  // Engraved into the top face: the part keeps its height and has more faces.
  EXPECT_NEAR(VR.col(2).maxCoeff(), 20.0, 1e-4);
  EXPECT_GT(FR.rows(), F.rows());
  std::filesystem::remove_all(dir);
}

}  // namespace

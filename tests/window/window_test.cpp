// Windows on a real display server: the rasterizer's debug display.
//
// ctest runs this program under xvfb-run; the X server is driven from outside
// the program's event loop (xdotool, Xlib), as a user at the desk would.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "render/gl_window.h"
#include "render/rasterizer.h"
#include "window/core_log.h"
#include "window/x_desk.h"

namespace {

using namespace std::chrono_literals;
using x_desk::FindWindow;
using x_desk::HaveProgram;
using x_desk::SendCloseRequest;
using x_desk::WaitForPicture;

using x_desk::PixelAt;
using x_desk::Rgb;

bool Near(Rgb c, int r, int g, int b) { return std::abs(c.r - r) <= 3 && std::abs(c.g - g) <= 3 && std::abs(c.b - b) <= 3; }

TEST(ShowWindowLoop, EscapeEndsTheLoopAfterShowingTheTriangle) {
  if (!core::GlWindow::DisplayNamed())
    GTEST_SKIP() << "no display server: install xvfb-run (scripts/install-deps.sh) so that ctest "
                    "runs this test on a private Xvfb";
  if (!HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is missing (scripts/install-deps.sh installs it)";
  core::SetGpuEnabled(true);
  core::Rasterizer rasterizer;  // 1024 x 1024
  const int size = 1024;

  std::atomic<bool> finished{false};
  bool found = false, survivedClose = false;
  Rgb background{}, nearRed{}, nearGreen{}, nearBlue{};
  std::thread user([&] {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Window window = x_desk::WaitForWindow(display, "Hidden", [&] { return finished.load(); });
    if (window) {
      found = true;
      // The loop draws at its own pace: read the window until the triangle
      // shows (or a minute has passed, keeping what was seen last).
      WaitForPicture(display, window, size, size, [&](XImage* image) {
        // Points in normalised device coordinates, nine tenths of the way to a corner.
        auto at = [&](double x, double y) {
          return PixelAt(image, static_cast<int>((x + 1) / 2 * size), static_cast<int>((1 - y) / 2 * size));
        };
        background = at(-0.95, 0.95);
        nearRed = at(0.9 * 0.5 + 0.05 * (-0.5 + 0.0), 0.9 * -0.5 + 0.05 * (-0.5 + 0.5));
        nearGreen = at(0.9 * -0.5 + 0.05 * (0.5 + 0.0), 0.9 * -0.5 + 0.05 * (-0.5 + 0.5));
        nearBlue = at(0.9 * 0.0 + 0.05 * (0.5 - 0.5), 0.9 * 0.5 + 0.05 * (-0.5 - 0.5));
        return Near(background, 51, 76, 76) && nearRed.r > 200 && nearGreen.g > 200 && nearBlue.b > 200;
      });
      SendCloseRequest(display, window);
      // A close request that ended the loop would end it within a frame or
      // two; give it half a second to show (a slow machine can only hide
      // the fault here, never fail a sound loop).
      for (int i = 0; i < 10 && !finished; ++i) std::this_thread::sleep_for(50ms);
      survivedClose = !finished && FindWindow(display, "Hidden") == window;
    }
    // Escape held long enough for a frame to see it; repeated until the loop ends.
    const std::string press = "xdotool windowfocus --sync " + std::to_string(window) +
                              " keydown Escape sleep 0.3 keyup Escape >/dev/null 2>&1";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window && !finished && std::chrono::steady_clock::now() < deadline) std::system(press.c_str());
    XCloseDisplay(display);
  });
  const bool result = rasterizer.ShowWindowLoop();
  finished = true;
  user.join();

  ASSERT_TRUE(found) << "the window never appeared";
  EXPECT_TRUE(result);
  EXPECT_TRUE(survivedClose) << "the close button ended the loop";
  EXPECT_TRUE(Near(background, 51, 76, 76)) << background.r << " " << background.g << " " << background.b;
  EXPECT_TRUE(nearRed.r > 200 && nearRed.g < 40 && nearRed.b < 40) << nearRed.r << " " << nearRed.g << " " << nearRed.b;
  EXPECT_TRUE(nearGreen.g > 200 && nearGreen.r < 40 && nearGreen.b < 40) << nearGreen.r << " " << nearGreen.g << " " << nearGreen.b;
  EXPECT_TRUE(nearBlue.b > 200 && nearBlue.r < 40 && nearBlue.g < 40) << nearBlue.r << " " << nearBlue.g << " " << nearBlue.b;
  // The window is gone afterwards.
  if (Display* display = XOpenDisplay(nullptr)) {
    EXPECT_EQ(FindWindow(display, "Hidden"), 0u);
    XCloseDisplay(display);
  }
}

// Without a usable display the call fails cleanly and says why.
TEST(ShowWindowLoop, NoDisplayFailsWithALogLine) {
  const char* saved = std::getenv("DISPLAY");
  const std::string display = saved ? saved : "";
  const char* savedWayland = std::getenv("WAYLAND_DISPLAY");
  const std::string wayland = savedWayland ? savedWayland : "";
  ::unsetenv("WAYLAND_DISPLAY");
  struct Case {
    const char* display;  // null: unset
    const char* line;
  };
  const Case cases[] = {{nullptr, "no display available"}, {":9753", "GLFW init failed"}};
  core::SetGpuEnabled(true);
  for (const Case& c : cases) {
    window_test::CoreLog log;
    if (c.display) {
      ::setenv("DISPLAY", c.display, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    core::Rasterizer rasterizer;
    EXPECT_FALSE(rasterizer.ShowWindowLoop()) << (c.display ? c.display : "unset");
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
  }
  core::SetGpuEnabled(false);
  {
    core::Rasterizer rasterizer;
    EXPECT_FALSE(rasterizer.ShowWindowLoop());
  }
  core::SetGpuEnabled(true);
  if (saved) ::setenv("DISPLAY", display.c_str(), 1);
  else ::unsetenv("DISPLAY");
  if (savedWayland) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

}  // namespace

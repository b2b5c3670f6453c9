// Visible OpenGL windows for the desk viewers and the debug display: GLFW
// windows with an OpenGL 3.3 core context, on the X server (or Wayland
// compositor) named by the environment. The off-screen renders never need
// one; only code that shows something on a screen opens a window.
#pragma once

#include <string>

struct GLFWwindow;

namespace core {

class GlWindow {
 public:
  GlWindow() = default;
  ~GlWindow() { Close(); }
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;

  // True when the environment names a display server at all.
  static bool DisplayNamed();

  // Opens a visible width × height window and makes its context current on
  // the calling thread (the thread's headless context, if any, is set aside
  // and comes back on Close). False, with a line under `tag` in the core log,
  // when no display is named, GLFW cannot initialise or no 3.3 core context
  // can be made; nothing is left open then.
  bool Open(int width, int height, const std::string& title, const std::string& tag);
  // Releases the context, destroys the window and gives the thread its
  // previous context back. Safe to call when nothing is open.
  void Close();

  GLFWwindow* Handle() const { return window_; }
  bool IsOpen() const { return window_ != nullptr; }

 private:
  GLFWwindow* window_ = nullptr;
  // The thread's headless binding set aside by Open (display, draw, read, context).
  void* previous_[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace core

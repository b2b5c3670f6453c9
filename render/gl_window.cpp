#include "render/gl_window.h"

#include <epoxy/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <mutex>

#include "core/base/logger.h"
#include "render/headless_gl.h"

namespace core {

namespace {

Logger& Log() { return Singleton<Logger>::Instance(); }

// GLFW is initialised while at least one window is open and terminated with
// the last, so that a later window sees the environment as it is then.
std::mutex glfwMutex;
int openWindows = 0;

void LogGlfwError(int /*code*/, const char* description) {
  Log().Log("GLFW::ERROR", description ? description : "");
}

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

bool GlWindow::DisplayNamed() { return Named("DISPLAY") || Named("WAYLAND_DISPLAY"); }

bool GlWindow::Open(int width, int height, const std::string& title, const std::string& tag) {
  Close();
  if (!DisplayNamed()) {
    Log().Log(tag, "no display available");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(glfwMutex);
    if (openWindows == 0) {
      glfwSetErrorCallback(LogGlfwError);
      if (!glfwInit()) {
        Log().Log(tag, "GLFW init failed");
        return false;
      }
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    window_ = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    if (!window_) {
      if (openWindows == 0) glfwTerminate();
      Log().Log(tag, "create gl window failed");
      return false;
    }
    ++openWindows;
  }
  // One thread has one current context of one API: the headless one steps
  // aside while the window's is current.
  const headless_gl::Binding binding = headless_gl::CurrentBinding();
  previous_[0] = binding.display;
  previous_[1] = binding.draw;
  previous_[2] = binding.read;
  previous_[3] = binding.context;
  if (binding.context) headless_gl::ReleaseThread();
  glfwMakeContextCurrent(window_);
  if (epoxy_gl_version() < 33) {
    Log().Log(tag, "OpenGL 3.3 is not available in the window");
    Close();
    return false;
  }
  return true;
}

void GlWindow::Close() {
  if (!window_) return;
  glfwMakeContextCurrent(nullptr);
  std::lock_guard<std::mutex> guard(glfwMutex);
  glfwDestroyWindow(window_);
  window_ = nullptr;
  if (--openWindows == 0) glfwTerminate();
  if (previous_[3]) headless_gl::Restore({previous_[0], previous_[1], previous_[2], previous_[3]});
  previous_[0] = previous_[1] = previous_[2] = previous_[3] = nullptr;
}

}  // namespace core

/*
 * Keeps one lazily opened EGL display for the process and creates, binds and destroys surfaceless
 * OpenGL contexts on it. The display handle is the shared state, guarded by a mutex, while current
 * contexts belong to the calling thread. A caller can save its binding with CurrentBinding, use
 * MakeCurrent on its own context and then call Restore.
 */
#include "render/headless_gl.h"

#include <epoxy/egl.h>

#include <mutex>

namespace core {
namespace headless_gl {

namespace {

std::mutex displayMutex;
EGLDisplay display = EGL_NO_DISPLAY;

// The surfaceless Mesa platform needs neither a display server nor a GPU;
// the default display is the fallback on drivers without it.
EGLDisplay OpenDisplay() {
  EGLDisplay d = EGL_NO_DISPLAY;
  // Client extensions are queried without a display, since none exists yet; the second one
  // supplies the call below.
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless") &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
    d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  EGLint major = 0, minor = 0;
  if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) return d;
  d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) return d;
  return EGL_NO_DISPLAY;
}

}  // namespace

// The display is never terminated: it is one per process anyway, and Mesa's
// eglTerminate unloads its driver and loses the driver's bookkeeping of the
// compiled pipelines on every terminate / initialise cycle.
void* Display() {
  // Held while opening, so two first callers cannot both initialise a display.
  std::lock_guard<std::mutex> guard(displayMutex);
  if (display == EGL_NO_DISPLAY) display = OpenDisplay();
  return display;
}

void* CreateContext(int major, int minor) {
  EGLDisplay d = Display();
  if (d == EGL_NO_DISPLAY) return nullptr;
  // The bound API is per-thread state that defaults to OpenGL ES and is reset by eglReleaseThread,
  // so it is set before each creation.
  if (!eglBindAPI(EGL_OPENGL_API)) return nullptr;
  EGLConfig config = nullptr;
  const bool noConfig = epoxy_has_egl_extension(d, "EGL_KHR_no_config_context");
  if (!noConfig) {
    // Pbuffer support is requested because the default surface type asks for window support.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(d, configAttributes, &config, 1, &count) || count < 1) return nullptr;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  EGLContext context =
      eglCreateContext(d, noConfig ? EGL_NO_CONFIG_KHR : config, EGL_NO_CONTEXT, attributes);
  return context == EGL_NO_CONTEXT ? nullptr : context;
}

void DestroyContext(void* context) {
  if (!context) return;
  EGLDisplay d = Display();
  // EGL puts off destroying a context while it is current, so this thread lets go of it first.
  if (eglGetCurrentContext() == static_cast<EGLContext>(context)) ReleaseThread();
  eglDestroyContext(d, static_cast<EGLContext>(context));
}

bool MakeCurrent(void* context) {
  EGLDisplay d = Display();
  if (d == EGL_NO_DISPLAY || !context) return false;
  return eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context)) == EGL_TRUE;
}

void ReleaseThread() {
  EGLDisplay d;
  {
    // Reads the handle directly instead of through Display(), so that releasing a thread never
    // opens a display.
    std::lock_guard<std::mutex> guard(displayMutex);
    d = display;
  }
  if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglReleaseThread();
}

Binding CurrentBinding() {
  Binding b;
  b.context = eglGetCurrentContext();
  b.display = eglGetCurrentDisplay();
  b.draw = eglGetCurrentSurface(EGL_DRAW);
  b.read = eglGetCurrentSurface(EGL_READ);
  return b;
}

void Restore(const Binding& b) {
  // A saved binding without a context has nothing to rebind, so the thread is released instead.
  // Otherwise the saved display is used, which may differ from the one kept here.
  if (!b.context) {
    ReleaseThread();
    return;
  }
  eglMakeCurrent(static_cast<EGLDisplay>(b.display), static_cast<EGLSurface>(b.draw),
                 static_cast<EGLSurface>(b.read), static_cast<EGLContext>(b.context));
}

}  // namespace headless_gl
}  // namespace core

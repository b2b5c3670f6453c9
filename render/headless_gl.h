// Headless OpenGL contexts: desktop OpenGL core-profile contexts without a
// window or a display server, on one process-wide EGL display (the
// surfaceless Mesa platform first, else the default display). Contexts have no
// default framebuffer; their users draw into framebuffer objects.
#pragma once

namespace core {
namespace headless_gl {

// The process-wide display, opened on the first call that succeeds; null
// while none can be opened (a later call tries again). Thread-safe.
void* Display();

// A core-profile context of the given version, or null. Opens the display
// when needed.
void* CreateContext(int major, int minor);
void DestroyContext(void* context);

// Makes `context` current on the calling thread; false when EGL refuses.
bool MakeCurrent(void* context);

// Leaves the calling thread with no context and frees its per-thread EGL
// state. Worker threads that exit holding that state have it freed by a
// thread-exit handler of the EGL dispatch library, which at process exit can
// run after the library already tore its state down (a double free);
// releasing it whenever a thread lets go of a context leaves nothing for that
// handler.
void ReleaseThread();

// The thread's current binding (display, draw and read surfaces, context), so
// that a caller's own context can be given back whole.
struct Binding {
  void* display = nullptr;
  void* draw = nullptr;
  void* read = nullptr;
  void* context = nullptr;
};
Binding CurrentBinding();
void Restore(const Binding& binding);

}  // namespace headless_gl
}  // namespace core

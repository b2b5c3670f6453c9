// Driving windows through the X server from a test, as a person at the desk
// would: find a window by title, read what it shows, click, type, close.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace x_desk {

inline bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A mapped top-level window of that title, or 0.
inline Window FindWindow(Display* display, const char* title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      XWindowAttributes attributes;
      if (std::string(name) == title && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// Polls for up to a minute (a loaded machine starts a GL window slowly), or
// until `stop` turns true.
template <typename Stop>
Window WaitForWindow(Display* display, const char* title, Stop stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stop() && std::chrono::steady_clock::now() < deadline) {
    if (Window w = FindWindow(display, title)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

inline int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The colour of pixel (x, y) of an image read from the server.
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};

inline Rgb PixelAt(XImage* image, int x, int y) {
  const unsigned long p = XGetPixel(image, x, y);
  return {static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
          static_cast<int>(p & image->blue_mask)};
}

// Reads the window's contents every 50 ms until seen(image) holds, for up to
// `seconds` (a loaded machine can take seconds for the first frame). Returns
// whether it held; `seen` is called on the last image read either way. The
// window may vanish meanwhile: a failed read then counts as not seen.
template <typename Seen>
bool WaitForPicture(Display* display, Window window, int width, int height, Seen seen, double seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  bool held = false;
  for (;;) {
    XSync(display, False);
    if (XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap)) {
      held = seen(image);
      XDestroyImage(image);
    }
    if (held || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  return held;
}

// Waits until the window has drawn a frame: the part the viewer centres
// differs from the cleared background at a corner (a window not yet drawn
// reads one colour throughout). Input sent before the first frame can reach
// a viewer whose camera is not yet set up.
inline bool WaitForDrawnFrame(Display* display, Window window, double seconds = 60) {
  XWindowAttributes attributes;
  XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  const bool ok = XGetWindowAttributes(display, window, &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!ok || attributes.width < 8 || attributes.height < 8) return false;
  const int w = attributes.width, h = attributes.height;
  return WaitForPicture(
      display, window, w, h, [&](XImage* image) { return PixelAt(image, w / 2, h / 2) != PixelAt(image, 4, 4); },
      seconds);
}

// Asks the window to close the way a window manager's close button does. The
// window may already be gone (closed by the keys the test typed); the request
// then fails with BadWindow, which Xlib's default handler would turn into an
// exit of the whole test program.
inline void SendCloseRequest(Display* display, Window window) {
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XSetErrorHandler(previous);
}

// Runs xdotool with the window focused first; input goes through the X
// server's test extension, so the window receives real device events.
inline bool Xdotool(Window window, const std::string& commands) {
  const std::string line = "xdotool windowfocus --sync " + std::to_string(window) + " " + commands +
                           " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// Calls act(display, window, n) once for every window of that title that is
// mapped until done() turns true (n counts from 1), and returns how many there
// were. X may give a new window the id of one just destroyed, so windows are
// told apart by their map and destroy events, not by id.
template <typename Done, typename Act>
int ActOnWindows(const char* title, Done done, Act act) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  Window live = 0;
  int count = 0;
  auto handle = [&](Window w) {
    live = w;
    act(display, w, ++count);
  };
  if (const Window w = FindWindow(display, title)) handle(w);
  while (!done()) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == DestroyNotify && event.xdestroywindow.window == live) live = 0;
      if (event.type != MapNotify || event.xmap.window == live) continue;
      char* name = nullptr;
      if (XFetchName(display, event.xmap.window, &name) && name) {
        const bool match = std::string(name) == title;
        XFree(name);
        if (match) handle(event.xmap.window);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(display);
  return count;
}

}  // namespace x_desk

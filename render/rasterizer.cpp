/*
 * Manages one headless OpenGL context per Rasterizer and sends image and preview requests to a CPU
 * form or an OpenGL form, as IsGpuEnabled() decides. The CPU forms pack their arguments into
 * option records for CpuProjectImage and CpuPreviewer, or call the CPU code directly. The OpenGL
 * forms are reached only after HasContext passes, so Init must have succeeded first. Init and the
 * teardown paths share a process-wide user count and ready flag, which have to move in step with
 * the contexts. AcquireContext and ReleaseContext bracket GL work and give the thread its earlier
 * binding back. ShowWindowLoop stands apart and draws in a window of its own.
 */
#include "render/rasterizer.h"

#include <epoxy/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cfloat>
#include <cstdlib>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "render/cpu_previewer.h"
#include "render/cpu_project_image.h"
#include "render/gl_window.h"
#include "render/headless_gl.h"

namespace core {

namespace {

// Process-wide state of the windowing layer, shared by every instance and
// touched only under the mutex of the instance in hand. The "glfw" names stay
// for the log lines that operators know; the layer itself is headless EGL.
int glfwUserCount = 0;
// Set by Init once headless_gl::Display() has returned a display, and cleared when a teardown path
// finds the user count at zero.
bool glfwReady = false;

Logger& Log() { return Singleton<Logger>::Instance(); }

}  // namespace

Rasterizer::Rasterizer() = default;

Rasterizer::~Rasterizer() {
  std::lock_guard<std::mutex> guard(mutex);
  // One user is counted per live context, so an instance that never got one
  // does not take another instance's user away.
  if (window) {
    DestroyHiddenContext();
    if (glfwUserCount > 0) --glfwUserCount;
  }
  // Also reached by an instance without a context. If Init got the display but context creation
  // failed, the flag is set while the count is still 0, and this is where it is cleared. Only the
  // flag changes here; no display call is made.
  if (glfwReady && glfwUserCount == 0) {
    glfwReady = false;
    Log().Logf("glfw deleted");
  }
}

bool Rasterizer::IsReady() const { return !IsGpuEnabled() || window != nullptr; }

bool Rasterizer::EnsureInit(bool forceRecreate, bool lock) {
  // With the flag off, true means that the CPU forms can be used, not that a context exists.
  if (!IsGpuEnabled()) {
    Log().Logf("GPU is disabled, switch to CPU Rasterizer.");
    return true;
  }
  // Pass lock = false only when the mutex is already held, as InitSingleton does, or when no other
  // thread can reach the instance. std::mutex is not recursive, so locking it a second time on the
  // same thread is undefined behaviour.
  if (!lock) return Init(forceRecreate);
  std::lock_guard<std::mutex> guard(mutex);
  return Init(forceRecreate);
}

// Runs in a fixed order: drop the old context if asked, get the display, create the context, check
// its version, then count the user. An existing context is kept unless forceRecreate is set. A
// forced call destroys the old context first, so if a later step fails the instance is left with
// none and window is null.
bool Rasterizer::Init(bool forceRecreate) {
  if (window) {
    if (!forceRecreate) return true;
    // For a sole instance the count goes 1, 0, then back to 1 at the end of a successful Init. The
    // ready flag stays set in between, so the display step below is skipped.
    DestroyHiddenContext();
    // The recreated context takes over the user counted for the old one.
    if (glfwUserCount > 0) --glfwUserCount;
  }
  if (!glfwReady) {
    glfwReady = headless_gl::Display() != nullptr;
    if (!glfwReady) {
      Log().Log("Rasterizer::Init", "GLFW init failed");
      return false;
    }
    Log().Logf("glfw inited");
  }
  if (!CreateHiddenContext()) {
    Log().Log("Rasterizer::Init", "create gl window failed");
    return false;
  }
  // The version query and glViewport both act on the thread's current context, so the new one has
  // to be bound first. ReleaseContext must follow on both the failing and the successful path.
  AcquireContext();
  // libepoxy resolves entry points on first use; a context below 3.3 (or one
  // whose version cannot be read) cannot run any of the renders.
  if (epoxy_gl_version() < 33) {
    // Unbinds before destroying, so that the thread is not left with a dead context current. The
    // count is not lowered on this path because it has not been raised yet.
    ReleaseContext();
    Log().Log("Rasterizer::Init", "GLAD init failed");
    DestroyHiddenContext();
    return false;
  }
  // The viewport belongs to the context, so a recreated context needs it set again from the stored
  // size. Resize would skip the call when the size has not changed.
  glViewport(0, 0, width, height);
  ReleaseContext();
  // Counted only once the context exists, so failed attempts leave no user
  // behind that would keep the display open.
  ++glfwUserCount;
  Log().Logf("rasterizer initialized");
  return true;
}

bool Rasterizer::InitSingleton() {
  Rasterizer& r = SingletonAllowOtherInstance<Rasterizer>::Instance();
  if (!IsGpuEnabled() || r.window) return true;
  std::lock_guard<std::mutex> guard(r.mutex);
  // Checked again under the lock, because another thread may have created the context while this
  // one was waiting for the mutex.
  if (IsGpuEnabled() && !r.window) {
    // The mutex is already held here, hence lock = false.
    if (!r.EnsureInit(false, false)) {
      Log().Log("Rasterizer::InitSingleton", std::wstring(L"init singlton rasterizer failed"));
      return false;
    }
    headless_gl::ReleaseThread();
  }
  return true;
}

void Rasterizer::DeleteSingleton() {
  Rasterizer& r = SingletonAllowOtherInstance<Rasterizer>::Instance();
  // With the flag on, a missing context means there is nothing to do. With the flag off the
  // function carries on, so a context created before the flag was turned off is still destroyed.
  if (IsGpuEnabled() && !r.window) return;
  std::lock_guard<std::mutex> guard(r.mutex);
  if (r.window) {
    r.DestroyHiddenContext();
    // The context's user leaves with it; the destructor at exit then finds
    // nothing left to count.
    if (glfwUserCount > 0) --glfwUserCount;
  }
  Log().Logf("rasterizer singlton deleted");
  // The layer stays marked ready while other instances still hold contexts. With two users, this
  // call takes the count to 1 and leaves the flag alone.
  if (glfwUserCount == 0 && glfwReady) {
    glfwReady = false;
    Log().Logf("glfw deleted");
  }
}

void Rasterizer::Resize(int w, int h, bool /*resizeWindow*/) {
  // There is no window to resize: the renders draw into framebuffer objects.
  if (w == width && h == height) return;
  glViewport(0, 0, w, h);
  width = w;
  height = h;
}

// Saves the thread's whole binding before switching. There is a single save slot, so calls must
// not nest on one instance: a second call would overwrite the caller's binding with this
// rasterizer's own, and the final ReleaseContext could not bring it back.
void Rasterizer::AcquireContext() {
  const headless_gl::Binding current = headless_gl::CurrentBinding();
  previousContext = current.context;
  previousDisplay = current.display;
  previousDraw = current.draw;
  previousRead = current.read;
  if (current.context != window) headless_gl::MakeCurrent(window);
}

// Has three outcomes. A foreign context that was current before is restored with its display and
// surfaces; if none was current, the thread is left with none; if this rasterizer's context was
// already current, it stays bound. The slot is then cleared, so each call needs its own
// AcquireContext before it.
void Rasterizer::ReleaseContext() {
  if (previousContext && previousContext != window) {
    headless_gl::Restore({previousDisplay, previousDraw, previousRead, previousContext});
  } else if (!previousContext) {
    headless_gl::ReleaseThread();
  }
  previousContext = nullptr;
  previousDisplay = previousDraw = previousRead = nullptr;
}

// The pointer is read afresh in each of these four helpers. It must therefore name the same
// rasterizer from lock to unlock and from acquire to release, or the second call would act on a
// different mutex or context.
void Rasterizer::LockHeld(Rasterizer** held) {
  if (held && *held) (*held)->mutex.lock();
}
void Rasterizer::UnlockHeld(Rasterizer** held) {
  if (held && *held) (*held)->mutex.unlock();
}
void Rasterizer::AcquireHeldContext(Rasterizer** held) {
  if (held && *held) (*held)->AcquireContext();
}
void Rasterizer::ReleaseHeldContext(Rasterizer** held) {
  if (held && *held) (*held)->ReleaseContext();
}

// Tries the highest allowed version first and falls back. With the default requestedGlLevel of 3,
// 4.3 is tried and gives glLevel 2; if that fails, 3.3 is tried and gives glLevel 1. A requested
// level of 1 skips 4.3, and 0 creates nothing. It overwrites window without destroying it, so an
// old context must be destroyed beforehand.
bool Rasterizer::CreateHiddenContext() {
  window = nullptr;
  glLevel = 0;
  if (!headless_gl::Display()) return false;
  void* context = nullptr;
  if (requestedGlLevel >= 2) {
    context = headless_gl::CreateContext(4, 3);
    if (context) {
      Log().Logf("OpenGL Version: %d.%d", 4, 3);
      glLevel = 2;
    }
  }
  if (!context && requestedGlLevel >= 1) {
    context = headless_gl::CreateContext(3, 3);
    if (context) {
      Log().Logf("OpenGL Version: %d.%d", 3, 3);
      glLevel = 1;
    }
  }
  if (!context) {
    glLevel = 0;
    return false;
  }
  window = context;
  return true;
}

// Leaves glfwUserCount alone. A caller that destroys a counted context has to lower the count
// itself.
void Rasterizer::DestroyHiddenContext() {
  headless_gl::DestroyContext(window);
  window = nullptr;
  Log().Logf("rasterizer deleted");
}

bool Rasterizer::HasContext(const char* tag) {
  if (window) return true;
  Log().Log(tag, "no rendering context");
  return false;
}

// ---- Dispatch ----

bool Rasterizer::GenerateLDNI(Mesh& mesh, Image& image, const _Vector3<double>& cellSize,
                              const std::vector<int>* faces, const _Matrix4<double>& transform) {
  // The CPU form is chosen before the context check, so a process with the flag off never needs
  // Init for this call.
  if (!IsGpuEnabled()) return GenerateLDNIImageCpu(mesh, image, cellSize, faces, transform);
  if (!HasContext("Rasterizer::GenerateLDNI")) return false;
  return GenerateLDNIImageGpu(mesh, image, cellSize, faces, transform);
}

bool Rasterizer::GenerateProjectedImage(Mesh& mesh, Image& image, const BoundingBox* box,
                                        const _Matrix4<double>& transform,
                                        const std::vector<int>* faces, double cellSize,
                                        double lowerZ, double higherZ) {
  if (!IsGpuEnabled())
    return GenerateProjectedImageCpu(mesh, image, box, transform, faces, cellSize, lowerZ, higherZ);
  if (!HasContext("Rasterizer::GenerateProjectedImage")) return false;
  return GenerateProjectedImageGpu(mesh, image, box, transform, faces, cellSize, lowerZ, higherZ);
}

bool Rasterizer::GenerateProjectedImage(Mesh& mesh, const _Vector3<double>& boxMin,
                                        const _Vector3<double>& boxMax, Image& image,
                                        const _Vector3<double>& cellSize,
                                        const std::vector<int>* faces,
                                        const _Matrix4<double>& transform) {
  if (!IsGpuEnabled())
    return GenerateProjectedImageInBoxCpu(mesh, boxMin, boxMax, image, cellSize, faces, transform);
  if (!HasContext("Rasterizer::GenerateProjectedImage")) return false;
  return GenerateProjectedImageInBoxGpu(mesh, boxMin, boxMax, image, cellSize, faces, transform);
}

bool Rasterizer::GenerateDepthImage(Mesh& mesh, Image& image, const _Matrix4<double>& transform,
                                    double cellSize) {
  if (!IsGpuEnabled()) return GenerateDepthImageCpu(mesh, image, transform, cellSize);
  if (!HasContext("Rasterizer::GenerateDepthImage")) return false;
  return GenerateDepthImageGpu(mesh, image, transform, cellSize);
}

bool Rasterizer::GeneratePreview(std::vector<Entity*>& entities,
                                 const std::vector<_Vector4<float>>& colours, int directions,
                                 std::vector<std::shared_ptr<Image>>& images, int maxImageSize,
                                 double pixelSize, double margin) {
  if (!IsGpuEnabled())
    return GeneratePreviewCpu(entities, colours, directions, images, maxImageSize, pixelSize, margin);
  if (!HasContext("Rasterizer::GeneratePreview")) return false;
  return GeneratePreviewGpu(entities, colours, directions, images, maxImageSize, pixelSize, margin);
}

bool Rasterizer::GeneratePreviews(std::vector<Entity*>& entities, int directions,
                                  std::vector<std::shared_ptr<Image>>& images,
                                  const _Vector4<float>& colour, int maxImageSize, double pixelSize,
                                  double margin) {
  if (!IsGpuEnabled())
    return GeneratePreviewsCpu(entities, directions, images, colour, maxImageSize, pixelSize, margin);
  // The GPU path has no single-colour form, so the colour is repeated once per entity: three
  // entities give three equal entries. GeneratePreview then makes the context check.
  const std::vector<_Vector4<float>> colours(entities.size(), colour);
  return GeneratePreview(entities, colours, directions, images, maxImageSize, pixelSize, margin);
}

namespace {

const char* const kShowVertexSource =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "layout (location = 1) in vec3 aColor;\n"
    "out vec3 ourColor;\n"
    "void main()\n"
    "{\n"
    "   gl_Position = vec4(aPos, 1.0);\n"
    "   ourColor = aColor;\n"
    "}";
const char* const kShowFragmentSource =
    "#version 330 core\n"
    "out vec4 FragColor;\n"
    "in vec3 ourColor;\n"
    "void main()\n"
    "{\n"
    "   FragColor = vec4(ourColor, 1.0f);\n"
    "}\n";

// Compiles one stage; 0 (driver log in the core log) when it fails.
GLuint CompileStage(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // Holds at most 511 characters of the driver's message plus the terminator; longer logs are
    // cut. Zero-filling keeps the string valid if nothing is written.
    char info[512] = {0};
    glGetShaderInfoLog(shader, sizeof(info), nullptr, info);
    Log().Log("Rasterizer::ShowWindowLoop", std::string("shader compilation failed: ") + info);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The close button must not end the display: only Escape does.
void KeepWindowOpen(GLFWwindow* window) { glfwSetWindowShouldClose(window, GLFW_FALSE); }

}  // namespace

bool Rasterizer::ShowWindowLoop() {
  if (!IsGpuEnabled()) return false;
  // The rendering context is headless, so the display gets a window of its
  // own, of the rasterizer's size.
  GlWindow shown;
  if (!shown.Open(width, height, "Hidden", "Rasterizer::ShowWindowLoop")) return false;
  // This local hides the member window, which is the headless context. Inside this function the
  // name means the visible GLFW window.
  GLFWwindow* window = shown.Handle();

  bool result = false;
  const GLuint vertex = CompileStage(GL_VERTEX_SHADER, kShowVertexSource);
  // The fragment stage is not compiled once the vertex stage has failed, so only the first error
  // is logged.
  const GLuint fragment = vertex ? CompileStage(GL_FRAGMENT_SHADER, kShowFragmentSource) : 0;
  GLuint program = 0;
  if (vertex && fragment) {
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char info[512] = {0};
      glGetProgramInfoLog(program, sizeof(info), nullptr, info);
      Log().Log("Rasterizer::ShowWindowLoop", std::string("program linking failed: ") + info);
      glDeleteProgram(program);
      // Zero marks the failure: the drawing block is skipped, result stays false, and the shaders
      // and the window are still cleaned up below.
      program = 0;
    }
  }
  // A shader attached to a linked program is only flagged for deletion here; GL frees it when the
  // program is deleted, so drawing still works.
  if (vertex) glDeleteShader(vertex);
  if (fragment) glDeleteShader(fragment);

  if (program) {
    // Position then colour per vertex.
    const float vertices[] = {0.5f,  -0.5f, 0.0f, 1.0f, 0.0f, 0.0f,   //
                              -0.5f, -0.5f, 0.0f, 0.0f, 1.0f, 0.0f,   //
                              0.0f,  0.5f,  0.0f, 0.0f, 0.0f, 1.0f};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    // Each vertex takes 6 floats, or 24 bytes. Position starts at byte 0 and colour at byte 12,
    // matching shader locations 0 and 1. Both pointers are offsets into the buffer bound above, so
    // the binding has to come first.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(1);
    glfwSetWindowCloseCallback(window, KeepWindowOpen);

    int framebufferWidth = 0, framebufferHeight = 0;
    bool stop = false;
    while (!stop) {
      // The key state is refreshed by glfwPollEvents at the end of the previous pass. Setting stop
      // does not leave the loop at once, so the current frame is still drawn and shown.
      if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) stop = true;
      // Read on each frame because the framebuffer is measured in pixels, which can differ from
      // the window size on scaled displays and change when the window is resized.
      glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
      glViewport(0, 0, framebufferWidth, framebufferHeight);
      glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glUseProgram(program);
      glBindVertexArray(vao);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glfwSwapBuffers(window);
      glfwPollEvents();
    }
    // The GL objects are deleted before shown.Close(), while the window's context is still there
    // to receive the calls.
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &vbo);
    glDeleteProgram(program);
    result = true;
  }
  shown.Close();
  return result;
}

// ---- CPU forms ----

bool Rasterizer::GenerateLDNIImageCpu(Mesh& mesh, Image& image, const _Vector3<double>& cellSize,
                                      const std::vector<int>* faces,
                                      const _Matrix4<double>& transform) {
  CpuProjectImage::Opt opt;
  opt.cellSize = cellSize;
  // The widest finite range, so that no height is cut off. The lower end must be -DBL_MAX, since
  // DBL_MIN is the smallest positive normal value, not the most negative one.
  opt.lowerZ = -DBL_MAX;
  opt.higherZ = DBL_MAX;
  opt.snapToGrid = true;
  opt.useBounds = false;
  return CpuProjectImage::Do(image, opt, mesh, transform, nullptr, faces);
}

bool Rasterizer::GenerateProjectedImageCpu(Mesh& mesh, Image& image, const BoundingBox* box,
                                           const _Matrix4<double>& transform,
                                           const std::vector<int>* faces, double cellSize,
                                           double lowerZ, double higherZ) {
  CpuProjectImage::Opt opt;
  // One pitch serves all three axes: a cellSize of 0.1 becomes (0.1, 0.1, 0.1). Unlike the other
  // two image forms, this one takes the height limits from the caller and does not snap to the
  // grid. The box is handed on as given, null included, with useBounds off.
  opt.cellSize = _Vector3<double>(cellSize, cellSize, cellSize);
  opt.lowerZ = lowerZ;
  opt.higherZ = higherZ;
  opt.snapToGrid = false;
  opt.useBounds = false;
  return CpuProjectImage::Do(image, opt, mesh, transform, box, faces);
}

bool Rasterizer::GenerateProjectedImageInBoxCpu(Mesh& mesh, const _Vector3<double>& boxMin,
                                                const _Vector3<double>& boxMax, Image& image,
                                                const _Vector3<double>& cellSize,
                                                const std::vector<int>* faces,
                                                const _Matrix4<double>& transform) {
  CpuProjectImage::Opt opt;
  opt.cellSize = cellSize;
  opt.lowerZ = -DBL_MAX;
  opt.higherZ = DBL_MAX;
  opt.snapToGrid = true;
  // Differs from GenerateLDNIImageCpu only in turning bounds on and supplying a box. That box is a
  // local, so its address is valid only until Do returns.
  opt.useBounds = true;
  const BoundingBox box(boxMin, boxMax);
  return CpuProjectImage::Do(image, opt, mesh, transform, &box, faces);
}

bool Rasterizer::GenerateDepthImageCpu(const Mesh& mesh, Image& image,
                                       const _Matrix4<double>& transform, double cellSize) {
  return CpuDepth::Do(mesh, image, transform, cellSize);
}

bool Rasterizer::GeneratePreviewCpu(std::vector<Entity*>& entities,
                                    const std::vector<_Vector4<float>>& colours, int directions,
                                    std::vector<std::shared_ptr<Image>>& images, int maxImageSize,
                                    double pixelSize, double margin) {
  // Only these four settings travel in the record; entities and colours are passed beside it, in
  // the same order as the caller gave them.
  CpuPreviewer::Opt opt;
  opt.resolution = pixelSize;
  opt.margin = margin;
  opt.directions = directions;
  opt.maxImageSize = maxImageSize;
  return CpuPreviewer::Do(images, entities, colours, opt);
}

bool Rasterizer::GeneratePreviewsCpu(std::vector<Entity*>& entities, int directions,
                                     std::vector<std::shared_ptr<Image>>& images,
                                     const _Vector4<float>& colour, int maxImageSize,
                                     double pixelSize, double margin) {
  // The CPU twin of the expansion in GeneratePreviews. An empty entity list gives an empty colour
  // list, and the call is still forwarded.
  const std::vector<_Vector4<float>> colours(entities.size(), colour);
  return GeneratePreviewCpu(entities, colours, directions, images, maxImageSize, pixelSize, margin);
}

// The array sizes in the parameters are not enforced by the language: viewPos and lightPos arrive
// as plain pointers, so the caller must supply three floats for each.
void Rasterizer::RenderMeshImageCpu(const Mesh& mesh, const _Matrix4<float>& clip,
                                    const float viewPos[3], const float lightPos[3], int w, int h,
                                    Image& image, int triangle) {
  RenderSingleMesh(mesh, clip, viewPos, lightPos, w, h, &image, triangle);
}

}  // namespace core

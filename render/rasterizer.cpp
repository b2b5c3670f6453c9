#include "render/rasterizer.h"

#include <epoxy/gl.h>

#include <cfloat>
#include <cstdlib>

#include "core/core_settings.h"
#include "core/logger.h"
#include "render/cpu_previewer.h"
#include "render/cpu_project_image.h"
#include "render/headless_gl.h"

namespace core {

namespace {

// Process-wide state of the windowing layer, shared by every instance and
// touched only under the mutex of the instance in hand. The "glfw" names stay
// for the log lines that operators know; the layer itself is headless EGL.
int glfwUserCount = 0;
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
  if (glfwReady && glfwUserCount == 0) {
    glfwReady = false;
    Log().Logf("glfw deleted");
  }
}

bool Rasterizer::IsReady() const { return !IsGpuEnabled() || window != nullptr; }

bool Rasterizer::EnsureInit(bool forceRecreate, bool lock) {
  if (!IsGpuEnabled()) {
    Log().Logf("GPU is disabled, switch to CPU Rasterizer.");
    return true;
  }
  if (!lock) return Init(forceRecreate);
  std::lock_guard<std::mutex> guard(mutex);
  return Init(forceRecreate);
}

bool Rasterizer::Init(bool forceRecreate) {
  if (window) {
    if (!forceRecreate) return true;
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
  AcquireContext();
  // libepoxy resolves entry points on first use; a context below 3.3 (or one
  // whose version cannot be read) cannot run any of the renders.
  if (epoxy_gl_version() < 33) {
    ReleaseContext();
    Log().Log("Rasterizer::Init", "GLAD init failed");
    DestroyHiddenContext();
    return false;
  }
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
  if (IsGpuEnabled() && !r.window) {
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
  if (IsGpuEnabled() && !r.window) return;
  std::lock_guard<std::mutex> guard(r.mutex);
  if (r.window) {
    r.DestroyHiddenContext();
    // The context's user leaves with it; the destructor at exit then finds
    // nothing left to count.
    if (glfwUserCount > 0) --glfwUserCount;
  }
  Log().Logf("rasterizer singlton deleted");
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

void Rasterizer::AcquireContext() {
  const headless_gl::Binding current = headless_gl::CurrentBinding();
  previousContext = current.context;
  previousDisplay = current.display;
  previousDraw = current.draw;
  previousRead = current.read;
  if (current.context != window) headless_gl::MakeCurrent(window);
}

void Rasterizer::ReleaseContext() {
  if (previousContext && previousContext != window) {
    headless_gl::Restore({previousDisplay, previousDraw, previousRead, previousContext});
  } else if (!previousContext) {
    headless_gl::ReleaseThread();
  }
  previousContext = nullptr;
  previousDisplay = previousDraw = previousRead = nullptr;
}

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
  const std::vector<_Vector4<float>> colours(entities.size(), colour);
  return GeneratePreview(entities, colours, directions, images, maxImageSize, pixelSize, margin);
}

bool Rasterizer::ShowWindowLoop() {
  if (!IsGpuEnabled()) return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    Log().Log("Rasterizer::ShowWindowLoop", "no display available");
    return false;
  }
  // The context is headless (surfaceless EGL): there is no window to show.
  Log().Log("Rasterizer::ShowWindowLoop", "the headless context has no window to show");
  return false;
}

// ---- CPU forms ----

bool Rasterizer::GenerateLDNIImageCpu(Mesh& mesh, Image& image, const _Vector3<double>& cellSize,
                                      const std::vector<int>* faces,
                                      const _Matrix4<double>& transform) {
  CpuProjectImage::Opt opt;
  opt.cellSize = cellSize;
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
  const std::vector<_Vector4<float>> colours(entities.size(), colour);
  return GeneratePreviewCpu(entities, colours, directions, images, maxImageSize, pixelSize, margin);
}

void Rasterizer::RenderMeshImageCpu(const Mesh& mesh, const _Matrix4<float>& clip,
                                    const float viewPos[3], const float lightPos[3], int w, int h,
                                    Image& image, int triangle) {
  RenderSingleMesh(mesh, clip, viewPos, lightPos, w, h, &image, triangle);
}

}  // namespace core

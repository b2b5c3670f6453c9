#include "render/rasterizer.h"

#include <cfloat>

#include "core/core_settings.h"
#include "core/logger.h"
#include "render/cpu_previewer.h"
#include "render/cpu_project_image.h"

namespace core {

namespace {

// Process-wide state of the windowing layer, shared by every instance and
// touched only under the mutex of the instance in hand.
int glfwUserCount = 0;
bool glfwReady = false;

Logger& Log() { return Singleton<Logger>::Instance(); }

}  // namespace

Rasterizer::Rasterizer() = default;

Rasterizer::~Rasterizer() {
  std::lock_guard<std::mutex> guard(mutex);
  if (window) DestroyHiddenContext();
  const int before = glfwUserCount;
  if (glfwUserCount > 0) --glfwUserCount;
  if (glfwReady && before == 1) {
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
  }
  ++glfwUserCount;
  if (!glfwReady) {
    // The headless windowing layer needs no process-wide start-up of its own;
    // the per-context creation below is where a platform without OpenGL fails.
    glfwReady = true;
    Log().Logf("glfw inited");
  }
  if (!CreateHiddenContext()) {
    Log().Log("Rasterizer::Init", "create gl window failed");
    return false;
  }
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
  }
  return true;
}

void Rasterizer::DeleteSingleton() {
  Rasterizer& r = SingletonAllowOtherInstance<Rasterizer>::Instance();
  if (IsGpuEnabled() && !r.window) return;
  std::lock_guard<std::mutex> guard(r.mutex);
  if (r.window) r.DestroyHiddenContext();
  Log().Logf("rasterizer singlton deleted");
  if (glfwUserCount == 1 && glfwReady) {
    glfwReady = false;
    Log().Logf("glfw deleted");
  }
}

void Rasterizer::Resize(int w, int h, bool /*resizeWindow*/) {
  if (w == width && h == height) return;
  // The OpenGL back end sets the viewport here once it exists.
  width = w;
  height = h;
}

void Rasterizer::AcquireContext() {
  // Seam of the OpenGL back end: save the thread's current context and make
  // `window` current. Without a back end there is no context to switch.
  previousContext = nullptr;
}

void Rasterizer::ReleaseContext() { previousContext = nullptr; }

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
  // Seam of the OpenGL back end: a headless EGL context (4.3 core, else 3.3
  // core) sets `window` and `glLevel` and logs "OpenGL Version: %d.%d".
  // This build has no OpenGL back end, so no context is ever created.
  window = nullptr;
  glLevel = 0;
  return false;
}

void Rasterizer::DestroyHiddenContext() {
  window = nullptr;
  Log().Logf("rasterizer deleted");
}

bool Rasterizer::GpuFormUnavailable(const char* tag) {
  Log().Log(tag, "OpenGL rendering is not available in this build");
  return false;
}

// ---- Dispatch ----

bool Rasterizer::GenerateLDNI(Mesh& mesh, Image& image, const _Vector3<double>& cellSize,
                              const std::vector<int>* faces, const _Matrix4<double>& transform) {
  if (!IsGpuEnabled()) return GenerateLDNIImageCpu(mesh, image, cellSize, faces, transform);
  return GpuFormUnavailable("Rasterizer::GenerateLDNI");
}

bool Rasterizer::GenerateProjectedImage(Mesh& mesh, Image& image, const BoundingBox* box,
                                        const _Matrix4<double>& transform,
                                        const std::vector<int>* faces, double cellSize,
                                        double lowerZ, double higherZ) {
  if (!IsGpuEnabled())
    return GenerateProjectedImageCpu(mesh, image, box, transform, faces, cellSize, lowerZ, higherZ);
  return GpuFormUnavailable("Rasterizer::GenerateProjectedImage");
}

bool Rasterizer::GenerateProjectedImage(Mesh& mesh, const _Vector3<double>& boxMin,
                                        const _Vector3<double>& boxMax, Image& image,
                                        const _Vector3<double>& cellSize,
                                        const std::vector<int>* faces,
                                        const _Matrix4<double>& transform) {
  if (!IsGpuEnabled())
    return GenerateProjectedImageInBoxCpu(mesh, boxMin, boxMax, image, cellSize, faces, transform);
  return GpuFormUnavailable("Rasterizer::GenerateProjectedImage");
}

bool Rasterizer::GenerateDepthImage(Mesh& mesh, Image& image, const _Matrix4<double>& transform,
                                    double cellSize) {
  if (!IsGpuEnabled()) return GenerateDepthImageCpu(mesh, image, transform, cellSize);
  return GpuFormUnavailable("Rasterizer::GenerateDepthImage");
}

bool Rasterizer::GeneratePreview(std::vector<Entity*>& entities,
                                 const std::vector<_Vector4<float>>& colours, int directions,
                                 std::vector<std::shared_ptr<Image>>& images, int maxImageSize,
                                 double pixelSize, double margin) {
  if (!IsGpuEnabled())
    return GeneratePreviewCpu(entities, colours, directions, images, maxImageSize, pixelSize, margin);
  return GpuFormUnavailable("Rasterizer::GeneratePreview");
}

bool Rasterizer::GeneratePreviews(std::vector<Entity*>& entities, int directions,
                                  std::vector<std::shared_ptr<Image>>& images,
                                  const _Vector4<float>& colour, int maxImageSize, double pixelSize,
                                  double margin) {
  if (!IsGpuEnabled())
    return GeneratePreviewsCpu(entities, directions, images, colour, maxImageSize, pixelSize, margin);
  return GpuFormUnavailable("Rasterizer::GeneratePreviews");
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

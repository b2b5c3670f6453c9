// The off-screen renderer of the core library.
//
// Every public render operation reads the process-wide GPU flag first, before
// any lock. With the flag off it runs its CPU form (static, lock-free, safe to
// call from any number of threads at once); with it on it runs its OpenGL form
// under the rasterizer's mutex with the hidden context current.
//
// The context is a headless EGL context (no window, no display server): the
// surfaceless Mesa platform first, else the default EGL display, desktop
// OpenGL core profile 4.3, else 3.3. Every GPU render draws into its own
// framebuffer objects, so no default framebuffer is needed.
//
// The operations that produce or read LDNIs and voxel shells are defined in
// the ldni library (core/ldni/rasterizer_ldni.cpp): link `ldni` to use them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"

namespace core {

class LDNI;
struct VoxelGShell;

class Rasterizer {
 public:
  Rasterizer();
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // ---- Lifecycle and context ----

  // True when the GPU flag is off (the CPU forms need no context) or a context exists.
  bool IsReady() const;
  // GPU flag off: logs "GPU is disabled, switch to CPU Rasterizer." and returns
  // true. Otherwise Init(forceRecreate), under the mutex when `lock`.
  bool EnsureInit(bool forceRecreate, bool lock);
  // Creates the hidden context; the caller holds the mutex or is single-threaded.
  bool Init(bool forceRecreate);
  static bool InitSingleton();
  static void DeleteSingleton();

  // The caller holds the mutex with the context current.
  void Resize(int w, int h, bool resizeWindow);
  void AcquireContext();
  void ReleaseContext();
  // For objects that keep a pointer to a rasterizer: each does nothing on a null pointer.
  static void LockHeld(Rasterizer** held);
  static void UnlockHeld(Rasterizer** held);
  static void AcquireHeldContext(Rasterizer** held);
  static void ReleaseHeldContext(Rasterizer** held);

  void SetParallelSurfles(bool parallel) { parallelSurfles = parallel; }
  bool GetParallelSurfles() const { return parallelSurfles; }
  int GetGlLevel() const { return glLevel; }
  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  std::mutex& GetMutex() { return mutex; }

  // ---- Render operations (dispatch by the GPU flag) ----

  // Voxelises the transformed mesh into `ldni` on the global voxel lattice.
  // Defined in the ldni library.
  bool GenerateLDNI(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                    const _Matrix4<double>& transform, int multisampleCount, double thresholdFactor,
                    bool singlePart, const BoundingBox* bound, LDNI* sideLdniA, LDNI* sideLdniB,
                    int sampleCode);
  // Coverage image on the voxel lattice (one pixel per voxel column, snapped).
  // False (image emptied to 0 x 0) when the working box is empty.
  bool GenerateLDNI(Mesh& mesh, Image& image, const _Vector3<double>& cellSize,
                    const std::vector<int>* faces, const _Matrix4<double>& transform);
  // Silhouette between two heights on a grid anchored at the mesh box.
  bool GenerateProjectedImage(Mesh& mesh, Image& image, const BoundingBox* box,
                              const _Matrix4<double>& transform, const std::vector<int>* faces,
                              double cellSize, double lowerZ, double higherZ);
  // Snapped silhouette over the caller's box.
  bool GenerateProjectedImage(Mesh& mesh, const _Vector3<double>& boxMin,
                              const _Vector3<double>& boxMax, Image& image,
                              const _Vector3<double>& cellSize, const std::vector<int>* faces,
                              const _Matrix4<double>& transform);
  bool GenerateDepthImage(Mesh& mesh, Image& image, const _Matrix4<double>& transform,
                          double cellSize);
  // Lit previews, one image per set direction bit; colours per entity.
  bool GeneratePreview(std::vector<Entity*>& entities, const std::vector<_Vector4<float>>& colours,
                       int directions, std::vector<std::shared_ptr<Image>>& images,
                       int maxImageSize, double pixelSize, double margin);
  bool GeneratePreviews(std::vector<Entity*>& entities, int directions,
                        std::vector<std::shared_ptr<Image>>& images, const _Vector4<float>& colour,
                        int maxImageSize, double pixelSize, double margin);
  // Debug display: a visible window of the rasterizer's size that draws one
  // coloured triangle until Escape is pressed (one more frame follows); the
  // close button does not close it. True after that normal end; false when
  // the GPU flag is off, when no window can be opened (no display; logged) or
  // when a shader fails to compile or link (logged). Takes no lock; call it
  // from the thread that handles the window system's events.
  bool ShowWindowLoop();
  // Face column grid of a mesh. Defined in the ldni library.
  bool GenVoxelGShell(Mesh& mesh, VoxelGShell& shell, const _Vector3<double>& voxelSize,
                      const _Matrix4<double>& transform, const BoundingBox* bound);

  // ---- CPU forms (lock-free; re-pack their arguments only) ----

  static bool GenerateLDNICpu(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                              const _Matrix4<double>& transform, int code, bool singlePart,
                              const BoundingBox* bound);
  static bool GenerateLDNIImageCpu(Mesh& mesh, Image& image, const _Vector3<double>& cellSize,
                                   const std::vector<int>* faces, const _Matrix4<double>& transform);
  static bool GenerateProjectedImageCpu(Mesh& mesh, Image& image, const BoundingBox* box,
                                        const _Matrix4<double>& transform,
                                        const std::vector<int>* faces, double cellSize,
                                        double lowerZ, double higherZ);
  static bool GenerateProjectedImageInBoxCpu(Mesh& mesh, const _Vector3<double>& boxMin,
                                             const _Vector3<double>& boxMax, Image& image,
                                             const _Vector3<double>& cellSize,
                                             const std::vector<int>* faces,
                                             const _Matrix4<double>& transform);
  static bool GenerateDepthImageCpu(const Mesh& mesh, Image& image, const _Matrix4<double>& transform,
                                    double cellSize);
  static bool GeneratePreviewCpu(std::vector<Entity*>& entities,
                                 const std::vector<_Vector4<float>>& colours, int directions,
                                 std::vector<std::shared_ptr<Image>>& images, int maxImageSize,
                                 double pixelSize, double margin);
  static bool GeneratePreviewsCpu(std::vector<Entity*>& entities, int directions,
                                  std::vector<std::shared_ptr<Image>>& images,
                                  const _Vector4<float>& colour, int maxImageSize, double pixelSize,
                                  double margin);
  static bool GenVoxelGShellCpu(Mesh& mesh, VoxelGShell& shell, const _Vector3<double>& voxelSize,
                                const _Matrix4<double>& transform, const BoundingBox* bound);
  // One mesh (or one triangle of it, triangle >= 0) with one point light into
  // a 4-channel width x height image.
  static void RenderMeshImageCpu(const Mesh& mesh, const _Matrix4<float>& clip, const float viewPos[3],
                                 const float lightPos[3], int width, int height, Image& image,
                                 int triangle);

 private:
  // The GPU forms; they run with the mutex held and the context current.
  bool GenerateLDNIGpu(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                       const _Matrix4<double>& transform, int multisampleCount,
                       double thresholdFactor, bool singlePart, const BoundingBox* bound,
                       LDNI* sideLdniA, LDNI* sideLdniB, int sampleCode);
  // False (logged under `tag`) when the GPU flag is on but no context exists.
  bool HasContext(const char* tag);
  bool GenerateLDNIImageGpu(Mesh& mesh, Image& image, const _Vector3<double>& cellSize,
                            const std::vector<int>* faces, const _Matrix4<double>& transform);
  bool GenerateProjectedImageGpu(Mesh& mesh, Image& image, const BoundingBox* box,
                                 const _Matrix4<double>& transform, const std::vector<int>* faces,
                                 double cellSize, double lowerZ, double higherZ);
  bool GenerateProjectedImageInBoxGpu(Mesh& mesh, const _Vector3<double>& boxMin,
                                      const _Vector3<double>& boxMax, Image& image,
                                      const _Vector3<double>& cellSize, const std::vector<int>* faces,
                                      const _Matrix4<double>& transform);
  bool GenerateDepthImageGpu(Mesh& mesh, Image& image, const _Matrix4<double>& transform, double cellSize);
  // One mask render of the image forms; `pass` is the form's camera record.
  bool RenderMaskImage(Mesh& mesh, const _Matrix4<double>& transform, const std::vector<int>* faces,
                       const void* pass, Image& image, const char* tag);
  bool GeneratePreviewGpu(std::vector<Entity*>& entities, const std::vector<_Vector4<float>>& colours,
                          int directions, std::vector<std::shared_ptr<Image>>& images, int maxImageSize,
                          double pixelSize, double margin);
  // Creates the hidden window/context; false (and nothing created) when the
  // platform offers neither a 4.3 nor a 3.3 core context.
  bool CreateHiddenContext();
  void DestroyHiddenContext();

  int width = 1024;
  int height = 1024;
  bool parallelSurfles = true;
  void* window = nullptr;           // the hidden context (EGLContext); null while there is none
  void* previousContext = nullptr;  // the thread's context saved by AcquireContext
  // The rest of the thread's binding saved with previousContext (EGL display
  // and draw/read surfaces), so that a caller's own context comes back whole.
  void* previousDisplay = nullptr;
  void* previousDraw = nullptr;
  void* previousRead = nullptr;
  int glLevel = 0;                  // 2 = 4.3 core, 1 = 3.3 core, 0 = none
  int requestedGlLevel = 3;
  std::mutex mutex;
};

// The process-wide instance (created on first use, destroyed at exit); other
// instances may still be constructed locally.
template <typename T>
class SingletonAllowOtherInstance {
 public:
  static T& Instance() {
    static T instance;
    return instance;
  }
};

}  // namespace core

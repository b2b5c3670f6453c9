// CPU previews and depth images: what the rasterizer renders with OpenGL,
// computed on the CPU when the process-wide GPU flag is off.
#pragma once

#include <memory>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "render/cpu_render_mesh.h"

namespace core {

// Per-view camera of the CPU preview.
struct PreviewView {
  float view[16];        // look-at matrix, column-major
  float projection[16];  // orthographic matrix, column-major
  float viewPos[3];      // eye in world coordinates
  int width;
  int height;
};
using PreviewCamera = PreviewView;

// One lighting block per preview call.
struct PreviewLighting {
  float light0Pos[3];
  float light1Pos[3];
  float lightColor[3];
  float ambient[3];
  float specular[3];
  float shininess;
};

// Shading constants of the vectorised preview kernels.
struct PreviewKernelParams {
  float viewProj[16];
  float viewPos[3];
  float color[3];
  float light0Pos[3];
  float light1Pos[3];
  float lightColor[3];
  float ambient[3];
  float specular[3];
  float shininess;
};
using RenderOneMeshOpt = PreviewKernelParams;

// View direction bits of the previews.
enum PreviewDirection : int {
  kPreviewLeft = 1,
  kPreviewRight = 2,
  kPreviewFront = 4,
  kPreviewBack = 8,
  kPreviewBottom = 16,
  kPreviewTop = 32,
  kPreviewTopLeft = 64,
  kPreviewTopRight = 128,
  kPreviewTopFront = 256,
  kPreviewTopBack = 512,
  kPreviewBottomLeft = 1024,
  kPreviewBottomRight = 2048,
  kPreviewBottomFront = 4096,
  kPreviewBottomBack = 8192,
};

class CpuPreviewer {
 public:
  struct Opt {
    double resolution = 0.1;  // requested pixel size (> 0)
    double margin = 0.0;      // border in model units on every side of each view
    int directions = 0;       // bit mask of the views
    int maxImageSize = 0;     // <= 0: no bound; otherwise at least 2
  };

  // One RGBA image per set direction bit (ascending), rendered in parallel.
  // Entities: meshes, mesh instances, voxel objects with a binding mesh; others
  // are logged and skipped. `colours` has one entry per entity. Returns false
  // (no images) when the bounds are empty, no direction is set, or the options
  // are unusable (resolution <= 0, maxImageSize of 1). With the plain-render
  // flag set every plain Mesh entity is emptied once its render copy is made
  // (the slicer's last use of its models); other entities are never modified.
  static bool Do(std::vector<std::shared_ptr<Image>>& images, std::vector<Entity*>& entities,
                 const std::vector<_Vector4<float>>& colours, const Opt& options);
};

// The views of the set direction bits (ascending) and the lighting of a scene
// box, with the pixel size enlarged until the largest side fits the maximum
// image size. False (logged under `tag`) when an image would be too large.
bool BuildPreviewViews(const BoundingBox& bounds, const CpuPreviewer::Opt& options, std::vector<PreviewView>& views,
                       PreviewLighting& lighting, double& pixelSize, const char* tag);

// Shared state of the per-view loop of CpuPreviewer::Do.
struct PreviewLoopState {
  std::vector<std::shared_ptr<Image>>* images;
  const std::vector<PreviewView>* views;
  const PreviewLighting* lighting;
  const std::vector<CpuRenderMesh>* meshes;
  const std::vector<_Vector4<float>>* colours;  // one per mesh
};

// Renders the views [begin, end) of the loop state.
void RenderOneMesh(const PreviewLoopState& state, int begin, int end);

// The vectorised preview kernels (CPU modes 2 and 3); nine floats per triangle.
void RenderOneMeshIspc_1(unsigned char* image, float* depth, const float* normals,
                         const float* positions, int triangleCount, int width, int height,
                         const PreviewKernelParams* params);
void RenderOneMeshIspc_2(unsigned char* image, float* depth, const float* normals,
                         const float* positions, int triangleCount, int width, int height,
                         const PreviewKernelParams* params);

class CpuDepth {
 public:
  // Depth image seen from below: a covered pixel holds (1 - depth) * 255 + 0.5
  // of the lowest surface above it, others 0. False (image emptied to 0 x 0)
  // when the bounds are empty or the cell size is not positive.
  static bool Do(const Mesh& mesh, Image& image, const _Matrix4<double>& transform, double cellSize);
};

// One mesh (or only triangle `triangle` when >= 0) under a clip matrix with one
// point light and a fixed colour into a 4-channel width x height image.
void RenderSingleMesh(const Mesh& mesh, const _Matrix4<float>& clip, const float viewPos[3],
                      const float lightPos[3], int width, int height, Image* image, int triangle);

}  // namespace core

// The OpenGL operator of the first TAA generator: per jitter sample the mesh
// is drawn once per layer, the stencil keeping in every pixel the k-th
// fragment drawn; each layer reads back as one (triangle bits, depth) pair per
// pixel. It holds the rasterizer's mutex with its context current from Init
// to Release (or destruction).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"
#include "render/rasterizer.h"
#include "render/render_mesh.h"
#include "render/shader.h"

namespace core {

// One pixel of a layer read-back: the bits of (triangle << 1 | front facing)
// as a float, and the depth in layers from the bottom of the depth range
// (negative: no fragment).
struct TaaLayerSample {
  float bits;
  float depth;
};
static_assert(sizeof(TaaLayerSample) == 8, "two packed floats");

class TaaGpuOp {
 public:
  explicit TaaGpuOp(Rasterizer* rasterizer = nullptr);
  ~TaaGpuOp();
  TaaGpuOp(const TaaGpuOp&) = delete;
  TaaGpuOp& operator=(const TaaGpuOp&) = delete;

  bool Init(Mesh& mesh, int width, int height, const std::vector<int>* faces, float zDimInVoxel);
  // Draws layer 1; maxLayer = the largest fragment count of any pixel. A
  // pixel with more fragments than the 8-bit stencil counts fails the call
  // (logged) instead of losing its deeper layers.
  bool RenderFirstLayer(const _Matrix4<double>& mvp, int& firstLayer, int& maxLayer);
  bool RenderLayer(int k);
  bool ReadLayer(std::vector<TaaLayerSample>& out);
  void Release();

 private:
  bool CreateFramebuffer();
  bool ReadStencilCounts(std::vector<std::uint32_t>& counts);

  Rasterizer* rasterizer;
  Rasterizer* lockHolder = nullptr;
  Shader program;
  RenderMesh mesh;
  int width = 0, height = 0;
  float zDimInVoxel = 0.0f;
  unsigned int fbo = 0, colour = 0, depthStencil = 0;
};

}  // namespace core

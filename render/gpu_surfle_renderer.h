// The GPU source of the TAA depth and triangle samples: the same ZSurfle and
// GSurfle records as the CPU LDNI passes, rendered with OpenGL. Every
// fragment of a pixel is captured by stencil routing (one draw per layer),
// then the records of each pixel are sorted as the CPU passes sort them.
//
// Every call needs the rasterizer's mutex held and its context current, with
// the viewport already set to the pass size (core::Rasterizer::Resize).
#pragma once

#include <vector>

#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"
#include "render/render_mesh.h"
#include "render/shader.h"
#include "render/surfle.h"

namespace core {

class GpuSurfleRenderer {
 public:
  GpuSurfleRenderer() = default;
  ~GpuSurfleRenderer() { Release(); }
  GpuSurfleRenderer(const GpuSurfleRenderer&) = delete;
  GpuSurfleRenderer& operator=(const GpuSurfleRenderer&) = delete;

  // verticesOnly: the triangles come from SetTriangleList. False when the
  // programs cannot be built (logged).
  bool Init(Mesh& mesh, bool verticesOnly);
  bool SetTriangleList(const std::vector<int>& list);
  // Records of the current triangles over width x height pixels; zScale turns
  // the window depth into a layer number. False (logged) on a GL failure or a
  // pixel with more fragments than the 8-bit stencil routes.
  bool RenderZSurfles(const _Matrix4<double>& transform, int width, int height, float zScale, ZSurfleBuffer& out);
  bool RenderGSurfles(const _Matrix4<double>& transform, int width, int height, float zScale, GSurfleBuffer& out);
  void Release();

 private:
  // Captures every fragment: per pixel the (triangle, word) pairs in drawing order.
  bool Capture(const _Matrix4<double>& transform, int width, int height, float zScale, std::vector<int>& counts,
               std::vector<std::vector<unsigned int>>& layers);
  bool EnsureTarget(int width, int height);

  RenderMesh mesh;
  Shader program;
  unsigned int fbo = 0, colour = 0, depthStencil = 0;
  int targetWidth = 0, targetHeight = 0;
};

}  // namespace core

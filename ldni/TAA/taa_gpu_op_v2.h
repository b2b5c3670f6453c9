// The OpenGL operator of the GPU TAA generators: per jitter sample the depth
// samples (ZSurfle records) of every pixel, once per generation the triangle
// samples (GSurfle records), in the record formats of the CPU LDNI passes so
// that the same builder consumes both.
//
// The operator holds the rasterizer's mutex with its context current from
// Init to Release (or destruction); Release must follow every Init, failed
// or not, and every call in between comes from the thread that called Init.
#pragma once

#include <vector>

#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"
#include "render/gpu_surfle_renderer.h"
#include "render/rasterizer.h"
#include "render/surfle.h"

namespace core {

class TaaGpuOpV2 {
 public:
  // Null: the process-wide rasterizer.
  explicit TaaGpuOpV2(Rasterizer* rasterizer = nullptr);
  ~TaaGpuOpV2();
  TaaGpuOpV2(const TaaGpuOpV2&) = delete;
  TaaGpuOpV2& operator=(const TaaGpuOpV2&) = delete;

  // The Z pass covers (width * xSubDiv) x height pixels, the G pass width x
  // height. useCompactZ needs the rasterizer's OpenGL 4.3 context. multiPart:
  // the triangles come from SetPartIndices.
  bool Init(Mesh& mesh, int width, int height, int xSubDiv, bool useCompactZ, float zDimInVoxel, bool multiPart);
  void Release();
  bool SetPartIndices(const std::vector<int>& triangleVertexIndices);
  bool PrepareZPass();
  bool PrepareGPass();
  // All depth samples of one jitter sample (mvp: the full column-major
  // model-view-projection matrix). Both modes fill a ZSurfleBuffer.
  bool GenZSurflesCompactZ(const _Matrix4<double>& mvp, ZSurfleBuffer& out);
  bool GenZSurflesMergeZ(const _Matrix4<double>& mvp, ZSurfleBuffer& out);
  bool GenGSurfles(const _Matrix4<double>& mvp, GSurfleBuffer& out);

  bool IsCompactZ() const { return compactZ; }

 private:
  Rasterizer* rasterizer;
  Rasterizer* lockHolder = nullptr;
  GpuSurfleRenderer renderer;
  bool gl43 = false;
  bool compactZ = false;
  bool multiPart = false;
  bool initialised = false;
  bool zReady = false;
  bool gReady = false;
  int zWidth = 0, zHeight = 0, gWidth = 0, gHeight = 0, xSubDiv = 1;
  float zDimInVoxel = 0.0f;
};

}  // namespace core

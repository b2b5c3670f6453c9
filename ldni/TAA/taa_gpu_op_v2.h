// The OpenGL operator of the GPU TAA generators: per jitter sample the depth
// samples (ZSurfle records) of every pixel, once per generation the triangle
// samples (GSurfle records), in the record formats of the CPU LDNI passes so
// that the same builder consumes both.
//
// Layers are counted first (image atomics on a 4.3 context, the stencil on
// 3.3), then found by depth peeling into float order textures: successive
// peels return each pixel's layers in ascending depth, two coincident
// surfaces of opposite facing come out 0.005 voxel apart, and a coincident
// duplicate of the same facing is found once (its slot stays empty).
//
// Merge-Z mode (3.3 and 4.3) turns every four peels into one RGBA16UI texel
// per pixel and copies it into fixed-length columns (MatFixVec). Compact-Z
// mode (4.3 only) packs the peels straight into a storage buffer laid out as
// a ZSurfleBuffer, every pixel on an even number of slots. G surfles travel
// two per RGB32UI texel.
//
// The operator holds the rasterizer's mutex with its context current from
// Init to Release (or destruction); Release must follow every Init, failed
// or not, and every call in between comes from the thread that called Init.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"
#include "ldni/taa_ldni_builder_v2.h"
#include "render/rasterizer.h"
#include "render/render_mesh.h"
#include "render/shader.h"
#include "render/surfle.h"

namespace core {

// Checks the bound GL_FRAMEBUFFER; any status but complete is logged by name
// ("glCheckFramebufferStatus = %s") and gives false.
bool CheckFramebufferStatus();
// The log name of a framebuffer status ("UNKOWN_FRAMEBUFFER_ERROR" for the
// statuses without their own name).
const char* FramebufferStatusName(unsigned int status);

// Offsets of a GPU surfle buffer from its `counts`: every pixel gets an even
// number of slots (an odd count one filler more), so every offset is even;
// `surfles` becomes total + 1 empty records. Returns the largest count.
template <typename Record>
int ComputeSurfleOffsets(SurfleBuffer<Record>& buffer) {
  buffer.offsets.clear();
  buffer.offsets.reserve(buffer.counts.size());
  std::uint64_t total = 0;
  std::uint32_t maxLayer = 0;
  for (std::uint32_t c : buffer.counts) {
    buffer.offsets.push_back(static_cast<std::uint32_t>(total));
    total += c + (c & 1u);
    if (c > maxLayer) maxLayer = c;
  }
  buffer.surfles.clear();
  buffer.surfles.resize(static_cast<std::size_t>(total) + 1);
  return static_cast<int>(maxLayer);
}

class TaaGpuOpV2 {
 public:
  // Null: the process-wide rasterizer.
  explicit TaaGpuOpV2(Rasterizer* rasterizer = nullptr);
  ~TaaGpuOpV2();
  TaaGpuOpV2(const TaaGpuOpV2&) = delete;
  TaaGpuOpV2& operator=(const TaaGpuOpV2&) = delete;

  // The Z pass covers (width * xSubDiv) x height pixels, the G pass width x
  // height. useCompactZ needs the rasterizer's OpenGL 4.3 context. multiPart:
  // the triangles come from SetPartIndices. zDimInVoxel: the depth range in
  // layers.
  bool Init(Mesh& mesh, int width, int height, int xSubDiv, bool useCompactZ, float zDimInVoxel, bool multiPart,
            const std::vector<int>* faces = nullptr);
  void Release();
  bool SetPartIndices(const std::vector<int>& triangleVertexIndices);
  bool PrepareZPass();
  bool PrepareGPass();
  // All depth samples of one jitter sample (mvp: the full column-major
  // model-view-projection matrix).
  bool GenZSurflesMergeZ(const _Matrix4<double>& mvp, core::MatFixVec& out);
  bool GenZSurflesCompactZ(const _Matrix4<double>& mvp, ZSurfleBuffer& out);
  bool GenGSurfles(const _Matrix4<double>& mvp, GSurfleBuffer& out);

 private:
  bool SetupGL();
  bool SetupShader(Shader& program, const char* vertex, const char* fragment);
  bool CountLayers(const float* mvp, unsigned int stencil, unsigned int colour, unsigned int countTexture);
  bool Peel(bool gPass, const float* mvp, int index, int previous, bool usePrevious);
  bool PeelZ(const float* mvp, int index, int previous, bool usePrevious);
  bool PeelG(const float* mvp, int index, int previous, bool usePrevious);
  bool MergeZ(int first, int count);
  bool MergeG(int first, int count);
  bool Merge(Shader& program, unsigned int target, const unsigned int* ring, int ringSize, int first, int count);
  bool PackCompactZ(int first, int count);
  // Merge-Z: columns with a layer, the deepest count and the sum of counts.
  bool ReadLayerCounts(int& colNum, int& colLen, long long& total);
  bool CompatZSurfle(ZSurfleBuffer& out, int& maxLayer);
  bool CompatGSurfle(GSurfleBuffer& out, int& maxLayer);
  // Resets the columns of `matrix` for colNum columns of colLen samples,
  // growing its sample array when needed; false when that fails (logged).
  bool MatFixVec(core::MatFixVec& matrix, int colNum, int colLen);
  // Copies one merged batch of four layers (base: the first layer of the
  // batch) into the columns.
  bool FillSurfleByMergeZ(std::vector<int>& active, std::vector<std::uint16_t>& readBuffer,
                          std::vector<std::uint8_t>& activeFlags, int base, core::MatFixVec& out);
  void ReleaseGL();

  Rasterizer* rasterizer;
  Rasterizer* lockHolder = nullptr;
  Shader countProgram, peelZProgram, mergeZProgram, packProgram, peelGProgram, mergeGProgram;
  RenderMesh mesh;
  bool gl43 = false;
  bool compactZ = false;
  bool multiPart = false;
  bool initialised = false;
  int zWidth = 0, zHeight = 0, gWidth = 0, gHeight = 0, xSubDiv = 1;
  float zDimInVoxel = 0.0f;
  // Merge-Z: the columns' deepest layer count of the current sample.
  int colLen = 0;
  unsigned int vao = 0, fbo = 0;
  unsigned int gOrder[2] = {0, 0}, gMerged = 0;
  unsigned int zOrder[4] = {0, 0, 0, 0}, zMerged = 0;
  unsigned int zDepth = 0, zStencil = 0, gDepth = 0, gStencil = 0;
  unsigned int zCount = 0, gCount = 0, zWriteIndex = 0, zOffsets = 0, storage = 0;
};

}  // namespace core

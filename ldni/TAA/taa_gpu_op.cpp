/*
 * Peels a mesh into layers of fragments, using the stencil buffer to pick one fragment per pixel
 * and render, and reads each layer back as triangle bits and depth. Init takes the rasterizer lock
 * and the GL context, and both stay held until Release. RenderFirstLayer must come first for every
 * matrix: it sets the program, uniforms and clear values that RenderLayer relies on and finds how
 * many layers there are. ReadLayer fetches the result of the latest render.
 */
#include "ldni/TAA/taa_gpu_op.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cfloat>

#include "core/base/logger.h"
#include "render/gl_error.h"

namespace core {

namespace {

constexpr const char* kSource = "core/ldni/TAA/TaaGpuOp";

// Clamping z to 1 keeps geometry beyond the far plane from being clipped when w is 1; it lands on
// depth 0, the bottom layer.
const char* const kVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "uniform mat4 transform;\n"
    "void main()\n"
    "{\n"
    "   vec4 rawPos = transform * vec4(aPos, 1.0);\n"
    "   rawPos.z = min(rawPos.z,1);\n"
    "   gl_Position = rawPos;\n"
    "}";
// Depth is flipped and scaled to layers: with w = 1 and 200 layers, a window depth of 0.25 gives
// 150.
const char* const kFragment =
    "#version 330 core\n"
    "out vec4 FragColor;\n"
    "uniform float zDimInVoxel;\n"
    "void main()\n"
    "{\n"
    "   uint triIdx = uint(gl_PrimitiveID)<<1;\n"
    "   triIdx |= gl_FrontFacing?1u:0u;\n"
    "   FragColor.r = uintBitsToFloat(triIdx);\n"
    "   FragColor.g = (1.0 - gl_FragCoord.z/gl_FragCoord.w)*zDimInVoxel;\n"
    "}";

}  // namespace

TaaGpuOp::TaaGpuOp(Rasterizer* r) : rasterizer(r ? r : &SingletonAllowOtherInstance<Rasterizer>::Instance()) {}

TaaGpuOp::~TaaGpuOp() { Release(); }

// A false return still leaves the lock and context held; Release or the destructor gives them
// back.
bool TaaGpuOp::Init(Mesh& source, int w, int h, const std::vector<int>* faces, float zDim) {
  Release();
  width = w;
  height = h;
  zDimInVoxel = zDim;
  lockHolder = rasterizer;
  Rasterizer::LockHeld(&lockHolder);
  Rasterizer::AcquireHeldContext(&lockHolder);
  rasterizer->Resize(width, height, false);
  mesh.Construct(source, _Matrix4<double>(), false, faces, -DBL_MAX);
  glBindVertexArray(0);
  program.Construct(kVertex, kFragment);
  const bool ok = CreateFramebuffer();
  if (ok) {
    // Without a depth test every fragment reaches the stencil stage in draw order, which the
    // peeling depends on.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_STENCIL_TEST);
  }
  return ok;
}

bool TaaGpuOp::CreateFramebuffer() {
  glGenFramebuffers(1, &fbo);
  if (!CheckGLError(kSource, __LINE__)) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  if (!CheckGLError(kSource, __LINE__)) return false;
  glGenTextures(1, &colour);
  glBindTexture(GL_TEXTURE_2D, colour);
  // Full 32-bit floats are needed because the red channel carries integer bits.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RG32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  if (!CheckGLError(kSource, __LINE__)) return false;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
  if (!CheckGLError(kSource, __LINE__)) return false;
  glGenTextures(1, &depthStencil);
  glBindTexture(GL_TEXTURE_2D, depthStencil);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
               nullptr);
  if (!CheckGLError(kSource, __LINE__)) return false;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depthStencil, 0);
  return CheckGLError(kSource, __LINE__);
}

bool TaaGpuOp::ReadStencilCounts(std::vector<std::uint32_t>& counts) {
  counts.resize(static_cast<std::size_t>(width) * height);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, counts.data());
  return CheckGLError(kSource, __LINE__);
}

bool TaaGpuOp::RenderFirstLayer(const _Matrix4<double>& mvp, int& firstLayer, int& maxLayer) {
  float m[16];
  for (int k = 0; k < 16; ++k) m[k] = static_cast<float>(mvp.m[k]);
  program.Use();
  program.SetMat4("transform", m);
  program.SetFloat("zDimInVoxel", zDimInVoxel);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Uncovered pixels keep depth -1, which AddLayerSamples skips.
  glClearColor(-1.0f, -1.0f, 0.0f, 0.0f);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // Only the first fragment finds 1 greater than the stencil value and is drawn, but every
  // fragment increments, so the stencil ends up as the pixel's fragment count.
  glStencilFunc(GL_GREATER, 1, 0xFF);
  glStencilOp(GL_INCR, GL_INCR, GL_INCR);
  if (!CheckGLError(kSource, __LINE__)) return false;
  mesh.Draw();
  if (!CheckGLError(kSource, __LINE__)) return false;
  std::vector<std::uint32_t> counts;
  if (!ReadStencilCounts(counts)) return false;
  std::uint32_t deepest = 0;
  for (std::uint32_t c : counts) deepest = std::max(deepest, c & 0xFFu);
  // GL_INCR stops at 255, so that value could stand for any higher count.
  if (deepest >= 255) {
    Singleton<Logger>::Instance().Log("TaaGpuOp::RenderFirstLayer", "a pixel has more than 254 fragments");
    return false;
  }
  maxLayer = static_cast<int>(deepest);
  firstLayer = 2;
  return true;
}

bool TaaGpuOp::RenderLayer(int k) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // Fragments pass while the stencil is below k, each overwriting the one before, so the k-th
  // remains: for k = 3 the fourth finds 3 and is rejected. A pixel with only two fragments shows
  // its second again, a repeat that MergeColumn removes.
  glStencilFunc(GL_GREATER, k, 0xFF);
  glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
  mesh.Draw();
  return true;
}

bool TaaGpuOp::ReadLayer(std::vector<TaaLayerSample>& out) {
  out.resize(static_cast<std::size_t>(width) * height);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RG, GL_FLOAT, out.data());
  return CheckGLError(kSource, __LINE__);
}

// Does nothing to GL without a held lock, so repeated calls are harmless. The objects are deleted
// while the context is still current, and the lock goes last.
void TaaGpuOp::Release() {
  if (lockHolder) {
    if (fbo) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &fbo);
    }
    if (colour) glDeleteTextures(1, &colour);
    if (depthStencil) glDeleteTextures(1, &depthStencil);
    glBindVertexArray(0);
    mesh.Release();
    glUseProgram(0);
    program.Release();
    glDisable(GL_STENCIL_TEST);
    Rasterizer::ReleaseHeldContext(&lockHolder);
    Rasterizer::UnlockHeld(&lockHolder);
    lockHolder = nullptr;
  }
  fbo = colour = depthStencil = 0;
}

}  // namespace core

/*
 * Turns a mesh into sorted sample records per pixel by drawing it repeatedly into an integer
 * colour target with a stencil buffer. Both render methods go through Capture, which has
 * EnsureTarget bind the target, counts fragments in its first draw and reads back one fragment
 * layer per draw; they then repack the layers into one run per pixel. Capture fails until Init has
 * built the program, and the target is kept between captures of the same size.
 */
#include "render/gpu_surfle_renderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "core/base/logger.h"
#include "render/gl_error.h"
#include "render/gl_texture_attachment.h"

namespace core {

namespace {

Logger& Log() { return Singleton<Logger>::Instance(); }

// The word of a fragment: bit 15 set for a clockwise (negative-area) triangle
// on screen, bits 0-14 trunc((1 - window depth) * zScale). The depth row of
// the clip position is clamped as the CPU passes clamp it, so nothing is lost
// to the near or far plane.
const char* const kVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "uniform mat4 transform;\n"
    "void main()\n"
    "{\n"
    "   gl_Position = transform * vec4(aPos, 1.0);\n"
    "   gl_Position.z = clamp(gl_Position.z, -gl_Position.w, gl_Position.w);\n"
    "}";
// With zScale 1000, a clockwise fragment at depth 0.25 gives layer 750 and word 0x8000 | 750 =
// 0x82EE. The mask keeps a layer above 32767 from spilling into the facing bit. gl_PrimitiveID
// counts from zero within a draw call.
const char* const kFragment =
    "#version 330 core\n"
    "uniform float zScale;\n"
    "out uvec2 sampleOut;\n"
    "void main()\n"
    "{\n"
    "   float d = clamp(gl_FragCoord.z, 0.0, 1.0);\n"
    "   uint layer = uint((1.0 - d) * zScale) & 0x7FFFu;\n"
    "   uint facing = gl_FrontFacing ? 0u : 0x8000u;\n"
    "   sampleOut = uvec2(uint(gl_PrimitiveID), facing | layer);\n"
    "}\n";

}  // namespace

bool GpuSurfleRenderer::Init(Mesh& source, bool verticesOnly) {
  Release();
  if (program.Construct(kVertex, kFragment) != Shader::kOk) {
    Log().Log("GpuSurfleRenderer::Init", "shader build failed");
    program.Release();
    return false;
  }
  if (verticesOnly)
    mesh.Construct(source, _Matrix4<double>(), false);
  else
    mesh.Construct(source, _Matrix4<double>(), false, nullptr, -DBL_MAX);
  glBindVertexArray(0);
  return CheckGLError(__FILE__, __LINE__);
}

bool GpuSurfleRenderer::SetTriangleList(const std::vector<int>& list) {
  if (!mesh.GetVao()) return list.empty();
  // The element buffer binding belongs to the vertex array object, so the mesh's own array is
  // bound around the upload.
  glBindVertexArray(mesh.GetVao());
  const bool ok = mesh.SetIndices(list);
  glBindVertexArray(0);
  return ok && CheckGLError(__FILE__, __LINE__);
}

void GpuSurfleRenderer::Release() {
  // EnsureTarget creates the three names together, so fbo stands for all of them; zeroing them
  // makes a repeated Release skip this block.
  if (fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colour);
    glDeleteTextures(1, &depthStencil);
  }
  fbo = colour = depthStencil = 0;
  targetWidth = targetHeight = 0;
  mesh.Release();
  // GL defers deleting a program that is still in use, so it is unbound first.
  if (program.IsValid()) glUseProgram(0);
  program.Release();
}

// Leaves the framebuffer bound for Capture's draws and reads. A new size gives the same texture
// names new storage.
bool GpuSurfleRenderer::EnsureTarget(int width, int height) {
  if (fbo && width == targetWidth && height == targetHeight) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    return true;
  }
  if (!fbo) {
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &colour);
    glGenTextures(1, &depthStencil);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Integer texels keep triangle numbers and words exact, and integer textures cannot be filtered,
  // hence GL_NEAREST.
  AttachTexture2D(colour, GL_COLOR_ATTACHMENT0, GL_RG32UI, width, height, GL_RG_INTEGER, GL_UNSIGNED_INT, GL_NEAREST);
  AttachTexture2D(depthStencil, GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8, width, height,
                  GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_NEAREST);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    Log().Log("GpuSurfleRenderer::Render", "framebuffer incomplete");
    return false;
  }
  targetWidth = width;
  targetHeight = height;
  return CheckGLError(__FILE__, __LINE__);
}

bool GpuSurfleRenderer::Capture(const _Matrix4<double>& transform, int width, int height, float zScale,
                                std::vector<int>& counts, std::vector<std::vector<unsigned int>>& layers) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  counts.assign(pixels, 0);
  layers.clear();
  if (width <= 0 || height <= 0) return true;
  if (!program.IsValid() || !EnsureTarget(width, height)) return false;
  float m[16];
  for (int k = 0; k < 16; ++k) m[k] = static_cast<float>(transform.m[k]);
  program.Use();
  program.SetMat4("transform", m);
  program.SetFloat("zScale", zScale);
  // Depth testing or culling would drop hidden or back-facing fragments, which must be recorded
  // too.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_STENCIL_TEST);
  // Marks pixels without fragments. An integer target needs glClearBufferuiv, as glClear's colour
  // is not defined for it.
  const GLuint clear[4] = {0xFFFFFFFFu, 0xFFFFu, 0, 0};
  auto draw = [&](int k) {
    glClearBufferuiv(GL_COLOR, 0, clear);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    // A fragment passes while k exceeds the stencil value, and each pass increments it, so
    // fragments 1 to k overwrite one another and the k-th stays. For k = 3 the stencil runs 0, 1,
    // 2, then blocks the rest. In draw 1 rejected fragments increment too, which leaves the
    // pixel's fragment count. This relies on every draw issuing the triangles in the same order.
    glStencilFunc(GL_GREATER, k, 0xFF);
    glStencilOp(k == 1 ? GL_INCR : GL_KEEP, GL_INCR, GL_INCR);
    if (mesh.GetIndexCount() > 0) mesh.Draw();
  };
  draw(1);
  std::vector<std::uint32_t> stencil(pixels);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, stencil.data());
  int deepest = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    // The 24_8 format packs the stencil into the low byte, below the depth.
    counts[p] = static_cast<int>(stencil[p] & 0xFFu);
    deepest = std::max(deepest, counts[p]);
  }
  // GL_INCR saturates at 255, so that value could stand for any larger count.
  if (deepest >= 255) {
    Log().Log("GpuSurfleRenderer::Render", "a pixel has more than 254 fragments");
    glDisable(GL_STENCIL_TEST);
    return false;
  }
  // Draw 1 already left layer 1 in the colour target. A pixel with 2 fragments shows its second
  // one again in layer 3, so callers must read no more than counts[p] layers.
  for (int k = 1; k <= deepest; ++k) {
    if (k > 1) draw(k);
    layers.emplace_back(pixels * 2);
    glReadPixels(0, 0, width, height, GL_RG_INTEGER, GL_UNSIGNED_INT, layers.back().data());
  }
  glDisable(GL_STENCIL_TEST);
  glBindVertexArray(0);
  return CheckGLError(__FILE__, __LINE__);
}

bool GpuSurfleRenderer::RenderZSurfles(const _Matrix4<double>& transform, int width, int height, float zScale,
                                       ZSurfleBuffer& out) {
  std::vector<int> counts;
  std::vector<std::vector<unsigned int>> layers;
  if (!Capture(transform, width, height, zScale, counts, layers)) return false;
  out.Allocate(counts);
  for (std::size_t p = 0; p < counts.size(); ++p) {
    ZSurfle* first = out.Begin(p);
    // Each pixel takes two elements per layer, triangle then word: pixel 5 has its word at element
    // 11.
    for (int k = 0; k < counts[p]; ++k) first[k].word = static_cast<std::uint16_t>(layers[k][2 * p + 1]);
    std::sort(first, first + counts[p]);
  }
  return true;
}

bool GpuSurfleRenderer::RenderGSurfles(const _Matrix4<double>& transform, int width, int height, float zScale,
                                       GSurfleBuffer& out) {
  std::vector<int> counts;
  std::vector<std::vector<unsigned int>> layers;
  if (!Capture(transform, width, height, zScale, counts, layers)) return false;
  out.Allocate(counts);
  for (std::size_t p = 0; p < counts.size(); ++p) {
    GSurfle* first = out.Begin(p);
    for (int k = 0; k < counts[p]; ++k) {
      first[k].triangle = layers[k][2 * p];
      first[k].word = static_cast<std::uint16_t>(layers[k][2 * p + 1]);
    }
    std::sort(first, first + counts[p]);
  }
  return true;
}

}  // namespace core

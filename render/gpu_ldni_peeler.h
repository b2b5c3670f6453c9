// The OpenGL half of the built-in GPU LDNI path: depth peeling by stencil
// routing (the k-th fragment of every pixel, in drawing order, lands in layer
// k) and, with hardware multisampling, a coverage measurement per layer. The
// merge of the captured layers into LDNI runs happens in the LDNI library.
//
// Every call needs the rasterizer's mutex held and its context current.
#pragma once

#include <vector>

#include "core/image/image.h"
#include "render/shader.h"

namespace core {

class GpuLdniPeeler {
 public:
  GpuLdniPeeler() = default;
  ~GpuLdniPeeler() { Release(); }
  GpuLdniPeeler(const GpuLdniPeeler&) = delete;
  GpuLdniPeeler& operator=(const GpuLdniPeeler&) = delete;

  // vertices: 6 floats per vertex (position, normal); indices: the whole
  // index list, or the storage size of the largest group when `groups`
  // (uploaded per render step). requestedSamples is capped at GL_MAX_SAMPLES
  // (logged); a coverage program that does not build on this context drops
  // the path to one sample. False when the main program cannot be built.
  bool Init(const std::vector<float>& vertices, const std::vector<int>& indices, bool groups, int requestedSamples);
  int GetSamples() const { return samples; }

  // Framebuffers of one view of width x height pixels; false when a
  // framebuffer is incomplete (nothing kept).
  bool BeginView(int width, int height);
  // One render step: the layers (width * height RGBA floats each) and, with
  // two or more samples, one coverage image per layer. `indices` is the
  // group's index list, or null for the list given to Init. False when a
  // pixel saw more fragments than the 8-bit stencil counts (logged; the
  // layers then hold the first 255).
  bool Peel(const float transform[16], const std::vector<int>* indices, float threshold, bool greyEnds,
            std::vector<std::vector<float>>& layers, std::vector<Image>& coverage);
  void EndView();
  void Release();

  // One-pixel dilation of the covered texels (bit value 2 of the B word)
  // into uncovered neighbours; filled texels get bit value 4 afterwards.
  // Returns the filled pixel indices.
  static std::vector<int> DilateLayer(const std::vector<float>& source, std::vector<float>& destination, int width,
                                      int height);

 private:
  int PeelLayers(const float transform[16], int count, std::vector<std::vector<float>>& layers);
  void SetTransform(const float transform[16]);
  int PeelLayersMultisample(const float transform[16], int count, float threshold, bool greyEnds,
                            std::vector<std::vector<float>>& layers, std::vector<Image>& coverage);
  int DrawAndCount(int count);
  // Clears the peel target and draws every fragment, counting them in the
  // stencil; returns the deepest count (the number of layers).
  int DrawFirstLayer(const float transform[16], int count);
  // Redraws keeping the k-th fragment of each pixel (k from 2).
  void DrawLayer(int k, int count);
  void ReadLayer(std::vector<float>& out);
  void RenderCoverageImage(float threshold, std::vector<Image>& coverage);

  Shader mainProgram, coverageProgram, resolveProgram;
  unsigned int vao = 0, vbo = 0, ebo = 0, quadVao = 0, quadVbo = 0;
  int indexCount = 0;
  int samples = 1;
  int width = 0, height = 0;
  unsigned int fbo[3] = {0, 0, 0};
  unsigned int colour = 0, depthStencil = 0, msColour = 0, coverageColour = 0;
};

}  // namespace core

/*
 * Turns a triangle mesh into per-pixel layers of surface fragments by redrawing it into a float
 * framebuffer under changing stencil rules, and can measure how much of each pixel a layer covers.
 * Init uploads the geometry and settles the sample count, which decides whether the coverage
 * programs and extra framebuffers exist. BeginView then makes the targets for one view size, and
 * Peel may run repeatedly before EndView. Within Peel the first draw fixes the number of layers,
 * and later draws rely on the transform and clear values it set. The third colour channel carries
 * a packed word that shaders and DilateLayer must interpret alike.
 */
#include "render/gpu_ldni_peeler.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/logger.h"
#include "render/gl_texture_attachment.h"

namespace core {

namespace {

Logger& Log() { return Singleton<Logger>::Instance(); }

// Clamping z to 1.0 keeps vertices beyond the far plane from being clipped when w is 1, as under
// an orthographic transform: z = 1.3 becomes 1.0. Such geometry still yields fragments and still
// counts in the stencil.
const char* const kMainVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "layout (location = 1) in vec3 aNormal;\n"
    "out vec3 outNormal;\n"
    "uniform mat4 transform;\n"
    "void main()\n"
    "{\n"
    "   gl_Position = transform * vec4(aPos, 1.0);\n"
    "\tgl_Position.z = min(gl_Position.z, 1.0);\n"
    "\toutNormal = aNormal;\n"
    "}";
// The output is two normal angles, a packed word and a depth. The word is the triangle number
// shifted left by three, plus 2 for covered and 1 for front-facing, so triangle 5 seen from the
// front gives 40 + 2 + 1 = 43. Bit value 4 stays clear for the dilation mark. The word travels as
// a float's raw bits, so it must be copied unchanged, never blended or filtered.
const char* const kMainFragment =
    "#version 330 core\n"
    "out vec4 FragColor;\n"
    "in vec3 outNormal;\n"
    "float atan2(in float y, in float x)\n"
    "{\n"
    "\treturn (abs(x) < abs(y)) ? (1.570796 - atan(x, y)) : atan(y, x);\n"
    "}\n"
    "void main()\n"
    "{\n"
    "\tvec3 n = normalize(outNormal);\n"
    "\tfloat theta = atan2(n.y, n.x);\n"
    "\tfloat phi = atan2(sqrt(n.x * n.x + n.y * n.y), n.z);\n"
    "   uint triIdx = (uint(gl_PrimitiveID)<<3) | 2u;\n"
    "   triIdx |= gl_FrontFacing?1u:0u;\n"
    "   float attri = uintBitsToFloat(triIdx);\n"
    "   FragColor = vec4(theta, phi, attri, gl_FragCoord.z / gl_FragCoord.w);\n"
    "}\n";
const char* const kCoverageVertex =
    "#version 410 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "layout (location = 1) in vec3 aNormal;\n"
    "uniform mat4 transform;\n"
    "void main()\n"
    "{\n"
    "   gl_Position = transform * vec4(aPos, 1.0);\n"
    "}";
// A sample survives when it agrees with the reference layer at its pixel: by depth within
// threshold or, for a negative threshold, by the triangle number unpacked with a shift of three.
// Reading gl_SampleID makes the shader run once per sample, so each survivor records its own ID,
// the sample total and its depth for the resolve pass.
const char* const kCoverageFragment =
    "#version 410 core\n"
    "out vec4 FragColor;\n"
    "uniform sampler2D referenceTexture;\n"
    "uniform int width;\n"
    "uniform int height;\n"
    "uniform float threshold;\n"
    "void main()\n"
    "{\n"
    "\tvec2 texCoord = vec2(gl_FragCoord.x / float(width), gl_FragCoord.y / float(height));\n"
    "\tvec4 refColor = texture(referenceTexture, texCoord);\n"
    "\tfloat refZ = refColor.a;\n"
    "\tfloat z = gl_FragCoord.z / gl_FragCoord.w;\n"
    "\tif(threshold >= 0.0)\n"
    "\t{\n"
    "\t\tif(abs(z - refZ) > threshold)\n"
    "\t\t\tdiscard;\n"
    "\t}\n"
    "\telse\n"
    "\t{\n"
    "       int primitiveID = int(floatBitsToUint(refColor.b)>>3); \n"
    "\t\tif(primitiveID != gl_PrimitiveID)\n"
    "\t\t\tdiscard;\n"
    "\t}\n"
    "   FragColor.rgb = vec3(gl_SampleID, gl_NumSamples, z);\n"
    "}\n";
const char* const kResolveVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "layout (location = 1) in vec2 aTexCoord;\n"
    "out vec2 TexCoords;\n"
    "void main()\n"
    "{\n"
    "   gl_Position = vec4(aPos, 1.0);\n"
    "\tTexCoords = aTexCoord;\n"
    "}";
// A pixel that no sample reached resolves to 0 rather than dividing by a zero
// total, and the sample loop never reads past the texture's sample count.
const char* const kResolveFragment =
    "#version 330 core\n"
    "uniform sampler2D referenceTexture;\n"
    "uniform sampler2DMS screenTextureMS;\n"
    "uniform int multiSampleCount;\n"
    "uniform float threshold;\n"
    "in vec2 TexCoords;\n"
    "out vec4 FragColor;\n"
    "int fragmentID[256];\n"
    "void main()\n"
    "{\n"
    "\tfloat refZ = texture(referenceTexture, TexCoords).a;\n"
    "\tint c = 0;\n"
    "\tint totalSampleCount = 0;\n"
    "\tfor(int i = 0; i < multiSampleCount; ++i)\n"
    "\t{\n"
    "\t\tvec4 tex = texelFetch(screenTextureMS, ivec2(gl_FragCoord.xy), i);\n"
    "\t\tif(tex.y > 0.0 )\n"
    "\t\t{\n"
    "\t\t\ttotalSampleCount = min(int(tex.y), multiSampleCount);\n"
    "\t\t\tbreak;\n"
    "\t\t}\n"
    "\t}\n"
    "\tfor(int i = 0; i < totalSampleCount; ++i)\n"
    "\t{\n"
    "\t\tvec4 tex = texelFetch(screenTextureMS, ivec2(gl_FragCoord.xy), i);\n"
    "\t\tif(tex.y > 0.0 && abs(tex.z - refZ) <= threshold)\n"
    "\t\t{\n"
    "\t\t\tint id = int(tex.x);\n"
    "\t\t\tint found = 0;\n"
    "\t\t\tfor(int j = 0; j < c; ++j)\n"
    "\t\t\t{\n"
    "\t\t\t\tif(fragmentID[j] == id)\n"
    "\t\t\t\t{\n"
    "\t\t\t\t\tfound = 1;\n"
    "\t\t\t\t\tbreak;\n"
    "\t\t\t\t}\n"
    "\t\t\t}\n"
    "\t\t\tif(found == 0)\n"
    "\t\t\t{\n"
    "\t\t\t\tfragmentID[c] = id;\n"
    "\t\t\t\t++c;\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "   FragColor.r = totalSampleCount > 0 ? float(c) / float(totalSampleCount) : 0.0;\n"
    "}\n";

// Four vertices of three position and two texture floats, ordered top left, bottom left, top
// right, bottom right, so that a triangle strip fills the whole target.
const float kQuad[20] = {-1, 1, 0, 0, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0};

// Copies the bytes to get the bit pattern; a cast would convert the numeric value instead. For
// example, 1.0f gives 0x3F800000.
std::uint32_t Bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

float FromBits(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof(v));
  return v;
}

}  // namespace

// Frees whatever an earlier call left, so the same object can take another mesh. The value of
// samples must be final before BeginView, which chooses its framebuffers by it, and before Peel,
// which chooses its drawing path by it.
bool GpuLdniPeeler::Init(const std::vector<float>& vertices, const std::vector<int>& indices, bool groups,
                         int requestedSamples) {
  Release();
  GLint maxSamples = 1;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  samples = std::max(1, requestedSamples);
  if (maxSamples < samples) {
    Log().Logf("Rasterizer: using too large sample count, use max hardward supported sample count instead");
    samples = std::max(1, static_cast<int>(maxSamples));
  }
  if (mainProgram.Construct(kMainVertex, kMainFragment) != Shader::kOk) {
    Release();
    return false;
  }
  if (samples >= 2) {
    const bool coverageOk = coverageProgram.Construct(kCoverageVertex, kCoverageFragment) == Shader::kOk &&
                            resolveProgram.Construct(kResolveVertex, kResolveFragment) == Shader::kOk;
    if (!coverageOk) {
      // Without the coverage measurement the greys would be garbage; one
      // sample gives full-voxel ends instead.
      Log().Log("Rasterizer::GenerateLDNI", "coverage shaders unavailable, using one sample");
      coverageProgram.Release();
      resolveProgram.Release();
      samples = 1;
    } else {
      glGenVertexArrays(1, &quadVao);
      glGenBuffers(1, &quadVbo);
      glBindVertexArray(quadVao);
      glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
      glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
      glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
      glEnableVertexAttribArray(1);
    }
  }
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo);
  glGenBuffers(1, &ebo);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
               GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_TRUE, 24, reinterpret_cast<const void*>(12));
  glEnableVertexAttribArray(1);
  // The element buffer binding is stored in the bound vertex array, so this has to happen before
  // vao is unbound; later draws bind only vao to find their indices.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(int)),
               groups ? nullptr : indices.data(), groups ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  // With groups the buffer above is storage without contents, and indexCount is the capacity that
  // Peel must stay within.
  indexCount = static_cast<int>(indices.size());
  glBindVertexArray(0);
  // Coverage images are read back at one byte per pixel. Under GL's default alignment of 4, a row
  // 5 pixels wide would be written with a stride of 8 bytes instead of 5.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // With depth testing on, a fragment chosen by the stencil could still be rejected for lying
  // behind another one, and its layer would lose it.
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_STENCIL_TEST);
  return true;
}

// Any targets of a previous view are dropped first. The first framebuffer takes the peeled layers;
// with two or more samples, the second takes the per-sample coverage data and the third the
// resolved coverage.
bool GpuLdniPeeler::BeginView(int w, int h) {
  EndView();
  width = w;
  height = h;
  glGenFramebuffers(samples >= 2 ? 3 : 1, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo[0]);
  glGenTextures(1, &colour);
  AttachTexture2D(colour, GL_COLOR_ATTACHMENT0, GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT, GL_NEAREST);
  glGenTextures(1, &depthStencil);
  AttachTexture2D(depthStencil, GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8, w, h,
                  GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_NEAREST);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (samples >= 2) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo[1]);
    glGenTextures(1, &msColour);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, msColour);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_RGB32F, w, h, GL_TRUE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, msColour, 0);
    complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo[2]);
    glGenTextures(1, &coverageColour);
    glBindTexture(GL_TEXTURE_2D, coverageColour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, coverageColour, 0);
    complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (!complete) {
    Log().Log("Rasterizer::GenerateLDNI", "framebuffer incomplete");
    EndView();
    return false;
  }
  return true;
}

// Works with nothing allocated too: zero names are skipped and deleted names return to zero, so a
// second call deletes nothing.
void GpuLdniPeeler::EndView() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  for (unsigned int& f : fbo) {
    if (f) glDeleteFramebuffers(1, &f);
    f = 0;
  }
  for (unsigned int* t : {&colour, &depthStencil, &msColour, &coverageColour}) {
    if (*t) glDeleteTextures(1, t);
    *t = 0;
  }
}

void GpuLdniPeeler::Release() {
  // The destructor also comes here, and an object that was never set up returns before making a GL
  // call, so it needs no context.
  if (!mainProgram.IsValid() && !vao && !quadVao && !fbo[0]) return;
  EndView();
  glBindVertexArray(0);
  for (unsigned int* a : {&vao, &quadVao}) {
    if (*a) glDeleteVertexArrays(1, a);
    *a = 0;
  }
  for (unsigned int* b : {&vbo, &ebo, &quadVbo}) {
    if (*b) glDeleteBuffers(1, b);
    *b = 0;
  }
  glUseProgram(0);
  mainProgram.Release();
  coverageProgram.Release();
  resolveProgram.Release();
  indexCount = 0;
}

void GpuLdniPeeler::SetTransform(const float transform[16]) {
  mainProgram.Use();
  mainProgram.SetMat4("transform", transform);
}

// Draws the first `count` indices with the main program and returns the
// largest stencil count over the view.
int GpuLdniPeeler::DrawAndCount(int count) {
  glBindVertexArray(vao);
  glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
  // Each word holds 24 bits of depth above 8 bits of stencil, so the mask keeps the fragment
  // count: 0x00ABCD03 gives 3. The largest count over all pixels is the number of layers to draw.
  std::vector<std::uint32_t> stencil(static_cast<std::size_t>(width) * height);
  glReadPixels(0, 0, width, height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, stencil.data());
  std::uint32_t n = 0;
  for (std::uint32_t v : stencil) n = std::max(n, v & 0xFFu);
  return static_cast<int>(n);
}

int GpuLdniPeeler::DrawFirstLayer(const float transform[16], int count) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo[0]);
  glEnable(GL_STENCIL_TEST);
  // Zero in the third channel means "not covered" to DilateLayer. DrawLayer and the coverage pass
  // clear without setting a colour, so they depend on this value staying in place.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // The reference 1 exceeds the stored value only while that is 0, so just the first fragment of a
  // pixel is written. All three operations increment, so rejected fragments are counted as well: a
  // pixel crossed three times keeps its first fragment and ends at 3.
  glStencilFunc(GL_GREATER, 1, 0xFF);
  glStencilOp(GL_INCR, GL_INCR, GL_INCR);
  SetTransform(transform);
  return DrawAndCount(count);
}

void GpuLdniPeeler::DrawLayer(int k, int count) {
  // The stencil passes only the k-th fragment of each pixel.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo[0]);
  glEnable(GL_STENCIL_TEST);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // The reference k exceeds stored values 0 to k-1, so the first k fragments pass in turn, each
  // overwriting the one before, and later ones are kept out. For k = 3 the third fragment remains
  // and a fourth meets the value 3 and fails. A pixel with fewer than k fragments ends up holding
  // its last one again.
  glStencilFunc(GL_GREATER, k, 0xFF);
  glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
  mainProgram.Use();
  glBindVertexArray(vao);
  glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
}

// Reads the framebuffer bound at the time, so it must run after a peel draw and before the
// coverage pass binds another target.
void GpuLdniPeeler::ReadLayer(std::vector<float>& out) {
  out.resize(static_cast<std::size_t>(width) * height * 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, out.data());
}

// Appends to layers without clearing it. At least one layer is added, even when no fragment was
// drawn and the count returned is 0.
int GpuLdniPeeler::PeelLayers(const float transform[16], int count, std::vector<std::vector<float>>& layers) {
  const int n = DrawFirstLayer(transform, count);
  layers.emplace_back();
  ReadLayer(layers.back());
  for (int k = 2; k <= n; ++k) {
    DrawLayer(k, count);
    layers.emplace_back();
    ReadLayer(layers.back());
  }
  return n;
}

// Coverage is tested on source while the copies go to destination, so a filled pixel cannot serve
// as a neighbour and growth stops at one pixel. The two must therefore be different vectors. The
// first covered neighbour in table order supplies all four floats, including its triangle number.
std::vector<int> GpuLdniPeeler::DilateLayer(const std::vector<float>& source, std::vector<float>& destination,
                                            int w, int h) {
  destination = source;
  std::vector<int> filled;
  auto covered = [&](int x, int y) { return (Bits(source[(static_cast<std::size_t>(y) * w + x) * 4 + 2]) & 2u) != 0; };
  static const int kNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      if (covered(x, y)) continue;
      for (const auto& d : kNeighbours) {
        const int nx = x + d[0], ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h || !covered(nx, ny)) continue;
        const std::size_t from = (static_cast<std::size_t>(ny) * w + nx) * 4;
        const std::size_t to = (static_cast<std::size_t>(y) * w + x) * 4;
        std::copy(source.begin() + static_cast<std::ptrdiff_t>(from),
                  source.begin() + static_cast<std::ptrdiff_t>(from + 4),
                  destination.begin() + static_cast<std::ptrdiff_t>(to));
        // Indices run row by row: in a view 10 pixels wide, x = 3 and y = 2 give 23.
        filled.push_back(y * w + x);
        break;
      }
    }
  return filled;
}

// For each layer the order is fixed: draw it, read it back and prepare the reference texture, then
// measure coverage against that texture. One layer and one coverage image are appended per round,
// so within a call both lists grow in step.
int GpuLdniPeeler::PeelLayersMultisample(const float transform[16], int count, float threshold, bool greyEnds,
                                         std::vector<std::vector<float>>& layers, std::vector<Image>& coverage) {
  auto readReference = [&]() {
    layers.emplace_back();
    if (greyEnds) {
      ReadLayer(layers.back());
      return;
    }
    // The reference texture gets the dilated layer (so the coverage pass
    // also finds the pixels just outside the outline); the layer handed to
    // the merge marks those pixels with bit value 4.
    std::vector<float> scratch;
    ReadLayer(scratch);
    const std::vector<int> filled = DilateLayer(scratch, layers.back(), width, height);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, layers.back().data());
    for (int p : filled) {
      float& b = layers.back()[static_cast<std::size_t>(p) * 4 + 2];
      // Marked only after the upload, so the texture holds the plain dilated word. The triangle
      // number above the low three bits is unaffected: 43 becomes 47, and both shift down to 5.
      b = FromBits(Bits(b) | 4u);
    }
  };
  auto coveragePass = [&](bool setUniforms) {
    // The multisample framebuffer has no stencil attachment and every sample should reach the
    // shader; DrawLayer turns the test back on. The same count and index buffer as in the peel
    // draws keep gl_PrimitiveID comparable with the stored triangle numbers.
    glDisable(GL_STENCIL_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo[1]);
    glClear(GL_COLOR_BUFFER_BIT);
    coverageProgram.Use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, colour);
    // Uniform values stay with the program, so one upload serves all layers of this call.
    if (setUniforms) {
      coverageProgram.SetMat4("transform", transform);
      coverageProgram.SetInt("referenceTexture", 0);
      coverageProgram.SetInt("width", width);
      coverageProgram.SetInt("height", height);
      coverageProgram.SetFloat("threshold", threshold);
    }
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
    RenderCoverageImage(threshold, coverage);
  };

  const int n = DrawFirstLayer(transform, count);
  readReference();
  coveragePass(true);
  for (int k = 2; k <= n; ++k) {
    DrawLayer(k, count);
    readReference();
    coveragePass(false);
  }
  return n;
}

// Turns the per-sample records into a grey value per pixel: distinct sample IDs whose depth lies
// near the reference, divided by the sample total. Three matching samples out of eight give 0.375,
// which reads back as 96 out of 255.
void GpuLdniPeeler::RenderCoverageImage(float threshold, std::vector<Image>& coverage) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo[2]);
  resolveProgram.Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, colour);
  resolveProgram.SetInt("referenceTexture", 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, msColour);
  resolveProgram.SetInt("screenTextureMS", 1);
  resolveProgram.SetInt("multiSampleCount", samples);
  // A negative threshold selects matching by triangle number in the coverage shader, but here its
  // magnitude is still the depth tolerance: -0.5 acts as 0.5.
  resolveProgram.SetFloat("threshold", threshold < 0.0f ? -threshold : threshold);
  glBindVertexArray(quadVao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  // The reference upload for the next layer binds its texture to whichever unit is active, so unit
  // 0 is restored.
  glActiveTexture(GL_TEXTURE0);
  coverage.emplace_back(width, height, 1);
  glReadPixels(0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, coverage.back().GetData());
}

bool GpuLdniPeeler::Peel(const float transform[16], const std::vector<int>* indices, float threshold, bool greyEnds,
                         std::vector<std::vector<float>>& layers, std::vector<Image>& coverage) {
  int count = indexCount;
  if (indices) {
    // The buffer holds indexCount integers, so a longer list is cut to that length before the
    // upload.
    count = std::min(static_cast<int>(indices->size()), indexCount);
    glBindVertexArray(vao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(int)), indices->data());
  }
  const int n = samples >= 2 ? PeelLayersMultisample(transform, count, threshold, greyEnds, layers, coverage)
                             : PeelLayers(transform, count, layers);
  // The increment saturates, so a count of exactly 255 cannot be told from a deeper pixel and is
  // refused too. The layers already appended stay with the caller.
  if (n >= 255) {
    // The 8-bit stencil stops counting at 255: deeper fragments are lost.
    Log().Log("Rasterizer::GenerateLDNI", "a pixel has more than 255 fragments; deeper surfaces are dropped");
    return false;
  }
  return true;
}

}  // namespace core

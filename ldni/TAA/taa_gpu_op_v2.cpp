/*
 * Turns a mesh into per-pixel lists of signed depths (Z pass) or depths with triangle numbers (G
 * pass) by depth peeling on the GPU. A counting draw finds how many fragments cover each pixel,
 * then repeated draws peel the layers one by one into a small ring of float textures, where a peel
 * samples the one before it. After a batch, a full-screen draw packs the ring into an integer
 * target for read-back, or into a storage buffer in compact mode. Init comes first, then
 * PrepareZPass or PrepareGPass, then the matching Gen call. The passes share one framebuffer
 * object and rely on the bindings and attachments the previous step left.
 */
#include "ldni/TAA/taa_gpu_op_v2.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "core/base/logger.h"
#include "render/gl_error.h"

namespace core {

namespace {

constexpr const char* kSource = "core/ldni/TAA/V2/TaaGpuOpV2";
// A macro, so that __LINE__ names the place of the failing check. It also drains the sequence "GL
// call, then test" into one expression usable in a return.
#define TAA_GL_OK() CheckGLError(kSource, __LINE__)

Logger& Log() { return Singleton<Logger>::Instance(); }

// ---- Shader sources ----

const char* const kTransformVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "uniform mat4 transform;\n"
    "void main() \n"
    "{ \n"
    "   vec4 rawPos = transform * vec4(aPos, 1.0);\n"
    "   rawPos.z = clamp(rawPos.z,(-1.0+0.0000001),1.0);\n"
    "   gl_Position = rawPos;\n"
    "} ";

// Counts by an atomic add, because fragments of overlapping triangles on one pixel may run at the
// same time and a plain load and store would lose some of them.
const char* const kCountFragment43 =
    "#version 430 core\n"
    "layout(binding = 0, r32ui) uniform uimage2D lensBuf; \n"
    "void main()\n"
    "{\n"
    "    imageAtomicAdd(lensBuf, ivec2(gl_FragCoord.xy), 1u); \n"
    "}";

// Empty on purpose of the pass: the fixed-function stencil increment set up in CountLayers does
// the counting.
const char* const kCountFragment33 =
    "#version 330 core\n"
    " void main(){}";

// The peel programs share everything but the triangle channel of the G peel.
#define TAA_PEEL_HEAD                                                         \
  "#version 330 core\n"                                                       \
  "out vec4 FragColor;\n"                                                     \
  "uniform float zDimInVoxel;\n"                                              \
  "uniform sampler2D preOrderZTex;\n"                                         \
  "uniform vec2 screenSz;\n"                                                  \
  "uniform bool bUsePreTex;\n"                                                \
  "void main()\n"                                                             \
  "{\n"                                                                       \
  "   float rawZ = (1.0 - gl_FragCoord.z/gl_FragCoord.w); \n"                 \
  "   float curZ = rawZ*zDimInVoxel; \n"                                      \
  "   bool bCurFF = gl_FrontFacing==false; \n"                                \
  "   if(bUsePreTex) { \n"                                                    \
  "       float preD = texture(preOrderZTex, gl_FragCoord.xy/screenSz).x; \n" \
  "       bool bPreFF = preD >= 0.0; \n"                                      \
  "       float preZ = abs(preD); \n"                                         \
  "       if(curZ < preZ) discard; \n"                                        \
  "       if((bPreFF == bCurFF) && (curZ <= preZ)) discard; \n"               \
  "       float delta = 0.005; \n"                                            \
  "       float rawDelta = delta/zDimInVoxel; \n"                             \
  "       if(curZ == preZ){ curZ += delta; rawZ += rawDelta; }\n"             \
  "   }\n"                                                                    \
  "   FragColor.r = bCurFF?curZ:(-curZ); \n"
// The written depth is the reversed one, so GL_LESS keeps the fragment closest to the far plane.
// Values are held just below 1.0, since a fragment at exactly 1.0 would fail GL_LESS against the
// cleared depth of 1.0 and go missing although it was counted.
#define TAA_PEEL_TAIL                              \
  "   gl_FragDepth = min(rawZ, 1.0-0.0000001); \n" \
  "}"

// The sign of the red channel carries the facing: positive for back-facing, negative for
// front-facing. With zDimInVoxel = 100, a window depth of 0.75 at w = 1 gives rawZ 0.25 and layer
// 25, stored as +25 or -25. A later peel drops fragments below the previous layer, and those at
// the same depth with the same facing. One at the same depth with the opposite facing survives as
// 25.005, so that the following peel finds both already passed.
const char* const kPeelZFragment = TAA_PEEL_HEAD TAA_PEEL_TAIL;
// The triangle number travels as raw bits in a float channel. It must reach the merge shader
// unfiltered and unblended, or the bits change.
const char* const kPeelGFragment = TAA_PEEL_HEAD "   FragColor.g = intBitsToFloat(gl_PrimitiveID); \n" TAA_PEEL_TAIL;

// Builds one oversized triangle from gl_VertexID, with no vertex buffer: the corners are (-1, 1),
// (-1, -3) and (3, 1), which cover the whole clip square, so every pixel gets one fragment per
// draw.
const char* const kFullScreenVertex =
    "#version 330 core\n"
    "out vec2 texcoord; \n"
    "vec2 triangleVertex(in int vertID, out vec2 texcoord){ \n"
    "    texcoord.x = (vertID == 2) ?  2.0 :  0.0; \n"
    "    texcoord.y = (vertID == 1) ?  2.0 :  0.0; \n"
    "    return texcoord * vec2(2.0, -2.0) + vec2(-1.0, 1.0); \n"
    "} \n"
    "vec2 flipTexCoord(in vec2 tc){ \n"
    "    return tc * vec2(1.0, -1.0) + vec2(0.0, 1.0); \n"
    "} \n"
    "void main() \n"
    "{ \n"
    "   vec2 pos = triangleVertex(gl_VertexID, texcoord); \n"
    "   texcoord = flipTexCoord(texcoord); \n"
    "   gl_Position = vec4(pos, 1.0, 1.0); \n"
    "} ";

// Packs four layers into four 16-bit channels in peel order. The low 15 bits are the truncated
// layer and the top bit is set for values from zero up: 25.7 becomes 0x8019 and -25.7 becomes
// 0x0019. Values at or below -60000 mean no fragment and become 0xFFFF, as do channels beyond
// texCnt.
const char* const kMergeZFragment =
    "#version 330 core \n"
    "out uvec4 FragColor; \n"
    "in vec2 texcoord; \n"
    "uniform sampler2D orderZTex0; \n"
    "uniform sampler2D orderZTex1; \n"
    "uniform sampler2D orderZTex2; \n"
    "uniform sampler2D orderZTex3; \n"
    "uniform int texCnt; \n"
    "uniform vec2 screenSz;\n"
    "const uint INVALID_VALUE = 0xFFFFu; \n"
    "const float INVALID_ORDER_Z = -60000.0; \n"
    "uint ToIntZ(float v){ \n"
    "    if(v <= INVALID_ORDER_Z) return INVALID_VALUE; \n"
    "    bool bFF = (v >= 0); \n"
    "    uint z   = uint(abs(v)) & 0x7FFFu; \n"
    "    return bFF?(z | 0x8000u ):z; \n"
    "} \n"
    "void main() \n"
    "{\n"
    "   vec2 screenPos = gl_FragCoord.xy/screenSz; \n"
    "   FragColor.r = (texCnt<1)?INVALID_VALUE:ToIntZ(texture(orderZTex0, screenPos).x); \n"
    "   FragColor.g = (texCnt<2)?INVALID_VALUE:ToIntZ(texture(orderZTex1, screenPos).x); \n"
    "   FragColor.b = (texCnt<3)?INVALID_VALUE:ToIntZ(texture(orderZTex2, screenPos).x); \n"
    "   FragColor.a = (texCnt<4)?INVALID_VALUE:ToIntZ(texture(orderZTex3, screenPos).x); \n"
    "} ";

// Appends up to four 16-bit records to the pixel's own range, two to a 32-bit word; idxsBuf
// remembers how many are done. With offset 8 and length 6, the first batch fills words 4 and 5,
// the second word 6, and later batches discard the pixel. Since (offset+idx) is halved, an offset
// has to be even, or two pixels would share a word. Plain loads and stores suffice because a draw
// yields one fragment per pixel.
const char* const kPackZFragment =
    "#version 430 core\n"
    "layout(binding = 0, r32ui) uniform readonly uimage2D lensBuf; \n"
    "layout(binding = 1, r16ui) uniform uimage2D idxsBuf; \n"
    "layout(binding = 2, r32ui) uniform readonly uimage2D offsetsBuf; \n"
    "layout(binding = 4) uniform sampler2D orderZTex0; \n"
    "layout(binding = 5) uniform sampler2D orderZTex1; \n"
    "layout(binding = 6) uniform sampler2D orderZTex2; \n"
    "layout(binding = 7) uniform sampler2D orderZTex3; \n"
    "layout(std430, binding = 0) buffer ShaderBuffer{ uint compactZ[]; };\n"
    "uniform int texCnt; \n"
    "uniform vec2 screenSz;\n"
    "const uint INVALID_VALUE = 0xFFFFu; \n"
    "const float INVALID_ORDER_Z = -60000.0; \n"
    "uint ToIntZ(float v){ \n"
    "    if(v <= INVALID_ORDER_Z) return INVALID_VALUE; \n"
    "    bool bFF = (v >= 0); \n"
    "    uint z   = uint(abs(v)) & 0x7FFFu; \n"
    "    return bFF?(z | 0x8000u ):z; \n"
    "} \n"
    "uint PackU16ToU32(float lowV,float highV){ \n"
    "    return (ToIntZ(lowV) & 0xFFFFu) | (ToIntZ(highV) & 0xFFFFu)<<16; \n"
    "} \n"
    "void main()\n"
    "{\n"
    "    ivec2 pos = ivec2(gl_FragCoord.xy); \n"
    "    uint len = imageLoad(lensBuf, pos).x; \n"
    "    uint idx = imageLoad(idxsBuf, pos).x; \n"
    "    if(idx >= len) discard; \n"
    "    uint safeTexCnt = min(texCnt,len-idx); \n"
    "    uint offset = imageLoad(offsetsBuf, pos).x; \n"
    "    vec2 screenPos = gl_FragCoord.xy/screenSz; \n"
    "    if(safeTexCnt >= 1) compactZ[(offset+idx)>>1   ] = PackU16ToU32(texture(orderZTex0, screenPos).x, "
    "texture(orderZTex1, screenPos).x); \n"
    "    if(safeTexCnt >= 3) compactZ[(offset+idx+2)>>1 ] = PackU16ToU32(texture(orderZTex2, screenPos).x, "
    "texture(orderZTex3, screenPos).x); \n"
    "    imageStore(idxsBuf, pos, uvec4(idx+safeTexCnt,0,0,0)); \n"
    "}";

// Packs two 48-bit records, each a 32-bit triangle number followed by a 16-bit depth word, into
// three 32-bit channels. Triangles 5 and 0x00012345 with depth words 0x8019 and 0x001E give r = 5,
// g = 0x23458019, b = 0x001E0001. GenGSurfles copies these bytes straight into its records, so the
// layout here and there must change together.
const char* const kMergeGFragment =
    "#version 330 core \n"
    "out uvec4 FragColor; \n"
    "in vec2 texcoord; \n"
    "uniform sampler2D orderGTex0; \n"
    "uniform sampler2D orderGTex1; \n"
    "uniform int texCnt; \n"
    "uniform vec2 screenSz;\n"
    "const uint INVALID_VALUE = 0xFFFFu; \n"
    "const float INVALID_ORDER_Z = -60000.0; \n"
    "uint ToIntZ(float v){ \n"
    "    if(v <= INVALID_ORDER_Z) return INVALID_VALUE; \n"
    "    bool bFF = (v >= 0); \n"
    "    uint z   = uint(abs(v)) & 0x7FFFu; \n"
    "    return (bFF?(z | 0x8000u ):z); \n"
    "} \n"
    "void main() \n"
    "{\n"
    "   vec2 screenPos = gl_FragCoord.xy/screenSz; \n"
    "   uint z0 = ToIntZ(texture(orderGTex0, screenPos).r); \n"
    "   uint triIdx0 = floatBitsToUint(texture(orderGTex0, screenPos).g); \n"
    "   FragColor.r = triIdx0; \n"
    "   if(texCnt < 2){        FragColor.g = z0; \n"
    "   }else{  \n"
    "       uint z1      = ToIntZ(texture(orderGTex1, screenPos).r); \n"
    "       uint triIdx1 = floatBitsToUint(texture(orderGTex1, screenPos).g); \n"
    "       FragColor.g = z0 | ((triIdx1<<16)&0xFFFF0000u); \n"
    "       FragColor.b = (z1<<16) | ((triIdx1>>16)&0xFFFFu); \n"
    "   } \n"
    "} ";

// Has to stay below the shaders' -60000 threshold so that untouched pixels read as empty. Its
// magnitude also matters: the next peel takes abs() of it as the previous layer, 70000, which lies
// beyond the 15-bit layer range, so an exhausted pixel discards its fragments and stays empty.
constexpr float kOrderClear = -70000.0f;
// Four values, because glClearBufferuiv reads four components for a colour buffer even when the
// target has one channel.
const GLuint kZeros[4] = {0, 0, 0, 0};

void ToFloat(const _Matrix4<double>& m, float out[16]) {
  for (int k = 0; k < 16; ++k) out[k] = static_cast<float>(m.m[k]);
}

// Integer textures need nearest filtering, and a float layer must be read as the exact texel:
// blending neighbours would mix depths, signs and triangle bits. A non-mipmap minifying filter
// also makes a texture with just level 0 complete.
void SetNearestFilter() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// A new 2D texture with storage (no data) and nearest filtering.
bool MakeTexture(GLuint& name, GLint internalFormat, int width, int height, GLenum format, GLenum type) {
  // The name is stored in the caller's field before a check can fail, so ReleaseGL can still free
  // a half-built texture. On success the texture stays bound; the Prepare methods unbind it at
  // their end.
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  if (!TAA_GL_OK()) return false;
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
  if (!TAA_GL_OK()) return false;
  SetNearestFilter();
  return TAA_GL_OK();
}

// Works like MakeTexture for targets that are rendered to but not sampled; the name is likewise
// stored before the first check.
bool MakeRenderbuffer(GLuint& name, GLenum format, int width, int height) {
  glGenRenderbuffers(1, &name);
  glBindRenderbuffer(GL_RENDERBUFFER, name);
  if (!TAA_GL_OK()) return false;
  glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  return TAA_GL_OK();
}

// Zeroing the name lets a release run twice, and lets the Gen methods use a non-zero name as the
// sign that their Prepare call has run.
void DeleteTexture(GLuint& name) {
  if (name) glDeleteTextures(1, &name);
  name = 0;
}

void DeleteRenderbuffer(GLuint& name) {
  if (name) glDeleteRenderbuffers(1, &name);
  name = 0;
}

// The 8-bit stencil of a 3.3 context saturates at 255: such a count may
// stand for more fragments, whose layers the peels would never reach.
bool StencilCountsFit(const std::vector<std::uint32_t>& counts, const char* tag) {
  for (std::uint32_t c : counts)
    if (c >= 255) {
      Log().Log(tag, "a pixel has more than 254 fragments");
      return false;
    }
  return true;
}

// The pipeline state the passes rely on, whatever other renders of the shared
// context left behind.
void PlainRasterState() {
  // Culling would drop one facing of the surface, blending would mix layer values, and a scissor
  // box would limit the clears as well as the draws.
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
}

}  // namespace

// A status outside the listed ones, including the 0 that the GL query returns on an error, gets
// the default text.
const char* FramebufferStatusName(unsigned int status) {
  switch (status) {
    case 0x8CD6: return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case 0x8CD7: return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case 0x8CDB: return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
    case 0x8CDC: return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER";
    case 0x8CDD: return "GL_FRAMEBUFFER_UNSUPPORTED";
    default: return "UNKOWN_FRAMEBUFFER_ERROR";
  }
}

// Tests whatever framebuffer is bound at the moment, so callers bind theirs and set the
// attachments first.
bool CheckFramebufferStatus() {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  Log().Logf("glCheckFramebufferStatus = %s", FramebufferStatusName(status));
  return false;
}

// A null argument selects the shared rasterizer. The lock and the context are not taken here but
// in Init.
TaaGpuOpV2::TaaGpuOpV2(Rasterizer* r)
    : rasterizer(r ? r : &SingletonAllowOtherInstance<Rasterizer>::Instance()) {}

TaaGpuOpV2::~TaaGpuOpV2() { Release(); }

// Prepares the object for one mesh and one grid size. The Z raster is finer in x than the G
// raster: width 512 with subDiv 4 gives Z targets 2048 wide and G targets 512 wide, at the same
// height. A false return leaves the object holding the lock until Release, the destructor or
// another Init.
bool TaaGpuOpV2::Init(Mesh& source, int width, int height, int subDiv, bool useCompactZ, float zDim, bool parts,
                      const std::vector<int>* faces) {
  Release();
  // Set before the steps that can fail, because Release does nothing without it and would
  // otherwise leave the lock and context held after a failed Init.
  initialised = true;
  gWidth = width;
  gHeight = height;
  xSubDiv = subDiv < 1 ? 1 : subDiv;
  zWidth = width * xSubDiv;
  zHeight = height;
  zDimInVoxel = zDim;
  lockHolder = rasterizer;
  // The lock comes before the context, as the context is shared with other users of the
  // rasterizer; Release undoes the two in reverse order.
  Rasterizer::LockHeld(&lockHolder);
  Rasterizer::AcquireHeldContext(&lockHolder);
  multiPart = parts;
  // In multi-part mode the whole mesh goes up and the face list is ignored; SetPartIndices picks
  // the faces to draw later.
  if (multiPart)
    mesh.Construct(source, _Matrix4<double>(), false);
  else
    mesh.Construct(source, _Matrix4<double>(), false, faces, -DBL_MAX);
  glBindVertexArray(0);
  gl43 = rasterizer->GetGlLevel() == 2;
  // Compact mode needs image writes and storage buffers, so a request for it on a lower level
  // fails instead of falling back: the caller would go on to GenZSurflesCompactZ, which refuses to
  // run in merge mode.
  compactZ = gl43 && useCompactZ;
  if (useCompactZ && !gl43) {
    Log().Logf("TaaGpuOpV2::Init Fail to use compact Z (Need OpenGL 430)");
    return false;
  }
  return SetupGL();
}

// On success the program is left current. SetupGL sets its uniforms right afterwards, before the
// next SetupShader call makes another program current.
bool TaaGpuOpV2::SetupShader(Shader& program, const char* vertex, const char* fragment) {
  const int code = program.Construct(vertex, fragment);
  if (code != Shader::kOk) {
    Log().Logf("SetupShader: %d", code);
    return false;
  }
  program.Use();
  return TAA_GL_OK();
}

bool TaaGpuOpV2::SetupGL() {
  // This vertex array has no attributes. The core profile refuses to draw without one bound, even
  // for the full-screen triangle that needs no vertex data.
  glGenVertexArrays(1, &vao);
  if (!TAA_GL_OK()) return false;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  if (!TAA_GL_OK()) return false;
  // The shaders divide gl_FragCoord.xy by these sizes to sample the same pixel of an earlier
  // target: at width 2048, 10.5 / 2048 hits texel 10. A size from the other pass would hit a
  // different pixel whenever xSubDiv is above 1.
  const float zScreen[2] = {static_cast<float>(zWidth), static_cast<float>(zHeight)};
  const float gScreen[2] = {static_cast<float>(gWidth), static_cast<float>(gHeight)};

  if (!SetupShader(countProgram, kTransformVertex, gl43 ? kCountFragment43 : kCountFragment33)) return false;

  if (!SetupShader(peelZProgram, kTransformVertex, kPeelZFragment)) return false;
  peelZProgram.SetInt("preOrderZTex", 0);
  peelZProgram.SetFloat("zDimInVoxel", zDimInVoxel);
  peelZProgram.SetVec2("screenSz", zScreen);
  if (!TAA_GL_OK()) return false;

  if (!compactZ) {
    if (!SetupShader(mergeZProgram, kFullScreenVertex, kMergeZFragment)) return false;
    // The sampler numbers are the texture units Merge binds to, starting from unit 0.
    mergeZProgram.SetInt("orderZTex0", 0);
    mergeZProgram.SetInt("orderZTex1", 1);
    mergeZProgram.SetInt("orderZTex2", 2);
    mergeZProgram.SetInt("orderZTex3", 3);
    mergeZProgram.SetInt("texCnt", 0);
    mergeZProgram.SetVec2("screenSz", zScreen);
    if (!TAA_GL_OK()) return false;
  } else {
    // Samplers, images and the buffer have their binding points written in the shader source, so
    // the size is all that is set here; texCnt follows with each batch.
    if (!SetupShader(packProgram, kFullScreenVertex, kPackZFragment)) return false;
    packProgram.SetVec2("screenSz", zScreen);
    if (!TAA_GL_OK()) return false;
  }

  if (!SetupShader(peelGProgram, kTransformVertex, kPeelGFragment)) return false;
  peelGProgram.SetInt("preOrderZTex", 0);
  peelGProgram.SetFloat("zDimInVoxel", zDimInVoxel);
  peelGProgram.SetVec2("screenSz", gScreen);
  if (!TAA_GL_OK()) return false;

  if (!SetupShader(mergeGProgram, kFullScreenVertex, kMergeGFragment)) return false;
  mergeGProgram.SetInt("orderGTex0", 0);
  mergeGProgram.SetInt("orderGTex1", 1);
  mergeGProgram.SetInt("texCnt", 0);
  mergeGProgram.SetVec2("screenSz", gScreen);
  return TAA_GL_OK();
}

// Frees whatever exists, so it also serves a setup that stopped halfway. The GL context must still
// be current, which is why Release calls it before giving the context back.
void TaaGpuOpV2::ReleaseGL() {
  if (vao) glDeleteVertexArrays(1, &vao);
  vao = 0;
  if (fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
  }
  fbo = 0;
  for (GLuint& t : gOrder) DeleteTexture(t);
  DeleteTexture(gMerged);
  for (GLuint& t : zOrder) DeleteTexture(t);
  DeleteTexture(zMerged);
  DeleteRenderbuffer(zDepth);
  DeleteRenderbuffer(zStencil);
  DeleteRenderbuffer(gDepth);
  DeleteRenderbuffer(gStencil);
  DeleteTexture(zCount);
  DeleteTexture(gCount);
  DeleteTexture(zWriteIndex);
  DeleteTexture(zOffsets);
  if (storage) glDeleteBuffers(1, &storage);
  storage = 0;
  // A program in use is merely marked for deletion by GL, so none is left current before the
  // programs are released.
  glUseProgram(0);
  countProgram.Release();
  peelZProgram.Release();
  mergeZProgram.Release();
  packProgram.Release();
  peelGProgram.Release();
  mergeGProgram.Release();
  glBindVertexArray(0);
  mesh.Release();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  // A failed pass may leave errors behind; the next user of the context
  // starts clean (bounded: a lost context reports its error forever).
  for (int k = 0; k < 16 && glGetError() != GL_NO_ERROR; ++k) {
  }
}

// Giving up the lock last keeps another user from taking the context while this object still works
// in it. A repeated call returns at the flag.
void TaaGpuOpV2::Release() {
  if (!initialised) return;
  initialised = false;
  ReleaseGL();
  Rasterizer::ReleaseHeldContext(&lockHolder);
  Rasterizer::UnlockHeld(&lockHolder);
  lockHolder = nullptr;
}

bool TaaGpuOpV2::SetPartIndices(const std::vector<int>& indices) {
  if (!initialised || !multiPart) return false;
  // The element buffer binding is part of the bound vertex array's state, so the mesh's own array
  // is bound around the update, and unbound even when the update fails.
  glBindVertexArray(mesh.GetVao());
  const bool ok = mesh.SetIndices(indices);
  glBindVertexArray(0);
  return ok && TAA_GL_OK();
}

// Allocates the Z targets: four layer textures for the peel ring, a depth buffer, a counter (image
// or stencil) and the output of the selected mode. It must succeed before either GenZ method; a
// partial result is freed by Release.
bool TaaGpuOpV2::PrepareZPass() {
  if (!initialised) return false;
  for (GLuint& t : zOrder)
    if (!MakeTexture(t, GL_R32F, zWidth, zHeight, GL_RED, GL_FLOAT)) return false;
  if (!MakeRenderbuffer(zDepth, GL_DEPTH_COMPONENT32F, zWidth, zHeight)) return false;
  if (gl43) {
    if (!MakeTexture(zCount, GL_R32UI, zWidth, zHeight, GL_RED_INTEGER, GL_UNSIGNED_INT)) return false;
  } else if (!MakeRenderbuffer(zStencil, GL_STENCIL_INDEX8, zWidth, zHeight)) {
    return false;
  }
  if (compactZ) {
    if (!MakeTexture(zWriteIndex, GL_R16UI, zWidth, zHeight, GL_RED_INTEGER, GL_UNSIGNED_SHORT)) return false;
    // Just the name and the filter are set here; CompatZSurfle gives the texture its size and
    // contents once the counts are known, and likewise the storage buffer.
    glGenTextures(1, &zOffsets);
    glBindTexture(GL_TEXTURE_2D, zOffsets);
    SetNearestFilter();
    glGenBuffers(1, &storage);
    if (!TAA_GL_OK()) return false;
  } else if (!MakeTexture(zMerged, GL_RGBA16UI, zWidth, zHeight, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT)) {
    return false;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  // The Z and G rasters can differ in width and no later step here sets the size again, so the Gen
  // calls of a pass belong between its own Prepare and that of the other pass.
  rasterizer->Resize(zWidth, zHeight, false);
  return true;
}

// The G counterpart of PrepareZPass. Layers need two channels, signed depth and triangle bits, and
// the ring has two slots because one merged texel of three 32-bit channels holds exactly two
// records.
bool TaaGpuOpV2::PrepareGPass() {
  if (!initialised) return false;
  for (GLuint& t : gOrder)
    if (!MakeTexture(t, GL_RG32F, gWidth, gHeight, GL_RG, GL_FLOAT)) return false;
  if (!MakeRenderbuffer(gDepth, GL_DEPTH_COMPONENT32F, gWidth, gHeight)) return false;
  if (gl43) {
    if (!MakeTexture(gCount, GL_R32UI, gWidth, gHeight, GL_RED_INTEGER, GL_UNSIGNED_INT)) return false;
  } else if (!MakeRenderbuffer(gStencil, GL_STENCIL_INDEX8, gWidth, gHeight)) {
    return false;
  }
  if (!MakeTexture(gMerged, GL_RGB32UI, gWidth, gHeight, GL_RGB_INTEGER, GL_UNSIGNED_INT)) return false;
  glBindTexture(GL_TEXTURE_2D, 0);
  rasterizer->Resize(gWidth, gHeight, false);
  return true;
}

// Draws the mesh once without depth testing, so that hidden fragments count too. The result lands
// in countTexture when gl43 is set and otherwise in the stencil buffer. The framebuffer stays
// bound afterwards for the read-back and the peels.
bool TaaGpuOpV2::CountLayers(const float* mvp, unsigned int stencil, unsigned int colour, unsigned int countTexture) {
  countProgram.Use();
  countProgram.SetMat4("transform", mvp);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  if (!TAA_GL_OK()) return false;
  PlainRasterState();
  if (gl43) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, countTexture, 0);
    // The framebuffer object is shared, and rendering is limited to the area common to its
    // attachments, so leftovers from a pass of another size have to go.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (!TAA_GL_OK() || !CheckFramebufferStatus()) return false;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    // An integer target is cleared through the integer entry point.
    glClearBufferuiv(GL_COLOR, 0, kZeros);
    // Image unit 0 matches the binding written in the count shader.
    glBindImageTexture(0, countTexture, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    if (!TAA_GL_OK() || !CheckFramebufferStatus()) return false;
  } else {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
    if (!TAA_GL_OK() || !CheckFramebufferStatus()) return false;
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    // Increments on every test outcome, so no fragment is missed; GL_INCR stops at 255 instead of
    // wrapping.
    glStencilOp(GL_INCR, GL_INCR, GL_INCR);
    // Set before the clear, which obeys the stencil write mask.
    glStencilMask(0xFF);
    glEnable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    if (!TAA_GL_OK()) return false;
  }
  // The count shaders write no colour: the attachment only sizes the pass.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  mesh.Draw();
  // Restored at once, because the colour clears of the following peels obey this mask too.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Makes the shader's image writes visible to the glGetTexImage read-back of the counts and to
  // the image loads of the pack shader.
  if (gl43) glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
  return TAA_GL_OK();
}

// Renders one layer into slot `index` of the ring: the shader rejects what the layer in slot
// `previous` has passed, and the depth test keeps the lowest remaining layer. `usePrevious` is
// false for the very first peel of a pass, when no earlier layer exists.
bool TaaGpuOpV2::Peel(bool gPass, const float* mvp, int index, int previous, bool usePrevious) {
  const Shader& program = gPass ? peelGProgram : peelZProgram;
  const GLuint* order = gPass ? gOrder : zOrder;
  program.Use();
  program.SetMat4("transform", mvp);
  program.SetBool("bUsePreTex", usePrevious ? 1 : 0);
  // A G peel relies on the framebuffer that CountLayers left bound.
  if (!gPass) glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  if (!TAA_GL_OK()) return false;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, order[index], 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gPass ? gDepth : zDepth);
  // The stencil counts must have been read back by now, since this detaches their buffer.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  if (!TAA_GL_OK() || !CheckFramebufferStatus()) return false;
  glActiveTexture(GL_TEXTURE0);
  // The two slots must differ, or the draw would sample the texture it renders to. On the first
  // peel the texture is bound but the shader skips the lookup.
  glBindTexture(GL_TEXTURE_2D, order[previous]);
  PlainRasterState();
  glDepthFunc(GL_LESS);
  // The depth clear below obeys this mask, so it is switched on first.
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glClearColor(kOrderClear, kOrderClear, kOrderClear, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!TAA_GL_OK()) return false;
  mesh.Draw();
  return TAA_GL_OK();
}

// `index` and `previous` are slots of the four-texture ring, not layer numbers.
bool TaaGpuOpV2::PeelZ(const float* mvp, int index, int previous, bool usePrevious) {
  return Peel(false, mvp, index, previous, usePrevious);
}

bool TaaGpuOpV2::PeelG(const float* mvp, int index, int previous, bool usePrevious) {
  return Peel(true, mvp, index, previous, usePrevious);
}

// The ring sizes, 4 here and 2 for MergeG, match both the texture arrays and the number of layers
// one merged texel can carry.
bool TaaGpuOpV2::MergeZ(int first, int count) { return Merge(mergeZProgram, zMerged, zOrder, 4, first, count); }

bool TaaGpuOpV2::MergeG(int first, int count) { return Merge(mergeGProgram, gMerged, gOrder, 2, first, count); }

// One full-screen draw of a merge program over `count` peeled textures of a
// ring, taken from slot `first` on, into `target`.
bool TaaGpuOpV2::Merge(Shader& program, unsigned int target, const unsigned int* ring, int ringSize, int first,
                       int count) {
  program.Use();
  program.SetInt("texCnt", count);
  // Replaces the colour attachment of the framebuffer the last peel used; the caller's
  // glReadPixels then reads from this target.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  // Units beyond `count` may still hold textures of an earlier batch; the merge shaders use texCnt
  // to ignore them.
  for (int t = 0; t < count; ++t) {
    glActiveTexture(GL_TEXTURE0 + t);
    glBindTexture(GL_TEXTURE_2D, ring[(first + t) % ringSize]);
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  // An integer target is cleared through the integer entry point.
  glClearBufferuiv(GL_COLOR, 0, kZeros);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  // Later bindings elsewhere act on the active unit, so unit 0 is made active again.
  glActiveTexture(GL_TEXTURE0);
  return TAA_GL_OK();
}

bool TaaGpuOpV2::PackCompactZ(int first, int count) {
  packProgram.Use();
  packProgram.SetInt("texCnt", count);
  // Attached to give the pass its size; nothing is drawn into it.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, zCount, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  // Image units 0 to 2 and buffer binding 0 match the layout in the pack shader. The write index
  // is the one image opened for writing, as it carries the progress from batch to batch.
  glBindImageTexture(0, zCount, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  glBindImageTexture(1, zWriteIndex, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R16UI);
  glBindImageTexture(2, zOffsets, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, storage);
  for (int t = 0; t < count; ++t) {
    // Units 4 to 7 are those named in the pack shader's sampler bindings.
    glActiveTexture(GL_TEXTURE4 + t);
    glBindTexture(GL_TEXTURE_2D, zOrder[(first + t) % 4]);
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  if (!TAA_GL_OK()) return false;
  // The pack writes the storage buffer and the write indices only; the
  // attached count texture must keep its counts.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glActiveTexture(GL_TEXTURE0);
  // The next batch reads the write indices, the final mapping the buffer.
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
  return TAA_GL_OK();
}

// Reports the covered pixels, the deepest pixel and the fragment sum: counts 0, 2, 5, 1 give
// colNum 3, length 5 and 8 more in `total`, which is added to and not reset, so the caller starts
// it at zero.
bool TaaGpuOpV2::ReadLayerCounts(int& colNum, int& length, long long& total) {
  Log().Logf("W = %d, H = %d, CNT = %d", zWidth, zHeight, zWidth * zHeight);
  const std::size_t pixels = static_cast<std::size_t>(zWidth) * zHeight;
  // Read as 32-bit words, so that no count wraps.
  std::vector<std::uint32_t> counts(pixels, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (gl43) {
    glBindTexture(GL_TEXTURE_2D, zCount);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, counts.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    // Reads from the framebuffer CountLayers left bound, so it has to run before the first peel
    // detaches the stencil.
    glReadPixels(0, 0, zWidth, zHeight, GL_STENCIL_INDEX, GL_UNSIGNED_INT, counts.data());
  }
  if (!TAA_GL_OK()) return false;
  if (!gl43 && !StencilCountsFit(counts, "TaaGpuOpV2::ReadLayerCounts")) return false;
  colNum = 0;
  length = 0;
  for (std::uint32_t c : counts) {
    if (c) ++colNum;
    length = std::max(length, static_cast<int>(c));
    total += c;
  }
  Log().Logf("ValidSz = %lld | RequireSz = %lld | colNum = %d | colLen = %d", total,
             static_cast<long long>(colNum) * length, colNum, length);
  return true;
}

// Shapes the matrix as colNum columns of `length` samples and marks every pixel as having no
// column (-1). The sample block is reused when large enough and is not initialised; capacity
// counts samples, not bytes.
bool TaaGpuOpV2::MatFixVec(core::MatFixVec& matrix, int colNum, int length) {
  matrix.colLen = length;
  matrix.colNum = colNum;
  matrix.columnsInUse = 0;
  matrix.width = zWidth;
  matrix.height = zHeight;
  matrix.columnIndex.assign(static_cast<std::size_t>(zWidth) * zHeight, -1);
  const std::int64_t need = static_cast<std::int64_t>(colNum) * length;
  if (matrix.capacity < need) {
    const long long bytes = static_cast<long long>(need) * static_cast<long long>(sizeof(std::uint16_t));
    void* grown = std::realloc(matrix.sampleArray, static_cast<std::size_t>(bytes));
    if (!grown) {
      Log().Logf("MatFixVec fail to allocate memory: %lld", bytes);
      // A failed realloc leaves the old block allocated, so it is freed here and the matrix is
      // left with a null array and zero capacity.
      std::free(matrix.sampleArray);
      matrix.sampleArray = nullptr;
      matrix.capacity = 0;
      return false;
    }
    matrix.sampleArray = static_cast<std::uint16_t*>(grown);
    matrix.capacity = need;
  }
  return true;
}

// Copies one merged batch into the columns, starting at sample `base`. The call with base 0 must
// come first, with `flags` all 1: it hands out columns in pixel order and fills `active`. A column
// ends at its first empty sample or at colLen; samples after that batch are not written, so
// readers must stop there.
bool TaaGpuOpV2::FillSurfleByMergeZ(std::vector<int>& active, std::vector<std::uint16_t>& read,
                                    std::vector<std::uint8_t>& flags, int base, core::MatFixVec& out) {
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, zWidth, zHeight, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, read.data());
  if (!TAA_GL_OK()) return false;
  // The last batch may reach past the column: with colLen 6 and base 4 just 2 samples are copied,
  // as 4 would run into the next column.
  const int n = std::min(out.colLen - base, 4);
  // Compares the depth bits alone, so the facing bit does not matter.
  auto empty = [](std::uint16_t s) { return (s & kSurfleDepthMask) == kSurfleDepthMask; };
  auto column = [&](int p) {
    return out.sampleArray + static_cast<std::size_t>(out.columnIndex[static_cast<std::size_t>(p)]) * out.colLen;
  };
  const int pixels = zWidth * zHeight;
  if (base == 0) {
    active.clear();
    for (int p = 0; p < pixels; ++p) {
      const std::uint16_t* texel = read.data() + 4 * static_cast<std::size_t>(p);
      if (empty(texel[0])) {
        flags[static_cast<std::size_t>(p)] = 0;
        continue;
      }
      // Guards the array in case more pixels yield a layer than the count pass found covered.
      if (out.columnsInUse >= out.colNum || !out.sampleArray) {
        Log().Logf("TaaGpuOpV2::FillSurfleByMergeZ -- Out of memory: %d", p);
        return false;
      }
      out.columnIndex[static_cast<std::size_t>(p)] = out.columnsInUse++;
      std::memcpy(column(p), texel, static_cast<std::size_t>(n) * sizeof(std::uint16_t));
      // Peeling goes upwards without gaps, so an empty fourth sample means the pixel has no more
      // layers. A pixel with exactly four stays active, and the next batch, if there is one,
      // writes the empty samples that end its column.
      if (!empty(texel[3]))
        active.push_back(p);
      else
        flags[static_cast<std::size_t>(p)] = 0;
    }
    return true;
  }
  // Finished pixels stay in the list and are skipped by their flag.
  for (int p : active) {
    if (!flags[static_cast<std::size_t>(p)]) continue;
    if (out.columnIndex[static_cast<std::size_t>(p)] < 0 || !out.sampleArray) {
      Log().Log("TaaGpuOpV2::FillSurfleByMergeZ", "Invalid (x,y) index");
      return false;
    }
    const std::uint16_t* texel = read.data() + 4 * static_cast<std::size_t>(p);
    std::memcpy(column(p) + base, texel, static_cast<std::size_t>(n) * sizeof(std::uint16_t));
    if (empty(texel[3])) flags[static_cast<std::size_t>(p)] = 0;
  }
  return true;
}

// Runs count, allocation and then batches of up to four peels, each followed by a merge and a
// read-back. The batch count comes from the deepest pixel, so shallow pixels simply peel to empty.
bool TaaGpuOpV2::GenZSurflesMergeZ(const _Matrix4<double>& mvp, core::MatFixVec& out) {
  if (compactZ) {
    Log().Logf("[Fail] Compact Z Mode can not use mergeZ logic");
    return false;
  }
  if (!initialised || !zMerged) return false;
  float m[16];
  ToFloat(mvp, m);
  if (!CountLayers(m, zStencil, zOrder[0], zCount)) return false;
  int colNum = 0;
  long long total = 0;
  if (!ReadLayerCounts(colNum, colLen, total) || !MatFixVec(out, colNum, colLen)) return false;
  const std::size_t pixels = static_cast<std::size_t>(zWidth) * zHeight;
  std::vector<int> active;
  active.reserve(pixels);
  std::vector<std::uint8_t> flags(pixels, 1);
  std::vector<std::uint16_t> read(pixels * 4, 0xFFFF);
  // Rounds up: 9 layers take three batches of 4, 4 and 1.
  const int batches = (colLen + 3) / 4;
  for (int i = 0; i < batches; ++i) {
    const int k = std::min(colLen - 4 * i, 4);
    // The first peel of a batch starts from the last layer of the batch before.
    for (int j = 0; j < k; ++j)
      if (!PeelZ(m, j, (j + 3) % 4, !(i == 0 && j == 0))) return false;
    if (!MergeZ(0, k) || !FillSurfleByMergeZ(active, read, flags, 4 * i, out)) return false;
  }
  return true;
}

// Turns the GPU's counts into the layout the pack shader needs: per-pixel offsets, write indices
// at zero and a storage buffer as large as `surfles`. It runs after CountLayers and before the
// first pack.
bool TaaGpuOpV2::CompatZSurfle(ZSurfleBuffer& out, int& maxLayer) {
  Log().Logf("W = %d, H = %d, CNT = %d", zWidth, zHeight, zWidth * zHeight);
  out.counts.assign(static_cast<std::size_t>(zWidth) * zHeight, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, zCount);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, out.counts.data());
  if (!TAA_GL_OK()) return false;
  maxLayer = ComputeSurfleOffsets(out);
  const long long bytes = static_cast<long long>(out.surfles.size() * sizeof(ZSurfle));
  Log().Logf("CompatZSurfle: ValidSz = %lld | MaxLayer = %d", bytes, maxLayer);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, zOffsets);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, zWidth, zHeight, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, out.offsets.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!TAA_GL_OK()) return false;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, zWriteIndex, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  // Write indices left from an earlier run would make the pack shader take pixels for finished and
  // discard them.
  glClearBufferuiv(GL_COLOR, 0, kZeros);
  if (!TAA_GL_OK()) return false;
  // The store starts as the empty records of `surfles`, so that filler and
  // spare slots read back empty rather than as whatever the driver held.
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, storage);
  glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), out.surfles.data(), GL_DYNAMIC_COPY);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
  return TAA_GL_OK();
}

// Same peel schedule as the merge variant, but the records gather on the GPU and come back in a
// single copy at the end, so there is no read-back per batch.
bool TaaGpuOpV2::GenZSurflesCompactZ(const _Matrix4<double>& mvp, ZSurfleBuffer& out) {
  if (!compactZ) {
    Log().Logf("[Fail] MergeZ Mode can not use compactZ logic");
    return false;
  }
  if (!initialised || !zWriteIndex) return false;
  float m[16];
  ToFloat(mvp, m);
  int maxLayer = 0;
  if (!CountLayers(m, zStencil, zOrder[0], zCount) || !CompatZSurfle(out, maxLayer)) return false;
  // Driven by the deepest pixel; the pack shader drops a pixel once its own count is reached.
  const int batches = (maxLayer + 3) / 4;
  for (int i = 0; i < batches; ++i) {
    const int k = std::min(maxLayer - 4 * i, 4);
    for (int j = 0; j < k; ++j)
      if (!PeelZ(m, j, (j + 3) % 4, !(i == 0 && j == 0))) return false;
    if (!PackCompactZ(0, k)) return false;
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, storage);
  const void* mapped = glMapBuffer(GL_SHADER_STORAGE_BUFFER, GL_READ_ONLY);
  // Unbinds the buffer on failure too, and leaves `surfles` with the empty records it was uploaded
  // from.
  if (!TAA_GL_OK() || !mapped) {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return false;
  }
  std::memcpy(out.surfles.data(), mapped, out.surfles.size() * sizeof(ZSurfle));
  glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  return TAA_GL_OK();
}

// Brings the counts from either counting path into the same 32-bit vector, then derives offsets
// and record storage from it on the CPU. In stencil mode it has to precede the peels.
bool TaaGpuOpV2::CompatGSurfle(GSurfleBuffer& out, int& maxLayer) {
  Log().Logf("GData W = %d, H = %d, CNT = %d", gWidth, gHeight, gWidth * gHeight);
  out.counts.assign(static_cast<std::size_t>(gWidth) * gHeight, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (gl43) {
    glBindTexture(GL_TEXTURE_2D, gCount);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, out.counts.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    glReadPixels(0, 0, gWidth, gHeight, GL_STENCIL_INDEX, GL_UNSIGNED_INT, out.counts.data());
  }
  if (!TAA_GL_OK()) return false;
  if (!gl43 && !StencilCountsFit(out.counts, "TaaGpuOpV2::CompatGSurfle")) return false;
  maxLayer = ComputeSurfleOffsets(out);
  Log().Logf("CompatGSurfle: ValidSz = %lld | MaxLayer = %d",
             static_cast<long long>(out.surfles.size() * sizeof(GSurfle)), maxLayer);
  return true;
}

// Peels and reads back two layers at a time, placing the records by the CPU-side offsets. The host
// copy of the counts, not the emptiness of a texel, decides how many records a pixel receives.
bool TaaGpuOpV2::GenGSurfles(const _Matrix4<double>& mvp, GSurfleBuffer& out) {
  if (!initialised || !gMerged) return false;
  float m[16];
  ToFloat(mvp, m);
  int maxLayer = 0;
  if (!CountLayers(m, gStencil, 0, gCount) || !CompatGSurfle(out, maxLayer)) return false;
  const std::size_t pixels = static_cast<std::size_t>(gWidth) * gHeight;
  // Records already placed per pixel; it plays the part that the write index texture has in
  // compact mode.
  std::vector<std::uint32_t> written(pixels, 0);
  std::vector<std::uint32_t> read(pixels * 3, 0xFFFFFFFFu);
  const int batches = (maxLayer + 1) / 2;
  for (int i = 0; i < batches; ++i) {
    const int k = std::min(maxLayer - 2 * i, 2);
    // h ^ 1 is the other slot of the pair, so slot 0 of a new batch continues from slot 1 of the
    // batch before.
    for (int h = 0; h < k; ++h)
      if (!PeelG(m, h, h ^ 1, !(i == 0 && h == 0))) return false;
    if (!MergeG(0, k)) return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, gWidth, gHeight, GL_RGB_INTEGER, GL_UNSIGNED_INT, read.data());
    if (!TAA_GL_OK()) return false;
    for (std::size_t p = 0; p < pixels; ++p) {
      // Also keeps the unsigned subtraction below from wrapping for pixels that are finished.
      if (out.counts[p] <= written[p]) continue;
      // With a count of 3, the first batch fills offset+0 and offset+1 and the second takes one
      // record for offset+2; copying two there would overwrite the slot after the pixel's own.
      const std::uint32_t take = std::min<std::uint32_t>(out.counts[p] - written[p], 2);
      GSurfle* dest = out.surfles.data() + out.offsets[p] + written[p];
      // Three words per texel hold two records back to back, so this copy depends on GSurfle
      // having exactly the 6-byte layout the merge shader writes.
      std::memcpy(static_cast<void*>(dest), read.data() + 3 * p, take * sizeof(GSurfle));
      // A slot the peel left empty (a same-facing duplicate is found once)
      // becomes the empty record of the CPU passes, not the clear value's bits.
      for (std::uint32_t t = 0; t < take; ++t)
        if ((dest[t].word & kSurfleDepthMask) == kSurfleDepthMask) dest[t] = GSurfle();
      // Advances over emptied slots as well, so positions keep matching the counts.
      written[p] += take;
    }
  }
  return true;
}

}  // namespace core

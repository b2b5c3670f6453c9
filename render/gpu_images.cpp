// The OpenGL forms of the projected, lattice and depth images: one mesh under
// an orthographic camera along z into a one-channel mask.
#include <epoxy/gl.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "core/base/logger.h"
#include "render/gl_scope.h"
#include "render/gl_texture_attachment.h"
#include "render/rasterizer.h"
#include "render/render_mesh.h"
#include "render/shader.h"
#include "render/view_math.h"

namespace core {

namespace {

using view_math::Mat4f;

// The clip distances are measured in world z, before the camera, and a fragment survives where
// they are not negative. With lowerZ 2, a point at z 1.5 gets -0.5 and is cut, while one at
// exactly 2 stays.
const char* const kSilhouetteVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "uniform mat4 model;\n"
    "uniform mat4 viewPrj;\n"
    "uniform float lowerZ;\n"
    "uniform float higherZ;\n"
    "void main()\n"
    "{\n"
    "   vec4 worldPos = model * vec4(aPos, 1.0);\n"
    "   gl_ClipDistance[0] = worldPos.z - lowerZ;\n"
    "   gl_ClipDistance[1] = higherZ - worldPos.z;\n"
    "   gl_Position = viewPrj * worldPos;\n"
    "}";
const char* const kSilhouetteFragment =
    "#version 330 core\n"
    "out vec4 FragColor;\n"
    "void main()\n"
    "{\n"
    "   FragColor.r = 1.0;\n"
    "}\n";
const char* const kDepthVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "uniform mat4 model;\n"
    "uniform mat4 viewPrj;\n"
    "void main()\n"
    "{\n"
    "   vec4 worldPos = model * vec4(aPos, 1.0);\n"
    "   gl_Position = viewPrj * worldPos;\n"
    "}";
// Depth is inverted so that near surfaces are bright: a fragment at depth 0.25 writes 0.75, stored
// as 191 in an 8-bit channel. The cleared background stays 0.
const char* const kDepthFragment =
    "#version 330 core\n"
    "out vec4 FragColor;\n"
    "void main()\n"
    "{\n"
    "   FragColor.r = 1.0 - gl_FragCoord.z;\n"
    "}\n";

Logger& Log() { return Singleton<Logger>::Instance(); }

// The largest 32-bit signed integer. Pixel counts are compared with it in double, before any
// conversion to int.
constexpr double kMaxPixels = 2147483647.0;

// Rounds to the nearest integer with halves going up: 2.3 gives 2, while 2.5 and 2.6 give 3.
long long SnapMin(double v) {
  return std::ceil(v) - v > 0.5 ? static_cast<long long>(std::floor(v)) : static_cast<long long>(std::ceil(v));
}
// Rounds halves up just as SnapMin does, so two boxes that meet at 2.5 cells both snap that edge
// to 3 and neither overlap nor leave a gap.
long long SnapMax(double v) {
  const double f = std::floor(v);
  return v - f < 0.5 ? static_cast<long long>(f) : static_cast<long long>(f) + 1;
}

// Describes one render: image size, camera, shader choice and z clipping. RenderMaskImage receives
// it as an untyped pointer, so callers must pass exactly this type. The two z limits reach the
// shader only when their clip flag is set.
struct Pass {
  int width = 0;
  int height = 0;
  Mat4f viewPrj{};
  bool depthTest = false;
  bool depthShader = false;
  bool clipBelow = false;
  bool clipAbove = false;
  float lowerZ = 0.0f;
  float higherZ = 0.0f;
};

// The view extends equally to both sides of the eye, so `eye` must be the centre of the imaged
// area in x and y. The target lies one unit away purely to give the direction, +z or -z.
Mat4f Camera(const float eye[3], bool lookUp, float halfX, float halfY, float zNear, float zFar) {
  const float target[3] = {eye[0], eye[1], lookUp ? eye[2] + 1.0f : eye[2] - 1.0f};
  const float up[3] = {0.0f, 1.0f, 0.0f};
  return view_math::Multiply(view_math::Ortho(-halfX, halfX, -halfY, halfY, zNear, zFar),
                             view_math::LookAt(eye, target, up));
}

// The camera of the two lattice images over `work`; false when the cell size
// cannot make a grid.
bool LatticePass(const BoundingBox& work, const _Vector3<double>& cell, Pass& pass) {
  const double cx = cell.x, cy = cell.y, cz = cell.z;
  // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
  if (!(cx > 0.0) || !(cy > 0.0) || !(cz > 0.0) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cz))
    return false;
  // The image edges are whole cells of a lattice through the world origin. With cell 0.5, a box
  // from 1.1 to 3.4 spans 2.2 to 6.8 cells, snaps to 2 and 7 and gives 5 pixels. A box from 2.1 to
  // 2.4 cells snaps to 2 on both sides and gives width 0.
  const long long minCellX = SnapMin(work.min.x / cx), minCellY = SnapMin(work.min.y / cy);
  const long long maxCellX = SnapMax(work.max.x / cx), maxCellY = SnapMax(work.max.y / cy);
  const double w = std::max(0.0, static_cast<double>(maxCellX - minCellX));
  const double h = std::max(0.0, static_cast<double>(maxCellY - minCellY));
  if (!(w * h <= kMaxPixels)) return false;
  const double q = work.max.z / cz;
  // Rounds the top up to a whole layer but keeps a value already on one: 4.0 stays 4 and 4.2
  // becomes 5.
  const double zTopCells = q - std::floor(q) < DBL_EPSILON ? std::floor(q) : std::floor(q) + 1.0;
  const double b = work.min.z / cz;
  double zBottomCells = static_cast<double>(SnapMin(b));
  // SnapMin may have rounded the bottom up, which would cut into the box, so one layer is taken
  // back: 2.6 snaps to 3 and ends as 2.
  if (zBottomCells - b > DBL_EPSILON) zBottomCells -= 1.0;
  const double d = cz * (zTopCells - zBottomCells);
  // The eye sits at the centre of the snapped area, on its top layer, looking down. For cells 2 to
  // 7 of size 0.5 it is at x 2.25 with a half width of 1.25, which covers exactly 1.0 to 3.5.
  const float eye[3] = {static_cast<float>((static_cast<double>(minCellX) + w / 2.0) * cx),
                        static_cast<float>((static_cast<double>(minCellY) + h / 2.0) * cy),
                        static_cast<float>(zTopCells * cz)};
  pass.width = static_cast<int>(w);
  pass.height = static_cast<int>(h);
  // The snapped layers lie at distances 0 to d from the eye, so this range leaves a margin of d
  // before and behind them.
  pass.viewPrj = Camera(eye, false, static_cast<float>(w * cx / 2.0), static_cast<float>(h * cy / 2.0),
                        static_cast<float>(-d), static_cast<float>(2.0 * d));
  return true;
}

bool BoundEmpty(const BoundingBox& work) {
  // The comparisons are strict, so a flat box, such as that of a mesh lying in one z plane, is not
  // empty.
  return work.max.x < work.min.x || work.max.y < work.min.y || work.min.z > work.max.z;
}

// Logs why an image cannot be made, leaves it empty and reports the failure.
bool RefuseImage(Image& image, const char* tag, const wchar_t* why) {
  Log().Log(tag, std::wstring(why));
  image.Resize(0, 0, 1);
  return false;
}

}  // namespace

// Draws `mesh` with the pass's camera into a W x H framebuffer and reads the
// red channel back into `image`. False (image untouched) when the program
// cannot be built or the framebuffer is incomplete: an all-zero read-back
// would look like an empty silhouette.
bool Rasterizer::RenderMaskImage(Mesh& mesh, const _Matrix4<double>& transform, const std::vector<int>* faces,
                                 const void* passData, Image& image, const char* tag) {
  const Pass& pass = *static_cast<const Pass*>(passData);
  // Must precede every GL call here. The objects below are released by hand before the function
  // returns, while this context is still current.
  GlScope scope(*this);
  // A lattice box can snap to zero cells. That counts as success with an empty image, and no
  // zero-sized framebuffer is created.
  if (pass.width <= 0 || pass.height <= 0) {
    image.Resize(pass.width, pass.height, 1);
    return true;
  }
  RenderMesh renderMesh;
  renderMesh.Construct(mesh, transform, false, faces, -DBL_MAX);
  Resize(pass.width, pass.height, false);
  Shader shader;
  const int built = pass.depthShader ? shader.Construct(kDepthVertex, kDepthFragment)
                                     : shader.Construct(kSilhouetteVertex, kSilhouetteFragment);
  if (built != Shader::kOk) {
    shader.Release();
    renderMesh.Release();
    Log().Log(tag, "shader build failed");
    return false;
  }
  GLuint fbo = 0, colour = 0, depth = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenTextures(1, &colour);
  // One red byte per pixel matches the one-channel image that the read-back fills.
  AttachTexture2D(colour, GL_COLOR_ATTACHMENT0, GL_RED, pass.width, pass.height, GL_RED, GL_UNSIGNED_BYTE, GL_NEAREST);
  glGenTextures(1, &depth);
  AttachTexture2D(depth, GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT, pass.width, pass.height, GL_DEPTH_COMPONENT,
                  GL_UNSIGNED_INT, GL_LINEAR);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    if (pass.depthTest)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    // The far plane sits within float rounding of the box top, so a surface
    // there (the only one left above a lower z window) lands on depth 1.0 or
    // beyond: clamped depth and a less-or-equal test keep such fragments
    // against the cleared depth of 1.0.
    glEnable(GL_DEPTH_CLAMP);
    glDepthFunc(GL_LEQUAL);
    if (pass.clipBelow) glEnable(GL_CLIP_DISTANCE0);
    if (pass.clipAbove) glEnable(GL_CLIP_DISTANCE1);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    shader.Use();
    shader.SetMat4("model", renderMesh.GetModelMatrix());
    shader.SetMat4("viewPrj", pass.viewPrj.m);
    // Only the enabled distances clip, but Mesa's software rasterizer also
    // drops fragments on a written distance that is disabled, so the unused
    // planes are moved out of reach (not to FLT_MAX, whose interpolation
    // overflows to infinity and drops the fragment as well).
    const float kFar = 1e30f;
    shader.SetFloat("lowerZ", pass.clipBelow ? pass.lowerZ : -kFar);
    shader.SetFloat("higherZ", pass.clipAbove ? pass.higherZ : kFar);
    renderMesh.Draw();
    image.Resize(pass.width, pass.height, 1);
    // With the default alignment of 4, a row of 5 pixels would be padded to 8 bytes and no longer
    // match the one-byte-per-pixel image.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, pass.width, pass.height, GL_RED, GL_UNSIGNED_BYTE, image.GetData());
    // The context outlives this pass, so these modes return to their GL defaults for whatever is
    // drawn next.
    glDisable(GL_CLIP_DISTANCE0);
    glDisable(GL_CLIP_DISTANCE1);
    glDisable(GL_DEPTH_CLAMP);
    glDepthFunc(GL_LESS);
  } else {
    Log().Log(tag, "framebuffer incomplete");
  }
  // From here the cleanup is shared by the complete and the incomplete case, so neither path leaks
  // the framebuffer or its textures.
  glBindVertexArray(0);
  renderMesh.Release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &colour);
  glDeleteTextures(1, &depth);
  glUseProgram(0);
  shader.Release();
  return complete;
}

bool Rasterizer::GenerateProjectedImageGpu(Mesh& mesh, Image& image, const BoundingBox* box,
                                           const _Matrix4<double>& transform, const std::vector<int>* faces,
                                           double cellSize, double lowerZ, double higherZ) {
  const char* tag = "Rasterizer::GenerateProjectedImage";
  BoundingBox work = mesh.GetBoundingBox(transform);
  if (box) {
    // The caller's box narrows x and y only; z keeps the extent of the whole mesh, and the z
    // window acts through the clip planes instead.
    work.min.x = std::max(work.min.x, box->min.x);
    work.min.y = std::max(work.min.y, box->min.y);
    work.max.x = std::min(work.max.x, box->max.x);
    work.max.y = std::min(work.max.y, box->max.y);
  }
  if (BoundEmpty(work)) return RefuseImage(image, tag, L"bound empty");
  const double c = cellSize;
  if (!(c > 0.0) || !std::isfinite(c)) return RefuseImage(image, tag, L"invalid cell size");
  const double sx = work.max.x - work.min.x, sy = work.max.y - work.min.y;
  // One pixel more than the whole cells that fit: an extent of 10 with cell 1 gives 11. A flat
  // extent of 0 still gives one pixel.
  const double w = std::floor((sx + c) / c), h = std::floor((sy + c) / c);
  if (!(w * h <= kMaxPixels)) return RefuseImage(image, tag, L"image too large");
  Pass pass;
  pass.width = static_cast<int>(w);
  pass.height = static_cast<int>(h);
  // The shift by half a cell puts the lower edge of the view half a cell before the box: from 0
  // with extent 10 and cell 1, the eye is at 4.5 and the edge at -0.5.
  const float eye[3] = {static_cast<float>(work.min.x + (sx - c) / 2.0), static_cast<float>(work.min.y + (sy - c) / 2.0),
                        static_cast<float>(work.min.z)};
  // The added epsilon keeps the far plane apart from the near plane at 0 when the mesh is flat in
  // z.
  const float zFar = static_cast<float>(work.max.z - work.min.z) + FLT_EPSILON;
  pass.viewPrj = Camera(eye, true, static_cast<float>(sx / 2.0), static_cast<float>(sy / 2.0), 0.0f, zFar);
  pass.depthTest = true;
  // A plane is enabled only where the z window really cuts into the box, so an unlimited window
  // costs no clipping.
  pass.clipBelow = lowerZ > work.min.z;
  pass.clipAbove = work.max.z > higherZ;
  pass.lowerZ = static_cast<float>(lowerZ);
  pass.higherZ = static_cast<float>(higherZ);
  return RenderMaskImage(mesh, transform, faces, &pass, image, tag);
}

bool Rasterizer::GenerateLDNIImageGpu(Mesh& mesh, Image& image, const _Vector3<double>& cellSize,
                                      const std::vector<int>* faces, const _Matrix4<double>& transform) {
  const char* tag = "Rasterizer::GenerateLDNI";
  const BoundingBox work = mesh.GetBoundingBox(transform);
  if (BoundEmpty(work)) return RefuseImage(image, tag, L"bound empty");
  // The depth test and both clip flags keep their false defaults: any triangle over a pixel centre
  // marks it, whatever its z.
  Pass pass;
  if (!LatticePass(work, cellSize, pass)) return RefuseImage(image, tag, L"invalid cell size");
  return RenderMaskImage(mesh, transform, faces, &pass, image, tag);
}

bool Rasterizer::GenerateProjectedImageInBoxGpu(Mesh& mesh, const _Vector3<double>& boxMin,
                                                const _Vector3<double>& boxMax, Image& image,
                                                const _Vector3<double>& cellSize, const std::vector<int>* faces,
                                                const _Matrix4<double>& transform) {
  // The caller's box is checked like the mesh box of the other forms: an
  // empty one is refused as the CPU form refuses it.
  const char* tag = "Rasterizer::GenerateProjectedImage";
  const BoundingBox work(boxMin, boxMax);
  if (BoundEmpty(work)) return RefuseImage(image, tag, L"bound empty");
  Pass pass;
  // The box limits the image in x and y. Its z range only places the camera, because the depth
  // clamp in RenderMaskImage turns off clipping at the near and far planes.
  if (!LatticePass(work, cellSize, pass)) return RefuseImage(image, tag, L"invalid cell size");
  return RenderMaskImage(mesh, transform, faces, &pass, image, tag);
}

bool Rasterizer::GenerateDepthImageGpu(Mesh& mesh, Image& image, const _Matrix4<double>& transform,
                                       double cellSize) {
  const char* tag = "Rasterizer::GenerateDepthImage";
  const BoundingBox work = mesh.GetBoundingBox(transform);
  if (BoundEmpty(work)) return RefuseImage(image, tag, L"bound empty");
  // The size is narrowed to float before the check, so a positive double too small for float
  // becomes 0 and is refused.
  const float p = static_cast<float>(cellSize);
  if (!(p > 0.0f) || !std::isfinite(p)) return RefuseImage(image, tag, L"invalid cell size");
  const double sx = work.max.x - work.min.x, sy = work.max.y - work.min.y;
  // The pixel count follows the same rule as the projected image, but in float: extent 10 with
  // cell 0.5 gives 21.
  const float fw = (p + static_cast<float>(sx)) / p, fh = (p + static_cast<float>(sy)) / p;
  if (!(static_cast<double>(fw) * fh < kMaxPixels)) return RefuseImage(image, tag, L"image too large");
  Pass pass;
  pass.width = static_cast<int>(fw);
  pass.height = static_cast<int>(fh);
  const float eye[3] = {static_cast<float>(work.min.x + (sx - p) / 2), static_cast<float>(work.min.y + (sy - p) / 2),
                        static_cast<float>(work.min.z)};
  // The margin of 0.1 keeps the top of the mesh off the far plane. At height 1 the top has depth 1
  // / 1.1, about 0.909, and is stored as 23 rather than the background's 0; the effect shrinks as
  // the height grows.
  const float zFar = static_cast<float>(static_cast<double>(static_cast<float>(work.max.z - work.min.z)) + 0.1);
  pass.viewPrj = Camera(eye, true, static_cast<float>(sx / 2), static_cast<float>(sy / 2), 0.0f, zFar);
  // Needed for the values here: the camera looks up from the bottom of the box, and the test lets
  // the lowest surface win at each pixel. Without it the last triangle drawn would decide.
  pass.depthTest = true;
  pass.depthShader = true;
  return RenderMaskImage(mesh, transform, nullptr, &pass, image, tag);
}

}  // namespace core

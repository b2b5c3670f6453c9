// CPU preview views (order, orientation, colours per entity, voxel objects),
// the vectorised preview kernels, and the log lines of the CPU renderers.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/log_capture.h"
#include "core/mesh/polyline.h"
#include "core/test_meshes.h"
#include "ldni/voxel_object.h"
#include "render/cpu_ldni_rasterizer.h"
#include "render/cpu_previewer.h"
#include "render/cpu_project_image.h"
#include "render/cpu_render_mode_guard.h"
#include "render/rasterizer.h"

namespace {

using render_test::ModeGuard;

// Sets only resolution and directions, so every other option keeps its default. The result vector
// starts empty, so an empty return means the call produced no image. Each colour belongs to the
// entity at the same position in the list.
std::vector<std::shared_ptr<core::Image>> Preview(std::vector<core::Entity*> entities,
                                                  const std::vector<core::Vector4f>& colours, int directions,
                                                  double resolution) {
  std::vector<std::shared_ptr<core::Image>> images;
  core::CpuPreviewer::Opt opt;
  opt.resolution = resolution;
  opt.directions = directions;
  core::CpuPreviewer::Do(images, entities, colours, opt);
  return images;
}

TEST(CpuPreviewViews, OrderOrientationAndColoursByEntityPosition) {
  ModeGuard guard;
  for (int mode : {0, 1, 3}) {
    core::SetCpuRenderMode(mode);
    // Red block at low x, green block at high x; a polyline sits between them
    // in the entity list and is skipped without shifting the colours.
    core::Mesh low = test_meshes::Box({0, 0, 0}, {1, 2, 1});
    // The boxes span x 0..1 and 2..3, which leaves a gap one unit wide that must show up as clear
    // columns.
    core::Mesh high = test_meshes::Box({2, 0, 0}, {3, 2, 1});
    core::Polyline line;
    // The middle colour belongs to the polyline. If skipping that entity shifted the list, the
    // high block would turn blue and the green-over-red check further down would fail.
    const std::vector<core::Vector4f> colours = {{1, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}};
    // Two direction bits are set, so two images are due, with the lower bit's view first in the
    // list.
    auto images = Preview({&low, &line, &high}, colours, 1 | 32, 0.25);
    ASSERT_EQ(images.size(), 2u);
    // LEFT first: N(s.y) x N(s.z); then TOP: N(s.x) x N(s.y).
    EXPECT_EQ(images[0]->GetWidth(), 9);
    EXPECT_EQ(images[0]->GetHeight(), 5);
    const core::Image& top = *images[1];
    // The framed box is 3 x 2 x 1 at 0.25 per pixel, and each side gets one extra pixel: 3 / 0.25
    // + 1 = 13 columns and 2 / 0.25 + 1 = 9 rows.
    ASSERT_EQ(top.GetWidth(), 13);
    ASSERT_EQ(top.GetHeight(), 9);
    // TOP looks down with +y up: columns grow with x, so the red block is on the
    // column-0 side; alpha 0 in the colour still draws opaque.
    const unsigned char* left = top.At(1, 4);
    // A column times the resolution gives x: column 1 is x = 0.25 in the low block, column 11 is x
    // = 2.75 in the high one, and column 6 is x = 1.5 in the gap. Row 4 is the middle of all
    // three.
    const unsigned char* right = top.At(11, 4);
    // (Specular light adds the same grey to every channel.)
    EXPECT_GT(left[0], left[1]) << "mode " << mode;
    EXPECT_EQ(left[3], 255);
    EXPECT_GT(right[1], right[0]) << "mode " << mode;
    EXPECT_EQ(right[3], 255);
    // The gap between the blocks stays clear.
    EXPECT_EQ(top.At(6, 4)[3], 0);
  }
}

TEST(CpuPreviewViews, VoxelObjectFramedAndDrawnUnderItsObjectMatrix) {
  ModeGuard guard;
  core::Mesh cube = test_meshes::UnitCube();
  // Built around a given (empty) LDNI so that nothing is voxelised.
  core::VoxelObject object(&cube, {0.1, 0.1, 0.1}, std::make_shared<core::LDNI>(), nullptr, nullptr,
                           core::Matrix4d::Scaling(2, 1, 1), 1, {1, 1, 1}, false, 0);
  object.SetMesh(&cube);
  // A precondition for the size check below: without the stretch in x, the width would say nothing
  // about the object matrix.
  ASSERT_EQ(object.GetObjectMatrix().m[0], 2.0);
  auto images = Preview({&object}, {{1, 1, 1, 1}}, 32, 0.1);
  ASSERT_EQ(images.size(), 1u);
  const core::Image& top = *images[0];
  // The unit cube placed with a scale of 2 in x spans 2 / 0.1 + 1 = 21 columns; framed on the
  // untransformed mesh it would be 11.
  ASSERT_EQ(top.GetWidth(), 21);
  EXPECT_EQ(top.At(3, 5)[3], 255);   // x = 0.3
  EXPECT_EQ(top.At(17, 5)[3], 255);  // x = 1.7: the placed cube reaches here
  // No mesh is bound to this object, so it cannot be framed or drawn, and the requested direction
  // yields no image at all.
  core::VoxelObject bare;
  EXPECT_TRUE(Preview({&bare}, {{1, 1, 1, 1}}, 32, 0.1).empty());
}

// One-mesh draw through a kernel onto a 4 x 4 image under an orthographic
// camera mapping x, y in [0, 4] onto the pixels; z goes straight to depth.
struct KernelCanvas {
  // 4 x 4 pixels of four bytes, all clear. The depths below start at 1, the far end, so the first
  // triangle with a window depth of 1 or less passes the depth test.
  std::vector<unsigned char> image = std::vector<unsigned char>(64, 0);
  std::vector<float> depth = std::vector<float>(16, 1.0f);
  core::PreviewKernelParams params{};

  // viewProj is stored by columns, with the translation in elements 12 to 14. For x = 4, 4 * 0.5 -
  // 1 = 1, which lands on the right edge at pixel coordinate 4. World z is the NDC z, so z = -0.5
  // becomes window depth 0.25. Elements not set here stay zero through the `params{}` initialiser,
  // which keeps w at 1.
  KernelCanvas() {
    params.viewProj[0] = 0.5f;
    params.viewProj[5] = 0.5f;
    params.viewProj[10] = 1.0f;
    params.viewProj[12] = -1.0f;
    params.viewProj[13] = -1.0f;
    params.viewProj[15] = 1.0f;
    params.viewPos[2] = 10.0f;
    for (int k = 0; k < 3; ++k) {
      params.lightColor[k] = 0.8f;
      params.ambient[k] = 0.17f;
      params.specular[k] = 0.0f;  // keeps the channels independent of each other
    }
    params.light0Pos[2] = 10.0f;
    params.light1Pos[2] = 10.0f;
    params.shininess = 4.0f;
  }
  // Takes nine floats per triangle and needs as many normals as positions, since the count comes
  // from the positions alone. Image and depth are not cleared between calls, so successive draws
  // compete in the same depth buffer.
  void Draw(int kernel, const std::vector<float>& positions, const std::vector<float>& normals) {
    const int n = static_cast<int>(positions.size() / 9);
    if (kernel == 1)
      core::RenderOneMeshIspc_1(image.data(), depth.data(), normals.data(), positions.data(), n, 4, 4, &params);
    else
      core::RenderOneMeshIspc_2(image.data(), depth.data(), normals.data(), positions.data(), n, 4, 4, &params);
  }
  // Rows follow each other with four bytes per pixel: (2, 1) is pixel 6 and starts at byte 24. The
  // returned pointer addresses red, green, blue and alpha.
  const unsigned char* Pixel(int x, int y) const { return image.data() + 4 * (y * 4 + x); }
};

// Gives every corner the normal (0, 0, 1), towards the eye and both lights of KernelCanvas. The
// loop starts at 2 and steps by 3 to touch only the z components.
std::vector<float> UpNormals(std::size_t triangles) {
  std::vector<float> n(triangles * 9, 0.0f);
  for (std::size_t k = 2; k < n.size(); k += 3) n[k] = 1.0f;
  return n;
}

TEST(PreviewKernels, DepthTestWindingAndSaturation) {
  for (int kernel : {1, 2}) {
    KernelCanvas c;
    // Counter-clockwise square over the whole image at window depth 0.25.
    const std::vector<float> square = {0, 0, -0.5f, 4, 0, -0.5f, 4, 4, -0.5f, 0, 0, -0.5f, 4, 4, -0.5f, 0, 4, -0.5f};
    // Two lights of 0.8 almost straight above plus 0.17 ambient give a red of about 1.77, well
    // past the 1.0 that maps to 255.
    c.params.color[0] = 1.0f;
    c.Draw(kernel, square, UpNormals(2));
    EXPECT_EQ(c.Pixel(0, 0)[0], 255) << kernel;  // a red channel above 1 saturates
    EXPECT_EQ(c.Pixel(0, 0)[1], 0);              // and leaves green alone
    EXPECT_EQ(c.Pixel(3, 3)[3], 255);
    EXPECT_FLOAT_EQ(c.depth[0], 0.25f);
    // The same square again at equal depth: the later mesh wins.
    c.params.color[0] = 0.0f;
    // Changing the colour from red to green shows which draw owns a pixel when both have depth
    // 0.25.
    c.params.color[1] = 1.0f;
    c.Draw(kernel, square, UpNormals(2));
    EXPECT_EQ(c.Pixel(2, 1)[0], 0);
    EXPECT_EQ(c.Pixel(2, 1)[1], 255);
    // Farther: nothing changes; clockwise: nothing changes.
    c.params.color[1] = 0.0f;
    c.params.color[2] = 1.0f;
    std::vector<float> far = square;
    // z = 0 maps to window depth 0.5, behind the stored 0.25.
    for (std::size_t k = 2; k < far.size(); k += 3) far[k] = 0.0f;
    c.Draw(kernel, far, UpNormals(2));
    // At z = -0.9 the window depth is 0.05, in front of the stored 0.25, so the depth test would
    // let this triangle through and only its winding can reject it.
    std::vector<float> clockwise = {0, 0, -0.9f, 0, 4, -0.9f, 4, 4, -0.9f};
    c.Draw(kernel, clockwise, UpNormals(1));
    // Both rejected draws used blue, so one look at the blue channel covers the two of them.
    EXPECT_EQ(c.Pixel(2, 1)[2], 0);
    // Nearer than the near plane still draws (nothing is clipped).
    std::vector<float> nearer = square;
    // -1.5 * 0.5 + 0.5 = -0.25: the stored depth goes below zero and is not clamped.
    for (std::size_t k = 2; k < nearer.size(); k += 3) nearer[k] = -1.5f;
    c.Draw(kernel, nearer, UpNormals(2));
    EXPECT_EQ(c.Pixel(2, 1)[2], 255);
    EXPECT_FLOAT_EQ(c.depth[5], -0.25f);
  }
}

TEST(PreviewKernels, BothKernelsAgreeOnOddTriangleCounts) {
  // Seven overlapping triangles at varied depths and slopes.
  std::vector<float> positions;
  for (int t = 0; t < 7; ++t) {
    // z starts at -0.9 and climbs to 0.6 for the last triangle. The farthest corner, 0.9, has
    // window depth 0.95, so the cleared depth of 1 hides nothing and the triangles only compete
    // with each other.
    const float o = 0.3f * t, z = -0.9f + 0.25f * t;
    const float tri[9] = {o, 0.1f, z, 4.0f - o, 0.5f + o * 0.2f, z + 0.3f, 0.5f, 3.9f - o * 0.3f, z - 0.2f};
    positions.insert(positions.end(), tri, tri + 9);
  }
  KernelCanvas a, b;
  a.params.color[1] = b.params.color[1] = 0.7f;
  a.Draw(1, positions, UpNormals(7));
  b.Draw(2, positions, UpNormals(7));
  // Exact equality, colours and float depths alike: a change to the arithmetic order in one kernel
  // has to be matched in the other.
  EXPECT_EQ(a.image, b.image);
  EXPECT_EQ(a.depth, b.depth);
  // No triangles: nothing changes.
  KernelCanvas c;
  // Empty vectors give a triangle count of 0, and their data pointers may be null, so the kernel
  // must not read through them.
  c.Draw(1, {}, {});
  EXPECT_EQ(c.image, std::vector<unsigned char>(64, 0));
}

// A pixel-by-pixel rendering of the kernels' rules, written out straight: no
// quads, no batches, every sum in its stated order.
void ReferenceKernel(std::vector<unsigned char>& image, std::vector<float>& depth, const std::vector<float>& nrm,
                     const std::vector<float>& pos, int w, int h, const core::PreviewKernelParams& o) {
  // Normalises in place. A zero vector is left as it is, which avoids dividing by zero. The
  // brackets fix the order of the float sums, because the results are compared exactly.
  auto unit = [](float v[3]) {
    const float l = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    if (l != 0.0f)
      for (int k = 0; k < 3; ++k) v[k] = v[k] / l;
  };
  for (std::size_t t = 0; t * 9 < pos.size(); ++t) {
    float sx[3], sy[3], sz[3], pw[3][3], nw[3][3];
    for (int k = 0; k < 3; ++k) {
      const float* c = &pos[9 * t + 3 * k];
      float cl[4];
      for (int r = 0; r < 4; ++r)
        cl[r] = ((c[0] * o.viewProj[r] + c[1] * o.viewProj[4 + r]) + c[2] * o.viewProj[8 + r]) + o.viewProj[12 + r];
      const float iw = 1.0f / cl[3];
      sx[k] = ((cl[0] * iw) * 0.5f + 0.5f) * static_cast<float>(w);
      sy[k] = ((cl[1] * iw) * 0.5f + 0.5f) * static_cast<float>(h);
      sz[k] = (cl[2] * iw) * 0.5f + 0.5f;
      // The pixel loop divides by the interpolated depth, so a corner exactly on the near plane is
      // moved off zero.
      if (sz[k] == 0.0f) sz[k] = 1e-9f;
      // Positions and normals are weighted by their corner's window depth here and divided by the
      // pixel's depth later. With equal depths at all corners the two cancel and plain
      // interpolation remains.
      for (int a = 0; a < 3; ++a) pw[k][a] = c[a] * sz[k], nw[k][a] = nrm[9 * t + 3 * k + a] * sz[k];
    }
    const float area = (sx[2] - sx[0]) * (sy[1] - sy[0]) - (sx[1] - sx[0]) * (sy[2] - sy[0]);
    // Counter-clockwise triangles have a negative area: (0,0), (4,0), (4,4) gives 4 * 0 - 4 * 4 =
    // -16. This drops clockwise ones and also zero areas, which the division below could not take.
    if (area >= 0.0f) continue;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        // Weight of each corner, from the edge opposite to it. The edge terms are negative inside,
        // like the area, so the quotients are positive there and add up to 1 apart from rounding.
        const float b[3] = {((px - sx[1]) * (sy[2] - sy[1]) - (py - sy[1]) * (sx[2] - sx[1])) * (1.0f / area),
                            ((px - sx[2]) * (sy[0] - sy[2]) - (py - sy[2]) * (sx[0] - sx[2])) * (1.0f / area),
                            ((px - sx[0]) * (sy[1] - sy[0]) - (py - sy[0]) * (sx[1] - sx[0])) * (1.0f / area)};
        // The small tolerance keeps pixel centres that lie on an edge. Written as a negated test,
        // it also rejects NaN weights.
        if (!(b[0] > -1e-7f && b[1] > -1e-7f && b[2] > -1e-7f)) continue;
        const float z = (sz[0] * b[0] + sz[1] * b[1]) + sz[2] * b[2];
        float& stored = depth[static_cast<std::size_t>(y * w + x)];
        // Equal depth passes, so the later triangle wins a tie, and a NaN depth fails. There is no
        // lower bound.
        if (!(z <= stored)) continue;
        stored = z;
        const float iz = 1.0f / z;
        float P[3], N[3], V[3];
        for (int a = 0; a < 3; ++a) {
          P[a] = ((b[0] * pw[0][a] + b[1] * pw[1][a]) + b[2] * pw[2][a]) * iz;
          N[a] = ((b[0] * nw[0][a] + b[1] * nw[1][a]) + b[2] * nw[2][a]) * iz;
        }
        unit(N);
        for (int a = 0; a < 3; ++a) V[a] = o.viewPos[a] - P[a];
        unit(V);
        float d[2], f[2];
        const float* lights[2] = {o.light0Pos, o.light1Pos};
        for (int i = 0; i < 2; ++i) {
          float L[3];
          for (int a = 0; a < 3; ++a) L[a] = lights[i][a] - P[a];
          unit(L);
          const float nl = (N[0] * L[0] + N[1] * L[1]) + N[2] * L[2];
          d[i] = nl > 0.0f ? nl : 0.0f;
          const float g = (N[0] * -L[0] + N[1] * -L[1]) + N[2] * -L[2];
          float R[3];
          // Mirrors the incoming light about the normal. With L = N = (0, 0, 1), g is -1 and R =
          // (0, 0, -1) + 2 * (0, 0, 1), straight back along the normal.
          for (int a = 0; a < 3; ++a) R[a] = -L[a] - N[a] * (g + g);
          float sp = (V[0] * R[0] + V[1] * R[1]) + V[2] * R[2];
          sp = sp > 0.0f ? sp : 0.0f;
          // The power is taken as exp(s * log(sp)), so zero must be sorted out before the
          // logarithm.
          f[i] = sp > 0.0f ? std::exp(o.shininess * std::log(sp)) : 0.0f;
        }
        unsigned char* out = &image[static_cast<std::size_t>(4 * (y * w + x))];
        for (int c = 0; c < 3; ++c) {
          const float lc = o.lightColor[c], ms = o.specular[c], mc = o.color[c];
          // Ambient is added once, together with the first light; the second light follows as a
          // separate sum. Regrouping could change the last bit and with it a byte.
          float a = ((lc * f[0]) * ms + (lc * d[0]) * mc) + mc * o.ambient[c];
          a = a + ((lc * f[1]) * ms + (lc * d[1]) * mc);
          const float v = a * 255.0f + 0.5f;  // bright channels saturate
          // The range is settled before the cast, since converting a float too large for int is
          // undefined. The 0.5 added above turns truncation into rounding: 0.5 * 255 + 0.5 = 128.
          out[c] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<unsigned char>(static_cast<int>(v));
        }
        out[3] = 255;
      }
  }
}

TEST(PreviewKernels, MatchThePixelRulesUnderPerspectiveAndSpecularLight) {
  // A perspective camera looking down -z from (0, 0, 5) onto eleven tilted,
  // overlapping triangles of both windings with uneven corner normals.
  core::PreviewKernelParams o{};
  const float n = 1.0f, f = 20.0f;
  o.viewProj[0] = 2.0f;
  o.viewProj[5] = 2.0f;
  o.viewProj[10] = -(f + n) / (f - n);
  o.viewProj[11] = -1.0f;
  // Folds the camera's shift by -5 into the projection, and w becomes 5 - z, the distance in front
  // of the eye. At z = 4, one unit away, clip z is -1 and w is 1, which is the near plane.
  o.viewProj[14] = -2.0f * f * n / (f - n) - 5.0f * o.viewProj[10];
  o.viewProj[15] = 5.0f;
  const float eye[3] = {0.0f, 0.0f, 5.0f}, l0[3] = {2.0f, 3.0f, 6.0f}, l1[3] = {-3.0f, -1.0f, 4.0f};
  for (int k = 0; k < 3; ++k) {
    o.viewPos[k] = eye[k];
    o.light0Pos[k] = l0[k];
    o.light1Pos[k] = l1[k];
    // Light and mesh colours differ per channel, so a kernel that mixed up channels would show.
    o.lightColor[k] = 0.55f + 0.1f * k;
    o.ambient[k] = 0.2f;
    o.specular[k] = 0.35f;
    o.color[k] = 0.3f + 0.2f * k;
  }
  o.shininess = 13.0f;
  std::vector<float> pos, nrm;
  unsigned seed = 7;
  auto rnd = [&]() {
    // A fixed seed and wrapping unsigned arithmetic yield the same triangles on every run; the
    // result lies in [0, 1].
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f;
  };
  for (int t = 0; t < 11; ++t) {
    for (int k = 0; k < 3; ++k) {
      pos.push_back(rnd() * 5.0f - 2.5f);
      pos.push_back(rnd() * 5.0f - 2.5f);
      // z stays within -1 and 0.5, so w lies between 4.5 and 6 and no corner comes near the eye
      // plane.
      pos.push_back(rnd() * 1.5f - 1.0f);
      nrm.push_back(rnd() - 0.5f);
      nrm.push_back(rnd() - 0.5f);
      nrm.push_back(0.6f + rnd());
    }
  }
  const int w = 61, h = 47;  // odd sizes: partial quads on the last column and row
  std::vector<unsigned char> expect(static_cast<std::size_t>(4 * w * h), 0);
  std::vector<float> expectDepth(static_cast<std::size_t>(w * h), 1.0f);
  ReferenceKernel(expect, expectDepth, nrm, pos, w, h, o);
  int drawn = 0;
  for (std::size_t i = 3; i < expect.size(); i += 4) drawn += expect[i] == 255;
  // Guards against an empty comparison: more than 200 of the 2867 pixels must really be covered.
  ASSERT_GT(drawn, 200);
  for (int kernel : {1, 2}) {
    std::vector<unsigned char> image(expect.size(), 0);
    std::vector<float> depth(expectDepth.size(), 1.0f);
    const int count = static_cast<int>(pos.size() / 9);
    if (kernel == 1)
      core::RenderOneMeshIspc_1(image.data(), depth.data(), nrm.data(), pos.data(), count, w, h, &o);
    else
      core::RenderOneMeshIspc_2(image.data(), depth.data(), nrm.data(), pos.data(), count, w, h, &o);
    // Counting unequal bytes makes a failure print one number instead of two dumps of 11468 bytes.
    int differ = 0;
    for (std::size_t i = 0; i < image.size(); ++i) differ += image[i] != expect[i];
    EXPECT_EQ(differ, 0) << kernel;
    EXPECT_EQ(depth, expectDepth) << kernel;
  }
}

using test_log::CaptureCoreLog;

TEST(CpuRendererLog, MessagesAndTags) {
  ModeGuard guard;
  core::SetGpuEnabled(false);
  const std::string text = CaptureCoreLog([] {
    core::Mesh cube = test_meshes::UnitCube();
    core::Mesh empty;
    core::Polyline line;
    core::VoxelObject bare;
    Preview({}, {}, 1, 0.1);
    // The polyline and the bare voxel object are drawn nowhere else in this test, so their
    // messages must come from this call, although it asks for no direction.
    Preview({&line, &bare, &cube}, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, 0, 0.1);
    core::Image image;
    core::CpuDepth::Do(empty, image, core::Matrix4d(), 0.5);
    core::CpuProjectImage::Opt opt;
    core::CpuProjectImage::Do(image, opt, empty, core::Matrix4d(), nullptr, nullptr);
    core::Rasterizer r;
    r.EnsureInit(false, true);
    const int modes[] = {0, 1, 3};
    for (int mode : modes) {
      core::SetCpuRenderMode(mode);
      core::CpuLdniRasterizer ldni;
      ldni.Setup(cube, 4, 4, 1, 10.0f, false);
      core::ZSurfleBuffer z;
      core::GSurfleBuffer g;
      ldni.RenderZSurfles(core::Matrix4d(), z);
      ldni.RenderGSurfles(core::Matrix4d(), g);
      Preview({&cube}, {{1, 1, 1, 1}}, 1, 0.5);
    }
    core::SetCpuRenderMode(2);
    Preview({&cube}, {{1, 1, 1, 1}}, 1, 0.5);
  });
  // The leading ": " and the closing newline make each entry match a whole message, so RenderLen
  // is not satisfied by RenderLenTune. Only presence is checked, not order or number.
  const char* lines[] = {
      ": CpuPreviewer::Do bound empty or no direction specified\n",
      ": CpuPreviewer not support entity type: 4\n",
      ": CpuPreviewer not support voxelobject without binding mesh\n",
      ": CpuDepth::Do bound empty\n",
      ": CpuProjectImage::Do bound empty\n",
      ": GPU is disabled, switch to CPU Rasterizer.\n",
      ": RenderLen\n", ": RenderZ\n", ": RenderG\n",
      ": RenderLenTune\n", ": RenderZTune\n", ": RenderGTune\n",
      ": RenderLenIspc\n", ": RenderZIspc\n", ": RenderGIspc\n",
      ": RenderOneMesh\n", ": RenderOneMeshTune\n", ": RenderOneMeshIspc_2\n", ": RenderOneMeshIspc_1\n",
  };
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace

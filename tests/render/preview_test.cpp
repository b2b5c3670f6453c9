// CPU previews, the preview triangle kernels and the CPU depth image.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "core/mesh/mesh_instance.h"
#include "core/test_meshes.h"
#include "render/cpu_previewer.h"
#include "render/cpu_render_mode_guard.h"
#include "render/rasterizer.h"

namespace {

using render_test::ModeGuard;

// Draws through the shared Rasterizer with one colour for all entities. The GPU switch and the CPU
// mode are global settings, so a test sets them before calling. `ok` receives the call's own
// result, which tells a refusal from a success without images.
std::vector<std::shared_ptr<core::Image>> Preview(std::vector<core::Entity*> entities, int directions, double resolution,
                                                  int maxImageSize, bool* ok = nullptr) {
  std::vector<std::shared_ptr<core::Image>> images;
  const bool result = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance().GeneratePreviews(
      entities, directions, images, core::Vector4f(0.9f, 0.9f, 0.9f, 1.0f), maxImageSize, resolution, 0.0);
  if (ok) *ok = result;
  return images;
}

TEST(CpuPreview, ImageSizesOfTheWorkedExamples) {
  ModeGuard guard;
  core::SetGpuEnabled(false);
  core::Mesh cube = test_meshes::UnitCube();
  // 0x3FFF sets bits 0 to 13, one for each of the 14 views. A side of 1 at 0.1 per pixel takes 1 /
  // 0.1 + 1 = 11 pixels.
  auto images = Preview({&cube}, 0x3FFF, 0.1, 0);
  ASSERT_EQ(images.size(), 14u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(images[static_cast<std::size_t>(k)]->GetWidth(), 11) << k;
    EXPECT_EQ(images[static_cast<std::size_t>(k)]->GetHeight(), 11) << k;
  }
  for (int k = 6; k < 14; ++k) {
    EXPECT_EQ(images[static_cast<std::size_t>(k)]->GetWidth(), 11) << k;
    EXPECT_EQ(images[static_cast<std::size_t>(k)]->GetHeight(), 15) << k;
    EXPECT_EQ(images[static_cast<std::size_t>(k)]->GetChannels(), 4);
  }
  // Every view sees the cube: covered pixels have alpha 255, the rest 0.
  for (const auto& image : images) {
    int opaque = 0;
    for (int y = 0; y < image->GetHeight(); ++y)
      for (int x = 0; x < image->GetWidth(); ++x) opaque += image->At(x, y)[3] == 255;
    EXPECT_GT(opaque, 0);
  }

  core::Mesh big = test_meshes::Box({0, 0, 0}, {100, 40, 20});
  // At 0.1 the side of 100 would need 1001 pixels, over the limit of 1000, so the resolution is
  // coarsened. About 682 columns for 100 units means roughly 0.147 per pixel, and both views share
  // the limit.
  images = Preview({&big}, 32 | 64, 0.1, 1000);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_LE(images[0]->GetWidth(), 684);
  EXPECT_GE(images[0]->GetWidth(), 680);
  EXPECT_EQ(images[1]->GetHeight(), 966);

  images = Preview({&cube}, 1 | 32, 0.1, 0);
  EXPECT_EQ(images.size(), 2u);
}

TEST(CpuPreview, RefusalsAndUntouchedEntities) {
  ModeGuard guard;
  core::SetGpuEnabled(false);
  // Starts as true so that the first refusal is seen to change it; Preview overwrites it on each
  // later call.
  bool ok = true;
  EXPECT_TRUE(Preview({}, 1, 0.1, 0, &ok).empty());
  EXPECT_FALSE(ok);
  core::Mesh cube = test_meshes::UnitCube();
  EXPECT_TRUE(Preview({&cube}, 0, 0.1, 0, &ok).empty());
  EXPECT_FALSE(ok);
  // Options that would never converge are refused.
  EXPECT_TRUE(Preview({&cube}, 1, 0.1, 1, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Preview({&cube}, 1, 0.0, 0, &ok).empty());
  EXPECT_FALSE(ok);
  // Only bits above the last view: no images, no error.
  EXPECT_TRUE(Preview({&cube}, 16384, 0.1, 0, &ok).empty());

  // The plain renderer empties a plain mesh once its render copy is made; the
  // image still shows it, framed on its box as it was.
  core::Mesh kept = cube;
  // The copy and its picture have to be made before the forced plain draw, which leaves `cube`
  // without faces and so unusable as a reference afterwards.
  const auto reference = Preview({&kept}, 32, 0.1, 0);
  core::SetForcePlainCpuRender(true);
  auto images = Preview({&cube}, 32, 0.1, 0, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(cube.GetFaceCount(), 0u);
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(reference.size(), 1u);
  EXPECT_EQ(images[0]->GetWidth(), reference[0]->GetWidth());
  EXPECT_GT(images[0]->CountNonZero(), 0);

  // A placed instance is framed on its transformed box.
  auto shared = std::make_shared<core::Mesh>(test_meshes::UnitCube());
  core::MeshInstance instance(shared, core::Matrix4d::Scaling(2, 1, 1));
  images = Preview({&instance}, 32, 0.1, 0);
  ASSERT_EQ(images.size(), 1u);
  // Scaled by 2 in x, the box is 2 / 0.1 + 1 = 21 columns wide, against 11 for the shared mesh
  // itself.
  EXPECT_EQ(images[0]->GetWidth(), 21);
  EXPECT_EQ(shared->GetFaceCount(), 12u);  // an instance's mesh is left alone
}

// The triangle (1,1), (7,1), (1,7) under an identity view and an orthographic
// projection of [0, 8] x [0, 8] into an 8 x 8 image.
int DrawTriangleExample(bool clockwise) {
  core::Mesh m;
  m.AddVertex(1, 1, -2);
  m.AddVertex(7, 1, -2);
  m.AddVertex(1, 7, -2);
  if (clockwise)
    m.AddFace(0, 2, 1);
  else
    m.AddFace(0, 1, 2);
  m.ComputeFaceNormals(true, false);
  std::vector<core::CpuRenderMesh> meshes(1);
  core::CpuRenderMeshOptions options;
  options.withNormals = true;
  // The render copy is indexed for mode 0 and for the forced plain path, and not for the others.
  // It must suit the renderer that RenderOneMesh picks, so the mode has to be set before this
  // function is called.
  options.indexed = core::IsPlainCpuRenderForced() || core::GetCpuRenderMode() == 0;
  meshes[0].Construct(m, options);
  core::PreviewView view{};
  // Elements 0, 5, 10 and 15 form the diagonal, which makes the view matrix the identity.
  for (int k = 0; k < 16; ++k) view.view[k] = (k % 5 == 0) ? 1.0f : 0.0f;
  std::memset(view.projection, 0, sizeof(view.projection));
  // Makes world units equal to pixels: x = 1 gives 0.25 - 1 = -0.75, and (-0.75 * 0.5 + 0.5) * 8 =
  // 1. The depth of z = -2 is 0.4 - 1 = -0.6 in NDC, well inside the range.
  view.projection[0] = 2.0f / 8.0f;
  view.projection[5] = 2.0f / 8.0f;
  view.projection[10] = -2.0f / 10.0f;
  view.projection[12] = -1.0f;
  view.projection[13] = -1.0f;
  view.projection[14] = -1.0f;
  view.projection[15] = 1.0f;
  view.viewPos[2] = 5.0f;
  view.width = 8;
  view.height = 8;
  core::PreviewLighting lighting{{0, 0, 10}, {8, 8, 10}, {0.8f, 0.8f, 0.8f}, {0.17f, 0.17f, 0.17f}, {0.1f, 0.1f, 0.1f}, 4.0f};
  // The image starts without a size; drawing gives it the view's 8 x 8, which the loop below
  // relies on.
  std::vector<std::shared_ptr<core::Image>> images{std::make_shared<core::Image>()};
  std::vector<core::PreviewView> views{view};
  std::vector<core::Vector4f> colours{core::Vector4f(1, 1, 1, 1)};
  // The state holds only pointers to these locals, so they must live until RenderOneMesh returns.
  core::PreviewLoopState state{&images, &views, &lighting, &meshes, &colours};
  core::RenderOneMesh(state, 0, 1);
  int opaque = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const unsigned char* p = images[0]->At(x, y);
      if (p[3] == 255) {
        ++opaque;
        // The slanted edge is the line x + y = 8, and a pixel centre adds 0.5 to each coordinate,
        // so x + y <= 7 includes the centres lying exactly on it.
        EXPECT_TRUE(x >= 1 && y >= 1 && x + y <= 7) << x << "," << y;
      }
    }
  return opaque;
}

TEST(CpuPreview, TriangleCoverageInEveryVariant) {
  ModeGuard guard;
  for (int mode : {0, 1, 2, 3}) {
    core::SetCpuRenderMode(mode);
    // The rows y = 1 to 6 hold 6, 5, 4, 3, 2 and 1 pixels, 21 together. The clockwise copy covers
    // the same area and must vanish entirely.
    EXPECT_EQ(DrawTriangleExample(false), 21) << "mode " << mode;
    EXPECT_EQ(DrawTriangleExample(true), 0) << "mode " << mode;
  }
  core::SetForcePlainCpuRender(true);
  // The force flag is set on top of mode 3, so the helper builds an indexed mesh although the mode
  // alone would not ask for one.
  core::SetCpuRenderMode(3);
  EXPECT_EQ(DrawTriangleExample(false), 21);
}

TEST(CpuDepth, SquareSeenFromBelow) {
  core::Mesh square = test_meshes::TwoTriangleStrip();
  for (auto& v : square.GetVertices()) v = v * 2.0;
  // The vertices were doubled in place, so the box is recomputed before it is used to size the
  // image.
  square.UpdateBoundingBox(true);
  core::Image image(3, 3, 1);
  ASSERT_TRUE(core::Rasterizer::GenerateDepthImageCpu(square, image, core::Matrix4d(), 0.5));
  // 2 / 0.5 + 1 = 5 pixels a side, replacing the 3 x 3 the image was created with.
  ASSERT_EQ(image.GetWidth(), 5);
  ASSERT_EQ(image.GetHeight(), 5);
  int full = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      // The square is four pixels wide while the image has five, so the last column and row 0 stay
      // 0 and 4 * 4 = 16 pixels are full.
      const bool inside = x <= 3 && y >= 1;
      EXPECT_EQ(*image.At(x, y), inside ? 255 : 0) << x << "," << y;
      full += *image.At(x, y) == 255;
    }
  EXPECT_EQ(full, 16);
  core::Mesh empty;
  EXPECT_FALSE(core::Rasterizer::GenerateDepthImageCpu(empty, image, core::Matrix4d(), 0.5));
  // The failed call also leaves its mark on the image: the earlier 5 x 5 result is gone, so a
  // caller cannot mistake it for a new one.
  EXPECT_EQ(image.GetWidth(), 0);
}

TEST(Rasterizer, GpuFormsFailCleanlyBeforeInitAndCpuFormsNeedNoContext) {
  ModeGuard guard;
  core::SetGpuEnabled(true);
  core::Rasterizer r;
  core::Mesh cube = test_meshes::UnitCube();
  core::Image image(2, 2, 1);
  // Fills all four pixels beforehand, so a call that cleared or redrew the image would change the
  // count.
  image.SetFull();
  EXPECT_FALSE(r.GenerateProjectedImage(cube, image, nullptr, core::Matrix4d(), nullptr, 0.1, -1e300, 1e300));
  EXPECT_EQ(image.CountNonZero(), 4);  // the GPU form did not run
  std::vector<core::Entity*> entities{&cube};
  std::vector<std::shared_ptr<core::Image>> images;
  EXPECT_FALSE(r.GeneratePreviews(entities, 1, images, core::Vector4f(1, 1, 1, 1), 0, 0.1, 0));
  core::SetGpuEnabled(false);
  EXPECT_TRUE(core::Rasterizer::InitSingleton());
  // `r` itself was never initialised; with the GPU switched off the same call that failed above
  // succeeds.
  EXPECT_TRUE(r.GeneratePreviews(entities, 1, images, core::Vector4f(1, 1, 1, 1), 0, 0.1, 0));
  EXPECT_EQ(images.size(), 1u);
}

}  // namespace

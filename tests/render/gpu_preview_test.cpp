// The OpenGL previews: the worked sizes, agreement with the CPU previewer and
// the refused requests.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/mesh/polyline.h"
#include "core/test_meshes.h"
#include "ldni/ldni.h"
#include "ldni/solid_meshes.h"
#include "ldni/voxel_object.h"
#include "render/gpu_fixture.h"

namespace {

using test_log::CaptureCoreLog;
using GpuPreview = render_test::GpuTest;
using Images = std::vector<std::shared_ptr<core::Image>>;

TEST_F(GpuPreview, WorkedSizes) {
  core::Mesh box = test_meshes::Box({0, 0, 0}, {10, 20, 30});
  std::vector<core::Entity*> entities{&box};
  Images images;
  ASSERT_TRUE(rasterizer->GeneratePreviews(entities, 0x1 | 0x20 | 0x40, images, core::Vector4f(1, 1, 1, 1), 0, 0.5,
                                           0.25));
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0]->GetWidth(), 41);  // LEFT: ny x nz
  EXPECT_EQ(images[0]->GetHeight(), 61);
  EXPECT_EQ(images[1]->GetWidth(), 21);  // TOP: nx x ny
  EXPECT_EQ(images[1]->GetHeight(), 41);
  EXPECT_EQ(images[2]->GetWidth(), 61);  // TOP_LEFT: nD x nS
  EXPECT_EQ(images[2]->GetHeight(), 85);
  EXPECT_EQ(images[0]->GetChannels(), 4);

  // The maximum image size enlarges the pixel size: D = 100, limit 70, px 1.4641.
  core::Mesh big = test_meshes::Box({0, 0, 0}, {100, 10, 10});
  std::vector<core::Entity*> one{&big};
  ASSERT_TRUE(rasterizer->GeneratePreviews(one, 0x20, images, core::Vector4f(1, 1, 1, 1), 100, 1.0, 0.0));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->GetWidth(), 69);
}

TEST_F(GpuPreview, AgreesWithTheCpuPreviewer) {
  core::Mesh sphere = solid_meshes::Sphere({0.5, 0.2, 1.0}, 2.0, 48, 24);
  core::Mesh box = test_meshes::Box({3, -1, 0}, {5, 1, 3});
  std::vector<core::Entity*> entities{&sphere, &box};
  const std::vector<core::Vector4f> colours{{0.9f, 0.3f, 0.2f, 1.0f}, {0.2f, 0.6f, 0.9f, 1.0f}};
  Images gpu, cpu;
  ASSERT_TRUE(rasterizer->GeneratePreview(entities, colours, 0x3FFF, gpu, 0, 0.05, 0.1));
  ASSERT_TRUE(core::Rasterizer::GeneratePreviewCpu(entities, colours, 0x3FFF, cpu, 0, 0.05, 0.1));
  ASSERT_EQ(gpu.size(), 14u);
  ASSERT_EQ(cpu.size(), 14u);
  for (std::size_t v = 0; v < gpu.size(); ++v) {
    SCOPED_TRACE(v);
    const core::Image& a = *gpu[v];
    const core::Image& b = *cpu[v];
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    int coverage = 0, colour = 0, drawn = 0;
    for (int i = 0; i < a.GetWidth() * a.GetHeight(); ++i) {
      const unsigned char* p = a.GetData() + 4 * i;
      const unsigned char* q = b.GetData() + 4 * i;
      drawn += p[3] == 255;
      if (p[3] != q[3]) {
        ++coverage;
      } else if (p[3] == 255) {
        for (int c = 0; c < 3; ++c)
          if (std::abs(p[c] - q[c]) > 6) {
            ++colour;
            break;
          }
      }
    }
    EXPECT_GT(drawn, 0);
    EXPECT_LE(coverage, 2 * (a.GetWidth() + a.GetHeight()));
    // Silhouette edges between the two objects may shade either object.
    EXPECT_LE(colour, drawn / 20 + 2 * (a.GetWidth() + a.GetHeight()));
  }
}

TEST_F(GpuPreview, RefusedRequestsLeaveTheOutput) {
  core::Mesh cube = test_meshes::UnitCube();
  std::vector<core::Entity*> entities{&cube};
  Images images{std::make_shared<core::Image>(1, 1, 4)};
  std::string log = CaptureCoreLog([&] {
    // A maximum size of 1 could never be met.
    EXPECT_FALSE(rasterizer->GeneratePreviews(entities, 1, images, core::Vector4f(1, 1, 1, 1), 1, 0.1, 0));
    // Fewer colours than entities.
    EXPECT_FALSE(rasterizer->GeneratePreview(entities, {}, 1, images, 0, 0.1, 0));
    // No direction.
    EXPECT_FALSE(rasterizer->GeneratePreviews(entities, 0, images, core::Vector4f(1, 1, 1, 1), 0, 0.1, 0));
  });
  EXPECT_NE(log.find("bound empty or no direction specified"), std::string::npos) << log;
  EXPECT_EQ(images.size(), 1u);
}

TEST_F(GpuPreview, VoxelColumnsUseTheirOwnVoxelSize) {
  // An LDNI-only voxel object: one 2 x 2 column block of voxel size 0.5 from z 0 to 1.
  auto ldni = std::make_shared<core::LDNI>();
  ldni->SetSize(2, 2, 2);
  for (int p = 0; p < 4; ++p) ldni->GetElements()[p] = core::LDNI::RangeElement::Create(0, 1);
  core::VoxelObject object(nullptr, {0.5, 0.5, 0.5}, ldni, nullptr, nullptr, core::Matrix4d(), 1, {1, 1, 1}, false,
                           0);
  std::vector<core::Entity*> entities{&object};
  Images images;
  ASSERT_TRUE(rasterizer->GeneratePreviews(entities, 0x20, images, core::Vector4f(1, 1, 1, 1), 0, 0.1, 0));
  ASSERT_EQ(images.size(), 1u);
  const core::Image& top = *images[0];
  int drawn = 0;
  for (int i = 0; i < top.GetWidth() * top.GetHeight(); ++i) drawn += top.GetData()[4 * i + 3] == 255;
  // The 1 x 1 block covers about 10 x 10 of the 11 x 11 pixels at 0.1; four
  // columns 0.1 wide would cover a handful.
  EXPECT_GE(drawn, 90);
}

}  // namespace

// The GPU TAA generators against the CPU generator at the same sample code.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/test_meshes.h"
#include "ldni/TAA/taa_column_accumulator.h"
#include "ldni/TAA/taa_v3_pipeline.h"
#include "ldni/gen_ldni_taa.h"
#include "ldni/ldni.h"
#include "ldni/solid_meshes.h"
#include "render/gl_error.h"
#include "render/gpu_fixture.h"

namespace {

using test_log::CaptureCoreLog;
using GpuTaa = render_test::GpuTest;

std::vector<core::Mesh> Meshes() {
  std::vector<core::Mesh> meshes;
  meshes.push_back(test_meshes::Box({0.33, 0.61, 0.2}, {2.71, 2.43, 1.7}));
  meshes.push_back(solid_meshes::Sphere({1.1, -0.4, 0.3}, 1.3, 40, 20));
  core::Mesh two = test_meshes::Box({0.2, 0.3, 0.1}, {1.9, 2.2, 1.3});
  two.Append(test_meshes::Box({3.1, 0.7, 0.4}, {4.2, 3.3, 2.6}));
  meshes.push_back(two);
  return meshes;
}

// The grey of every layer of a run: from its gray-table spans, or its end greys.
std::vector<int> LayerGreys(const core::LDNI& ldni, const core::LDNI::RangeElement* r) {
  std::vector<int> greys;
  if (r->grayIn < 0) {
    const auto& table = ldni.GetGrayTable();
    for (int k = ~r->grayIn; k < ~r->grayOut && k < static_cast<int>(table.size()); ++k)
      greys.insert(greys.end(), table[static_cast<std::size_t>(k)] >> 8, table[static_cast<std::size_t>(k)] & 0xFF);
  } else {
    greys.assign(static_cast<std::size_t>(r->end - r->start + 1), 255);
  }
  return greys;
}

// Columns whose runs differ by more than `slack` layers at an end, or (when
// the ends agree) by more than `greySlack` in the grey of some layer; -1 when
// the grids differ.
int Differing(const core::LDNI& a, const core::LDNI& b, int slack, int greySlack) {
  if (a.GetSizeX() != b.GetSizeX() || a.GetSizeY() != b.GetSizeY() || a.GetSizeZ() != b.GetSizeZ() ||
      a.offsetX != b.offsetX || a.offsetY != b.offsetY || a.offsetZ != b.offsetZ)
    return -1;
  auto greysClose = [&](const core::LDNI::RangeElement* r, const core::LDNI::RangeElement* s) {
    if (r->start != s->start || r->end != s->end) return true;
    const std::vector<int> x = LayerGreys(a, r), y = LayerGreys(b, s);
    if (x.size() != y.size()) return false;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (std::abs(x[k] - y[k]) > greySlack) return false;
    return true;
  };
  int n = 0;
  for (std::size_t p = 0; p < a.GetElements().size(); ++p) {
    const core::LDNI::RangeElement* r = a.GetElements()[p];
    const core::LDNI::RangeElement* s = b.GetElements()[p];
    while (r && s && std::abs(r->start - s->start) <= slack && std::abs(r->end - s->end) <= slack &&
           greysClose(r, s)) {
      r = r->next;
      s = s->next;
    }
    if (r || s) ++n;
  }
  return n;
}

TEST_F(GpuTaa, EachGeneratorMatchesTheCpuGenerator) {
  struct Case {
    int sampleCode;
    int cpuCode;  // the CPU generator's code with the same samples
  };
  // V1 4 samples; V2 4 (n = 2, 1D), with and without geometry; V3; V4 1, 4, 9.
  const Case cases[] = {{4, 1104}, {1004, 1004}, {1104, 1104}, {2004, 1104}, {3001, 1001}, {3004, 1004}, {3109, 1109}};
  const core::Vector3d voxel(0.1, 0.1, 0.1);
  for (core::Mesh& mesh : Meshes()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sampleCode);
      core::LDNI gpu, cpu;
      ASSERT_TRUE(rasterizer->GenerateLDNI(mesh, gpu, voxel, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                                           nullptr, c.sampleCode));
      // V2 samples a 1D pattern on an n-times wider grid (for n = 2 the same
      // sample points as the 2 x 2 pattern).
      ASSERT_TRUE(core::Rasterizer::GenerateLDNICpu(mesh, cpu, voxel, core::Matrix4d(), c.cpuCode, true, nullptr));
      const int diff = Differing(gpu, cpu, 1, 0);
      ASSERT_GE(diff, 0);
      EXPECT_LE(diff, 2 * (gpu.GetSizeX() + gpu.GetSizeY())) << gpu.GetSizeX() << "x" << gpu.GetSizeY();
      EXPECT_EQ(gpu.origin[2], cpu.origin[2]);
    }
  }
}

TEST_F(GpuTaa, PartGroupsAndGreyShell) {
  core::Mesh two = Meshes()[2];
  const core::Vector3d voxel(0.1, 0.1, 0.1);
  core::LDNI whole, parts;
  ASSERT_TRUE(rasterizer->GenerateLDNI(two, whole, voxel, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr,
                                       3101));
  ASSERT_TRUE(rasterizer->GenerateLDNI(two, parts, voxel, core::Matrix4d(), 1, 1.0, false, nullptr, nullptr, nullptr,
                                       3101));
  EXPECT_EQ(Differing(whole, parts, 0, 0), 0);
  // Several samples of a multi-part mesh are refused as on the CPU.
  core::LDNI refused;
  const std::string log = CaptureCoreLog([&] {
    EXPECT_FALSE(rasterizer->GenerateLDNI(two, refused, voxel, core::Matrix4d(), 1, 1.0, false, nullptr, nullptr,
                                          nullptr, 3104));
  });
  EXPECT_NE(log.find("Multi Part Mesh not support multi sample cnt"), std::string::npos);

  core::VoxelGShell gpu, cpu;
  ASSERT_TRUE(rasterizer->GenVoxelGShell(two, gpu, voxel, core::Matrix4d(), nullptr));
  ASSERT_TRUE(core::Rasterizer::GenVoxelGShellCpu(two, cpu, voxel, core::Matrix4d(), nullptr));
  ASSERT_EQ(gpu.gSurfles.PixelCount(), cpu.gSurfles.PixelCount());
  int differing = 0;
  for (std::size_t p = 0; p < gpu.gSurfles.PixelCount(); ++p) differing += gpu.gSurfles.counts[p] != cpu.gSurfles.counts[p];
  EXPECT_LE(differing, 2 * (gpu.size[0] + gpu.size[1]));
}

TEST_F(GpuTaa, RefusalsAndErrorTexts) {
  // Layers beyond the 13-bit run field.
  core::Mesh tall = test_meshes::Box({0, 0, 0}, {0.2, 0.2, 900});
  core::LDNI ldni;
  const std::string log = CaptureCoreLog([&] {
    EXPECT_FALSE(rasterizer->GenerateLDNI(tall, ldni, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr,
                                          nullptr, nullptr, 3004));
  });
  EXPECT_NE(log.find("GenLdniTAA::GenLDNI_V4"), std::string::npos);
  EXPECT_NE(log.find("layers of the run format"), std::string::npos) << log;
  EXPECT_FALSE(ldni.IsValid());

  EXPECT_EQ(GLErrorString(0), "");
  EXPECT_EQ(GLErrorString(0x0500), "GL_INVALID_ENUM");
  EXPECT_EQ(GLErrorString(0x0501), "GL_INVALID_VALUE");
  EXPECT_EQ(GLErrorString(0x0502), "GL_INVALID_OPERATION");
  EXPECT_EQ(GLErrorString(0x0505), "GL_OUT_OF_MEMORY");
  EXPECT_EQ(GLErrorString(0x0506), "GL_INVALID_FRAMEBUFFER_OPERATION");
  EXPECT_EQ(GLErrorString(0x0503), "Unkown GL Error Code: 1283");
}

}  // namespace

namespace {

core::TaaLayerSample LayerSample(unsigned triangle, bool front, float depth) {
  const std::uint32_t bits = (triangle << 1) | (front ? 1u : 0u);
  core::TaaLayerSample s;
  std::memcpy(&s.bits, &bits, sizeof(bits));
  s.depth = depth;
  return s;
}

TEST(TaaColumns, SamplesPairIntoCountedRuns) {
  const int size[3] = {2, 1, 10};
  core::TaaColumnAccumulator columns;
  columns.Init(size, 0, 1);
  // Pixel 0: entry at 2.0 (front), exit at 5.7 (back); pixel 1: nothing (-1, NaN).
  EXPECT_EQ(columns.AddLayerSamples({LayerSample(7, true, 2.0f), LayerSample(0, false, -1.0f)}), 1);
  EXPECT_EQ(columns.AddLayerSamples({LayerSample(9, false, 5.7f), LayerSample(0, false, NAN)}), 1);
  columns.MergeSamples();
  ASSERT_EQ(columns.GetRuns()[0].size(), 1u);
  EXPECT_EQ(core::taa::RunStart(columns.GetRuns()[0][0]), 2);
  EXPECT_EQ(core::taa::RunEnd(columns.GetRuns()[0][0]), 5);
  EXPECT_TRUE(columns.GetRuns()[1].empty());

  // A sample whose surfaces all face one way is closed with it: nothing is
  // left over to pair with the next sample's surfaces.
  columns.AddLayerSamples({LayerSample(3, true, 1.0f), LayerSample(0, false, -1.0f)});
  columns.MergeSamples();
  EXPECT_TRUE(columns.GetColumns()[0].empty());

  // Near duplicates of the same facing collapse (3.0 and 3.00005), farther
  // ones stay, so the run below is balanced and spans 3..8.
  columns.AddLayerSamples({LayerSample(1, true, 3.0f), LayerSample(0, false, -1.0f)});
  columns.AddLayerSamples({LayerSample(2, true, 3.00005f), LayerSample(0, false, -1.0f)});
  columns.AddLayerSamples({LayerSample(4, false, 8.5f), LayerSample(0, false, -1.0f)});
  columns.MergeSamples();
  // Counted over three samples: [2,2] once, [3,5] twice, [6,8] once.
  core::LDNI ldni;
  core::Mesh mesh = test_meshes::UnitCube();
  columns.FillLDNI(mesh, 4, ldni);
  ASSERT_NE(ldni.GetElements()[0], nullptr);
  EXPECT_EQ(ldni.GetElements()[0]->start, 2);
  EXPECT_EQ(ldni.GetElements()[0]->end, 8);
  EXPECT_EQ(ldni.GetElements()[0]->faceIn, 7);
  EXPECT_EQ(ldni.GetElements()[1], nullptr);
}

}  // namespace

namespace {

// Grey-voxel records {start, end, count, entry, exit} linked in order.
core::TaaV3ReadbackBuffers GreyList(const std::vector<std::array<int, 5>>& records) {
  core::TaaV3ReadbackBuffers b;
  b.heads = {records.empty() ? -1 : 0};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const std::uint32_t count = static_cast<std::uint32_t>(r[2]);
    b.records.push_back(static_cast<std::uint32_t>(r[0]) | (static_cast<std::uint32_t>(r[1]) << 16));
    b.records.push_back(static_cast<std::uint32_t>(r[3]) | ((count & 15u) << 28));
    b.records.push_back(static_cast<std::uint32_t>(r[4]) | ((count >> 4) << 28));
    b.records.push_back(i + 1 < records.size() ? static_cast<std::uint32_t>(i + 1) : 0xFFFFFFFFu);
  }
  return b;
}

TEST(TaaV3Build, GreySpansAndRunsFromGreyVoxels) {
  core::Mesh mesh = test_meshes::UnitCube();
  const core::TaaV3Pipeline::Grid grid{{1, 1, 1}, {1, 1, 400}};
  struct Case {
    std::vector<std::array<int, 5>> records;
    int samples;
    std::vector<std::array<int, 2>> runs;
    std::vector<std::uint16_t> spans;
  };
  const Case cases[] = {
      {{{0, 299, 4, 1, 2}}, 4, {{0, 299}}, {255 << 8 | 255, 45 << 8 | 255}},
      {{{0, 0, 4, 1, 1}, {1, 1, 3, 1, 1}, {2, 2, 2, 1, 1}, {3, 3, 1, 1, 1}}, 4, {{0, 3}},
       {1 << 8 | 255, 1 << 8 | 191, 1 << 8 | 128, 1 << 8 | 64}},
      {{{0, 9, 4, 5, 6}, {10, 19, 2, 7, 8}}, 4, {{0, 19}}, {10 << 8 | 255, 10 << 8 | 128}},
      {{{0, 9, 4, 1, 2}, {12, 15, 4, 3, 4}}, 4, {{0, 9}, {12, 15}}, {10 << 8 | 255, 4 << 8 | 255}},
  };
  for (const Case& c : cases) {
    core::LDNI ldni;
    core::TaaV3Pipeline::BuildLDNI(grid, mesh, GreyList(c.records), c.samples, ldni);
    std::vector<std::array<int, 2>> runs;
    for (const auto* r = ldni.GetElements()[0]; r; r = r->next) runs.push_back({r->start, r->end});
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(ldni.GetGrayTable(), c.spans);
  }
  core::LDNI ldni;
  core::TaaV3Pipeline::BuildLDNI(grid, mesh, GreyList({{0, 9, 4, 5, 6}, {10, 19, 2, 7, 8}}), 4, ldni);
  EXPECT_EQ(ldni.GetElements()[0]->faceIn, 5);
  EXPECT_EQ(ldni.GetElements()[0]->faceOut, 8);
  // A head record linked to itself, and an empty head, give no run.
  core::TaaV3ReadbackBuffers self = GreyList({{0, 9, 4, 1, 2}});
  self.records[3] = 0;
  core::TaaV3Pipeline::BuildLDNI(grid, mesh, self, 4, ldni);
  EXPECT_EQ(ldni.GetElements()[0], nullptr);
  core::TaaV3Pipeline::BuildLDNI(grid, mesh, GreyList({}), 4, ldni);
  EXPECT_EQ(ldni.GetElements()[0], nullptr);
}

TEST_F(GpuTaa, V3EmptySampleIsNotTheEnd) {
  // A sliver thinner than a pixel, between the sample points, covers no pixel
  // in any sample: the samples are empty and the generation still succeeds.
  core::Mesh sliver = test_meshes::Box({0.31, 0.31, 0.0}, {0.32, 0.32, 1.0});
  core::LDNI ldni;
  EXPECT_TRUE(rasterizer->GenerateLDNI(sliver, ldni, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr,
                                       nullptr, nullptr, 2004));
  EXPECT_TRUE(ldni.IsValid());
}

}  // namespace

// The GPU TAA generators against the CPU generator at the same sample code.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/test_meshes.h"
#include "ldni/TAA/taa_column_accumulator.h"
#include "ldni/TAA/taa_gpu_op_v2.h"
#include "ldni/TAA/taa_v3_pipeline.h"
#include "ldni/gen_ldni_taa.h"
#include "ldni/ldni.h"
#include "ldni/solid_meshes.h"
#include "render/gl_error.h"
#include "render/gpu_fixture.h"
#include "ldni/ldni_test_support.h"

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

long long VoxelCount(const core::LDNI& ldni) {
  long long n = 0;
  for (const core::LDNI::RangeElement* r : ldni.GetElements())
    for (; r; r = r->next) n += r->end - r->start + 1;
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
  // Part groups through the merge-Z columns (V2) and the compact buffer (V4).
  for (int code : {1101, 3101}) {
    SCOPED_TRACE(code);
    core::LDNI whole, parts;
    ASSERT_TRUE(rasterizer->GenerateLDNI(two, whole, voxel, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr,
                                         code));
    ASSERT_TRUE(rasterizer->GenerateLDNI(two, parts, voxel, core::Matrix4d(), 1, 1.0, false, nullptr, nullptr,
                                         nullptr, code));
    EXPECT_GT(VoxelCount(whole), 0);
    EXPECT_EQ(Differing(whole, parts, 0, 0), 0);
  }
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

using ldni_test::LayerSample;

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

// ---- The V2 operator's passes ----


namespace {

// A box of the given corners with its two bottom triangles listed twice:
// a same-facing coincident duplicate under every bottom pixel.
core::Mesh BoxWithDuplicatedBottom(const core::Vector3d& lo, const core::Vector3d& hi) {
  core::Mesh m = test_meshes::Box(lo, hi);
  m.AddFace(0, 1, 3);
  m.AddFace(3, 1, 2);
  m.ComputeFaceNormals(true, false);
  return m;
}

core::Mesh Torus(const core::Vector3d& centre, double major, double minor, int around, int tube) {
  core::Mesh m;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      const double u = 2.0 * pi * i / around, v = 2.0 * pi * j / tube;
      const double r = major + minor * std::cos(v);
      m.AddVertex(centre.x + r * std::cos(u), centre.y + r * std::sin(u), centre.z + minor * std::sin(v));
    }
  auto at = [&](int i, int j) { return (i % around) * tube + (j % tube); };
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      m.AddFace(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      m.AddFace(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  m.ComputeFaceNormals(true, false);
  return m;
}

// A box with a closed cavity: the inner box's faces turned inward.
core::Mesh BoxWithCavity() {
  core::Mesh m = test_meshes::Box({0.131, 0.272, 0.063}, {2.612, 2.384, 1.938});
  core::Mesh inner = test_meshes::Box({0.723, 0.817, 0.562}, {1.934, 1.668, 1.317});
  auto& faces = inner.GetFaces();
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) std::swap(faces[f + 1], faces[f + 2]);
  m.Append(inner);
  m.ComputeFaceNormals(true, false);
  return m;
}

TEST_F(GpuTaa, DuplicatedBottomTrianglesKeepTheSolid) {
  // 1.7 x 1.8 x 3.0 off the 0.1 lattice, so no face meets a sample point.
  const core::Vector3d lo(0.02, 0.02, 0.02), hi(1.72, 1.82, 3.02);
  core::Mesh plain = test_meshes::Box(lo, hi);
  core::Mesh duplicated = BoxWithDuplicatedBottom(lo, hi);
  const core::Vector3d voxel(0.1, 0.1, 0.1);
  core::LDNI cpu;
  ASSERT_TRUE(core::Rasterizer::GenerateLDNICpu(plain, cpu, voxel, core::Matrix4d(), 1104, true, nullptr));
  ASSERT_GT(VoxelCount(cpu), 0);
  // V1, V2 with and without geometry, V3 and V4, all with the CPU's four
  // sample points: the duplicate changes nothing.
  for (int code : {4, 1004, 1104, 2004, 3104}) {
    SCOPED_TRACE(code);
    for (core::Mesh* mesh : {&plain, &duplicated}) {
      core::LDNI gpu;
      ASSERT_TRUE(rasterizer->GenerateLDNI(*mesh, gpu, voxel, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                                           nullptr, code));
      EXPECT_EQ(VoxelCount(gpu), VoxelCount(cpu));
      EXPECT_EQ(Differing(gpu, cpu, 0, 0), 0);
    }
  }
}

TEST_F(GpuTaa, V2AndV4MatchTheCpuGeneratorOnAnalyticSolids) {
  std::vector<core::Mesh> solids;
  solids.push_back(solid_meshes::Sphere({0.4, 0.3, 1.1}, 1.05, 48, 24));
  solids.push_back(Torus({0.2137, -0.0871, 0.6123}, 1.2, 0.45, 64, 24));
  solids.push_back(BoxWithCavity());
  const core::Vector3d voxel(0.05, 0.05, 0.05);
  struct Case {
    int gpuCode, cpuCode;
  };
  // V2 with n = 2 samples the 2 x 2 points of the CPU's 4-sample pattern.
  const Case cases[] = {{1001, 1001}, {1104, 1104}, {3004, 1004}, {3109, 1109}};
  // Columns allowed to differ: none on the sphere and the box; on the torus
  // a silhouette column whose two surfaces fall within one layer may round
  // differently in the two rasterizers.
  const int slack[] = {0, 2, 0};
  for (std::size_t s = 0; s < solids.size(); ++s) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "solid " << s << " code " << c.gpuCode);
      core::LDNI gpu, again, cpu;
      ASSERT_TRUE(rasterizer->GenerateLDNI(solids[s], gpu, voxel, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                                           nullptr, c.gpuCode));
      ASSERT_TRUE(
          core::Rasterizer::GenerateLDNICpu(solids[s], cpu, voxel, core::Matrix4d(), c.cpuCode, true, nullptr));
      EXPECT_LE(Differing(gpu, cpu, 0, 0), slack[s]) << gpu.GetSizeX() << "x" << gpu.GetSizeY();
      EXPECT_LE(std::abs(VoxelCount(gpu) - VoxelCount(cpu)), slack[s]);
      // The same input gives the same runs and greys.
      ASSERT_TRUE(rasterizer->GenerateLDNI(solids[s], again, voxel, core::Matrix4d(), 1, 1.0, true, nullptr,
                                           nullptr, nullptr, c.gpuCode));
      EXPECT_EQ(Differing(gpu, again, 0, 0), 0);
      EXPECT_EQ(gpu.GetGrayTable(), again.GetGrayTable());
    }
  }
}

// Boxes in voxel units over a 3 x 1 grid of unit pixels: pixel 0 empty,
// pixel 1 two stacked boxes (4 layers), pixel 2 three (6 layers). Faces lie
// half-way between layers, so every layer number is exact.
core::Mesh LayerStacks() {
  core::Mesh m;
  for (double z : {1.5, 4.5}) m.Append(test_meshes::Box({1.1, 0.1, z}, {1.9, 0.9, z + 1.0}));
  for (double z : {1.5, 4.5, 7.5}) m.Append(test_meshes::Box({2.1, 0.1, z}, {2.9, 0.9, z + 1.0}));
  m.ComputeFaceNormals(true, false);
  return m;
}

// Voxel coordinates straight to the window: layer = z, x and y in pixels.
core::Matrix4d PixelTransform(int width, int height, float zDim) {
  core::Matrix4d t;
  for (double& v : t.m) v = 0.0;
  t.m[0] = 2.0 / width;
  t.m[5] = 2.0 / height;
  t.m[10] = -2.0 / zDim;
  t.m[12] = -1.0;
  t.m[13] = -1.0;
  t.m[14] = 1.0;
  t.m[15] = 1.0;
  return t;
}

constexpr std::uint16_t kBack = 0x8000;  // the facing bit of a bottom face seen from above

std::vector<std::uint16_t> Column(const core::MatFixVec& m, int pixel, int length) {
  const int c = m.columnIndex[static_cast<std::size_t>(pixel)];
  if (c < 0) return {};
  return std::vector<std::uint16_t>(m.sampleArray + static_cast<std::size_t>(c) * m.colLen,
                                    m.sampleArray + static_cast<std::size_t>(c) * m.colLen + length);
}

std::vector<std::uint16_t> Slots(const core::ZSurfleBuffer& b, int pixel, int length) {
  std::vector<std::uint16_t> words;
  for (int k = 0; k < length; ++k) words.push_back(b.surfles[b.offsets[static_cast<std::size_t>(pixel)] + k].word);
  return words;
}

const std::vector<std::uint16_t> kFourLayers = {kBack | 1, 2, kBack | 4, 5};
const std::vector<std::uint16_t> kSixLayers = {kBack | 1, 2, kBack | 4, 5, kBack | 7, 8};
constexpr float kStackDepth = 16.0f;

// Merge-Z over the layer stacks: two batches for colLen 6; the 4-layer pixel
// stays active after the first and its second group starts with an empty
// sample. Nothing in view: no column, no peel, success.
void ExpectMergeZStacks(core::Rasterizer* rasterizer) {
  core::Mesh stacks = LayerStacks();
  const core::Matrix4d mvp = PixelTransform(3, 1, kStackDepth);
  core::TaaGpuOpV2 op(rasterizer);
  ASSERT_TRUE(op.Init(stacks, 3, 1, 1, false, kStackDepth, false));
  ASSERT_TRUE(op.PrepareZPass());
  core::MatFixVec columns(3, 1);
  ASSERT_TRUE(op.GenZSurflesMergeZ(mvp, columns));
  EXPECT_EQ(columns.colNum, 2);
  EXPECT_EQ(columns.colLen, 6);
  EXPECT_EQ(columns.columnIndex, (std::vector<std::int32_t>{-1, 0, 1}));
  std::vector<std::uint16_t> withMarker = kFourLayers;
  withMarker.push_back(0xFFFF);
  EXPECT_EQ(Column(columns, 1, 5), withMarker);
  EXPECT_EQ(Column(columns, 2, 6), kSixLayers);
  core::Matrix4d away = mvp;
  away.m[12] = 5.0;
  ASSERT_TRUE(op.GenZSurflesMergeZ(away, columns));
  EXPECT_EQ(columns.colNum, 0);
  EXPECT_EQ(columns.colLen, 0);
  // The compact form is refused in merge mode and leaves the buffer alone.
  core::ZSurfleBuffer untouched;
  const std::string log = CaptureCoreLog([&] { EXPECT_FALSE(op.GenZSurflesCompactZ(mvp, untouched)); });
  EXPECT_NE(log.find("[Fail] MergeZ Mode can not use compactZ logic"), std::string::npos);
  EXPECT_TRUE(untouched.counts.empty());
}

// One pixel: a box [1.5, 2.5] whose bottom is listed twice, and a box
// [2.5, 3.5] on it. Five fragments; the duplicate is peeled once, the two
// faces at 2.5 (opposite facing) twice, so the fifth slot stays empty. The
// G pass gives the same layers with their triangles, two records per texel.
void ExpectCoincidentLayers(core::Rasterizer* rasterizer, bool compact) {
  core::Mesh m = BoxWithDuplicatedBottom({0.1, 0.1, 1.5}, {0.9, 0.9, 2.5});
  m.Append(test_meshes::Box({0.1, 0.1, 2.5}, {0.9, 0.9, 3.5}));
  m.ComputeFaceNormals(true, false);
  const float zDim = 8.0f;
  const core::Matrix4d mvp = PixelTransform(1, 1, zDim);
  auto checkLayers = [](std::vector<std::uint16_t> words) {
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[0], kBack | 1);
    std::sort(words.begin() + 1, words.begin() + 3);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(words[2], kBack | 2);
    EXPECT_EQ(words[3], 3);
    EXPECT_EQ(words[4] & core::kSurfleDepthMask, core::kSurfleDepthMask);
  };
  core::TaaGpuOpV2 op(rasterizer);
  ASSERT_TRUE(op.Init(m, 1, 1, 1, compact, zDim, false));
  ASSERT_TRUE(op.PrepareZPass());
  if (compact) {
    core::ZSurfleBuffer buffer;
    ASSERT_TRUE(op.GenZSurflesCompactZ(mvp, buffer));
    EXPECT_EQ(buffer.counts[0], 5u);
    ASSERT_EQ(buffer.surfles.size(), 7u);  // five slots, one filler, one spare
    checkLayers(Slots(buffer, 0, 5));
  } else {
    core::MatFixVec columns(1, 1);
    ASSERT_TRUE(op.GenZSurflesMergeZ(mvp, columns));
    EXPECT_EQ(columns.colLen, 5);
    checkLayers(Column(columns, 0, 5));
  }
  ASSERT_TRUE(op.PrepareGPass());
  core::GSurfleBuffer g;
  ASSERT_TRUE(op.GenGSurfles(mvp, g));
  ASSERT_EQ(g.counts, (std::vector<std::uint32_t>{5}));
  ASSERT_EQ(g.surfles.size(), 7u);
  std::vector<std::uint16_t> words;
  for (int k = 0; k < 5; ++k) words.push_back(g.surfles[k].word);
  checkLayers(words);
  // Box faces: 0-1 bottom, 10-11 top; the duplicated bottom is 12-13 and the
  // upper box's faces 14-25, its top 24-25.
  EXPECT_LE(g.surfles[0].triangle, 1u);
  EXPECT_EQ(g.surfles[3].triangle / 2, 12u);
  EXPECT_TRUE(g.surfles[4].IsEmpty());
}

TEST_F(GpuTaa, V2PassesPeelLayersInDepthOrder) {
  ExpectMergeZStacks(rasterizer.get());
  // Compact-Z: counts, even offsets, the records in depth order.
  core::Mesh stacks = LayerStacks();
  const core::Matrix4d mvp = PixelTransform(3, 1, kStackDepth);
  core::TaaGpuOpV2 op(rasterizer.get());
  ASSERT_TRUE(op.Init(stacks, 3, 1, 1, true, kStackDepth, false));
  ASSERT_TRUE(op.PrepareZPass());
  core::ZSurfleBuffer buffer;
  ASSERT_TRUE(op.GenZSurflesCompactZ(mvp, buffer));
  EXPECT_EQ(buffer.counts, (std::vector<std::uint32_t>{0, 4, 6}));
  EXPECT_EQ(buffer.offsets, (std::vector<std::uint32_t>{0, 0, 4}));
  ASSERT_EQ(buffer.surfles.size(), 11u);
  EXPECT_EQ(Slots(buffer, 1, 4), kFourLayers);
  EXPECT_EQ(Slots(buffer, 2, 6), kSixLayers);
  EXPECT_TRUE(buffer.surfles.back().IsEmpty());
  // Nothing in view: maxLayer 0, one empty record, success.
  core::Matrix4d away = mvp;
  away.m[12] = 5.0;
  ASSERT_TRUE(op.GenZSurflesCompactZ(away, buffer));
  ASSERT_EQ(buffer.surfles.size(), 1u);
  EXPECT_TRUE(buffer.surfles[0].IsEmpty());
  core::MatFixVec columns(3, 1);
  const std::string log = CaptureCoreLog([&] { EXPECT_FALSE(op.GenZSurflesMergeZ(mvp, columns)); });
  EXPECT_NE(log.find("[Fail] Compact Z Mode can not use mergeZ logic"), std::string::npos);
  EXPECT_EQ(columns.colNum, 0);
}

TEST_F(GpuTaa, V2PassesSeparateCoincidentLayers) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    ExpectCoincidentLayers(rasterizer.get(), compact);
  }
}

// The same passes on an OpenGL 3.3 context, where the stencil counts the
// layers and compact-Z is refused. Mesa caps the context version through its
// override variable; each test runs in its own process under CTest.
class GpuTaa33 : public render_test::GpuTest {
 protected:
  void SetUp() override {
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    render_test::GpuTest::SetUp();
  }
  void TearDown() override {
    render_test::GpuTest::TearDown();
    unsetenv("MESA_GL_VERSION_OVERRIDE");
  }
};

TEST_F(GpuTaa33, StencilCountsAndNoCompactZ) {
  if (rasterizer->GetGlLevel() != 1) GTEST_SKIP() << "the context was not capped at OpenGL 3.3";
  ExpectMergeZStacks(rasterizer.get());
  ExpectCoincidentLayers(rasterizer.get(), false);
  core::Mesh stacks = LayerStacks();
  core::TaaGpuOpV2 op(rasterizer.get());
  const std::string log = CaptureCoreLog([&] { EXPECT_FALSE(op.Init(stacks, 3, 1, 1, true, kStackDepth, false)); });
  EXPECT_NE(log.find("TaaGpuOpV2::Init Fail to use compact Z (Need OpenGL 430)"), std::string::npos);
  op.Release();
  // 128 stacked boxes over one pixel: 256 fragments, more than the stencil
  // counts, so the passes fail instead of losing the deepest layers.
  core::Mesh deep;
  for (int k = 0; k < 128; ++k) deep.Append(test_meshes::Box({0.1, 0.1, 1.2 + k}, {0.9, 0.9, 1.7 + k}));
  core::TaaGpuOpV2 deepOp(rasterizer.get());
  ASSERT_TRUE(deepOp.Init(deep, 1, 1, 1, false, 160.0f, false));
  ASSERT_TRUE(deepOp.PrepareZPass());
  core::MatFixVec deepColumns(1, 1);
  const std::string deepLog = CaptureCoreLog(
      [&] { EXPECT_FALSE(deepOp.GenZSurflesMergeZ(PixelTransform(1, 1, 160.0f), deepColumns)); });
  EXPECT_NE(deepLog.find("a pixel has more than 254 fragments"), std::string::npos) << deepLog;
  deepOp.Release();
  // V2 on this context keeps the duplicated-bottom box whole.
  const core::Vector3d lo(0.02, 0.02, 0.02), hi(1.72, 1.82, 3.02);
  core::Mesh box = BoxWithDuplicatedBottom(lo, hi);
  core::Mesh plain = test_meshes::Box(lo, hi);
  core::LDNI gpu, cpu;
  ASSERT_TRUE(rasterizer->GenerateLDNI(box, gpu, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                                       nullptr, 1104));
  ASSERT_TRUE(core::Rasterizer::GenerateLDNICpu(plain, cpu, {0.1, 0.1, 0.1}, core::Matrix4d(),
                                                1104, true, nullptr));
  EXPECT_EQ(Differing(gpu, cpu, 0, 0), 0);
}

TEST_F(GpuTaa, FramebufferStatusNames) {
  const std::pair<unsigned, const char*> names[] = {
      {0x8CD6, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"},
      {0x8CD7, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"},
      {0x8CDB, "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER"},
      {0x8CDC, "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER"},
      {0x8CDD, "GL_FRAMEBUFFER_UNSUPPORTED"},
      {0x8CD8, "UNKOWN_FRAMEBUFFER_ERROR"},
      {0x8CDA, "UNKOWN_FRAMEBUFFER_ERROR"},
  };
  for (const auto& n : names) EXPECT_STREQ(core::FramebufferStatusName(n.first), n.second);
  // A framebuffer with nothing attached is reported by name.
  core::Rasterizer* held = rasterizer.get();
  core::Rasterizer::LockHeld(&held);
  core::Rasterizer::AcquireHeldContext(&held);
  unsigned int fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  const std::string log = CaptureCoreLog([] { EXPECT_FALSE(core::CheckFramebufferStatus()); });
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  core::Rasterizer::ReleaseHeldContext(&held);
  core::Rasterizer::UnlockHeld(&held);
  EXPECT_NE(log.find("glCheckFramebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"), std::string::npos)
      << log;
}

TEST(TaaGpuOpV2Offsets, EveryPixelGetsEvenSlots) {
  core::ZSurfleBuffer b;
  b.counts = {0, 3, 2, 1, 0};
  EXPECT_EQ(core::ComputeSurfleOffsets(b), 3);
  EXPECT_EQ(b.offsets, (std::vector<std::uint32_t>{0, 0, 4, 6, 8}));
  ASSERT_EQ(b.surfles.size(), 9u);
  for (const core::ZSurfle& s : b.surfles) EXPECT_TRUE(s.IsEmpty());
  b.counts.clear();
  EXPECT_EQ(core::ComputeSurfleOffsets(b), 0);
  EXPECT_EQ(b.surfles.size(), 1u);
}

}  // namespace

// ---- Sample columns fed by V3 read-backs ----

namespace {

// Surfle records {depth, triangle, front} linked in the given order.
core::TaaV3ReadbackBuffers SurfleList(const std::vector<std::vector<std::pair<float, int>>>& pixels) {
  core::TaaV3ReadbackBuffers b;
  for (const auto& samples : pixels) {
    b.heads.push_back(samples.empty() ? -1 : static_cast<std::int32_t>(b.records.size() / 4));
    for (std::size_t k = 0; k < samples.size(); ++k) {
      std::uint32_t bits;
      std::memcpy(&bits, &samples[k].first, sizeof(bits));
      const int t = samples[k].second;
      const std::uint32_t index = static_cast<std::uint32_t>(b.records.size() / 4);
      b.records.insert(b.records.end(), {bits, static_cast<std::uint32_t>(std::abs(t)), t >= 0 ? 1u : 0u,
                                         k + 1 < samples.size() ? index + 1 : 0xFFFFFFFFu});
    }
  }
  return b;
}

std::vector<std::array<int, 4>> RunsWithFaces(const core::LDNI& ldni, int pixel) {
  std::vector<std::array<int, 4>> runs;
  for (const auto* r = ldni.GetElements()[static_cast<std::size_t>(pixel)]; r; r = r->next)
    runs.push_back({r->start, r->end, r->faceIn, r->faceOut});
  return runs;
}

TEST(TaaColumns, SurfleReadBacksPairWithTheirOwnTriangles) {
  const int size[3] = {2, 1, 10};
  core::TaaColumnAccumulator columns;
  columns.Init(size, 0, 1);
  core::Mesh mesh = test_meshes::UnitCube();
  // Pixel 0: a pair [2, 12] clamped to the top layer 9, then a pair wholly
  // above the grid. The top end keeps the closing triangle of its own pair
  // (2), not the last sample clamped to that layer (4). Triangle signs:
  // positive front, negative back.
  const auto surfles = SurfleList({{{15.0f, -4}, {13.0f, 3}, {12.0f, -2}, {2.0f, 1}}, {}});
  core::TaaV3ReadbackBuffers wrong = surfles;
  wrong.heads.pop_back();
  EXPECT_FALSE(columns.AddSurfles(wrong));
  EXPECT_TRUE(columns.GetColumns()[0].empty());
  ASSERT_TRUE(columns.AddSurfles(surfles));
  EXPECT_EQ(columns.GetColumns()[0].size(), 4u);
  columns.MergeSamples();
  core::LDNI ldni;
  columns.FillLDNI(mesh, 1, ldni);
  EXPECT_EQ(RunsWithFaces(ldni, 0), (std::vector<std::array<int, 4>>{{2, 9, 1, 2}}));
  EXPECT_TRUE(RunsWithFaces(ldni, 1).empty());
  columns.Release();

  // Voxel columns in chain order [6, 8], [1, 3] (a prepended list), then a
  // second render [2, 7]: counted pieces 1..8 with counts 1, 2, 2, 1, 1, 2, 2, 1.
  columns.Init(size, 0, 1);
  core::TaaV3ReadbackBuffers cols;
  cols.heads = {0, -1};
  cols.records = {6u | 8u << 16, 0, 0, 1, 1u | 3u << 16, 0, 0, 0xFFFFFFFFu};
  columns.AddVoxelColumns(cols);
  cols.records = {2u | 7u << 16, 0, 0, 0xFFFFFFFFu};
  columns.AddVoxelColumns(cols);
  std::vector<std::array<int, 3>> pieces;
  for (std::uint32_t w : columns.GetRuns()[0])
    pieces.push_back({core::taa::RunStart(w), core::taa::RunEnd(w), core::taa::RunCount(w)});
  EXPECT_EQ(pieces, (std::vector<std::array<int, 3>>{{1, 1, 1}, {2, 3, 2}, {4, 5, 1}, {6, 7, 2}, {8, 8, 1}}));
  EXPECT_TRUE(columns.GetRuns()[1].empty());

  const std::string log = CaptureCoreLog([&] {
    core::TaaColumnAccumulator::PrintMerge(columns.GetRuns()[0], {core::taa::RunWord(0, 3, 1)});
  });
  for (const char* line : {"MERGE COLS: ", "[ 1 ] (s = 2,e = 3,c = 2)", "NEW COLS: ", "[ 0 ] (s = 0,e = 3,c = 1)"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  columns.Release();
}

TEST_F(GpuTaa, V3ReadBacksFeedTheSampleColumns) {
  core::Mesh stacks = LayerStacks();
  const int size[3] = {3, 1, static_cast<int>(kStackDepth)};
  const std::vector<std::array<int, 2>> two = {{1, 2}, {4, 5}}, three = {{1, 2}, {4, 5}, {7, 8}};
  core::TaaV3ReadbackBuffers surfles, voxelColumns;
  {
    core::TaaV3Pipeline pipeline(rasterizer.get(), size[0], size[1], size[2], 0, 1);
    ASSERT_TRUE(pipeline.Init(stacks));
    ASSERT_TRUE(pipeline.RunSample(PixelTransform(3, 1, kStackDepth)));
    ASSERT_TRUE(pipeline.ReadSurfles(surfles));
    ASSERT_TRUE(pipeline.ReadVoxelColumns(voxelColumns));
  }
  auto runsOf = [](const core::LDNI& ldni, int pixel) {
    std::vector<std::array<int, 2>> runs;
    for (const auto* r = ldni.GetElements()[static_cast<std::size_t>(pixel)]; r; r = r->next)
      runs.push_back({r->start, r->end});
    return runs;
  };
  for (bool fromSurfles : {true, false}) {
    SCOPED_TRACE(fromSurfles);
    core::TaaColumnAccumulator columns;
    columns.Init(size, 0, 1);
    if (fromSurfles) {
      ASSERT_TRUE(columns.AddSurfles(surfles));
      columns.MergeSamples();
    } else {
      columns.AddVoxelColumns(voxelColumns);
    }
    core::LDNI ldni;
    columns.FillLDNI(stacks, 1, ldni);
    EXPECT_TRUE(runsOf(ldni, 0).empty());
    EXPECT_EQ(runsOf(ldni, 1), two);
    EXPECT_EQ(runsOf(ldni, 2), three);
    if (fromSurfles) {
      // Entry at a box bottom (faces 0-1 of the box), exit at its top (10-11).
      for (const auto* r = ldni.GetElements()[1]; r; r = r->next) {
        EXPECT_EQ(r->faceIn % 12 / 2, 0);
        EXPECT_EQ(r->faceOut % 12 / 2, 5);
      }
    }
    columns.Release();
  }
}

}  // namespace

namespace {

// A box over a 3 x 1 grid (layers 1-6) with a stray bottom-facing quad at
// layer 3 inside it over pixel 1 only: that pixel's pair does not balance,
// and only its neighbours' runs can keep it.
core::Mesh BoxWithStrayFace(double x0, double x1) {
  core::Mesh m = test_meshes::Box({x0, 0.1, 1.5}, {x1, 0.9, 6.5});
  core::Mesh quad;
  quad.AddVertex(1.1, 0.1, 3.5);
  quad.AddVertex(1.1, 0.9, 3.5);
  quad.AddVertex(1.9, 0.9, 3.5);
  quad.AddVertex(1.9, 0.1, 3.5);
  test_meshes::AddFaces(quad, {0, 1, 3, 3, 1, 2});
  m.Append(quad);
  m.ComputeFaceNormals(true, false);
  return m;
}

TEST_F(GpuTaa, V3KeepsAnUnbalancedPairTheNeighboursSupport) {
  struct Case {
    double x0, x1;  // the box's extent in pixels
    std::vector<std::vector<std::array<int, 2>>> runs;
  };
  const std::vector<std::array<int, 2>> solid = {{1, 6}}, none;
  const Case cases[] = {
      {0.1, 2.9, {solid, solid, solid}},  // both neighbours solid: kept
      {1.1, 1.9, {none, none, none}},     // no neighbour: dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x0);
    core::Mesh mesh = BoxWithStrayFace(c.x0, c.x1);
    const int size[3] = {3, 1, 8};
    core::TaaV3ReadbackBuffers surfles, grey;
    {
      core::TaaV3Pipeline pipeline(rasterizer.get(), size[0], size[1], size[2], 0, 1);
      ASSERT_TRUE(pipeline.Init(mesh));
      ASSERT_TRUE(pipeline.RunSample(PixelTransform(3, 1, 8.0f)));
      ASSERT_TRUE(pipeline.ReadSurfles(surfles));
      ASSERT_TRUE(pipeline.ReadGrayVoxels(grey));
    }
    core::LDNI v3, fromColumns;
    core::TaaV3Pipeline::BuildLDNI({{1, 1, 1}, {size[0], size[1], size[2]}}, mesh, grey, 1, v3);
    core::TaaColumnAccumulator columns;
    columns.Init(size, 0, 1);
    ASSERT_TRUE(columns.AddSurfles(surfles));
    columns.MergeSamples();
    columns.FillLDNI(mesh, 1, fromColumns);
    columns.Release();
    for (int p = 0; p < 3; ++p) {
      std::vector<std::array<int, 2>> a, b;
      for (const auto* r = v3.GetElements()[static_cast<std::size_t>(p)]; r; r = r->next) a.push_back({r->start, r->end});
      for (const auto* r = fromColumns.GetElements()[static_cast<std::size_t>(p)]; r; r = r->next)
        b.push_back({r->start, r->end});
      EXPECT_EQ(a, c.runs[static_cast<std::size_t>(p)]) << "pixel " << p;
      EXPECT_EQ(b, c.runs[static_cast<std::size_t>(p)]) << "pixel " << p;
    }
  }
}

}  // namespace

namespace {

TEST_F(GpuTaa, V3SurfleToGreyVoxelPassCountsSamples) {
  // Two samples of the layer stacks through the one-step pass: every run is
  // covered twice, so at two samples every layer is full.
  core::Mesh stacks = LayerStacks();
  const int size[3] = {3, 1, static_cast<int>(kStackDepth)};
  core::TaaV3ReadbackBuffers grey;
  core::Rasterizer* held = rasterizer.get();
  core::Rasterizer::LockHeld(&held);
  core::Rasterizer::AcquireHeldContext(&held);
  rasterizer->Resize(size[0], size[1], false);
  {
    core::GpuPassMesh2Surf surfles;
    core::GpuPassSurf2GVox pass;
    ASSERT_TRUE(surfles.Init(stacks, nullptr, size[0], size[1], kStackDepth));
    const std::string log = CaptureCoreLog([&] { ASSERT_TRUE(pass.Init(size[0], size[1], size[2], 0, 0)); });
    EXPECT_NE(log.find("Shader Buffer Size: 30.14"), std::string::npos) << log;
    for (int sample = 0; sample < 2; ++sample) {
      ASSERT_TRUE(surfles.Run(PixelTransform(3, 1, kStackDepth)));
      ASSERT_TRUE(pass.Run(surfles.Output()));
    }
    ASSERT_TRUE(pass.ReadBack(grey));
    surfles.Release();
    pass.Release();
  }
  core::Rasterizer::ReleaseHeldContext(&held);
  core::Rasterizer::UnlockHeld(&held);
  core::LDNI ldni;
  core::TaaV3Pipeline::BuildLDNI({{1, 1, 1}, {size[0], size[1], size[2]}}, stacks, grey, 2, ldni);
  const std::vector<std::vector<std::array<int, 2>>> expected = {{}, {{1, 2}, {4, 5}}, {{1, 2}, {4, 5}, {7, 8}}};
  for (int p = 0; p < 3; ++p) {
    std::vector<std::array<int, 2>> runs;
    for (const auto* r = ldni.GetElements()[static_cast<std::size_t>(p)]; r; r = r->next) {
      runs.push_back({r->start, r->end});
      EXPECT_EQ(LayerGreys(ldni, r), std::vector<int>(static_cast<std::size_t>(r->end - r->start + 1), 255));
    }
    EXPECT_EQ(runs, expected[static_cast<std::size_t>(p)]) << "pixel " << p;
  }
}

}  // namespace

// The built-in GPU LDNI path against the CPU generator on the same meshes.
#include <cfloat>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/test_meshes.h"
#include "ldni/ldni.h"
#include "ldni/solid_meshes.h"
#include "render/gpu_fixture.h"

namespace {

using test_log::CaptureCoreLog;
using GpuLdni = render_test::GpuTest;
using render_test::ComparisonMeshes;

// Pixels whose run lists differ by more than `slack` layers at a run end or
// in their number of runs; -1 when the grids differ. The built-in path puts a
// run end in the layer whose centre the surface passes, the CPU generator in
// the slab that holds the surface, so ends may differ by one layer.
int DifferingColumns(const core::LDNI& a, const core::LDNI& b, int slack) {
  if (a.GetSizeX() != b.GetSizeX() || a.GetSizeY() != b.GetSizeY() || a.GetSizeZ() != b.GetSizeZ() ||
      a.offsetX != b.offsetX || a.offsetY != b.offsetY || a.offsetZ != b.offsetZ)
    return -1;
  int n = 0;
  for (std::size_t p = 0; p < a.GetElements().size(); ++p) {
    const core::LDNI::RangeElement* r = a.GetElements()[p];
    const core::LDNI::RangeElement* s = b.GetElements()[p];
    while (r && s && std::abs(r->start - s->start) <= slack && std::abs(r->end - s->end) <= slack) {
      r = r->next;
      s = s->next;
    }
    if (r || s) ++n;
  }
  return n;
}

int Runs(const core::LDNI& a) {
  int n = 0;
  for (const auto* r : a.GetElements())
    for (; r; r = r->next) ++n;
  return n;
}

TEST_F(GpuLdni, SameRunsAsTheCpuGenerator) {
  for (core::Mesh& mesh : ComparisonMeshes()) {
    for (double voxel : {0.1, 0.25}) {
      SCOPED_TRACE(voxel);
      core::LDNI gpu, cpu;
      const core::Vector3d size(voxel, voxel, voxel);
      ASSERT_TRUE(rasterizer->GenerateLDNI(mesh, gpu, size, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                                           nullptr, 0));
      ASSERT_TRUE(core::Rasterizer::GenerateLDNICpu(mesh, cpu, size, core::Matrix4d(), 1, true, nullptr));
      const int diff = DifferingColumns(gpu, cpu, 1);
      ASSERT_GE(diff, 0) << gpu.GetSizeX() << "x" << gpu.GetSizeY() << "x" << gpu.GetSizeZ() << " vs "
                         << cpu.GetSizeX() << "x" << cpu.GetSizeY() << "x" << cpu.GetSizeZ();
      EXPECT_GT(Runs(gpu), 0);
      // Columns whose centres lie on a triangle edge may go either way.
      EXPECT_LE(diff, 2 * (gpu.GetSizeX() + gpu.GetSizeY()));
    }
  }
}

TEST_F(GpuLdni, MultisampleAndPartGroupsKeepTheRuns) {
  core::Mesh two = ComparisonMeshes()[2];
  const core::Vector3d size(0.25, 0.25, 0.25);
  core::LDNI single, multi, parts;
  ASSERT_TRUE(rasterizer->GenerateLDNI(two, single, size, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(rasterizer->GenerateLDNI(two, parts, size, core::Matrix4d(), 1, 1.0, false, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(DifferingColumns(single, parts, 0), 0);
  // Four hardware samples: the same grid (tolerance 1/8 of a voxel here) and
  // grey run ends measured by coverage.
  ASSERT_TRUE(rasterizer->GenerateLDNI(two, multi, size, core::Matrix4d(), 4, 1.0, true, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(multi.IsValid());
  EXPECT_GT(Runs(multi), 0);
  for (const auto* r : multi.GetElements())
    for (; r; r = r->next) {
      EXPECT_LE(r->start, r->end);
      EXPECT_GE(r->grayIn, 0);
      EXPECT_LE(r->grayIn, 255);
    }
}

TEST_F(GpuLdni, SideLdnisAreRebuiltOnTheirOwnAxes) {
  core::Mesh box = test_meshes::Box({0.3, 0.6, 0.2}, {2.7, 1.4, 3.1});
  const core::Vector3d size(0.25, 0.25, 0.25);
  core::LDNI z, a, b;
  ASSERT_TRUE(rasterizer->GenerateLDNI(box, z, size, core::Matrix4d(), 1, 1.0, true, nullptr, &a, &b, 0));
  ASSERT_TRUE(a.IsValid());
  ASSERT_TRUE(b.IsValid());
  // x view: pixels along y and z, layers along x; y view: x and z, layers along y.
  EXPECT_EQ(a.GetSizeX(), z.GetSizeY());
  EXPECT_EQ(a.GetSizeY(), z.GetSizeZ());
  EXPECT_EQ(a.GetSizeZ(), z.GetSizeX());
  EXPECT_EQ(b.GetSizeX(), z.GetSizeX());
  EXPECT_EQ(b.GetSizeY(), z.GetSizeZ());
  EXPECT_EQ(b.GetSizeZ(), z.GetSizeY());
  EXPECT_EQ(a.offsetX, z.offsetY);
  EXPECT_EQ(a.offsetY, z.offsetZ);
  EXPECT_EQ(a.offsetZ, z.offsetX);
  EXPECT_EQ(b.offsetX, z.offsetX);
  EXPECT_EQ(b.offsetY, z.offsetZ);
  EXPECT_EQ(b.offsetZ, z.offsetY);
  EXPECT_GT(Runs(a), 0);
  EXPECT_GT(Runs(b), 0);
  // A second call gives the same side LDNIs: nothing stale is united into
  // them or mirrored back.
  core::LDNI z2, a2 = a, b2 = b;
  ASSERT_TRUE(rasterizer->GenerateLDNI(box, z2, size, core::Matrix4d(), 1, 1.0, true, nullptr, &a2, &b2, 0));
  EXPECT_EQ(DifferingColumns(a, a2, 0), 0);
  EXPECT_EQ(DifferingColumns(b, b2, 0), 0);
  // A side LDNI of another size from an earlier call is replaced, not united.
  core::LDNI stale;
  stale.SetSize(3, 3, 3);
  ASSERT_TRUE(rasterizer->GenerateLDNI(box, z2, size, core::Matrix4d(), 1, 1.0, true, nullptr, &stale, nullptr, 0));
  EXPECT_EQ(DifferingColumns(a, stale, 0), 0);
}

TEST_F(GpuLdni, DeepPixelsAndEmptyBoundsAreReported) {
  // 300 stacked squares over one column: more fragments than the stencil counts.
  core::Mesh stack;
  for (int k = 0; k < 300; ++k) {
    const double zk = 0.01 * k;
    const int base = static_cast<int>(stack.GetVertices().size());
    stack.AddVertex(0, 0, zk);
    stack.AddVertex(1, 0, zk);
    stack.AddVertex(1, 1, zk);
    stack.AddVertex(0, 1, zk);
    stack.AddFace(base, base + 1, base + 2);
    stack.AddFace(base, base + 2, base + 3);
  }
  core::LDNI ldni;
  std::string log = CaptureCoreLog([&] {
    rasterizer->GenerateLDNI(stack, ldni, {0.5, 0.5, 0.5}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 0);
  });
  EXPECT_NE(log.find("more than 255 fragments"), std::string::npos) << log;

  core::Mesh cube = test_meshes::UnitCube();
  const core::BoundingBox beside({5, 5, 0}, {6, 6, 1});
  log = CaptureCoreLog([&] {
    EXPECT_FALSE(rasterizer->GenerateLDNI(cube, ldni, {0.5, 0.5, 0.5}, core::Matrix4d(), 1, 1.0, true, &beside,
                                          nullptr, nullptr, 0));
  });
  EXPECT_NE(log.find("bound empty"), std::string::npos);
}

}  // namespace

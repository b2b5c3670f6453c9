// LDNI pieces no tool reaches on its own: emptying the TAA sample columns,
// the TAA build with surface information (through the CPU generator), and the
// machine configuration's pixel size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/base/core_settings.h"
#include "core/io/config_file_handler.h"
#include "core/test_meshes.h"
#include "ldni/TAA/taa_column_accumulator.h"
#include "ldni/TAA/taa_gpu_op.h"
#include "ldni/gen_ldni_taa.h"
#include "ldni/ldni.h"
#include "ldni/sphere_union.h"
#include "ldni/voxel_object.h"
#include "ldni/ldni_test_support.h"

namespace {

using ldni_test::LayerSample;

// An entry sample cleared away leaves its exit without a partner: no run,
// where the same two samples otherwise pair into one.
TEST(LdniPieces, ClearColumnsDropsPendingSamples) {
  const int size[3] = {2, 1, 10};
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "cleared" : "kept");
    core::TaaColumnAccumulator columns;
    columns.Init(size, 0, 1);
    columns.AddLayerSamples({LayerSample(7, true, 2.0f), LayerSample(3, true, 1.0f)});
    if (clear) {
      columns.ClearColumns();
      for (const auto& c : columns.GetColumns()) EXPECT_TRUE(c.empty());
      EXPECT_EQ(columns.GetColumns().size(), 2u);
    }
    columns.AddLayerSamples({LayerSample(9, false, 5.7f), LayerSample(0, false, -1.0f)});
    columns.MergeSamples();
    EXPECT_EQ(columns.GetRuns()[0].size(), clear ? 0u : 1u);
  }
}

// One pixel, 40 layers: the first run of a pixel is kept apart from the node
// array, every further separate run takes one node and a run that merges
// takes none; a full array grows instead of refusing the sphere.
TEST(LdniPieces, SphereRunPoolFreeRoom) {
  core::SphereRunPool pool;
  pool.Init(1, 1, 40, 1, 1);  // room for one column and one run per pixel
  EXPECT_EQ(pool.FreeRoom(), 2);
  const std::uint64_t h1 = std::uint64_t(1) << 32;  // a column of half height 1 at (0, 0)
  struct Step {
    const char* name;
    int z;
    std::int64_t room;
  };
  const std::vector<Step> steps = {
      {"firstRun", 1, 2}, {"secondRun", 20, 1}, {"sameAgain", 20, 1}, {"thirdRun", 30, 0}};
  for (const Step& s : steps) {
    ASSERT_TRUE(pool.Insert(core::PackVoxel(0, 0, s.z, 0), {h1}));
    EXPECT_EQ(pool.FreeRoom(), s.room) << s.name;
  }
  // No room left: the array grows, and the run still merges into 19..21.
  ASSERT_TRUE(pool.Insert(core::PackVoxel(0, 0, 21, 0), {h1}));
  EXPECT_GT(pool.FreeRoom(), 0);
  core::LDNI written;
  pool.WriteTo(written);
  std::vector<std::pair<int, int>> runs;
  for (const auto* e = written.GetElements()[0]; e; e = e->next) runs.emplace_back(e->start, e->end);
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 2}, {19, 22}, {29, 31}}));
}

using ldni_test::SettingsGuard;

// With surface information every run of a box enters through one of the two
// bottom triangles and leaves through one of the two top ones, with the
// normals of those faces.
TEST(LdniPieces, TaaBuildWithSurfaceInformation) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  core::SetCpuRenderMode(1);
  core::Mesh box = test_meshes::Box({0.23, 0.31, 0.17}, {1.42, 1.36, 1.28});
  box.ComputeFaceNormals(true, false);
  const auto& normals = box.GetFaceNormals();
  core::LDNI ldni;
  ASSERT_TRUE(core::GenLdniTAA::CpuGenLDNI(box, ldni, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, nullptr, true, true));
  int runs = 0;
  for (const core::LDNI::RangeElement* e : ldni.GetElements()) {
    for (; e; e = e->next) {
      ++runs;
      ASSERT_GE(e->faceIn, 0);
      ASSERT_GE(e->faceOut, 0);
      ASSERT_LT(e->faceIn, static_cast<int>(normals.size()));
      ASSERT_LT(e->faceOut, static_cast<int>(normals.size()));
      EXPECT_LT(normals[e->faceIn].z, -0.99) << "entry face " << e->faceIn;
      EXPECT_GT(normals[e->faceOut].z, 0.99) << "exit face " << e->faceOut;
      EXPECT_LE(e->normalIn[2], -126);
      EXPECT_GE(e->normalOut[2], 126);
      EXPECT_EQ(e->normalIn[0], 0);
      EXPECT_EQ(e->normalOut[1], 0);
    }
  }
  // One run per pixel whose centre lies over the box.
  int inside = 0;
  for (int y = 0; y < ldni.GetSizeY(); ++y)
    for (int x = 0; x < ldni.GetSizeX(); ++x) {
      const double px = (ldni.GetOffsetX() + x + 0.5) * 0.1, py = (ldni.GetOffsetY() + y + 0.5) * 0.1;
      inside += px > 0.23 && px < 1.42 && py > 0.31 && py < 1.36;
    }
  EXPECT_EQ(inside, 12 * 11);
  EXPECT_EQ(runs, inside);
}

// The pixel size is the platform size over the image resolution on each axis.
TEST(LdniPieces, ConfigPixelSize) {
  struct Case {
    const char* px;
    const char* rx;
    const char* py;
    const char* ry;
    double x, y;
  };
  const std::vector<Case> cases = {{"120", "1920", "68", "1080", 0.0625, 68.0 / 1080},
                                   {"192", "3840", "120.96", "2400", 0.05, 0.0504}};
  for (const Case& c : cases) {
    ConfigFileHandler ini;
    ini.SetString("Layer thickness", "0.05", "MACHINE SETTINGS");
    ini.SetString("Platform size x", c.px, "MACHINE SETTINGS");
    ini.SetString("Image resolution x", c.rx, "MACHINE SETTINGS");
    ini.SetString("Platform size y", c.py, "MACHINE SETTINGS");
    ini.SetString("Image resolution y", c.ry, "MACHINE SETTINGS");
    ini.SetString("Anti-aliasing", "4x", "MACHINE SETTINGS");
    ini.SetString("Scale in x", "1", "SCALING");
    ini.SetString("Scale in y", "1", "SCALING");
    ini.SetString("Scale in z", "1", "SCALING");
    core::VoxelObjectConfig config;
    ASSERT_TRUE(config.SetFrom(ini)) << c.px;
    EXPECT_NEAR(config.GetPixelSize().x, c.x, 1e-12);
    EXPECT_NEAR(config.GetPixelSize().y, c.y, 1e-12);
    EXPECT_NEAR(config.GetVoxelSize().z, 0.05, 1e-12);
  }
}

}  // namespace

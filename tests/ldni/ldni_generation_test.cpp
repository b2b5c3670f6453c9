// Voxelisation of generated meshes through the rasterizer with the GPU flag off.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <limits>
#include <tbb/parallel_for.h>

#include "core/core_settings.h"
#include "core/ldni/gen_ldni_taa.h"
#include "core/ldni/ldni.h"
#include "core/ldni/taa_ldni_builder_v2.h"
#include "core/ldni/voxel_object.h"
#include "core/test_meshes.h"
#include "ldni/solid_meshes.h"
#include "render/rasterizer.h"

namespace {

using core::LDNI;

// Restores the process-wide settings a test changes.
class SettingsGuard {
 public:
  SettingsGuard() : gpu_(core::IsGpuEnabled()), mode_(core::GetCpuRenderMode()) {}
  ~SettingsGuard() {
    core::SetGpuEnabled(gpu_);
    core::SetCpuRenderMode(mode_);
  }

 private:
  bool gpu_;
  int mode_;
};

struct Run {
  int start, end;
  bool operator==(const Run& o) const { return start == o.start && end == o.end; }
};

std::vector<Run> RunsOf(const LDNI& ldni, int x, int y) {
  std::vector<Run> runs;
  for (const LDNI::RangeElement* r = ldni.GetElements()[static_cast<std::size_t>(y) * ldni.GetSizeX() + x]; r;
       r = r->next)
    runs.push_back({r->start, r->end});
  return runs;
}

bool Generate(core::Mesh& mesh, LDNI& ldni, const core::Vector3d& voxel, int sampleCode) {
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) return false;
  return rasterizer.GenerateLDNI(mesh, ldni, voxel, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr,
                                 sampleCode);
}

// The grid rule for axis-aligned boxes: column i is solid when its centre lies
// inside the box; a run spans the slabs holding the bottom and the top face.
void ExpectBoxRuns(const LDNI& ldni, const std::vector<std::pair<core::Vector3d, core::Vector3d>>& boxes,
                   const core::Vector3d& v) {
  const int offX = ldni.GetOffsetX(), offY = ldni.GetOffsetY(), offZ = ldni.GetOffsetZ();
  int expectedSolid = 0, mismatches = 0;
  for (int y = 0; y < ldni.GetSizeY(); ++y) {
    for (int x = 0; x < ldni.GetSizeX(); ++x) {
      const double cx = (offX + x + 0.5) * v.x, cy = (offY + y + 0.5) * v.y;
      std::vector<Run> expected;
      for (const auto& box : boxes) {
        if (!(cx > box.first.x && cx < box.second.x && cy > box.first.y && cy < box.second.y)) continue;
        const int start = std::max(static_cast<int>(std::floor(box.first.z / v.z)) - offZ, 0);
        const int end = std::min(static_cast<int>(std::floor(box.second.z / v.z)) - offZ, ldni.GetSizeZ() - 1);
        expected.push_back({start, end});
      }
      if (!expected.empty()) ++expectedSolid;
      if (RunsOf(ldni, x, y) != expected) ++mismatches;
    }
  }
  EXPECT_GT(expectedSolid, 0);
  EXPECT_EQ(mismatches, 0);
}

TEST(LdniGeneration, BoxRunsFollowTheGridRuleInEveryModeAndPath) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  const core::Vector3d v(0.1, 0.1, 0.05);
  struct Case {
    core::Vector3d lo, hi;
    int expectedZShift;
  };
  const Case cases[] = {{{0.33, 0.12, 0.27}, {2.71, 1.93, 1.64}, 0},
                        {{-1.26, 0.43, 0.38}, {0.77, 1.17, 0.91}, 1}};
  for (const Case& c : cases) {
    for (int mode : {0, 1, 3}) {
      // 1: one geometry pass; 1101: one depth pass without geometry; 4: four jittered passes.
      for (int code : {1, 1101, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " code " + std::to_string(code));
        core::SetCpuRenderMode(mode);
        core::Mesh box = test_meshes::Box(c.lo, c.hi);
        LDNI ldni;
        ASSERT_TRUE(Generate(box, ldni, v, code));
        const core::TaaGrid grid = core::GenLdniTAA::ComputeGrid(box.GetBoundingBox(), v);
        EXPECT_EQ(grid.zShift, c.expectedZShift);
        EXPECT_EQ(ldni.GetSizeX(), grid.size[0]);
        EXPECT_EQ(ldni.GetSizeZ(), grid.size[2]);
        EXPECT_EQ(ldni.GetOffsetZ(), grid.offset[2]);
        EXPECT_DOUBLE_EQ(ldni.origin[0], c.lo.x);
        if (code == 4) {
          // Jittered renders blur the sides, never the run bounds of interior columns.
          const int x = ldni.GetSizeX() / 2, y = ldni.GetSizeY() / 2;
          const LDNI::RangeElement* r = ldni.FindElement(x, y, ldni.GetSizeZ() / 2);
          ASSERT_NE(r, nullptr);
          EXPECT_EQ(ldni.GetGray(*r, r->start), 255);
          continue;
        }
        ExpectBoxRuns(ldni, {{c.lo, c.hi}}, v);
        if (code == 1) {
          const LDNI::RangeElement* r = ldni.FindElement(ldni.GetSizeX() / 2, ldni.GetSizeY() / 2, 1);
          ASSERT_NE(r, nullptr);
          EXPECT_EQ(r->normalIn[2], -127);
          EXPECT_EQ(r->normalOut[2], 127);
          EXPECT_GE(r->faceIn, 0);
          EXPECT_GE(r->faceOut, 0);
        } else {
          EXPECT_EQ(ldni.GetElements()[static_cast<std::size_t>(ldni.GetSizeY() / 2) * ldni.GetSizeX() + 1]->faceIn,
                    -1);
        }
      }
    }
  }
}

TEST(LdniGeneration, SphereVolumeWithinOneVoxelShell) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  core::SetCpuRenderMode(3);
  const double radius = 4.0;
  core::Mesh sphere = solid_meshes::Sphere({1.3, -0.7, 5.2}, radius, 96, 48);
  const core::Vector3d v(0.1, 0.1, 0.05);
  for (int code : {1, 9}) {
    LDNI ldni;
    ASSERT_TRUE(Generate(sphere, ldni, v, code));
    const double volume = static_cast<double>(ldni.CountVoxels()) * v.x * v.y * v.z;
    const double meshVolume = sphere.GetVolume();
    const double shell = 4.0 * 3.14159265358979 * radius * radius * std::max(v.x, v.z);
    EXPECT_NEAR(volume, meshVolume, shell) << "code " << code;
    // A convex solid: every column holds exactly one run.
    int multiRun = 0;
    for (const LDNI::RangeElement* head : ldni.GetElements())
      if (head && head->next) ++multiRun;
    EXPECT_EQ(multiRun, 0);
  }
}

TEST(LdniGeneration, DisjointAndOverlappingBoxesAsOneOrSeveralParts) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  core::SetCpuRenderMode(1);
  const core::Vector3d v(0.1, 0.1, 0.1);
  const core::Vector3d a0(0.23, 0.31, 0.17), a1(1.42, 1.36, 1.28);
  const core::Vector3d b0(2.07, 0.33, 0.52), b1(3.18, 1.24, 2.46);
  core::Mesh two = test_meshes::Box(a0, a1);
  two.Append(test_meshes::Box(b0, b1));
  for (bool singlePart : {true, false}) {
    LDNI ldni;
    ASSERT_TRUE(core::GenLdniTAA::CpuGenLDNI(two, ldni, v, core::Matrix4d(), 1, nullptr, false, singlePart));
    ExpectBoxRuns(ldni, {{a0, a1}, {b0, b1}}, v);
  }
  // Overlapping parts rendered group by group come out as their union.
  const core::Vector3d c0(0.84, 0.62, 0.93), c1(1.87, 1.55, 2.12);
  core::Mesh overlapping = test_meshes::Box(a0, a1);
  overlapping.Append(test_meshes::Box(c0, c1));
  LDNI ldni;
  ASSERT_TRUE(core::GenLdniTAA::CpuGenLDNI(overlapping, ldni, v, core::Matrix4d(), 1, nullptr, false, false));
  const int offX = ldni.GetOffsetX(), offY = ldni.GetOffsetY(), offZ = ldni.GetOffsetZ();
  for (int y = 0; y < ldni.GetSizeY(); ++y)
    for (int x = 0; x < ldni.GetSizeX(); ++x)
      for (int z = 0; z < ldni.GetSizeZ(); ++z) {
        const double px = (offX + x + 0.5) * v.x, py = (offY + y + 0.5) * v.y, pz = (offZ + z + 0.5) * v.z;
        auto inside = [&](const core::Vector3d& lo, const core::Vector3d& hi) {
          return px > lo.x && px < hi.x && py > lo.y && py < hi.y && pz > lo.z && pz < hi.z;
        };
        if (inside(a0, a1) || inside(c0, c1)) {
          ASSERT_TRUE(ldni.Contains(x, y, z)) << x << "," << y << "," << z;
        }
      }
  // Several samples or geometry for a multi-part request are refused, LDNI untouched.
  LDNI untouched;
  EXPECT_FALSE(core::GenLdniTAA::CpuGenLDNI(two, untouched, v, core::Matrix4d(), 4, nullptr, false, false));
  EXPECT_FALSE(core::GenLdniTAA::CpuGenLDNI(two, untouched, v, core::Matrix4d(), 1, nullptr, true, false));
  EXPECT_FALSE(untouched.IsValid());
}

TEST(LdniGeneration, RefusesUnusableRequestsWithoutTouchingTheOutput) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  core::Mesh box = test_meshes::Box({0.2, 0.2, 0.2}, {1.3, 1.3, 1.3});
  LDNI ldni(2, 2, 2);
  ldni.SetPixelElements(0, 0, LDNI::RangeElement::Create(0, 1));
  const LDNI before(ldni);
  core::Mesh empty;
  EXPECT_FALSE(Generate(empty, ldni, {0.1, 0.1, 0.1}, 1));                 // empty bound
  EXPECT_FALSE(Generate(box, ldni, {0.1, 0.0, 0.1}, 1));                   // voxel size 0
  EXPECT_FALSE(Generate(box, ldni, {0.1, 0.1, 1.0 / 8192.0}, 1));          // > 8192 layers
  core::BoundingBox beside({5, 5, 0}, {6, 6, 1});
  EXPECT_FALSE(core::GenLdniTAA::CpuGenLDNI(box, ldni, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, &beside, true, true));
  // One far-away or infinite vertex once wrapped the int32 grid offset and
  // size, and the generator reported success with a truncated grid.
  const double far_values[] = {1e12, -1e12, 6e8 * 0.1, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (double far : far_values) {
    SCOPED_TRACE(far);
    core::Mesh stretched = box;
    stretched.SetVertex(0, {far, 0.2, 0.2});
    EXPECT_FALSE(Generate(stretched, ldni, {0.1, 0.1, 0.1}, 1));
    core::VoxelGShell shell;
    EXPECT_FALSE(core::GenLdniTAA::CpuGenVoxelGShell(stretched, shell, {0.1, 0.1, 0.1}, core::Matrix4d(), nullptr));
  }
  EXPECT_TRUE(ldni == before);
}

TEST(LdniGeneration, GpuFlagOnFailsCleanlyWithoutAContext) {
  SettingsGuard guard;
  core::SetGpuEnabled(true);
  core::Rasterizer local;
  EXPECT_FALSE(local.IsReady());
  EXPECT_FALSE(local.EnsureInit(false, true));
  core::Mesh box = test_meshes::Box({0.2, 0.2, 0.2}, {1.3, 1.3, 1.3});
  LDNI ldni;
  EXPECT_FALSE(local.GenerateLDNI(box, ldni, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                                  nullptr, 0));
  EXPECT_FALSE(ldni.IsValid());
  core::SetGpuEnabled(false);
  EXPECT_TRUE(local.IsReady());
  EXPECT_TRUE(local.EnsureInit(false, true));
}

TEST(LdniGeneration, ParallelCallsFromManyTasksAgree) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  core::SetCpuRenderMode(3);
  core::Mesh sphere = solid_meshes::Sphere({0.3, 0.2, 2.1}, 2.0, 48, 24);
  const core::Vector3d v(0.1, 0.1, 0.1);
  LDNI reference;
  ASSERT_TRUE(Generate(sphere, reference, v, 1));
  std::vector<LDNI> results(8);
  std::vector<core::Mesh> copies(results.size(), sphere);
  tbb::parallel_for(std::size_t(0), results.size(),
                    [&](std::size_t i) { Generate(copies[i], results[i], v, i % 2 ? 1 : 1101); });
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].IsValid());
    EXPECT_EQ(results[i].CountVoxels(), reference.CountVoxels());
    if (i % 2) {
      EXPECT_TRUE(results[i] == reference);
    }
  }
}

TEST(LdniGeneration, VoxelGShellRecordsBothSurfacesOfEveryColumn) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  core::SetCpuRenderMode(3);
  const core::Vector3d lo(0.33, 0.12, 0.27), hi(2.71, 1.93, 1.64), v(0.1, 0.1, 0.05);
  core::Mesh box = test_meshes::Box(lo, hi);
  core::VoxelGShell shell;
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  ASSERT_TRUE(r.GenVoxelGShell(box, shell, v, core::Matrix4d(), nullptr));
  EXPECT_EQ(shell.offset[2], 5);
  EXPECT_EQ(shell.size[2], 28);
  EXPECT_DOUBLE_EQ(shell.origin[0], lo.x);
  const std::size_t centre = static_cast<std::size_t>(shell.size[1] / 2) * shell.size[0] + shell.size[0] / 2;
  ASSERT_EQ(shell.gSurfles.counts[centre], 2u);
  const core::GSurfle* s = shell.gSurfles.Begin(centre);
  EXPECT_EQ(s[0].Depth(), 0);   // the bottom face, in the first layer
  EXPECT_EQ(s[1].Depth(), 27);  // the top face, in the last layer
  EXPECT_NE(s[0].Facing(), s[1].Facing());
  EXPECT_LT(box.GetFaceNormals()[s[0].triangle].z, 0.0);
  EXPECT_GT(box.GetFaceNormals()[s[1].triangle].z, 0.0);
  core::Mesh empty;
  EXPECT_FALSE(r.GenVoxelGShell(empty, shell, v, core::Matrix4d(), nullptr));
}

TEST(VoxelObject, MachineScaleAboutThePlacedBoxCentre) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  core::Mesh box = test_meshes::Box({0.0, 0.0, 0.0}, {1.0, 2.0, 3.0});
  const core::Matrix4d placement = core::Matrix4d::Translation(5.0, -1.0, 2.0);
  const core::Vector3d voxel(0.1, 0.1, 0.05);

  // A scale within 2^-52 of 1 leaves the voxel matrix equal to the object matrix.
  core::VoxelObject plain;
  ASSERT_TRUE(plain.Construct(&box, voxel, nullptr, nullptr, nullptr, placement, 1, {1.0, 1.0, 1.0 + 1e-17},
                              false, 1));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(plain.GetVoxelMatrix().m[k], placement.m[k]) << k;
  ASSERT_NE(plain.GetLDNI(), nullptr);
  EXPECT_EQ(plain.GetSideLdniA(), nullptr);

  // A real scale works about the centre of the placed box: the box centre
  // (0.5, 1, 1.5), placed at (5.5, 0, 3.5), stays there.
  core::VoxelObject scaled;
  ASSERT_TRUE(scaled.Construct(&box, voxel, nullptr, nullptr, nullptr, placement, 1, {1.0, 1.0, 1.01}, true, 1));
  const core::Vector3d moved = core::TransformPoint(scaled.GetVoxelMatrix(), core::Vector3d(0.5, 1.0, 1.5));
  EXPECT_NEAR(moved.x, 5.5, 1e-12);
  EXPECT_NEAR(moved.y, 0.0, 1e-12);
  EXPECT_NEAR(moved.z, 3.5, 1e-12);
  const core::Vector3d top = core::TransformPoint(scaled.GetVoxelMatrix(), core::Vector3d(0.5, 1.0, 3.0));
  EXPECT_NEAR(top.z, 3.5 + 1.5 * 1.01, 1e-12);
  EXPECT_NE(scaled.GetSideLdniA(), nullptr);
  EXPECT_NE(scaled.GetSideLdniB(), nullptr);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(scaled.GetObjectMatrix().m[k], placement.m[k]) << k;
}

TEST(LdniGeneration, GridAndPatternRules) {
  struct GridCase {
    double minZ, expectedOffset;
    int zShift;
  };
  for (const GridCase& c : {GridCase{3.7, 4, 1}, GridCase{3.3, 3, 0}, GridCase{4.0, 4, 0}, GridCase{3.5, 4, 1}}) {
    core::BoundingBox b({0, 0, c.minZ}, {1, 1, 9});
    const core::TaaGrid g = core::GenLdniTAA::ComputeGrid(b, {1, 1, 1});
    EXPECT_EQ(g.offset[2], c.expectedOffset) << c.minZ;
    EXPECT_EQ(g.zShift, c.zShift) << c.minZ;
  }
  EXPECT_EQ(core::GenLdniTAA::ComputeGrid(core::BoundingBox({0.2, 0, 0}, {1.05, 1, 1}), {0.1, 1, 1}).size[0], 9);
  EXPECT_EQ(core::GenLdniTAA::ComputeGrid(core::BoundingBox({0.2, 0, 0}, {1.04, 1, 1}), {0.1, 1, 1}).size[0], 8);
  EXPECT_EQ(core::GenLdniTAA::ComputeGrid(core::BoundingBox({0.21, 0, 0}, {0.22, 1, 1}), {0.1, 1, 1}).size[0], 1);

  core::JitterOffsets offsets;
  const std::pair<int, int> counts[] = {{0, 1}, {16, 16}, {17, 25}, {26, 36}, {100, 36}, {4, 4}};
  for (const auto& c : counts) EXPECT_EQ(core::GenLdniTAA::SelectSamplePattern(c.first, 0.1f, 0.1f, offsets), c.second);
  core::GenLdniTAA::SelectSamplePattern(4, 0.1f, 0.1f, offsets);
  EXPECT_FLOAT_EQ(offsets[2].first, -0.025f);
  EXPECT_FLOAT_EQ(offsets[2].second, 0.025f);
  const auto centre = core::GenLdniTAA::CentreJitterOffset(0.1f, 0.1f);
  EXPECT_EQ(centre.first, 0.0f);
  EXPECT_EQ(centre.second, 0.0f);
}

}  // namespace

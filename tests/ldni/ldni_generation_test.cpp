// Voxelisation of generated meshes through the rasterizer with the GPU flag off.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <limits>
#include <tbb/parallel_for.h>

#include "core/base/core_settings.h"
#include "core/test_meshes.h"
#include "ldni/gen_ldni_taa.h"
#include "ldni/ldni.h"
#include "ldni/solid_meshes.h"
#include "ldni/taa_ldni_builder_v2.h"
#include "ldni/voxel_object.h"
#include "render/rasterizer.h"
#include "ldni/ldni_test_support.h"

namespace {

using core::LDNI;

using ldni_test::SettingsGuard;

// A run is a closed interval of layers, so start == end means one layer.
struct Run {
  int start, end;
  bool operator==(const Run& o) const { return start == o.start && end == o.end; }
};

// Walks the linked chain of one column, stored row by row at y * sizeX + x, and keeps its order.
// An empty column gives an empty vector, so whole columns can be compared with ==.
std::vector<Run> RunsOf(const LDNI& ldni, int x, int y) {
  std::vector<Run> runs;
  for (const LDNI::RangeElement* r = ldni.GetElements()[static_cast<std::size_t>(y) * ldni.GetSizeX() + x]; r;
       r = r->next)
    runs.push_back({r->start, r->end});
  return runs;
}

// Uses the shared rasterizer and initialises it if it is not ready, so a test can run alone or
// after others. False means that either the initialisation or the generation failed.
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
  // The offsets turn local indices into positions on the world grid, in which the boxes are given.
  const int offX = ldni.GetOffsetX(), offY = ldni.GetOffsetY(), offZ = ldni.GetOffsetZ();
  int expectedSolid = 0, mismatches = 0;
  for (int y = 0; y < ldni.GetSizeY(); ++y) {
    for (int x = 0; x < ldni.GetSizeX(); ++x) {
      // With v.x = 0.1, offX = 3 and x = 0 the centre is at 0.35, just inside a box that begins at
      // 0.33.
      const double cx = (offX + x + 0.5) * v.x, cy = (offY + y + 0.5) * v.y;
      std::vector<Run> expected;
      for (const auto& box : boxes) {
        // A box side lying exactly on a column centre would make this strict test depend on
        // rounding. The boxes passed in by the tests avoid that: no x or y bound falls on 0.05,
        // 0.15 and so on.
        if (!(cx > box.first.x && cx < box.second.x && cy > box.first.y && cy < box.second.y)) continue;
        // A box from 0.38 to 0.91 with v.z = 0.05 has its faces in layers 7 and 18. On a grid that
        // begins at layer 8 these become -1 and 10, and the clamp turns the start into 0.
        const int start = std::max(static_cast<int>(std::floor(box.first.z / v.z)) - offZ, 0);
        const int end = std::min(static_cast<int>(std::floor(box.second.z / v.z)) - offZ, ldni.GetSizeZ() - 1);
        // Runs are compared in chain order, so boxes that share a column would have to be passed
        // from bottom to top with a gap between them.
        expected.push_back({start, end});
      }
      if (!expected.empty()) ++expectedSolid;
      if (RunsOf(ldni, x, y) != expected) ++mismatches;
    }
  }
  // Guards against an empty pass: if no column centre fell inside a box, zero mismatches would
  // prove nothing.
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
  // In layers of 0.05 the first box begins at 0.27 / 0.05 = 5.4, which rounds down to 5 and needs
  // no shift. The second begins at 7.6, which rounds up to 8, one above the layer holding its
  // bottom face, hence the shift of 1.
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
        // The origin keeps the exact lower bound of the box, while the offsets count whole voxels.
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
          // Normals are stored as signed bytes scaled by 127: the bottom face points along -z and
          // gives -127, the top face gives 127.
          EXPECT_EQ(r->normalIn[2], -127);
          EXPECT_EQ(r->normalOut[2], 127);
          EXPECT_GE(r->faceIn, 0);
          EXPECT_GE(r->faceOut, 0);
        } else {
          // Without a geometry pass no triangle is known for the run, so the face index stays at
          // -1.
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
    // One voxel has the volume 0.1 * 0.1 * 0.05 = 0.0005, so a sphere of about 268 fills roughly
    // 536,000 of them.
    const double volume = static_cast<double>(ldni.CountVoxels()) * v.x * v.y * v.z;
    const double meshVolume = sphere.GetVolume();
    // The tolerance is the sphere's surface times the larger voxel edge: about 201 * 0.1 = 20.1,
    // or 7.5 percent of the volume.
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
  // The boxes are apart in x (1.42 against 2.07), so no column meets both, and both ways of
  // rendering must give the same runs.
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
        // The check goes one way: a voxel whose centre lies in either box must be present, but
        // extra voxels are not reported. Runs span the slabs holding the faces, so the top at 2.12
        // fills layer 21 although its centre, 2.15, is outside.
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
  // The output starts with content, one run over layers 0 to 1, so that the comparison at the end
  // reveals a refused call that cleared or partly wrote it.
  LDNI ldni(2, 2, 2);
  ldni.SetPixelElements(0, 0, LDNI::RangeElement::Create(0, 1));
  const LDNI before(ldni);
  core::Mesh empty;
  EXPECT_FALSE(Generate(empty, ldni, {0.1, 0.1, 0.1}, 1));                 // empty bound
  EXPECT_FALSE(Generate(box, ldni, {0.1, 0.0, 0.1}, 1));                   // voxel size 0
  // The box is 1.1 high, which makes about 9011 layers of 1/8192.
  EXPECT_FALSE(Generate(box, ldni, {0.1, 0.1, 1.0 / 8192.0}, 1));          // > 8192 layers
  // This bound starts at 5 in x and y while the box ends at 1.3, so nothing is left to render.
  core::BoundingBox beside({5, 5, 0}, {6, 6, 1});
  EXPECT_FALSE(core::GenLdniTAA::CpuGenLDNI(box, ldni, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, &beside, true, true));
  // One far-away or infinite vertex once wrapped the int32 grid offset and
  // size, and the generator reported success with a truncated grid.
  const double far_values[] = {1e12, -1e12, 6e8 * 0.1, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (double far : far_values) {
    SCOPED_TRACE(far);
    // A fresh copy per value keeps the box intact for the next one.
    core::Mesh stretched = box;
    stretched.SetVertex(0, {far, 0.2, 0.2});
    EXPECT_FALSE(Generate(stretched, ldni, {0.1, 0.1, 0.1}, 1));
    core::VoxelGShell shell;
    EXPECT_FALSE(core::GenLdniTAA::CpuGenVoxelGShell(stretched, shell, {0.1, 0.1, 0.1}, core::Matrix4d(), nullptr));
  }
  EXPECT_TRUE(ldni == before);
}

TEST(LdniGeneration, GpuFlagOnFailsCleanlyBeforeInit) {
  SettingsGuard guard;
  core::SetGpuEnabled(true);
  // A local rasterizer is needed because the shared instance may already have been initialised by
  // another test.
  core::Rasterizer local;
  EXPECT_FALSE(local.IsReady());
  core::Mesh box = test_meshes::Box({0.2, 0.2, 0.2}, {1.3, 1.3, 1.3});
  LDNI ldni;
  // Not initialised: the GPU form is not reached.
  EXPECT_FALSE(local.GenerateLDNI(box, ldni, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                                  nullptr, 0));
  EXPECT_FALSE(ldni.IsValid());
  EXPECT_TRUE(local.EnsureInit(false, true));
  EXPECT_TRUE(local.IsReady());
  // Readiness must survive a change of the flag, and a repeated EnsureInit must succeed on an
  // instance that is already set up.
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
  // This serial call also initialises the shared rasterizer before the tasks below use it.
  ASSERT_TRUE(Generate(sphere, reference, v, 1));
  std::vector<LDNI> results(8);
  // The mesh is passed by non-const reference, so each task gets its own copy as well as its own
  // output; tasks then share neither.
  std::vector<core::Mesh> copies(results.size(), sphere);
  // Odd tasks use code 1 like the reference, even ones use 1101. The return value is dropped here;
  // the loop below finds failures through IsValid on the test's own thread.
  tbb::parallel_for(std::size_t(0), results.size(),
                    [&](std::size_t i) { Generate(copies[i], results[i], v, i % 2 ? 1 : 1101); });
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].IsValid());
    EXPECT_EQ(results[i].CountVoxels(), reference.CountVoxels());
    // Full equality is asked of the odd results alone: the even ones come from a depth pass
    // without geometry and lack the face data of the reference, so just their voxel counts are
    // compared.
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
  // The bottom is at 0.27 / 0.05 = 5.4, in layer 5, and the top at 1.64 / 0.05 = 32.8, in layer
  // 32. Layers 5 to 32 make 28.
  EXPECT_EQ(shell.offset[2], 5);
  EXPECT_EQ(shell.size[2], 28);
  EXPECT_DOUBLE_EQ(shell.origin[0], lo.x);
  const std::size_t centre = static_cast<std::size_t>(shell.size[1] / 2) * shell.size[0] + shell.size[0] / 2;
  // Must stop the test on failure, since both entries are read below.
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
  // The spacing of doubles just above 1 is 2^-52, about 2.2e-16, so 1.0 + 1e-17 is exactly 1.0.
  // The matrices can therefore be compared element by element without a tolerance.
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
  // The top face lies 1.5 above the box centre, so it moves to 3.5 + 1.515 = 5.015. Scaling about
  // the placed origin at z = 2 would give 2 + 3.03 = 5.03 and fail.
  const core::Vector3d top = core::TransformPoint(scaled.GetVoxelMatrix(), core::Vector3d(0.5, 1.0, 3.0));
  EXPECT_NEAR(top.z, 3.5 + 1.5 * 1.01, 1e-12);
  EXPECT_NE(scaled.GetSideLdniA(), nullptr);
  EXPECT_NE(scaled.GetSideLdniB(), nullptr);
  // The scale goes into the voxel matrix alone; the object matrix must still be the placement.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(scaled.GetObjectMatrix().m[k], placement.m[k]) << k;
}

TEST(LdniGeneration, GridAndPatternRules) {
  struct GridCase {
    double minZ, expectedOffset;
    int zShift;
  };
  // The offset is the lower bound rounded to the nearest layer, with halves going up. zShift is 1
  // when that rounding went up, as for 3.7 and 3.5, and 0 when the offset is still the floor, as
  // for 3.3 and 4.0.
  for (const GridCase& c : {GridCase{3.7, 4, 1}, GridCase{3.3, 3, 0}, GridCase{4.0, 4, 0}, GridCase{3.5, 4, 1}}) {
    core::BoundingBox b({0, 0, c.minZ}, {1, 1, 9});
    const core::TaaGrid g = core::GenLdniTAA::ComputeGrid(b, {1, 1, 1});
    EXPECT_EQ(g.offset[2], c.expectedOffset) << c.minZ;
    EXPECT_EQ(g.zShift, c.zShift) << c.minZ;
  }
  // Sizes are rounded too: an extent of 8.5 voxels gives 9 and one of 8.4 gives 8. A tenth of a
  // voxel would round to 0 but is raised to 1, so that a thin model keeps a column.
  EXPECT_EQ(core::GenLdniTAA::ComputeGrid(core::BoundingBox({0.2, 0, 0}, {1.05, 1, 1}), {0.1, 1, 1}).size[0], 9);
  EXPECT_EQ(core::GenLdniTAA::ComputeGrid(core::BoundingBox({0.2, 0, 0}, {1.04, 1, 1}), {0.1, 1, 1}).size[0], 8);
  EXPECT_EQ(core::GenLdniTAA::ComputeGrid(core::BoundingBox({0.21, 0, 0}, {0.22, 1, 1}), {0.1, 1, 1}).size[0], 1);

  core::JitterOffsets offsets;
  // Each pair is a requested count and the count used. Requests go up to the next square pattern,
  // so 17 becomes 25 and 26 becomes 36; 0 becomes one sample, and 100 is capped at 36.
  const std::pair<int, int> counts[] = {{0, 1}, {16, 16}, {17, 25}, {26, 36}, {100, 36}, {4, 4}};
  for (const auto& c : counts) EXPECT_EQ(core::GenLdniTAA::SelectSamplePattern(c.first, 0.1f, 0.1f, offsets), c.second);
  core::GenLdniTAA::SelectSamplePattern(4, 0.1f, 0.1f, offsets);
  // Four samples form a 2 x 2 pattern a quarter of a voxel from the centre: 0.1 / 4 = 0.025. Index
  // 2 lies on the negative x and positive y side.
  EXPECT_FLOAT_EQ(offsets[2].first, -0.025f);
  EXPECT_FLOAT_EQ(offsets[2].second, 0.025f);
  const auto centre = core::GenLdniTAA::CentreJitterOffset(0.1f, 0.1f);
  EXPECT_EQ(centre.first, 0.0f);
  EXPECT_EQ(centre.second, 0.0f);
}

}  // namespace

namespace {

// The single-pass G builder as one serial pass in index order: each
// unbalanced pair is measured against the chains written so far. The builder
// runs independent pixels in parallel; it must give exactly these chains.
std::vector<LDNI::RangeElement*> SerialChainsFromGSurfles(const core::GSurfleBuffer& buffer,
                                                          const core::Mesh& mesh, int sx, int sy, int sz,
                                                          int zShift) {
  // Holds one chain head per pixel, null where the pixel has no run. The elements are raw pointers
  // that the caller must release with FreeList.
  std::vector<LDNI::RangeElement*> heads(static_cast<std::size_t>(sx) * sy, nullptr);
  // The low 15 bits of a word hold the layer and the top bit the facing: 0x8005 is layer 5 with
  // facing 1. A layer of 0x7FFF marks an entry without a surface, whatever its facing bit.
  auto layer = [](std::uint16_t w) { return w & 0x7FFF; };
  auto facing = [](std::uint16_t w) { return w >> 15; };
  auto valid = [](std::uint16_t w) { return (w & 0x7FFF) != 0x7FFF; };
  // Counts the layers of s..e that the chain at (x, y) already fills: a run 3..8 against 5..12
  // gives 4. Stopping at r->start > e relies on ascending runs. Pixels outside the grid give -1,
  // which never exceeds the threshold; pixels not yet visited have no chain and give 0.
  auto coverage = [&](int x, int y, int s, int e) {
    if (x < 0 || y < 0 || x >= sx || y >= sy) return -1;
    int c = 0;
    for (const LDNI::RangeElement* r = heads[static_cast<std::size_t>(y) * sx + x]; r && r->start <= e; r = r->next)
      c += std::max(0, std::min(r->end, e) - std::max(r->start, s) + 1);
    return c;
  };
  // The cast truncates toward zero, so 0.5 becomes 63. An index beyond the mesh's faces gives a
  // zero normal instead of an out-of-range read.
  auto normal = [&](std::uint32_t f, std::int8_t out[3]) {
    const core::Vector3d n = f < mesh.GetFaceNormals().size() ? mesh.GetFaceNormals()[f] : core::Vector3d(0, 0, 0);
    out[0] = static_cast<std::int8_t>(static_cast<int>(n.x * 127.0));
    out[1] = static_cast<std::int8_t>(static_cast<int>(n.y * 127.0));
    out[2] = static_cast<std::int8_t>(static_cast<int>(n.z * 127.0));
  };
  for (int y = 0; y < sy; ++y)
    for (int x = 0; x < sx; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * sx + x;
      const int count = static_cast<int>(buffer.counts[p]);
      if (count < 2) continue;
      const core::GSurfle* s = buffer.Begin(p);
      LDNI::RangeElement* last = nullptr;
      int i = 0;
      while (i < count && valid(s[i].word)) {
        // These defaults stand for a surfle without a partner. It closes on itself, so its facing
        // cannot differ from its own and it is never accepted.
        int close = i, next = i + 1;
        bool balanced = false;
        if (i + 1 < count && valid(s[i + 1].word)) {
          // Matches surfaces like brackets: the facing of the first opens, the other closes.
          // Facings 0, 0, 1, 1 give depths 1, 2, 1, 0, so nested shells become one run from the
          // first to the fourth.
          int depth = 1, k = i + 1;
          for (; k < count; ++k) {
            // Steps back to the last valid surfle, so that an unbalanced group never closes on an
            // entry without a surface.
            if (!valid(s[k].word)) {
              --k;
              break;
            }
            depth += facing(s[k].word) == facing(s[i].word) ? 1 : -1;
            if (depth == 0) {
              balanced = true;
              break;
            }
            if (k == count - 1) break;
          }
          close = std::min(k, count - 1);
          next = close + 1;
        }
        // Layers are moved down by zShift and clamped to the grid: layer 0 with a shift of 1 would
        // be -1 and starts at 0 instead.
        const int start = std::max(layer(s[i].word) - zShift, 0);
        const int end = std::min(layer(s[close].word) - zShift, sz - 1);
        bool accept = balanced;
        // Facings 0, 0, 1 end at depth 1. The ends still face opposite ways, so the pair may be a
        // real run with one surface too many, and a neighbour has to support it.
        if (!balanced && facing(s[close].word) != facing(s[i].word) && start <= end) {
          // For layers 4 to 14 the threshold is 9, so a single neighbour must fill at least 10 of
          // the 11 layers; coverage is not added up over neighbours. In this visiting order just
          // the left and the previous-row pixel can have chains, which makes the result depend on
          // the order.
          const int threshold = static_cast<int>((end - start) * 0.9);
          for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
            if (coverage(x + dx, y + dy, start, end) > threshold) {
              accept = true;
              break;
            }
        }
        // Even a balanced pair can be empty after clamping: with sz = 40 and a shift of 1, a pair
        // at layer 43 starts at 42 but ends at 39, and is dropped.
        if (accept && start <= end) {
          const std::uint32_t entry = s[i].triangle & 0x7FFFFFFFu, exit = s[close].triangle & 0x7FFFFFFFu;
          // Runs that overlap or touch are joined: after a run ending at 5, one starting at 6
          // extends it. The entry face stays that of the first pair, while the exit face is taken
          // from the newest.
          if (last && last->end >= start - 1) {
            last->end = std::max(last->end, end);
            last->faceOut = static_cast<std::int32_t>(exit);
            normal(exit, last->normalOut);
          } else {
            LDNI::RangeElement* e = LDNI::RangeElement::Create(start, end);
            e->faceIn = static_cast<std::int32_t>(entry);
            normal(entry, e->normalIn);
            e->faceOut = static_cast<std::int32_t>(exit);
            normal(exit, e->normalOut);
            (last ? last->next : heads[p]) = e;
            last = e;
          }
        }
        // The whole group is consumed, accepted or not; its inner surfles are not tried again as
        // starts.
        i = next;
      }
    }
  return heads;
}

}  // namespace

TEST(LdniGeneration, GSurfleBuilderMatchesOneSerialPass) {
  // Random columns with many unbalanced pairs, so that support chains run
  // across rows and columns; several thread counts.
  const int sx = 61, sy = 47, sz = 40, zShift = 1;
  core::Mesh mesh = solid_meshes::Sphere({0, 0, 0}, 1.0, 16, 9);
  mesh.ComputeFaceNormals(false, false);
  const std::uint32_t faces = static_cast<std::uint32_t>(mesh.GetFaceCount());
  // The fixed seed gives the same columns on each run, so a difference can be reproduced.
  std::mt19937 rng(17);
  std::vector<int> counts(static_cast<std::size_t>(sx) * sy);
  for (int& c : counts) c = static_cast<int>(rng() % 9);
  core::GSurfleBuffer buffer;
  buffer.Allocate(counts);
  for (std::size_t p = 0; p < counts.size(); ++p) {
    core::GSurfle* s = buffer.Begin(p);
    for (int k = 0; k < counts[p]; ++k) {
      // Goes up to layer sz + 3, so that some pairs reach past the top and exercise the clamping.
      const int layer = static_cast<int>(rng() % (sz + 4));
      const bool empty = rng() % 23 == 0;
      s[k].word = empty ? 0xFFFF : static_cast<std::uint16_t>(layer | ((rng() % 2) << 15));
      s[k].triangle = static_cast<std::uint32_t>(rng() % (faces + 2));  // a few name no face
    }
    // Both passes read a column from front to back, so the random entries must be put in order
    // first.
    std::sort(s, s + counts[p]);
  }
  std::vector<LDNI::RangeElement*> expected = SerialChainsFromGSurfles(buffer, mesh, sx, sy, sz, zShift);
  std::size_t runs = 0;
  for (auto* h : expected)
    for (auto* r = h; r; r = r->next) ++runs;
  EXPECT_GT(runs, 1000u);
  const int offset[3] = {0, 0, 0}, size[3] = {sx, sy, sz};
  const int previous = core::GetMaxParallelism();
  for (int threads : {1, 3, 16}) {
    core::SetMaxParallelism(threads);
    core::TaaLdniBuilderV2 builder({0.1, 0.1, 0.1}, offset, size, zShift, 1);
    LDNI ldni;
    builder.BuildLDNIFromGSurfles(buffer, mesh, ldni);
    int differing = 0;
    for (std::size_t p = 0; p < expected.size(); ++p) {
      const LDNI::RangeElement* a = expected[p];
      const LDNI::RangeElement* b = ldni.GetElements()[p];
      for (; a && b; a = a->next, b = b->next)
        if (*a != *b) ++differing;
      // A chain that is longer than the other leaves one pointer set, so missing and extra runs
      // are counted as well.
      if (a || b) ++differing;
    }
    EXPECT_EQ(differing, 0) << threads << " threads";
  }
  core::SetMaxParallelism(previous);
  for (auto* h : expected) LDNI::RangeElement::FreeList(h);
}

// The support tool's two voxelisations (face column grid, one-pass geometry
// LDNI) under the parallel render modes against the plain indexed loop at one
// thread: closed, open, thin-walled and flat input, placed by a rotation.
TEST(LdniGeneration, GeometryPassesMatchThePlainModeAtAnyThreadCount) {
  SettingsGuard guard;
  core::SetGpuEnabled(false);
  const int previousThreads = core::GetMaxParallelism();
  struct Shape {
    std::string name;
    core::Mesh mesh;
  };
  std::vector<Shape> shapes;
  shapes.push_back({"sphere", solid_meshes::Sphere({0.2, -0.1, 1.3}, 1.0, 160, 80)});
  core::Mesh open = test_meshes::OpenBox();
  for (auto& p : open.GetVertices()) p = p * 1.7;
  shapes.push_back({"open box", open});
  // Walls thinner than a layer (0.05) and than a column (0.07).
  shapes.push_back({"thin in z", test_meshes::Box({0.1, 0.2, 0.51}, {1.3, 1.1, 0.53})});
  shapes.push_back({"thin in x", test_meshes::Box({0.61, 0.2, 0.1}, {0.64, 1.1, 1.2})});
  core::Mesh flat = test_meshes::Grid(9);
  for (auto& p : flat.GetVertices()) p = {p.x * 0.13, p.y * 0.11, 0.4};
  shapes.push_back({"flat", flat});
  const core::Matrix4d model = core::Matrix4d::Rotation({0.3, -0.2, 1.0}, 0.4);
  const core::Vector3d shellVoxel(0.068, 0.068, 0.05), ldniVoxel(0.07, 0.07, 0.05);
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  for (Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Has to be set again for each shape, because the loops below leave another mode and thread
    // count behind.
    core::SetCpuRenderMode(0);
    core::SetMaxParallelism(1);
    core::VoxelGShell expectedShell;
    LDNI expected;
    const bool shellMade = r.GenVoxelGShellCpu(shape.mesh, expectedShell, shellVoxel, model, nullptr);
    const bool ldniMade = r.GenerateLDNICpu(shape.mesh, expected, ldniVoxel, model, 1, true, nullptr);
    // The flat sheet encloses no volume, so it may give no result at all; for it the other modes
    // need just match the outcome found here.
    if (shape.name != "flat") {
      ASSERT_TRUE(shellMade && ldniMade);
      EXPECT_GT(expected.CountVoxels(), 0);
    }
    for (int mode : {3, 1})
      for (int threads : {1, 4, 16}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(threads) + " threads");
        core::SetCpuRenderMode(mode);
        core::SetMaxParallelism(threads);
        core::VoxelGShell shell;
        LDNI ldni;
        ASSERT_EQ(r.GenVoxelGShellCpu(shape.mesh, shell, shellVoxel, model, nullptr), shellMade);
        ASSERT_EQ(r.GenerateLDNICpu(shape.mesh, ldni, ldniVoxel, model, 1, true, nullptr), ldniMade);
        EXPECT_TRUE(ldni == expected);
        const core::GSurfleBuffer& a = shell.gSurfles;
        const core::GSurfleBuffer& b = expectedShell.gSurfles;
        EXPECT_EQ(a.counts, b.counts);
        EXPECT_EQ(a.offsets, b.offsets);
        // Must stop the test on failure, since the loop indexes both arrays by the length of the
        // first.
        ASSERT_EQ(a.surfles.size(), b.surfles.size());
        int differing = 0;
        for (std::size_t k = 0; k < a.surfles.size(); ++k)
          if (a.surfles[k].word != b.surfles[k].word || a.surfles[k].triangle != b.surfles[k].triangle) ++differing;
        EXPECT_EQ(differing, 0);
      }
  }
  core::SetMaxParallelism(previousThreads);
}

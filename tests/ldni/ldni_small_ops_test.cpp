// Two LDNI helpers no caller reaches: the mirror along y and the memory size.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh/mesh.h"
#include "ldni/ldni.h"
#include "ldni/sphere_union.h"
#include "ldni/voxel_pos.h"
#include "ldni/voxel_sets.h"

namespace {

using namespace ldni_test;

// Mirroring along y maps voxel (x, y, z) to (x, sizeY - 1 - y, z); twice is
// the identity; grids of one row or no column stay as they are.
TEST(LdniSmallOps, FlipYMirrorsRows) {
  struct Case {
    const char* name;
    int sx, sy, sz;
    VoxelSetT voxels;
  };
  VoxelSetT odd = Box(0, 0, 0, 1, 1, 2);
  odd.insert({3, 4, 1});
  odd.insert({2, 2, 0});
  const std::vector<Case> cases = {
      {"oddRows", 4, 5, 3, odd},
      {"evenRows", 3, 4, 6, Box(1, 0, 2, 2, 1, 5)},
      {"oneRow", 5, 1, 2, Box(0, 0, 0, 2, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LDNI l = FromVoxels(c.sx, c.sy, c.sz, c.voxels);
    l.FlipY();
    VoxelSetT mirrored;
    for (const auto& [x, y, z] : c.voxels) mirrored.insert({x, c.sy - 1 - y, z});
    EXPECT_EQ(ToVoxels(l), mirrored);
    l.FlipY();
    EXPECT_EQ(ToVoxels(l), c.voxels);
  }
}

// The pixel slots plus one run record per run.
TEST(LdniSmallOps, MemorySizeCountsSlotsAndRuns) {
  VoxelSetT twoRuns = Box(0, 0, 0, 0, 0, 1);
  twoRuns.insert({0, 0, 4});  // a second run in the same column
  struct Case {
    const char* name;
    int sx, sy;
    VoxelSetT voxels;
    size_t runs;
  };
  const std::vector<Case> cases = {
      {"empty", 3, 2, {}, 0},
      {"fourColumns", 3, 2, Box(0, 0, 0, 1, 1, 3), 4},
      {"twoRunsOneColumn", 3, 2, twoRuns, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LDNI l = FromVoxels(c.sx, c.sy, 6, c.voxels);
    EXPECT_EQ(l.GetMemorySize(), c.sx * c.sy * sizeof(LDNI::RangeElement*) + c.runs * sizeof(LDNI::RangeElement));
  }
}


// The mean z of the corners of the listed faces, with the corner count;
// indices outside the mesh are skipped; nothing listed gives 0 and NaN.
TEST(LdniSmallOps, MeanFaceVertexZ) {
  core::Mesh m;
  m.AddVertex(0, 0, 1);
  m.AddVertex(1, 0, 2);
  m.AddVertex(0, 1, 3);
  m.AddVertex(1, 1, 10);
  m.AddFace(0, 1, 2);
  m.AddFace(1, 3, 2);
  struct Case {
    std::vector<int> faces;
    int count;
    double mean;
  };
  for (const Case& c : std::vector<Case>{{{0}, 3, 2.0}, {{0, 1}, 6, 21.0 / 6}, {{1, 7, -1}, 3, 5.0}, {{0, 0}, 6, 2.0}}) {
    const auto [count, mean] = core::MeanFaceVertexZ(m, c.faces);
    EXPECT_EQ(count, c.count);
    EXPECT_DOUBLE_EQ(mean, c.mean);
  }
  const auto [count, mean] = core::MeanFaceVertexZ(m, {});
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(std::isnan(mean));
}


// Keys pack x, y, z and the axis as 16-bit two's complement fields from bit 0
// up; decoding a key gives the position back, negative coordinates included.
TEST(LdniSmallOps, VoxelPosKeyRoundTrip) {
  struct Case {
    int x, y, z, axis;
    std::uint64_t key;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 0},
      {1, 2, 3, 1, 0x0001000300020001ull},
      {-1, 0, 5, 3, 0x000300050000FFFFull},
      {32767, -32768, -2, 2, 0x0002FFFE80007FFFull},
  };
  for (const Case& c : cases) {
    const core::VoxelPos p(c.x, c.y, c.z, c.axis);
    EXPECT_EQ(p.Key(), c.key);
    const core::VoxelPos q = core::VoxelPos::FromKey(c.key);
    EXPECT_EQ(q.x, c.x);
    EXPECT_EQ(q.y, c.y);
    EXPECT_EQ(q.z, c.z);
    EXPECT_EQ(q.axis, c.axis);
  }
}

}  // namespace

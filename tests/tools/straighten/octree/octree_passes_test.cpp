// The octree's single passes: scan conversion and consolidation on their
// own, the removal of small groups of marked edges, and the grid-snapped
// input written as OFF.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "tests/tools/straighten/octree/octree_fixtures.h"
#include "tools/straighten/octree/octree_repair.h"

namespace octree_repair {
namespace {

// A big box and a small one far from it, repaired after the given ratio's
// component removal: the output's points and the number of groups removed.
struct Outcome {
  int64_t removed;
  double maxX;
  size_t faces;
};
Outcome RepairTwoBoxes(float ratio) {
  Points pts;
  Faces faces;
  AddBox(pts, faces, 0, 0, 0, 10, 10, 10);
  AddBox(pts, faces, 30, 30, 30, 33, 33, 33);
  MemReader reader(pts, faces, 0.8f);
  const float none[3] = {0, 0, 0};
  Octree octree(&reader, 6, none, ratio, 0.0f);
  EXPECT_EQ(octree.ScanConvertOnly(), RepairStatus::kOk);
  octree.ConsolidateOnly();
  Outcome out{octree.RemoveSmallComponents(), 0, 0};
  Points outP;
  Faces outF;
  // The reader is spent: the repair goes on from the tree as it stands.
  EXPECT_EQ(octree.Repair(nullptr, &outP, &outF), RepairStatus::kOk);
  for (const auto& p : outP) out.maxX = std::max(out.maxX, p[0]);
  out.faces = outF.size();
  return out;
}

TEST(OctreePasses, SmallComponentsAreRemovedBelowTheRatio) {
  const Outcome removed = RepairTwoBoxes(1.0f);
  EXPECT_EQ(removed.removed, 1);
  EXPECT_GT(removed.faces, 0u);
  EXPECT_LT(removed.maxX, 11.0);  // only the big box is left
  const Outcome kept = RepairTwoBoxes(0.0f);
  EXPECT_EQ(kept.removed, 0);
  EXPECT_GT(kept.maxX, 32.0);
  EXPECT_GT(kept.faces, removed.faces);
}

TEST(OctreePasses, GridModelIsTheSnappedInput) {
  Points pts;
  Faces faces;
  AddBox(pts, faces, 0, 0, 0, 1, 2, 3);
  MemReader reader(pts, faces, 0.8f);
  const float none[3] = {0, 0, 0};
  Octree octree(&reader, 4, none, 1.0f, 0.0f);
  const std::string path = testing::TempDir() + "octree_grid_model_" + std::to_string(::getpid()) + ".off";
  ASSERT_EQ(octree.WriteGridModel(path), RepairStatus::kOk);
  std::ifstream in(path);
  std::string magic;
  size_t nv = 0, nf = 0, ne = 0;
  in >> magic >> nv >> nf >> ne;
  EXPECT_EQ(magic, "OFF");
  EXPECT_EQ(nv, 36u);
  EXPECT_EQ(nf, 12u);
  // Corners are whole grid units inside the grid; the longest side spans at
  // most the grid and the snapped box keeps its proportions 1 : 2 : 3.
  long long lo[3] = {1 << 30, 1 << 30, 1 << 30}, hi[3] = {-1, -1, -1};
  for (size_t i = 0; i < nv; ++i) {
    for (int k = 0; k < 3; ++k) {
      long long g = -1;
      ASSERT_TRUE(in >> g);
      EXPECT_GE(g, 0);
      EXPECT_LE(g, octree.gridSize);
      lo[k] = std::min(lo[k], g);
      hi[k] = std::max(hi[k], g);
    }
  }
  EXPECT_NEAR(double(hi[1] - lo[1]) / double(hi[0] - lo[0]), 2.0, 1e-5);
  EXPECT_NEAR(double(hi[2] - lo[2]) / double(hi[0] - lo[0]), 3.0, 1e-5);
  for (size_t i = 0; i < nf; ++i) {
    size_t n, a, b, c;
    ASSERT_TRUE(in >> n >> a >> b >> c);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(a, 3 * i);
  }
  // The reader is rewound: a repair still sees every triangle.
  Points outP;
  Faces outF;
  EXPECT_EQ(octree.Repair(nullptr, &outP, &outF), RepairStatus::kOk);
  EXPECT_GT(outF.size(), 0u);
  std::remove(path.c_str());
}

TEST(OctreePasses, PoolUsageCountsTheNodes) {
  Points pts;
  Faces faces;
  AddBox(pts, faces, 0, 0, 0, 1, 1, 1);
  MemReader reader(pts, faces, 0.8f);
  const float none[3] = {0, 0, 0};
  Octree octree(&reader, 3, none, 1.0f, 0.0f);
  EXPECT_EQ(octree.PoolUsage().substr(0, 17), "Bytes: 2 Used: 1 ");  // the root alone
  ASSERT_EQ(octree.ScanConvertOnly(), RepairStatus::kOk);
  // Leaves with 0 to 3 positions live in the last four pools; their use adds
  // up to the leaves found by looking up every minimal cell.
  int64_t leaves = 0;
  const int32_t cells = 1 << 3, size = octree.minCellSize;
  for (int32_t x = 0; x < cells; ++x)
    for (int32_t y = 0; y < cells; ++y)
      for (int32_t z = 0; z < cells; ++z) {
        const int32_t c[3] = {x * size, y * size, z * size};
        leaves += octree.FindLeaf(c) != nullptr;
      }
  int64_t used = 0;
  std::istringstream lines(octree.PoolUsage());
  std::string line;
  for (int pool = 0; std::getline(lines, line); ++pool) {
    int bytes = 0, inUse = 0, allocated = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Bytes: %d Used: %d Allocated: %d", &bytes, &inUse, &allocated), 3) << line;
    if (pool >= 9) used += inUse;
  }
  EXPECT_GT(leaves, 0);
  EXPECT_EQ(used, leaves);
}

}  // namespace
}  // namespace octree_repair

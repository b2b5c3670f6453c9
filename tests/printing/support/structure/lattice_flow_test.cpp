// The lattice flow search on hand-made lattices: paths of many levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

// Unit cells at the origin, every slot of every node blocked, no model.
void BlockedLattice(SupportGeneration& g, int nx, int ny, int nz) {
  g.cellSize = V3(1, 1, 1);
  g.gridOrigin = V3(0, 0, 0);
  g.gridCountX = nx - 1;
  g.gridCountY = ny - 1;
  g.gridCountZ = nz - 1;
  g.nodeCountX = nx;
  g.nodeCountY = ny;
  g.nodeCountZ = nz;
  GridNode closed;
  for (auto& b : closed.blocked) b = 1;
  g.gridNodes.assign(static_cast<std::size_t>(nz), std::vector<GridNode>(static_cast<std::size_t>(nx * ny), closed));
}

}  // namespace

// A staircase along +x: from the start (0, 1) at layer `levels` + 3, level k
// can only take slot 0 of node (k + 1, 1), whose column is free for two
// layers and then blocked, so each level descends one layer; the last column
// is free to the floor. The path needs `levels` levels, more than eight.
TEST(SupportStructureLattice, FlowPathsOfManyLevels) {
  const int levels = 12, top = levels + 3;
  SupportGeneration g;
  BlockedLattice(g, levels + 3, 4, top + 1);
  for (int k = 0; k < levels; ++k) {
    const int low = k + 1 == levels ? 1 : top - k - 2;
    for (int z = top - k - 1; z >= low; --z) g.Node(k + 1, 1, z).blocked[0] = 0;
  }
  const LatticeStep start{0, 1, top, 0, 0, -1};
  const struct {
    int32_t depth;
    bool complete;
  } cases[] = {{levels - 1, true}, {1000, true}, {INT32_MAX, true}, {levels - 2, false}, {8, false}};
  for (const auto& c : cases) {
    std::vector<LatticeStep> path;
    EXPECT_EQ(g.FindFlowPath(start, V3(0, 1, top), path, 1, c.depth, false, 1), c.complete) << c.depth;
    if (!c.complete) {
      // The first level's best partial descent, ending on its blocking layer.
      ASSERT_EQ(path.size(), 2u) << c.depth;
      EXPECT_EQ(path[1].layer, top - 3);
      continue;
    }
    ASSERT_EQ(path.size(), 2u * levels) << c.depth;
    for (int k = 0; k < levels; ++k) {
      const LatticeStep& from = path[2 * k];
      const LatticeStep& to = path[2 * k + 1];
      EXPECT_EQ(from.x, k + 1);
      EXPECT_EQ(from.y, 1);
      EXPECT_EQ(from.slot, 0);
      EXPECT_EQ(from.layer, top - k - 1);
      EXPECT_EQ(to.layer, k + 1 == levels ? 0 : top - k - 1) << k;
    }
  }
}

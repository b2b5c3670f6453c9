// The target and direction forms of the voxel grid's ray march, which no
// support step calls: a wall at x = 10 and a ceiling at z = 15 (x < 10) in a
// 20^3 grid, hits checked against the continuous line.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "printing/support/structure/voxel_grid/grid_queries.h"
#include "printing/support/structure/voxel_grid/voxel_run_grid.h"

namespace {

using printing::VoxelIndex3;
using printing::VoxelRunGrid;
using V = VoxelIndex3;

VoxelRunGrid WallAndCeiling() {
  VoxelRunGrid g;
  EXPECT_TRUE(g.Resize(20, 20, 20));  // resolution 20
  for (int y = 0; y < 20; ++y) {
    g.InsertRun(10, y, 0, 19, 1, true);
    for (int x = 0; x < 10; ++x) g.InsertRun(x, y, 15, 15, 1, true);
  }
  return g;
}

// A hit on the wall lies at x = 10 within one voxel of where the straight
// line from the start crosses x = 10.
void ExpectWallHit(const V& start, double dx, double dy, double dz, const V& hit) {
  EXPECT_EQ(hit.x, 10);
  const double t = (10 - start.x) / dx;
  EXPECT_LE(std::fabs(hit.y - (start.y + t * dy)), 1.0);
  EXPECT_LE(std::fabs(hit.z - (start.z + t * dz)), 1.0);
}

TEST(VoxelGridMarch, RayMarchToTable) {
  const VoxelRunGrid g = WallAndCeiling();
  const V s(2, 3, 4);
  struct Case {
    const char* name;
    V target;
    int maxDistance;
    bool hits;
    bool wall;       // the hit is on the wall (checked against the line)
    V position;      // otherwise the expected position
  };
  const V unwritten(-7, -7, -7);
  const std::vector<Case> cases = {
      {"crossesTheWall", V(18, 11, 4), 0, true, true, {}},
      {"crossesRising", V(18, 5, 12), 0, true, true, {}},
      {"stopsShort", V(8, 15, 9), 0, false, false, V(8, 15, 9)},
      {"leavesTheGrid", V(-5, 3, 4), 0, false, false, V(-1, 3, 4)},
      {"meetsTheCeiling", V(2, 3, 18), 0, true, false, V(2, 3, 15)},
      {"beyondMaxDistance", V(18, 11, 4), 5, false, false, unwritten},
      {"withinMaxDistance", V(18, 3, 4), 9, true, true, {}},
      {"zeroDelta", s, 0, false, false, s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V hit = unwritten;
    EXPECT_EQ(printing::RayMarchTo(g, s, c.target, hit, nullptr, c.maxDistance), c.hits);
    if (c.wall) ExpectWallHit(s, c.target.x - s.x, c.target.y - s.y, c.target.z - s.z, hit);
    else EXPECT_EQ(hit, c.position);
  }
  // An overlay voxel on the way counts as material.
  printing::VoxelRunOverlay o;
  o.AddSegment(g, 6, 3, 4, 6, 3, 4);
  V hit;
  EXPECT_TRUE(printing::RayMarchTo(g, s, V(18, 3, 4), hit, &o, 0));
  EXPECT_EQ(hit, V(6, 3, 4));
}

// The direction is scaled by twice the grid's resolution (40 voxels per unit)
// and rounded per component.
TEST(VoxelGridMarch, RayMarchAlongTable) {
  const VoxelRunGrid g = WallAndCeiling();
  const V s(2, 3, 4);
  struct Case {
    const char* name;
    double dir[3];
    bool hits;
    bool wall;
    V position;
  };
  const std::vector<Case> cases = {
      {"alongX", {1, 0, 0}, true, true, {}},
      {"slantedYDominant", {0.6, 0.8, 0}, true, true, {}},
      {"slantedRising", {0.8, 0, 0.2}, true, true, {}},
      {"up", {0, 0, 1}, true, false, V(2, 3, 15)},
      {"leavesBackwards", {-1, 0, 0}, false, false, V(-1, 3, 4)},
      {"roundsToNothing", {0.01, 0, 0}, false, false, s},  // round(0.4) = 0
      {"shortOfTheWall", {0.1, 0, 0}, false, false, V(6, 3, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V hit(-7, -7, -7);
    EXPECT_EQ(printing::RayMarchAlong(g, s, c.dir, hit, nullptr, 0), c.hits);
    if (c.wall) ExpectWallHit(s, c.dir[0], c.dir[1], c.dir[2], hit);
    else EXPECT_EQ(hit, c.position);
  }
}

}  // namespace

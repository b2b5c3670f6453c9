// The absolute-end form of the voxel line, which no caller reaches.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "render/voxel_line.h"

namespace {

// The line to an absolute end cell: starts at the origin, ends at the given
// cell, and (face-connected form) moves one axis by one per cell; the
// diagonal form has max(|d|) + 1 cells.
TEST(VoxelLineEnd, VoxelLineTraceToAbsoluteEnd) {
  struct Case {
    core::VoxelCell origin, end;
  };
  const std::vector<Case> cases = {
      {{5, 5, 5}, {9, 7, 5}}, {{-2, 3, 1}, {-8, 3, 4}}, {{0, 0, 0}, {3, 3, 3}}, {{4, 4, 4}, {4, 4, 4}},
  };
  for (const Case& c : cases) {
    core::VoxelLine line(c.origin[0], c.origin[1], c.origin[2]);
    for (const bool diagonal : {false, true}) {
      SCOPED_TRACE(diagonal);
      std::vector<core::VoxelCell> cells{{99, 99, 99}};
      line.TraceTo(c.end[0], c.end[1], c.end[2], cells, diagonal);
      ASSERT_FALSE(cells.empty());
      EXPECT_EQ(cells.front(), c.origin);
      EXPECT_EQ(cells.back(), c.end);
      int manhattan = 0, chebyshev = 0;
      for (int k = 0; k < 3; ++k) {
        manhattan += std::abs(c.end[k] - c.origin[k]);
        chebyshev = std::max(chebyshev, std::abs(c.end[k] - c.origin[k]));
      }
      EXPECT_EQ(cells.size(), static_cast<size_t>((diagonal ? chebyshev : manhattan) + 1));
      for (size_t i = 1; i < cells.size(); ++i) {
        int step = 0, most = 0;
        for (int k = 0; k < 3; ++k) {
          step += std::abs(cells[i][k] - cells[i - 1][k]);
          most = std::max(most, std::abs(cells[i][k] - cells[i - 1][k]));
        }
        if (diagonal) EXPECT_EQ(most, 1);
        else EXPECT_EQ(step, 1);
      }
    }
  }
}

}  // namespace

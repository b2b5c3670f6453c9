// Small helpers of the voxel run grid that no support step calls: the
// voxel-index arithmetic, the path state's accessors, the record order and
// a layer box set by hand.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "printing/support/structure/support_elements.h"
#include "printing/support/structure/voxel_grid/support_path.h"
#include "printing/support/structure/voxel_grid/voxel_line_walk.h"
#include "printing/support/structure/voxel_grid/voxel_run_grid.h"

namespace {

using printing::VoxelIndex3;
using V = VoxelIndex3;

}  // namespace

// Rounding is floor(v + 0.5): halves go up, also below zero.
TEST(VoxelGridHelpers, IndexArithmeticTable) {
  const struct {
    V v;
    double dx, dy, dz;
    V expected;
  } subtract[] = {
      {V(5, 5, 5), 0.5, 0.5, 0.5, V(5, 5, 5)},     // 4.5 rounds up
      {V(5, 5, 5), 0.51, -0.49, 5.5, V(4, 5, 0)},
      {V(0, 0, 0), 0.5, 1.5, -2.5, V(0, -1, 3)},   // -0.5 -> 0, -1.5 -> -1
      {V(-3, 7, 0), 0.0, 0.0, 0.0, V(-3, 7, 0)},
  };
  for (const auto& c : subtract) EXPECT_EQ(printing::SubtractRounded(c.v, c.dx, c.dy, c.dz), c.expected);

  const struct {
    V a, b;
    float distance;
    int64_t manhattan;
  } pairs[] = {
      {V(0, 0, 0), V(0, 0, 0), 0.0f, 0},
      {V(1, 2, 3), V(4, 6, 3), 5.0f, 7},
      {V(-1, -1, -1), V(1, 1, 1), std::sqrt(12.0f), 6},
      {V(-40000, 0, 0), V(40000, 30000, 0), 85440.0375f, 110000},  // squares beyond 32 bits
  };
  for (const auto& c : pairs) {
    EXPECT_FLOAT_EQ(printing::VoxelDistance(c.a, c.b), c.distance);
    EXPECT_EQ(printing::VoxelManhattanDistance(c.a, c.b), c.manhattan);
    EXPECT_EQ(printing::VoxelManhattanDistance(c.b, c.a), c.manhattan);
  }

  // A quarter turn, and a half-scaled shear whose products end in halves.
  const double turn[4] = {0, -1, 1, 0}, shear[4] = {0.5, 0.5, 0, 1.5};
  EXPECT_EQ(printing::TransformXYRounded(turn, V(3, 4, 9)), V(-4, 3, 9));
  EXPECT_EQ(printing::TransformXYRounded(shear, V(1, 2, -2)), V(2, 3, -2));
  EXPECT_EQ(printing::TransformXYRounded(shear, V(-1, 0, 0)), V(0, 0, 0));  // -0.5 rounds up
  double out[3];
  const double p[3] = {1.25, -2.0, 7.5};
  printing::TransformXY(shear, p, out);
  EXPECT_DOUBLE_EQ(out[0], -0.375);
  EXPECT_DOUBLE_EQ(out[1], -3.0);
  EXPECT_DOUBLE_EQ(out[2], 7.5);

  const struct {
    V p, q;
    int32_t x, y;
  } lines[] = {
      {V(0, 4, 0), V(9, 4, 0), 100, 4},  // level: P.y anywhere
      {V(3, 8, 0), V(3, 2, 0), 3, 2},    // vertical: the lower end
      {V(0, 0, 0), V(4, 2, 0), 3, 2},    // 1.5 rounds up
      {V(0, 0, 0), V(4, 2, 0), -3, -1},  // -1.5 rounds up
      {V(0, 0, 0), V(3, 1, 0), 2, 1},    // 0.666...
      {V(2, 5, 0), V(6, -3, 0), 4, 1},
  };
  for (const auto& c : lines) EXPECT_EQ(printing::SegmentYAtX(c.p, c.q, c.x), c.y) << c.p.x << ' ' << c.q.x << ' ' << c.x;

  std::vector<V> byX{V(3, 0, 0), V(-1, 9, 9), V(3, -5, 1), V(0, 0, 0)};
  std::stable_sort(byX.begin(), byX.end(), printing::LessByX);
  const std::vector<V> sortedByX{V(-1, 9, 9), V(0, 0, 0), V(3, 0, 0), V(3, -5, 1)};
  EXPECT_EQ(byX, sortedByX);
}

// The path state reads the pair its flag picks and asks the element about
// the end it names; records order larger keys first.
TEST(VoxelGridHelpers, PathStateAndRecordOrder) {
  printing::Bridge bridge;
  bridge.SetEndA(true);
  printing::SupportPoint point;
  const struct {
    const char* name;
    printing::ISupportingElement* element;
    bool firstPair, atEndA;
    int32_t cellX;
    bool needs;
  } cases[] = {
      {"noElement", nullptr, true, false, 1, false},
      {"bridgeEndASupported", &bridge, false, true, 2, false},
      {"bridgeEndBOpen", &bridge, true, false, 1, true},
      {"pointOpen", &point, false, false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    printing::SupportPathState s;
    s.cellA = V(1, 10, 20);
    s.cellB = V(2, 11, 21);
    s.element = c.element;
    s.useFirstPair = c.firstPair;
    s.end.atBridgeEndA = c.atEndA;
    EXPECT_EQ(s.CellX(), c.cellX);
    EXPECT_EQ(s.ElementNeedsSupport(), c.needs);
  }
  point.is_supported = true;
  printing::SupportPathState s;
  s.element = &point;
  EXPECT_FALSE(s.ElementNeedsSupport());

  std::vector<printing::SupportSegmentRecord> records(4);
  const double keys[4] = {0.5, -1.0, 3.0, 0.5};
  for (int i = 0; i < 4; ++i) {
    records[static_cast<std::size_t>(i)].sortKey = keys[i];
    records[static_cast<std::size_t>(i)].index = i;
  }
  std::stable_sort(records.begin(), records.end(), printing::SortKeyGreater);
  const int order[4] = {2, 0, 3, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[static_cast<std::size_t>(i)].index, order[i]) << i;
  EXPECT_FALSE(printing::SortKeyGreater(records[1], records[2]));  // equal keys: neither first
}

// A set box is stored as given (even an empty one); a later run's box update
// stops at the first layer whose box already covers the running box.
TEST(VoxelGridHelpers, SetLayerBoxThenRunUpdate) {
  printing::VoxelRunGrid g;
  ASSERT_TRUE(g.Resize(12, 12, 6));
  g.SetLayerBox(2, 0, 10, 0, 10);
  g.SetLayerBox(5, 7, 3, 9, 1);  // min above max: stored all the same
  g.SetLayerBox(6, 0, 1, 0, 1);  // outside the layers: ignored
  g.SetLayerBox(-1, 0, 1, 0, 1);
  EXPECT_EQ(g.LayerBox(2), (printing::IntBox2{0, 10, 0, 10}));
  EXPECT_EQ(g.LayerBox(5), (printing::IntBox2{7, 3, 9, 1}));

  g.InsertRun(5, 6, 1, 4, 1, true);
  EXPECT_EQ(g.LayerBox(1), (printing::IntBox2{5, 5, 6, 6}));
  EXPECT_EQ(g.LayerBox(2), (printing::IntBox2{0, 10, 0, 10}));
  EXPECT_FALSE(g.LayerBox(3).IsValid());
  EXPECT_FALSE(g.LayerBox(4).IsValid());
  // Outside the set box the update goes on upward.
  g.InsertRun(11, 0, 2, 3, 1, true);
  EXPECT_EQ(g.LayerBox(2), (printing::IntBox2{0, 11, 0, 10}));
  EXPECT_EQ(g.LayerBox(3), (printing::IntBox2{0, 11, 0, 10}));
}

// The voxel run grid module: line walks, run lists and the grid with its
// overlay and text form, line and footprint queries, clearances, support
// path segments and their text records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "printing/support/structure/voxel_grid/grid_clearance.h"
#include "printing/support/structure/voxel_grid/grid_queries.h"
#include "printing/support/structure/voxel_grid/support_path.h"
#include "printing/support/structure/voxel_grid/support_text.h"
#include "printing/support/structure/voxel_grid/voxel_run_grid.h"

using printing::VoxelIndex3;
using printing::VoxelRun;
using printing::VoxelRunGrid;
using printing::VoxelRunList;
using V = VoxelIndex3;

namespace {

// The walk is returned by value so a table row can compare it with a literal list in one
// EXPECT_EQ. A null axis means the caller does not ask which axis the walk followed.
std::vector<V> Walk(V a, V b, bool diagonal, int* axis = nullptr) {
  std::vector<V> out;
  printing::TraceVoxelLine(a, b, out, diagonal, axis);
  return out;
}

VoxelRunGrid Grid(int nx, int ny, int nz) {
  VoxelRunGrid g;
  // ASSERT_TRUE cannot be used in a function that returns a value, so a refused size is recorded
  // as a failure here while the test goes on with whatever grid it got.
  EXPECT_TRUE(g.Resize(nx, ny, nz));
  return g;
}

// The runs of a column as (zStart, zEnd) pairs.
std::vector<std::pair<int, int>> Spans(const VoxelRunList& c) {
  // The run's value is dropped here, so tests that care which value survives a merge check it
  // separately.
  std::vector<std::pair<int, int>> out;
  for (const VoxelRun& r : c) out.emplace_back(r.zStart, r.zEnd);
  return out;
}

}  // namespace

TEST(VoxelGridWalk, KnownWalks) {
  // A face-connected walk changes one coordinate per step, so (0,0,0) to (3,1,0) takes 3 + 1 + 1 =
  // 5 voxels. With diagonal steps the longest component alone sets the length: 3 + 1 = 4. A
  // segment of no length still yields its one voxel and reports axis 2.
  const struct {
    V a, b;
    bool diagonal;
    std::vector<V> expect;
    int axis;
  } cases[] = {
      {V(0, 0, 0), V(3, 1, 0), false, {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(2, 1, 0), V(3, 1, 0)}, 0},
      {V(0, 0, 0), V(3, 1, 0), true, {V(0, 0, 0), V(1, 0, 0), V(2, 1, 0), V(3, 1, 0)}, 0},
      {V(0, 0, 0), V(2, 2, 2), true, {V(0, 0, 0), V(1, 1, 1), V(2, 2, 2)}, 2},
      {V(0, 0, 0), V(2, 2, 1), false,
       {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(2, 1, 0), V(2, 1, 1), V(2, 2, 1)}, 1},
      {V(4, 4, 4), V(4, 4, 4), false, {V(4, 4, 4)}, 2},
      {V(-5, 2, 0), V(-8, 1, -1), true, {V(-5, 2, 0), V(-6, 2, 0), V(-7, 1, -1), V(-8, 1, -1)}, 0},
  };
  for (const auto& c : cases) {
    int axis = -1;
    EXPECT_EQ(Walk(c.a, c.b, c.diagonal, &axis), c.expect) << c.b.x << "," << c.b.y << "," << c.b.z;
    EXPECT_EQ(axis, c.axis);
  }
  // Ties resolve differently here than in TraceVoxelLine. DominantAxis takes the lower axis, so
  // deltas 2, 2, 1 give 0, while the traced walk over the same deltas reports 1 in the table
  // above. Code that mixes the two walks must not assume they share an axis.
  EXPECT_EQ(printing::DominantAxis(0, 0, 0, 2, 2, 1), 0);
  EXPECT_EQ(printing::DominantAxis(0, 0, 0, 1, 2, 2), 1);
}

// Both walks on random segments: ends included, face- (6) or 26-connected,
// the 26-connected one a_D + 1 long; the x-first walk picks DominantAxis's
// axis and visits the same kind of path.
TEST(VoxelGridWalk, ConnectivityOnRandomSegments) {
  // A fixed seed makes a failing segment come up again on the next run. The range -6..6 lets the
  // ends be negative, equal in some components or identical.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> c(-6, 6);
  for (int n = 0; n < 400; ++n) {
    const V a(c(rng), c(rng), c(rng)), b(c(rng), c(rng), c(rng));
    const int ad = std::max({std::abs(b.x - a.x), std::abs(b.y - a.y), std::abs(b.z - a.z)});
    for (bool diagonal : {false, true}) {
      std::vector<V> xFirst;
      int axis = -1;
      // The visitor returns true for every voxel; the check that the last voxel equals b depends
      // on the walk continuing after that answer.
      printing::WalkXFirst(a, b, diagonal, [&](const V& v) {
        xFirst.push_back(v);
        return true;
      }, &axis);
      EXPECT_EQ(axis, printing::DominantAxis(a.x, a.y, a.z, b.x, b.y, b.z));
      for (const std::vector<V>& w : {Walk(a, b, diagonal), xFirst}) {
        // This has to be an ASSERT, because front() and back() on an empty vector are undefined.
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.front(), a);
        EXPECT_EQ(w.back(), b);
        if (diagonal) {
          EXPECT_EQ(static_cast<int>(w.size()), ad + 1);
        }
        for (std::size_t i = 1; i < w.size(); ++i) {
          const int dx = std::abs(w[i].x - w[i - 1].x), dy = std::abs(w[i].y - w[i - 1].y),
                    dz = std::abs(w[i].z - w[i - 1].z);
          // A maximum of 1 alone would also accept a repeated voxel. The length check above rules
          // that out: covering ad along the longest axis in ad steps forces every step to move
          // along it.
          if (diagonal) {
            ASSERT_LE(std::max({dx, dy, dz}), 1);
          } else {
            ASSERT_EQ(dx + dy + dz, 1);
          }
        }
      }
    }
  }
}

TEST(VoxelGridRuns, InsertionMergesTouchingRuns) {
  VoxelRunList c;
  printing::InsertRunIntoList(c, 0, 3, 1);
  printing::InsertRunIntoList(c, 10, 12, 2);
  printing::InsertRunIntoList(c, 5, 7, 3);
  EXPECT_EQ(Spans(c), (std::vector<std::pair<int, int>>{{0, 3}, {5, 7}, {10, 12}}));
  // The run 4..9 touches 0..3 below and 10..12 above and swallows 5..7, so one run 0..12 remains.
  // It carries the value of its lowest part, 1, and not the inserted 4.
  printing::InsertRunIntoList(c, 4, 9, 4);
  ASSERT_EQ(Spans(c), (std::vector<std::pair<int, int>>{{0, 12}}));
  EXPECT_EQ(c[0].value, 1);

  // Each row inserts a run of value 9. The merged run takes its value from whichever part starts
  // lowest: 2..4 put below 5..8 gives 9, while an equal start at 5 keeps the old 1. Touching is
  // enough to merge, as with 0..3 and 4..6, but 2..20 leaves 25..30 alone because layers 21..24
  // stay free.
  const struct {
    const char* name;
    VoxelRunList before;
    int zs, ze;
    std::vector<std::pair<int, int>> after;
    int firstValue;
  } cases[] = {
      {"swallows three", {{0, 3, 1}, {5, 6, 2}, {8, 9, 3}, {25, 30, 4}}, 2, 20, {{0, 20}, {25, 30}}, 1},
      {"extends the last", {{0, 3, 1}}, 4, 6, {{0, 6}}, 1},
      {"absorbs the first", {{5, 8, 1}}, 2, 4, {{2, 8}}, 9},
      {"equal starts keep the old value", {{5, 8, 1}}, 5, 6, {{5, 8}}, 1},
      {"inverted run ignored", {{5, 8, 1}}, 7, 2, {{5, 8}}, 1},
  };
  for (const auto& k : cases) {
    VoxelRunList l = k.before;
    printing::InsertRunIntoList(l, k.zs, k.ze, 9);
    EXPECT_EQ(Spans(l), k.after) << k.name;
    EXPECT_EQ(l[0].value, k.firstValue) << k.name;
  }
}

// Random insertions against a plain occupancy array: the list always holds
// the maximal runs of the occupied layers.
TEST(VoxelGridRuns, InsertionMatchesAnOccupancyArray) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> z(0, 60), len(0, 6);
  for (int trial = 0; trial < 50; ++trial) {
    VoxelRunList c;
    // The highest layer an insertion can reach is 60 + 6 = 66, so 80 entries need no bounds check
    // when they are filled.
    std::vector<bool> occ(80, false);
    for (int n = 0; n < 15; ++n) {
      const int a = z(rng), b = a + len(rng);
      printing::InsertRunIntoList(c, a, b, n);
      for (int k = a; k <= b; ++k) occ[k] = true;
      // The expected list is rebuilt after each insertion, so the assertion stops at the first
      // insertion that breaks the list and not at the end of the trial.
      std::vector<std::pair<int, int>> expect;
      for (int k = 0; k < 80; ++k)
        if (occ[k] && (k == 0 || !occ[k - 1])) {
          // A run starts at an occupied layer with a free one (or nothing) below it and extends
          // while the next layer is occupied. Insertions 0..3 and 4..6 therefore count as the
          // single run 0..6, as the list must have it.
          int e = k;
          while (e + 1 < 80 && occ[e + 1]) ++e;
          expect.emplace_back(k, e);
        }
      ASSERT_EQ(Spans(c), expect);
    }
  }
}

TEST(VoxelGridRuns, GridBoundsAndColumnQueries) {
  VoxelRunGrid g = Grid(4, 3, 13);
  g.InsertRun(1, 1, 2, 4, 7, true);
  g.InsertRun(1, 1, 8, 9, 8, true);
  const VoxelRunGrid before = g;
  // A run that leaves the grid is refused whole, not clipped. Clipping 5..13 to 5..12 would fill
  // the gap between the two runs, and the comparison with the copy would fail.
  g.InsertRun(1, 1, 5, 13, 1, true);  // zEnd = nz
  g.InsertRun(4, 1, 0, 1, 1, true);   // x = nx
  g.InsertRun(1, 1, -1, 1, 1, true);
  EXPECT_EQ(g, before);
  // The queries below still read the runs 2..4 and 8..9 from g, so a refused Resize must also
  // leave the old size and contents in place.
  EXPECT_FALSE(g.Resize(0, 3, 3));
  EXPECT_FALSE(g.Resize(1 << 15, 1 << 15, 3));

  // Column (1, 1) holds 2..4 with value 7 and 8..9 with value 8. From layer 6, or from layer 3
  // inside the lower run, the answer is 5, one above its top. From 12 it is 10, but from 9, the
  // upper run's own top layer, it is 9. Layer 2 is the start of the lowest run and finds none: 0,
  // with value -1.
  const struct {
    int z, below, value;
  } tops[] = {{6, 5, 7}, {3, 5, 7}, {9, 9, 8}, {12, 10, 8}, {2, 0, -1}};
  for (const auto& t : tops) {
    int value = -1;
    EXPECT_EQ(g.RunTopBelow(1, 1, t.z, &value), t.below) << t.z;
    EXPECT_EQ(value, t.value) << t.z;
  }
  EXPECT_TRUE(g.IsOccupied(1, 1, 3));
  EXPECT_FALSE(g.IsOccupied(1, 1, 5));
  // Column 9 lies outside a grid four columns wide; the query answers false, so callers may probe
  // past the edge.
  EXPECT_FALSE(g.IsOccupied(9, 1, 3));
  EXPECT_EQ(g.RunValueAt(1, 1, 9), 8);
  EXPECT_EQ(g.RunValueAt(1, 1, 6), -1);
  // The last argument caps the height. From layer 5 the run top at 9 is 4 up, which a cap of 2
  // cuts to 2. From layer 9 no higher run top is left, and the cap itself, 3, comes back.
  EXPECT_EQ(g.HeightToRunTopAbove(1, 1, 5, 10), 4);
  EXPECT_EQ(g.HeightToRunTopAbove(1, 1, 5, 2), 2);
  EXPECT_EQ(g.HeightToRunTopAbove(1, 1, 9, 3), 3);
  // The search starts strictly above the given layer: from 2, itself occupied, it finds 3. When
  // nothing is left above, the result is the layer count 13, which is not a valid layer index.
  EXPECT_EQ(g.FirstOccupiedAbove(1, 1, 5), 8);
  EXPECT_EQ(g.FirstOccupiedAbove(1, 1, 2), 3);
  EXPECT_EQ(g.FirstOccupiedAbove(1, 1, 9), 13);
  // From layer 5 the next run starts at 8, so 7 is the last free layer. From 10 there is no run
  // above, which is reported as -1.
  EXPECT_EQ(g.LastFreeBelowRun(1, 1, 5), 7);
  EXPECT_EQ(g.LastFreeBelowRun(1, 1, 10), -1);
  // Both ends of the range are inclusive: 5..8 meets the run at layer 8, while 5..7 is exactly the
  // gap.
  EXPECT_TRUE(g.ColumnOverlapsRange(1, 1, 5, 8));
  EXPECT_FALSE(g.ColumnOverlapsRange(1, 1, 5, 7));
  // The running box of the run's layers.
  EXPECT_EQ(g.LayerBox(3), (printing::IntBox2{1, 1, 1, 1}));
  EXPECT_FALSE(g.LayerBox(6).IsValid());
}

TEST(VoxelGridRuns, SegmentsAreFaceConnected) {
  VoxelRunGrid g = Grid(8, 8, 8);
  g.InsertSegment(0, 0, 0, 3, 1, 0, 5, true);
  for (const V& v : {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(2, 1, 0), V(3, 1, 0)})
    EXPECT_EQ(g.RunValueAt(v.x, v.y, v.z), 5);
  // The walk steps in y at x = 1, before its second step in x, so (1, 1) is filled and (2, 0)
  // stays free.
  EXPECT_FALSE(g.IsOccupied(2, 0, 0));
  EXPECT_EQ(g.LayerBox(0), (printing::IntBox2{0, 3, 0, 1}));
  // The ends are given top first, yet the stored run has to come out as 2..7 with its start below
  // its end.
  g.InsertSegment(6, 6, 7, 6, 6, 2, 1, true);  // vertical: one run
  EXPECT_EQ(Spans(g.Column(6, 6)), (std::vector<std::pair<int, int>>{{2, 7}}));
}

// The text form reads back equal; the reader takes exactly nx * ny columns
// of sorted runs inside the grid, rebuilds the layer boxes, and leaves the
// grid as it was on any other text.
TEST(VoxelGridRuns, TextFormRoundTripAndRefusals) {
  VoxelRunGrid g = Grid(3, 2, 10);
  g.InsertSegment(0, 0, 1, 2, 1, 4, 3, true);
  g.InsertRun(1, 0, 6, 9, 4, true);
  std::stringstream text;
  text << g;
  VoxelRunGrid back;
  ASSERT_TRUE(static_cast<bool>(text >> back));
  EXPECT_EQ(back, g);
  for (int z = 0; z < 10; ++z) EXPECT_EQ(back.LayerBox(z), g.LayerBox(z)) << z;

  // A text opens with nx, ny and nz; each column follows as a run count and then zStart, zEnd and
  // value per run. With 5 layers the last index is 4, so a run 0..5 is too long. Runs 0..1 and
  // 2..3 are refused because insertion would have stored them as the one run 0..3.
  const char* bad[] = {
      "2 1 5\n1 0 1 0 \n",                // one column of two
      "2 1 5\n1 0 1 0 \n-1 \n",           // negative count
      "2 1 5\n2 3 4 0 0 1 0 \n0 \n",      // unsorted runs
      "2 1 5\n1 0 5 0 \n0 \n",            // run beyond nz
      "2 1 5\n2 0 1 0 2 3 0 \n0 \n",      // touching runs
      "0 1 5\n",                          // no columns
      "2 1 5\n9 0 1 0 \n0 \n",            // more runs than layers
  };
  for (const char* t : bad) {
    std::stringstream in(t);
    // The target starts out filled, so a reader that stored the columns it had read before the
    // error would be caught by the comparison.
    VoxelRunGrid kept = g;
    in >> kept;
    EXPECT_TRUE(in.fail()) << t;
    EXPECT_EQ(kept, g) << t;
  }
}

TEST(VoxelGridRuns, OverlayAddsWithoutChangingTheGrid) {
  VoxelRunGrid g = Grid(10, 10, 10);
  g.InsertRun(2, 2, 0, 9, 1, true);
  const VoxelRunGrid before = g;
  printing::VoxelRunOverlay o;
  o.AddSegment(g, 5, 5, 3, 5, 5, 6);
  EXPECT_EQ(o.FirstLayer(), 3);
  EXPECT_EQ(o.LastLayer(), 6);
  ASSERT_EQ(o.LayerBoxes().size(), 4u);
  // An overlay box covers the grid's own material in that layer as well: the run at (2, 2) and the
  // new voxel at (5, 5) together give 2..5 in both x and y.
  for (int z = 3; z <= 6; ++z) EXPECT_EQ(o.LayerBox(z), (printing::IntBox2{2, 5, 2, 5})) << z;
  EXPECT_TRUE(g.IsOccupied(5, 5, 4, &o));
  EXPECT_FALSE(g.IsOccupied(5, 5, 4));
  EXPECT_TRUE(g.IsOccupied(2, 2, 4, &o));
  o.AddSegment(g, 5, 5, 1, 7, 5, 1);  // lower layer: boxes put in front
  EXPECT_EQ(o.FirstLayer(), 1);
  EXPECT_EQ(o.LayerBoxes().size(), 6u);
  EXPECT_EQ(o.LayerBox(1), (printing::IntBox2{2, 7, 2, 5}));
  // Layer 2 lies between the two segments and got no overlay voxel, so its box stays invalid even
  // though the grid has material at (2, 2, 2). An invalid overlay box therefore does not mean an
  // empty layer.
  EXPECT_FALSE(o.LayerBox(2).IsValid());
  o.AddSegment(g, 1, 1, 12, 1, 1, 3);  // end layer outside the grid: refused
  EXPECT_EQ(o.LastLayer(), 6);
  o.Clear();
  // The cleared limits are inverted, so a loop from first to last layer runs zero times, and any
  // real layer replaces both in a min/max update.
  EXPECT_EQ(o.FirstLayer(), INT_MAX);
  EXPECT_EQ(o.LastLayer(), INT_MIN);
  EXPECT_FALSE(g.IsOccupied(5, 5, 4, &o));
  EXPECT_EQ(g, before);
}

// The overlay holds exactly the voxels the grid would draw for the same
// segment, in either direction, and its layer boxes cover them.
TEST(VoxelGridRuns, OverlaySegmentDrawsAsTheGrid) {
  const VoxelRunGrid empty = Grid(6, 6, 6);
  const struct {
    V a, b;
  } cases[] = {{V(0, 0, 1), V(3, 1, 0)}, {V(3, 1, 0), V(0, 0, 1)}, {V(4, 0, 5), V(0, 3, 1)},
               {V(1, 5, 0), V(2, 0, 4)}, {V(5, 5, 2), V(0, 0, 2)}};
  for (const auto& c : cases) {
    VoxelRunGrid drawn = empty;
    drawn.InsertSegment(c.a.x, c.a.y, c.a.z, c.b.x, c.b.y, c.b.z, 1, false);
    printing::VoxelRunOverlay o;
    o.AddSegment(empty, c.a.x, c.a.y, c.a.z, c.b.x, c.b.y, c.b.z);
    for (int z = 0; z < 6; ++z)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
          const bool in = empty.IsOccupied(x, y, z, &o);
          // All 216 voxels are compared, so an extra overlay voxel fails the test just as a lost
          // one does.
          EXPECT_EQ(in, drawn.IsOccupied(x, y, z)) << c.a.x << c.a.y << c.a.z << " @" << x << y << z;
          if (in) EXPECT_TRUE(o.LayerBox(z).ContainsWithMargin(x, y, 0, 0)) << x << y << z;
        }
  }
  printing::VoxelRunOverlay o;
  o.AddSegment(empty, 0, 0, 1, 3, 1, 0);
  // This pins the order of steps: the path turns at x = 1, taking both y and z there, so (1, 1) is
  // filled in both layers while (2, 0) is filled in neither.
  EXPECT_TRUE(empty.IsOccupied(1, 1, 0, &o) && empty.IsOccupied(1, 1, 1, &o));
  EXPECT_FALSE(empty.IsOccupied(2, 0, 0, &o) || empty.IsOccupied(2, 0, 1, &o));
}

TEST(VoxelGridQueries, MarchesAndObstacles) {
  VoxelRunGrid g = Grid(20, 20, 20);
  g.InsertRun(10, 5, 0, 19, 1, true);  // a wall column at x 10
  // No march can end at -7 in this grid, so the value shows whether the call wrote a position at
  // all.
  V hit(-7, -7, -7);
  // The third argument is an offset, not a target: the march runs from x = 5 towards 15 and meets
  // the wall at 10. A final argument of 0 sets no distance limit.
  EXPECT_TRUE(printing::RayMarch(g, V(5, 5, 5), V(10, 0, 0), hit, nullptr, 0));
  EXPECT_EQ(hit, V(10, 5, 5));
  hit = V(-7, -7, -7);
  EXPECT_FALSE(printing::RayMarch(g, V(5, 5, 5), V(10, 0, 0), hit, nullptr, 3));
  EXPECT_EQ(hit, V(-7, -7, -7)) << "position unwritten";
  // When the march ends in free space the position is still written: 5 + 3 = 8. Callers must go by
  // the return value to tell this from a hit.
  EXPECT_FALSE(printing::RayMarch(g, V(5, 5, 5), V(3, 0, 0), hit, nullptr, 0));
  EXPECT_EQ(hit, V(8, 5, 5));
  EXPECT_FALSE(printing::RayMarch(g, V(15, 5, 5), V(10, 0, 0), hit, nullptr, 0));
  // The position is the first voxel beyond the grid, so it has to be checked against the bounds
  // before it is used as an index.
  EXPECT_EQ(hit, V(20, 5, 5)) << "left the grid";
  printing::VoxelRunOverlay o;
  o.AddSegment(g, 7, 5, 5, 7, 5, 5);
  EXPECT_TRUE(printing::RayMarch(g, V(5, 5, 5), V(10, 0, 0), hit, &o, 0));
  EXPECT_EQ(hit, V(7, 5, 5));

  // Unlike RayMarch, this call takes the end point itself as its second voxel.
  EXPECT_TRUE(printing::LineBlocked(g, V(5, 5, 5), V(15, 5, 5)));
  EXPECT_FALSE(printing::LineBlocked(g, V(5, 6, 5), V(15, 6, 5)));

  V to(15, 5, 5);
  printing::ExitOfFirstObstacle(g, V(5, 5, 5), to);
  // The target is pulled back from 15 to 11, the first free voxel behind the one-voxel wall.
  EXPECT_EQ(to, V(11, 5, 5));
  to = V(15, 8, 5);
  printing::ExitOfFirstObstacle(g, V(5, 8, 5), to);
  EXPECT_EQ(to, V(5, 8, 6)) << "clear line: one layer up";

  const double right[3] = {1, 0, 0};
  // Counting starts at the first step, not at the start voxel. From 9 the first step lands in the
  // wall at 10 and the second is free at 11, hence 2; from 4 the first step is already free. A
  // limit of 0 allows no step and gives 0.
  EXPECT_EQ(printing::StepsToFreeVoxel(g, V(9, 5, 5), right, 8), 2);
  EXPECT_EQ(printing::StepsToFreeVoxel(g, V(4, 5, 5), right, 8), 1);
  EXPECT_EQ(printing::StepsToFreeVoxel(g, V(4, 5, 5), right, 0), 0);
}

TEST(VoxelGridQueries, SweptBoxesAndTipDepths) {
  VoxelRunGrid g = Grid(20, 20, 20);
  g.InsertRun(10, 10, 4, 8, 1, true);
  V hit;
  int axis = -1;
  // A sweep of no length reports a hit at its start, although there is no material near (3, 3, 3).
  EXPECT_TRUE(printing::SweptBoxHit(g, V(3, 3, 3), V(3, 3, 3), 1, 1, 1, 0, 0, 0, hit, axis, 0));
  EXPECT_EQ(hit, V(3, 3, 3));
  // Downward along a column next to the run: the footprint reaches it.
  EXPECT_TRUE(printing::SweptBoxHit(g, V(11, 10, 15), V(11, 10, 0), 1, 1, 1, 1, 1, 0, hit, axis, 0));
  EXPECT_EQ(axis, 2);
  // The hit is given on the sweep's own column 11, not on the run's column 10, at the run's top
  // layer 8.
  EXPECT_EQ(hit, V(11, 10, 8));
  EXPECT_FALSE(printing::SweptBoxHit(g, V(13, 10, 15), V(13, 10, 0), 1, 1, 1, 1, 1, 0, hit, axis, 0));
  // Upward: the first material met.
  EXPECT_TRUE(printing::SweptBoxHit(g, V(10, 10, 0), V(10, 10, 15), 1, 1, 1, 0, 0, 0, hit, axis, 0));
  EXPECT_EQ(hit, V(10, 10, 4));
  // A level pass along x at layer 6 crosses it; one at layer 12 does not.
  EXPECT_TRUE(printing::SweptBoxHit(g, V(2, 10, 6), V(18, 10, 6), 1, 1, 1, 0, 0, 0, hit, axis, 0));
  EXPECT_EQ(axis, 0);
  EXPECT_EQ(hit, V(10, 10, 6));
  EXPECT_FALSE(printing::SweptBoxHit(g, V(2, 10, 12), V(18, 10, 12), 1, 1, 1, 0, 0, 0, hit, axis, 0));
  // A sloped pass.
  EXPECT_TRUE(printing::SweptBoxHit(g, V(2, 10, 2), V(18, 10, 10), 1, 1, 1, 0, 0, 1, hit, axis, 0));

  EXPECT_EQ(printing::FootprintPenetrationDepth(g, V(10, 10, 5), 0, 3, 3, 1), 0);
  // Up from layer 5: the run's top is 3 layers up; one short of leaving.
  EXPECT_EQ(printing::FootprintPenetrationDepth(g, V(10, 10, 5), 10, 1, 1, 1), 2);
  // The run still ends after the same 2 layers, but with 5 as the last argument the result is 5.
  EXPECT_EQ(printing::FootprintPenetrationDepth(g, V(10, 10, 5), 10, 1, 1, 5), 5);
  // Down from layer 12: the run's bottom face is 8 layers down.
  EXPECT_EQ(printing::FootprintPenetrationDepth(g, V(10, 10, 12), -20, 1, 1, 1), -7);

  V t(10, 10, 15);
  printing::ShortenToEmbedding(g, V(10, 10, 5), t, 1, 1, 1);
  // The shortened end is the start layer 5 plus the depth of 2 measured above, so the tip stays
  // inside the run, whose top layer is 8.
  EXPECT_EQ(t, V(10, 10, 7));
}

TEST(VoxelGridQueries, RunsConnectedThroughMaterial) {
  VoxelRunGrid g = Grid(10, 10, 10);
  g.InsertRun(2, 2, 0, 3, 1, false);
  g.InsertRun(2, 2, 6, 8, 1, false);
  g.InsertRun(3, 2, 2, 7, 1, false);  // bridges both runs of (2, 2)
  g.InsertRun(4, 2, 0, 1, 1, false);  // touches (3, 2)? no: 0-1 vs 2-7
  g.InsertRun(5, 2, 0, 9, 1, false);
  EXPECT_TRUE(printing::RunsConnected(g, V(2, 2, 1), V(2, 2, 3), 100));
  EXPECT_FALSE(printing::RunsConnected(g, V(2, 2, 1), V(2, 2, 7), 100)) << "other run of the column";
  EXPECT_TRUE(printing::RunsConnected(g, V(2, 2, 1), V(3, 2, 5), 100));
  EXPECT_FALSE(printing::RunsConnected(g, V(2, 2, 1), V(4, 2, 0), 100)) << "column reached, runs apart";
  // Column 5 touches only the short run 0..1 of column 4, and that run shares no layer with 2..7
  // of column 3, so the chain from (2, 2) breaks there.
  EXPECT_FALSE(printing::RunsConnected(g, V(2, 2, 1), V(5, 2, 0), 100));
  EXPECT_FALSE(printing::RunsConnected(g, V(2, 2, 1), V(3, 2, 5), 1)) << "outside the disc";
  EXPECT_FALSE(printing::RunsConnected(g, V(2, 2, 5), V(3, 2, 5), 100)) << "A in no run";
}

TEST(VoxelGridClearance, PointsAndCrossSections) {
  VoxelRunGrid g = Grid(20, 20, 10);
  const VoxelRunGrid empty = Grid(20, 20, 10);
  g.InsertRun(12, 10, 0, 9, 1, true);
  // The ratio is the distance less one voxel, divided by the radius: material 2 away with radius 4
  // gives (2 - 1) / 4 = 0.25. Nothing within reach gives 1, while a radius of 0 gives 0 even in an
  // empty grid.
  const struct {
    const char* name;
    const VoxelRunGrid* grid;
    V v;
    int rx;
    double expect;
  } cases[] = {{"material 2 away", &g, V(10, 10, 5), 4, 0.25},
               {"on material", &g, V(12, 10, 5), 4, 0.0},
               {"empty grid", &empty, V(10, 10, 5), 4, 1.0},
               {"radius 0", &empty, V(10, 10, 5), 0, 0.0},
               {"beyond the radius", &g, V(5, 10, 5), 4, 1.0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(printing::PointClearance(*c.grid, c.v, c.rx, c.rx, 1.0, 1.0), c.expect) << c.name;
  // Anisotropic cells: 2 voxels of 0.5 in x.
  EXPECT_DOUBLE_EQ(printing::PointClearance(g, V(10, 10, 5), 4, 4, 0.5, 1.0), (1.0 - 0.5) / 2.0);
  EXPECT_DOUBLE_EQ(printing::PointClearanceXZ(g, V(10, 10, 5), 4, 2, 1.0, 1.0), 0.25);
  // The YZ section lies in the plane x = 10, which the column at x = 12 does not meet, so it sees
  // nothing where the XZ section above measured 0.25.
  EXPECT_DOUBLE_EQ(printing::PointClearanceYZ(g, V(10, 10, 5), 4, 2, 1.0, 1.0), 1.0);
  // A negative radius in either direction switches the section off and yields 1.0, in contrast to
  // the 0 that PointClearance gives for a zero radius.
  EXPECT_DOUBLE_EQ(printing::PointClearanceXZ(g, V(10, 10, 5), -1, 2, 1.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(printing::PointClearanceXZ(g, V(10, 10, 5), 4, -1, 1.0, 1.0), 1.0);
}

TEST(VoxelGridClearance, Segments) {
  VoxelRunGrid g = Grid(20, 20, 20);
  g.InsertRun(12, 10, 0, 19, 1, true);
  // Vertical segment two columns away.
  EXPECT_DOUBLE_EQ(printing::SegmentClearance(g, V(10, 10, 2), V(10, 10, 15), 1, 1, 1, 4, 4, 0, 0, 0), 0.25);
  // Level segment in a layer whose box is empty.
  VoxelRunGrid low = Grid(20, 20, 20);
  // The column ends at layer 3, so the segment at layer 9 passes right over it in xy and still has
  // full clearance.
  low.InsertRun(12, 10, 0, 3, 1, true);
  EXPECT_DOUBLE_EQ(printing::SegmentClearance(low, V(2, 10, 9), V(18, 10, 9), 1, 1, 1, 4, 4, 1, 0, 0), 1.0);
  // Level segment passing two rows from the column.
  EXPECT_DOUBLE_EQ(printing::SegmentClearance(g, V(2, 8, 9), V(18, 8, 9), 1, 1, 1, 4, 4, 1, 0, 0), 0.25);
  // Sloped segment: a previous ratio of 0 stays 0; without one it measures.
  const double zero = 0.0;
  EXPECT_DOUBLE_EQ(printing::SegmentClearance(g, V(2, 8, 2), V(18, 8, 10), 1, 1, 1, 4, 4, 1, 0, 0, nullptr, &zero),
                   0.0);
  // The segment keeps to row 8 and the column stands in row 10, so the slope does not matter: (2 -
  // 1) / 4 = 0.25.
  EXPECT_DOUBLE_EQ(printing::SegmentClearance(g, V(2, 8, 2), V(18, 8, 10), 1, 1, 1, 4, 4, 1, 0, 0), 0.25);
  // A trimmed end inside material gives 0.
  EXPECT_DOUBLE_EQ(printing::SegmentClearance(g, V(12, 10, 5), V(12, 10, 5), 1, 1, 1, 4, 4, 0, 0, 0), 0.0);
  // Steep segment over the xy diagonal with a column 2.83 voxels off its
  // line: measured without an earlier ratio; an earlier 0.5 prunes at 2.5
  // voxels, so the column is not looked at and 0.5 stays.
  VoxelRunGrid post = Grid(20, 20, 20);
  post.InsertRun(9, 5, 0, 19, 1, true);
  const double half = 0.5;
  EXPECT_NEAR(printing::SegmentClearance(post, V(5, 5, 0), V(7, 7, 10), 1, 1, 1, 4, 4, 0, 0, 0),
              (std::sqrt(8.0) - 1.0) / 4.0, 1e-12);
  EXPECT_DOUBLE_EQ(printing::SegmentClearance(post, V(5, 5, 0), V(7, 7, 10), 1, 1, 1, 4, 4, 0, 0, 0, nullptr, &half),
                   0.5);
  // Both reaches are the earlier ratio times 5, the radius plus one voxel. At 3.75 the column 2.83
  // away is measured, and its ratio of about 0.457 replaces the larger 0.75.
  const double most = 0.75;  // reach 3.75 voxels: the column counts
  EXPECT_NEAR(printing::SegmentClearance(post, V(5, 5, 0), V(7, 7, 10), 1, 1, 1, 4, 4, 0, 0, 0, nullptr, &most),
              (std::sqrt(8.0) - 1.0) / 4.0, 1e-12);

  const printing::IntBox2 box{0, 4, 0, 4};
  EXPECT_FALSE(box.SegmentMisses(-3, 2, 8, 2, 0, 0)) << "crosses";
  EXPECT_FALSE(box.SegmentMisses(-2, 2, 2, -2, 0, 0)) << "through the corner (0, 0)";
  EXPECT_TRUE(box.SegmentMisses(-3, 8, 8, 20, 0, 0)) << "all corners on one side";
  EXPECT_TRUE(box.SegmentMisses(6, -3, 6, 9, 1, 1)) << "both ends beyond one side";
  // A margin of 2 widens the box to x = 6, exactly the segment's column, and touching counts as
  // meeting the box. With a margin of 1 the box ends at 5 and the segment misses.
  EXPECT_FALSE(box.SegmentMisses(6, -3, 6, 9, 2, 0));
  // A default box is empty and must stay a miss under any margin; otherwise layers without
  // material would be searched.
  EXPECT_TRUE(printing::IntBox2().SegmentMisses(0, 0, 1, 1, 5, 5));
}

// Support points and path segments read back exactly (17 digits), DBL_MAX
// included; malformed text leaves the record unchanged.
TEST(VoxelGridText, RecordsReadBackExactly) {
  printing::SupportPoint p;
  p.point = {3, -4, 5};
  p.custom_direction = core::_Vector3<double>(0.1, 1.0 / 3.0, -2e-300);
  p.custom_line_b = 0.123456789012345678;
  p.need_to_be_strengthed = true;
  p.type = 7;
  p.critical = true;
  std::stringstream s;
  s << p;
  const std::string written = s.str();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
  printing::SupportPoint q;
  // Set before reading so that the check at the end can show that the reader leaves fields outside
  // the text alone.
  q.on_contour = true;
  ASSERT_TRUE(static_cast<bool>(s >> q));
  EXPECT_EQ(q.custom_line_a, DBL_MAX);
  EXPECT_EQ(q.custom_line_b, p.custom_line_b);
  EXPECT_EQ(q.custom_direction.y, p.custom_direction.y);
  EXPECT_EQ(q.custom_direction.z, p.custom_direction.z);
  // The two points compare equal although p.critical is true and q.critical is false, so equality
  // does not cover that field.
  EXPECT_EQ(q, p);
  EXPECT_FALSE(q.critical) << "not part of the text";
  EXPECT_TRUE(q.on_contour);

  printing::SupportSegmentRecord r;
  r.start = V(1, 2, 3);
  r.end = V(4, 5, -6);
  // In double arithmetic this sum differs from 0.3 in its last digit, so a writer with too few
  // digits would not give it back.
  r.width = 0.1 + 0.2;
  r.flags[4] = 7;
  r.flags[11] = 1;
  r.tipCell = V(9, 9, 9);
  r.scale1 = 3.0;
  std::stringstream t;
  t << r;
  std::istringstream line(t.str());
  std::vector<std::string> tokens;
  for (std::string w; line >> w;) tokens.push_back(w);
  // The count is asserted first because the next line indexes the tokens. The flags begin at token
  // 11, which puts flag 4 at token 15.
  ASSERT_EQ(tokens.size(), 35u);
  EXPECT_EQ(tokens[11 + 4], "1") << "non-zero flag written as 1";
  printing::SupportSegmentRecord back;
  ASSERT_TRUE(static_cast<bool>(t >> back));
  EXPECT_EQ(back, r);
  EXPECT_EQ(back.lineA, DBL_MAX);
  EXPECT_EQ(back.width, r.width);
  EXPECT_EQ(back.scale1, 1.0) << "not part of the text";

  // Both texts start with valid numbers and fail later, so the reader may not assign anything to
  // the record until the whole text has been read.
  for (const char* bad : {"1 2 3\n1 0 1\n", "1 2 x\n"}) {
    std::istringstream in(bad);
    printing::SupportPoint kept = p;
    in >> kept;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(kept, p);
  }
  std::istringstream shortLine("1 2 3 4 5 6 -1 -1 1.0\n");
  printing::SupportSegmentRecord kept = r;
  shortLine >> kept;
  EXPECT_TRUE(shortLine.fail());
  EXPECT_EQ(kept, r);
}

TEST(VoxelGridPaths, FramesLinesAndThinness) {
  core::_Vector3<double> u, w;
  printing::PerpendicularFrame(core::_Vector3<double>(0, 1, 0), u, w);
  EXPECT_NEAR(u.x, -1.0, 1e-12);
  EXPECT_NEAR(u.y, 0.0, 1e-12);
  EXPECT_NEAR(u.z, 0.0, 1e-12);
  EXPECT_NEAR(w.Dot(core::_Vector3<double>(0, 1, 0)), 0.0, 1e-12);

  VoxelRunGrid g = Grid(20, 20, 10);
  for (int y = 0; y < 20; ++y) g.InsertRun(10, y, 0, 9, 1, true);  // a wall one voxel thick in x
  EXPECT_TRUE(printing::IsThinAt(10, 10, 5, 8, g));
  EXPECT_FALSE(printing::IsThinAt(10, 10, 5, 3, g)) << "n < 4 never thin";

  printing::SupportPoint custom;
  custom.custom_line_a = 0.5;
  custom.custom_line_b = -0.25;
  printing::SupportSegmentRecord r;
  r.width = 1.0;
  printing::ChooseTipLine(&custom, 10, 10, 5, g, 8, {1, 0, 0}, {0, 1, 0}, false, r, false);
  // The spot is thin, as IsThinAt has just shown, yet mode 3 results: a custom line on the point
  // takes precedence over the thinness test.
  EXPECT_EQ(r.lineMode, 3);
  EXPECT_EQ(r.lineA, 0.5);
  EXPECT_EQ(r.lineB, -0.25);
  printing::SupportPoint plain;
  printing::SupportSegmentRecord thin;
  thin.width = 1.0;
  printing::ChooseTipLine(&plain, 10, 10, 5, g, 8, {1, 0, 0}, {0, 1, 0}, false, thin, false);
  EXPECT_EQ(thin.lineMode, 2) << "thin across x only";
}

TEST(VoxelGridPaths, PathForms) {
  printing::SupportPoint point;
  point.point = {5, 5, 20};
  printing::SupportPathState state;
  state.element = &point;
  state.width = 0.5;
  state.secondWidth = 0.3;
  state.startB = V(5, 5, 20);
  std::vector<printing::SupportSegmentRecord> out;
  // Starting from true shows that the single-record case writes false and does not leave the flag
  // alone.
  bool two = true;

  // Force, same column: one record, its start raised by the depth.
  EXPECT_TRUE(printing::BuildSupportPathSimple(state, V(5, 5, 0), out, 1.0, true, &two));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(two);
  // Only the start moves, from 20 to 20 + 1 = 21; tipCell keeps the element's own layer.
  EXPECT_EQ(out[0].start, V(5, 5, 21));
  EXPECT_EQ(out[0].tipCell, V(5, 5, 20));
  EXPECT_EQ(out[0].flags[printing::kSegmentAtElement], 1);
  // Force, a long drop far across: slanted, then vertical.
  EXPECT_TRUE(printing::BuildSupportPathSimple(state, V(15, 5, 0), out, 1.0, true, &two));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(two);
  EXPECT_EQ(out[0].flags[printing::kSegmentSlanted], 1);
  EXPECT_EQ(out[0].width, 0.3);
  // The slanted piece drops as far as it goes across: 10 voxels in x bring it from layer 20 to 10.
  // It uses secondWidth, and the vertical piece starts exactly at its end so that the path has no
  // gap.
  EXPECT_EQ(out[0].end, V(15, 5, 10));
  EXPECT_EQ(out[1].start, V(15, 5, 10));
  EXPECT_EQ(out[1].end, V(15, 5, 0));
  EXPECT_EQ(out[1].flags[printing::kSegmentBelowSlant], 1);
  // No force: a target at or above the start gives nothing.
  EXPECT_FALSE(printing::BuildSupportPathSimple(state, V(8, 5, 20), out, 1.0, false));
  // The two records of the previous call are gone, so the output is replaced on failure as well
  // and callers cannot collect several paths in one vector.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(printing::BuildSupportPathSimple(state, V(6, 5, 0), out, 1.0, false));
  ASSERT_EQ(out.size(), 1u);

  // A bridge with a direct segment: the supported end moves to the target.
  printing::Bridge bridge;
  bridge.end_a = {1, 1, 12};
  printing::SupportPathState bs;
  bs.element = &bridge;
  bs.directSegment = true;
  bs.width = 0.4;
  bs.end.atBridgeEndA = true;
  EXPECT_TRUE(printing::BuildSupportPath(bs, V(3, 4, 0), out, false, nullptr, 1.0, 1, -1, false, false, -1, -1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, V(3, 4, 12));
  EXPECT_EQ(out[0].flags[printing::kSegmentOfBridge], 1);
  // Building the path changes the bridge itself: its end moves from (1, 1) to the target's (3, 4)
  // and keeps layer 12. Code that needs the old end must save it before the call.
  EXPECT_EQ(bridge.end_a.x, 3);
  EXPECT_EQ(bridge.end_a.y, 4);
}

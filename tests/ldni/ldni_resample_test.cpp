// Re-sampling along x and y, checks against re-sampled forms, comparisons,
// raised layer lists and normal estimation.
#include <gtest/gtest.h>

#include "ldni/ldni.h"
#include "ldni/run_lists.h"
#include "ldni/voxel_sets.h"

namespace {

using namespace ldni_test;
using Runs = std::vector<std::array<int, 4>>;

// The grid has a different size on each axis apart from x and z, so a swapped axis would show up
// in the sizes or in the runs.
TEST(LdniResample, RoundTripsThroughXAndYRays) {
  LDNI box = FromVoxels(8, 5, 8, Box(2, 1, 0, 5, 3, 7));
  box.SetOffset(1, 2, 3);
  LDNI x;
  box.ToXRays(x);
  // In the x-ray form the pixel is (y, z) and the layers are x, so an 8 x 5 x 8 grid becomes 5 x 8
  // pixels with 8 layers.
  EXPECT_EQ(x.sizeX, 5);
  EXPECT_EQ(x.sizeY, 8);
  EXPECT_EQ(x.sizeZ, 8);
  EXPECT_EQ(x.offsetX, 1);
  // The box covers x 2..5, y 1..3 and every z, so the rays with y 1 to 3 each hold one run 2..5
  // and the rest are empty.
  for (int y = 0; y < 5; ++y)
    for (int z = 0; z < 8; ++z)
      EXPECT_EQ(Dump(x.elements[static_cast<std::size_t>(y + z * 5)]),
                (y >= 1 && y <= 3) ? (Runs{{2, 5, -1, -1}}) : Runs());
  LDNI back;
  back.FromXRays(x);
  EXPECT_TRUE(back.IsEqualTo(box, false));

  // Along y the box spans 2..5, and slot 0 is the ray at x 0, z 0, which holds that single run.
  const LDNI column = FromVoxels(2, 6, 2, Box(0, 2, 0, 0, 5, 1));
  LDNI y;
  column.ToYRays(y);
  EXPECT_EQ(Dump(y.elements[0]), (Runs{{2, 5, -1, -1}}));

  // Random blobs produce columns with many short runs and gaps, which one box can't. The set drops
  // repeated draws, and fixed seeds keep a seed's draws the same between runs on one C library.
  for (unsigned seed : {3u, 4u}) {
    VoxelSetT blob;
    std::srand(seed);
    for (int i = 0; i < 300; ++i) blob.insert({std::rand() % 9, std::rand() % 7, std::rand() % 11});
    const LDNI l = FromVoxels(9, 7, 11, blob);
    LDNI xr, yr, fromX, fromY;
    l.ToXRays(xr);
    l.ToYRays(yr);
    fromX.FromXRays(xr);
    fromY.FromYRays(yr);
    EXPECT_TRUE(fromX.HasSameRuns(l));
    EXPECT_TRUE(fromY.HasSameRuns(l));
    EXPECT_TRUE(l.CheckAgainstXRays(xr, 0));
    EXPECT_TRUE(l.CheckAgainstYRays(yr, 0));
  }
}

TEST(LdniResample, ChecksAgainstRaysWithMargins) {
  // Solid voxels are at x 0..3 only, so a ray run passes when its layers, shrunk by the margin at
  // both ends, lie inside 0..3.
  const LDNI l = FromVoxels(8, 1, 1, Box(0, 0, 0, 3, 0, 0));
  LDNI rays(1, 1, 8);  // x-ray form: pixel (y 0, z 0), layers are x
  rays.SetPixelElements(0, 0, MakeList({{4, 5, -1, -1}}));
  EXPECT_FALSE(l.CheckAgainstXRays(rays, 0));
  EXPECT_TRUE(l.CheckAgainstXRays(rays, 1));  // [4, 5] shrunk by 1 checks nothing
  // A first run starting above layer 0 is checked like any other.
  rays.SetPixelElements(0, 0, MakeList({{1, 2, -1, -1}, {5, 6, -1, -1}}));
  EXPECT_FALSE(l.CheckAgainstXRays(rays, 0));
  // The run 1..3 leaves the solid voxel at x 0 uncovered and still passes: the check asks whether
  // ray runs lie in the solid, not the reverse.
  rays.SetPixelElements(0, 0, MakeList({{1, 3, -1, -1}}));
  EXPECT_TRUE(l.CheckAgainstXRays(rays, 0));
  // Two pixels along y don't fit a grid with one row, so the size mismatch alone gives false.
  LDNI wrong(2, 1, 8);
  EXPECT_FALSE(l.CheckAgainstXRays(wrong, 0));
}

TEST(LdniResample, ComparisonsAndCounts) {
  LDNI a(2, 1, 10), b(2, 1, 10);
  a.SetPixelElements(0, 0, MakeList({{0, 3, 1, 2}, {5, 6, -1, 3}}));
  b.SetPixelElements(0, 0, MakeList({{0, 3, 7, 8}, {5, 6, -1, 3}}));
  b.SetOffset(4, 0, 0);
  // HasSameRuns looks at starts and ends only; the different faces 1, 2 against 7, 8 and the
  // different offsets don't count. IsEqualTo adds the offset, and its flag adds the faces.
  EXPECT_TRUE(a.HasSameRuns(b));
  EXPECT_FALSE(a.IsEqualTo(b, false));
  b.SetOffset(0, 0, 0);
  EXPECT_TRUE(a.IsEqualTo(b, false));
  EXPECT_FALSE(a.IsEqualTo(b, true));
  std::set<std::int32_t> faces;
  EXPECT_EQ(a.CountRunsStartingAt(0, &faces), 1u);
  // Only the entry face of the run is collected; its exit face 2 is not.
  EXPECT_EQ(faces, (std::set<std::int32_t>{1}));
  EXPECT_EQ(a.CountRunsStartingAt(5), 0u);  // entry face -1 counts as nothing
}

TEST(LdniResample, RaisedLayerLists) {
  LDNI l(3, 1, 10);
  l.SetPixelElements(0, 0, MakeList({{0, 9, -1, -1}}));
  l.SetPixelElements(1, 0, MakeList({{2, 9, -1, -1}}));
  l.SetPixelElements(2, 0, MakeList({{5, 6, -1, -1}}));
  // Starts move up by 3, with two exceptions: a run starting at layer 0 stays on the floor, and a
  // start never passes its run's end. So 2..9 becomes 5..9, while 5..6 would start at 8 and is
  // held at 6.
  l.BuildLayerPixelListsRaised(3);
  EXPECT_EQ(Dump(l.elements[0]), (Runs{{0, 9, -1, -1}}));
  EXPECT_EQ(Dump(l.elements[1]), (Runs{{5, 9, -1, -1}}));
  EXPECT_EQ(Dump(l.elements[2]), (Runs{{6, 6, -1, -1}}));
  EXPECT_EQ(l.GetStartPixelsOfLayer(5).size(), 1u);
  EXPECT_EQ(l.GetEndPixelsOfLayer(9).size(), 2u);

  LDNI s(1, 1, 10);
  s.SetPixelElements(0, 0, MakeList({{2, 9, -1, -1}}));
  s.elements[0]->normalIn[2] = 64;  // nz ~ 0.5
  // The lower bound 0.6 exceeds the upper bound 0.4: the call returns false and the start stays at
  // 2.
  EXPECT_FALSE(s.BuildLayerPixelListsBySlope({{0.6, 0.4, 0, 1}}));
  EXPECT_EQ(s.elements[0]->start, 2);
  // 64 / 127 is about 0.504, which misses 0.6..1.0 and falls in 0.0..0.6, so that entry's raise of
  // 3 applies: 2 + 3 = 5.
  EXPECT_TRUE(s.BuildLayerPixelListsBySlope({{0.6, 1.0, 0, 7}, {0.0, 0.6, 1, 3}}));
  EXPECT_EQ(s.elements[0]->start, 5);
}

TEST(LdniResample, EstimateNormals) {
  LDNI flat(3, 3, 10);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) flat.SetPixelElements(x, y, MakeList({{4, 6, -1, -1}}));
  flat.EstimateNormals(false);
  // Slot 4 is the centre pixel (1, 1), the only one with neighbours on all sides.
  const auto* c = flat.elements[4];
  EXPECT_EQ(c->normalIn[0], 0);
  EXPECT_EQ(c->normalIn[2], -127);
  EXPECT_EQ(c->normalOut[2], -127);
  // A missing neighbour run: (0, 0, 127) for the centre's second run.
  flat.SetPixelElements(1, 1, MakeList({{4, 6, -1, -1}, {8, 9, -1, -1}}));
  flat.EstimateNormals(true);
  EXPECT_EQ(flat.elements[4]->next->normalIn[2], 127);
  // A slope in x tilts the entry normal towards -x.
  LDNI slope(3, 3, 20);
  // The entry layers are 4, 6 and 8 from left to right. The underside z = 4 + 2x has its downward
  // normal along (2, 0, -1), hence a positive x and a negative z at the centre.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) slope.SetPixelElements(x, y, MakeList({{4 + 2 * x, 15, -1, -1}}));
  slope.EstimateNormals(false);
  EXPECT_GT(slope.elements[4]->normalIn[0], 0);
  EXPECT_LT(slope.elements[4]->normalIn[2], 0);
}

}  // namespace

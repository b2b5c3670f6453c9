// Base layers of LDNIs and hollowing from the bottom.
#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "core/test_meshes.h"
#include "dental/ldni_offset_hollow.h"
#include "ldni/voxel_sets.h"
#include "render/rasterizer.h"

namespace {

using namespace ldni_test;

// Pixels 0 .. count-1 (row-major) get one run [start, end].
void SetRuns(LDNI& l, int from, int count, int start, int end) {
  // The range may wrap over rows: in a grid 10 wide, from = 5 and count = 10 cover the end of row
  // 0 and the start of row 1. Each pixel gets a run of its own.
  for (int i = from; i < from + count; ++i) l.SetPixelElements(i % l.sizeX, i / l.sizeX, LDNI::RangeElement::Create(start, end));
}

TEST(BaseLayers, StartBoardAndGrowth) {
  LDNI ten(10, 10, 20);
  SetRuns(ten, 0, 5, 1, 15);
  SetRuns(ten, 5, 10, 3, 15);
  // Five columns start at layer 1, short of a tenth of the 100 pixels; by layer 3 fifteen have
  // started.
  EXPECT_EQ(FindBaseStartLayer(ten), 3);
  LDNI small(3, 3, 5);
  SetRuns(small, 0, 2, 2, 4);
  // The zero threshold is already met at layer 0, although the runs only start at layer 2.
  EXPECT_EQ(FindBaseStartLayer(small), 0);  // a tenth of 9 pixels is 0

  // Both boards have 1000 columns, split between starts at layers 9 and 10. A share of 700 is not
  // enough to make layer 9 the board, 850 is.
  for (const auto& [at9, expected] : std::vector<std::pair<int, int>>{{700, 10}, {850, 9}}) {
    LDNI board(40, 40, 40);
    SetRuns(board, 0, at9, 9, 30);
    SetRuns(board, at9, 1000 - at9, 10, 30);
    EXPECT_EQ(FindBaseBoardLayer(board, 20), expected) << at9;
    EXPECT_EQ(FindBaseBoardLayer(board, 1000), expected) << "count clamped to the grid";
  }
  LDNI none(4, 4, 4);
  EXPECT_EQ(FindBaseBoardLayer(none, 4), 0);

  // Open runs 100 at the base start, +50 (growth), +1 (stalls): the end is the layer before.
  LDNI growth(20, 20, 20);
  SetRuns(growth, 0, 100, 2, 19);
  SetRuns(growth, 100, 50, 3, 19);
  SetRuns(growth, 150, 1, 4, 19);
  EXPECT_EQ(FindBaseGrowthEndLayer(growth, 10), 3);
}

TEST(BaseLayers, ExtendBaseColumnsDown) {
  LDNI source(2, 1, 10);
  source.SetPixelElements(0, 0, LDNI::RangeElement::Create(0, 5));
  source.SetPixelElements(1, 0, LDNI::RangeElement::Create(7, 9));
  source.SetOffset(0, 0, 100);
  LDNI d;
  // Column 0 starts within the lowest 2 layers and is extended; column 1 starts at 7 and is not.
  // The new layer goes in below, so indices rise by one while offsetZ falls by one: 100 + 7 = 99 +
  // 8.
  EXPECT_EQ(ExtendBaseColumnsDown(source, d, 2, 0.1, 0.0), 1);  // height 0 still adds a layer
  EXPECT_EQ(d.offsetZ, 99);
  EXPECT_EQ(d.sizeZ, 11);
  EXPECT_EQ(d.elements[0]->start, 0);  // reaches one layer further down
  EXPECT_EQ(d.elements[0]->end, 6);
  EXPECT_EQ(d.elements[1]->start, 8);  // same lattice position
  // A height of 0.25 is 2.5 layers of 0.1. The result of 4 fits 3 whole layers plus the one that
  // height 0 already adds.
  EXPECT_EQ(ExtendBaseColumnsDown(source, d, 2, 0.1, 0.25), 4);
}

// The sign picks the direction: -0.3 at a voxel size of 0.1 hollows inwards and leaves walls about
// 3 voxels thick.
LDNIOffsetParams Params(double distance) {
  LDNIOffsetParams p;
  p.voxelSize = {0.1, 0.1, 0.1};
  p.distance = distance;
  return p;
}

TEST(LdniOffsetHollow, ClosedAndOpenCavities) {
  const VoxelSetT solid = Box(0, 0, 0, 19, 19, 19);
  LDNI closed = FromVoxels(20, 20, 20, solid);
  ASSERT_TRUE(LDNIOffsetHollow(closed, Params(-0.3), false, nullptr, nullptr));
  EXPECT_LT(closed.CountVoxels(), 8000);
  EXPECT_FALSE(closed.Contains(10, 10, 10));
  EXPECT_TRUE(closed.Contains(10, 10, 0));  // closed bottom
  EXPECT_TRUE(closed.Contains(0, 10, 10));

  LDNI open = FromVoxels(20, 20, 20, solid);
  ASSERT_TRUE(LDNIOffsetHollow(open, Params(-0.3), true, nullptr, nullptr));
  EXPECT_FALSE(open.Contains(10, 10, 0));  // the cavity opens at the bottom
  EXPECT_FALSE(open.Contains(10, 10, 10));
  EXPECT_TRUE(open.Contains(10, 10, 19));  // roof kept
  EXPECT_TRUE(open.Contains(0, 10, 0));    // walls kept down to the base
  EXPECT_TRUE(open.Contains(1, 10, 0));
}

TEST(LdniOffsetHollow, FootprintOfTheBaseFacesAndFailures) {
  core::SetGpuEnabled(false);
  core::Mesh box = test_meshes::Box({0, 0, 0}, {2, 2, 2});
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  LDNI l;
  ASSERT_TRUE(r.GenerateLDNI(box, l, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 1));
  const std::int64_t before = l.CountVoxels();
  std::vector<int> bottom{0, 1};
  ASSERT_TRUE(LDNIOffsetHollow(l, Params(-0.3), true, &box, &bottom));
  EXPECT_LT(l.CountVoxels(), before);
  EXPECT_NEAR(l.origin[2], 0.0, 1e-9);  // the base start layer sits at the base faces' height
  const int cx = l.sizeX / 2, cy = l.sizeY / 2;
  ASSERT_NE(l.elements[static_cast<std::size_t>(cx + cy * l.sizeX)], nullptr);
  // The cavity stops about 0.3 below the top of the 2.0 high box, some 17 layers up, so the centre
  // column's first run is the roof. The null check before it guards this dereference.
  EXPECT_GT(l.elements[static_cast<std::size_t>(cx + cy * l.sizeX)]->start, 10);  // open under the footprint

  std::vector<int> noFaces;
  LDNI again;
  ASSERT_TRUE(r.GenerateLDNI(box, again, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 1));
  const double origin = again.origin[2];
  // An empty face list is refused, whereas a null one in the test above is accepted. The refusal
  // must leave origin and voxels alone; the earlier count can be compared because both solids are
  // rasterized with the same arguments.
  EXPECT_FALSE(LDNIOffsetHollow(again, Params(-0.3), true, &box, &noFaces));
  EXPECT_EQ(again.origin[2], origin);
  EXPECT_EQ(again.CountVoxels(), before);
}

TEST(LdniOffsetHollow, TouchBaseRate) {
  LDNI l = FromVoxels(20, 20, 20, Box(0, 0, 0, 19, 19, 19));
  bool notHollowed = false;
  // Only the last argument differs between the two calls. At 1.0 the call still returns true but
  // reports through the flag that nothing was hollowed, so callers must check both. The solid is
  // left whole, which lets the second call reuse it.
  ASSERT_TRUE(LDNIOffsetHollow3(l, Params(-0.3), &notHollowed, 0.5, 1.0));
  EXPECT_TRUE(notHollowed);
  EXPECT_EQ(l.CountVoxels(), 8000);
  notHollowed = false;
  ASSERT_TRUE(LDNIOffsetHollow3(l, Params(-0.3), &notHollowed, 0.5, 0.1));
  EXPECT_FALSE(notHollowed);
  EXPECT_LT(l.CountVoxels(), 8000);

  LDNI byFaces = FromVoxels(20, 20, 20, Box(0, 0, 0, 19, 19, 19));
  // With {} for the faces this variant succeeds and keeps the bottom closed.
  ASSERT_TRUE(LDNIOffsetHollowByBaseFaces(byFaces, Params(-0.3), {}));
  EXPECT_FALSE(byFaces.Contains(10, 10, 10));
  EXPECT_TRUE(byFaces.Contains(10, 10, 0));
}

}  // namespace

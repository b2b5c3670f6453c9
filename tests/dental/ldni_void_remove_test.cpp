// Void removal on LDNI solids and the base-hole search.
#include <gtest/gtest.h>

#include <cmath>

#include "core/image/image.h"
#include "dental/ldni_void_remove.h"
#include "ldni/voxel_sets.h"

namespace {

using namespace ldni_test;

VoxelSetT Minus(VoxelSetT a, const VoxelSetT& b) {
  for (const auto& v : b) a.erase(v);
  return a;
}

TEST(LdniVoidRemove, ClosedVoidsFillOpenOnesStay) {
  LDNI hollow = FromVoxels(10, 10, 10, Minus(Box(1, 1, 1, 8, 8, 8), Box(3, 3, 3, 6, 6, 6)));
  hollow.grayTable = {0x0180};
  hollow.elements[5 + 5 * 10]->grayIn = ~0;  // a gray-table reference that must stay valid
  LDNIVoidRemove::Remove(hollow, false, 10);
  EXPECT_EQ(ToVoxels(hollow), Box(1, 1, 1, 8, 8, 8));
  EXPECT_EQ(hollow.elements[5 + 5 * 10]->grayIn, ~0);
  EXPECT_EQ(hollow.grayTable.size(), 1u);

  const VoxelSetT cupVoxels = Minus(Box(1, 1, 1, 8, 8, 8), Box(3, 3, 3, 6, 6, 8));
  LDNI cup = FromVoxels(10, 10, 10, cupVoxels);
  LDNIVoidRemove::Remove(cup, false, 10);
  EXPECT_EQ(ToVoxels(cup), cupVoxels);
}

TEST(LdniVoidRemove, SpaceUnderTheBaseBoardStaysOpen) {
  // Walls on the ring x, y in {1, 10}; inside, a board [3, 4] and a roof [9, 11]
  // close a void [5, 8]; the space [0, 2] under the board opens downwards.
  VoxelSetT v;
  for (int x = 1; x <= 10; ++x)
    for (int y = 1; y <= 10; ++y) {
      const bool wall = x == 1 || x == 10 || y == 1 || y == 10;
      for (int z = 0; z < 12; ++z)
        if (wall || (z >= 3 && z <= 4) || z >= 9) v.insert({x, y, z});
    }
  LDNI model = FromVoxels(12, 12, 12, v);
  LDNIVoidRemove::Remove(model, true, 12);
  EXPECT_TRUE(model.Contains(5, 5, 6));   // the void is filled
  EXPECT_FALSE(model.Contains(5, 5, 1));  // under the board stays empty
}

TEST(LdniVoidRemove, UnreachableSlotsFillWideOnesStay) {
  // A 6 x 2 x 2 mm block at 0.1 mm with two trenches from the top: 0.5 mm and 3 mm wide.
  const VoxelSetT block = Minus(Minus(Box(0, 0, 0, 59, 19, 19), Box(10, 0, 10, 14, 19, 19)), Box(25, 0, 10, 54, 19, 19));
  LDNI l = FromVoxels(60, 20, 20, block);
  l.SetOffset(7, 8, 9);
  LDNIVoidRemove::RemoveUnreachable(l, {0.1, 0.1, 0.1}, 1.0);
  EXPECT_EQ(l.sizeZ, 20);
  EXPECT_EQ(l.offsetX, 7);
  EXPECT_TRUE(l.Contains(12, 10, 15));   // narrow trench filled
  EXPECT_FALSE(l.Contains(40, 10, 15));  // wide trench kept
  for (const auto* head : l.elements)
    for (const auto* r = head; r; r = r->next) EXPECT_LE(r->end, 19);
}

TEST(LdniVoidRemove, BaseBoard) {
  LDNI l = FromVoxels(6, 6, 10, Minus(Box(0, 0, 0, 5, 5, 9), Box(2, 2, 0, 3, 3, 6)));
  EXPECT_FALSE(LDNIVoidRemove::RemoveByBaseBoard(l, 0));
  EXPECT_EQ(l.CountVoxels(), 360 - 28);
  l.elements[0]->faceOut = 42;
  ASSERT_TRUE(LDNIVoidRemove::RemoveByBaseBoard(l, 4));
  // The board at layers 0..3 closes the pocket from below: it is filled.
  EXPECT_EQ(l.CountVoxels(), 360);
  EXPECT_EQ(l.elements[0]->faceOut, 42);  // surface attributes survive
}

TEST(LdniVoidRemove, HoleRegionsDoNotWrapAcrossRows) {
  LDNI l(4, 2, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      if (!((x == 3 && y == 0) || (x == 0 && y == 1))) l.SetPixelElements(x, y, LDNI::RangeElement::Create(0, 3));
  core::Image footprint(4, 2, 1), marks(4, 2, 1);
  footprint.SetZero();
  marks.SetZero();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) footprint.SetValue(x, y, 255);
  HoleRegionQuery q;
  q.ldni = &l;
  q.footprint = &footprint;
  q.marks = &marks;
  q.seedX = 3;
  q.area = 10.f;
  q.pixelSize = 1.f;
  LDNIVoidRemove::MeasureHoleRegion(q);
  EXPECT_FLOAT_EQ(q.area, 1.f);
  EXPECT_FALSE(q.leaking);
  EXPECT_FALSE(q.overflowing);
  EXPECT_EQ(*marks.At(0, 1), 0);
}

// A square plate of side n - 2 pixels (s = 0.1 mm) inside an empty ring, 4
// layers thick, with a round through-hole of the given radius (pixels) at its
// centre.
LDNI PlateWithHole(int n, double radius) {
  LDNI l(n, n, 4);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double dx = x - n / 2.0 + 0.5, dy = y - n / 2.0 + 0.5;
      const bool ring = x == 0 || y == 0 || x == n - 1 || y == n - 1;
      if (!ring && dx * dx + dy * dy > radius * radius) l.SetPixelElements(x, y, LDNI::RangeElement::Create(0, 3));
    }
  return l;
}

TEST(LdniVoidRemove, BaseHolesAreClassifiedBySize) {
  const LDNI small = PlateWithHole(60, 10);  // about 3.1 mm²
  core::Image filled, holes, large;
  std::vector<HoleCircle> circles;
  LDNIVoidRemove::FindBaseHoles(small, filled, holes, &circles, 0, &large, 0.1f, 0);
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_NEAR(circles[0].radius, 1.0, 0.15);
  EXPECT_NEAR(circles[0].x, 3.0, 0.1);
  EXPECT_EQ(*holes.At(30, 30), 255);
  EXPECT_EQ(*large.At(30, 30), 0);
  EXPECT_EQ(LDNIVoidRemove::CountBaseHoles(small, 0.1, 1.0), 1);
  EXPECT_EQ(LDNIVoidRemove::CountBaseHoles(small, 0.1, 5.0), 0);

  const LDNI big = PlateWithHole(240, 100);  // about 314 mm²
  LDNIVoidRemove::FindBaseHoles(big, filled, holes, &circles, 0, &large, 0.1f, 0);
  EXPECT_EQ(*holes.At(120, 120), 0);
  EXPECT_EQ(*large.At(120, 120), 255);
}

TEST(LdniVoidRemove, FootprintAndHeadroom) {
  LDNI l(3, 3, 10);
  l.SetPixelElements(0, 0, LDNI::RangeElement::Create(0, 3));
  l.SetPixelElements(1, 0, LDNI::RangeElement::Create(0, 9));
  l.SetPixelElements(2, 2, LDNI::RangeElement::Create(6, 9));
  core::Image fp;
  BaseFootprintImage(l, fp, 3, 0);
  EXPECT_EQ(*fp.At(0, 0), 255);
  EXPECT_EQ(*fp.At(2, 2), 0);  // starts above the base band
  LDNI headroom;
  LDNIVoidRemove::ColumnHeadroom(l, headroom, 10);
  ASSERT_NE(headroom.elements[0], nullptr);
  EXPECT_EQ(headroom.elements[0]->start, 4);
  EXPECT_EQ(headroom.elements[0]->end, 9);
  EXPECT_EQ(headroom.elements[1], nullptr);
}

TEST(LdniVoidRemove, VoidsDrainingThroughABaseHole) {
  // A 4 x 4 x 2 mm block with a 1 mm wide through-hole, a void opening into
  // the hole from the side, and a closed void elsewhere.
  VoxelSetT v = Minus(Box(1, 1, 0, 40, 40, 19), Box(15, 15, 0, 24, 24, 19));
  v = Minus(v, Box(25, 15, 5, 32, 24, 14));
  v = Minus(v, Box(4, 4, 5, 9, 9, 14));
  LDNI l = FromVoxels(42, 42, 20, v);
  LDNI drained;
  LDNIVoidRemove::VoidsThroughBaseHoles(l, drained, 20, nullptr, 0.1f);
  EXPECT_TRUE(drained.Contains(20, 20, 2));   // the hole
  EXPECT_TRUE(drained.Contains(28, 20, 10));  // the void opening into it
  EXPECT_FALSE(drained.Contains(6, 6, 10));   // the closed void
  EXPECT_FALSE(drained.Contains(0, 0, 5));    // outside the footprint
}

}  // namespace

// Footprint grids: rendering modes, plate runs with round holes, hexagonal hole lists.
#include <gtest/gtest.h>

#include "dental/footprint_grid.h"
#include "ldni/voxel_sets.h"

namespace {

using namespace ldni_test;

// A null list head means the column holds no material. The index is row-major over the grid's own
// width, and x and y are not range-checked, so callers must stay inside the grid.
bool HasRun(FootprintGrid& g, int x, int y) { return g.GetRuns()[static_cast<std::size_t>(x + y * g.GetSizeX())] != nullptr; }

TEST(FootprintGrid, RefusalsAndModes) {
  const LDNI l = FromVoxels(20, 20, 5, Box(2, 2, 0, 17, 17, 4));
  FootprintGrid g;
  core::Image image(3, 3, 1);
  image.SetZero();
  // Each tuple carries one bad value: an unaccepted mode, zero layers or a negative border. The
  // image must keep its width of 3, so a refusal has to come before any resize.
  for (const auto& [mode, layers, border] : std::vector<std::tuple<int, int, int>>{{4, 2, 0}, {0, 2, 0}, {6, 2, 0}, {1, 0, 0}, {1, 2, -1}}) {
    EXPECT_FALSE(g.RenderFootprint(l, 30, 30, mode, layers, border, 1, image, nullptr)) << mode;
    EXPECT_EQ(image.GetWidth(), 3);
  }
  // Mode 3 fills the whole 30 x 25 canvas although the part covers only 16 x 16 pixels.
  ASSERT_TRUE(g.RenderFootprint(l, 30, 25, 3, 2, 0, 1, image, nullptr));
  EXPECT_EQ(image.GetWidth(), 30);
  EXPECT_EQ(image.CountNonZero(), 30 * 25);
  EXPECT_EQ(g.GetOffsetX(), 0);

  core::Image copy;
  // The border widens the 20-pixel grid on both sides, 20 + 2 * 2 = 24, and moves its origin to
  // -2. The copy receives the footprint before growth.
  ASSERT_TRUE(g.RenderFootprint(l, 30, 30, 1, 2, 2, 1, image, &copy));
  EXPECT_EQ(g.GetSizeX(), 24);
  EXPECT_EQ(g.GetOffsetX(), -2);
  EXPECT_EQ(copy.CountNonZero(), 16 * 16);
  EXPECT_EQ(image.CountNonZero(), 20 * 20);  // grown by two pixels
}

TEST(FootprintGrid, PlateRunsWithRoundHoles) {
  const LDNI l = FromVoxels(30, 30, 5, Box(0, 0, 0, 29, 29, 4));
  FootprintGrid g;
  ASSERT_TRUE(g.BuildBase(l, nullptr, 30, 30, 1, 3, 0, 1, 0, 10));
  for (int i = 0; i < 30 * 30; ++i) ASSERT_NE(g.GetRuns()[static_cast<std::size_t>(i)], nullptr);
  EXPECT_EQ(g.GetRuns()[0]->end, 2);

  // With radius 2 and period 10, (12, 10) lies exactly 2 from node (10, 10) and is open, while
  // (13, 10) lies 3 away and stays solid.
  ASSERT_TRUE(g.BuildBase(l, nullptr, 30, 30, 1, 3, 0, 1, 2, 10));
  EXPECT_FALSE(HasRun(g, 10, 10));
  EXPECT_FALSE(HasRun(g, 12, 10));
  EXPECT_TRUE(HasRun(g, 13, 10));
  EXPECT_FALSE(HasRun(g, 19, 21));  // nearest node (20, 20)

  // A part standing on the plate near node (20, 20) keeps that node closed.
  const LDNI other = FromVoxels(30, 30, 5, Box(20, 20, 0, 20, 20, 3));
  ASSERT_TRUE(g.BuildBase(l, &other, 30, 30, 1, 3, 0, 1, 2, 10));
  EXPECT_TRUE(HasRun(g, 20, 20));
  EXPECT_FALSE(HasRun(g, 10, 10));
}

TEST(FootprintGrid, HexHolesAndSmallPeriods) {
  core::Image image(40, 40, 1);
  image.SetFull();
  FootprintGrid g;
  for (const int period : {0, 1}) {
    FootprintPixelList out;
    g.InitHexHoles(image, {}, 40, 40, {3, period, 0, 0, &out});
    EXPECT_EQ(out.size(), 1600u) << period;  // no row spacing, no holes
  }
  FootprintPixelList out;
  g.InitHexHoles(image, {}, 40, 40, {3, 12, 0, 0, &out});
  EXPECT_LT(out.size(), 1600u);
  const auto listed = [&](const FootprintPixelList& list, int x, int y) {
    return std::find(list.begin(), list.end(), PackFootprintPixel(x, y)) != list.end();
  };
  EXPECT_FALSE(listed(out, 12, 0));  // a node of row 0
  EXPECT_TRUE(listed(out, 6, 0));
  // A point next to the node occupies it: no hole there.
  FootprintPixelList occupied;
  // (13, 1) is about 1.4 pixels from node (12, 0), within the hole radius of 3.
  g.InitHexHoles(image, {PackFootprintPixel(13, 1)}, 40, 40, {3, 12, 0, 0, &occupied});
  EXPECT_TRUE(listed(occupied, 12, 0));
}

}  // namespace

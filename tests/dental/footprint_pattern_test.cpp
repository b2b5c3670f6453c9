// The footprint-grid operations no dental operation calls: the projected
// footprint with its hole-filled, shrunk contact list, and the patterned base
// with its erase, grow, point and keep models.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "dental/footprint_grid.h"
#include "ldni/voxel_sets.h"

namespace {

using namespace ldni_test;
using Pixel = std::pair<int, int>;

std::set<Pixel> Unpack(const FootprintPixelList& list) {
  std::set<Pixel> s;
  for (const std::uint32_t p : list) s.insert({static_cast<int>(p & 0xFFFFu), static_cast<int>(p >> 16)});
  return s;
}

std::set<Pixel> SetPixels(const core::Image& image) {
  std::set<Pixel> s;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (*image.At(x, y)) s.insert({x, y});
  return s;
}

std::set<Pixel> Square(int x0, int y0, int x1, int y1) {
  std::set<Pixel> s;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) s.insert({x, y});
  return s;
}

std::set<Pixel> Minus(std::set<Pixel> a, const std::set<Pixel>& b) {
  for (const Pixel& p : b) a.erase(p);
  return a;
}

// The footprint lands in the out image shifted by the border c; the contact
// list is the footprint before growth, its holes filled and shrunk.
TEST(FootprintPattern, ProjectFootprintTable) {
  VoxelSetT ring;
  for (const Pixel& p : Minus(Square(4, 4, 15, 15), Square(8, 8, 11, 11)))
    for (int z = 0; z < 3; ++z) ring.insert({p.first, p.second, z});
  struct Case {
    const char* name;
    VoxelSetT voxels;
    int border, shrink;
    std::set<Pixel> image, list;  // out-image pixels and listed contacts
  };
  const std::vector<Case> cases = {
      {"squareNoBorder", Box(2, 2, 0, 17, 17, 2), 0, 0, Square(2, 2, 17, 17), Square(2, 2, 17, 17)},
      // Border 2: the image grows by two pixels (8-neighbour steps keep the
      // corners), the list keeps the ungrown square, both shifted by 2.
      {"squareBorderTwo", Box(2, 2, 0, 17, 17, 2), 2, 0, Square(2, 2, 21, 21), Square(4, 4, 19, 19)},
      // The ring's hole stays open in the image but is filled in the list.
      {"ringHoleFilled", ring, 0, 0, Minus(Square(4, 4, 15, 15), Square(8, 8, 11, 11)), Square(4, 4, 15, 15)},
      {"ringShrunk", ring, 0, 1, Minus(Square(4, 4, 15, 15), Square(8, 8, 11, 11)), Square(5, 5, 14, 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LDNI l = FromVoxels(20, 20, 5, c.voxels);
    FootprintGrid g;
    core::Image out(20 + 2 * c.border, 20 + 2 * c.border, 1);
    out.SetZero();
    FootprintPixelList list{PackFootprintPixel(0, 0)};  // replaced
    ASSERT_TRUE(g.ProjectFootprint(l, 20, 20, 1, 3, c.border, 1, out, &list, c.shrink));
    EXPECT_EQ(SetPixels(out), c.image);
    EXPECT_EQ(Unpack(list), c.list);
    EXPECT_EQ(list.size(), c.list.size());
    // Without a list the image is the same.
    core::Image alone(20 + 2 * c.border, 20 + 2 * c.border, 1);
    alone.SetZero();
    ASSERT_TRUE(g.ProjectFootprint(l, 20, 20, 1, 3, c.border, 1, alone, nullptr, c.shrink));
    EXPECT_EQ(SetPixels(alone), c.image);
  }
  // Refusals leave the out image and the list untouched.
  const LDNI l = FromVoxels(20, 20, 5, Box(2, 2, 0, 17, 17, 2));
  FootprintGrid g;
  for (const auto& [mode, layers, border] : std::vector<std::tuple<int, int, int>>{{4, 3, 0}, {1, 0, 0}, {1, 3, -1}}) {
    core::Image out(20, 20, 1);
    out.SetZero();
    FootprintPixelList list{7};
    EXPECT_FALSE(g.ProjectFootprint(l, 20, 20, mode, layers, border, 1, out, &list, 0)) << mode;
    EXPECT_EQ(out.CountNonZero(), 0);
    EXPECT_EQ(list, FootprintPixelList{7});
  }
}

// A full 40 x 40 plate with hexagonal holes (radius 3, period 12). List A is
// taken after the erase model cleared its pixels; list B after the grow
// model's pixels (and their rings) were cleared or listed in C and the point
// list's pixels outside the keep model were cleared. Points occupy their
// nearest node, which then has no hole in either list.
TEST(FootprintPattern, BuildBasePatternTable) {
  const LDNI plate = FromVoxels(40, 40, 5, Box(0, 0, 0, 39, 39, 4));
  const LDNI empty = FromVoxels(40, 40, 5, {});
  const LDNI erase = FromVoxels(40, 40, 5, Box(5, 5, 0, 5, 5, 2));
  const LDNI grow = FromVoxels(40, 40, 5, Box(25, 25, 0, 25, 25, 2));
  const LDNI point = FromVoxels(40, 40, 5, Box(13, 1, 0, 13, 1, 2));
  const LDNI keepPoint = point;
  const LDNI raised = FromVoxels(40, 40, 5, Box(25, 25, 1, 25, 25, 2));  // not on layer 0

  // Reference: the plain hole list of the full plate, no points.
  FootprintPixelList plain;
  {
    FootprintGrid g;
    FootprintGrid::HexPattern hp{3, 12, 0, 0, &plain};
    ASSERT_TRUE(g.BuildBasePattern(plate, 40, 40, 1, 3, 0, 1, hp, {}, nullptr, nullptr, nullptr, nullptr, 0,
                                   nullptr, nullptr));
  }
  const std::set<Pixel> full = Unpack(plain);
  ASSERT_FALSE(full.count({12, 0}));  // a node of row 0 is a hole
  ASSERT_TRUE(full.count({5, 5}));
  ASSERT_LT(full.size(), 1600u);

  struct Case {
    const char* name;
    const LDNI* erase;
    const LDNI* grow;
    const LDNI* point;
    int growCount;
    bool withC;
    const LDNI* keep;
    std::set<Pixel> a, b, c;
  };
  const std::set<Pixel> block = Square(23, 23, 27, 27);
  std::set<Pixel> occupied = full;  // the point at (13, 1) occupies node (12, 0)
  for (const Pixel& p : Square(0, 0, 39, 39))
    if ((p.first - 12) * (p.first - 12) + p.second * p.second <= 9) occupied.insert(p);
  const std::vector<Case> cases = {
      {"eraseOnly", &erase, nullptr, nullptr, 0, false, nullptr, Minus(full, {{5, 5}}), {}, {}},
      {"growCleared", nullptr, &grow, &empty, 2, false, nullptr, full, Minus(full, block), {}},
      {"growSeedOnly", nullptr, &grow, &empty, 0, false, nullptr, full, Minus(full, {{25, 25}}), {}},
      {"growListed", nullptr, &grow, &empty, 2, true, nullptr, full, full, block},
      {"raisedGrowIgnored", nullptr, &raised, &empty, 2, false, nullptr, full, full, {}},
      {"pointOccupies", nullptr, &empty, &point, 0, false, nullptr, occupied, occupied, {}},
      {"pointNotKept", nullptr, &empty, &point, 0, false, &empty, occupied, Minus(occupied, {{13, 1}}), {}},
      {"pointKept", nullptr, &empty, &point, 0, false, &keepPoint, occupied, occupied, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FootprintGrid g;
    FootprintPixelList a, b, cl;
    FootprintGrid::HexPattern hp{3, 12, 0, 0, &a};
    const bool growing = c.grow != nullptr;
    ASSERT_TRUE(g.BuildBasePattern(plate, 40, 40, 1, 3, 0, 1, hp, {}, const_cast<LDNI*>(c.erase),
                                   const_cast<LDNI*>(c.grow), const_cast<LDNI*>(c.point), growing ? &b : nullptr,
                                   c.growCount, const_cast<LDNI*>(c.keep), c.withC ? &cl : nullptr));
    EXPECT_EQ(Unpack(a), c.a);
    if (growing) {
      EXPECT_EQ(Unpack(b), c.b);
    }
    if (c.withC) {
      EXPECT_EQ(Unpack(cl), c.c);
      EXPECT_EQ(cl.size(), c.c.size());
    }
  }
  // A refused footprint ends before any list is touched.
  FootprintGrid g;
  FootprintPixelList a{1};
  FootprintGrid::HexPattern hp{3, 12, 0, 0, &a};
  EXPECT_FALSE(g.BuildBasePattern(plate, 40, 40, 4, 3, 0, 1, hp, {}, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                  nullptr));
  EXPECT_EQ(a, FootprintPixelList{1});
}

}  // namespace

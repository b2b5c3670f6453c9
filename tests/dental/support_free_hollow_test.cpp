// Support-free hollowing: the cavity run builder, layer components and links,
// ridge thinning, lineage closing, vents and the driver end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "dental/gen_ldni_helper.h"
#include "dental/layer_components.h"
#include "dental/ldni_offset_hollow.h"
#include "dental/ldni_void_remove.h"
#include "dental/ridge_thinning.h"
#include "dental/support_free_hollow.h"
#include "core/base/core_settings.h"
#include "ldni/solid_meshes.h"
#include "ldni/voxel_sets.h"
#include "render/rasterizer.h"

namespace {

using namespace ldni_test;
using Span = std::pair<int, int>;

// Follows the linked runs of column (x, y), stored at index x + y * sizeX, and returns them in
// list order. Both ends are inclusive, so {4, 10} is seven voxels; a column without material gives
// an empty list.
std::vector<Span> Runs(const LDNI& l, int x, int y) {
  std::vector<Span> out;
  for (const auto* r = l.elements[static_cast<std::size_t>(x + y * l.sizeX)]; r; r = r->next) out.emplace_back(r->start, r->end);
  return out;
}

// One pixel: (op, layer) steps; 'S' start, 'C' cut off, 'E' end.
TEST(GenLDNIHelper, WorkedExamples) {
  // The steps are replayed in the order given, and the layers never rise within a case: a run is
  // started at its top layer and ended at its bottom layer.
  struct Case {
    std::vector<std::pair<char, int>> steps;
    std::vector<Span> runs;
  };
  // A cut at layer c ends the upper run at c and lets the lower one begin at c - 1: start 10, cut
  // 8, end 4 gives [8, 10] and [4, 7]. A cut on the layer where the run began leaves nothing of
  // that layer, so start 10, cut 10, end 4 gives only [4, 9]. In the fourth case two such cuts
  // move the top down to 8, and an end at 9 then lies above it, so no run remains. An end on the
  // start layer does keep a one-voxel run.
  const std::vector<Case> cases = {
      {{{'S', 10}, {'E', 4}}, {{4, 10}}},
      {{{'S', 10}, {'C', 10}, {'E', 4}}, {{4, 9}}},
      {{{'S', 10}, {'C', 8}, {'E', 4}}, {{4, 7}, {8, 10}}},
      {{{'S', 10}, {'C', 10}, {'C', 9}, {'E', 9}}, {}},
      {{{'S', 6}, {'E', 6}}, {{6, 6}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own grid and helper, so a run left open by one case cannot leak into the
    // next.
    LDNI cavity(2, 2, 16);
    GenLDNIHelper helper;
    helper.Bind(cavity);
    for (const auto& [op, layer] : cases[i].steps) {
      helper.SetLayer(layer);
      if (op == 'S') helper.Start({{1, 1}});
      if (op == 'C') helper.CutOff({MakePixelCode(1, 1, kPixelContinuing)});
      if (op == 'E') helper.End({{1, 1}});
    }
    EXPECT_EQ(Runs(cavity, 1, 1), cases[i].runs) << "case " << i;
    EXPECT_TRUE(Runs(cavity, 0, 0).empty());
  }
  LDNI cavity(2, 2, 16);
  GenLDNIHelper helper;
  helper.Bind(cavity);
  helper.SetLayer(5);
  // Cutting or ending a pixel that has no open run is an error in the call order (logic_error),
  // while a pixel outside the 2 by 2 grid is a range error.
  EXPECT_THROW(helper.CutOff({MakePixelCode(0, 1, kPixelContinuing)}), std::logic_error);
  EXPECT_THROW(helper.End({{0, 1}}), std::logic_error);
  EXPECT_THROW(helper.Start({{5, 5}}), std::out_of_range);
}

// 16383 is 2^14 - 1, fourteen one bits, so an x field that ran into its neighbours would change
// the y or the kind read back. ContinuingCode must change the kind alone and leave both
// coordinates as they were.
TEST(PixelCode, Packing) {
  const PixelCode c = MakePixelCode(16383, 12345, kPixelLeaving);
  EXPECT_EQ(PixelCodeX(c), 16383);
  EXPECT_EQ(PixelCodeY(c), 12345);
  EXPECT_EQ(PixelCodeKind(c), kPixelLeaving);
  EXPECT_EQ(ContinuingCode(c), MakePixelCode(16383, 12345, kPixelContinuing));
  EXPECT_EQ(c & 8u, 8u);
}

// Builds a label image in which x is the row and y the column, so it has sx rows and sy columns
// and is read with at(x, y). Pixels that are not listed stay 0, the background.
cv::Mat Labels(int sx, int sy, const std::vector<std::tuple<int, int, int>>& set) {
  cv::Mat m = cv::Mat::zeros(sx, sy, CV_32SC1);
  for (const auto& [x, y, label] : set) m.at<std::int32_t>(x, y) = label;
  return m;
}

TEST(LayerLinks, TwoParentsEnteringPixelsAndRemoval) {
  // Upper layer: component 1 with three pixels, component 2 with one; a pixel
  // of component 1 ends (background below).
  ComponentMap upper;
  LayerComponent* a = upper.GetOrCreate(1);
  for (int y = 0; y < 4; ++y) a->pixels.push_back(MakePixelCode(0, y, kPixelContinuing));
  upper.GetOrCreate(2)->pixels.push_back(MakePixelCode(2, 0, kPixelEntering));
  // Lower layer: one component 7 under (0, 0..2) and (2, 0); (0, 3) background;
  // component 9 only enters here.
  const cv::Mat labels = Labels(4, 4, {{0, 0, 7}, {0, 1, 7}, {0, 2, 7}, {1, 1, 7}, {2, 0, 7}, {3, 3, 9}});
  ComponentMap lower;
  LayerLinks links;
  // Looks up each upper pixel in the lower labels and counts the hits per pair of components.
  // Component 1 meets label 7 at three pixels, its fourth falling on background, and component 2
  // meets it at one, which gives the links {1, 3} and {2, 1}.
  lower.BuildFromParents(labels, upper, links);
  // Runs after BuildFromParents, so the inherited pixels come first in the list; the check of
  // pixels[3] below relies on that order. Entering pixels add no link.
  lower.AddEnteringPixels(labels, {{1, 1}, {3, 3}});
  ASSERT_EQ(links.lower.size(), 1u);
  EXPECT_EQ(links.lower.at(7).links, (std::vector<Span>{{1, 3}, {2, 1}}));
  EXPECT_EQ(links.upper.at(1).links, (std::vector<Span>{{7, 3}}));
  EXPECT_EQ(links.upper.at(2).links, (std::vector<Span>{{7, 1}}));
  EXPECT_EQ(links.lower.count(9), 0u);  // no parent
  ASSERT_NE(lower.Find(7), nullptr);
  EXPECT_EQ(lower.Find(7)->pixels.size(), 5u);  // four continuing, one entering
  EXPECT_EQ(PixelCodeKind(lower.Find(7)->pixels[3]), kPixelContinuing);  // kind cleared
  EXPECT_TRUE(lower.Find(7)->parentOverlap.empty());
  // The counts are taken once the entering pixels are in, so component 7 counts 4 + 1 = 5 pixels
  // although its links add up to only 4. Upper component 1 counts all four of its pixels,
  // including the one that ends.
  links.SetLowerCounts(lower);
  links.SetUpperCounts(upper);
  EXPECT_EQ(links.lower.at(7).pixelCount, 5);
  EXPECT_EQ(links.upper.at(1).pixelCount, 4);

  // Each bottom pixel goes to the component its label names, in the order given: (0, 2) and (0, 0)
  // to component 7, while (3, 3) carries label 9 and must not show up here.
  lower.SetBottomPixels(labels, {{0, 2}, {3, 3}, {0, 0}});
  EXPECT_EQ(lower.Find(7)->leaving,
            (std::vector<PixelCode>{MakePixelCode(0, 2, kPixelLeaving), MakePixelCode(0, 0, kPixelLeaving)}));

  // Removing parent 2 must also take its link out of the lower entry; component 7 stays because
  // parent 1 still reaches it.
  links.RemoveUpper({2});
  EXPECT_EQ(links.lower.at(7).links, (std::vector<Span>{{1, 3}}));
  links.RemoveUpper({1});  // the only parent left: the lower entry goes
  EXPECT_TRUE(links.lower.empty());
  EXPECT_TRUE(links.upper.empty());
}

// Drops the kind and the list order, so that two components compare equal when they cover the same
// pixels.
std::set<std::pair<int, int>> Pixels(const LayerComponent& c) {
  std::set<std::pair<int, int>> out;
  for (PixelCode code : c.pixels) out.insert({PixelCodeX(code), PixelCodeY(code)});
  return out;
}

TEST(ThinToRidge, WorkedExamples) {
  // Runs the thinning on a component given as a pixel list. The label image and the list must
  // describe the same pixels, so both are filled in one loop.
  const auto thin = [](std::vector<std::pair<int, int>> pixels) {
    cv::Mat labels = cv::Mat::zeros(12, 12, CV_32SC1);
    LayerComponent c;
    c.label = 1;
    for (const auto& [x, y] : pixels) {
      labels.at<std::int32_t>(x, y) = 1;
      c.pixels.push_back(MakePixelCode(x, y, kPixelContinuing));
    }
    cv::Mat padded;
    // The image gets a one-pixel background rim, so pixel (x, y) sits at (x + 1, y + 1) and the
    // neighbours of a pixel at x = 0 or y = 0, as in the bar below, still exist.
    cv::copyMakeBorder(labels, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    std::vector<PixelCode> removed;
    ThinToRidge(c, padded, removed);
    // A pixel is either kept or reported as removed: thinning may neither lose nor duplicate one.
    EXPECT_EQ(removed.size() + c.pixels.size(), pixels.size());
    return Pixels(c);
  };
  std::vector<std::pair<int, int>> bar;
  for (int x = 0; x <= 2; ++x)
    for (int y = 0; y <= 9; ++y) bar.emplace_back(x, y);
  // The bar of 3 by 10 pixels shrinks to a line of nine: (1, 0) to (1, 7) along its middle row,
  // then a diagonal step to (0, 8). The other 21 pixels are removed.
  std::set<std::pair<int, int>> ridge;
  for (int y = 0; y <= 7; ++y) ridge.insert({1, y});
  ridge.insert({0, 8});
  EXPECT_EQ(thin(bar), ridge);
  std::reverse(bar.begin(), bar.end());
  EXPECT_EQ(thin(bar), ridge) << "the ridge does not depend on the list order";
  // A component never vanishes here: a single pixel stays, and so do two pixels that touch only at
  // a corner.
  EXPECT_EQ(thin({{4, 4}}), (std::set<std::pair<int, int>>{{4, 4}}));
  EXPECT_EQ(thin({{4, 4}, {5, 5}}), (std::set<std::pair<int, int>>{{4, 4}, {5, 5}}));
}

// Pixels under a non-zero mask value stay in the component and the others move to the second list,
// both in their old order. With the mask set at y = 1 and 3, the component keeps those two and the
// list gets y = 0, 2 and 4.
TEST(SplitByMask, KeepsOrder) {
  LayerComponent c;
  for (int y = 0; y < 5; ++y) c.pixels.push_back(MakePixelCode(1, y, kPixelContinuing));
  cv::Mat mask = cv::Mat::zeros(3, 5, CV_8UC1);
  mask.at<std::uint8_t>(1, 1) = mask.at<std::uint8_t>(1, 3) = 255;
  std::vector<PixelCode> outside;
  SplitByMask(c, mask, outside);
  EXPECT_EQ(c.pixels, (std::vector<PixelCode>{MakePixelCode(1, 1, 0), MakePixelCode(1, 3, 0)}));
  EXPECT_EQ(outside, (std::vector<PixelCode>{MakePixelCode(1, 0, 0), MakePixelCode(1, 2, 0), MakePixelCode(1, 4, 0)}));
}

// Valid parameters with cubic voxels, no vents and a closed bottom. closeHeight and closeVolume
// are left at their defaults, so tests that depend on them set them themselves or rely on those
// defaults.
SupportFreeHollowParams Params(double voxel, double wall) {
  SupportFreeHollowParams p;
  p.voxelSizeX = p.voxelSizeY = p.voxelSizeZ = voxel;
  p.wallThickness = wall;
  p.lateralStep = voxel;
  p.overlapRatio = 0.3;
  p.ventRadius = 0.0;
  p.openBottom = false;
  return p;
}

TEST(SupportFreeHollow, DerivedCountsAndRefusals) {
  SupportFreeHollowParams p = Params(0.05, 1.0);
  // Neither closing limit is set by Params, so these values move when the defaults do. Five layers
  // of 0.05 span 0.25, and 2250 voxels of 0.05 cubed fill 0.28125.
  EXPECT_EQ(p.CloseLayers(), 5);
  EXPECT_EQ(p.CloseVoxels(), 2250);
  EXPECT_EQ(p.GrowthKernelSize(), 3);
  // 0.02 / 0.05 is 0.4 of a pixel, which comes out as radius 0.
  p.ventRadius = 0.02;  // below half a voxel
  EXPECT_EQ(p.VentRadiusPixels(), 0);

  // A pointer to member lets each row spoil one field while the rest stay valid, so a refusal can
  // only come from that field.
  struct Bad {
    double SupportFreeHollowParams::*field;
    double value;
  };
  // NaN needs its own row because it compares false with everything, so a plain test for value <=
  // 0 would let it through. A step of 1e12 is 1e13 pixels of 0.1, far beyond a 32-bit int.
  for (const Bad& bad : std::vector<Bad>{{&SupportFreeHollowParams::voxelSizeX, 0.0},
                                         {&SupportFreeHollowParams::voxelSizeZ, -0.1},
                                         {&SupportFreeHollowParams::voxelSizeY, std::nan("")},
                                         {&SupportFreeHollowParams::wallThickness, 0.0},
                                         {&SupportFreeHollowParams::ventRadius, -1.0},
                                         {&SupportFreeHollowParams::lateralStep, 1e12}}) {
    SupportFreeHollowParams q = Params(0.1, 0.3);
    q.*bad.field = bad.value;
    LDNI l = FromVoxels(10, 10, 10, Box(0, 0, 0, 9, 9, 9));
    std::string error;
    EXPECT_FALSE(VoxelSupportFreeHollow(q, l, error));
    EXPECT_FALSE(error.empty());
    // A refused call must leave the solid as it was, with all 10 * 10 * 10 voxels.
    EXPECT_EQ(l.CountVoxels(), 1000);
  }
}

TEST(SupportFreeHollow, LayerRangeFailures) {
  const SupportFreeHollowParams p = Params(0.1, 0.1);
  std::string error;
  int minLayer = -1;
  LDNI empty(4, 4, 8), cavity;
  EXPECT_FALSE(GenerateSupportFreeCavity(p, empty, cavity, minLayer, error));
  EXPECT_EQ(error, "Fail to find MinZ layer");

  // Layers 2 to 4 are three layers and are still refused; the next case, layers 2 to 5, is
  // accepted and reports 2 as its lowest layer.
  LDNI three = FromVoxels(4, 4, 8, Box(1, 1, 2, 2, 2, 4));
  EXPECT_FALSE(GenerateSupportFreeCavity(p, three, cavity, minLayer, error));
  EXPECT_EQ(error, "Model is less than 3 Layer");

  LDNI four = FromVoxels(4, 4, 8, Box(1, 1, 2, 2, 2, 5));
  ASSERT_TRUE(GenerateSupportFreeCavity(p, four, cavity, minLayer, error)) << error;
  EXPECT_EQ(minLayer, 2);
  EXPECT_EQ(cavity.sizeX, 4);

  // One pixel more than a pixel code can address along x. The run set below keeps the grid from
  // being empty, so the refusal is due to the size and not to missing material.
  LDNI wide(kPixelCodeLimit + 1, 1, 8);
  wide.SetPixelElements(3, 0, LDNI::RangeElement::Create(0, 6));
  EXPECT_FALSE(GenerateSupportFreeCavity(p, wide, cavity, minLayer, error));
  EXPECT_EQ(error, "LDNI is too large for support-free hollowing");
  LDNI tall(2, 2, GenLDNIHelper::kMaxLayers + 1);
  tall.SetPixelElements(0, 0, LDNI::RangeElement::Create(0, 6));
  EXPECT_FALSE(GenerateSupportFreeCavity(p, tall, cavity, minLayer, error));
}

// Per layer z the cavity pixels of the hollowed solid (inside the grid, not
// in the solid and not reachable from outside).
std::vector<cv::Mat> CavitySections(const LDNI& solid, const LDNI& original) {
  std::vector<cv::Mat> sections;
  // A section is stored for every layer, empty ones too, so the index in the list is the layer
  // number and neighbouring entries are neighbouring layers.
  for (int z = 0; z < solid.sizeZ; ++z) {
    cv::Mat s = cv::Mat::zeros(solid.sizeX, solid.sizeY, CV_8UC1);
    for (int x = 0; x < solid.sizeX; ++x)
      for (int y = 0; y < solid.sizeY; ++y)
        if (original.Contains(x, y, z) && !solid.Contains(x, y, z)) s.at<std::uint8_t>(x, y) = 255;
    sections.push_back(s);
  }
  return sections;
}

// Cavity voxels under solid whose layer above has no cavity within `reach`
// pixels: a roof that would need support. Returns the largest such area that
// is wider than a ridge band (erosion by a (2 reach + 3) square survives).
int UnsupportedRoof(const std::vector<cv::Mat>& sections, int reach) {
  int worst = 0;
  const cv::Mat grow = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1));
  const cv::Mat wide = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 3, 2 * reach + 3));
  // The top layer has no layer above to compare with. Writing z + 1 < size also keeps an empty
  // list from wrapping the unsigned subtraction size - 1.
  for (std::size_t z = 0; z + 1 < sections.size(); ++z) {
    cv::Mat supported;
    // Growing the section above by `reach` marks the pixels that lie close enough to cavity there;
    // what is left of this section after removing them is flat ceiling.
    cv::dilate(sections[z + 1], supported, grow);
    cv::Mat unsupported = sections[z] & ~supported;
    cv::Mat core;
    // Pixels beyond the image count as empty, so an area at the grid edge is eroded from that side
    // too. With reach 1 the square is 5 by 5: a band four pixels wide disappears, and a ceiling of
    // 6 by 6 leaves 2 by 2, a count of 4.
    cv::erode(unsupported, core, wide, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    worst = std::max(worst, cv::countNonZero(core));
  }
  return worst;
}

TEST(SupportFreeHollow, BoxIsClosedWithWallAndSelfSupportingRoof) {
  const LDNI original = FromVoxels(40, 30, 30, Box(0, 0, 0, 39, 29, 29));
  const SupportFreeHollowParams p = Params(0.1, 0.4);  // four-voxel walls
  LDNI hollow = original;
  std::string error;
  ASSERT_TRUE(VoxelSupportFreeHollow(p, hollow, error)) << error;
  const std::int64_t kept = hollow.CountVoxels();
  // Four-voxel walls leave an inner region of 32 * 22 * 22 = 15488 voxels. The cavity has to take
  // more than 5000 of them, which leaves room for the material that forms the slopes.
  EXPECT_LT(kept, original.CountVoxels() - 5000);  // the sloped roofs keep some of the inner region

  // Closed: filling the voids gives the solid box back.
  LDNI filled = hollow;
  LDNIVoidRemove::Remove(filled, false, 0);
  EXPECT_EQ(filled.CountVoxels(), original.CountVoxels());

  // Side walls and floor are the wall thickness (within a voxel) at mid-height.
  const auto firstCavityX = [&](int y, int z) {
    // Returns the first x that is not solid, which is the wall thickness in voxels. A row without
    // cavity gives -1, which fails the check below instead of passing for a thin wall.
    for (int x = 0; x < hollow.sizeX; ++x)
      if (!hollow.Contains(x, y, z)) return x;
    return -1;
  };
  EXPECT_NEAR(firstCavityX(15, 12), 4, 1);
  const auto runs = Runs(hollow, 20, 15);
  // The column through the middle needs at least a floor run and a roof run. This is an ASSERT
  // because the next line reads runs[0].
  ASSERT_GE(runs.size(), 2u);
  // The end is inclusive and the solid starts at layer 0, so end + 1 is the number of floor
  // layers.
  EXPECT_NEAR(runs[0].second + 1, 4, 1);  // floor
  for (const auto& section : CavitySections(hollow, original)) {
    for (int x = 0; x < 40; ++x)
      for (int y = 0; y < 30; ++y)
        if (section.at<std::uint8_t>(x, y)) {
          // The smallest index distance to the four sides. A value of 3 means that voxels 0, 1 and
          // 2 lie in front of the cavity, one less than the nominal four.
          EXPECT_GE(std::min({x, y, 39 - x, 29 - y}), 3) << x << "," << y;
        }
  }

  // The roof slopes from a ridge: no wide unsupported ceiling. The plain
  // offset cavity has one, which checks the measure itself.
  EXPECT_EQ(UnsupportedRoof(CavitySections(hollow, original), 1), 0);
  LDNI plain = original;
  LDNIOffsetParams block;
  block.voxelSize = {0.1, 0.1, 0.1};
  // The same 0.4 wall as above, so the two cavities differ in their roofs. A flat ceiling of 32 by
  // 22 pixels would erode to 28 by 18, or 504, far above the limit of 10.
  block.distance = -0.4;
  ASSERT_TRUE(LDNIOffsetHollow(plain, block, false, nullptr, nullptr));
  EXPECT_GT(UnsupportedRoof(CavitySections(plain, original), 1), 10);
}

TEST(SupportFreeHollow, OpenBottom) {
  const LDNI original = FromVoxels(30, 30, 30, Box(0, 0, 0, 29, 29, 29));
  SupportFreeHollowParams p = Params(0.1, 0.4);
  p.openBottom = true;
  LDNI hollow = original;
  std::string error;
  ASSERT_TRUE(VoxelSupportFreeHollow(p, hollow, error)) << error;
  EXPECT_FALSE(hollow.Contains(15, 15, 0));  // opened through the floor
  EXPECT_FALSE(hollow.Contains(15, 15, 10));
  // The roof and the outer wall at the lowest layer must stay solid: the opening may take only the
  // inside of the floor.
  EXPECT_TRUE(hollow.Contains(15, 15, 29));
  EXPECT_TRUE(hollow.Contains(0, 15, 0));
}

// Inner region: two towers (x 2..9 and x 14..19, y 2..9) over layers 12..23
// joining a block (x 2..19) over layers 2..11.
LDNI TwoTowersOnABlock() {
  // Box takes both corners inclusive. The towers start at layer 12, directly on the block's top
  // layer 11, and are 8 * 8 = 64 and 6 * 8 = 48 pixels per layer, so it is clear which is the
  // smaller.
  VoxelSetT v = Box(2, 2, 2, 19, 9, 11);
  for (const auto& t : {Box(2, 2, 12, 9, 9, 23), Box(14, 2, 12, 19, 9, 23)}) v.insert(t.begin(), t.end());
  return FromVoxels(22, 12, 26, v);
}

TEST(SupportFreeHollow, JoiningRegionsCloseTheSmallerOne) {
  // GenerateSupportFreeCavity takes the region that may become cavity, with the wall already left
  // out, so no wall thickness comes off these coordinates.
  LDNI inner = TwoTowersOnABlock();
  SupportFreeHollowParams p = Params(0.1, 0.2);
  // 0.3 / 0.1 gives three layers. Seen from the top down the towers meet at layer 11, so the
  // smaller one is filled over layers 12, 13 and 14, and layer 16 must be open again.
  p.closeHeight = 0.3;  // three layers
  LDNI cavity;
  int minLayer = 0;
  std::string error;
  ASSERT_TRUE(GenerateSupportFreeCavity(p, inner, cavity, minLayer, error)) << error;
  // The larger tower (x 2..9) continues into the block: cavity through layer 11.
  EXPECT_TRUE(cavity.Contains(5, 5, 12));
  EXPECT_TRUE(cavity.Contains(5, 5, 11));
  // The smaller tower is closed at layer 12: its last three layers are solid.
  for (int z = 12; z <= 14; ++z) EXPECT_FALSE(cavity.Contains(16, 5, z)) << z;
  EXPECT_TRUE(cavity.Contains(16, 5, 16));
  // Every cavity voxel lies in the inner region.
  LDNI outside = cavity;
  // Takes the inner region away from a copy of the cavity at offset zero; a voxel that remains was
  // carved outside the region.
  LDNI::SubtractAt(outside, outside.sizeX, outside.sizeY, inner, inner.sizeX, inner.sizeY, 0, 0, 0);
  EXPECT_EQ(outside.CountVoxels(), 0);

  // With a vent radius the closed tower gets a column through its slab.
  p.ventRadius = 0.1;
  // The volume of a single voxel of 0.1 cubed, while the smaller tower's region holds 48 * 12 =
  // 576 voxels.
  p.closeVolume = 0.001;
  LDNI vented;
  ASSERT_TRUE(GenerateSupportFreeCavity(p, inner, vented, minLayer, error)) << error;
  // Counts only columns that are open in all three closed layers, so a vent that stops inside the
  // slab does not count. A radius of 0.1 is one pixel: the centre and its four side neighbours, at
  // most five columns.
  int through = 0;
  for (int x = 14; x <= 19; ++x)
    for (int y = 2; y <= 9; ++y)
      if (vented.Contains(x, y, 12) && vented.Contains(x, y, 13) && vented.Contains(x, y, 14)) ++through;
  EXPECT_GT(through, 0);
  EXPECT_LE(through, 5);  // one disk of radius 1
}

}  // namespace

namespace {

TEST(LineageHistory, CapacityAndLayerOrder) {
  LayerComponent c;
  c.pixels = {MakePixelCode(1, 1, kPixelContinuing), MakePixelCode(1, 2, kPixelEntering)};
  // A closing height below half a layer leaves no room: no record is kept,
  // the totals still count and the layer order is still checked.
  LineageHistory zero(0, 10, 2);
  zero.Push(8, c);
  zero.Push(7, c);
  EXPECT_TRUE(zero.records.empty());
  EXPECT_EQ(zero.totalPixels, 14);
  EXPECT_EQ(zero.layerCount, 4);
  // Layers must come one by one downwards: after 7 only 6 may follow, so 5 is refused.
  EXPECT_THROW(zero.Push(5, c), std::logic_error);
  LineageHistory negative(-2, 0, 0);
  negative.Push(3, c);
  EXPECT_TRUE(negative.records.empty());

  LineageHistory three(3, 0, 0);
  // Six layers go into room for three, so the oldest records drop out and 17, 16 and 15 remain;
  // topLayer follows the highest layer still recorded.
  for (int z = 20; z >= 15; --z) three.Push(z, c);
  EXPECT_EQ(three.records.size(), 3u);
  EXPECT_EQ(three.topLayer, 17);
}

}  // namespace

namespace {

// A crown-like solid: a cusped sphere of radius 4 flattened into a base at z = -2.
core::Mesh ToothMesh() {
  core::Mesh m = solid_meshes::Sphere({0, 0, 0}, 4.0, 64, 48);
  for (auto& v : m.GetVertices()) {
    // Radius, angle around the z axis and angle from the +z axis, all taken before the vertex is
    // moved.
    const double r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const double theta = std::atan2(v.y, v.x), phi = std::acos(v.z / r);
    // Scales each vertex along its radius, with four waves around the axis: by up to 10 percent
    // above z = 0 and up to 3 percent elsewhere.
    v = v * (1.0 + 0.1 * std::sin(4 * theta) * std::sin(3 * phi) * (v.z > 0 ? 1.0 : 0.3));
    // Clamping comes after the scaling, otherwise the waves would bend the base again. It only
    // moves vertices, so the faces still join up and the mesh stays closed.
    if (v.z < -2.0) v.z = -2.0;
  }
  // The vertices were moved in place, so the bounding box and the normals of the sphere no longer
  // fit and are computed anew.
  m.UpdateBoundingBox(true);
  m.ComputeFaceNormals(true, true);
  return m;
}

TEST(SupportFreeHollow, ToothFromMesh) {
  core::SetGpuEnabled(false);
  core::Mesh tooth = ToothMesh();
  SupportFreeHollowParams p = Params(0.1, 0.6);
  p.ventRadius = 0.2;
  // `solid` is the same mesh voxelized without hollowing, at the same voxel size, and serves as
  // the reference for the voxel-by-voxel comparisons below.
  LDNI solid, hollow;
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  ASSERT_TRUE(r.GenerateLDNI(tooth, solid, {0.1, 0.1, 0.1}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 0));
  std::string error;
  ASSERT_TRUE(VoxelSupportFreeHollowFromMesh(p, tooth, hollow, error)) << error;
  ASSERT_EQ(hollow.sizeX, solid.sizeX);
  EXPECT_LT(hollow.CountVoxels(), solid.CountVoxels() * 3 / 4);
  LDNI filled = hollow;
  LDNIVoidRemove::Remove(filled, false, 0);
  EXPECT_EQ(filled.CountVoxels(), solid.CountVoxels()) << "the cavity is closed";
  EXPECT_EQ(UnsupportedRoof(CavitySections(hollow, solid), 1), 0);
  // Walls: every cavity voxel keeps at least the wall minus a voxel to the outside.
  const int wall = 6;
  // Tests the bounds before calling Contains, since the steps of up to four voxels can leave the
  // grid; outside the grid counts as not solid.
  const auto in = [&](int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < solid.sizeX && y < solid.sizeY && z < solid.sizeZ && solid.Contains(x, y, z);
  };
  for (int z = 0; z < solid.sizeZ; ++z)
    for (int x = 0; x < solid.sizeX; ++x)
      for (int y = 0; y < solid.sizeY; ++y) {
        if (!solid.Contains(x, y, z) || hollow.Contains(x, y, z)) continue;
        // From each cavity voxel, steps 1 to 4 along the six axis directions must stay inside the
        // original solid, so the outside is at least five steps away for a wall of six.
        for (int d = 1; d < wall - 1; ++d) {
          ASSERT_TRUE(in(x + d, y, z) && in(x - d, y, z) && in(x, y + d, z) && in(x, y - d, z) && in(x, y, z - d) &&
                      in(x, y, z + d))
              << x << "," << y << "," << z;
        }
      }

  LDNI plain;
  ASSERT_TRUE(VoxelOffsetHollowFromMesh(p, tooth, plain, error)) << error;
  // The plain offset keeps less material, because its cavity gives nothing back to form sloped
  // roofs.
  EXPECT_LT(plain.CountVoxels(), hollow.CountVoxels());
  LDNI cavity;
  // This entry takes the inner surface itself and returns the cavity, not a hollowed solid, so a
  // small sphere is passed instead of the tooth.
  core::Mesh inner = solid_meshes::Sphere({0, 0, 0}, 2.0, 32, 24);
  ASSERT_TRUE(SupportFreeCavityFromInnerMesh(p, inner, cavity, error)) << error;
  EXPECT_GT(cavity.CountVoxels(), 0);
}

// The mesh entries hollow only closed solids with finite vertices.
TEST(SupportFreeHollow, MeshEntriesRefuseNonSolids) {
  core::SetGpuEnabled(false);
  const core::Mesh tooth = ToothMesh();
  core::Mesh open = tooth;
  // Dropping the last three faces leaves a hole in an otherwise good mesh. The triangle has finite
  // vertices but encloses nothing, and the third mesh is closed but has one NaN coordinate, so
  // each mesh breaks a different condition.
  open.GetFaces().resize(open.GetFaces().size() - 3);
  core::Mesh triangle;
  triangle.AddVertex(0, 0, 0);
  triangle.AddVertex(4, 0, 0);
  triangle.AddVertex(0, 4, 0);
  triangle.AddFace(0, 1, 2);
  core::Mesh nanVertex = tooth;
  nanVertex.GetVertices()[7].y = std::nan("");
  const SupportFreeHollowParams p = Params(0.1, 0.6);
  for (core::Mesh* mesh : {&open, &triangle, &nanVertex}) {
    std::string error;
    LDNI out;
    EXPECT_FALSE(VoxelSupportFreeHollowFromMesh(p, *mesh, out, error));
    EXPECT_FALSE(VoxelOffsetHollowFromMesh(p, *mesh, out, error));
    EXPECT_FALSE(SupportFreeCavityFromInnerMesh(p, *mesh, out, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(out.CountVoxels(), 0);
  }
}

}  // namespace

namespace {

TEST(VentColumns, CentreDiskTopsAndBottom) {
  const LDNI inner = [] {
    LDNI l = FromVoxels(10, 10, 10, Box(0, 0, 0, 9, 9, 9));
    // Shortens one column to layers 0 to 6, so that a vent through it has to stop below the height
    // of its neighbours.
    l.SetPixelElements(4, 3, LDNI::RangeElement::Create(0, 6));  // a lower inner top
    l.BuildLayerPixelLists();
    return l;
  }();
  ComponentMap map;
  LayerComponent* c = map.GetOrCreate(3);
  for (int x = 2; x <= 5; ++x)
    for (int y = 2; y <= 5; ++y) c->pixels.push_back(MakePixelCode(x, y, x == 3 && y == 4 ? kPixelEntering : kPixelContinuing));
  VentColumnSet vents;
  // Radius 1 and a slab of three layers. The set is given a pointer to `inner`, so `inner` is
  // declared first and outlives it.
  vents.Init(&inner, 1, 3);
  // Component 3 is closed at layer 5, so its slab covers layers 5, 6 and 7. A column's top is
  // therefore 5 + 3 - 1 = 7, or the inner top where that is lower, which makes it 6 at (4, 3).
  vents.Place(map, {3}, 5);
  ASSERT_EQ(vents.GetColumns().size(), 1u);
  const VentColumn& column = vents.GetColumns()[0];
  EXPECT_EQ(column.x, 3);  // four equally deep pixels: smallest x, then y
  EXPECT_EQ(column.y, 3);
  // The disk around (3, 3) has five pixels: the centre, (2, 3), (4, 3), (3, 2) and (3, 4). Without
  // the last one, four remain.
  EXPECT_EQ(column.pixels.size(), 4u);  // the entering (3, 4) is not taken
  for (std::size_t i = 0; i < column.pixels.size(); ++i) {
    const bool low = PixelCodeX(column.pixels[i]) == 4 && PixelCodeY(column.pixels[i]) == 3;
    EXPECT_EQ(column.tops[i], low ? 6 : 7);
  }
  // Open cavity [0, 3] under the slab: the column reaches down to layer 3.
  LDNI cavity(10, 10, 10);
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) cavity.SetPixelElements(x, y, LDNI::RangeElement::Create(0, 3));
  vents.Apply(cavity);
  // The column also fills the gap at layer 4 and joins the open cavity, so one run is left instead
  // of two. Pixel (5, 5) lies outside the disk and keeps its old run.
  EXPECT_EQ(Runs(cavity, 3, 3), (std::vector<Span>{{0, 7}}));
  EXPECT_EQ(Runs(cavity, 4, 3), (std::vector<Span>{{0, 6}}));
  EXPECT_EQ(Runs(cavity, 5, 5), (std::vector<Span>{{0, 3}}));

  // A radius of zero turns vents off: Place adds no column even though the component is large
  // enough.
  VentColumnSet none;
  none.Init(&inner, 0, 3);
  none.Place(map, {3}, 5);
  EXPECT_TRUE(none.GetColumns().empty());
}

}  // namespace

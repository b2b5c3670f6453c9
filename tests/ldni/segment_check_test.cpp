// Signed-distance cylinders written into an LDNI and the segment check of
// point chains against a solid.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/image/image.h"
#include "ldni/ldni_segment_check.h"
#include "ldni/run_lists.h"
#include "ldni/sdf_to_ldni.h"
#include "ldni/voxel_sets.h"

namespace {

using core::SdfCylinder;
using core::Vector3d;
using namespace ldni_test;

// A writer over an n-layer grid of unit voxels at the origin.
core::SdfToLdni<SdfCylinder> Writer(const std::vector<SdfCylinder>& cylinders, LDNI& out, int n) {
  core::SdfToLdni<SdfCylinder> w;
  w.primitives = &cylinders;
  w.highestLayer = n - 1;
  w.sizeX = out.sizeX;
  w.sizeY = out.sizeY;
  for (float& v : w.voxelSize) v = 1.f;
  w.layerCount = n;
  w.columnHeight = static_cast<float>(n);
  w.topHeight = static_cast<float>(n);
  w.firstPixelCentre[0] = w.firstPixelCentre[1] = 0.5f;
  w.march = {0.5f, static_cast<float>(n), 100};
  w.output = &out.elements;
  return w;
}

SdfCylinder Vertical(float cx, float cy, float r) {
  SdfCylinder c;
  c.transform[12] = -cx;
  c.transform[13] = -cy;
  c.radius = r;
  return c;
}

// Axis along x at height z, through y = cy: the frame's z axis is world x.
SdfCylinder HorizontalX(float cy, float z, float r) {
  SdfCylinder c;
  const float m[16] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, -cy, 0, 1};  // (x,y,z) -> (z, y - cy, x)
  for (int i = 0; i < 16; ++i) c.transform[i] = m[i];
  c.transform[12] = -z;
  c.radius = r;
  return c;
}

TEST(SdfToLdni, CylinderColumns) {
  const int n = 100;
  LDNI out(8, 3, n);
  const std::vector<SdfCylinder> cylinders = {Vertical(1.5f, 1.5f, 1.0f), Vertical(1.5f, 1.5f, 3.0f)};
  Writer(cylinders, out, n).Run();
  EXPECT_EQ(Dump(out.elements[1 + 1 * 8]), (std::vector<std::array<int, 4>>{{0, n - 1, -1, -1}}));
  // (4.5, 1.5) lies 3 from the axis: the first cylinder misses the column,
  // so the second one (radius 3) gives the run.
  EXPECT_NE(out.elements[3 + 1 * 8], nullptr);
  // 0.6 from the first cylinder's surface and outside the second: the march
  // runs out of steps, which is a miss, not a run.
  EXPECT_EQ(out.elements[6 + 1 * 8], nullptr);

  // Horizontal cylinder of radius 2, axis 5 layers below the top, over the pixel.
  LDNI h(1, 1, 10);
  const std::vector<SdfCylinder> horizontal = {HorizontalX(0.5f, 5.0f, 2.0f)};
  Writer(horizontal, h, 10).Run();
  ASSERT_NE(h.elements[0], nullptr);
  EXPECT_EQ(h.elements[0]->end, 10 - 1 - 3);
  EXPECT_EQ(h.elements[0]->start, 3);
}

TEST(SdfToLdni, MarchResults) {
  const SdfCylinder c = Vertical(0, 0, 1);
  const float inside[3] = {0, 0, 5}, outside[3] = {3, 0, 5}, down[3] = {0, 0, -1}, side[3] = {-1, 0, 0};
  core::SdfMarchParams m{0.5f, 10.f, 100};
  EXPECT_LT(core::SphereTrace(m, c, inside, down), 0.f);
  EXPECT_NEAR(core::SphereTrace(m, c, outside, side), 2.f, 1e-6);
  EXPECT_TRUE(std::isinf(core::SphereTrace(m, c, outside, down)));
  m.stepLimit = 0;
  EXPECT_TRUE(std::isinf(core::SphereTrace(m, c, inside, down)));
}

core::SegmentNode Node(Vector3d p, Vector3d dir, double size = 1.0) {
  core::SegmentNode n;
  n.point = p;
  n.direction = dir;
  n.vectorA = Vector3d(0, 0, 1);
  n.size = size;
  return n;
}

TEST(LdniSegmentCheck, CandidatesAndDiscs) {
  // A 10 x 10 x 10 grid with a solid slab at layers 0..3 under x < 5.
  const LDNI l = FromVoxels(10, 10, 10, Box(0, 0, 0, 4, 9, 3));
  core::SegmentChainList chains = {
      {Node({2.5, 2.5, 2.5}, {0, 0, -1})},                                 // inside the slab: never a candidate
      {Node({7.5, 2.5, 6.5}, {0, 0, -1})},                                 // free straight down
      {Node({7.5, 7.5, -3.0}, {0, 0, 1})},                                 // below the grid: free
      {Node({2.5, 7.5, 6.5}, {1, 0, 0})},                                  // horizontal: never reaches the bottom
      {Node({7.5, 5.5, 6.5}, {0, 0, -1}, 0.0), Node({7.5, 5.5, 7.5}, {0, 0, -1})},
  };
  core::LdniSegmentCheck check(&l, {1, 1, 1}, &chains);
  std::vector<core::SegmentChain*> found;
  check.FindCandidates(l, chains, found);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], &chains[1]);
  EXPECT_EQ(found[1], &chains[2]);
  EXPECT_EQ(found[2], &chains[4]);
  EXPECT_EQ(chains[1].front().flag, 1);
  EXPECT_EQ(chains[1].front().verticalFree, 1);
  EXPECT_EQ(chains[0].front().flag, 0);

  // Disc radius: |A . z| * size * 0.2 / voxel x, here 0 (one pixel) for size 1.
  core::Image image(10, 10, 1);
  image.SetZero();
  std::vector<core::SegmentChain*> one = {&chains[1]};
  check.MarkDiscs(image, one);
  int lit = 0;
  for (int i = 0; i < 100; ++i) lit += image.GetData()[i] == 255;
  EXPECT_EQ(lit, 1);
  EXPECT_EQ(*image.At(7, 2), 255);

  // A disc of radius 2 at the image's right border is cut there and does not
  // wrap onto the next row.
  core::SegmentChainList border = {{Node({9.5, 5.5, 6.5}, {0, 0, -1}, 10.0)}};
  border[0].front().verticalFree = 1;
  core::Image edge(10, 10, 1);
  edge.SetZero();
  std::vector<core::SegmentChain*> b = {&border[0]};
  check.MarkDiscs(edge, b);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(*edge.At(0, y), 0) << y;
  EXPECT_EQ(*edge.At(9, 5), 255);
  EXPECT_EQ(*edge.At(7, 5), 255);

  // The radius is truncated before the sign test: a size giving -0.6 pixels
  // still marks one pixel; -1 pixel or less marks nothing.
  for (const auto& [size, expected] : {std::pair{-3.0, 1}, std::pair{-5.0, 0}}) {
    core::SegmentChainList neg = {{Node({4.5, 4.5, 6.5}, {0, 0, -1}, size)}};
    neg[0].front().verticalFree = 1;
    core::Image img(10, 10, 1);
    img.SetZero();
    std::vector<core::SegmentChain*> n = {&neg[0]};
    check.MarkDiscs(img, n);
    int marked = 0;
    for (int i = 0; i < 100; ++i) marked += img.GetData()[i] == 255;
    EXPECT_EQ(marked, expected) << size;
  }
}

TEST(SegmentNode, IsCoaxialNear) {
  // Limit = (|A_p . D_p| size_p + |A_q . D_p| size_q) * 0.8, compared with the
  // distance across the last node's direction.
  core::SegmentChain chain = {Node({0, 0, 0}, {0, 0, 5}, 9.0), Node({1, 1, 0}, {0, 0, 1}, 1.0)};
  EXPECT_TRUE(core::SegmentNode::IsCoaxialNear({}, Node({100, 0, 0}, {0, 0, 1})));
  EXPECT_TRUE(core::SegmentNode::IsCoaxialNear(chain, Node({2.5, 1, 7}, {1, 0, 0}, 1.0)));   // 1.5 < 1.6
  EXPECT_FALSE(core::SegmentNode::IsCoaxialNear(chain, Node({2.7, 1, -3}, {1, 0, 0}, 1.0)));  // 1.7 > 1.6
  // A node whose A is across the direction adds nothing to the limit.
  core::SegmentNode across = Node({1.9, 1, 0}, {0, 0, 1}, 1.0);
  EXPECT_TRUE(core::SegmentNode::IsCoaxialNear(chain, across));  // 0.9 < 1.6
  across.vectorA = Vector3d(1, 0, 0);
  EXPECT_FALSE(core::SegmentNode::IsCoaxialNear(chain, across));  // 0.9 > 0.8
  // Along a tilted direction the distance is measured across it.
  core::SegmentChain tilted = {Node({0, 0, 0}, {1, 0, 0}, 1.0)};
  tilted.back().vectorA = Vector3d(1, 0, 0);
  EXPECT_TRUE(core::SegmentNode::IsCoaxialNear(tilted, Node({50, 0.5, 0}, {1, 0, 0}, 0.0)));
  EXPECT_FALSE(core::SegmentNode::IsCoaxialNear(tilted, Node({0, 0, 0.9}, {1, 0, 0}, 0.0)));
}

TEST(LdniSegmentCheck, RefineAcceptsRejectsAndReadmits) {
  // A roof at layer 8 over x >= 5; the floor is empty.
  const LDNI l = FromVoxels(10, 10, 10, Box(5, 0, 8, 9, 9, 8));
  core::SegmentChainList chains = {
      {Node({2.5, 2.5, 4.5}, {0, 0, -1})},  // free up and down
      {Node({7.5, 2.5, 4.5}, {0, 0, -1})},  // blocked above by the roof, steep: corrections fail (flat roof)
      {Node({7.5, 7.5, 4.5}, {0.3, 0, -0.954})},  // blocked above, not steep: rejected at once
  };
  core::LdniSegmentCheck check(&l, {1, 1, 1}, &chains);
  std::vector<core::SegmentChain*> found;
  check.FindCandidates(l, chains, found);
  ASSERT_EQ(found.size(), 3u);
  std::int32_t accepted = -1;
  check.Refine(l, found, &accepted);
  EXPECT_EQ(accepted, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], &chains[0]);

  // Re-admission of small rejected chains coaxial with an accepted one.
  for (double size : {1.5, 1.6}) {
    core::SegmentChainList pair = {{Node({2.5, 2.5, 4.5}, {0, 0, -1}, 1.0)},
                                   {Node({3.5, 2.5, 4.5}, {0, 0, -1}, size)}};
    const LDNI roof = FromVoxels(10, 10, 10, Box(3, 0, 8, 9, 9, 8));
    core::LdniSegmentCheck c(&roof, {1, 1, 1}, &pair);
    std::vector<core::SegmentChain*> f;
    c.FindCandidates(roof, pair, f);
    ASSERT_EQ(f.size(), 2u);
    c.Refine(roof, f, &accepted);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(f.size(), size <= 1.5 ? 2u : 1u) << size;
  }
}

TEST(LdniSegmentCheck, BuildCylinders) {
  const LDNI l = FromVoxels(10, 10, 10, Box(0, 0, 0, 0, 0, 0));
  core::SegmentChainList chains = {{Node({4.5, 4.5, 2.0}, {0, 0, 1}, 1.0), Node({4.5, 4.5, 8.0}, {0, 0, 1}, 1.0)}};
  core::LdniSegmentCheck check(&l, {1, 1, 1}, &chains);
  LDNI out(2, 2, 2);
  out.SetPixelElements(0, 0, LDNI::RangeElement::Create(0, 1));
  check.BuildCylinders(out, 10, 2.0, 5.0);  // no chain qualifies: untouched
  EXPECT_EQ(out.sizeX, 2);
  EXPECT_EQ(out.CountVoxels(), 2);
  check.BuildCylinders(out, 10, 0.5, 5.0);
  EXPECT_EQ(out.sizeX, 10);
  EXPECT_EQ(Dump(out.elements[4 + 4 * 10]), (std::vector<std::array<int, 4>>{{0, 9, -1, -1}}));
  EXPECT_EQ(out.elements[0], nullptr);

  // With a cylinder made, the output is rebuilt on the checked grid even when
  // no layer is marched.
  LDNI none(2, 2, 2);
  none.SetPixelElements(0, 0, LDNI::RangeElement::Create(0, 1));
  check.BuildCylinders(none, 0, 0.5, 5.0);
  EXPECT_EQ(none.sizeX, 10);
  EXPECT_EQ(none.sizeZ, 10);
  EXPECT_EQ(none.CountVoxels(), 0);
}

// Run and FindVisibleChains against a brute-force scan of the voxel set: a
// vertical one-node chain at every pixel is accepted, and its pixel marked,
// exactly when its whole column is empty. The nodes are larger than the
// re-admission limit (1.5) but small enough for a one-pixel disc.
TEST(LdniSegmentCheck, RunMarksExactlyTheFreeColumns) {
  const int n = 12;
  VoxelSetT solid;
  unsigned state = 12345u;
  for (int i = 0; i < 40; ++i) {
    state = state * 1103515245u + 12345u;
    const int x = static_cast<int>((state >> 8) % n), y = static_cast<int>((state >> 16) % n);
    state = state * 1103515245u + 12345u;
    solid.insert({x, y, static_cast<int>((state >> 8) % n)});
  }
  const LDNI l = FromVoxels(n, n, n, solid);
  core::SegmentChainList chains;
  std::vector<std::pair<int, int>> pixelOf;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      if (solid.count({x, y, 5})) continue;
      chains.push_back({Node({x + 0.5, y + 0.5, 5.5}, {0, 0, -1}, 2.0)});
      pixelOf.push_back({x, y});
    }
  std::set<std::pair<int, int>> freeColumns;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      bool empty = true;
      for (int z = 0; z < n; ++z) empty = empty && !solid.count({x, y, z});
      if (empty) freeColumns.insert({x, y});
    }
  ASSERT_GT(freeColumns.size(), 0u);
  ASSERT_LT(freeColumns.size(), static_cast<std::size_t>(n * n));

  core::SegmentChainList visibleChains = chains;
  core::LdniSegmentCheck visible(&l, {1, 1, 1}, &visibleChains);
  std::vector<core::SegmentChain*> found;
  visible.FindVisibleChains(found);
  std::set<std::pair<int, int>> accepted;
  for (core::SegmentChain* c : found) accepted.insert(pixelOf[static_cast<std::size_t>(c - visibleChains.data())]);
  EXPECT_EQ(accepted, freeColumns);

  core::LdniSegmentCheck run(&l, {1, 1, 1}, &chains);
  core::Image image(n, n, 1);
  image.SetZero();
  run.Run(image);
  std::set<std::pair<int, int>> marked;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (*image.At(x, y) == 255) marked.insert({x, y});
  EXPECT_EQ(marked, freeColumns);
}

}  // namespace

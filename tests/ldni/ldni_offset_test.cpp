// Surface scan, sphere stencils, the sphere union and the LDNI offset, and
// the whole-grid run rewrites (complement, attribute transfer, removals, cut).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/base/core_settings.h"
#include "core/image/image.h"
#include "ldni/ldni.h"
#include "ldni/ldni_offset.h"
#include "ldni/ldni_surface_scanner.h"
#include "ldni/run_lists.h"
#include "ldni/sphere_union.h"
#include "ldni/voxel_sets.h"

namespace {

using core::LDNI;
using namespace ldni_test;
// Every layer's voxel set, keyed by layer, in the order the scanner calls.
struct ScanLog {
  std::vector<int> layerOrder;
  std::map<int, std::vector<core::PackedVoxel>> layers;
};

ScanLog Scan(const LDNI& l) {
  ScanLog log;
  int z = l.sizeZ;
  core::LdniSurfaceScanner scanner(&l, [&](core::VoxelSet& set) {
    --z;
    log.layerOrder.push_back(z);
    log.layers[z] = set.Take();
  });
  EXPECT_TRUE(scanner.Scan(0, 0, 0));
  return log;
}

unsigned MaskOf(const std::vector<core::PackedVoxel>& voxels, int x, int y) {
  for (auto v : voxels) {
    if (core::PackedVoxelX(v) == x && core::PackedVoxelY(v) == y) return core::PackedVoxelMask(v);
  }
  ADD_FAILURE() << "voxel " << x << "," << y << " not listed";
  return 0;
}

TEST(LdniSurfaceScanner, SingleVoxelAndBox) {
  {
    const LDNI l = FromVoxels(5, 5, 5, {{2, 2, 2}});
    const ScanLog log = Scan(l);
    EXPECT_EQ(log.layerOrder, (std::vector<int>{4, 3, 2, 1, 0}));
    for (int z : {0, 1, 3, 4}) EXPECT_TRUE(log.layers.at(z).empty()) << z;
    ASSERT_EQ(log.layers.at(2).size(), 1u);
    EXPECT_EQ(log.layers.at(2)[0], core::PackVoxel(2, 2, 2, 0));
  }
  {
    const LDNI l = FromVoxels(5, 5, 5, Box(1, 1, 1, 3, 3, 3));
    const ScanLog log = Scan(l);
    EXPECT_EQ(log.layers.at(3).size(), 9u);
    EXPECT_EQ(log.layers.at(1).size(), 9u);
    EXPECT_EQ(log.layers.at(2).size(), 8u);
    EXPECT_EQ(MaskOf(log.layers.at(3), 2, 2), 255u);
    for (auto v : log.layers.at(2)) EXPECT_FALSE(core::PackedVoxelX(v) == 2 && core::PackedVoxelY(v) == 2);
    // Rows in y, then x.
    for (std::size_t i = 1; i < log.layers.at(3).size(); ++i) {
      const auto a = log.layers.at(3)[i - 1], b = log.layers.at(3)[i];
      EXPECT_LT(std::make_pair(core::PackedVoxelY(a), core::PackedVoxelX(a)),
                std::make_pair(core::PackedVoxelY(b), core::PackedVoxelX(b)));
    }
  }
}

TEST(LdniSurfaceScanner, DiagonalNeighboursAndGridSides) {
  {
    const LDNI l = FromVoxels(4, 4, 1, {{1, 1, 0}, {2, 2, 0}});
    const ScanLog log = Scan(l);
    EXPECT_EQ(MaskOf(log.layers.at(0), 1, 1), 1u << 7);
    EXPECT_EQ(MaskOf(log.layers.at(0), 2, 2), 1u << 0);
  }
  {
    // A slab filling the grid: side voxels count as exposed on every layer.
    const LDNI l = FromVoxels(4, 4, 4, Box(0, 0, 0, 3, 3, 3));
    const ScanLog log = Scan(l);
    EXPECT_EQ(log.layers.at(3).size(), 16u);
    EXPECT_EQ(log.layers.at(0).size(), 16u);
    EXPECT_EQ(log.layers.at(1).size(), 12u);
    EXPECT_EQ(log.layers.at(2).size(), 12u);
  }
}

TEST(LdniSurfaceScanner, RefusesGridsBeyondPackedRange) {
  LDNI l(40000, 1, 1);
  bool called = false;
  core::LdniSurfaceScanner scanner(&l, [&](core::VoxelSet&) { called = true; });
  EXPECT_FALSE(scanner.Scan(0, 0, 0));
  EXPECT_FALSE(called);
}

TEST(SphereStencil, WorkedExamples) {
  {
    const core::SphereStencil s({1, 1, 1}, 1.0);
    EXPECT_EQ(s.rx, 1);
    EXPECT_EQ(s.ry, 1);
    EXPECT_EQ(s.rz, 1);
    for (const auto& list : s.lists) {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].dx, 0);
      EXPECT_EQ(list[0].dy, 0);
      EXPECT_EQ(list[0].h, 1);
    }
  }
  {
    // Below half a layer no column has height.
    const core::SphereStencil s({1, 1, 1}, 0.4);
    for (const auto& list : s.lists) EXPECT_TRUE(list.empty());
    LDNIOffsetParams p;
    p.voxelSize = {1, 1, 1};
    p.distance = 0.4;
    const LDNI source = FromVoxels(3, 3, 3, {{1, 1, 1}});
    core::SphereUnion u(&source, p);
    LDNI target;
    EXPECT_TRUE(u.Gen(target));
    EXPECT_EQ(target.CountVoxels(), 0);
  }
  {
    // A column of equal height shared with the (1, 0) neighbour is left to
    // the right-hand voxel; one shared with (1, -1) is kept by both.
    const core::SphereStencil s({1, 1, 1}, 2.0);
    auto has = [](const std::vector<core::StencilColumn>& l, int dx, int dy) {
      for (const auto& c : l)
        if (c.dx == dx && c.dy == dy) return true;
      return false;
    };
    // Heights for r = 2: h(0,0) = h(1,0) = h(-1,0) = h(0,1) = h(0,-1) = 2.
    EXPECT_FALSE(has(s.lists[1 << 4], 1, 0));   // equal to the (1, 0) neighbour's: left to it
    EXPECT_TRUE(has(s.lists[1 << 3], -1, 0));   // equal to the (-1, 0) neighbour's: kept
    EXPECT_TRUE(has(s.lists[1 << 2], 1, 0));    // (1, -1): ties kept ...
    EXPECT_TRUE(has(s.lists[1 << 5], -1, 0));   // ... on both sides
    EXPECT_FALSE(has(s.lists[1 << 2], 1, -1));  // lower than the neighbour's column: dropped
  }
}

// The union of full spheres on every solid voxel, computed directly.
VoxelSetT BruteForceSpheres(const VoxelSetT& solid, const core::SphereStencil& s, int sx, int sy, int sz) {
  VoxelSetT out;
  for (const auto& [x, y, z] : solid) {
    for (const auto& c : s.lists[0]) {
      const int px = x + c.dx, py = y + c.dy;
      if (px < 0 || py < 0 || px >= sx || py >= sy) continue;
      for (int k = std::max(0, z - c.h); k <= std::min(sz - 1, z + c.h); ++k) out.insert({px, py, k});
    }
  }
  return out;
}

VoxelSetT RandomBlob(int sx, int sy, int sz, unsigned seed) {
  std::mt19937 rng(seed);
  VoxelSetT s;
  // A few boxes, so the solid has flat regions, edges and hollows.
  for (int i = 0; i < 6; ++i) {
    std::uniform_int_distribution<int> ux(1, sx - 6), uy(1, sy - 6), uz(1, sz - 6), ue(1, 5);
    const int x = ux(rng), y = uy(rng), z = uz(rng);
    const VoxelSetT b = Box(x, y, z, x + ue(rng), y + ue(rng), z + ue(rng));
    s.insert(b.begin(), b.end());
  }
  return s;
}

// The all-at-once collection lists the layer scan's voxels, masks and order,
// with the pads applied, at every parallelism.
TEST(LdniSurfaceScanner, CollectionMatchesTheLayerScan) {
  for (unsigned seed : {3u, 4u}) {
    const LDNI l = FromVoxels(23, 31, 17, RandomBlob(23, 31, 17, seed));
    std::vector<core::PackedVoxel> scanned;
    core::LdniSurfaceScanner scanner(&l, [&](core::VoxelSet& set) {
      for (core::PackedVoxel v : set.Take()) scanned.push_back(v);
    });
    ASSERT_TRUE(scanner.Scan(2, 1, 3));
    for (int threads : {1, 16}) {
      const int previous = core::SetMaxParallelism(threads);
      std::vector<core::PackedVoxel> collected;
      ASSERT_TRUE(core::CollectSurfaceVoxels(l, 2, 1, 3, collected));
      EXPECT_EQ(collected, scanned) << "seed " << seed << ", " << threads << " threads";
      core::SetMaxParallelism(previous);
    }
  }
  std::vector<core::PackedVoxel> none{1};
  EXPECT_FALSE(core::CollectSurfaceVoxels(FromVoxels(2, 2, 2, {}), 40000, 0, 0, none));
}

TEST(SphereUnion, MaskedStencilsGiveTheFullSphereUnionInBothWriters) {
  const std::vector<std::array<double, 4>> cases = {
      {1, 1, 1, 2.0}, {1, 1, 1, 2.6}, {1, 1, 0.5, 1.7}, {0.5, 1, 1, 1.2}, {1, 1, 1, -2.0}};
  for (const auto& c : cases) {
    for (unsigned seed : {1u, 2u}) {
      const VoxelSetT solid = RandomBlob(16, 14, 12, seed);
      const LDNI source = FromVoxels(16, 14, 12, solid);
      LDNIOffsetParams p;
      p.voxelSize = {c[0], c[1], c[2]};
      p.distance = c[3];
      const core::SphereStencil stencil(p.voxelSize, p.distance);
      const VoxelSetT expected = BruteForceSpheres(solid, stencil, 16, 14, 12);
      for (int mode : {1, 2}) {
        p.mode = mode;
        core::SphereUnion u(&source, p);
        LDNI target;
        ASSERT_TRUE(u.Gen(target));
        EXPECT_EQ(ToVoxels(target), expected) << "case " << c[0] << "," << c[1] << "," << c[2] << "," << c[3]
                                             << " seed " << seed << " mode " << mode;
      }
    }
  }
}

// The pooled writer cuts the grid into bands by thread count: the union is
// the brute-force one, and the same LDNI, at every parallelism.
TEST(SphereUnion, SameUnionAtEveryThreadCount) {
  const VoxelSetT solid = RandomBlob(40, 64, 24, 7);
  const LDNI source = FromVoxels(40, 64, 24, solid);
  LDNIOffsetParams p;
  p.voxelSize = {1, 1, 1};
  p.mode = 2;
  for (double distance : {3.0, -3.0}) {
    p.distance = distance;
    const VoxelSetT expected = BruteForceSpheres(solid, core::SphereStencil(p.voxelSize, p.distance), 40, 64, 24);
    const int previous = core::SetMaxParallelism(1);
    LDNI first;
    ASSERT_TRUE(core::SphereUnion(&source, p).Gen(first));
    EXPECT_EQ(ToVoxels(first), expected);
    for (int threads : {2, 16}) {
      core::SetMaxParallelism(threads);
      LDNI again;
      ASSERT_TRUE(core::SphereUnion(&source, p).Gen(again));
      EXPECT_TRUE(again == first) << threads << " threads, distance " << distance;
    }
    core::SetMaxParallelism(previous);
  }
}

TEST(SphereUnion, PartialRunsAndPoolGrowth) {
  const LDNI source = FromVoxels(8, 8, 8, Box(2, 2, 2, 5, 5, 5));
  LDNIOffsetParams p;
  p.voxelSize = {1, 1, 1};
  p.distance = 1.0;
  core::SphereUnion u(&source, p);
  LDNI target;
  EXPECT_TRUE(u.GenPart(target, 0, 0));
  EXPECT_EQ(target.CountVoxels(), 0);
  // Budget 1: the first voxel of the top layer, row order: (2, 2, 5).
  EXPECT_TRUE(u.GenPart(target, 1, 0));
  EXPECT_EQ(ToVoxels(target), (VoxelSetT{{2, 2, 4}, {2, 2, 5}, {2, 2, 6}}));

  // The pool grows instead of leaving spheres out.
  core::SphereRunPool pool;
  pool.Init(1, 1, 40, 1, 1);
  for (int z = 1; z < 40; z += 4) {
    ASSERT_TRUE(pool.Insert(core::PackVoxel(0, 0, z, 0), {std::uint64_t(1) << 32}));
  }
  LDNI written;
  pool.WriteTo(written);
  EXPECT_EQ(ldni_test::Dump(written.elements[0]).size(), 10u);
}

TEST(SphereUnion, RefusesTargetsBeyondSixteenBitLayers) {
  // The top pad alone (enlargeXY without enlargeZ) lifts the target above
  // 32767 layers, where run bounds would wrap.
  LDNI tall(1, 1, 32760);
  tall.SetPixelElements(0, 0, LDNI::RangeElement::Create(32750, 32759));
  LDNIOffsetParams p;
  p.voxelSize = {1, 1, 1};
  p.distance = 10.0;
  p.enlargeXY = true;
  LDNI target;
  EXPECT_FALSE(core::SphereUnion(&tall, p).Gen(target));
  p.mode = 1;
  EXPECT_FALSE(core::SphereUnion(&tall, p).Gen(target));
  p.enlargeXY = false;  // the source's own grid fits
  EXPECT_TRUE(core::SphereUnion(&tall, p).Gen(target));
  for (const auto& run : Dump(target.elements[0])) {
    EXPECT_GE(run[0], 0);
    EXPECT_LE(run[1], 32759);
  }
}

TEST(LDNIOffset, GrowShrinkAndPlacement) {
  const LDNI source = FromVoxels(20, 20, 20, Box(0, 0, 0, 19, 19, 19));
  LDNIOffsetParams p;
  p.voxelSize = {0.1, 0.1, 0.1};
  p.distance = -0.2;
  LDNI shrunk;
  ASSERT_TRUE(LDNIOffset(&source, p).Run(shrunk));
  // Columns at exactly the radius have no height, so the side walls lose one
  // voxel fewer than top and bottom.
  EXPECT_EQ(ToVoxels(shrunk), Box(2, 2, 3, 17, 17, 16));
  EXPECT_EQ(source.CountVoxels(), 8000);

  const LDNI small = FromVoxels(12, 12, 12, Box(5, 5, 5, 6, 6, 6));
  p.distance = 0.5;
  EXPECT_EQ(core::SphereStencil(p.voxelSize, p.distance).rx, 5);
  LDNI grown;
  ASSERT_TRUE(LDNIOffset(&small, p).Run(grown));
  EXPECT_EQ(grown.sizeX, 12);
  EXPECT_TRUE(ToVoxels(grown).count({1, 5, 5}));
  EXPECT_FALSE(ToVoxels(grown).count({0, 5, 5}));

  p.enlargeXY = true;
  p.extraX = 2;
  p.extraY = 0;
  LDNI enlarged;
  ASSERT_TRUE(LDNIOffset(&small, p).Run(enlarged));
  EXPECT_EQ(enlarged.sizeX, 12 + 2 * 7);
  EXPECT_EQ(enlarged.offsetX, -7);
  EXPECT_EQ(enlarged.sizeZ, 12 + 5);  // top pad only without enlargeZ
  const VoxelSetT e = ToVoxels(enlarged);
  EXPECT_EQ(e, ToVoxels(grown));  // the same solid, in a larger grid
  p.enlargeZ = true;
  LDNI enlargedZ;
  ASSERT_TRUE(LDNIOffset(&small, p).Run(enlargedZ));
  EXPECT_EQ(enlargedZ.offsetZ, -5);
  EXPECT_TRUE(ToVoxels(enlargedZ).count({5, 5, 0}));
}

// Radii and voxel sizes that size no stencil are refused before anything is
// allocated, with the output untouched; the largest radius still builds.
TEST(LDNIOffset, RefusesUnusableRadiiAndVoxelsBeforeAllocating) {
  const LDNI source = FromVoxels(6, 6, 6, Box(1, 1, 1, 4, 4, 4));
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const double beyond = 0.1 * (core::SphereStencil::kMaxRadiusCells + 1);
  struct Case {
    double distance;
    core::Vector3d voxel;
  };
  const Case cases[] = {{nan, {0.1, 0.1, 0.1}},   {inf, {0.1, 0.1, 0.1}},    {-inf, {0.1, 0.1, 0.1}},
                        {1e300, {0.1, 0.1, 0.1}}, {-beyond, {0.1, 0.1, 0.1}}, {beyond, {0.1, 0.1, 0.1}},
                        {0.2, {0.0, 0.1, 0.1}},   {-0.2, {0.1, -0.1, 0.1}},  {0.2, {0.1, 0.1, nan}},
                        {0.2, {1e-300, 0.1, 0.1}}};
  for (const Case& c : cases) {
    const core::SphereStencil stencil(c.voxel, c.distance);
    EXPECT_FALSE(stencil.valid) << c.distance;
    for (const auto& list : stencil.lists) EXPECT_EQ(list.capacity(), 0u);
    LDNIOffsetParams p;
    p.voxelSize = c.voxel;
    p.distance = c.distance;
    p.enlargeXY = p.enlargeZ = true;
    LDNI out = FromVoxels(3, 3, 3, Box(0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(LDNIOffset(&source, p).Run(out)) << c.distance;
    EXPECT_FALSE(LDNIOffset(&source, p).GenSpheres(out)) << c.distance;
    EXPECT_FALSE(LDNIOffset(&source, p).GenSpheresPart(out, 10, 0)) << c.distance;
    EXPECT_EQ(out.sizeX, 3);
    EXPECT_EQ(ToVoxels(out), Box(0, 0, 0, 0, 0, 0));
  }
  // Flat in y, so the largest radius builds quickly.
  const core::SphereStencil largest({0.1, 1e3, 0.1}, 0.1 * core::SphereStencil::kMaxRadiusCells + 0.01);
  EXPECT_TRUE(largest.valid);
  EXPECT_EQ(largest.rx, core::SphereStencil::kMaxRadiusCells);
  EXPECT_EQ(largest.rz, core::SphereStencil::kMaxRadiusCells);
}

TEST(LdniRunOps, ComplementAndRevert) {
  const std::vector<std::pair<std::vector<std::array<int, 4>>, std::vector<std::array<int, 2>>>> cases = {
      {{}, {{0, 7}}},
      {{{0, 2, -1, -1}, {5, 7, -1, -1}}, {{3, 4}}},
      {{{0, 7, -1, -1}}, {}},
      {{{2, 3, -1, -1}}, {{0, 1}, {4, 7}}},
  };
  for (const auto& [runs, expected] : cases) {
    LDNI::RangeElement* list = ldni_test::MakeList(runs);
    LDNI::RangeElement* out = nullptr;
    LDNI::ComplementRuns(list, out, 0, 7);
    std::vector<std::array<int, 2>> got;
    for (auto* r = out; r; r = r->next) got.push_back({r->start, r->end});
    EXPECT_EQ(got, expected);
    LDNI::RangeElement::FreeList(list);
    LDNI::RangeElement::FreeList(out);
  }
  const VoxelSetT blob = RandomBlob(30, 30, 12, 7);  // 900 pixels: the parallel path
  LDNI a = FromVoxels(30, 30, 12, blob);
  a.SetOffset(3, 4, 5);
  LDNI c, back;
  a.Revert(c);
  EXPECT_EQ(c.offsetZ, 5);
  EXPECT_EQ(c.CountVoxels() + a.CountVoxels(), 30 * 30 * 12);
  c.Revert(back);
  EXPECT_EQ(ToVoxels(back), ToVoxels(a));
}

TEST(LdniRunOps, CopyElementAttributes) {
  LDNI source(1, 1, 10), destination(1, 1, 10);
  source.SetPixelElements(0, 0, ldni_test::MakeList({{0, 9, 3, 7}}));
  destination.SetPixelElements(0, 0, ldni_test::MakeList({{0, 3, 0, 0}, {6, 9, 0, 0}}));
  ASSERT_TRUE(source.CopyElementAttributes(destination));
  EXPECT_EQ(ldni_test::Dump(destination.elements[0]),
            (std::vector<std::array<int, 4>>{{0, 3, 3, -2}, {6, 9, -2, 7}}));
  LDNI other(2, 1, 10);
  EXPECT_FALSE(source.CopyElementAttributes(other));
}

TEST(LdniRunOps, RemovalsAndCut) {
  LDNI l(2, 1, 16);
  l.SetPixelElements(0, 0, ldni_test::MakeList({{0, 1, 4, 4}, {3, 9, 5, 5}, {12, 14, 6, 6}}));
  l.SetPixelElements(1, 0, ldni_test::MakeList({{5, 9, 8, 9}}));
  EXPECT_FALSE(l.CutFromLayer(0));
  EXPECT_TRUE(l.CutFromLayer(16));
  EXPECT_EQ(l.CountVoxels(), 2 + 7 + 3 + 5);
  EXPECT_TRUE(l.CutFromLayer(5));
  EXPECT_EQ(ldni_test::Dump(l.elements[0]), (std::vector<std::array<int, 4>>{{0, 1, 4, 4}, {3, 4, 5, 5}}));
  EXPECT_EQ(l.elements[1], nullptr);

  LDNI m(2, 2, 4);
  m.SetPixelElements(0, 0, ldni_test::MakeList({{0, 3, 1, 2}}));
  m.SetPixelElements(1, 1, ldni_test::MakeList({{0, 3, 3, 4}}));
  m.RemoveColumnsTouchingFaces(10, {});
  m.RemoveColumnsTouchingFaces(3, {2, 3, -1, 1000});  // only face 2 is inside the mesh
  EXPECT_EQ(m.elements[0], nullptr);
  EXPECT_NE(m.elements[3], nullptr);

  core::Image narrow(1, 2, 1), mask(2, 2, 1);
  narrow.SetZero();
  mask.SetZero();
  mask.SetValue(1, 1, 255);
  EXPECT_FALSE(m.RemoveByMask(narrow));
  EXPECT_NE(m.elements[3], nullptr);
  EXPECT_TRUE(m.RemoveByMask(mask));
  EXPECT_EQ(m.elements[3], nullptr);
  // Equal (empty) sizes are a match: nothing to remove, true.
  LDNI none;
  EXPECT_TRUE(none.RemoveByMask(core::Image()));
}

}  // namespace

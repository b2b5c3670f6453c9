// Union and subtraction of LDNI solids: the subtraction kernel, the placed
// parallel operations, the growing union and a generated-mesh round trip.
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "ldni/gen_ldni_taa.h"
#include "ldni/ldni.h"
#include "ldni/run_lists.h"
#include "core/test_meshes.h"

namespace {

using core::LDNI;
using Span = LDNI::RangeElement;
using Voxel = std::tuple<int, int, int>;  // global lattice position

using ldni_test::Dump;
using ldni_test::MakeList;

// Solid voxels by lattice position; also checks that every list is sorted,
// disjoint and not touching, as every operation must leave it.
std::set<Voxel> VoxelsOf(const LDNI& l) {
  std::set<Voxel> out;
  for (int y = 0; y < l.sizeY; ++y)
    for (int x = 0; x < l.sizeX; ++x) {
      // The first run has no predecessor, so the start value lies below layer 0 and a run starting
      // at layer 0 passes the order check.
      int previousEnd = -2;
      for (const Span* r = l.elements[static_cast<std::size_t>(x + y * l.sizeX)]; r; r = r->next) {
        EXPECT_LE(r->start, r->end);
        EXPECT_GT(r->start, previousEnd);
        previousEnd = r->end;
        // Both ends are inclusive, so a run 3..3 yields one voxel. Adding the offsets puts grids
        // with different frames into the same lattice, which lets their sets be merged and
        // compared directly.
        for (int z = r->start; z <= r->end; ++z) out.emplace(x + l.offsetX, y + l.offsetY, z + l.offsetZ);
      }
    }
  return out;
}

// A grid whose pixels hold random, sorted, non-touching runs.
LDNI RandomGrid(std::mt19937& rng, int sx, int sy, int sz, int ox, int oy, int oz) {
  LDNI l(sx, sy, sz);
  l.SetOffset(ox, oy, oz);
  // The length draw is added to the start to give an inclusive end, so runs are one to four layers
  // thick. Near the top of the grid they can be cut shorter.
  std::uniform_int_distribution<int> gap(0, 4), length(0, 3);
  for (int y = 0; y < sy; ++y)
    for (int x = 0; x < sx; ++x) {
      std::vector<std::array<int, 4>> runs;
      int z = gap(rng);
      while (z < sz) {
        const int end = std::min(sz - 1, z + length(rng));
        // The pixel's own coordinates serve as the two end attributes, so a run that lands in the
        // wrong pixel shows up in comparisons that include attributes.
        runs.push_back({z, end, x, y});
        // The 2 guarantees an empty layer between runs even when the gap draw is 0: after a run
        // ending at layer 5 the next one starts at 7 or higher.
        z = end + 2 + gap(rng);
      }
      // The list is handed over to the grid and not freed here. Lists passed to SubtractElements
      // stay with the test, which frees them itself.
      l.SetPixelElements(x, y, MakeList(runs));
    }
  return l;
}

// Runs are written as start, end, attribute of the start, attribute of the end. When a hole splits
// a run, the upper piece takes the hole's start attribute; when a hole only trims the bottom of a
// run, the new start gets -1. A new upper end gets -1 in both situations.
TEST(SubtractElements, Table) {
  struct Case {
    const char* name;
    std::vector<std::array<int, 4>> destination, source;
    int dz;
    std::vector<std::array<int, 4>> expected;
  };
  // The shift dz is added to the source layers before cutting. For example, source 5..13 with dz
  // -10 becomes -5..3, so a destination run 0..9 keeps 4..9, while 2..5 becomes -8..-5 and cuts
  // nothing.
  const Case cases[] = {
      {"hole inside splits", {{0, 9, 1, 1}}, {{3, 5, 7, 8}}, 0, {{0, 2, 1, -1}, {6, 9, 7, 1}}},
      {"hole covers bottom", {{2, 9, 1, 1}}, {{0, 4, 7, 8}}, 0, {{5, 9, -1, 1}}},
      {"hole covers top", {{2, 9, 1, 1}}, {{5, 12, 7, 8}}, 0, {{2, 4, 1, -1}}},
      {"hole swallows two runs", {{3, 4, 1, 1}, {6, 8, 2, 2}}, {{2, 9, 7, 8}}, 0, {}},
      {"hole across a gap", {{0, 4, 1, 1}, {6, 9, 2, 2}}, {{4, 6, 7, 8}}, 0, {{0, 3, 1, -1}, {7, 9, -1, 2}}},
      {"hole in a gap", {{0, 2, 1, 1}, {8, 9, 2, 2}}, {{4, 6, 7, 8}}, 0, {{0, 2, 1, 1}, {8, 9, 2, 2}}},
      {"exact run removed, next kept", {{0, 2, 1, 1}, {4, 6, 2, 2}}, {{0, 2, 7, 8}}, 0, {{4, 6, 2, 2}}},
      {"shifted wholly below zero", {{0, 9, 1, 1}}, {{2, 5, 7, 8}}, -10, {{0, 9, 1, 1}}},
      {"shifted to end at layer 3", {{0, 9, 1, 1}}, {{5, 13, 7, 8}}, -10, {{4, 9, -1, 1}}},
      {"shift upwards", {{0, 9, 1, 1}}, {{0, 1, 7, 8}}, 4, {{0, 3, 1, -1}, {6, 9, 7, 1}}},
      {"several holes in one run", {{0, 20, 1, 1}}, {{2, 3, 7, 7}, {6, 6, 8, 8}, {19, 25, 9, 9}},
       0, {{0, 1, 1, -1}, {4, 5, 7, -1}, {7, 18, 8, -1}}},
      {"empty destination", {}, {{0, 5, 7, 8}}, 0, {}},
      {"empty source", {{1, 2, 1, 1}}, {}, 0, {{1, 2, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Span* d = MakeList(c.destination);
    Span* s = MakeList(c.source);
    // The source is recorded first because the kernel may change only the destination list.
    const auto sourceBefore = Dump(s);
    // The list head itself can change: with the hole 2..9 both runs 3..4 and 6..8 vanish and d
    // must then stand for an empty list. The checks and the final FreeList therefore use d as the
    // call leaves it.
    core::SubtractElements(d, s, c.dz);
    EXPECT_EQ(Dump(d), c.expected);
    EXPECT_EQ(Dump(s), sourceBefore);
    Span::FreeList(d);
    Span::FreeList(s);
  }
}

TEST(SubtractElements, CutEndsLoseFaceAndGrayButKeepNormals) {
  Span* d = MakeList({{0, 9, 1, 2}});
  // These values differ from the hole's, so the checks can tell which solid an end of the
  // resulting runs took its data from.
  d->normalIn[2] = -127;
  d->normalOut[2] = 127;
  d->grayIn = 10;
  d->grayOut = 20;
  Span* s = MakeList({{3, 5, 5, 6}});
  s->normalIn[0] = 99;
  s->grayIn = 30;
  core::SubtractElements(d, s, 0);
  // The upper piece is dereferenced below, so the test has to stop here if the run was not split.
  ASSERT_NE(d->next, nullptr);
  const Span& lower = *d;
  const Span& upper = *d->next;
  EXPECT_EQ(lower.grayOut, 255);
  EXPECT_EQ(lower.normalOut[2], 127);  // only face and gray are cleared
  EXPECT_EQ(lower.grayIn, 10);
  // The upper piece begins where the hole ends and carries the hole's start normal and gray, 99
  // and 30. Its far end was not cut and keeps the destination's 127 and 20.
  EXPECT_EQ(upper.normalIn[0], 99);
  EXPECT_EQ(upper.grayIn, 30);
  EXPECT_EQ(upper.normalOut[2], 127);
  EXPECT_EQ(upper.grayOut, 20);
  Span::FreeList(d);
  Span::FreeList(s);
}

// Random grids placed at every kind of offset (inside, straddling each edge,
// outside) against a set of lattice voxels.
TEST(LdniPlacedBooleans, MatchVoxelSetsAtAnyPlacement) {
  // A fixed seed gives the same grids on every run, so a failing placement can be reproduced.
  std::mt19937 rng(7);
  const int placements[][3] = {{0, 0, 0},  {2, 3, 1},  {-3, -2, 0}, {5, 6, -4},
                               {-5, 1, 2}, {9, 9, 0},  {-9, 0, 0},  {1, -1, 30}};
  for (const auto& p : placements) {
    for (bool subtract : {false, true}) {
      SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << "," << p[2] << (subtract ? " subtract" : " union"));
      // Both operations modify the destination in place, so every placement and operation starts
      // from newly drawn grids.
      LDNI destination = RandomGrid(rng, 9, 7, 24, 0, 0, 0);
      const LDNI source = RandomGrid(rng, 6, 8, 20, 0, 0, 0);
      std::set<Voxel> expected = VoxelsOf(destination);
      for (const Voxel& v : VoxelsOf(source)) {
        const int x = std::get<0>(v) + p[0], y = std::get<1>(v) + p[1], z = std::get<2>(v) + p[2];
        // There is deliberately no upper limit on z. With a z shift of 30, source layer 0 lands at
        // layer 30, above the 24 layers of the destination, and a union is still expected to keep
        // it although sizeZ stays 24.
        if (x < 0 || y < 0 || x >= 9 || y >= 7 || z < 0) continue;  // outside, or clipped at layer 0
        if (subtract)
          expected.erase({x, y, z});
        else
          expected.emplace(x, y, z);
      }
      if (subtract)
        LDNI::SubtractAt(destination, 9, 7, source, 6, 8, p[0], p[1], p[2]);
      else
        LDNI::UnionAt(destination, 9, 7, source, 6, 8, p[0], p[1], p[2]);
      EXPECT_EQ(VoxelsOf(destination), expected);
      EXPECT_EQ(destination.sizeX, 9);
      EXPECT_EQ(destination.sizeZ, 24);
    }
  }
}

TEST(LdniPlacedBooleans, EdgeCasesAndUnsafeInput) {
  std::mt19937 rng(3);
  LDNI destination = RandomGrid(rng, 6, 6, 10, 0, 0, 0);
  const LDNI before = destination;
  const LDNI source = RandomGrid(rng, 4, 4, 10, 0, 0, 0);
  // A source 4 pixels wide shifted by -5 covers columns -5..-2, none of which exist in the
  // destination.
  LDNI::UnionAt(destination, 6, 6, source, 4, 4, -5, 0, 0);  // entirely left of the grid
  LDNI::SubtractAt(destination, 6, 6, source, 4, 4, 0, 6, 0);  // entirely above
  EXPECT_EQ(destination, before);

  // Sizes that claim more pixels than the vectors hold are refused.
  LDNI::UnionAt(destination, 6, 6, source, 40, 40, 0, 0, 0);
  // This overload takes the pixel vectors directly. The claimed 60 x 6 is 360 pixels, while the
  // destination vector holds 36.
  LDNI::SubtractAt(destination.elements, 60, 6, source.elements, 4, 4, 0, 0, 0);
  EXPECT_EQ(destination, before);

  // A grid with itself: union changes nothing, subtraction empties it, and a
  // shifted self-union equals the union with a copy.
  LDNI::UnionAt(destination, 6, 6, destination, 6, 6, 0, 0, 0);
  EXPECT_EQ(destination, before);
  LDNI shifted = before;
  // Source and destination are the same object, and pixel (x, y) receives the runs of (x - 1, y).
  // Reading a pixel that was already united would spread runs further along the row, which the
  // comparison with an untouched copy reveals.
  LDNI::UnionAt(shifted, 6, 6, shifted, 6, 6, 1, 0, 2);
  LDNI reference = before;
  LDNI::UnionAt(reference, 6, 6, before, 6, 6, 1, 0, 2);
  EXPECT_EQ(VoxelsOf(shifted), VoxelsOf(reference));
  LDNI::SubtractAt(destination, 6, 6, destination, 6, 6, 0, 0, 0);
  EXPECT_EQ(destination.CountVoxels(), 0);
}

TEST(LdniPlacedBooleans, ResultDoesNotDependOnParallelism) {
  std::mt19937 rng(11);
  const LDNI a = RandomGrid(rng, 120, 90, 40, 0, 0, 0);
  const LDNI b = RandomGrid(rng, 100, 100, 40, 0, 0, 0);
  // The limit is a global setting. The call returns the previous value, which is put back below so
  // that other tests are unaffected.
  const int saved = core::SetMaxParallelism(1);
  LDNI serial = a;
  LDNI::UnionAt(serial, 120, 90, b, 100, 100, 7, -3, 2);
  LDNI::SubtractAt(serial, 120, 90, b, 100, 100, -2, 5, -1);
  core::SetMaxParallelism(16);
  LDNI parallel = a;
  LDNI::UnionAt(parallel, 120, 90, b, 100, 100, 7, -3, 2);
  LDNI::SubtractAt(parallel, 120, 90, b, 100, 100, -2, 5, -1);
  core::SetMaxParallelism(saved);
  EXPECT_EQ(serial, parallel);  // attributes included
}

TEST(LdniUnion, GrowsToTheBoundingBoxOfBothGrids) {
  LDNI a(10, 10, 10);
  a.origin[0] = 0.0;
  a.origin[1] = 0.0;
  a.origin[2] = 0.0;
  a.SetPixelElements(0, 0, MakeList({{1, 3, 1, 1}}));
  a.SetPixelElements(9, 9, MakeList({{0, 9, 2, 2}}));
  LDNI b(10, 10, 10);
  b.SetOffset(5, -2, 3);
  // The origins match the offsets at 0.1 per lattice step: 5, -2 and 3 steps give 0.5, -0.2 and
  // 0.3.
  b.origin[0] = 0.5;
  b.origin[1] = -0.2;
  b.origin[2] = 0.3;
  b.SetPixelElements(4, 11 - 10, MakeList({{0, 2, 3, 3}}));  // lattice (9, -1, 3..5)
  b.SetPixelElements(4, 2, MakeList({{0, 9, 4, 4}}));        // lattice (9, 0, 3..12)
  // The layer lists are filled beforehand so that the check after the union shows they were
  // dropped; they index pixels of the old layout.
  a.BuildLayerPixelLists();
  std::set<Voxel> expected = VoxelsOf(a);
  for (const Voxel& v : VoxelsOf(b)) expected.insert(v);

  a.Union(b);
  EXPECT_EQ(std::make_tuple(a.offsetX, a.offsetY, a.offsetZ), std::make_tuple(0, -2, 0));
  // In x the grids span 0..9 and 5..14, in y 0..9 and -2..7, in z 0..9 and 3..12, which gives 15,
  // 12 and 13.
  EXPECT_EQ(std::make_tuple(a.sizeX, a.sizeY, a.sizeZ), std::make_tuple(15, 12, 13));
  EXPECT_DOUBLE_EQ(a.origin[1], -0.2);
  EXPECT_DOUBLE_EQ(a.origin[2], 0.0);
  EXPECT_TRUE(a.GetLayerStartPixels().empty());
  EXPECT_EQ(Dump(a.elements[0 + 2 * 15]), (std::vector<std::array<int, 4>>{{1, 3, 1, 1}}));  // moved, same layers
  EXPECT_EQ(VoxelsOf(a), expected);

  // The other way round the receiver's runs shift up by the z offset difference.
  LDNI c(4, 4, 6);
  c.SetOffset(0, 0, 3);
  c.SetPixelElements(1, 1, MakeList({{0, 5, 1, 1}}));
  LDNI d(2, 2, 2);
  d.SetOffset(1, 1, 0);
  d.SetPixelElements(0, 0, MakeList({{0, 0, 2, 2}}));
  c.Union(d);
  EXPECT_EQ(std::make_tuple(c.offsetZ, c.sizeZ, c.sizeX), std::make_tuple(0, 9, 4));
  // The z offset drops from 3 to 0, so the receiver's run 0..5 becomes 3..8. Pixel (0, 0) of the
  // other grid lands on (1, 1) and puts its single layer below that run.
  EXPECT_EQ(Dump(c.elements[1 + 1 * 4]), (std::vector<std::array<int, 4>>{{0, 0, 2, 2}, {3, 8, 1, 1}}));
}

TEST(LdniUnion, FittingGridUnitesInPlaceAndEmptyGridsDoNotStretch) {
  std::mt19937 rng(5);
  LDNI a = RandomGrid(rng, 8, 8, 12, 3, 4, 5);
  const LDNI b = RandomGrid(rng, 8, 8, 12, 3, 4, 5);
  std::set<Voxel> expected = VoxelsOf(a);
  for (const Voxel& v : VoxelsOf(b)) expected.insert(v);
  // An unchanged storage address after the union proves that no new pixel vector was allocated for
  // a grid that already fits.
  const auto* pixels = a.elements.data();
  a.Union(b);
  EXPECT_EQ(a.elements.data(), pixels);
  EXPECT_EQ(VoxelsOf(a), expected);

  // An empty other adds nothing and leaves the grid where it is.
  const LDNI before = a;
  a.Union(LDNI());
  EXPECT_EQ(a, before);
  // An empty receiver (at the default offsets) takes the other's frame
  // instead of stretching from the lattice origin to it.
  LDNI empty;
  // Stretching from the lattice origin would need 10005 x 10005 pixels for a grid of 5 x 5.
  LDNI far = RandomGrid(rng, 5, 5, 5, 10000, 10000, 500);
  empty.Union(far);
  EXPECT_EQ(std::make_tuple(empty.offsetX, empty.sizeX, empty.sizeY), std::make_tuple(10000, 5, 5));
  EXPECT_EQ(VoxelsOf(empty), VoxelsOf(far));
}

TEST(LdniSubtract, PlacesTheOtherByTheOffsetDifference) {
  LDNI a(6, 6, 10);
  a.SetOffset(10, 10, 10);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) a.SetPixelElements(x, y, MakeList({{0, 9, 1, 1}}));
  LDNI b(2, 2, 3);
  b.SetOffset(14, 9, 12);  // pixels (4..5, -1..0), layers 2..4 of a
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) b.SetPixelElements(x, y, MakeList({{0, 2, 5, 5}}));
  a.Subtract(b);
  EXPECT_EQ(a.sizeX, 6);
  // Only row 0 of the receiver is hit, in columns 4 and 5, since the other grid's first row falls
  // at y = -1. Two columns lose three layers each.
  EXPECT_EQ(a.CountVoxels(), 360 - 2 * 3);
  EXPECT_EQ(Dump(a.elements[4]), (std::vector<std::array<int, 4>>{{0, 1, 1, -1}, {5, 9, 5, 1}}));
  // Pixel (4, 1) lies just beyond the subtracted rows and must keep its full run and attributes.
  EXPECT_EQ(Dump(a.elements[4 + 6]), (std::vector<std::array<int, 4>>{{0, 9, 1, 1}}));
}

// Boxes voxelised by the CPU generator: union and difference of two
// overlapping boxes keep exactly the lattice voxels of either, or of the first only.
TEST(LdniBooleansOfGeneratedBoxes, MatchTheVoxelsOfBothBoxes) {
  // The GPU switch is global, so its state is saved here and restored once both boxes are
  // generated.
  const bool gpu = core::IsGpuEnabled();
  core::SetGpuEnabled(false);
  const core::Vector3d v(0.1, 0.1, 0.1);
  core::Mesh boxA = test_meshes::Box(core::Vector3d(0.23, 0.31, 0.17), core::Vector3d(1.42, 1.36, 1.28));
  core::Mesh boxB = test_meshes::Box(core::Vector3d(0.84, 0.62, 0.93), core::Vector3d(1.87, 1.55, 2.12));
  LDNI a, b;
  ASSERT_TRUE(core::GenLdniTAA::CpuGenLDNI(boxA, a, v, core::Matrix4d(), 1, nullptr, false, true));
  ASSERT_TRUE(core::GenLdniTAA::CpuGenLDNI(boxB, b, v, core::Matrix4d(), 1, nullptr, false, true));
  core::SetGpuEnabled(gpu);
  const std::set<Voxel> va = VoxelsOf(a), vb = VoxelsOf(b);
  // With empty voxel sets the comparisons below would hold without testing anything.
  ASSERT_FALSE(va.empty());
  ASSERT_FALSE(vb.empty());

  LDNI united = a;
  united.Union(b);
  std::set<Voxel> both = va;
  both.insert(vb.begin(), vb.end());
  EXPECT_EQ(VoxelsOf(united), both);
  EXPECT_LT(united.CountVoxels(), a.CountVoxels() + b.CountVoxels());  // they overlap

  LDNI difference = a;
  difference.Subtract(b);
  // The expected difference is built from the voxel sets taken before any boolean ran,
  // independently of the run lists.
  std::set<Voxel> onlyA;
  for (const Voxel& p : va)
    if (!vb.count(p)) onlyA.insert(p);
  EXPECT_EQ(VoxelsOf(difference), onlyA);
}

}  // namespace

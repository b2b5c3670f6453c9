// Gray values kept through operations that rebuild the runs or move the grid.
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ldni/ldni.h"
#include "ldni/ldni_gray_rebuilder.h"

namespace {

using core::LDNI;
using core::LDNIGrayRebuilder;
using Span = LDNI::RangeElement;
using Voxel = std::tuple<int, int, int>;

// For lattice positions that are not negative the result lies in 20..219, so it can't be mistaken
// for the full gray 255. Position (10, 20, 32) gives 874 % 200 + 20 = 94.
int GrayAt(int x, int y, int z) { return (x * 31 + y * 17 + z * 7) % 200 + 20; }

// A grid whose every run refers to its own stretch of the gray table, one
// entry per layer, with a gray that depends on the lattice position.
void AddGrayRun(LDNI& l, int x, int y, int start, int end) {
  Span* r = Span::Create(start, end);
  // A table index is stored as its complement, which is negative even for index 0 (~0 = -1) and so
  // differs from a plain gray. grayOut refers to one past the last entry.
  r->grayIn = ~static_cast<int>(l.grayTable.size());
  for (int z = start; z <= end; ++z)
    l.grayTable.push_back(
        static_cast<std::uint16_t>((1 << 8) | GrayAt(x + l.offsetX, y + l.offsetY, z + l.offsetZ)));
  r->grayOut = ~static_cast<int>(l.grayTable.size());
  // Appends at the tail without sorting, so runs of a column must be added from bottom to top.
  Span** link = &l.elements[static_cast<std::size_t>(x + y * l.sizeX)];
  while (*link) link = &(*link)->next;
  *link = r;
}

// Keys are local indices plus the offset, so grays can be compared between grids that start at
// different places.
std::map<Voxel, int> GraysOf(const LDNI& l) {
  std::map<Voxel, int> out;
  for (int y = 0; y < l.sizeY; ++y)
    for (int x = 0; x < l.sizeX; ++x)
      for (const Span* r = l.elements[static_cast<std::size_t>(x + y * l.sizeX)]; r; r = r->next)
        for (int z = r->start; z <= r->end; ++z)
          out[{x + l.offsetX, y + l.offsetY, z + l.offsetZ}] = l.GetGray(*r, z);
  return out;
}

LDNI Block(int sx, int sy, int ox, int oy, int oz, int start, int end) {
  LDNI l(sx, sy, end + 1);
  l.SetOffset(ox, oy, oz);
  for (int y = 0; y < sy; ++y)
    for (int x = 0; x < sx; ++x) {
      Span* r = Span::Create(start, end);
      l.SetPixelElements(x, y, r);
    }
  return l;
}

TEST(LDNIGrayRebuilder, AppendGraySpanTable) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> entries;
    int from, to;
    std::vector<std::uint16_t> expected;
  };
  // An entry holds a layer count in its high byte and the gray in its low byte. A count ends at
  // 255, so 600 layers need 255 + 255 + 90. In the third case the entries cover layers 0 to 4,
  // which leaves three full layers below and two above.
  const Case cases[] = {
      {"600 full layers in three entries", {}, 0, 599, {(255 << 8) | 255, (255 << 8) | 255, (90 << 8) | 255}},
      {"equal entries are not merged", {(200 << 8) | 40, (200 << 8) | 40}, 0, 399,
       {(200 << 8) | 40, (200 << 8) | 40}},
      {"below and beyond the span are full", {(2 << 8) | 10, (3 << 8) | 20}, -3, 6,
       {(3 << 8) | 255, (2 << 8) | 10, (3 << 8) | 20, (2 << 8) | 255}},
      {"middle of the span", {(2 << 8) | 10, (3 << 8) | 20, (1 << 8) | 30}, 1, 3, {(1 << 8) | 10, (2 << 8) | 20}},
      {"no entries", {}, 2, 4, {(3 << 8) | 255}},
      {"empty range", {(2 << 8) | 10}, 3, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> out;
    LDNIGrayRebuilder::AppendGraySpan(c.entries.data(), static_cast<int>(c.entries.size()), c.from, c.to, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(LDNIGrayRebuilder, WithoutGrayTableNothingIsCaptured) {
  LDNI l = Block(2, 2, 0, 0, 0, 1, 4);
  const LDNI before = l;
  LDNIGrayRebuilder rebuilder;
  rebuilder.Init(l, 2);
  EXPECT_FALSE(rebuilder.Rebuild(l));
  EXPECT_EQ(l, before);
}

TEST(LDNIGrayRebuilder, UnionMovingTheGridKeepsGraysByLatticePosition) {
  LDNI l(4, 3, 12);
  l.SetOffset(10, 20, 30);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      AddGrayRun(l, x, y, 2, 4);
      AddGrayRun(l, x, y, 7, 10);
    }
  const std::map<Voxel, int> before = GraysOf(l);
  // Moves the grid by (-2, 0, -3) and extends runs below and above the old ones.
  const LDNI other = Block(3, 3, 8, 20, 27, 0, 10);
  l.UnionKeepingGray(other);
  ASSERT_EQ(std::make_tuple(l.offsetX, l.offsetY, l.offsetZ), std::make_tuple(8, 20, 27));
  const std::map<Voxel, int> after = GraysOf(l);
  int kept = 0, full = 0;
  for (const auto& [voxel, gray] : after) {
    auto it = before.find(voxel);
    if (it != before.end()) {
      EXPECT_EQ(gray, it->second);
      ++kept;
    } else {
      EXPECT_EQ(gray, 255);
      ++full;
    }
  }
  EXPECT_EQ(kept, static_cast<int>(before.size()));
  EXPECT_GT(full, 0);
  // Every run owns a well-formed stretch of the new table.
  for (const Span* head : l.elements)
    for (const Span* r = head; r; r = r->next) {
      ASSERT_LT(r->grayIn, 0);
      int layers = 0;
      // The layer counts in a run's stretch must add up to its length, or a lookup by layer would
      // run into the next run's entries.
      for (int k = ~r->grayIn; k < ~r->grayOut; ++k) layers += l.grayTable[static_cast<std::size_t>(k)] >> 8;
      EXPECT_EQ(layers, r->end - r->start + 1);
    }
}

TEST(LDNIGrayRebuilder, SubtractionSplitKeepsBothHalvesAndPlainGraysReadFull) {
  LDNI l(2, 1, 20);
  AddGrayRun(l, 0, 0, 0, 15);
  AddGrayRun(l, 1, 0, 3, 9);
  // A run with plain grays (as a plain subtraction leaves) among referencing ones.
  Span* plain = Span::Create(12, 14);
  l.elements[1]->next = plain;
  const std::map<Voxel, int> before = GraysOf(l);

  LDNI hole(2, 1, 20);
  hole.SetPixelElements(0, 0, Span::Create(5, 6));
  hole.SetPixelElements(1, 0, Span::Create(5, 5));
  l.SubtractKeepingGray(hole);
  ASSERT_NE(l.elements[0]->next, nullptr);  // split in two
  const std::map<Voxel, int> after = GraysOf(l);
  // The hole takes layers 5 and 6 from the first column and layer 5 from the second, three voxels
  // in all.
  EXPECT_EQ(after.size(), before.size() - 3);
  for (const auto& [voxel, gray] : after) EXPECT_EQ(gray, before.at(voxel)) << std::get<2>(voxel);
  EXPECT_EQ(after.at({1, 0, 13}), 255);
}

}  // namespace

// The LDNI record, the union kernel and the run operations of the TAA builder.
#include <array>
#include <cstdio>
#include <memory>
#include <filesystem>

#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/config_file_handler.h"
#include "ldni/byte_grid.h"
#include "ldni/ldni.h"
#include "ldni/run_lists.h"
#include "ldni/ldni_footprint.h"
#include "ldni/taa_ldni_builder_v2.h"
#include "ldni/voxel_object.h"

namespace {

using core::LDNI;
using Span = LDNI::RangeElement;

using ldni_test::Dump;
using ldni_test::MakeList;

// The faces act as tags: they show which list supplied the entry and the exit of a merged run,
// which the layers alone can't tell.
TEST(UnionElements, Table) {
  // Runs are (start, end, faceIn, faceOut) with both ends inclusive; dz is added to the source
  // layers before the union.
  struct Case {
    const char* name;
    std::initializer_list<std::array<int, 4>> destination, source;
    int dz;
    std::vector<std::array<int, 4>> expected;
  };
  // Runs merge when they overlap or sit on adjacent layers, such as 0..2 and 3..5. The merged run
  // takes each face from the run that reaches furthest, and the destination wins ties. In "spans a
  // gap" the source 2..8 joins 0..3 and 6..7; it ends beyond 7, so its exit face 9 is kept. With
  // dz -5, the run 2..9 becomes -3..4 and is cut to 0..4, while 2..3 falls wholly below zero and
  // vanishes.
  const Case cases[] = {
      {"touching run merges", {{0, 2, 1, 1}}, {{3, 5, 2, 2}}, 0, {{0, 5, 1, 2}}},
      {"spans a gap", {{0, 3, 1, 1}, {6, 7, 2, 2}, {10, 12, 3, 3}}, {{2, 8, 9, 9}}, 0, {{0, 8, 1, 9}, {10, 12, 3, 3}}},
      {"equal run keeps destination", {{0, 4, 1, 1}}, {{0, 4, 2, 2}}, 0, {{0, 4, 1, 1}}},
      {"shifted below zero is skipped", {{6, 7, 1, 1}}, {{2, 3, 2, 2}}, -5, {{6, 7, 1, 1}}},
      {"shift clamps at zero", {}, {{2, 9, 2, 2}}, -5, {{0, 4, 2, 2}}},
      {"into empty list", {}, {{3, 4, 2, 2}, {8, 9, 3, 3}}, 0, {{3, 4, 2, 2}, {8, 9, 3, 3}}},
      {"empty source", {{1, 2, 1, 1}}, {}, 0, {{1, 2, 1, 1}}},
      {"inserted before head", {{10, 12, 1, 1}}, {{2, 4, 2, 2}}, 0, {{2, 4, 2, 2}, {10, 12, 1, 1}}},
      {"touches next run", {{10, 12, 1, 1}}, {{2, 9, 2, 2}}, 0, {{2, 12, 2, 1}}},
      {"equal end keeps destination exit", {{5, 9, 1, 1}}, {{2, 9, 2, 2}}, 0, {{2, 9, 2, 1}}},
      {"source inside destination", {{0, 20, 1, 1}}, {{5, 6, 2, 2}, {8, 9, 3, 3}}, 0, {{0, 20, 1, 1}}},
      {"shift upwards", {{0, 1, 1, 1}}, {{0, 1, 2, 2}}, 3, {{0, 1, 1, 1}, {3, 4, 2, 2}}},
      {"bridges two runs", {{0, 2, 1, 1}, {6, 8, 3, 3}}, {{3, 5, 2, 2}}, 0, {{0, 8, 1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Span* destination = MakeList(c.destination);
    Span* source = MakeList(c.source);
    // The call may replace the head pointer, as it must when the destination starts empty or a run
    // goes in before the first one.
    core::UnionElements(destination, source, c.dz);
    EXPECT_EQ(Dump(destination), c.expected);
    // Both lists are freed separately, so the union must not link source nodes into the
    // destination; a shared node would be freed twice.
    Span::FreeList(destination);
    Span::FreeList(source);
  }
}

TEST(LdniRecord, CopiesClonesAndQueries) {
  // A default record is invalid until SetSize gives it dimensions; it then has one slot per pixel,
  // 4 * 3 = 12.
  LDNI a;
  EXPECT_FALSE(a.IsValid());
  a.SetSize(4, 3, 10);
  EXPECT_TRUE(a.IsValid());
  EXPECT_EQ(a.GetElements().size(), 12u);
  a.SetOffset(5, 6, 7);
  a.origin[0] = 1.5;
  a.SetPixelElements(1, 2, MakeList({{0, 2, 1, 1}, {5, 9, 2, 2}}));
  a.GetGrayTable().push_back(0x0180);
  a.BuildLayerPixelLists();

  // The copy constructor leaves the layer lists out, and equality ignores that difference. Clone
  // carries them over, one start list per layer. Code that needs the lists after copying has to
  // build them again.
  const LDNI copy(a);
  EXPECT_TRUE(copy == a);
  EXPECT_TRUE(copy.GetLayerStartPixels().empty());
  std::unique_ptr<LDNI> clone(a.Clone());
  // The clone is complete: origin and layer lists included.
  EXPECT_TRUE(*clone == a);
  EXPECT_DOUBLE_EQ(clone->origin[0], 1.5);
  EXPECT_EQ(clone->GetLayerStartPixels().size(), 10u);

  // Layer 3 lies in the gap between 0..2 and 5..9, so nothing is found. Layer 9 still belongs to
  // the second run because ends are inclusive.
  EXPECT_EQ(a.FindElement(1, 2, 3), nullptr);
  ASSERT_NE(a.FindElement(1, 2, 5), nullptr);
  EXPECT_EQ(a.FindElement(1, 2, 9)->start, 5);
  EXPECT_EQ(a.GetStartPixelsOfLayer(0), (std::vector<LDNI::PixelPos>{{1, 2}}));
  EXPECT_EQ(a.GetStartPixelsOfLayer(5).size(), 1u);
  EXPECT_EQ(a.GetEndPixelsOfLayer(2).size(), 1u);
  EXPECT_EQ(a.GetEndPixelsOfLayer(9).size(), 1u);

  LDNI b(a);
  // A difference this small doesn't break equality, but a changed exit face does.
  b.origin[0] += 1e-17;
  EXPECT_TRUE(b == a);
  // Writing through b changes only b, since the copy has run nodes of its own; with shared nodes
  // the two records would still be equal.
  b.FindElement(1, 2, 0)->faceOut = 7;
  EXPECT_FALSE(b == a);

  LDNI flipped(a);
  flipped.FlipX();
  // With four columns, x 1 maps to 4 - 1 - 1 = 2, and a second flip restores the record.
  EXPECT_NE(flipped.FindElement(2, 2, 0), nullptr);
  flipped.FlipX();
  EXPECT_TRUE(flipped == a);

  // Clear drops the size but keeps the offset and the origin, so a reused record still carries its
  // old position.
  a.Clear();
  EXPECT_EQ(a.GetOffsetX(), 5);
  EXPECT_DOUBLE_EQ(a.origin[0], 1.5);
  EXPECT_EQ(a.GetSizeX(), 0);

  std::stringstream stream;
  // The clone still has its layer lists after the source was cleared. The stream opens with the
  // number of layers as a 64-bit integer.
  clone->WriteLayerPixelLists(stream);
  std::uint64_t layers = 0;
  stream.read(reinterpret_cast<char*>(&layers), sizeof(layers));
  EXPECT_EQ(layers, 10u);
}

TEST(LdniRecord, GrayValuesOfRuns) {
  LDNI l(1, 1, 20);
  Span plain;
  plain.start = 10;
  plain.end = 13;
  plain.grayIn = 200;
  plain.grayOut = 50;
  // Without a table, the lower half of the run takes grayIn and the upper half grayOut: layers 10
  // and 11 give 200, layers 12 and 13 give 50.
  EXPECT_EQ(l.GetGray(plain, 10), 200);
  EXPECT_EQ(l.GetGray(plain, 11), 200);
  EXPECT_EQ(l.GetGray(plain, 12), 50);
  EXPECT_EQ(l.GetGray(plain, 13), 50);

  // A table entry holds a layer count in the high byte and a gray value in the low byte: two
  // layers of 100, then three layers of 30.
  l.GetGrayTable() = {static_cast<std::uint16_t>((2 << 8) | 100), static_cast<std::uint16_t>((3 << 8) | 30)};
  Span spans;
  spans.start = 0;
  spans.end = 9;
  // A negative gray is a complemented table index. Here ~0 names the first entry and ~2 the
  // position after the last, so the run owns entries 0 and 1.
  spans.grayIn = ~0;
  spans.grayOut = ~2;
  // The entries cover layers 0 to 4 only; the layers above them in the run repeat the last gray,
  // 30.
  const int expected[] = {100, 100, 30, 30, 30, 30, 30};
  for (int z = 0; z < 7; ++z) EXPECT_EQ(l.GetGray(spans, z), expected[z]) << z;
  // Index 5 is past the end of the two-entry table, and the lookup gives full gray, 255.
  spans.grayIn = ~5;
  EXPECT_EQ(l.GetGray(spans, 0), 255);
}

TEST(LdniRecord, ExportsLayerImages) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ldni_export_test_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  LDNI l(3, 2, 5);
  l.SetPixelElements(0, 0, MakeList({{1, 3, -1, -1}}));
  // Export starts at layer 3, so layer 2 gets no image although the run covers it. The name is the
  // prefix followed by the layer in ten digits.
  EXPECT_TRUE(l.ExportSlicesWithPrefix(dir.wstring(), 3, L"s", false, true));
  EXPECT_TRUE(std::filesystem::exists(dir / "s0000000003.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "s0000000002.png"));
  // With the first flag set, layer 0 gets no image: the run covers 1..3 and leaves it empty.
  // ExportSlices does write the empty layer 4.
  EXPECT_TRUE(l.ExportSlicesWithPrefix(dir.wstring(), 0, L"f", true, true));
  EXPECT_FALSE(std::filesystem::exists(dir / "f0000000000.png"));
  EXPECT_TRUE(l.ExportSlices(dir.wstring()));
  EXPECT_TRUE(std::filesystem::exists(dir / "0000000004.png"));
  std::filesystem::remove_all(dir);
}

// Unpacks run words into (start, end, count), so a failed comparison prints readable numbers.
std::vector<std::array<int, 3>> Words(const core::TaaRunList& runs) {
  std::vector<std::array<int, 3>> out;
  for (std::uint32_t w : runs) out.push_back({core::taa::RunStart(w), core::taa::RunEnd(w), core::taa::RunCount(w)});
  return out;
}

// Packs (start, end, count) triples in the given order without sorting or merging, so tests must
// list runs by ascending layer.
core::TaaRunList RunList(std::initializer_list<std::array<int, 3>> runs) {
  core::TaaRunList out;
  for (const auto& r : runs) out.push_back(core::taa::RunWord(r[0], r[1], r[2]));
  return out;
}

// Builds the runs of the middle pixel of a 3 x 1 grid from its captured samples, with runs in the
// left neighbour where a case needs support.
TEST(TaaBuilder, ColumnPairingTable) {
  const int size[3] = {3, 1, 100};
  const int offset[3] = {0, 0, 0};
  // A sample has its facing in bit 15 and its layer in the low 15 bits; facing 0 enters the solid
  // and 1 leaves it.
  auto word = [](int layer, int facing) { return static_cast<std::uint16_t>((facing << 15) | layer); };
  struct Case {
    const char* name;
    int zShift;
    std::vector<std::uint16_t> samples;
    std::vector<std::array<int, 3>> neighbourRuns;  // runs of pixel 0
    std::vector<std::array<int, 3>> expected;
  };
  // Nested shells are counted by depth: entries at 2 and 4 and exits at 6 and 9 give one run 2..9.
  // When entries and exits don't balance, as with 10, 12 and 20, the run 10..20 needs a
  // neighbour's support: a neighbour run 10..19 is enough, 10..18 is not. 0xFFFF ends the column,
  // so the entry at 1 is left alone and dropped. With zShift 1, layer 3 becomes 2, but layer 0
  // stays 0.
  const Case cases[] = {
      {"entry and exit", 0, {word(3, 0), word(7, 1)}, {}, {{3, 7, 1}}},
      // Both ends count from one voxel below the grid when zShift is 1.
      {"shifted entry and exit", 1, {word(3, 0), word(7, 1)}, {}, {{2, 6, 1}}},
      {"entry at layer zero", 1, {word(0, 0), word(7, 1)}, {}, {{0, 6, 1}}},
      {"nested shells", 0, {word(2, 0), word(4, 0), word(6, 1), word(9, 1)}, {}, {{2, 9, 1}}},
      {"lone sample dropped", 0, {word(5, 0)}, {}, {}},
      {"unbalanced without support", 0, {word(10, 0), word(12, 0), word(20, 1)}, {{10, 18, 1}}, {}},
      {"unbalanced with support", 0, {word(10, 0), word(12, 0), word(20, 1)}, {{10, 19, 1}}, {{10, 20, 1}}},
      {"touching runs merge", 0, {word(0, 0), word(3, 1), word(4, 0), word(8, 1)}, {}, {{0, 8, 1}}},
      {"separate runs", 0, {word(0, 0), word(3, 1), word(5, 0), word(8, 1)}, {}, {{0, 3, 1}, {5, 8, 1}}},
      {"empty record ends the column", 0, {word(1, 0), 0xFFFF, word(9, 1)}, {}, {}},
      {"exit clamped to the grid", 0, {word(90, 0), word(150, 1)}, {}, {{90, 99, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::TaaLdniBuilderV2 builder({0.1, 0.1, 0.1}, offset, size, c.zShift, 1);
    // One run list per pixel; pixel 2 stays empty, so only pixel 0 can support the column being
    // built.
    std::vector<core::TaaRunList> neighbours(3);
    for (const auto& r : c.neighbourRuns) neighbours[0].push_back(core::taa::RunWord(r[0], r[1], r[2]));
    int set[4];
    // Looks up the neighbours of pixel (1, 0), which the column builder uses to find their lists.
    builder.NeighbourSet(1, 0, set);
    core::TaaRunList out;
    core::TaaBuildColumnRuns(builder, c.samples.data(), 1, static_cast<int>(c.samples.size()), set, neighbours, out);
    EXPECT_EQ(Words(out), c.expected);
  }
}

TEST(TaaBuilder, CountedMergeUnionAndGreySpans) {
  // Merging adds counts where runs overlap and splits them at the borders: 5..10 cuts 0..20 into
  // three pieces and raises only the middle one to 4.
  core::TaaRunList pixel = RunList({{0, 20, 3}});
  core::TaaMergeCountedRuns(pixel, RunList({{5, 10, 1}}));
  EXPECT_EQ(Words(pixel), (std::vector<std::array<int, 3>>{{0, 4, 3}, {5, 10, 4}, {11, 20, 3}}));

  // Here the added run sticks out on both sides of the existing one. The overhangs 0..4 and 9..10
  // enter with count 1, and the separate run 12..14 is appended.
  pixel = RunList({{5, 8, 1}});
  core::TaaMergeCountedRuns(pixel, RunList({{0, 10, 1}, {12, 14, 1}}));
  EXPECT_EQ(Words(pixel), (std::vector<std::array<int, 3>>{{0, 4, 1}, {5, 8, 2}, {9, 10, 1}, {12, 14, 1}}));

  // Unlike the counted merge, the union leaves the count at 1 where runs overlap: 4..6 is extended
  // down to 0, and the uncovered rest 7..8 is added as a piece.
  pixel = RunList({{4, 6, 1}, {10, 12, 1}});
  core::TaaUnionRuns(pixel, RunList({{0, 8, 1}}));
  // Pieces that merely touch may stay apart; together they cover the union.
  EXPECT_EQ(Words(pixel), (std::vector<std::array<int, 3>>{{0, 6, 1}, {7, 8, 1}, {10, 12, 1}}));
  core::TaaUnionRuns(pixel, RunList({{20, 22, 1}}));
  EXPECT_EQ(Words(pixel).back(), (std::array<int, 3>{20, 22, 1}));

  std::vector<std::uint16_t> table;
  // Out of 4 samples, 300 layers have all of them and 2 layers have half. The runs touch, so they
  // become one element 0..301 whose gray differences live in the table.
  core::TaaRunList runs = RunList({{0, 299, 4}, {300, 301, 2}});
  Span* e = core::TaaRunsToElements(4, runs, table);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->start, 0);
  EXPECT_EQ(e->end, 301);
  EXPECT_EQ(e->next, nullptr);
  // A table entry counts at most 255 layers in its high byte, so 300 layers take two entries, 255
  // + 45, both with gray 255.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0], (255 << 8) | 255);
  EXPECT_EQ(table[1], (45 << 8) | 255);
  EXPECT_EQ(table[2], (2 << 8) | 128);  // (2 * 255 + 2) / 4
  EXPECT_EQ(~e->grayIn, 0);
  // The exit index is one past the last entry, the same half-open form that GetGray reads.
  EXPECT_EQ(~e->grayOut, 3);
  // The element stores only indices, so GetGray needs a record that holds the same table. Layer
  // 300 is the first one after 255 + 45 layers and lands on the third entry.
  LDNI holder(1, 1, 400);
  holder.GetGrayTable() = table;
  EXPECT_EQ(holder.GetGray(*e, 300), 128);
  Span::FreeList(e);
}

TEST(ImageToMatAndHoles, FootprintHoleTest) {
  core::Image image(40, 40, 1);
  image.SetZero();
  // An image with nothing set has no hole, and neither has the solid square drawn next; background
  // around a shape doesn't count.
  EXPECT_FALSE(core::HasLargeHole(image, 0.01, 1.0, 5.0));
  for (int y = 5; y < 35; ++y)
    for (int x = 5; x < 35; ++x) image.SetValue(x, y, 255);
  EXPECT_FALSE(core::HasLargeHole(image, 0.01, 1.0, 5.0));
  // Cuts a 10 x 10 hole into the 30 x 30 square, about a ninth of its area.
  for (int y = 15; y < 25; ++y)
    for (int x = 15; x < 25; ++x) image.SetValue(x, y, 0);
  // Either limit is enough on its own. The area share of about 0.11 exceeds 0.01 although the
  // length limit of 100 is out of reach; in the next check the hole exceeds the length 5 although
  // the area limit is 1.0.
  EXPECT_TRUE(core::HasLargeHole(image, 0.01, 1.0, 100.0));   // area ratio
  EXPECT_TRUE(core::HasLargeHole(image, 1.0, 1.0, 5.0));      // hole length
  EXPECT_FALSE(core::HasLargeHole(image, 1.0, 1.0, 100.0));

  std::vector<int> top;
  core::TopLevelContours({}, top);
  EXPECT_TRUE(top.empty());
  // A row reads next, previous, first child, parent. Contour 0 is followed by 2, while 1 is a
  // child of 0 and is left out.
  core::TopLevelContours({{2, -1, 1, -1}, {-1, -1, -1, 0}, {-1, 0, -1, -1}}, top);
  EXPECT_EQ(top, (std::vector<int>{0, 2}));
}

TEST(ReachableRuns, FloodAndPrune) {
  // In the two neighbouring pixels, 0..2 and 1..3 share layers 1 and 2. The runs 5..6 and 7..9 are
  // on adjacent layers but share none, so they are not linked.
  LDNI l(2, 1, 10);
  l.SetPixelElements(0, 0, MakeList({{0, 2, -1, -1}, {5, 6, -1, -1}}));
  l.SetPixelElements(1, 0, MakeList({{1, 3, -1, -1}, {7, 9, -1, -1}}));
  Span* a = l.GetElements()[0];
  Span* b = a->next;
  Span* c = l.GetElements()[1];
  Span* d = c->next;
  core::RunAdjacency adjacency;  // a-c overlap, b and d do not
  adjacency.Build(l, -1);
  EXPECT_EQ(adjacency.at(a), (std::vector<const Span*>{c}));
  core::RunSet keep;
  // The flood starts from c and the result includes the seed itself, so the set holds c and a.
  core::FloodReachableRuns(keep, {c}, adjacency);
  EXPECT_EQ(keep.size(), 2u);
  // Pruning removes b and d from the lists, so those two pointers must not be dereferenced
  // afterwards.
  core::PruneUnreachedRuns(l, keep, 0);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(c->next, nullptr);
  (void)b;
  (void)d;
  LDNI base(1, 1, 10);
  base.SetPixelElements(0, 0, MakeList({{0, 8, -1, -1}}));
  // Nothing is kept, yet layers below the given layer 3 survive: the run 0..8 is cut to 0..2
  // instead of being removed.
  core::PruneUnreachedRuns(base, core::RunSet(), 3);
  ASSERT_NE(base.GetElements()[0], nullptr);
  EXPECT_EQ(base.GetElements()[0]->end, 2);
}

TEST(ByteGrid, NeighbourTestAndDiscFlood) {
  std::vector<unsigned char> cells(25, 0);
  unsigned char* grid = cells.data();
  // A cell on the grid border counts as next to solid even in an all-empty grid; the inner cell
  // (2, 2) doesn't.
  EXPECT_TRUE(core::IsEmptyCellNextToSolid(&grid, 5, 5, 0, 2));
  EXPECT_FALSE(core::IsEmptyCellNextToSolid(&grid, 5, 5, 2, 2));
  cells[1 + 1 * 5] = 200;  // reads as negative: not solid
  EXPECT_FALSE(core::IsEmptyCellNextToSolid(&grid, 5, 5, 2, 2));
  cells[1 + 1 * 5] = 1;
  // The solid cell (1, 1) touches (2, 2) only at a corner, so diagonal neighbours count. The solid
  // cell itself fails the test because it isn't empty.
  EXPECT_TRUE(core::IsEmptyCellNextToSolid(&grid, 5, 5, 2, 2));
  EXPECT_FALSE(core::IsEmptyCellNextToSolid(&grid, 5, 5, 1, 1));

  std::vector<unsigned char> block(25, 1);
  // The visited window spans the disc's bounding square, 2 * 1 + 1 = 3 cells on a side; for radius
  // 20 it is 41.
  std::vector<unsigned char> visited(9);
  core::GridCellList fa, fb;
  core::FloodFillInDisc(visited.data(), 1, block.data(), 2, 2, 5, 5, fa, fb);
  // Reached cells are set to 127. With radius 1 the corners lie at distance 1.41, so only the
  // centre and its four direct neighbours change.
  const std::vector<unsigned char> expected = {1, 1, 1, 1, 1, 1, 1, 127, 1, 1, 1, 127, 127, 127, 1,
                                               1, 1, 127, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(block, expected);
  // The two work lists end up empty, which lets the second flood below reuse them.
  EXPECT_TRUE(fa.empty() && fb.empty());

  // r = 20: (12, 12) is inside the disc, (15, 14) outside; a separated region stays.
  const int w = 50, h = 50;
  std::vector<unsigned char> big(w * h, 0);
  for (int y = 5; y < 45; ++y)
    for (int x = 5; x < 40; ++x) big[x + y * w] = 1;
  for (int y = 0; y < h; ++y) big[44 + y * w] = 1;  // beyond an empty column
  std::vector<unsigned char> window(41 * 41);
  core::MarkDiscAroundSolidCell(window.data(), 20, big.data(), 20, 20, w, h, fa, fb);
  // The squared distance decides: 12² + 12² = 288 is within 20² = 400, while 15² + 14² = 421 is
  // not.
  EXPECT_EQ(big[(20 + 12) + (20 + 12) * w], 127);
  EXPECT_EQ(big[(20 + 15) + (20 + 14) * w], 1);
  EXPECT_EQ(big[44 + 20 * w], 1);
}

TEST(VoxelObjectConfig, SetFromTable) {
  struct Case {
    const char* aa;
    int expected;
  };
  // Accepted values are a positive number followed by x in either case, with leading blanks
  // allowed. Anything else gives -1 and makes SetFrom fail.
  const Case cases[] = {{"4x", 4}, {"4X", 4}, {" 8x", 8}, {"4", -1}, {"x", -1}, {"", -1}, {"abcx", -1}, {"0x", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aa);
    ConfigFileHandler ini;
    ini.SetString("Layer thickness", "0.05", "MACHINE SETTINGS");
    ini.SetString("Platform size x", "120", "MACHINE SETTINGS");
    ini.SetString("Image resolution x", "1920", "MACHINE SETTINGS");
    ini.SetString("Platform size y", "68", "MACHINE SETTINGS");
    ini.SetString("Image resolution y", "1080", "MACHINE SETTINGS");
    ini.SetString("Anti-aliasing", c.aa, "MACHINE SETTINGS");
    ini.SetString("Side gray value", "True", "MACHINE SETTINGS");
    ini.SetString("TAA", "1004", "MACHINE SETTINGS");
    ini.SetString("Scale in x", "1", "SCALING");
    ini.SetString("Scale in y", "1", "SCALING");
    ini.SetString("Scale in z", "1.01", "SCALING");
    core::VoxelObjectConfig config;
    EXPECT_EQ(config.SetFrom(ini), c.expected > 0);
    EXPECT_EQ(config.GetAntiAliasing(), c.expected);
    // Pixel size is platform size over resolution, 120 / 1920. It is checked for the rejected
    // values too, so a failed SetFrom can still have filled in fields.
    EXPECT_DOUBLE_EQ(config.pixelSizeX, 0.0625);
    if (c.expected > 0) {
      EXPECT_TRUE(config.GetSideGray());
      EXPECT_EQ(config.GetTaa(), 1004);
    }
  }
  // Missing keys, a thickness that isn't a number and a file that doesn't exist are all reported
  // by a false return.
  ConfigFileHandler noScale;
  noScale.SetString("Layer thickness", "0.05", "MACHINE SETTINGS");
  noScale.SetString("Anti-aliasing", "4x", "MACHINE SETTINGS");
  core::VoxelObjectConfig config;
  EXPECT_FALSE(config.SetFrom(noScale));
  ConfigFileHandler garbage;
  garbage.SetString("Layer thickness", "thin", "MACHINE SETTINGS");
  EXPECT_FALSE(config.SetFrom(garbage));
  EXPECT_FALSE(config.Init(L"/nonexistent/machine.ini"));
}

TEST(VoxelObject, BoundingBoxAndCompleteClone) {
  auto ldni = std::make_shared<LDNI>(10, 20, 30);
  ldni->origin[0] = 1;
  ldni->origin[1] = 2;
  ldni->origin[2] = 3;
  ldni->SetPixelElements(3, 4, MakeList({{2, 5, 1, 2}}));
  core::Matrix4d m = core::Matrix4d::Translation(1, 2, 3);
  core::VoxelObject object(nullptr, {0.1, 0.1, 0.05}, ldni, nullptr, nullptr, m, 1, {1, 1, 1}, false, 0);
  const core::BoundingBox box = object.GetBoundingBox();
  // The box spans the whole grid, not just the one filled column: origin + size * voxel gives 1 +
  // 10 * 0.1, 2 + 20 * 0.1 and 3 + 30 * 0.05. The matrix translation isn't added on top.
  EXPECT_DOUBLE_EQ(box.max.x, 2.0);
  EXPECT_DOUBLE_EQ(box.max.y, 4.0);
  EXPECT_DOUBLE_EQ(box.max.z, 4.5);
  EXPECT_EQ(object.GetType(), 5);

  // The clone gets an equal LDNI at a different address, so changing one object's runs can't
  // affect the other.
  std::unique_ptr<core::VoxelObject> clone(object.Clone());
  ASSERT_NE(clone->GetLDNI(), nullptr);
  EXPECT_NE(clone->GetLDNI(), object.GetLDNI());
  EXPECT_TRUE(*clone->GetLDNI() == *object.GetLDNI());
  EXPECT_DOUBLE_EQ(clone->GetVoxelSize().z, 0.05);
  // Element 12 of the matrix is the x translation.
  EXPECT_DOUBLE_EQ(clone->GetObjectMatrix().m[12], 1.0);
  EXPECT_DOUBLE_EQ(clone->GetLDNI()->origin[2], 3.0);

  // Here the LDNI argument is null, unlike for the object above: Construct returns false and the
  // bounding box stays empty.
  core::VoxelObject noMesh;
  EXPECT_FALSE(noMesh.Construct(nullptr, {0.1, 0.1, 0.1}, nullptr, nullptr, nullptr, core::Matrix4d(), 1,
                                {1, 1, 1}, false, 0));
  EXPECT_TRUE(noMesh.GetBoundingBox().IsEmpty());
}

}  // namespace

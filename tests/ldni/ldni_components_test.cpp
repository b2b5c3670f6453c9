// Run adjacency and boundary runs of the component labeler, and the column
// cavity and single-run component filters built on it.
#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "ldni/ldni.h"
#include "ldni/ldni_component_labeler.h"
#include "ldni/ldni_footprint.h"

namespace {

using core::LDNI;
using core::LDNIComponentLabeler;
using Span = LDNI::RangeElement;

Span* MakeList(const std::vector<std::array<int, 2>>& runs) {
  Span* head = nullptr;
  Span* last = nullptr;
  for (const auto& r : runs) {
    Span* e = Span::Create(r[0], r[1]);
    (last ? last->next : head) = e;
    last = e;
  }
  return head;
}

const Span* RunAt(const LDNI& l, int x, int y, int index = 0) {
  const Span* r = l.elements[static_cast<std::size_t>(x + y * l.sizeX)];
  for (int i = 0; i < index && r; ++i) r = r->next;
  return r;
}

bool Adjacent(const LDNIComponentLabeler& labeler, const Span* a, const Span* b) {
  const std::vector<const Span*> list = labeler.neighbours.at(a);
  return std::count(list.begin(), list.end(), b) == 1;
}

// Fills the box [x0, x1] x [y0, y1] x [z0, z1] (pixels and layers), minus the
// boxes in `holes`; each column's runs follow from its solid layers.
void FillBox(LDNI& l, std::array<int, 6> box, const std::vector<std::array<int, 6>>& holes) {
  for (int y = box[2]; y <= box[3]; ++y)
    for (int x = box[0]; x <= box[1]; ++x) {
      std::vector<std::array<int, 2>> runs;
      int start = -1;
      for (int z = box[4]; z <= box[5] + 1; ++z) {
        bool solid = z <= box[5];
        for (const auto& h : holes)
          if (x >= h[0] && x <= h[1] && y >= h[2] && y <= h[3] && z >= h[4] && z <= h[5]) solid = false;
        if (solid && start < 0) start = z;
        if (!solid && start >= 0) {
          runs.push_back({start, z - 1});
          start = -1;
        }
      }
      Span* list = MakeList(runs);
      l.UnionPixel(x, y, list, 0);
      Span::FreeList(list);
    }
}

TEST(LDNIComponentLabeler, LinksOverlappingRunsOfEightNeighbours) {
  struct Case {
    const char* name;
    int x1, y1;  // second pixel, first at (1, 1)
    std::array<int, 2> a, b;
    int minLayer;
    bool adjacent;
  };
  const Case cases[] = {
      {"side by side, only touching", 2, 1, {0, 4}, {5, 9}, -1, false},
      {"side by side, one shared layer", 2, 1, {0, 5}, {5, 9}, -1, true},
      {"diagonal down-right", 2, 0, {3, 6}, {6, 8}, -1, true},
      {"diagonal up-left", 0, 2, {3, 6}, {0, 3}, -1, true},
      {"above", 1, 2, {3, 6}, {4, 5}, -1, true},
      {"two pixels apart", 3, 1, {0, 9}, {0, 9}, -1, false},
      {"overlap only below the minimum layer", 2, 1, {8, 20}, {5, 9}, 10, false},
      {"overlap above the minimum layer", 2, 1, {8, 20}, {10, 12}, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LDNI l(4, 3, 30);
    l.SetPixelElements(1, 1, MakeList({c.a}));
    l.SetPixelElements(c.x1, c.y1, MakeList({c.b}));
    LDNIComponentLabeler labeler(&l, c.minLayer);
    labeler.Label();
    const Span* a = RunAt(l, 1, 1);
    const Span* b = RunAt(l, c.x1, c.y1);
    EXPECT_EQ(Adjacent(labeler, a, b), c.adjacent);
    EXPECT_EQ(Adjacent(labeler, b, a), c.adjacent);
    EXPECT_EQ(labeler.neighbours.size(), c.adjacent ? 2u : 0u);
  }
}

TEST(LDNIComponentLabeler, OneCursorLinksEveryOverlapOnce) {
  // A long neighbour run spans several runs of the pixel, and a long run
  // spans several of the neighbour's.
  LDNI l(2, 1, 40);
  l.SetPixelElements(0, 0, MakeList({{0, 2}, {4, 6}, {8, 30}}));
  l.SetPixelElements(1, 0, MakeList({{1, 9}, {12, 13}, {15, 16}, {35, 39}}));
  LDNIComponentLabeler labeler(&l, -1);
  labeler.BuildAdjacency();
  const Span* p0 = RunAt(l, 0, 0, 0);
  const Span* p1 = RunAt(l, 0, 0, 1);
  const Span* p2 = RunAt(l, 0, 0, 2);
  const Span* q0 = RunAt(l, 1, 0, 0);
  const Span* q1 = RunAt(l, 1, 0, 1);
  const Span* q2 = RunAt(l, 1, 0, 2);
  const Span* q3 = RunAt(l, 1, 0, 3);
  EXPECT_EQ(labeler.neighbours.at(q0), (std::vector<const Span*>{p0, p1, p2}));
  EXPECT_EQ(labeler.neighbours.at(p2), (std::vector<const Span*>{q0, q1, q2}));
  EXPECT_FALSE(labeler.neighbours.contains(q3));
  EXPECT_TRUE(labeler.boundaryRuns.empty());  // BuildAdjacency selects no seeds
}

TEST(LDNIComponentLabeler, BoundaryRuns) {
  // 5 x 5 x 5, all bounds at the grid edges, no minimum layer: border pixels,
  // runs from layer 0 and runs to layer 4 are boundary runs.
  LDNI l(5, 5, 5);
  l.SetPixelElements(0, 2, MakeList({{2, 2}}));       // border pixel
  l.SetPixelElements(2, 2, MakeList({{0, 0}, {2, 2}, {4, 4}}));
  l.SetPixelElements(3, 3, MakeList({{1, 3}}));       // enclosed
  l.SetPixelElements(2, 4, MakeList({{1, 1}}));       // border pixel
  LDNIComponentLabeler labeler(&l, -1);
  labeler.Label();
  EXPECT_EQ(std::make_tuple(labeler.minX, labeler.maxX, labeler.maxY, labeler.maxZ), std::make_tuple(0, 4, 4, 4));
  EXPECT_EQ(labeler.boundaryRuns, (std::vector<const Span*>{RunAt(l, 0, 2), RunAt(l, 2, 2, 0), RunAt(l, 2, 2, 2),
                                                            RunAt(l, 2, 4)}));

  // With a minimum layer the runs wholly below it count instead of those
  // reaching the bottom; they get no adjacency.
  LDNI m(3, 3, 30);
  m.SetPixelElements(1, 1, MakeList({{0, 9}, {11, 12}, {14, 20}}));
  m.SetPixelElements(1, 2, MakeList({{0, 9}}));
  LDNIComponentLabeler withBase(&m, 10);
  withBase.maxX = withBase.maxY = 5;  // the box edge only at x, y = 0 and beyond the grid
  withBase.Label();
  EXPECT_EQ(withBase.boundaryRuns, (std::vector<const Span*>{RunAt(m, 1, 1, 0), RunAt(m, 1, 2, 0)}));
  EXPECT_TRUE(withBase.neighbours.empty());

  // Labelling again starts from scratch; an empty LDNI gives nothing.
  labeler.Label();
  EXPECT_EQ(labeler.boundaryRuns.size(), 4u);
  LDNI empty;
  LDNIComponentLabeler nothing(&empty, -1);
  nothing.Label();
  EXPECT_TRUE(nothing.neighbours.empty());
  EXPECT_TRUE(nothing.boundaryRuns.empty());
}

TEST(LDNIComponentLabeler, FloodSeparatesDisjointBoxesAndFindsACavity) {
  // Two disjoint boxes: a flood from one run stays in its box.
  LDNI two(12, 6, 10);
  FillBox(two, {0, 3, 0, 5, 0, 9}, {});
  FillBox(two, {6, 11, 1, 4, 2, 7}, {});
  LDNIComponentLabeler labeler(&two, -1);
  labeler.Label();
  core::RunSet reached;
  core::FloodReachableRuns(reached, {RunAt(two, 7, 2)}, labeler.neighbours);
  EXPECT_EQ(reached.size(), 6u * 4u);
  EXPECT_FALSE(reached.contains(RunAt(two, 0, 0)));

  // The empty space of a box with a closed cavity: only the cavity is not
  // reachable from the boundary runs.
  LDNI box(8, 8, 8);
  FillBox(box, {1, 6, 1, 6, 1, 6}, {{3, 4, 3, 4, 3, 4}});
  LDNI space(8, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      Span* full = MakeList({{0, 7}});
      space.UnionPixel(x, y, full, 0);
      Span::FreeList(full);
    }
  space.Subtract(box);
  LDNIComponentLabeler outside(&space, -1);
  outside.Label();
  core::FloodReachableRuns(reached, outside.boundaryRuns, outside.neighbours);
  core::PruneUnreachedRuns(space, reached, -1);
  LDNI cavity(8, 8, 8);
  FillBox(cavity, {0, 7, 0, 7, 0, 7}, {});
  cavity.Subtract(box);
  cavity.Subtract(space);
  EXPECT_EQ(cavity.CountVoxels(), 8);
  EXPECT_TRUE(cavity.Contains(3, 4, 3));
}

// A cup: a 20 x 20 x 12 block with a pit open at the top, a closed void near
// the side wall and one far inside under the pit.
LDNI Cup() {
  LDNI cup(20, 20, 12);
  cup.SetOffset(3, 4, 5);
  FillBox(cup, {0, 19, 0, 19, 0, 11},
          {{6, 13, 6, 13, 7, 11},    // pit, open at the top
           {1, 4, 8, 11, 3, 5},      // void within the band of the left wall
           {8, 11, 8, 11, 2, 4}});   // void deep under the pit
  return cup;
}

TEST(LdniColumnCavity, KeepsTheEmptySpaceThatReachesTheOutlineBand) {
  const LDNI cup = Cup();
  LDNI cavity;
  LDNI::ColumnCavity(cup, cavity, 4);
  EXPECT_EQ(std::make_tuple(cavity.sizeX, cavity.sizeY, cavity.sizeZ, cavity.offsetX, cavity.offsetZ),
            std::make_tuple(20, 20, 12, 3, 5));
  // The side void reaches the band along the left edge of the image; the pit
  // lies above its columns' tops and the deep void is out of reach.
  EXPECT_EQ(cavity.CountVoxels(), 4 * 4 * 3);
  for (int x = 1; x <= 4; ++x) EXPECT_TRUE(cavity.Contains(x, 9, 4));
  EXPECT_FALSE(cavity.Contains(9, 9, 3));
  EXPECT_FALSE(cavity.Contains(9, 9, 9));
  const Span* r = RunAt(cavity, 2, 9);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::make_tuple(r->start, r->end, r->faceIn, r->grayIn), std::make_tuple(3, 5, -1, 255));

  // A band too narrow to reach the side void keeps nothing; a wide one keeps both voids.
  LDNI::ColumnCavity(cup, cavity, 1);
  EXPECT_EQ(cavity.CountVoxels(), 0);
  LDNI::ColumnCavity(cup, cavity, 9);
  EXPECT_EQ(cavity.CountVoxels(), 4 * 4 * 3 + 4 * 4 * 3);

  // Output may be the source itself.
  LDNI same = cup;
  LDNI::ColumnCavity(same, same, 4);
  EXPECT_EQ(same.CountVoxels(), 4 * 4 * 3);
}

TEST(LdniColumnCavity, FootprintWithMarginAndEmptyGrid) {
  // The same cup inside a larger, empty margin: the outline is found by its
  // empty neighbours instead of the image edge, with the same result.
  const LDNI cup = Cup();
  LDNI padded(26, 26, 12);
  LDNI::UnionAt(padded, 26, 26, cup, 20, 20, 3, 3, 0);
  LDNI cavity;
  LDNI::ColumnCavity(padded, cavity, 4);
  EXPECT_EQ(cavity.CountVoxels(), 4 * 4 * 3);
  EXPECT_TRUE(cavity.Contains(4, 12, 4));

  LDNI empty;
  LDNI::ColumnCavity(empty, cavity, 4);
  EXPECT_EQ(cavity.CountVoxels(), 0);
  EXPECT_FALSE(cavity.IsValid());
}

TEST(LdniKeepSingleRunComponents, DropsComponentsWithoutASingleRunColumn) {
  LDNI l(16, 6, 20);
  // Component A: a plain slab; every column has one run.
  FillBox(l, {0, 3, 0, 5, 0, 4}, {});
  // Component B: two stacked slabs joined by a wall; every column has two runs
  // except the wall column, which has one: B stays.
  FillBox(l, {6, 9, 0, 5, 0, 2}, {});
  FillBox(l, {6, 9, 0, 5, 6, 8}, {});
  FillBox(l, {6, 6, 0, 0, 3, 5}, {});
  // Component C: a floating slab above another one, no wall: every column
  // holds two runs, so both slabs go.
  FillBox(l, {12, 15, 0, 5, 0, 2}, {});
  FillBox(l, {12, 15, 0, 5, 6, 8}, {});
  const std::int64_t a = 4 * 6 * 5, b = 4 * 6 * 3 * 2 + 3;
  LDNI::KeepSingleRunComponents(l);
  EXPECT_EQ(l.CountVoxels(), a + b);
  EXPECT_EQ(RunAt(l, 12, 0), nullptr);
  EXPECT_NE(RunAt(l, 9, 5, 1), nullptr);
}

}  // namespace

TEST(LDNIComponentLabeler, FlatAdjacencyKeepsTheSerialLinkOrder) {
  // Reference: one serial pass over the pixels (y outer, x inner), each
  // linking its runs to its four forward neighbours with one cursor each and
  // appending to a map of lists. The flat, parallel build must give every run
  // the same list in the same order.
  std::mt19937 rng(23);
  const int sx = 37, sy = 29, sz = 60;
  LDNI l(sx, sy, sz);
  for (int y = 0; y < sy; ++y)
    for (int x = 0; x < sx; ++x) {
      std::vector<std::array<int, 2>> runs;
      int z = static_cast<int>(rng() % 6);
      while (z < sz) {
        const int len = 1 + static_cast<int>(rng() % 9);
        runs.push_back({z, std::min(sz - 1, z + len - 1)});
        z += len + 1 + static_cast<int>(rng() % 7);
      }
      if (rng() % 11 == 0) runs.clear();
      l.SetPixelElements(x, y, MakeList(runs));
    }
  const int previous = core::GetMaxParallelism();
  for (int minLayer : {-1, 0, 17}) {
    std::map<const Span*, std::vector<const Span*>> expected;
    auto head = [&](int x, int y) { return RunAt(l, x, y); };
    for (int y = 0; y < sy; ++y)
      for (int x = 0; x < sx; ++x) {
        const Span* cursors[4];
        int count = 0;
        if (y + 1 < sy) cursors[count++] = head(x, y + 1);
        if (x + 1 < sx) cursors[count++] = head(x + 1, y);
        if (x + 1 < sx && y + 1 < sy) cursors[count++] = head(x + 1, y + 1);
        if (y > 0 && x + 1 < sx) cursors[count++] = head(x + 1, y - 1);
        for (const Span* r = head(x, y); r; r = r->next) {
          if (r->end < minLayer) continue;
          const int lo = std::max(minLayer, r->start), hi = r->end;
          for (int n = 0; n < count; ++n) {
            const Span*& c = cursors[n];
            while (c && c->end < lo) c = c->next;
            while (c && c->start <= hi) {
              expected[r].push_back(c);
              expected[c].push_back(r);
              if (c->end >= hi) break;
              c = c->next;
            }
          }
        }
      }
    for (int threads : {1, 16}) {
      core::SetMaxParallelism(threads);
      LDNIComponentLabeler labeler(&l, minLayer);
      labeler.BuildAdjacency();
      EXPECT_EQ(labeler.neighbours.size(), expected.size());
      int differing = 0;
      for (int y = 0; y < sy; ++y)
        for (int x = 0; x < sx; ++x)
          for (const Span* r = head(x, y); r; r = r->next) {
            auto it = expected.find(r);
            const std::vector<const Span*> want = it == expected.end() ? std::vector<const Span*>{} : it->second;
            if (labeler.neighbours.at(r) != want) ++differing;
          }
      EXPECT_EQ(differing, 0) << "minLayer " << minLayer << ", " << threads << " threads";
    }
  }
  core::SetMaxParallelism(previous);
}

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/repair/box_overlap_index.h"

namespace {

using core::BoundingBox;
using core::BoxOverlapIndex;

std::vector<int> Sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(BoxOverlapIndex, TouchingPointAndIdenticalBoxes) {
  std::vector<BoundingBox> boxes{
      {0, 0, 0, 1, 1, 1},  // 0
      {2, 2, 2, 2, 2, 2},  // 1: a point
      {5, 5, 5, 6, 6, 6},  // 2
      {5, 5, 5, 6, 6, 6},  // 3: identical to 2
  };
  BoxOverlapIndex index(boxes, 3);
  std::vector<int> out;
  ASSERT_TRUE(index.Query({1, 0.2, 0.2, 1.5, 0.8, 0.8}, out));  // shares the face x = 1
  EXPECT_EQ(out, std::vector<int>{0});
  ASSERT_TRUE(index.Query({1, 1, 1, 1.5, 1.5, 1.5}, out));  // one corner
  EXPECT_EQ(out, std::vector<int>{0});
  ASSERT_TRUE(index.Query({1.5, 1.5, 1.5, 2, 2, 2}, out));  // touches the point
  EXPECT_EQ(out, std::vector<int>{1});
  ASSERT_TRUE(index.Query({5.5, 5.5, 5.5, 5.6, 5.6, 5.6}, out));  // inside both, contained on every axis
  EXPECT_EQ(Sorted(out), (std::vector<int>{2, 3}));
  ASSERT_TRUE(index.Query({-10, -10, -10, 10, 10, 10}, out));  // wider than every box
  EXPECT_EQ(Sorted(out), (std::vector<int>{0, 1, 2, 3}));
}

TEST(BoxOverlapIndex, MissLeavesTheOutputUntouched) {
  BoxOverlapIndex index({{0, 0, 0, 1, 1, 1}}, 3);
  std::vector<int> out{7, 8};
  EXPECT_FALSE(index.Query({3, 3, 3, 4, 4, 4}, out));
  EXPECT_EQ(out, (std::vector<int>{7, 8}));
  BoxOverlapIndex empty({}, 3);
  EXPECT_FALSE(empty.Query({0, 0, 0, 1, 1, 1}, out));
  EXPECT_EQ(out, (std::vector<int>{7, 8}));
  EXPECT_EQ(empty.FindPosition({0, 0, 0}, 0, {0, 1}), 0xffffffffu);
}

TEST(BoxOverlapIndex, FewCandidatesThatMissEmptyTheOutput) {
  // y and z spread furthest: box 0 overlaps the query on y, the exact test of
  // the few boxes left finds it apart on z, and the output ends empty.
  BoxOverlapIndex index({{0, 0, 0, 1, 1, 1}, {0, 5, 5, 1, 6, 6}}, 3);
  std::vector<int> out{7, 8};
  EXPECT_FALSE(index.Query({0, 0, 3, 1, 1, 4}, out));
  EXPECT_TRUE(out.empty());
}

TEST(BoxOverlapIndex, OutputInTheOrderTheLastAxisFindsIt) {
  // On the one axis of spread: first the boxes that start before the query and
  // run past it, then those with a bound inside it, by that bound's position.
  BoxOverlapIndex index({{2, 0, 0, 3, 1, 1}, {0, 0, 0, 10, 1, 1}, {4.5, 0, 0, 7, 1, 1}}, 3);
  std::vector<int> out;
  ASSERT_TRUE(index.Query({1, 0, 0, 5, 1, 1}, out));
  EXPECT_EQ(out, (std::vector<int>{1, 0, 2}));
}

TEST(BoxOverlapIndex, AxesOrderedByLargestSpread) {
  BoxOverlapIndex index({{0, 0, 0, 1, 1, 1}, {1, 1, 2, 2, 2, 3}}, 3);
  EXPECT_EQ(index.GetAxisOrder(), (std::vector<uint32_t>{2, 1, 0}));
}

TEST(BoxOverlapIndex, AgreesWithBruteForceOnManyBoxes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(0, 10), size(0, 1.5);
  std::vector<BoundingBox> boxes;
  for (int i = 0; i < 400; ++i) {
    const double x = pos(rng), y = pos(rng), z = pos(rng);
    boxes.emplace_back(x, y, z, x + size(rng), y + size(rng), z + size(rng));
  }
  BoxOverlapIndex index(boxes, 3);
  for (int q = 0; q < 200; ++q) {
    const double x = pos(rng), y = pos(rng), z = pos(rng), s = q % 10 == 0 ? 6.0 : size(rng);
    const BoundingBox query(x, y, z, x + s, y + s, z + s);
    std::vector<int> expected;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const BoundingBox& bb = boxes[b];
      if (bb.min.x <= query.max.x && query.min.x <= bb.max.x && bb.min.y <= query.max.y &&
          query.min.y <= bb.max.y && bb.min.z <= query.max.z && query.min.z <= bb.max.z)
        expected.push_back(static_cast<int>(b));
    }
    std::vector<int> out;
    const bool hit = index.Query(query, out);
    EXPECT_EQ(hit, !expected.empty());
    if (hit) {
      EXPECT_EQ(Sorted(out), expected);
    }
  }
}

}  // namespace

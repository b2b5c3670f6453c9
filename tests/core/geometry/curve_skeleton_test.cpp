#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry/curve_skeleton.h"

namespace {

using core::CurveSkeleton;

// Centre 0 with three arms of two edges each: 0-1-2, 0-3-4, 0-5-6.
CurveSkeleton Star() {
  CurveSkeleton s;
  s.AddPath({0, 1, 2});
  s.AddPath({0, 3, 4});
  s.AddPath({0, 5, 6});
  s.BuildJunctions();
  return s;
}

int32_t JunctionOfKey(const CurveSkeleton& s, int32_t key) {
  for (size_t j = 0; j < s.GetJunctions().size(); ++j)
    if (s.GetNodes()[s.GetJunctions()[j].node].key == key) return static_cast<int32_t>(j);
  return -1;
}

TEST(CurveSkeleton, NodesAndPaths) {
  CurveSkeleton s;
  EXPECT_TRUE(s.IsEmpty());
  const int32_t a = s.AddNode(7, true);
  EXPECT_EQ(s.AddNode(7, false), a);
  EXPECT_EQ(s.GetNodes()[a].IsProtected(), 1);
  EXPECT_EQ(s.GetNodes()[a].IsAlive(), 1);
  s.AddPath({9});
  EXPECT_EQ(s.GetNodes().size(), 1u);
  EXPECT_TRUE(s.IsEmpty());  // nodes but no edge
  s.AddEdgeByKeys(7, 8, false);
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_EQ(s.GetEdges()[0].IsAlive(), 1);
}

TEST(CurveSkeleton, StarJunctionsAndPruning) {
  CurveSkeleton s = Star();
  ASSERT_EQ(s.GetJunctions().size(), 4u);
  const int32_t centre = JunctionOfKey(s, 0);
  EXPECT_EQ(s.GetJunctions()[centre].branches.size(), 3u);
  for (int key : {2, 4, 6}) EXPECT_EQ(s.GetJunctions()[JunctionOfKey(s, key)].branches.size(), 1u);
  EXPECT_TRUE(s.CheckConsistency());

  // Remove the arm to 6: the centre is left with two branches and is merged.
  const int32_t leaf6 = JunctionOfKey(s, 6);
  int32_t firstEdge = -1;
  for (const auto& b : s.GetJunctions()[centre].branches)
    if (b.first == leaf6) firstEdge = b.second;
  ASSERT_TRUE(s.RemoveBranch(centre, firstEdge, leaf6, false));
  EXPECT_FALSE(s.GetJunctions()[centre].IsActive());
  EXPECT_FALSE(s.GetJunctions()[leaf6].IsActive());
  const int32_t leaf2 = JunctionOfKey(s, 2), leaf4 = JunctionOfKey(s, 4);
  EXPECT_EQ(s.GetJunctions()[leaf2].branches[0].first, leaf4);
  EXPECT_EQ(s.GetJunctions()[leaf4].branches[0].first, leaf2);
  EXPECT_TRUE(s.CheckConsistency());

  std::vector<std::vector<int32_t>> groups;
  s.GroupEdges(groups);
  ASSERT_EQ(groups.size(), 1u);  // removed edges are left out
  EXPECT_EQ(groups[0].size(), 4u);
}

TEST(CurveSkeleton, ProtectedBranchNeedsForce) {
  CurveSkeleton s;
  s.AddEdgeByKeys(0, 1, true);
  s.AddEdgeByKeys(1, 2, false);
  s.AddPath({0, 3});
  s.AddPath({0, 4});
  s.BuildJunctions();
  const int32_t centre = JunctionOfKey(s, 0), leaf = JunctionOfKey(s, 2);
  EXPECT_FALSE(s.RemoveBranch(centre, 0, leaf, false));
  EXPECT_EQ(s.GetEdges()[0].IsAlive(), 1);
  EXPECT_TRUE(s.RemoveBranch(centre, 0, leaf, true));
  EXPECT_EQ(s.GetEdges()[0].IsAlive(), 0);
  EXPECT_EQ(s.GetEdges()[1].IsAlive(), 0);
}

TEST(CurveSkeleton, RingAndLoopBranch) {
  CurveSkeleton ring;
  ring.AddPath({0, 1, 2, 3, 0});
  ring.BuildJunctions();
  EXPECT_TRUE(ring.GetJunctions().empty());
  std::vector<int32_t> loop;
  EXPECT_TRUE(ring.TraceLoop(2, &loop));
  EXPECT_EQ(loop.size(), 4u);
  std::vector<std::vector<int32_t>> groups;
  ring.GroupEdges(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 4u);
  EXPECT_TRUE(ring.CheckConsistency());

  CurveSkeleton lasso;  // a junction with a loop back to itself and a tail
  lasso.AddPath({0, 1, 2, 0});
  lasso.AddPath({0, 5});
  lasso.BuildJunctions();
  const int32_t j = JunctionOfKey(lasso, 0);
  int selfEntries = 0;
  for (const auto& b : lasso.GetJunctions()[j].branches) selfEntries += b.first == j;
  EXPECT_EQ(selfEntries, 2);
}

TEST(CurveSkeleton, ChainFromMiddleSeedIsOrdered) {
  CurveSkeleton s;
  s.AddPath({0, 1, 2, 3, 4, 5});
  std::vector<std::vector<int32_t>> chains;
  s.ChainEdges({2}, chains);
  ASSERT_EQ(chains.size(), 1u);
  const auto& c = chains[0];
  ASSERT_EQ(c.size(), 5u);
  const bool ascending = std::is_sorted(c.begin(), c.end());
  const bool descending = std::is_sorted(c.rbegin(), c.rend());
  EXPECT_TRUE(ascending || descending);
  std::vector<int32_t> ordered;
  EXPECT_TRUE(s.OrderBranchEdges({3, 0, 4, 1, 2}, ordered));
  EXPECT_EQ(ordered, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

}  // namespace

// Branch queries and branch removal of the curve skeleton on a three-armed
// star: the centre is the one branching node, the arm ends are end junctions.
#include <gtest/gtest.h>

#include <vector>

#include "core/geometry/curve_skeleton.h"

namespace {

// Centre key 0; arm A 0-1-2 and arm B 0-3-4 free; arm C 0-5-6 protected.
struct Star {
  core::CurveSkeleton s;
  int32_t a1, a2, b1, b2, c1, c2;  // edges, centre side first
  Star() {
    a1 = s.AddEdgeByKeys(0, 1, false);
    a2 = s.AddEdgeByKeys(1, 2, false);
    b1 = s.AddEdgeByKeys(0, 3, false);
    b2 = s.AddEdgeByKeys(3, 4, false);
    c1 = s.AddEdgeByKeys(0, 5, true);
    c2 = s.AddEdgeByKeys(5, 6, true);
    s.BuildJunctions();
  }
  int32_t NodeOfKey(int32_t key) const {
    for (size_t n = 0; n < s.GetNodes().size(); ++n)
      if (s.GetNodes()[n].key == key) return static_cast<int32_t>(n);
    return -1;
  }
  int32_t JunctionOfKey(int32_t key) const {
    const int32_t node = NodeOfKey(key);
    for (size_t j = 0; j < s.GetJunctions().size(); ++j)
      if (s.GetJunctions()[j].node == node) return static_cast<int32_t>(j);
    return -1;
  }
  std::vector<int32_t> Keys(const std::vector<int32_t>& nodes) const {
    std::vector<int32_t> keys;
    for (int32_t n : nodes) keys.push_back(s.GetNodes()[n].key);
    return keys;
  }
};

TEST(CurveSkeletonBranches, BranchNodesAndBranchingNodes) {
  Star star;
  for (int32_t key : {0, 1, 2, 3, 4, 5, 6})
    EXPECT_EQ(star.s.IsBranchingNode(star.NodeOfKey(key)), key == 0) << "key " << key;

  struct Case {
    int32_t firstEdge, endKey;
    std::vector<int32_t> keys;
  };
  const std::vector<Case> cases = {{star.a1, 2, {0, 1, 2}}, {star.b1, 4, {0, 3, 4}}, {star.c1, 6, {0, 5, 6}}};
  const int32_t centre = star.JunctionOfKey(0);
  for (const Case& c : cases) {
    std::vector<int32_t> nodes{99};  // stale content is replaced
    star.s.GetBranchNodes(centre, c.firstEdge, star.JunctionOfKey(c.endKey), nodes);
    EXPECT_EQ(star.Keys(nodes), c.keys) << "to key " << c.endKey;
  }
  // From the far end back to the centre.
  std::vector<int32_t> nodes;
  star.s.GetBranchNodes(star.JunctionOfKey(4), star.b2, centre, nodes);
  EXPECT_EQ(star.Keys(nodes), (std::vector<int32_t>{4, 3, 0}));
}

// Protected when empty or when at least half of the edges are protected.
TEST(CurveSkeletonBranches, ProtectedBranchIsHalfOrMore) {
  Star star;
  struct Case {
    const char* name;
    std::vector<int32_t> edges;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"allProtected", {star.c1, star.c2}, true},
      {"exactlyHalf", {star.a1, star.c1}, true},
      {"oneOfThree", {star.a1, star.a2, star.c1}, false},
      {"none", {star.a1, star.a2}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(star.s.IsProtectedBranch(c.edges), c.expected) << c.name;
}

// Removing a free arm kills its edges, retires its end junction and merges the
// centre (left with two branches) away, so the other two arms become one
// branch between their ends. A protected arm stays unless forced.
TEST(CurveSkeletonBranches, RemoveBranchEdgesMergesTheCentre) {
  {
    Star star;
    const int32_t centre = star.JunctionOfKey(0), endC = star.JunctionOfKey(6);
    EXPECT_FALSE(star.s.RemoveBranchEdges(centre, endC, {star.c1, star.c2}, false));
    EXPECT_TRUE(star.s.GetEdges()[star.c1].IsAlive());
    EXPECT_EQ(star.s.GetJunctions()[centre].branches.size(), 3u);
    EXPECT_TRUE(star.s.GetJunctions()[endC].IsActive());
    EXPECT_FALSE(star.s.RemoveBranchEdges(centre, endC, {}, true));

    EXPECT_TRUE(star.s.RemoveBranchEdges(centre, endC, {star.c1, star.c2}, true));
    EXPECT_FALSE(star.s.GetEdges()[star.c1].IsAlive());
    EXPECT_FALSE(star.s.GetEdges()[star.c2].IsAlive());
    EXPECT_FALSE(star.s.GetJunctions()[endC].IsActive());
    EXPECT_FALSE(star.s.GetJunctions()[centre].IsActive());
    EXPECT_TRUE(star.s.CheckConsistency());
  }
  {
    Star star;
    const int32_t centre = star.JunctionOfKey(0), endA = star.JunctionOfKey(2);
    const int32_t endB = star.JunctionOfKey(4), endC = star.JunctionOfKey(6);
    ASSERT_TRUE(star.s.RemoveBranchEdges(centre, endA, {star.a1, star.a2}, false));
    EXPECT_FALSE(star.s.GetEdges()[star.a1].IsAlive());
    EXPECT_FALSE(star.s.GetEdges()[star.a2].IsAlive());
    EXPECT_TRUE(star.s.GetNodes()[star.NodeOfKey(1)].edges.empty());
    EXPECT_EQ(star.s.GetNodes()[star.NodeOfKey(0)].edges.size(), 2u);
    EXPECT_FALSE(star.s.GetJunctions()[endA].IsActive());
    EXPECT_FALSE(star.s.GetJunctions()[centre].IsActive());
    EXPECT_TRUE(star.s.CheckConsistency());

    // B's end now leads to C's end through the old centre.
    const auto& branches = star.s.GetJunctions()[endB].branches;
    ASSERT_EQ(branches.size(), 1u);
    EXPECT_EQ(branches[0].first, endC);
    std::vector<int32_t> nodes;
    star.s.GetBranchNodes(endB, branches[0].second, endC, nodes);
    EXPECT_EQ(star.Keys(nodes), (std::vector<int32_t>{4, 3, 0, 5, 6}));
  }
}

}  // namespace

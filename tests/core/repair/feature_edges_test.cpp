/*
 * Checks the detection of sharp edges on a unit cube and the joining of edges into vertex chains
 * on tiny planar meshes. The cube's edges are either sharp (normals at right angles) or side
 * diagonals (parallel normals), so EdgeDot can tell which kind a detector returned. The chain
 * tests fix where a chain starts, how it closes and what the mode changes at a vertex shared by
 * two loops.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/repair/face_regions.h"
#include "core/repair/feature_edges.h"
#include "repair_fixtures.h"

namespace {

using core::Mesh;
using repair_fixtures::UnitCube;

// Gives 0 for a cube edge and 1 for a side diagonal, whatever the sign of the normals. Adjacency
// and normals must already exist, and the edge must have two faces, so it does not suit border
// edges.
double EdgeDot(const Mesh& m, int e) {
  const auto& f = m.GetEdgeFaces()[e];
  return std::fabs(m.GetFaceNormals()[f[0]].Dot(m.GetFaceNormals()[f[1]]));
}

TEST(DetectFeatureEdges, UnitCubeWithDentalValues) {
  Mesh cube = UnitCube();
  std::vector<int> edges;
  core::DetectFeatureEdges(cube, edges, 0.2, 0.01, 0.4, 0.9);
  ASSERT_GT(edges.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) EXPECT_LT(EdgeDot(cube, edges[k]), 1e-12) << k;
  // The gap closing appends face diagonals joining chain ends.
  for (std::size_t k = 12; k < edges.size(); ++k) EXPECT_NEAR(EdgeDot(cube, edges[k]), 1.0, 1e-12) << k;
  std::vector<int> strongOnly;
  core::DetectFeatureEdges(cube, strongOnly, 0.2, 0.01, 0.4, 0.4);
  // Lowering the last argument from 0.9 to 0.4 leaves just the 12 sharp edges, with no diagonals
  // appended.
  EXPECT_EQ(strongOnly.size(), 12u);
  // The longest straight run (1) must be strictly longer than minRunLength.
  core::DetectFeatureEdges(cube, strongOnly, 1.0, 0.01, 0.4, 0.4);
  EXPECT_TRUE(strongOnly.empty());
  core::DetectFeatureEdges(cube, strongOnly, 0.999, 0.01, 0.4, 0.4);
  EXPECT_EQ(strongOnly.size(), 12u);
}

TEST(DetectSharpEdgeGroups, KeepsGroupsByTotalLength) {
  Mesh cube = UnitCube();
  std::vector<int> edges;
  core::DetectSharpEdgeGroups(cube, edges, 0.4, 11.5);
  EXPECT_EQ(edges.size(), 12u);
  // The 12 unit edges total exactly 12, so a limit of 12.0 drops them: the total must exceed the
  // limit.
  core::DetectSharpEdgeGroups(cube, edges, 0.4, 12.0);
  EXPECT_TRUE(edges.empty());
}

TEST(BuildEdgeChains, TriangleLoopInBothModes) {
  Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(1, 0, 0);
  m.AddVertex(0, 1, 0);
  m.AddFace(0, 1, 2);
  m.BuildAdjacency(true, false);
  for (int mode : {0, 1}) {
    std::vector<std::vector<int>> chains;
    core::BuildEdgeChains(m, {1, 2, 0}, chains, mode);
    ASSERT_EQ(chains.size(), 1u);
    // The chain starts with the first listed edge, number 1, in its stored direction. Three edges
    // give 4 entries because the start vertex is repeated.
    const auto& first = m.GetEdges()[1];
    ASSERT_EQ(chains[0].size(), 4u);
    EXPECT_EQ(chains[0][0], first.first);
    EXPECT_EQ(chains[0][1], first.second);
    EXPECT_EQ(chains[0][3], chains[0][0]);
  }
}

TEST(BuildEdgeChains, FigureEightAndOpenPolyline) {
  Mesh m;
  for (int i = 0; i < 5; ++i) m.AddVertex(i == 0 ? 0 : (i < 3 ? 1 : -1), i % 2 ? 1 : -1, 0);
  m.AddFace(0, 1, 2);
  m.AddFace(0, 3, 4);
  m.BuildAdjacency(true, false);
  std::vector<int> all{0, 1, 2, 3, 4, 5};
  std::vector<std::vector<int>> chains;
  core::BuildEdgeChains(m, all, chains, 1);
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0].front(), 0);
  EXPECT_EQ(chains[0].back(), 0);
  EXPECT_EQ(chains[1].front(), chains[1].back());
  EXPECT_EQ(chains[1].front(), m.GetEdges()[3].first);  // first remaining listed edge
  core::BuildEdgeChains(m, all, chains, 0);
  ASSERT_EQ(chains.size(), 2u);
  // In mode 0 both chains start at vertex 0, where the two triangles meet and four edges join,
  // whereas mode 1 started the second chain at an edge's own first vertex.
  for (const auto& c : chains) {
    EXPECT_EQ(c.front(), 0);
    EXPECT_EQ(c.back(), 0);
  }

  Mesh fan;
  for (int i = 0; i < 4; ++i) fan.AddVertex(i, 0, 0);
  fan.AddVertex(1.5, 1, 0);
  fan.AddFace(0, 1, 4);
  fan.AddFace(1, 2, 4);
  fan.AddFace(2, 3, 4);
  fan.BuildAdjacency(true, false);
  // Listed out of order on purpose: the chain must still run from one free end to the other, 0 to
  // 3. FindEdge keeps the test independent of edge numbering.
  std::vector<int> path{fan.FindEdge(2, 3), fan.FindEdge(0, 1), fan.FindEdge(1, 2)};
  core::BuildEdgeChains(fan, path, chains, 0);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0], (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace

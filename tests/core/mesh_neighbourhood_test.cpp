// Neighbourhood queries over the adjacency of core::Mesh.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "test_meshes.h"

using core::Mesh;
using Ints = std::vector<int>;

namespace {

Mesh BuiltCube() {
  Mesh m = test_meshes::UnitCube();
  m.BuildAdjacency(false, false);
  return m;
}

Mesh BuiltGrid(int n) {
  Mesh m = test_meshes::Grid(n);
  m.BuildAdjacency(false, false);
  return m;
}

}  // namespace

TEST(MeshNeighbourhood, VertexFacesAndRings) {
  Mesh cube = BuiltCube();
  Ints out;
  cube.GetVertexFaces(0, out);
  EXPECT_EQ(out, (Ints{0, 2, 3, 4}));
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));

  cube.GetVertexRingFaces(0, out);  // face 0 touches corners 0, 1, 3
  Ints expected;
  for (int v : {0, 1, 3}) {
    Ints around;
    cube.GetVertexFaces(v, around);
    expected.insert(expected.end(), around.begin(), around.end());
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(std::binary_search(out.begin(), out.end(), 0));

  Ints ring1;
  cube.GetFaceRing(0, 1, ring1);
  EXPECT_EQ(ring1, out);
  cube.GetFaceRing(0, 0, ring1);
  EXPECT_TRUE(ring1.empty());
  cube.GetFaceRing(0, -2, ring1);
  EXPECT_TRUE(ring1.empty());
  cube.GetFaceRing(0, 2, ring1);
  EXPECT_EQ(ring1.size(), 12u);  // two vertex steps cover the cube
}

TEST(MeshNeighbourhood, VertexNeighboursAndAdjacentEdges) {
  Mesh strip = test_meshes::TwoTriangleStrip();
  strip.BuildAdjacency(false, false);
  Ints out;
  strip.GetVertexNeighbours(1, out);  // edges 0 (0-1), 1 (1-2), 3 (1-3)
  EXPECT_EQ(out, (Ints{0, 2, 3}));
  Mesh tri;
  for (int i = 0; i < 3; ++i) tri.AddVertex(i, i * i, 0);
  tri.AddFace(0, 1, 2);
  tri.BuildAdjacency(false, false);
  tri.GetAdjacentEdges(0, out);
  EXPECT_EQ(out, (Ints{2, 1}));
}

TEST(MeshNeighbourhood, RingVerticesOnAGrid) {
  // 4 x 4 grid; face 10 lies in the middle square (1, 1).
  Mesh grid = BuiltGrid(4);
  const int f = 10;
  Ints out{99};
  grid.GetFaceRingVertices(f, 1, out);  // appends
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 99);
  out.erase(out.begin());
  Ints ring;
  grid.GetFaceRing(f, 1, ring);
  Ints faceVerts = {grid.GetFaces()[3 * f], grid.GetFaces()[3 * f + 1], grid.GetFaces()[3 * f + 2]};
  for (int v : out) EXPECT_EQ(std::count(faceVerts.begin(), faceVerts.end(), v), 0) << v;
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
  Ints none;
  grid.GetFaceRingVertices(f, 0, none);
  EXPECT_TRUE(none.empty());
}

TEST(MeshNeighbourhood, RingBorderLoopIsAClosedWalk) {
  Mesh grid = BuiltGrid(6);
  const int f = 2 * (6 * 3 + 3);  // a face in the middle
  Ints loop;
  grid.GetFaceRingBorderLoop(f, 1, loop);
  ASSERT_GE(loop.size(), 3u);
  // A walk along border edges that visits no vertex twice, none of them a
  // corner of the face itself.
  for (std::size_t i = 0; i + 1 < loop.size(); ++i) EXPECT_GE(grid.FindEdge(loop[i], loop[i + 1]), 0) << i;
  Ints sorted = loop;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(std::count(loop.begin(), loop.end(), grid.GetFaces()[3 * f + k]), 0);
  Mesh cube = BuiltCube();
  cube.GetFaceRingBorderLoop(0, 3, loop);  // the ring is the whole cube: no border
  EXPECT_TRUE(loop.empty());
}

TEST(MeshNeighbourhood, RegionBorderFaces) {
  Mesh cube = test_meshes::UnitCube();  // adjacency built on demand
  Ints all(12);
  for (int i = 0; i < 12; ++i) all[i] = i;
  Ints out;
  cube.GetRegionBorderFaces(all, out);
  EXPECT_TRUE(out.empty());
  cube.GetRegionBorderFaces({3, 3}, out);
  EXPECT_EQ(out, Ints{3});
  Mesh open = test_meshes::OpenBox();
  Ints sides(10);
  for (int i = 0; i < 10; ++i) sides[i] = i;
  open.GetRegionBorderFaces(sides, out);
  EXPECT_FALSE(out.empty());  // the faces on the open rim
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 0);
}

TEST(MeshNeighbourhood, EdgeAndFaceRelations) {
  Mesh strip = test_meshes::TwoTriangleStrip();
  strip.BuildAdjacency(false, false);
  // Edges: 0 = (0,1), 1 = (1,2), 2 = (0,2), 3 = (1,3), 4 = (2,3).
  EXPECT_EQ(strip.GetOtherFaceOfEdge(0, 1), 1);
  EXPECT_EQ(strip.GetOtherFaceOfEdge(0, 0), -1);
  EXPECT_EQ(strip.GetOtherFaceOfEdge(0, 5), -1);  // edge index == edge count
  EXPECT_EQ(strip.GetSharedEdge(0, 1), 1);
  EXPECT_EQ(strip.GetSharedEdge(0, 0), 0);
  EXPECT_EQ(strip.FindEdge(3, 2), 4);
  EXPECT_EQ(strip.FindEdge(0, 3), -1);
  EXPECT_EQ(strip.GetOppositeVertex(1, 1), 3);
  EXPECT_TRUE(strip.FaceHasEdge(1, 4));
  EXPECT_FALSE(strip.FaceHasEdge(0, 4));
  EXPECT_EQ(strip.GetSharedVertex(0, 2), 0);
  EXPECT_EQ(strip.GetSharedVertex(0, 4), -1);
  EXPECT_EQ(strip.GetSharedFace(0, 2), 0);
  EXPECT_EQ(strip.GetSharedFace(0, 3), -1);  // share vertex 1, no common face
  EXPECT_EQ(strip.GetThirdEdge(0, 2), 1);
  EXPECT_EQ(strip.GetThirdEdge(0, 4), -1);
  // Edges 0 and 3 meet at vertex 1 across faces 0 and 1: edge 1 bridges them.
  EXPECT_EQ(strip.GetBridgeEdge(0, 3), 1);
  EXPECT_EQ(strip.GetBridgeEdge(0, 2), -1);  // they bound a common face
}

TEST(MeshNeighbourhood, EdgesCross) {
  // The two diagonals of a planar square cross; edges sharing an end do not.
  Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(1, 1, 0);
  m.AddVertex(1, 0, 0);
  m.AddVertex(0, 1, 0);
  m.AddFace(0, 1, 2);
  m.AddFace(2, 3, 0);
  m.AddFace(3, 1, 2);
  m.BuildAdjacency(false, false);
  const int diag1 = m.FindEdge(0, 1), diag2 = m.FindEdge(2, 3), side = m.FindEdge(0, 2);
  ASSERT_GE(diag1, 0);
  ASSERT_GE(diag2, 0);
  EXPECT_TRUE(m.EdgesCross(diag1, diag2));
  EXPECT_FALSE(m.EdgesCross(diag1, side));
}

TEST(MeshNeighbourhood, WalkEdgesAroundVertex) {
  Mesh grid = BuiltGrid(2);  // centre vertex 4 has six edges and six faces
  Ints out;
  const int e0 = grid.FindEdge(4, 5), e1 = grid.FindEdge(4, 8);
  // Same face (4, 5, 8): just the two edges.
  grid.WalkEdgesAroundVertex(e0, e1, out);
  EXPECT_EQ(out, (Ints{e0, e1}));
  out.clear();
  const int far = grid.FindEdge(4, 3);
  grid.WalkEdgesAroundVertex(e0, far, out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.front(), e0);
  EXPECT_EQ(out.back(), far);
  for (int e : out) EXPECT_TRUE(grid.GetEdges()[e].HasVertex(4));
  out.clear();
  grid.WalkEdgesAroundVertex(grid.FindEdge(0, 1), grid.FindEdge(7, 8), out);  // no common vertex
  EXPECT_TRUE(out.empty());
}

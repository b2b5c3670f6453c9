/*
 * Layer tables, edge registration and face bucketing are driven here directly, without writing
 * images. A slicer needs its thickness and platform height first, then a maximum height, and only
 * then BuildLayerTable, because the planes are derived from those values. BuildTriangleList comes
 * last: it sorts faces into the finished planes and moves vertices of the mesh it is given.
 */
#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "printing/slice/mesh_slicer.h"
#include "printing/slice/triangle_list.h"
#include "tests/printing/slice/slice_test_util.h"

namespace {

using printing::MeshSlicer;

using slicetest::ConfigureLayers;

// Planes sit at the middle of each 0.05 layer: 0.025, 0.075, 0.125. A plane exactly at the highest
// vertex still counts, so 0.125 gives three planes while 0.1 gives two.
TEST(LayerTable, PlanesFromTheHighestVertex) {
  struct Case {
    float maxZ;
    std::vector<float> planes;
  } cases[] = {{0.1f, {0.025f, 0.075f}}, {0.125f, {0.025f, 0.075f, 0.125f}}};
  for (const auto& k : cases) {
    MeshSlicer s;
  ConfigureLayers(s);
    s.SetMaxHeight(k.maxZ);
    s.BuildLayerTable();
    ASSERT_EQ(s.LayerCount(), static_cast<int>(k.planes.size()));
    for (size_t i = 0; i < k.planes.size(); ++i) EXPECT_FLOAT_EQ(s.LayerHeights()[i], k.planes[i]);
  }
}

TEST(LayerTable, CountNeverExceedsThePlatformLimit) {
  MeshSlicer s;
  ConfigureLayers(s, "0.05", "200");
  s.SetMaxHeight(500.0f);
  s.BuildLayerTable();
  // 200 / 0.05 = 4000 layers, although a height of 500 would ask for 10000.
  EXPECT_EQ(s.LayerCount(), 4000);
  MeshSlicer t;
  ConfigureLayers(t, "0.05", "1");
  t.SetMaxHeight(500.0f);
  t.BuildLayerTable();
  EXPECT_EQ(t.LayerCount(), 20);
}

TEST(LayerTable, ZeroThicknessEndsAtOnce) {
  MeshSlicer s;
  ConfigureLayers(s, "0", "200");
  s.SetMaxHeight(10.0f);
  s.BuildLayerTable();
  EXPECT_EQ(s.LayerCount(), 0);
}

TEST(RegisterFaceEdge, SharedEdgeKeepsItsId) {
  std::vector<uint64_t> edges;
  std::vector<int> faceEdges(6, -1);
  std::vector<uint8_t> fill(2, 0);
  std::vector<printing::VertexAdjacency> adj(4);
  printing::RegisterFaceEdge(1, 2, edges, faceEdges, fill, adj, 0, 0);
  printing::RegisterFaceEdge(1, 2, edges, faceEdges, fill, adj, 1, 0);
  // The key holds the second vertex in the high half and the first in the low half, so 2,1 is a
  // different edge from 1,2 and gets id 1. Faces share an id only when they pass the endpoints in
  // the same order.
  printing::RegisterFaceEdge(2, 1, edges, faceEdges, fill, adj, 1, 0);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(faceEdges[0], 0);
  EXPECT_EQ(faceEdges[3], 0);
  EXPECT_EQ(faceEdges[4], 1);
  EXPECT_EQ(edges[0], (uint64_t(2) << 32) | 1u);
  EXPECT_EQ(fill[1], 2);
}

TEST(TriangleList, BucketsNudgesAndFaceRanges) {
  MeshSlicer s;
  ConfigureLayers(s);
  // A box whose bottom lies exactly on nothing and whose top vertex sits
  // 0.0001 above the plane 0.475.
  core::Mesh box = slicetest::Box(0, 0, 0.0, 1, 1, 0.4751);
  slicetest::BuildLayersForModel(s, box);
  ASSERT_EQ(s.LayerCount(), 10);
  printing::TriangleList list;
  std::vector<bool> mask(box.GetFaceCount(), true);
  s.BuildTriangleList(box, 0, list, &mask, nullptr);
  // The mesh itself was changed: vertices too close to a plane are moved to 0.0004 from it, here
  // from 0.4751 to 0.4754.
  for (const auto& v : box.GetVertices())
    if (v.z > 0.4) {
      EXPECT_NEAR(v.z, 0.475 + 0.0004, 1e-6);
    }
  EXPECT_EQ(list.edges.size(), 18u);  // 12 box edges + 6 face diagonals
  EXPECT_EQ(s.ModelEdgeCounts(), std::vector<int>{18});
  for (bool b : mask) EXPECT_TRUE(b);
  // Side faces reach every layer; every list is sorted.
  for (const auto& l : list.layerFaces) {
    EXPECT_FALSE(l.empty());
    EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
  }
}

TEST(TriangleList, DoubledOppositeFacesAreMasked) {
  MeshSlicer s;
  ConfigureLayers(s);
  core::Mesh m = slicetest::Box(0, 0, 0, 1, 1, 1);
  // A thin fin: the same triangle twice with opposite orientation on an edge
  // of the box (that edge then has four faces).
  const auto& f = m.GetFaces();
  // Indices are copied out before AddFace, since f refers to the mesh's own face list, which is
  // about to grow.
  const int a = f[0], b = f[1];
  const int c = m.GetVertexCount();
  m.AddVertex(core::Mesh::Vector3(-1, -1, 0.5));
  const size_t fin = m.GetFaceCount();
  m.AddFace(a, b, c);
  m.AddFace(b, a, c);
  m.ComputeFaceNormals(true, false);
  slicetest::BuildLayersForModel(s, m);
  printing::TriangleList list;
  std::vector<bool> mask(m.GetFaceCount(), true);
  s.BuildTriangleList(m, 0, list, &mask, nullptr);
  EXPECT_FALSE(mask[fin]);
  EXPECT_FALSE(mask[fin + 1]);
  for (size_t i = 0; i < fin; ++i) EXPECT_TRUE(mask[i]) << i;
}

TEST(TriangleList, FaceBelowTheFirstPlaneGoesToLayerZeroOnly) {
  MeshSlicer s;
  ConfigureLayers(s);
  core::Mesh m;
  m.AddVertex(0, 0, 0.0);
  m.AddVertex(1, 0, 0.01);
  m.AddVertex(0, 1, 0.02);
  m.AddVertex(5, 5, 1.0);
  m.AddFace(0, 1, 2);
  m.AddFace(0, 1, 3);
  m.ComputeFaceNormals(true, false);
  // This mesh bypasses BuildLayersForModel, so its totals of 4 vertices and 2 faces are entered by
  // hand.
  s.SupportVertexCounts() = {4};
  s.SupportFaceCounts() = {2};
  s.UpdateMaxZ(m);
  s.BuildLayerTable();
  printing::TriangleList list;
  int top = 0;
  s.BuildTriangleList(m, 1, list, nullptr, &top);
  EXPECT_EQ(list.layerFaces[0], (std::vector<int>{0, 1}));
  for (size_t k = 1; k < list.layerFaces.size(); ++k)
    for (int f : list.layerFaces[k]) EXPECT_EQ(f, 1);
  // Height 1.0 gives 20 planes, the last at 0.975, so the tall face reaches layer 19.
  EXPECT_EQ(top, s.LayerCount() - 1);
}

}  // namespace

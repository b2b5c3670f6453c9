/*
 * Alternative ways to build planes, snap heights, register edges and bucket faces are checked as
 * free functions that pass their results through plain vectors, with no slicer object holding
 * state.
 */
#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "printing/slice/layer_table_variants.h"
#include "printing/slice/triangle_list.h"
#include "tests/printing/slice/slice_test_util.h"

namespace {

TEST(LayerTableVariants, HeightsAndSnapping) {
  const auto a = printing::BuildLayerHeightsFromThickness(0.05f, 0.2f);
  ASSERT_EQ(a.size(), 4u);
  // Four planes ending at 0.2 itself: these lie on layer tops, not layer middles.
  EXPECT_FLOAT_EQ(a.back(), 0.2f);
  const auto b = printing::BuildLayerHeightsOffset(0.05f, 0.0f, 0.2f, 4e-4);
  ASSERT_FALSE(b.empty());
  EXPECT_GT(b.front(), 0.0f);
  EXPECT_LT(b.back(), 0.2f);
  EXPECT_FLOAT_EQ(printing::SnapToGrid(0.1234f, 1.0f, 0.01f, 0.0f), 0.12f);
  core::Mesh m = slicetest::Box(0, 0, 0.0003, 1, 1, 1.0003);
  // Both box ends are 0.0003 off a whole height, inside the 0.0004 tolerance, so they snap to 0
  // and 1. The starting values of hi and lo are chosen so that both must be replaced.
  float hi = 0, lo = 5;
  printing::SnapVertexHeights(m, 4e-4, hi, lo);
  EXPECT_FLOAT_EQ(hi, 1.0f);
  EXPECT_EQ(lo, 0.0f);
}

TEST(LayerTableVariants, MappedEdgesAndBuckets) {
  std::vector<uint64_t> edges;
  std::vector<std::vector<int>> faceEdges(2);
  std::vector<std::map<int, int>> vertexEdges(3);
  printing::RegisterFaceEdgeMapped(0, 1, edges, faceEdges, vertexEdges, 0);
  printing::RegisterFaceEdgeMapped(0, 1, edges, faceEdges, vertexEdges, 1);
  printing::RegisterFaceEdgeMapped(1, 0, edges, faceEdges, vertexEdges, 1);
  EXPECT_EQ(edges.size(), 2u);
  EXPECT_EQ(faceEdges[1], (std::vector<int>{0, 1}));

  core::Mesh box = slicetest::Box(0, 0, 0, 1, 1, 1);
  const auto planes = printing::BuildLayerHeightsFromThickness(0.25f, 1.0f);
  std::vector<std::vector<int>> layers, fe;
  std::vector<uint64_t> e;
  printing::BucketFacesByLayer(planes, 0.25f, box, layers, e, fe);
  EXPECT_EQ(layers.size(), planes.size() + 1);
  EXPECT_EQ(e.size(), 18u);
  std::vector<std::vector<int>> nl, nfe;
  std::vector<uint64_t> ne;
  printing::BucketFacesByLayerNudged(planes, 0.25f, box, nl, ne, nfe);
  EXPECT_EQ(nl.size(), planes.size());
  // The box top at 1.0 coincides with the last plane and has to be moved off it; 1e-9 absorbs
  // rounding.
  for (const auto& v : box.GetVertices())
    for (float p : planes) EXPECT_GE(std::fabs(v.z - p), 4e-4 - 1e-9);
}

}  // namespace

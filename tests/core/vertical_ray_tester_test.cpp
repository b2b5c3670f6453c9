// Vertical ray-cast point tests and vertex ray distances.
#include <cmath>

#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "core/spatial/vertical_ray_tester.h"
#include "test_meshes.h"

using core::Mesh;
using core::Vector3d;

namespace {

Mesh Square(double z) {
  Mesh m;
  m.AddVertex(0, 0, z);
  m.AddVertex(1, 0, z);
  m.AddVertex(1, 1, z);
  m.AddVertex(0, 1, z);
  m.AddFace(0, 1, 2);
  m.AddFace(0, 2, 3);
  return m;
}

}  // namespace

TEST(VerticalRayTests, SurfaceBelow) {
  core::SurfaceBelowTester tester;
  tester.GetMesh() = Square(0);
  ASSERT_TRUE(tester.Build());
  EXPECT_TRUE(tester.HasSurfaceBelow({0.3, 0.6, 0.01}));   // the cast starts 0.05 higher
  EXPECT_FALSE(tester.HasSurfaceBelow({0.3, 0.6, -0.1}));
  EXPECT_TRUE(tester.HasSurfaceBelow({0.5, 0.5, 1.0}));    // across the shared diagonal
  EXPECT_FALSE(tester.HasSurfaceBelow({2, 2, 1}));
}

TEST(VerticalRayTests, TwoMeshTest) {
  // Mesh A: three horizontal layers; mesh B: empty.
  core::VerticalRayTester tester;
  Mesh layers = Square(0);
  layers.Append(Square(1));
  layers.Append(Square(2));
  tester.GetMeshA() = layers;
  ASSERT_TRUE(tester.BuildBoth());
  EXPECT_TRUE(tester.Test({0.25, 0.6, 5}));  // three distinct surfaces below
  EXPECT_FALSE(tester.Test({3, 3, 5}));      // none
  EXPECT_TRUE(tester.HasHitBelow({0.25, 0.6, 5}));
  EXPECT_FALSE(tester.HasHitBelow({3, 3, 5}));

  core::VerticalRayTester twoLayers;
  twoLayers.GetMeshA() = Square(0);
  twoLayers.GetMeshA().Append(Square(1));
  twoLayers.BuildBoth();
  // The two triangles of each layer meet on the diagonal: a ray through it
  // reports each layer twice, which counts once.
  EXPECT_FALSE(twoLayers.Test({0.5, 0.5, 5}));

  // With a surface of B below the point the answer is always true.
  core::VerticalRayTester withB;
  withB.GetMeshA() = Square(0);
  withB.GetMeshB() = Square(-1);
  withB.BuildBoth();
  EXPECT_TRUE(withB.Test({0.5, 0.25, 0.5}));
}

TEST(VertexThickness, AlongNormalsOfASlab) {
  Mesh slab = test_meshes::Box({0, 0, 0}, {10, 10, 2});
  // Split the top and bottom so that interior vertices have face normals only.
  std::vector<double> out;
  slab.ComputeThicknessAlongNormals(out);
  ASSERT_EQ(out.size(), 8u);
  for (double d : out) EXPECT_GT(d, 0.0);  // corners look diagonally into the box

  Mesh grid = test_meshes::Grid(4);
  Mesh lid = test_meshes::Grid(4);
  lid.Translate(0, 0, 3);
  // Flip the lower grid so the two sheets face away from each other.
  for (std::size_t i = 0; i < grid.GetFaces().size(); i += 3)
    std::swap(grid.GetFaces()[i + 1], grid.GetFaces()[i + 2]);
  grid.InvalidateTopology();
  grid.Append(lid);
  grid.ComputeThicknessAlongNormals(out);
  ASSERT_EQ(out.size(), 50u);
  EXPECT_NEAR(out[12], 3.0, 1e-12);  // interior vertex of the lower sheet, looking up
  EXPECT_NEAR(out[25 + 12], 3.0, 1e-12);

  Mesh tri;
  tri.AddVertex(0, 0, 0);
  tri.AddVertex(1, 0, 0);
  tri.AddVertex(0, 1, 0);
  tri.AddFace(0, 1, 2);
  tri.ComputeThicknessAlongNormals(out);
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0}));
}

TEST(VertexThickness, ConeSampled) {
  // Sheets wide enough that every ray of the cone reaches the lid.
  Mesh grid = test_meshes::Grid(40);
  Mesh lid = test_meshes::Grid(40);
  lid.Translate(0, 0, 30);
  for (std::size_t i = 0; i < lid.GetFaces().size(); i += 3) std::swap(lid.GetFaces()[i + 1], lid.GetFaces()[i + 2]);
  lid.InvalidateTopology();
  grid.Append(lid);  // lower sheet faces up toward the lid, lid faces down
  std::vector<double> out{5.0};
  grid.ComputeVertexThickness(out, 0, 0.3, 0.0);
  ASSERT_EQ(out.size(), 1u + 2u * 41u * 41u);  // appended after what was there
  EXPECT_EQ(out[0], 5.0);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], -1.0);

  out.clear();
  grid.ComputeVertexThickness(out, 64, 0.3, 0.0);
  const int centre = 20 * 41 + 20;
  ASSERT_EQ(out.size(), 2u * 41u * 41u);
  // Interior vertex of the lower sheet: rays in a 0.3 rad cone reach the lid at
  // 30 / cos(angle), a little above 30.
  EXPECT_GT(out[centre], 30.0);
  EXPECT_LT(out[centre], 30.0 / std::cos(0.3));

  std::vector<double> none;
  Mesh().ComputeVertexThickness(none, 10, 0.3, 0.0);
  EXPECT_TRUE(none.empty());
}

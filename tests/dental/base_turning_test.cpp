// Capping loops, turning models onto their base, and base extraction.
#include <gtest/gtest.h>

#include <cmath>

#include "core/mesh/mesh.h"
#include "core/test_meshes.h"
#include "dental/base_turning.h"

namespace {

using core::Vector3d;

TEST(ScrewUpBase2, TrianglesAndLoops) {
  core::Mesh m;
  // Points (i, i * i) lie on a parabola, so no three are in line and three different ones span a
  // real triangle.
  for (int i = 0; i < 6; ++i) m.AddVertex(i, i * i, 0);
  std::vector<bool> marks(6, false);
  ScrewUpBase2(m, {{0, 1}, {1, 2}}, marks, 0);
  EXPECT_EQ(m.GetFaceCount(), 0u);
  // The edges are directed and the face follows them from the first one: 1 to 0, then 0 to 2, so
  // its corners come out as 1, 0, 2.
  ScrewUpBase2(m, {{1, 0}, {0, 2}, {2, 1}}, marks, 0);
  ASSERT_EQ(m.GetFaceCount(), 1u);
  EXPECT_EQ(m.GetFaces()[0], 1);
  EXPECT_EQ(m.GetFaces()[1], 0);
  EXPECT_EQ(m.GetFaces()[2], 2);
  ScrewUpBase2(m, {{0, 1}, {1, 2}, {3, 4}}, marks, 0);  // three edges, four vertices: no face
  EXPECT_EQ(m.GetFaces().size() % 3, 0u);
  EXPECT_EQ(m.GetFaceCount(), 1u);
  // Three edges over three vertices that do not close a triangle: no face.
  ScrewUpBase2(m, {{0, 1}, {1, 2}, {2, 1}}, marks, 0);
  ScrewUpBase2(m, {{0, 0}, {1, 2}, {2, 1}}, marks, 0);
  EXPECT_EQ(m.GetFaceCount(), 1u);
  for (bool b : marks) EXPECT_FALSE(b);

  // A vertical square loop (x = 2) capped after being laid flat.
  core::Mesh wall;
  wall.AddVertex(2, 0, 0);
  wall.AddVertex(2, 3, 0);
  wall.AddVertex(2, 3, 2);
  wall.AddVertex(2, 0, 2);
  std::vector<bool> wm(4, false);
  ScrewUpBase2(wall, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, wm, 1);
  ASSERT_EQ(wall.GetFaceCount(), 2u);
  double area = 0;
  wall.ComputeFaceNormals(true, true);
  for (double a : wall.GetFaceAreas()) area += a;
  EXPECT_NEAR(area, 6.0, 1e-9);
  // Laying the loop flat must not show in the result: the vertices are still in the plane x = 2.
  for (const auto& p : wall.GetVertices()) EXPECT_NEAR(p.x, 2.0, 1e-9);
}

core::Mesh Tilted(double degrees, Vector3d shift = {0, 0, 0}) {
  core::Mesh m = test_meshes::Box({0, 0, 0}, {10, 8, 2});
  const double a = degrees * M_PI / 180.0;
  // A turn about the y axis, with the translation in m[12..14]: x' = x cos a + z sin a, z' = z cos
  // a - x sin a. At 5 degrees the corner (10, 0, 0) drops to z = -0.87.
  core::Matrix4d r;
  r.m[0] = std::cos(a);
  r.m[2] = -std::sin(a);
  r.m[8] = std::sin(a);
  r.m[10] = std::cos(a);
  r.m[12] = shift.x;
  r.m[13] = shift.y;
  r.m[14] = shift.z;
  m.Transform(r);
  return m;
}

TEST(BaseTurning, FlatBottomAndRegionTurnTheBaseDown) {
  // A plain box has two faces on its bottom: too few for a flat-bottom patch.
  core::Mesh box = Tilted(5);
  double matrix[16];
  EXPECT_FALSE(TurnFlatBottomDown(box, matrix, nullptr));

  core::Mesh tilted = Tilted(5);
  ASSERT_TRUE(TurnBaseRegionDown(tilted, matrix, 0.99));
  tilted.ComputeFaceNormals(true, false);
  // Before the turn the bottom's normal has z = -cos(5 degrees) = -0.996, which misses the 1e-9
  // tolerance; only a face pointing straight down reaches -1. Starting at 0 keeps upward normals
  // out.
  double lowestNormal = 0;
  for (const auto& n : tilted.GetFaceNormals()) lowestNormal = std::min(lowestNormal, n.z);
  EXPECT_NEAR(std::fabs(lowestNormal), 1.0, 1e-9);

  core::Mesh empty;
  EXPECT_FALSE(TurnBaseRegionDown(empty, nullptr, 0.99));
  core::Mesh noFaces;
  core::Mesh baseOut;
  EXPECT_FALSE(ExtractAndLowerBase(noFaces, baseOut, 1.0));
}

TEST(BaseTurning, ExtractAndLowerBase) {
  core::Mesh model = test_meshes::Box({0, 0, 0}, {10, 8, 2});
  core::Mesh baseOut;
  baseOut.AddVertex(9, 9, 9);  // appending keeps earlier vertices valid
  ASSERT_TRUE(ExtractAndLowerBase(model, baseOut, 0.5));
  ASSERT_EQ(baseOut.GetFaceCount(), 2u);
  // The earlier vertex keeps index 0. The two triangles share a diagonal, so 4 corners are added,
  // not 6, and the face indices start at 1.
  EXPECT_EQ(baseOut.GetVertexCount(), 1u + 4u);
  for (int idx : baseOut.GetFaces()) EXPECT_GE(idx, 1);
  model.UpdateBoundingBox(true);
  const double height = model.GetBoundingBox().max.z - model.GetBoundingBox().min.z;
  // The model's own base moves down as well: 2 + 0.5.
  EXPECT_NEAR(height, 2.5, 1e-9);

  // The height lies below the lowest vertex, so there is nothing to raise and the model stays 2.5
  // high.
  RaiseVerticesToHeight(model, model.GetBoundingBox().min.z - 1);
  model.UpdateBoundingBox(true);
  EXPECT_NEAR(model.GetBoundingBox().max.z - model.GetBoundingBox().min.z, 2.5, 1e-9);
}

}  // namespace

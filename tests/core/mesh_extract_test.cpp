// Extracted faces, vertex spheres and edge tubes.
#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "test_meshes.h"

using core::Mesh;
using core::Vector3d;

TEST(MeshExtract, OneFaceAndAllFaces) {
  Mesh cube = test_meshes::UnitCube();
  cube.BuildAdjacency(false, false);
  Mesh one;
  cube.ExtractFaces(one, {1});  // face (3, 1, 2)
  ASSERT_EQ(one.GetVertexCount(), 3);
  ASSERT_EQ(one.GetFaceCount(), 1u);
  // Vertices keep their relative order: 1, 2, 3 become 0, 1, 2.
  EXPECT_EQ(one.GetVertices()[0], cube.GetVertices()[1]);
  EXPECT_EQ(one.GetFaces(), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(one.GetFaceNormals()[0], Vector3d(0, 0, -1));
  EXPECT_EQ(one.GetBoundingBox().max, Vector3d(1, 1, 0));

  cube.AddVertex(7, 7, 7);  // used by no face
  std::vector<int> all(12);
  for (int i = 0; i < 12; ++i) all[i] = i;
  Mesh whole;
  cube.ExtractFaces(whole, all);
  EXPECT_EQ(whole.GetVertexCount(), 8);
  EXPECT_EQ(whole.GetFaces(), test_meshes::UnitCube().GetFaces());
  EXPECT_EQ(whole.GetEdgeCount(), 0u);
  EXPECT_EQ(whole.GetBoundingBox().max, Vector3d(1, 1, 1));

  Mesh none = cube;
  cube.ExtractFaces(none, {});
  EXPECT_EQ(none.GetVertexCount(), 0);

  cube.ExtractFaces(cube, {0, 0});  // into itself: works on a copy; repeats repeat
  EXPECT_EQ(cube.GetFaceCount(), 2u);
  EXPECT_EQ(cube.GetVertexCount(), 3);
}

TEST(MeshExtract, SpheresAndTubesAppend) {
  Mesh strip = test_meshes::TwoTriangleStrip();
  strip.BuildAdjacency(false, false);
  Mesh target = test_meshes::Tetrahedron();
  strip.AppendVertexSpheres(target, {0, 3}, 8, 4, 0.1);
  EXPECT_EQ(target.GetVertexCount(), 4 + 2 * 26);
  EXPECT_EQ(target.GetFaceCount(), 4u + 2u * 48u);
  EXPECT_NEAR(target.GetVertices()[4].z, 0.1, 1e-15);  // north pole of the first sphere

  Mesh tubes;
  strip.AppendEdgeTubes(tubes, {1}, 6, 0.05);
  // One open tube along the edge, not two coincident ones.
  EXPECT_EQ(tubes.GetVertexCount(), 12);
  EXPECT_EQ(tubes.GetFaceCount(), 12u);

  Mesh self = strip;
  self.BuildAdjacency(false, false);
  self.AppendEdgeTubes(self, {0, 1, 2}, 4, 0.05);  // the target may be the mesh itself
  EXPECT_EQ(self.GetVertexCount(), 4 + 3 * 8);
}

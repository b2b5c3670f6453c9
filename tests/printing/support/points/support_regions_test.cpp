// Face components and the local lowest face and vertex tests.
#include <gtest/gtest.h>

#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using support_test::V3;

// The vertex asked about is the last one added to the cone. With 5 or 6 sides the answer must be
// no, with 7 or 12 yes, so the pair 6 and 7 pins the threshold from both sides.
TEST(SupportRegions, LowestVertexOfADownwardConeNeedsSevenSides) {
  for (int sides : {5, 6, 7, 12}) {
    core::Mesh cone = support_test::DownCone(sides, 3.0, 10.0, 5.0);
    SupportArea a;
    a.SetMesh(&cone);
    EXPECT_EQ(a.IsLocalLowestVertex(cone.GetVertexCount() - 1), sides >= 7) << sides;
  }
  // The middle of a flat downward plate: the next ring has corners at the
  // quantized height.
  core::Mesh plate;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) plate.AddVertex(x, y, 5.0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const int v = y * 3 + x;
      // This winding makes the normals point down: for v = 0 the corners run (0,0), (0,1), (1,0),
      // whose cross product has negative z.
      plate.AddFace(v, v + 3, v + 1);
      plate.AddFace(v + 1, v + 3, v + 4);
    }
  support_test::Prepare(plate);
  SupportArea a;
  a.SetMesh(&plate);
  // Vertex 4 is the grid centre, 1 * 3 + 1, and all nine vertices share z 5, so nothing around it
  // is higher.
  EXPECT_FALSE(a.IsLocalLowestVertex(4));
}

TEST(SupportRegions, LocalLowestFaceOfABoxBottom) {
  core::Mesh box = support_test::Box(V3(0, 0, 5), V3(2, 2, 6));
  SupportArea a;
  a.SetMesh(&box);
  int bottom = -1, side = -1;
  for (std::size_t f = 0; f < box.GetFaceCount(); ++f) {
    // The index test keeps the first match; either bottom triangle would serve as the seed.
    if (box.GetFaceNormals()[f].z < -0.99 && bottom < 0) bottom = static_cast<int>(f);
    if (std::fabs(box.GetFaceNormals()[f].z) < 1e-9 && side < 0) side = static_cast<int>(f);
  }
  EXPECT_TRUE(a.IsLocalLowestFace(bottom));
  EXPECT_FALSE(a.IsLocalLowestFace(side));
  // One entry per face, all false, so no face is claimed before the region grows from the seed.
  std::vector<bool> taken(box.GetFaceCount(), false);
  printing::IndexList region;
  EXPECT_TRUE(a.CollectLowestFaceRegion(bottom, taken, region));
  EXPECT_EQ(region.size(), 2u);  // both bottom triangles
}

TEST(SupportRegions, ComponentsOfTwoShells) {
  core::Mesh two = support_test::Box(V3(0, 0, 0), V3(1, 1, 1));
  // The gap from x 1 to x 3 leaves the shells without a common vertex, so each must come out
  // whole: 6 sides of 2 triangles and 8 corners.
  two.Append(support_test::Box(V3(3, 0, 0), V3(4, 1, 1)));
  support_test::Prepare(two);
  SupportArea a;
  std::vector<printing::IndexList> faces, vertices;
  a.SplitFaceComponents(two, faces, vertices);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0][0], 0);
  EXPECT_EQ(faces[0].size(), 12u);
  EXPECT_EQ(vertices[1].size(), 8u);
  // No overhang bits set: every component is a single face and none survives.
  two.SetOverhangFaces(std::vector<bool>(two.GetFaceCount(), false));
  // Both lists still hold the two components found above, so an empty result also shows that old
  // contents are discarded.
  a.SplitOverhangRegions(two, faces, vertices);
  EXPECT_TRUE(faces.empty());
}

TEST(SupportRegions, VerticesMoveOffLayerBoundaries) {
  // Around the boundary at 0.1, a height closer than 0.001 is pushed to 0.001 away on its own
  // side, an exact hit goes up, and 0.102 is already far enough to stay.
  const struct {
    double z, expect;
  } cases[] = {{0.1004, 0.101}, {0.0996, 0.099}, {0.1, 0.101}, {0.102, 0.102}};
  for (const auto& c : cases) {
    core::Mesh m;
    m.AddVertex(0, 0, c.z);
    m.AddVertex(1, 0, 1.0);
    m.AddVertex(0, 1, 1.0);
    m.AddFace(0, 1, 2);
    SupportArea a;
    a.SetMesh(&m);
    // The move is made in place through the pointer given to SetMesh, which is why the result is
    // read from m.
    a.MoveVerticesOffLayerBoundaries();
    EXPECT_NEAR(m.GetVertex(0).z, c.expect, 1e-12) << c.z;
  }
}

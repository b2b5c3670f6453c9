// Removing a label from a model's base and the base face finder.
#include <gtest/gtest.h>

#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "core/test_meshes.h"
#include "dental/base_face_finder.h"
#include "dental/base_label_removal.h"
#include "core/mesh_checks.h"

namespace {

using mesh_checks::SignedVolume;
using mesh_checks::OpenEdges;

// A 10 x 10 x 3 block whose bottom carries an engraved 2 x 2 label pocket,
// 0.5 deep. Faces 0..7 are the bottom ring around the pocket.
core::Mesh EngravedBlock() {
  core::Mesh m;
  const double xy[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const double in[4][2] = {{4, 4}, {6, 4}, {6, 6}, {4, 6}};
  for (const auto& p : xy) m.AddVertex(p[0], p[1], 0);    // 0..3
  for (const auto& p : in) m.AddVertex(p[0], p[1], 0);    // 4..7
  for (const auto& p : in) m.AddVertex(p[0], p[1], 0.5);  // 8..11
  for (const auto& p : xy) m.AddVertex(p[0], p[1], 3);    // 12..15
  // The winding points each normal out of the solid, which the positive SignedVolume below depends
  // on. Face 0, 5, 1 runs (0,0), (6,4), (10,0): its cross product is 6 * 0 - 4 * 10 = -40, so it
  // faces down. The pocket ceiling faces down too, into the pocket. Ring and walls share vertices
  // 4..7, so no edge is open at the pocket's mouth.
  test_meshes::AddFaces(m, {0, 5, 1, 0, 4, 5, 1, 6, 2, 1, 5, 6, 2, 7, 3, 2, 6, 7, 3, 4, 0, 3, 7, 4,  // bottom ring
                            4, 9, 5, 4, 8, 9, 5, 10, 6, 5, 9, 10, 6, 11, 7, 6, 10, 11, 7, 8, 4, 7, 11, 8,  // pocket walls
                            8, 10, 9, 8, 11, 10,                                                      // pocket ceiling
                            12, 13, 14, 12, 14, 15,                                                   // top
                            0, 1, 13, 0, 13, 12, 1, 2, 14, 1, 14, 13, 2, 3, 15, 2, 15, 14, 3, 0, 12, 3, 12, 15});
  return m;
}

TEST(BaseLabelRemoval, EngravedLabelIsRemovedAndItsHoleClosed) {
  core::Mesh model = EngravedBlock();
  ASSERT_EQ(OpenEdges(model), 0);
  // The pocket takes 2 * 2 * 0.5 = 2 from the block's 10 * 10 * 3 = 300.
  ASSERT_NEAR(SignedVolume(model), 300.0 - 2.0, 1e-9);
  std::vector<int> base{0, 1, 2, 3, 4, 5, 6, 7};
  core::Image mask, contour;
  RemoveBaseLabelOptions o;
  o.baseFaces = &base;
  o.baseMask = &mask;
  o.contourImage = &contour;
  core::Mesh out;
  ASSERT_TRUE(RemoveMeshBaseLabel2(model, out, o));
  // The 8 ring faces and the 10 of the top and sides stay, the 10 of the pocket walls and ceiling
  // go, and 2 new triangles fill the square hole: 28 - 10 + 2 = 20.
  EXPECT_EQ(out.GetFaceCount(), 8u + 10u + 2u);
  EXPECT_EQ(OpenEdges(out), 0);
  EXPECT_NEAR(SignedVolume(out), 300.0, 1e-9);
  EXPECT_GT(mask.CountNonZero(), 0);
  EXPECT_GT(contour.CountNonZero(), 0);
}

TEST(BaseLabelRemoval, ModelsWithoutLabelOrBase) {
  core::Mesh box = test_meshes::Box({0, 0, 0}, {4, 4, 2});
  std::vector<int> bottom{0, 1};
  RemoveBaseLabelOptions o;
  o.baseFaces = &bottom;
  core::Mesh out;
  ASSERT_TRUE(RemoveMeshBaseLabel2(box, out, o));
  EXPECT_EQ(out.GetFaceCount(), 12u);
  EXPECT_NEAR(SignedVolume(out), 32.0, 1e-9);

  // An empty base list is refused when sewBase is set. The options object is shared by all the
  // calls here, so the flag has to be cleared again before the next case.
  std::vector<int> none;
  o.baseFaces = &none;
  o.sewBase = true;
  EXPECT_FALSE(RemoveMeshBaseLabel2(box, out, o));

  std::vector<int> all(12);
  for (int i = 0; i < 12; ++i) all[i] = i;
  o.baseFaces = &all;
  o.sewBase = false;
  ASSERT_TRUE(RemoveMeshBaseLabel2(box, out, o));  // no pieces: the base alone
  EXPECT_EQ(out.GetFaceCount(), 12u);
}

TEST(BaseFaceFinder, NothingInTheBand) {
  core::Mesh box = test_meshes::Box({0, 0, 0}, {4, 4, 2});
  // The box spans z 0 to 2, far from height 100. The 42 is a marker: it shows that a failed search
  // leaves the caller's list as it was.
  std::vector<int> faces{42};
  BaseFaceFinder finder;
  EXPECT_FALSE(finder.FindBackstandFaces(box, faces, 100.0));
  EXPECT_EQ(faces, std::vector<int>{42});
  std::vector<std::vector<int>> clusters;
  EXPECT_FALSE(finder.ClusterBaseFaces(box, clusters, 100.0));
}

}  // namespace

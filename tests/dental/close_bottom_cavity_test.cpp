// Closing a model that is hollow and open at the bottom.
#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "core/test_meshes.h"
#include "dental/close_bottom_cavity.h"
#include "core/mesh_checks.h"

namespace {

using mesh_checks::SignedVolume;
using mesh_checks::OpenEdges;

// A 10 x 10 block, 5 high under a pyramid roof (apex at 8), with a 4 x 4
// cavity 3 high open at the bottom. Faces 0..7 are the bottom ring.
core::Mesh HollowOpenBottom() {
  core::Mesh m;
  const double xy[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const double in[4][2] = {{3, 3}, {7, 3}, {7, 7}, {3, 7}};
  for (const auto& p : xy) m.AddVertex(p[0], p[1], 0);  // 0..3
  for (const auto& p : in) m.AddVertex(p[0], p[1], 0);  // 4..7
  for (const auto& p : in) m.AddVertex(p[0], p[1], 3);  // 8..11
  for (const auto& p : xy) m.AddVertex(p[0], p[1], 5);  // 12..15
  // The bottom ring has an area of 100 - 16 = 84. A flat top would have 100, but the four roof
  // slopes have about 29 each, so the ring is the largest flat region.
  m.AddVertex(5, 5, 8);                                 // 16
  test_meshes::AddFaces(m, {0, 5, 1, 0, 4, 5, 1, 6, 2, 1, 5, 6, 2, 7, 3, 2, 6, 7, 3, 4, 0, 3, 7, 4,
                            4, 9, 5, 4, 8, 9, 5, 10, 6, 5, 9, 10, 6, 11, 7, 6, 10, 11, 7, 8, 4, 7, 11, 8,
                            8, 10, 9, 8, 11, 10,
                            0, 1, 13, 0, 13, 12, 1, 2, 14, 1, 14, 13, 2, 3, 15, 2, 15, 14, 3, 0, 12, 3, 12, 15,
                            12, 13, 16, 13, 14, 16, 14, 15, 16, 15, 12, 16});
  return m;
}

TEST(CloseBottomCavity, SolidModelsStayAndCavitiesClose) {
  const core::Mesh box = test_meshes::Box({0, 0, 0}, {4, 4, 2});
  std::vector<int> bottom{0, 1};
  core::Mesh out;
  // A base without an opening leaves nothing to close, and that still counts as success.
  ASSERT_TRUE(CloseBottomCavity(box, out, &bottom, 1.0, 0.5));
  EXPECT_EQ(out.GetFaceCount(), 12u);
  EXPECT_NEAR(SignedVolume(out), 32.0, 1e-9);

  const core::Mesh hollow = HollowOpenBottom();
  ASSERT_EQ(OpenEdges(hollow), 0);
  // The block has 500, the roof 10 * 10 * 3 / 3 = 100, and the cavity takes 4 * 4 * 3 = 48: 552 in
  // all.
  ASSERT_NEAR(SignedVolume(hollow), 500.0 + 100.0 - 48.0, 1e-9);
  std::vector<int> ring{0, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(CloseBottomCavity(hollow, out, &ring, 1.0, 0.5));
  EXPECT_EQ(OpenEdges(out), 0);
  // 600 means the cavity itself is gone. A lid over a sealed void would leave 552, and appending
  // to the box still held in out would give 632.
  EXPECT_NEAR(SignedVolume(out), 600.0, 1e-9);
}

}  // namespace

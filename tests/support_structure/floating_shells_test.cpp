// Pieces of a support mesh that hold nothing up are removed, with the
// anchors they were to hold.

#include <gtest/gtest.h>

#include "core/bounding_box.h"
#include "core/primitive_shapes.h"
#include "printing/support/structure/floating_shells.h"

namespace {

using V3 = core::_Vector3<double>;

void AddBox(core::Mesh& m, const V3& lo, const V3& hi) {
  core::Mesh box;
  core::MakeBoxMesh(core::BoundingBox(lo, hi), box);
  m.Append(box);
}

TEST(FloatingShells, OnlyGroupsThatReachTheGroundOrALandingStay) {
  core::Mesh m;
  AddBox(m, V3(0, 0, 1.5), V3(1, 1, 6));      // pillar on the base top (z 1.5)
  AddBox(m, V3(0.2, 0.2, 5.5), V3(0.8, 0.8, 7));  // tip overlapping the pillar, no shared vertex
  AddBox(m, V3(5, 5, 8), V3(5.4, 5.4, 9));    // loose tip
  AddBox(m, V3(10, 0, 4), V3(10.4, 0.4, 9));  // tip standing on the part at (10.2, 0.2, 4)
  AddBox(m, V3(20, 0, 1.6), V3(20.4, 0.4, 9));  // stops just above the base: loose
  const std::vector<V3> anchors = {V3(0.5, 0.5, 7), V3(5.2, 5.2, 9), V3(10.2, 0.2, 9), V3(20.2, 0.2, 9),
                                   V3(40, 40, 9)};
  const printing::FloatingShellResult r =
      printing::DropFloatingShells(m, 1.5, {V3(10.2, 0.2, 4)}, anchors, 0.5, 0.05);
  EXPECT_EQ(r.droppedShells, 2u);
  EXPECT_EQ(r.cutAnchors, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(m.GetFaceCount(), 3u * 12u);
  EXPECT_EQ(m.GetVertexCount(), 3 * 8);
  for (const V3& v : m.GetVertices()) EXPECT_LT(v.x, 11) << "a loose piece is left";

  core::Mesh loose;
  AddBox(loose, V3(0, 0, 3), V3(1, 1, 4));
  const auto all = printing::DropFloatingShells(loose, 1.5, {}, {V3(0.5, 0.5, 4)}, 1.0, 0.05);
  EXPECT_EQ(all.cutAnchors, (std::vector<std::size_t>{0}));
  EXPECT_EQ(loose.GetFaceCount(), 0u);
  EXPECT_EQ(loose.GetVertexCount(), 0);
}

}  // namespace

// Pieces of a support mesh that hold nothing up are removed, with the
// anchors they were to hold.

#include <gtest/gtest.h>

#include "core/base/bounding_box.h"
#include "core/mesh/primitive_shapes.h"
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
      printing::DropFloatingShells(m, 1.5, nullptr, 0, {V3(10.2, 0.2, 4)}, anchors, 0.5, 0.05);
  EXPECT_EQ(r.droppedShells, 2u);
  EXPECT_EQ(r.cutAnchors, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(m.GetFaceCount(), 3u * 12u);
  EXPECT_EQ(m.GetVertexCount(), 3 * 8);
  for (const V3& v : m.GetVertices()) EXPECT_LT(v.x, 11) << "a loose piece is left";

  core::Mesh loose;
  AddBox(loose, V3(0, 0, 3), V3(1, 1, 4));
  const auto all = printing::DropFloatingShells(loose, 1.5, nullptr, 0, {}, {V3(0.5, 0.5, 4)}, 1.0, 0.05);
  EXPECT_EQ(all.cutAnchors, (std::vector<std::size_t>{0}));
  EXPECT_EQ(loose.GetFaceCount(), 0u);
  EXPECT_EQ(loose.GetVertexCount(), 0);
}

// Against the part's own mesh a piece must stand on its surface: landing
// points (found on a coarser model of the part) no longer hold a piece whose
// lowest point hangs beside the part or stops short of it, and boxes that
// merely overlap do not join pieces.
TEST(FloatingShells, AgainstThePartMeshOnlyFeetOnItsSurfaceHold) {
  core::Mesh part;
  AddBox(part, V3(0, 0, 3), V3(10, 10, 5));
  core::Mesh m;
  AddBox(m, V3(1, 1, 2), V3(2, 2, 3.2));        // enters the underside, hangs below it
  AddBox(m, V3(6, 0.5, 4.99), V3(7, 1.5, 8));   // stands on the top
  AddBox(m, V3(8, 8, 5.2), V3(9, 9, 8));        // stops 0.2 above the top
  AddBox(m, V3(12, 0, 1.5), V3(13, 1, 6));      // pillar on the base top
  AddBox(m, V3(12.2, 0.2, 5.5), V3(12.8, 0.8, 7));  // tip overlapping the pillar
  AddBox(m, V3(13.02, 0, 4), V3(14, 1, 5));     // beside the pillar, boxes overlap, no contact
  const std::vector<V3> anchors = {V3(1.5, 1.5, 3.2), V3(6.5, 1, 8), V3(8.5, 8.5, 8), V3(12.5, 0.5, 7),
                                   V3(13.5, 0.5, 5)};
  // Landings as a voxel model of the part would give them.
  const std::vector<V3> landings = {V3(1.5, 1.5, 3.1), V3(8.5, 8.5, 5.2)};
  const printing::FloatingShellResult r =
      printing::DropFloatingShells(m, 1.5, &part, 0.01, landings, anchors, 1.0, 0.05);
  EXPECT_EQ(r.droppedShells, 3u);
  EXPECT_EQ(r.cutAnchors, (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(m.GetFaceCount(), 3u * 12u);
  for (const V3& v : m.GetVertices()) {
    const bool kept = (v.x >= 6 && v.x <= 7) || (v.x >= 12 && v.x <= 13);
    EXPECT_TRUE(kept) << "a loose piece is left at " << v.x << " " << v.y << " " << v.z;
  }
}

}  // namespace

// Supports spread over a lowest face region, and straight-down regions.
#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using support_test::Slab;
using support_test::V3;

// Feeds the 192 underside triangles of the slab to the region sampler. The box body above starts
// at z 6, so trunk tops at z 5 show that the samples landed on the underside itself and not on the
// box bottom.
TEST(SupportLowestFaces, RingsOverARegionStandOnThePlatform) {
  core::SetGpuEnabled(false);
  core::Mesh m = Slab();
  core::MeshRayTree tree;
  tree.Build(m);
  SupportArea a;
  a.SetMesh(&m);
  a.SetRayTree(&tree);
  m.SetMarkedFaces(std::vector<bool>(m.GetFaceCount(), false));
  printing::IndexList underside;
  for (int f = 0; f < 192; ++f) underside.push_back(f);
  printing::PointList pts;
  a.LocalLowestFaces(underside, pts, true, false, 0.068);
  ASSERT_FALSE(pts.empty());
  const auto& trunks = a.GetLowestPointTrunks();
  ASSERT_FALSE(trunks.empty());
  for (const auto& t : trunks) {
    EXPECT_NEAR(t.topPoint.z, 5.0, 1e-9);
    EXPECT_EQ(t.footPoint.z, 0.0);
    EXPECT_EQ(t.type, 5);  // the region faces are not marked
    EXPECT_GE(t.topPoint.x, 0.0);
    EXPECT_LE(t.topPoint.x, 6.0);
  }
  // Spacing below one pixel: nothing.
  a.SetThinWallSupportSpacing(0.01);
  printing::PointList none;
  // The reference trunks follows the live list inside the area, so the size has to be copied
  // before the second call. Read afterwards, it would only be compared with itself.
  const std::size_t before = trunks.size();
  a.LocalLowestFaces(underside, none, true, false, 0.068);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(a.GetLowestPointTrunks().size(), before);
}

// The flat 1 x 1 underside must yield a single trunk of type 2, not a spread of samples. The count
// is asserted first because element 0 is read right after it.
TEST(SupportLowestFaces, SmallStraightDownRegionGetsOneCentreTrunk) {
  core::Mesh m = support_test::Box(V3(0, 0, 5), V3(1, 1, 6));  // underside area 1
  core::MeshRayTree tree;
  tree.Build(m);
  SupportArea a;
  a.SetMesh(&m);
  a.SetRayTree(&tree);
  a.ResetFaceLabels();
  std::vector<printing::IndexList> regions;
  a.FindStraightDownRegions(regions);
  ASSERT_EQ(a.GetLowestPointTrunks().size(), 1u);
  const auto& t = a.GetLowestPointTrunks()[0];
  EXPECT_NEAR(t.topPoint.z, 5.0, 1e-12);
  EXPECT_EQ(t.footPoint.z, 0.0);
  EXPECT_EQ(t.type, 2);
}

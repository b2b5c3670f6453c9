// Hand-placed points, skeleton point filters, boundary edge flags and the
// region image cut along them.
#include <gtest/gtest.h>

#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using printing::SupportCandidate;
using support_test::V3;

namespace {
struct Scene {
  core::Mesh mesh;
  core::MeshRayTree tree;
  SupportArea area;
  explicit Scene(core::Mesh m) : mesh(std::move(m)) {
    tree.Build(mesh);
    area.SetMesh(&mesh);
    area.SetRayTree(&tree);
  }
};
}  // namespace

TEST(SupportManualPoints, PointsNearThePartBecomeTypeFiveTrunks) {
  Scene s(support_test::Box(V3(0, 0, 5), V3(4, 4, 6)));
  s.area.SupportPointLower({V3(1, 1, 6.2),    // above the top: foot on the top
                            V3(2, 2, 4.9),    // under the underside: foot on the platform
                            V3(2, 2, 3.0)});  // 2 away from everything: dropped
  const auto& t = s.area.GetLowestPointTrunks();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].type, 5);
  EXPECT_NEAR(t[0].footPoint.z, 6.0, 1e-12);
  EXPECT_NEAR(t[0].direction.z, 1.0, 1e-12);
  EXPECT_EQ(t[1].footPoint, V3(2, 2, 0));
  EXPECT_NEAR(t[1].direction.z, -1.0, 1e-12);
}

TEST(SupportManualPoints, SideProbeInsideAHangingBlockRemovesAKeptCandidate) {
  core::Mesh m = support_test::Box(V3(-5, -5, 10), V3(5, 5, 11));
  m.Append(support_test::Box(V3(0.5, -1, 9.5), V3(3, 1, 10.5)));
  support_test::Prepare(m);
  Scene s(std::move(m));
  auto cand = [](double x, bool keep) {
    SupportCandidate c;
    c.topPoint = V3(x, 0, 10);
    c.keep = keep;
    return c;
  };
  s.area.GetSupportPoints() = {cand(0, true), cand(-1.5, true), cand(0, false)};
  s.area.FilterSkeletonPointsBySideProbes();
  const auto& c = s.area.GetSupportPoints();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].topPoint.x, -1.5);
  EXPECT_FALSE(c[1].keep);
}

TEST(SupportManualPoints, BoundaryEdgeFlagsCutTheRegionImage) {
  // A: a downward overhang triangle at z 5; B: an upward face dipping from A's
  // diagonal to z 4; C: a floor at z 4.6 just under B's centroid.
  core::Mesh m;
  m.AddVertex(0, 0, 5);
  m.AddVertex(2, 0, 5);
  m.AddVertex(0, 2, 5);
  m.AddVertex(2, 2, 4);
  m.AddFace(0, 2, 1);  // A, normal down
  m.AddFace(2, 1, 3);  // B
  m.AddVertex(-5, -5, 4.6);
  m.AddVertex(10, -5, 4.6);
  m.AddVertex(-5, 10, 4.6);
  m.AddFace(4, 5, 6);  // C
  support_test::Prepare(m);
  ASSERT_LT(m.GetFaceNormals()[0].z, 0);
  ASSERT_GT(m.GetFaceNormals()[1].z, 0);
  Scene s(std::move(m));
  std::vector<int> over;
  s.area.FindOverhangFaces(s.mesh, over);
  s.area.FlagBoundaryEdges();
  const int diagonal = s.mesh.FindEdge(1, 2);
  const auto& flags = s.area.GetBoundaryEdgeFlags();
  ASSERT_EQ(flags.size(), s.mesh.GetEdgeCount());
  for (std::size_t e = 0; e < flags.size(); ++e) EXPECT_EQ(flags[e], int(e) == diagonal) << e;

  core::Image label(21, 21, 1);
  std::fill(label.GetData(), label.GetData() + 21 * 21, 255);
  s.area.CutRegionImageAlongBoundaryEdges(label, V3(0, 0, 5), V3(2, 2, 5), {0}, 0.1);
  EXPECT_EQ(*label.At(10, 10), 0);   // on the diagonal
  EXPECT_EQ(*label.At(13, 10), 0);   // 0.2 from it
  EXPECT_EQ(*label.At(0, 0), 255);   // far from it
  core::Image untouched(label);
  s.area.CutRegionImageAlongBoundaryEdges(label, V3(0, 0, 5), V3(2, 2, 5), {2}, 0.1);  // the floor: no flags
  EXPECT_TRUE(std::equal(label.GetData(), label.GetData() + 21 * 21, untouched.GetData()));
}

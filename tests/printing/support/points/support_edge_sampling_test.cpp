// Points and trunks along edges, sphere shells and fences.
#include <gtest/gtest.h>

#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using support_test::V3;

namespace {
core::Mesh Segment(double length) {
  core::Mesh m;
  m.AddVertex(0, 0, 5);
  m.AddVertex(length, 0, 5);
  m.AddVertex(0, 1, 6);
  m.AddFace(0, 2, 1);
  support_test::Prepare(m);
  return m;
}
}  // namespace

TEST(SupportEdgeSampling, EdgeTrunksTrimmedOrNot) {
  const struct {
    double length;
    int mode;
    std::vector<double> xs;
  } cases[] = {{2.8, 3, {1.4}},
               {10.0, 3, {0.9, 3.6333333333, 6.3666666667, 9.1}},
               {10.0, 0, {0.0, 3.3333333333, 6.6666666667, 10.0}},
               {10.0, 1, {0.9, 3.9333333333, 6.9666666667, 10.0}}};
  for (const auto& c : cases) {
    core::Mesh m = Segment(c.length);
    SupportArea a;
    a.SetMesh(&m);
    a.BuildEdgeTrunks({core::Mesh::Edge(0, 1)}, c.mode, {{0}});
    const auto& t = a.GetLowestPointTrunks();
    ASSERT_EQ(t.size(), c.xs.size()) << c.length << " mode " << c.mode;
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_NEAR(t[i].topPoint.x, c.xs[i], 1e-9);
      EXPECT_EQ(t[i].type, 1);
      EXPECT_EQ(t[i].faces, (printing::IndexList{0}));
    }
  }
  // A short edge sampled every 0.1 and thinned to the enhancement spacing keeps its start.
  core::Mesh m = Segment(0.35);
  SupportArea a;
  a.SetMesh(&m);
  printing::PointList pts;
  a.SampleEdgePoints({m.FindEdge(0, 1)}, pts);
  EXPECT_EQ(pts, (printing::PointList{V3(0, 0, 5)}));
}

TEST(SupportEdgeSampling, SphereCutsAFace) {
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(2, 0, 0);
  m.AddVertex(0, 2, 0);
  m.AddFace(0, 1, 2);
  support_test::Prepare(m);
  SupportArea a;
  a.SetMesh(&m);
  printing::PointList out;
  ASSERT_TRUE(a.SphereFaceIntersection(0, V3(0, 0, 0), out, 1.0));
  for (const V3& p : out) {
    EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-9);
    EXPECT_EQ(p.z, 0.0);
  }
  EXPECT_FALSE(a.SphereFaceIntersection(0, V3(0, 0, -2), out, 1.0));
  ASSERT_TRUE(a.SphereFaceIntersection(0, V3(0, 0, -0.5), out, 1.0));
  EXPECT_NEAR(std::hypot(out[0].x, out[0].y), std::sqrt(0.75), 1e-9);
  // A spacing of zero or below would never end the shells: nothing is sampled.
  for (double s : {0.0, -1.0}) {
    a.SetLowestPointEnhancementSpacing(s);
    printing::PointList none;
    a.SampleSphereShells(V3(0, 0, 0), {0}, none);
    a.SampleEdgeFences({V3(0, 0, 0), V3(1, 0, 0)}, {0}, none);
    EXPECT_TRUE(none.empty());
  }
  a.SetLowestPointEnhancementSpacing(1.0);
  // Shells grow until one misses the face: rings at radius 1 and 2 only.
  printing::PointList shells;
  a.SampleSphereShells(V3(0, 0, 0), {0}, shells);
  EXPECT_FALSE(shells.empty());
  for (const V3& p : shells) EXPECT_LE(std::hypot(p.x, p.y), 2.0 + 1e-9);
}

TEST(SupportEdgeSampling, FenceAroundASegment) {
  SupportArea a;
  printing::PointList fence;
  a.FenceAroundSegment({V3(0, 0, 0), V3(-3, 0, 0)}, 1, fence);
  ASSERT_EQ(fence.size(), 16u);
  EXPECT_EQ(fence[0], V3(1, 0, 0));
  EXPECT_EQ(fence[1], V3(1, -1, 0));
  EXPECT_EQ(fence[7], V3(-5, -1, 0));
  EXPECT_EQ(fence[9], V3(-5, 1, 0));
  EXPECT_EQ(fence[15], V3(1, 1, 0));
  // Without a ray tree nothing can be lifted: the first fence ends the search.
  core::Mesh m = Segment(3.0);
  a.SetMesh(&m);
  printing::PointList out;
  a.SampleEdgeFences({V3(0, 0, 0), V3(-3, 0, 0)}, {0}, out);
  EXPECT_TRUE(out.empty());
}

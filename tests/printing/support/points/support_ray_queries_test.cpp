// Ray, segment and face queries for support points.
#include <gtest/gtest.h>

#include "printing/support/points/ray_queries.h"
#include "support_fixtures.h"

using support_test::V3;

namespace {
core::Mesh UnitTriangleAtZ(double z) {
  core::Mesh m;
  m.AddVertex(0, 0, z);
  m.AddVertex(1, 0, z);
  m.AddVertex(0, 1, z);
  m.AddFace(0, 1, 2);
  support_test::Prepare(m);
  return m;
}
}  // namespace

TEST(SupportRayQueries, RayTriangleToleranceOnUOnly) {
  const V3 A(0, 0, 0), B(1, 0, 0), C(0, 1, 0), down(0, 0, -1);
  // u runs along A-B, w along A-C here.
  const struct {
    V3 origin, direction;
    bool hit;
  } cases[] = {
      {V3(0.25, 0.25, 1), down, true},
      {V3(-5e-9, 0.5, 1), down, true},     // u just below 0: tolerated
      {V3(0.5, -1e-12, 1), down, false},   // w just below 0: not
      {V3(0.25, 0.25, 1), V3(1, 0, 0), false},  // parallel
      {V3(1.5, 0.1, 1), down, false},
  };
  for (const auto& c : cases) {
    double t = 0, u = 0, w = 0;
    EXPECT_EQ(printing::IntersectRayTriangle(c.origin, c.direction, A, B, C, t, u, w), c.hit) << c.origin.x;
  }
  core::Mesh m = UnitTriangleAtZ(0);
  double t = 0;
  ASSERT_TRUE(printing::IntersectRayFace(m, 0, V3(0.25, 0.25, 3), V3(0, 0, -1), t));
  EXPECT_DOUBLE_EQ(t, 3.0);
  ASSERT_TRUE(printing::IntersectRayFace(m, 0, V3(0.25, 0.25, 3), V3(0, 0, 1), t));  // either side
  EXPECT_DOUBLE_EQ(t, -3.0);
  EXPECT_FALSE(printing::IntersectRayFace(m, 5, V3(0.25, 0.25, 3), V3(0, 0, -1), t));
}

TEST(SupportRayQueries, SegmentBounds) {
  const core::Mesh m = UnitTriangleAtZ(1.0);
  const V3 p0(0.25, 0.25, 0);
  EXPECT_TRUE(printing::SegmentHitsMesh(m, p0, V3(0.25, 0.25, 1.0)));        // t = 1
  EXPECT_FALSE(printing::SegmentHitsMesh(m, p0, V3(0.25, 0.25, 1.0 / 1.00001)));  // t = 1.00001
  EXPECT_TRUE(printing::SegmentHitsMeshSkippingStart(m, p0, V3(0.25, 0.25, 10.0), false));  // t = 0.1
  EXPECT_FALSE(printing::SegmentHitsMeshSkippingStart(m, p0, V3(0.25, 0.25, 10.0), true));
  EXPECT_FALSE(printing::SegmentHitsMesh(core::Mesh(), p0, V3(1, 1, 1)));
}

TEST(SupportRayQueries, LinesThroughABoxAndMarkedFaces) {
  const core::Mesh box = support_test::Box(V3(0, 0, 0), V3(2, 2, 2));
  std::vector<printing::PointList> hits, normals;
  printing::CastLinesThroughFaces(box, {V3(1.1, 0.7, 1), V3(5, 5, 5)}, V3(0, 0, 1), hits, normals, false);
  ASSERT_EQ(hits.size(), 2u);
  ASSERT_EQ(hits[0].size(), 2u);
  EXPECT_DOUBLE_EQ(hits[0][0].z, 0.0);  // negative t first
  EXPECT_DOUBLE_EQ(hits[0][1].z, 2.0);
  EXPECT_DOUBLE_EQ(normals[0][0].z, -1.0);
  EXPECT_TRUE(hits[1].empty());

  std::vector<bool> marked(box.GetFaceCount(), false);
  EXPECT_FALSE(printing::FaceAndNeighbourMarked(box, -1, marked));
  marked[0] = true;
  EXPECT_FALSE(printing::FaceAndNeighbourMarked(box, 0, marked));
  std::vector<int32_t> nb;
  box.GetFaceNeighbours(0, nb);
  marked[nb[0]] = true;
  EXPECT_TRUE(printing::FaceAndNeighbourMarked(box, 0, marked));
}

TEST(SupportRayQueries, SupportRayPairsFromThePlatform) {
  // A lifted box: the ray from below crosses its bottom (overhang) and top.
  support_test::AnalysedMesh am(support_test::Box(V3(0, 0, 5), V3(4, 4, 8)), true);
  printing::PointList points{V3(1.3, 1.1, 1.0)};
  std::vector<printing::PointList> spans, dirs;
  printing::CastSupportRayPairs(am.mesh, am.tree, points, {V3(0, 0, 0)}, V3(0, 0, 1), spans, dirs);
  EXPECT_DOUBLE_EQ(points[0].z, 0.0);  // lowered in place
  ASSERT_EQ(spans.size(), 1u);
  ASSERT_EQ(spans[0].size(), 3u);  // platform, bottom, and the unpaired top
  EXPECT_EQ(spans[0][0], V3(1.3, 1.1, 0));
  EXPECT_DOUBLE_EQ(spans[0][1].z, 5.0);
  EXPECT_DOUBLE_EQ(dirs[0][1].z, -1.0);
  // Cast downward from above: the first crossing is the top (not an
  // overhang face), so it goes as a pair with the platform entry.
  printing::PointList above{V3(1.3, 1.1, 11.0)};
  spans.clear();
  dirs.clear();
  printing::CastSupportRayPairs(am.mesh, am.tree, above, {V3(0, 0, 0)}, V3(0, 0, -1), spans, dirs);
  ASSERT_EQ(spans.size(), 1u);
  ASSERT_EQ(spans[0].size(), 1u);
  EXPECT_DOUBLE_EQ(spans[0][0].z, 5.0);
}

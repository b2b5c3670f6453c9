// Ring and grid point placement around centres and trunks, and small measures.
#include <set>

#include <gtest/gtest.h>

#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using support_test::V3;

TEST(SupportPlacement, RingsAroundACentreKeepPointsOverNearbyFaces) {
  // A 6 x 6 downward plate at z 5 split into 72 triangles; centre in the middle.
  core::Mesh plate;
  for (int y = 0; y <= 6; ++y)
    for (int x = 0; x <= 6; ++x) plate.AddVertex(x - 3.0, y - 3.0, 5.0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const int v = y * 7 + x;
      plate.AddFace(v, v + 7, v + 1);
      plate.AddFace(v + 1, v + 7, v + 8);
    }
  support_test::Prepare(plate);
  SupportArea a;
  printing::PointList pts, dirs;
  const int centreFace = 2 * (3 * 6 + 3);
  a.PointsAroundCircleCenter(plate, pts, dirs, {centreFace}, V3(0.1, 0.1, 4.0), 0.4, 2.0);
  ASSERT_EQ(pts.size(), 24u);  // radii 0.2 .. 0.8, all under faces within three rings
  EXPECT_EQ(dirs[0], V3(0, 0, -1));
  EXPECT_EQ(dirs[1], V3(0, 0, 0));
  EXPECT_NEAR(pts[0].x, 0.3, 1e-12);  // first point of a ring at angle 0
  // Out of reach (the plate is 1 above, reach 0.5): nothing stays.
  pts.clear();
  a.PointsAroundCircleCenter(plate, pts, dirs, {centreFace}, V3(0.1, 0.1, 4.0), 0.4, 0.5);
  EXPECT_TRUE(pts.empty());
  // No centre faces: nothing stays.
  a.CentreAndRingPoints(plate, pts, {}, V3(0, 0, 4), 0.5, 2.0);
  EXPECT_TRUE(pts.empty());

  printing::IndexList ring;
  SupportArea::CollectFaceRings(plate, ring, centreFace, static_cast<int>(plate.GetFaceCount()), 1);
  std::vector<int32_t> nb;
  plate.GetFaceNeighbours(centreFace, nb);
  std::set<int> expect(nb.begin(), nb.end());
  expect.insert(centreFace);
  EXPECT_EQ(std::set<int>(ring.begin(), ring.end()), expect);
  EXPECT_TRUE(std::is_sorted(ring.begin(), ring.end()));
}

TEST(SupportPlacement, TrunkEnhancementGridOrRings) {
  for (int mode : {0, 1}) {
    SupportArea a;
    a.SetCircleMode(mode);
    SupportArea::SupportTrunk t;
    t.topPoint = V3(0, 0, 5);
    a.GetLowestPointTrunks().push_back(t);
    t.type = 5;  // not a lowest-point kind: left alone
    a.GetLowestPointTrunks().push_back(t);
    a.AddTrunkEnhancementPoints({V3(1.05, 0, 5)}, 1.0);  // blocks the candidate at (1, 0)
    EXPECT_EQ(a.GetLowestPointTrunks()[0].enhancementPoints.size(), mode == 1 ? 23u : 80u);
    EXPECT_TRUE(a.GetLowestPointTrunks()[1].enhancementPoints.empty());
  }
}

TEST(SupportPlacement, AreasAndSegmentDistances) {
  EXPECT_DOUBLE_EQ(SupportArea::TriangleArea(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)), 0.5);
  EXPECT_EQ(SupportArea::TriangleArea(V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0)), -1.0);
  V3 p(0, 0, 0), a(0, 0, 0), b(1, 0, 0);
  EXPECT_EQ(SupportArea::PointSegmentDistance(p, a, b, 0), 100.0);
  V3 q(0.5, 1, 3);
  EXPECT_EQ(SupportArea::PointSegmentDistance(q, a, b, 1), 1.0);
  EXPECT_EQ(q.z, 0.0);
}

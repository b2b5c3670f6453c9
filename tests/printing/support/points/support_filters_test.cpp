// Thinning of trunks and candidates.
#include <gtest/gtest.h>

#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using printing::SupportCandidate;
using support_test::V3;

namespace {

SupportArea::SupportTrunk Low(const V3& p, int type = 0) {
  SupportArea::SupportTrunk t;
  t.topPoint = p;
  t.type = type;
  return t;
}

SupportCandidate Cand(const V3& p, int type, bool keep = false, const V3& foot = V3(0, 0, 0)) {
  SupportCandidate c;
  c.topPoint = p;
  c.footPoint = foot;
  c.type = type;
  c.keep = keep;
  return c;
}

}  // namespace

TEST(SupportFilters, LowestTrunksCloserThanTheSpacingLoseTheHigherOrTheFirst) {
  struct Case {
    V3 first, second;
    std::size_t kept;  // index of the survivor, 2 = both
  } cases[] = {
      {V3(0, 0, 1.0), V3(0.3, 0, 1.2), 0},  // the higher goes
      {V3(0, 0, 1.2), V3(0.3, 0, 1.0), 1},
      {V3(0, 0, 1.0), V3(0.3, 0, 1.0), 1},  // equal heights: the first goes
      {V3(0, 0, 1.0), V3(0.5, 0, 1.0), 2},  // exactly the spacing apart: not close
  };
  for (const Case& c : cases) {
    SupportArea a;
    a.GetLowestPointTrunks() = {Low(c.first), Low(c.second)};
    a.FilterLowestPoints();
    const auto& t = a.GetLowestPointTrunks();
    if (c.kept == 2) {
      EXPECT_EQ(t.size(), 2u);
    } else {
      ASSERT_EQ(t.size(), 1u);
      EXPECT_EQ(t[0].topPoint, c.kept == 0 ? c.first : c.second);
    }
  }
}

TEST(SupportFilters, TypeFiveSurfacePointYieldsToHangingEdgePoint) {
  SupportArea a;
  SupportArea::SuspendedSurfaceSupportTrunk s;
  s.type = 5;
  s.points = {V3(0, 0, 1.0)};
  s.pointFlags = {false};
  SupportArea::HangingEdgeSupportTrunk h;
  h.type = 1;
  h.points = {V3(0.2, 0, 1.3)};  // 0.36 away and higher
  a.GetSuspendedSurfaceTrunks().push_back(s);
  a.GetHangingEdgeTrunks().push_back(h);
  a.FilterLowestPoints();
  EXPECT_TRUE(a.GetSuspendedSurfaceTrunks()[0].points.empty());
  EXPECT_TRUE(a.GetSuspendedSurfaceTrunks()[0].pointFlags.empty());
  EXPECT_EQ(a.GetHangingEdgeTrunks()[0].points.size(), 1u);
}

TEST(SupportFilters, PointFlagsStayInStepWithRemovedPoints) {
  SupportArea a;
  SupportArea::SuspendedSurfaceSupportTrunk s;
  s.type = 2;
  // The middle point is close to and higher than the first: it goes.
  s.points = {V3(0, 0, 1.0), V3(0.3, 0, 1.2), V3(5, 0, 1.0)};
  s.feet = {V3(0, 0, 0), V3(0.3, 0, 0), V3(5, 0, 0)};
  s.directions = {V3(0, 0, -1), V3(0, 0, -1), V3(0, 0, -1)};
  s.pointFlags = {true, false, true};
  a.GetSuspendedSurfaceTrunks().push_back(s);
  a.FilterLowestPoints();
  const auto& t = a.GetSuspendedSurfaceTrunks()[0];
  EXPECT_EQ(t.points, (printing::PointList{V3(0, 0, 1.0), V3(5, 0, 1.0)}));
  EXPECT_EQ(t.feet.size(), 2u);
  EXPECT_EQ(t.pointFlags, (std::vector<bool>{true, true}));
}

TEST(SupportFilters, HighAndSmallVerticesBoundaries) {
  SupportArea a;
  a.GetSupportPoints() = {Cand(V3(0, 0, 0), 0, false, V3(0, 0, -1)),   // top z 0: removed
                          Cand(V3(1, 0, 2), 0, false, V3(1, 0, 0)),    // foot z 0: kept
                          Cand(V3(2, 0, 2), 0, false, V3(2, 0, -0.1)),  // foot below: removed
                          Cand(V3(3, 0, 0.1), 0, false, V3(3, 0, 0)),  // exactly the small length: kept
                          Cand(V3(4, 0, 0.05), 0, false, V3(4, 0, 0))};  // shorter: removed
  a.FilterHighVertices();
  ASSERT_EQ(a.GetSupportPoints().size(), 3u);
  a.FilterSmallVertices();
  ASSERT_EQ(a.GetSupportPoints().size(), 2u);
  EXPECT_EQ(a.GetSupportPoints()[0].topPoint.x, 1);
  EXPECT_EQ(a.GetSupportPoints()[1].topPoint.x, 3);
}

TEST(SupportFilters, FilterAllVerticesGroupsAndThinsWithTheDefaultThresholds) {
  SupportArea a;
  a.GetSupportPoints() = {
      Cand(V3(0, 0, 1), 5),        // S: within 0.15 of a main point -> removed
      Cand(V3(0.1, 0, 1), 0),      // M
      Cand(V3(10, 0, 1), 3),       // E
      Cand(V3(10.7, 0, 1), 6),     // E: within 0.8 of the other E -> the later goes
      Cand(V3(20, 0, 1), 4),       // code 4 dropped while keep kind 4 is off
      Cand(V3(21, 0, 1), -1),      // unknown code dropped
      Cand(V3(30, 0, 1), 5),       // S
      Cand(V3(32, 0, 1), 5),       // S: within 2.4, same height -> later goes
      Cand(V3(40, 0, 1), 2),       // M
      Cand(V3(10.5, 0, 1), 1),     // M: E points within 0.8 of it go
  };
  a.FilterAllVertices();
  std::vector<int> types;
  std::vector<double> xs;
  for (const auto& c : a.GetSupportPoints()) {
    types.push_back(c.type);
    xs.push_back(c.topPoint.x);
  }
  EXPECT_EQ(types, (std::vector<int>{0, 2, 1, 5}));
  EXPECT_EQ(xs, (std::vector<double>{0.1, 40, 10.5, 30}));
}

TEST(SupportFilters, SpacingByTypeHonoursFlagsAndRemoveLater) {
  SupportArea a;
  // Threshold 0.15 x 10 = 1.5; the two are about 1.005 apart.
  std::vector<SupportCandidate> l = {Cand(V3(0, 0, 3.0), 5), Cand(V3(0.1, 0, 2.0), 5)};
  a.SpacingFilterCandidatesByType(l, 0, 10.0);
  EXPECT_EQ(l.size(), 2u);  // the later one is lower: neither goes
  a.SpacingFilterCandidatesByType(l, 1, 10.0);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].topPoint.z, 3.0);

  std::vector<SupportCandidate> f = {Cand(V3(0, 0, 1), 5, false), Cand(V3(0.1, 0, 1), 5, true)};
  a.SpacingFilterCandidatesByType(f, 1, 1.0);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].keep);  // a flagged candidate wins against an unflagged one
}

TEST(SupportFilters, PointThinningAndSortedDistances) {
  printing::PointList p = {V3(0, 0, 0), V3(0.5, 0, 0), V3(1.0, 0, 0)};
  SupportArea::ThinPointsByDistance(p, 0.6);
  EXPECT_EQ(p, (printing::PointList{V3(0, 0, 0), V3(1.0, 0, 0)}));

  printing::PointList hits = {V3(0, 0, -2), V3(0, 0, -1), V3(0, 0, 1), V3(0, 0, -1)};
  printing::IndexList faces = {7, 8, 9, 10};
  std::vector<double> d;
  SupportArea::DistancesToPoints(V3(0, 0, 0), hits, faces, d);
  EXPECT_EQ(d, (std::vector<double>{1, 1, 2}));
  EXPECT_EQ(faces, (printing::IndexList{8, 10, 7}));
  EXPECT_EQ(hits[2], V3(0, 0, -2));

  printing::IndexList idx = {3, 1, 3, 3, 2};
  SupportArea::SortUniqueIndices(idx);
  EXPECT_EQ(idx, (printing::IndexList{1, 2, 3, 3}));  // a run of three keeps two
}

TEST(SupportFilters, TrunkRegroupingOrders) {
  auto ids = [](const std::vector<SupportArea::SupportTrunk>& l) {
    std::vector<double> x;
    for (const auto& t : l) x.push_back(t.topPoint.x);
    return x;
  };
  SupportArea a;
  // Codes 1 (A) and 2 (B) are set aside; A loses the member close to B; the
  // list then starts with A reversed, then B reversed, then the rest.
  a.GetLowestPointTrunks() = {Low(V3(0, 0, 1), 1), Low(V3(10, 0, 1), 3), Low(V3(20, 0, 1), 1),
                              Low(V3(20.2, 0, 1), 2), Low(V3(30, 0, 1), 2)};
  a.ThinEdgeAndFaceTrunks();
  EXPECT_EQ(ids(a.GetLowestPointTrunks()), (std::vector<double>{0, 30, 20.2, 10}));

  // Code c = 0 (A) against the other set-aside codes (B): B reversed, A reversed, rest.
  a.GetLowestPointTrunks() = {Low(V3(0, 0, 1), 0), Low(V3(0.1, 0, 1), 0), Low(V3(5, 0, 1), 2),
                              Low(V3(7, 0, 1), 3), Low(V3(9, 0, 1), 1)};
  a.ThinTrunksOfType(0);
  EXPECT_EQ(ids(a.GetLowestPointTrunks()), (std::vector<double>{9, 5, 0, 7}));
}

TEST(SupportFilters, LayerFloorKeepsTrunksWhoseSurroundingsReachDown) {
  // Face 0 at z 1.0 to 1.2 next to face 1, which dips to 0.5.
  core::Mesh m;
  m.AddVertex(0, 0, 1.0);
  m.AddVertex(1, 0, 1.0);
  m.AddVertex(0, 1, 1.2);
  m.AddVertex(1, 1, 0.5);
  m.AddFace(0, 2, 1);
  m.AddFace(1, 2, 3);
  support_test::Prepare(m);
  core::Mesh cone = support_test::DownCone(8, 3.0, 4.0, 5.02);  // apex above the 5.0 floor
  for (core::Mesh* mesh : {&m, &cone}) {
    SupportArea a;
    a.SetMesh(mesh);
    SupportArea::SupportTrunk t = Low(mesh == &m ? V3(0, 0, 1.0) : cone.GetVertex(cone.GetVertexCount() - 1), 0);
    if (mesh == &m) {
      t.faces = {0, 0};
    } else {
      std::vector<int32_t> around;
      cone.GetVertexFaces(cone.GetVertexCount() - 1, around);
      t.faces.assign(around.begin(), around.end());
    }
    a.GetLowestPointTrunks() = {t, Low(V3(50, 50, 50), 3)};  // other codes untouched
    a.FilterTrunksByLayerFloor(0);
    // The slope reaches the layer floor; the cone apex has nothing around it that does.
    EXPECT_EQ(a.GetLowestPointTrunks().size(), mesh == &m ? 2u : 1u);
  }
}

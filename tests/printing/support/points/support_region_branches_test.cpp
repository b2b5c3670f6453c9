// The rarely used forms of the per-region calculation (clearance from marked
// boundary edges, a boundary edge list, one alternate spacing) and the point
// filter by listed faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support_fixtures.h"

using printing::SupportArea;
using support_test::V3;
using Trunk = SupportArea::SuspendedSurfaceSupportTrunk;

namespace {

// An L x L plate facing down at z 5 (faces 0 and 1; edge 0-1 along y = 0), a
// skirt dropping steeply from that edge to z 3, and a small floor at z 4.3
// just under the skirt: the plate's y = 0 edge is a marked boundary edge.
core::Mesh SkirtedPlate(double L) {
  core::Mesh m;
  m.AddVertex(0, 0, 5);
  m.AddVertex(L, 0, 5);
  m.AddVertex(0, L, 5);
  m.AddVertex(L, L, 5);
  m.AddFace(0, 2, 1);
  m.AddFace(1, 2, 3);
  m.AddVertex(L / 2, -0.5, 3);
  m.AddFace(0, 1, 4);
  m.AddVertex(L / 2 - 1, -1, 4.3);
  m.AddVertex(L / 2 + 1, -1, 4.3);
  m.AddVertex(L / 2, 1, 4.3);
  m.AddFace(5, 6, 7);
  support_test::Prepare(m);
  return m;
}

// The analysed skirted plate with its boundary edges flagged; the switch and
// clearance as given.
struct Skirted : support_test::AnalysedMesh {
  Skirted(double L, bool clearance, double distance) : AnalysedMesh(SkirtedPlate(L), true) {
    area.SetBoundaryEdgeOffset(distance);
    area.FlagBoundaryEdges();
    area.SetBoundaryEdge(clearance);
  }
  int Edge01() const { return mesh.FindEdge(0, 1); }
};

double MinY(const Trunk& t) {
  double y = 1e9;
  for (const V3& p : t.points) y = std::min(y, p.y);
  return y;
}

double WorstCoverage(const Trunk& t, double side) {
  double worst = 0.0;
  for (double x = 0; x <= side + 1e-9; x += 0.25)
    for (double y = 0; y <= side + 1e-9; y += 0.25) {
      double best = 1e9;
      for (const V3& p : t.points) best = std::min(best, std::hypot(p.x - x, p.y - y));
      worst = std::max(worst, best);
    }
  return worst;
}

}  // namespace

// The segment distance used by the clearances: a foot exactly on an end gives
// that end's distance (not a far-away sentinel).
TEST(SupportRegionBranches, DistanceToEdge) {
  Skirted s(10.0, false, 0.5);
  const int e = s.Edge01();
  ASSERT_GE(e, 0);
  const struct {
    V3 p;
    double d;
  } cases[] = {{V3(5, -1, 5), 1.0},  {V3(0, -1, 5), 1.0}, {V3(10, 2, 5), 2.0},
               {V3(-3, 0, 9), 5.0},  {V3(13, 4, 5), 5.0}, {V3(2.5, 0, 5), 0.0}};
  for (const auto& c : cases) EXPECT_NEAR(s.area.DistanceToEdge(c.p, e), c.d, 1e-6) << c.p.x << "," << c.p.y;
}

// With the switch on, no ring point lies nearer than the clearance to the
// marked edge (the rings start from the image cleared around it); without
// it the boundary ring runs at the boundary offset (0.9) from that edge.
TEST(SupportRegionBranches, EdgeClearanceKeepsRingsOffMarkedEdges) {
  for (bool on : {false, true}) {
    Skirted s(10.0, on, 2.0);
    ASSERT_TRUE(s.area.GetBoundaryEdgeFlags()[s.Edge01()]);
    Trunk t;
    printing::PointList rings;
    s.area.CalculateRegionSupportPoints({0, 1}, rings, t, 0.068, false);
    ASSERT_FALSE(t.points.empty()) << on;
    if (on) {
      EXPECT_GE(MinY(t), 2.0 - 2 * 0.068) << "clearance";
    } else {
      EXPECT_LT(MinY(t), 1.2);
    }
    // The other sides keep their boundary ring either way.
    double minX = 1e9;
    for (const V3& p : t.points) minX = std::min(minX, p.x);
    EXPECT_LT(minX, 1.2) << on;
  }
}

// A single point within the clearance of a marked edge is dropped.
TEST(SupportRegionBranches, EdgeClearanceDropsANearSinglePoint) {
  for (bool on : {false, true}) {
    Skirted s(0.2, on, 0.5);
    const Trunk t = s.area.CalculateRegionSupport({0, 1}, 1, 1);
    EXPECT_EQ(t.points.size(), on ? 0u : 1u) << on;
  }
}

// A listed boundary edge removes the first ring's points within
// (edgeRegionSpacing + boundary offset) / 2 of it. The 32 mm plate is large,
// so its first ring is the boundary ring (0.9 from the outline).
TEST(SupportRegionBranches, BoundaryEdgeListClearsTheFirstRing) {
  const double reach = (2.0 + 0.9) * 0.5;
  for (bool listed : {false, true}) {
    Skirted s(32.0, false, 0.5);
    s.area.SetEdgeRegionSpacing(2.0);
    Trunk t;
    printing::PointList rings;
    const printing::IndexList edges = listed ? printing::IndexList{s.Edge01()} : printing::IndexList{};
    s.area.CalculateRegionSupportPoints({0, 1}, rings, t, edges, false, 0.068, false);
    ASSERT_FALSE(t.points.empty());
    if (listed) {
      EXPECT_GT(MinY(t), reach);
    } else {
      EXPECT_LT(MinY(t), reach);
    }
  }
}

// The alternate form uses 2.0 for every ring whatever the spacings set, so
// a plate with 8 mm spacings is covered as densely as with 2 mm ones.
TEST(SupportRegionBranches, AlternateSpacingOverridesTheSpacings) {
  auto run = [](bool alternate) {
    Skirted s(12.0, false, 0.5);
    s.area.SetInternalSupportSpacing(8.0);
    s.area.SetBoundarySupportSpacing(8.0);
    Trunk t;
    printing::PointList rings;
    s.area.CalculateRegionSupportPoints({0, 1}, rings, t, {}, alternate, 0.068, false);
    return t;
  };
  const Trunk sparse = run(false), dense = run(true);
  EXPECT_GT(dense.points.size(), sparse.points.size());
  EXPECT_LE(WorstCoverage(dense, 12.0), 2.0 + 0.9 + 0.3);
  EXPECT_GT(WorstCoverage(sparse, 12.0), 3.5);
}

// Both forms of the listed-face filter keep the same points in order: a
// point 3 above a listed face survives a reach of 3, not 2; a face behind the
// point (negative line parameter) always passes; no listed face keeps nothing.
TEST(SupportRegionBranches, KeepPointsHittingFacesBothForms) {
  core::Mesh m = support_test::Box(V3(0, 0, 0), V3(4, 4, 1));
  int top = -1;
  for (int f = 0; f < static_cast<int>(m.GetFaceCount()); ++f)
    if (m.GetFaceNormals()[f].z > 0.99 && top < 0) top = f;
  ASSERT_GE(top, 0);
  const V3 c = (m.GetCorner(top, 0) + m.GetCorner(top, 1) + m.GetCorner(top, 2)) / 3.0;
  const V3 above(c.x, c.y, 4.0), below(c.x, c.y, -2.0), aside(20, 20, 4);
  const struct {
    const char* name;
    printing::IndexList faces;
    double reach;
    printing::PointList expect;
  } cases[] = {{"reach 2", {top}, 2.0, {below}},
               {"reach 3", {top}, 3.0, {above, below}},
               {"no faces", {}, 3.0, {}},
               {"bad index skipped", {-1, 99999, top}, 3.0, {above, below}}};
  for (const auto& k : cases) {
    printing::PointList a{above, aside, below}, b = a;
    SupportArea::KeepPointsHittingFaces(m, a, k.faces, V3(0, 0, -1), k.reach);
    SupportArea::KeepPointsHittingFacesByCopy(m, b, k.faces, V3(0, 0, -1), k.reach);
    EXPECT_EQ(a, k.expect) << k.name;
    EXPECT_EQ(b, k.expect) << k.name;
  }
}

// Parameter record rules and the generator's set-up: radius, tip geometry and
// the template meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "core/mesh/solid_check.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

// Table-driven: each row applies one setter to default parameters and reads one value back. The
// outer p is never changed, so it still holds the defaults for the last check.
TEST(SupportGenerationParams, SettersClampAndNormalise) {
  SupportGenerationParams p;
  struct Case {
    const char* name;
    std::function<void(SupportGenerationParams&)> set;
    // Integer fields are read back through double as well, so one expected column and one
    // tolerance serve all rows.
    std::function<double(const SupportGenerationParams&)> get;
    double expected;
  };
  // The angle limit is stored as a cosine and clamped in degrees first: 60 gives 0.5, -5 becomes 0
  // and gives 1.0, and 90 becomes 89.9, so the cosine stays above zero.
  const std::vector<Case> cases = {
      {"bend 30", [](auto& q) { q.SetSupportSmallestBendAngle(30); }, [](auto& q) { return q.supportSmallestBendAngle; }, 45},
      {"bend 90", [](auto& q) { q.SetSupportSmallestBendAngle(90); }, [](auto& q) { return q.supportSmallestBendAngle; }, 89.9},
      {"limit 60", [](auto& q) { q.SetShapeAngleLimit(60); }, [](auto& q) { return q.shapeAngleLimitCos; }, 0.5},
      {"limit -5", [](auto& q) { q.SetShapeAngleLimit(-5); }, [](auto& q) { return q.shapeAngleLimitCos; }, 1.0},
      {"limit 90", [](auto& q) { q.SetShapeAngleLimit(90); }, [](auto& q) { return q.shapeAngleLimitCos; },
       std::cos(89.9 * 3.1415926535897 / 180)},
      {"simplify 7", [](auto& q) { q.SetSimplifyRootPart(7); }, [](auto& q) { return double(q.simplifyRootPart); }, 2},
      {"simplify -1", [](auto& q) { q.SetSimplifyRootPart(-1); }, [](auto& q) { return double(q.simplifyRootPart); }, 0},
      {"enclosure 5", [](auto& q) { q.SetSupportTopEnclosure(5); }, [](auto& q) { return double(q.supportTopEnclosure); }, 1},
      {"enclosure -3", [](auto& q) { q.SetSupportTopEnclosure(-3); }, [](auto& q) { return double(q.supportTopEnclosure); }, 0},
      {"sample type 9", [](auto& q) { q.SetBaseSampleType(9); }, [](auto& q) { return double(q.baseSampleType); }, 1},
      {"width ratio 2", [](auto& q) { q.SetSupportWidthSmallestRatio(2); }, [](auto& q) { return q.supportWidthSmallestRatio; }, 0.9},
      {"narrow length -1", [](auto& q) { q.SetSupportSmallestNarrowLength(-1); }, [](auto& q) { return q.supportSmallestNarrowLength; }, 0},
      {"tolerance 1.5", [](auto& q) { q.SetSupportTopConnectToleranceRatio(1.5); }, [](auto& q) { return q.supportTopConnectToleranceRatio; }, 1},
      {"factor 0", [](auto& q) { q.SetSupportNarrowRegionFactor(0); }, [](auto& q) { return q.supportNarrowRegionFactor; }, 0.1},
      {"interval 0", [](auto& q) { q.SetShapeFindIntervalAngle(0); }, [](auto& q) { return q.shapeFindIntervalAngle; }, 1},
      {"max angle 60", [](auto& q) { q.SetShapeFindMaxAngle(60); }, [](auto& q) { return q.shapeFindMaxAngle; }, 45},
      {"connect length", [](auto& q) { q.SetTopLengthLimit(5); }, [](auto& q) { return q.supportTopConnectLength; }, 1.0},
      {"ratio limit", [](auto& q) { q.SetPointRatioLimit(-2); }, [](auto& q) { return q.minClearanceRatio; }, 0},
      {"base mode", [](auto& q) { q.SetBaseMode(-4); }, [](auto& q) { return double(q.baseBuildMode); }, 0},
  };
  for (const auto& c : cases) {
    // A fresh object per row keeps one setter's effect out of the next row's result.
    SupportGenerationParams q;
    c.set(q);
    EXPECT_NEAR(c.get(q), c.expected, 1e-12) << c.name;
  }
  // The getter turns the stored cosine back into degrees; the default of 0.717 reads as about
  // 44.2.
  EXPECT_NEAR(p.GetShapeAngleLimit(), std::acos(0.717) * 180 / 3.1415926535897, 1e-9);
}

TEST(SupportGenerationParams, TablesAndSwitches) {
  SupportGenerationParams p;
  p.AddWidthRatioLengthZone(2, 5, 0.5);
  p.AddWidthRatioLengthZone(5, 5, 0.7);  // empty range: ignored
  p.AddWidthRatioLengthZone(6, 4, 0.9);
  ASSERT_EQ(p.widthRatioLengthZones.size(), 1u);
  p.AddWidthRatioLengthZone(3, 4, 0.25);  // overlaps: the later zone wins
  // 3.5 lies in both zones and takes the later ratio, while 2.5 lies only in the first and keeps
  // 0.5. Length 5 falls in neither, as a zone excludes its upper end, so the ratio is the neutral
  // 1.0.
  EXPECT_EQ(p.GetWidthRatio(3.5), 0.25);
  EXPECT_EQ(p.GetWidthRatio(2.5), 0.5);
  EXPECT_EQ(p.GetWidthRatio(5), 1.0);

  p.SetSupportTopLength(2);
  // The reset puts a standard table in place of the zones added above; the bounds expected below,
  // 5 and 200, are checked for a top length of 2.
  p.ResetWidthRatioZones();
  ASSERT_EQ(p.widthRatioLengthZones.size(), 3u);
  EXPECT_EQ(p.widthRatioLengthZones[0].minLength, 5);
  EXPECT_EQ(p.widthRatioLengthZones[2].maxLength, 200);

  // The upper angle is cut to 90. The first zone becomes 80 to 90, while the second would start at
  // 95, above its own cut end, and is not stored.
  p.AddAngleZone(80, 120, 0.3);
  p.AddAngleZone(95, 120, 0.3);
  ASSERT_EQ(p.bendAngleRatios.size(), 1u);
  EXPECT_EQ(p.bendAngleRatios[0].maxAngle, 90);

  // Per-type ratios and the bend table exclude each other.
  p.SetBendRatios(0.5, 0.5, 0.5);
  // The ratios set while the per-type table is off have no effect on the lookup, which answers
  // 1.0.
  EXPECT_EQ(p.GetBendRatio(0), 1.0);
  p.EnableAngleZones(true);
  p.EnableBendRatioTable(true);
  EXPECT_FALSE(p.useBendAngleRatios);
  ASSERT_EQ(p.typeWidthRatios.size(), 9u);
  // With the table on, ratios are clamped to 0..1: 2.0 reads back as 1.0 and -1.0 as 0.0. The
  // three arguments show up at types 0, 1 and 8; type 9 is past the nine entries and gets 1.0.
  p.SetBendRatios(0.4, 2.0, -1.0);
  EXPECT_EQ(p.GetBendRatio(0), 0.4);
  EXPECT_EQ(p.GetBendRatio(1), 1.0);
  EXPECT_EQ(p.GetBendRatio(8), 0.0);
  EXPECT_EQ(p.GetBendRatio(9), 1.0);
  p.EnableAngleZones(true);
  EXPECT_FALSE(p.useTypeWidthRatios);

  // Copies are deep.
  SupportGenerationParams copy(p);
  copy.widthRatioLengthZones.clear();
  copy.bendAngleRatios.clear();
  EXPECT_EQ(p.widthRatioLengthZones.size(), 3u);
  EXPECT_EQ(p.bendAngleRatios.size(), 1u);
  // Self-assignment must leave the object as it was, here with its tables already emptied.
  copy = copy;
  EXPECT_TRUE(copy.widthRatioLengthZones.empty());
}

TEST(SupportGenerationSetup, RadiusStepAndTipFromParameters) {
  struct Case {
    double xy, z, width, radius, d, dz;
  };
  // The expected steps fit d = 2 * radius + 0.025 * xy and dz = d * z / xy: for the second row 0.6
  // + 0.05 = 0.65, then 0.65 * 1 / 2 = 0.325. In the third row the radius comes out below the
  // requested width, 0.2625 instead of 0.45.
  for (const Case& c : {Case{5, 5, 0.45, 0.45, 1.025, 1.025}, Case{2, 1, 0.3, 0.3, 0.65, 0.325},
                        Case{1, 1, 0.45, 0.2625, 0.55, 0.55}}) {
    SupportGeneration g;
    SupportGenerationParams p;
    p.SetPWFResolutionXY(c.xy);
    p.SetPWFResolutionZ(c.z);
    p.SetSupportWidth(c.width);
    g.InitSupportGeneration(p);
    EXPECT_NEAR(g.supportRadius, c.radius, 1e-12);
    EXPECT_NEAR(g.templateStep.x, c.d, 1e-12);
    EXPECT_NEAR(g.templateStep.z, c.dz, 1e-12);
    EXPECT_NEAR(g.footSplitLength, 4 * c.z, 1e-12);
  }
  // No explicit set-up call: a newly constructed generator already carries the values for default
  // parameters.
  SupportGeneration g;
  EXPECT_NEAR(g.tipEndRatio, 0.16, 1e-12);
  EXPECT_NEAR(g.topCompensation, 0.2, 1e-12);
  // A compensation that would end the cone below zero radius is cut.
  SupportGenerationParams p;
  // The default pair fits end ratio = 0.3 - 0.7 * compensation, since 0.3 - 0.14 = 0.16. That
  // reaches zero at 0.3 / 0.7, about 0.4286, and the cut stays 0.1 below it, at about 0.3286.
  p.SetSupportTopCompensation(2.0);
  g.InitSupportGeneration(p);
  EXPECT_NEAR(g.topCompensation, 0.3 / 0.7 - 0.1, 1e-12);
  EXPECT_GT(g.tipEndRatio, 0);
}

TEST(SupportGenerationSetup, TemplatesHaveTheirCountsAndAreSound) {
  SupportGeneration g;
  // A closed triangle mesh without handles has 2 * V - 4 faces, which ties each pair of counts
  // together: 2 * 506 - 4 = 1008, 2 * 26 - 4 = 48, and 2 * 302 - 4 = 600 for the ball.
  EXPECT_EQ(g.rodTemplate.GetVertexCount(), 506);
  EXPECT_EQ(g.rodTemplate.GetFaceCount(), 1008u);
  EXPECT_TRUE(core::CheckSolid(g.rodTemplate).IsSolid());
  EXPECT_EQ(g.tubeTemplate.GetVertexCount(), 26);
  EXPECT_EQ(g.tubeTemplate.GetFaceCount(), 48u);
  EXPECT_TRUE(core::CheckSolid(g.tubeTemplate).IsSolid());

  // Ball only with the enclosure switch.
  EXPECT_EQ(g.ballTemplate.GetVertexCount(), 0);
  SupportGenerationParams p;
  p.SetSupportTopEnclosure(1);
  g.InitSupportGeneration(p);
  EXPECT_EQ(g.ballTemplate.GetVertexCount(), 302);
  EXPECT_EQ(g.ballTemplate.GetFaceCount(), 600u);
  // Switching the enclosure off and setting up again keeps the ball built earlier, so a filled
  // ball template does not mean that the switch is on.
  p.SetSupportTopEnclosure(0);
  g.InitSupportGeneration(p);
  EXPECT_EQ(g.ballTemplate.GetVertexCount(), 302);
  EXPECT_EQ(g.jointTemplates.size(), 9u);
}

// Boundary edges of an open template: directed edges without their twin.
std::vector<std::pair<int, int>> OpenEdges(const core::Mesh& m, bool& manifold) {
  std::map<std::pair<int, int>, int> count;
  const auto& f = m.GetFaces();
  // Faces are a flat index list, three per triangle, and each triangle adds its edges in winding
  // order.
  for (std::size_t t = 0; t < f.size(); t += 3)
    for (int e = 0; e < 3; ++e) ++count[{f[t + e], f[t + (e + 1) % 3]}];
  manifold = true;
  std::vector<std::pair<int, int>> open;
  for (const auto& [e, n] : count) {
    // The same directed edge used twice means that two triangles lie on the same side of it or
    // that their windings disagree. Neighbours with consistent winding run a shared edge in
    // opposite directions.
    if (n > 1) manifold = false;
    if (!count.count({e.second, e.first})) open.push_back(e);
  }
  return open;
}

TEST(SupportGenerationSetup, JointTemplatesMatchTheirTable) {
  // The three tables depend on each other: with 12 edges per open circle, a joint has 2 * V - 14 -
  // 10 * arms triangles. Template 0 gives 84 - 14 - 20 = 50 and template 8 gives 192 - 14 - 50 =
  // 128.
  const int vertices[9] = {42, 41, 59, 77, 41, 58, 59, 77, 96};
  const int triangles[9] = {50, 48, 74, 100, 48, 72, 74, 100, 128};
  const int arms[9] = {2, 2, 3, 4, 2, 3, 3, 4, 5};
  // Two different sizes share the same tables, because radius and step move the vertices but leave
  // the counts alone.
  for (const auto& [xy, z, width] : {std::make_tuple(5.0, 5.0, 0.45), std::make_tuple(2.0, 1.0, 0.3)}) {
    SupportGeneration g;
    SupportGenerationParams p;
    p.SetPWFResolutionXY(xy);
    p.SetPWFResolutionZ(z);
    p.SetSupportWidth(width);
    g.InitSupportGeneration(p);
    // The repeated set-up checks that templates are replaced; appending would leave more than
    // nine.
    g.InitSupportGeneration(p);
    ASSERT_EQ(g.jointTemplates.size(), 9u);
    for (int t = 0; t < 9; ++t) {
      const core::Mesh& m = g.jointTemplates[static_cast<std::size_t>(t)];
      EXPECT_EQ(m.GetVertexCount(), vertices[t]) << "template " << t;
      EXPECT_EQ(static_cast<int>(m.GetFaceCount()), triangles[t]) << "template " << t;
      bool manifold = false;
      const auto open = OpenEdges(m, manifold);
      EXPECT_TRUE(manifold) << "template " << t;
      // One bottom circle and one top circle per arm, all open edges on them.
      EXPECT_EQ(static_cast<int>(open.size()), 12 * (1 + arms[t])) << "template " << t;
      for (const auto& e : open) {
        // Both ends must lie on the same level, so an open edge running up the side wall fails
        // even if its ends touch both circles.
        const double za = m.GetVertex(e.first).z, zb = m.GetVertex(e.second).z;
        EXPECT_TRUE((za == 0 && zb == 0) || (std::fabs(za - g.templateStep.z) < 1e-12 &&
                                             std::fabs(zb - g.templateStep.z) < 1e-12))
            << "template " << t;
      }
    }
  }
  // Seam points of the right-angle seam with r = 0.45 and s = 1.
  SupportGeneration g;
  // The points follow x = y = r * cos(a), z = r * (cos(a) + sin(a)) for a from -30 to 120 degrees
  // in steps of 30. At 30 degrees that is 0.3897 and 0.3897 + 0.225 = 0.6147.
  const std::vector<V3> seam = {{0.3897, 0.3897, 0.1647}, {0.45, 0.45, 0.45}, {0.3897, 0.3897, 0.6147},
                                {0.225, 0.225, 0.6147},   {0, 0, 0.45},       {-0.225, -0.225, 0.1647}};
  for (const V3& s : seam) {
    bool found = false;
    // Vertex order is left open, so the whole list is searched; the 1e-4 tolerance absorbs the
    // four-decimal rounding of the table.
    for (const V3& v : g.jointTemplates[0].GetVertices()) found = found || (v - s).Length() < 1e-4;
    EXPECT_TRUE(found) << s.x << " " << s.y << " " << s.z;
  }
}

}  // namespace

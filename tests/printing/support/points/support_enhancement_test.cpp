// Enhancement points on the band above lowest points and suspended regions,
// their sequential and parallel drivers, and special surfaces.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::IndexList;
using printing::SupportArea;
using support_test::V3;

namespace {


// A finely divided sphere lifted to `lift`: its bottom rings lie well
// within the 0.5 band above the pole.
core::Mesh LiftedSphere(const V3& centre, double radius) {
  core::Mesh m;
  core::MakeSphereMesh(centre, radius, m, 48, 48);
  support_test::Prepare(m);
  return m;
}

// Two lifted spheres (two lowest points) beside a lifted plate (one
// suspended region).
core::Mesh SpheresAndPlate() {
  core::Mesh m = LiftedSphere(V3(0, 0, 8), 3.0);
  m.Append(LiftedSphere(V3(10, 0, 7), 2.0));
  core::Mesh plate = support_test::Box(V3(-4, 8, 6), V3(4, 14, 7));
  m.Append(plate);
  support_test::Prepare(m);
  return m;
}

void ExpectSameTrunks(const std::vector<SupportArea::SuspendedSurfaceSupportTrunk>& a,
                      const std::vector<SupportArea::SuspendedSurfaceSupportTrunk>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].type, b[i].type) << what << " " << i;
    EXPECT_EQ(a[i].points, b[i].points) << what << " " << i;
    EXPECT_EQ(a[i].feet, b[i].feet) << what << " " << i;
    EXPECT_EQ(a[i].directions, b[i].directions) << what << " " << i;
    EXPECT_EQ(a[i].pointFlags, b[i].pointFlags) << what << " " << i;
  }
}

}  // namespace

TEST(SupportEnhancement, LowestPointBandPointsLieOnTheDownFacingSkin) {
  const V3 centre(0, 0, 8);
  support_test::AnalysedMesh an(LiftedSphere(centre, 3.0));
  SupportArea& a = an.area;
  a.SetLowestPointEnhancement(false);
  a.MarkLowestPoint();
  ASSERT_EQ(a.GetLowestPoints().size(), 1u);
  const int apex = a.GetLowestPoints()[0];
  a.SetInternalSupportSpacing(0.3);
  core::Mesh scratch;
  a.CalculateEnhancementPoints(apex, scratch);
  ASSERT_EQ(a.GetEnhancementTrunks().size(), 1u);
  const auto& t = a.GetEnhancementTrunks()[0];
  EXPECT_EQ(t.type, 5);
  ASSERT_FALSE(t.points.empty());
  ASSERT_EQ(t.feet.size(), t.points.size());
  ASSERT_EQ(t.directions.size(), t.points.size());
  ASSERT_EQ(t.pointFlags.size(), t.points.size());
  for (std::size_t i = 0; i < t.points.size(); ++i) {
    const V3& p = t.points[i];
    // On the sphere's skin within the band above the pole.
    EXPECT_GE(p.z, 5.0 - 1e-9);
    EXPECT_LE(p.z, 5.5 + 1e-9);
    EXPECT_NEAR((p - centre).Length(), 3.0, 0.02);
    EXPECT_LT(t.directions[i].z, 0.0);
    // Nothing of the part below: the foot is on the platform.
    EXPECT_EQ(t.feet[i], V3(p.x, p.y, 0));
    EXPECT_TRUE(t.pointFlags[i]);
  }
  // The band is the cut bottom cap: nothing above z = 5.5 is left.
  for (const V3& v : scratch.GetVertices()) EXPECT_LE(v.z, 5.5 + 1e-9);

  // A feature whose band faces are all marked gives no trunk.
  an.mesh.SetMarkedFaces(std::vector<bool>(an.mesh.GetFaceCount(), true));
  core::Mesh scratch2;
  a.CalculateEnhancementPoints(apex, scratch2);
  EXPECT_EQ(a.GetEnhancementTrunks().size(), 1u);
  SupportArea::SuspendedSurfaceSupportTrunk slot;
  slot.type = 3;
  a.EnhancementPointsForTrunk(apex, scratch2, slot);
  EXPECT_EQ(slot.type, 3);
}

TEST(SupportEnhancement, SequentialAndParallelDriversAgree) {
  support_test::AnalysedMesh an(SpheresAndPlate());
  SupportArea& a = an.area;
  a.SetLowestPointEnhancement(false);
  a.MarkSuspendedFace();
  a.MarkLowestPoint();
  const std::size_t features = a.GetLowestPoints().size() + a.GetSuspendedRegions().size();
  ASSERT_FALSE(a.GetSuspendedRegions().empty());
  a.SetInternalSupportSpacing(0.5);
  // The trunk forms test faces against the critical angle, the sequential
  // ones against 90 degrees; at 90 both keep the same faces.
  a.SetCriticalAngle(90.0);
  a.GenerateEnhancementPoints();
  const auto sequential = a.GetEnhancementTrunks();
  // At most one trunk per feature, lowest points first, then regions.
  ASSERT_FALSE(sequential.empty());
  EXPECT_LE(sequential.size(), features);
  std::size_t points = 0;
  for (const auto& t : sequential) {
    EXPECT_EQ(t.type, 5);
    points += t.points.size();
  }
  EXPECT_GT(points, 0u);
  // The parallel driver keeps one slot per feature; those whose band was
  // empty are default trunks, the others are the sequential driver's.
  for (int threads : {1, 16}) {
    a.GetEnhancementTrunks().clear();
    a.SetParallelTimes(threads);
    a.ParallelGenerateEnhancementPoints();
    const auto& slots = a.GetEnhancementTrunks();
    EXPECT_EQ(slots.size(), features);
    std::vector<SupportArea::SuspendedSurfaceSupportTrunk> filled;
    for (const auto& t : slots) {
      if (t.type == 5) filled.push_back(t);
      else EXPECT_TRUE(t.type == 0 && t.points.empty());
    }
    ExpectSameTrunks(sequential, filled, "threads " + std::to_string(threads));
  }
  // A second call appends a second set.
  a.ParallelGenerateEnhancementPoints();
  EXPECT_EQ(a.GetEnhancementTrunks().size(), 2 * features);
}

// Every band empty: the sequential driver makes no trunk, the parallel one a
// default trunk per lowest point.
TEST(SupportEnhancement, EmptyBandsGiveDefaultTrunksInTheParallelDriver) {
  support_test::AnalysedMesh an(SpheresAndPlate());
  SupportArea& a = an.area;
  a.SetLowestPointEnhancement(false);
  a.MarkLowestPoint();
  ASSERT_FALSE(a.GetLowestPoints().empty());
  an.mesh.SetMarkedFaces(std::vector<bool>(an.mesh.GetFaceCount(), true));
  a.GenerateEnhancementPoints();
  EXPECT_TRUE(a.GetEnhancementTrunks().empty());
  a.SetParallelTimes(4);
  a.ParallelGenerateEnhancementPoints();
  ASSERT_EQ(a.GetEnhancementTrunks().size(), a.GetLowestPoints().size() + a.GetSuspendedRegions().size());
  for (const auto& t : a.GetEnhancementTrunks()) {
    EXPECT_EQ(t.type, 0);
    EXPECT_TRUE(t.points.empty() && t.feet.empty() && t.directions.empty() && t.pointFlags.empty());
  }
}

TEST(SupportEnhancement, SpecialSurfaces) {
  core::Mesh m;
  auto tri = [&](V3 a, V3 b, V3 c) {
    const int k = m.GetVertexCount();
    m.AddVertex(a);
    m.AddVertex(b);
    m.AddVertex(c);
    m.AddFace(k, k + 1, k + 2);
  };
  tri(V3(0, 0, 1.0), V3(0, 1, 1.2), V3(1, 0, 1.1));               // 0 down, level within 0.2: special
  tri(V3(3, 0, 1.0), V3(3, 1, 1.2000001), V3(4, 0, 1.1));         // 1 just too steep: not special
  tri(V3(6, 0, 2), V3(6, 1, 2), V3(7, 0, 2));                     // 2 straight down: special
  tri(V3(9, 0, 0), V3(9.01, 0, 0), V3(9, 0, 0.01));               // 3 tiny vertical: special
  tri(V3(12, 0, 0), V3(13, 0, 0), V3(14, 0, 0));                  // 4 zero normal: special
  tri(V3(20, 0, 0), V3(21, 0, 0), V3(22, 0, 0));                  // 5 zero normal, marked
  tri(V3(30, 0, 0), V3(31, 0, 0.5), V3(30, 1, 0));                // 6 faces up: not special
  support_test::Prepare(m);
  support_test::AnalysedMesh an(m);
  std::vector<bool> marks(an.mesh.GetFaceCount(), false);
  marks[5] = true;
  an.mesh.SetMarkedFaces(marks);
  ASSERT_LT(an.mesh.GetFaceNormals()[0].z, 0.0);
  ASSERT_LT(an.mesh.GetFaceNormals()[1].z, 0.0);

  std::vector<IndexList> regions{{99}};
  const auto lines = support_test::LoggedLines(
      [&] {
        an.area.CalculateSpecialSurface(regions);
        an.area.CalculateSpecialSurface(regions);
      },
      "CalculateSpecialSurface = ");
  const std::vector<IndexList> once = {{0}, {2}, {3}, {4}};
  ASSERT_EQ(regions.size(), 9u);
  for (std::size_t i = 0; i < once.size(); ++i) {
    EXPECT_EQ(regions[1 + i], once[i]);
    EXPECT_EQ(regions[5 + i], once[i]);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("= 5"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("= 9"), std::string::npos) << lines[1];
}

TEST(SupportEnhancement, SpecialSurfaceRegionsFollowEdges) {
  // A flat down-facing square (two triangles sharing an edge) and a third
  // flat triangle touching it at one corner only.
  core::Mesh m;
  m.AddVertex(0, 0, 3);
  m.AddVertex(1, 0, 3);
  m.AddVertex(1, 1, 3);
  m.AddVertex(0, 1, 3);
  m.AddVertex(2, 1, 3);
  m.AddVertex(2, 2, 3);
  m.AddFace(0, 2, 1);
  m.AddFace(0, 3, 2);
  m.AddFace(2, 5, 4);
  support_test::Prepare(m);
  support_test::AnalysedMesh an(m);
  std::vector<IndexList> regions;
  an.area.CalculateSpecialSurface(regions);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0], (IndexList{0, 1}));
  EXPECT_EQ(regions[1], (IndexList{2}));
}

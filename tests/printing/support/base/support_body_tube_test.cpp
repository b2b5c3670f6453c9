// The tube mesher's two foot twins and the hit sorter, which no support body
// step calls.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/mesh_checks.h"
#include "printing/support/base/support_body_mesher.h"

namespace {

using printing::BodyPoint;
using printing::BodyRing;
using printing::BodyRingList;
using printing::SupportBodyMesher;

BodyRing Ring(double r, double z, int n = 8) {
  BodyRing ring;
  for (int i = 0; i < n; ++i) ring.emplace_back(r * std::cos(2 * M_PI * i / n), r * std::sin(2 * M_PI * i / n), z);
  return ring;
}

// Area of the regular n-gon of circumradius r.
double Ngon(double r, int n = 8) { return 0.5 * n * r * r * std::sin(2 * M_PI / n); }

// Volume of a frustum between two similar regular n-gons.
double Frustum(double r0, double r1, double h) {
  const double a0 = Ngon(r0), a1 = Ngon(r1);
  return h / 3 * (a0 + a1 + std::sqrt(a0 * a1));
}

// A column of radius 1 from z0 + 2 down to z0 in three rings: on the platform
// (z0 = 0) no foot ring is added; above it a foot ring of the form's radius
// footDrop lower closes the tube. Every triangle is three new vertices; the
// soup's signed volume is the solid's (outward faces).
TEST(SupportBodyTube, TubeFootTwinsTable) {
  const double footDrop = 0.2, tip = 0.6, D = 1.4;
  struct Case {
    const char* name;
    bool tipFoot;
    double z0;
    size_t triangles;
    double volume;
  };
  const std::vector<Case> cases = {
      {"onPlatform", false, 0.0, 48, 2 * Ngon(1)},
      {"onPlatformTip", true, 0.0, 48, 2 * Ngon(1)},
      {"raisedFootD", false, 1.0, 64, 2 * Ngon(1) + Frustum(1, D / 2, footDrop)},
      {"raisedFootTip", true, 1.0, 64, 2 * Ngon(1) + Frustum(1, tip / 2, footDrop)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupportBodyMesher mesher;
    mesher.SetSegments(8);
    mesher.SetFootDrop(footDrop);
    mesher.SetTipDiameter(tip);
    const BodyRingList rings{Ring(1, c.z0 + 2), Ring(1, c.z0 + 1), Ring(1, c.z0)};
    core::Mesh mesh;
    mesh.AddVertex(BodyPoint(9, 9, 9));  // the counter starts at the vertex count
    int32_t counter = 1;
    if (c.tipFoot) mesher.MeshTubeWithTipFoot(mesh, rings, counter);
    else mesher.MeshTubeWithFoot(mesh, rings, counter, D);
    ASSERT_EQ(mesh.GetFaceCount(), c.triangles);
    EXPECT_EQ(mesh.GetVertexCount(), 1 + 3 * c.triangles);
    EXPECT_EQ(counter, static_cast<int32_t>(mesh.GetVertexCount()));
    EXPECT_NEAR(mesh_checks::SignedVolume(mesh), c.volume, 1e-9);
    double lowest = 1e9;
    for (const BodyPoint& p : mesh.GetVertices()) lowest = std::min(lowest, p.z);
    EXPECT_NEAR(lowest, c.z0 > 0 ? c.z0 - footDrop : 0.0, 1e-12);
  }
}

// Distances ascending with their faces, a distance equal to its predecessor
// dropped (the first of equal ones kept); a missing face index becomes -1.
TEST(SupportBodyTube, SortHitsTable) {
  struct Case {
    const char* name;
    std::vector<double> d;
    std::vector<int32_t> f;
    std::vector<double> wantD;
    std::vector<int32_t> wantF;
  };
  const std::vector<Case> cases = {
      {"shuffled", {3.5, 0.5, 2.0}, {7, 8, 9}, {0.5, 2.0, 3.5}, {8, 9, 7}},
      {"equalDistances", {2.0, 1.0, 2.0, 1.0}, {4, 5, 6, 7}, {1.0, 2.0}, {5, 4}},
      {"fewerFaces", {2.0, 1.0}, {4}, {1.0, 2.0}, {-1, 4}},
      {"empty", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> d = c.d;
    std::vector<int32_t> f = c.f;
    printing::SortHits(d, f);
    EXPECT_EQ(d, c.wantD);
    EXPECT_EQ(f, c.wantF);
  }
}

}  // namespace

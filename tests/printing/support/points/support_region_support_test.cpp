// Support points of single face regions: triage, the ring calculation and the
// parallel loop over regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "printing/support/points/parallel_bodies.h"
#include "support_fixtures.h"

using printing::SupportArea;
using support_test::V3;
using Trunk = SupportArea::SuspendedSurfaceSupportTrunk;

namespace {

// Largest xy distance from a sample of the rectangle [x0, x1] x [y0, y1]
// (0.25 mm grid) to its nearest support point.
double WorstCoverage(const Trunk& t, double x0, double y0, double x1, double y1) {
  double worst = 0.0;
  for (double x = x0; x <= x1 + 1e-9; x += 0.25)
    for (double y = y0; y <= y1 + 1e-9; y += 0.25) {
      double best = 1e9;
      for (const V3& p : t.points) best = std::min(best, std::hypot(p.x - x, p.y - y));
      worst = std::max(worst, best);
    }
  return worst;
}

// Every point is stored with a foot, a normal and a flag, lies on the
// underside plane z, inside the footprint, and stands on the platform.
void ExpectStandingOnPlatform(const Trunk& t, double z, double x0, double y0, double x1, double y1) {
  ASSERT_EQ(t.feet.size(), t.points.size());
  ASSERT_EQ(t.directions.size(), t.points.size());
  ASSERT_EQ(t.pointFlags.size(), t.points.size());
  for (std::size_t i = 0; i < t.points.size(); ++i) {
    const V3& p = t.points[i];
    EXPECT_NEAR(p.z, z, 1e-9);
    EXPECT_GE(p.x, x0 - 1e-9);
    EXPECT_LE(p.x, x1 + 1e-9);
    EXPECT_GE(p.y, y0 - 1e-9);
    EXPECT_LE(p.y, y1 + 1e-9);
    EXPECT_EQ(t.feet[i], V3(p.x, p.y, 0.0));
    EXPECT_NEAR(t.directions[i].z, -1.0, 1e-9);
  }
}

}  // namespace

// Triage of the bottom of a lifted box of side `side`: kind 1 suspended, 0
// auxiliary. T = max(4 * 0.9^2, 2.0) = 3.24.
TEST(SupportRegionSupport, TriageByAreaKindAndRegionCount) {
  struct Case {
    const char* name;
    double side;
    int kind;
    std::size_t regionCount;
    int expectPoints;  // -1: at least one (the ring calculation, told by lowestZ)
    int type;
    double lowestZ;
  };
  const double s08 = std::sqrt(0.8);
  const Case cases[] = {
      {"tiny suspended: one point", 0.2, 1, 1, 1, 2, 1000000.0},
      {"auxiliary, down area <= T: nothing", 1.0, 0, 1, 0, 0, 0.0},
      {"auxiliary, area <= 2T: one point", 2.0, 0, 1, 1, 5, 0.0},
      {"auxiliary large: rings", 10.0, 0, 1, -1, 5, 1000000.0},
      {"suspended 0.8 with many regions: one point", s08, 1, 1001, 1, 2, 1000000.0},
      {"suspended 0.8 with 1000 regions: rings", s08, 1, 1000, -1, 2, 5.0},
      {"suspended large: rings", 10.0, 1, 1, -1, 2, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support_test::AnalysedMesh am(support_test::Box(V3(0, 0, 5), V3(c.side, c.side, 8)));
    const Trunk t = am.area.CalculateRegionSupport(am.DownFaces(), c.kind, c.regionCount);
    if (c.expectPoints == 0) {
      EXPECT_TRUE(t.points.empty());
      continue;
    }
    if (c.expectPoints == 1) {
      ASSERT_EQ(t.points.size(), 1u);
      EXPECT_EQ(t.pointFlags, std::vector<bool>{true});
    } else {
      EXPECT_GE(t.points.size(), 1u);
    }
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.extraValue2, c.lowestZ);
    ExpectStandingOnPlatform(t, 5.0, 0, 0, c.side, c.side);
    if (c.kind == 0) {
      EXPECT_EQ(t.enhancementHeight, 0.0);
    }
  }
}

// The coverage rule for a large underside: every sample within internal
// spacing + boundary offset (4.9 mm) of a support top, for the normal, the
// large (footprint exactly at the limit: pixel size doubled) and the very
// large tracing paths, with and without the enhancement spacing.
TEST(SupportRegionSupport, LargeUndersideIsCoveredOnEveryTracingPath) {
  // Suspended bounds are widened by 4 enhancement spacings (1 mm): 18 x 18.
  const struct {
    const char* name;
    double largeArea;
    bool enhancement;
    int kind;
  } cases[] = {
      {"suspended", 1000.0, true, 1},          {"suspended large", 324.0, true, 1},
      {"suspended very large", 80.0, true, 1}, {"suspended no enhancement", 1000.0, false, 1},
      {"auxiliary", 1000.0, true, 0},          {"auxiliary very large", 20.0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support_test::AnalysedMesh am(support_test::Box(V3(0, 0, 5), V3(10, 10, 8)));
    am.area.SetLargeRegionArea(c.largeArea);
    am.area.SetLowestPointEnhancement(c.enhancement);
    const Trunk t = am.area.CalculateRegionSupport(am.DownFaces(), c.kind, 1);
    ASSERT_FALSE(t.points.empty());
    ExpectStandingOnPlatform(t, 5.0, 0, 0, 10, 10);
    const double worst = WorstCoverage(t, 0, 0, 10, 10);
    EXPECT_LE(worst, 4.9) << "worst coverage distance " << worst;
    // Suspended points keep the minimum spacing among themselves.
    if (c.kind == 1) {
      for (std::size_t i = 0; i < t.points.size(); ++i)
        for (std::size_t j = i + 1; j < t.points.size(); ++j)
          EXPECT_GE((t.points[i] - t.points[j]).Length(), am.area.GetMinimumLowestPointSpacing());
    }
  }
}

// A ring spacing below one pixel still ends (each inset removes a pixel).
TEST(SupportRegionSupport, RingSpacingBelowThePixelSizeEnds) {
  support_test::AnalysedMesh am(support_test::Box(V3(0, 0, 5), V3(2, 2, 8)));
  am.area.SetLowestPointEnhancementSpacing(0.01);
  const Trunk t = am.area.CalculateRegionSupport(am.DownFaces(), 1, 1);
  ASSERT_FALSE(t.points.empty());
  ExpectStandingOnPlatform(t, 5.0, 0, 0, 2, 2);
  EXPECT_LE(WorstCoverage(t, 0, 0, 2, 2), 4.9);
}

// Regions that must get nothing: every face carries the no-support bit, or
// the underside lies on the platform (every foot within 0.001 of its point).
TEST(SupportRegionSupport, NoSupportFacesAndPlatformRegionsGetNothing) {
  {
    support_test::AnalysedMesh am(support_test::Box(V3(0, 0, 5), V3(10, 10, 8)));
    const printing::IndexList down = am.DownFaces();
    am.area.SetNoSupportFaces(std::vector<int>(down.begin(), down.end()));
    am.area.SetMesh(&am.mesh);
    for (int kind : {0, 1}) EXPECT_TRUE(am.area.CalculateRegionSupport(down, kind, 1).points.empty()) << kind;
    // Small too: the single-point path has no accepted face to stand on.
    support_test::AnalysedMesh small(support_test::Box(V3(0, 0, 5), V3(0.2, 0.2, 8)));
    const printing::IndexList sd = small.DownFaces();
    small.area.SetNoSupportFaces(std::vector<int>(sd.begin(), sd.end()));
    small.area.SetMesh(&small.mesh);
    EXPECT_TRUE(small.area.CalculateRegionSupport(sd, 1, 1).points.empty());
  }
  for (int kind : {0, 1}) {
    support_test::AnalysedMesh am(support_test::Box(V3(0, 0, 0), V3(10, 10, 3)));
    EXPECT_TRUE(am.area.CalculateRegionSupport(am.DownFaces(), kind, 1).points.empty()) << kind;
  }
}

// Half of a plate's underside carries the no-support bit: points stand only
// under the other half, and the single point of a small region is the
// accepted centroid nearest to the mean of the accepted centroids.
TEST(SupportRegionSupport, NoSupportPatchIsAvoided) {
  core::Mesh m;
  const int n = 10;  // 10 x 10 grid of 1 mm cells at z 5, a box body above
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) m.AddVertex(x, y, 5.0);
  printing::IndexList underside;
  std::vector<int> patch;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int v = y * (n + 1) + x;
      for (int k = 0; k < 2; ++k) {
        if (x < n / 2) patch.push_back(static_cast<int>(m.GetFaceCount()));
        underside.push_back(static_cast<int>(m.GetFaceCount()));
        if (k == 0) m.AddFace(v, v + n + 1, v + 1);
        else m.AddFace(v + 1, v + n + 1, v + n + 2);
      }
    }
  core::Mesh top;
  core::MakeBoxMesh(core::BoundingBox(V3(0, 0, 6), V3(n, n, 7)), top);
  m.Append(top);
  support_test::Prepare(m);
  support_test::AnalysedMesh am(m);
  am.area.SetNoSupportFaces(patch);
  am.area.SetMesh(&am.mesh);
  const Trunk t = am.area.CalculateRegionSupport(underside, 1, 1);
  ASSERT_FALSE(t.points.empty());
  for (const V3& p : t.points) EXPECT_GE(p.x, 5.0 - 1e-9);
}

// A tiny underside of two faces, one barred: the single point is the centroid
// of the other (the reference is the mean of the accepted centroids only).
TEST(SupportRegionSupport, SinglePointIsTheAcceptedCentroid) {
  support_test::AnalysedMesh am(support_test::Box(V3(0, 0, 5), V3(0.2, 0.2, 8)));
  const printing::IndexList down = am.DownFaces();
  ASSERT_EQ(down.size(), 2u);
  am.area.SetNoSupportFaces({down[0]});
  am.area.SetMesh(&am.mesh);
  const Trunk t = am.area.CalculateRegionSupport(down, 1, 1);
  ASSERT_EQ(t.points.size(), 1u);
  const V3 c = (am.mesh.GetCorner(down[1], 0) + am.mesh.GetCorner(down[1], 1) + am.mesh.GetCorner(down[1], 2)) / 3.0;
  EXPECT_NEAR((t.points[0] - c).Length(), 0.0, 1e-12);
  EXPECT_EQ(t.feet[0], V3(c.x, c.y, 0));
}

// A wall seen edge-on from below: points along its edges every 0.1, thinned
// at the ring spacing, with normal (0, 0, -1) and the centre flag.
TEST(SupportRegionSupport, EdgeOnRegionIsSampledAlongItsEdges) {
  core::Mesh m;
  m.AddVertex(0, 0, 5);
  m.AddVertex(3, 0, 5);
  m.AddVertex(3, 0, 6);
  m.AddVertex(0, 0, 6);
  m.AddFace(0, 1, 2);
  m.AddFace(0, 2, 3);
  support_test::Prepare(m);
  support_test::AnalysedMesh am(m);
  const Trunk t = am.area.CalculateRegionSupport({0, 1}, 1, 1);
  ASSERT_GT(t.points.size(), 1u);
  EXPECT_EQ(t.type, 2);
  for (std::size_t i = 0; i < t.points.size(); ++i) {
    EXPECT_EQ(t.directions[i], V3(0, 0, -1));
    EXPECT_TRUE(t.pointFlags[i]);
    EXPECT_NEAR(t.points[i].y, 0.0, 1e-12);
    EXPECT_EQ(t.feet[i], V3(t.points[i].x, t.points[i].y, 0));
    for (std::size_t j = i + 1; j < t.points.size(); ++j)
      EXPECT_GE((t.points[i] - t.points[j]).Length(), 0.5 - 1e-9);
  }
}

// The loop over regions gives the same trunks at parallelism 1 and 16.
TEST(SupportRegionSupport, ParallelLoopIsIndependentOfThreadCount) {
  auto run = [](int threads) {
    support_test::AnalysedMesh am(support_test::Torus(), true);
    am.area.SetParallelTimes(threads);
    std::vector<printing::IndexList> regions;
    am.area.FindSuspendedRegions(regions);
    // An empty region stays an empty trunk.
    regions.push_back({});
    auto kinds = std::make_shared<std::vector<int>>(regions.size(), 1);
    printing::ParallelCalculateSupportPoints body(&am.area, &am.mesh, kinds, regions);
    printing::RunParallelBody(am.area, static_cast<int>(regions.size()), body);
    return *body.trunks;
  };
  const std::vector<Trunk> a = run(1), b = run(16);
  ASSERT_EQ(a.size(), b.size());
  std::size_t points = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].points, b[i].points);
    EXPECT_EQ(a[i].feet, b[i].feet);
    EXPECT_EQ(a[i].pointFlags, b[i].pointFlags);
    EXPECT_EQ(a[i].faces, b[i].faces);
    points += a[i].points.size();
  }
  EXPECT_TRUE(a.back().points.empty());
  EXPECT_GT(points, 0u);
}

TEST(SupportRegionSupport, LargeRegionIsIndependentOfThreadCount) {
  // A finely cut lifted sphere: its lower half as one region of some 20k
  // faces (sloped and near-vertical), plus faces looking up, repeats and
  // numbers that name no face, so that the per-face terms and the box are
  // worked out in parallel over every kind of entry.
  core::Mesh sphere;
  core::MakeSphereMesh(V3(0, 0, 10), 4.0, sphere, 200, 101);
  support_test::AnalysedMesh am(sphere, true);
  am.mesh.BuildAdjacency(false, false);
  printing::IndexList region;
  const auto& normals = am.mesh.GetFaceNormals();
  for (int f = 0; f < static_cast<int>(am.mesh.GetFaceCount()); ++f)
    if (normals[f].z < 0.1 || f % 997 == 0) region.push_back(f);
  region.push_back(-1);
  region.push_back(static_cast<int>(am.mesh.GetFaceCount()) + 5);
  region.push_back(region.front());
  ASSERT_GT(region.size(), 16384u);
  for (int kind : {0, 1}) {
    auto run = [&](int threads) {
      core::SetMaxParallelism(threads);
      return am.area.CalculateRegionSupport(region, kind, 1);
    };
    const Trunk one = run(1);
    EXPECT_FALSE(one.points.empty()) << kind;
    for (int threads : {4, 16}) {
      const Trunk many = run(threads);
      EXPECT_EQ(one.points, many.points) << kind << " at " << threads;
      EXPECT_EQ(one.feet, many.feet) << kind << " at " << threads;
      EXPECT_EQ(one.directions, many.directions) << kind << " at " << threads;
      EXPECT_EQ(one.pointFlags, many.pointFlags) << kind << " at " << threads;
      EXPECT_EQ(one.faces, many.faces) << kind << " at " << threads;
      EXPECT_EQ(one.extraValue2, many.extraValue2) << kind << " at " << threads;
    }
  }
  core::SetMaxParallelism(1);
}

// Region samplers on small lifted plates: ring walks with trunks, overhang
// and silhouette rings, silhouette and thin-wall cells, vertex-region
// samplers and outline projection cells.
#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::IndexList;
using printing::PointList;
using printing::SupportArea;
using support_test::V3;

namespace {


// Only x and y are compared, so callers check z on their own. The rectangle grows by tol on every
// side: with 0, 6, 0, 4 and tol 0.2, x may run from -0.2 to 6.2.
bool InRect(const V3& p, double x0, double x1, double y0, double y1, double tol) {
  return p.x >= x0 - tol && p.x <= x1 + tol && p.y >= y0 - tol && p.y <= y1 + tol;
}

}  // namespace

TEST(SupportSamplers, RingTrunksStandEveryLayerOfTheRegion) {
  // Two plates over the same rectangle: every ring point gives one trunk
  // under each plate, the upper one standing on the lower plate.
  core::Mesh m = support_test::Box(V3(0, 0, 5), V3(6, 4, 6));
  m.Append(support_test::Box(V3(0, 0, 8), V3(6, 4, 9)));
  support_test::Prepare(m);
  support_test::AnalysedMesh an(m, true);
  SupportArea& a = an.area;
  const IndexList down = an.DownFaces();
  // Two triangles for the underside of each of the two plates. With fewer, the equal counts
  // expected further down would say nothing about stacked layers.
  ASSERT_EQ(down.size(), 4u);
  PointList points;
  std::vector<SupportArea::SupportTrunk> trunks;
  a.SampleRegionRingTrunks(down, points, trunks, false, false, 0.1, true);
  ASSERT_FALSE(points.empty());
  ASSERT_FALSE(trunks.empty());
  int lower = 0, upper = 0;
  for (const auto& t : trunks) {
    EXPECT_EQ(t.type, 4);
    EXPECT_TRUE(InRect(t.topPoint, 0, 6, 0, 4, 1e-9));
    EXPECT_NEAR(t.direction.z, -1.0, 1e-9);
    // The height of the top tells the plates apart. A top at 5 hangs under the lower plate and its
    // foot reaches the platform at 0; a top at 8 hangs under the upper plate and its foot stops at
    // 6, the top of the lower one.
    if (std::fabs(t.topPoint.z - 5) < 1e-9) {
      ++lower;
      EXPECT_NEAR(t.footPoint.z, 0.0, 1e-9);
    } else {
      ASSERT_NEAR(t.topPoint.z, 8.0, 1e-9);
      ++upper;
      EXPECT_NEAR(t.footPoint.z, 6.0, 1e-9);
    }
    EXPECT_DOUBLE_EQ(t.footPoint.x, t.topPoint.x);
  }
  // Both plates cover the same rectangle, so a ring point that finds one underside must find the
  // other as well.
  EXPECT_EQ(lower, upper);
  // The ring points themselves stay flat at z 0; heights appear only in the trunks.
  for (const V3& p : points) EXPECT_EQ(p.z, 0.0);

  // Outside region mode with auxiliary faces off nothing is accepted.
  a.SetAuxiliaryFace(false);
  // Both lists still hold the first call's results, which would blur the two emptiness checks
  // below.
  trunks.clear();
  points.clear();
  a.SampleRegionRingTrunks(down, points, trunks, false, false, 0.1, false);
  // Points must still come out, so the empty trunk list shows that candidates were refused, not
  // that nothing was sampled.
  EXPECT_FALSE(points.empty());
  EXPECT_TRUE(trunks.empty());
}

TEST(SupportSamplers, RegionModeTrunksCarryTheRegion) {
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(6, 4, 6)), true);
  SupportArea& a = an.area;
  const IndexList down = an.DownFaces();
  PointList points;
  std::vector<SupportArea::SupportTrunk> trunks;
  // The fifth argument is what selects region mode: the trunks come out as type 2 here, against
  // type 4 in the stacked-plate test.
  a.SampleRegionRingTrunks(down, points, trunks, false, true, 0.1, false);
  ASSERT_FALSE(trunks.empty());
  for (const auto& t : trunks) {
    EXPECT_EQ(t.type, 2);
    EXPECT_EQ(t.extraValue2, 5.0);
    EXPECT_FALSE(t.faces.empty());
    // Stops on an empty list, since the loop over extraPoints would otherwise pass without
    // checking a single height.
    ASSERT_FALSE(t.extraPoints.empty());
    for (const V3& c : t.extraPoints) EXPECT_NEAR(c.z, 5.0, 1e-9);
    EXPECT_FALSE(t.enhancementFaces.empty());
  }
}

TEST(SupportSamplers, SpacingsBelowOnePixelStillEnd) {
  // Spacings far below the pixel size would give zero pixel steps, which
  // divide and never shrink the image.
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(3, 2, 6)), true);
  SupportArea& a = an.area;
  // With 0.2 as the pixel size, 0.01 is a twentieth of a pixel, which becomes 0 as a whole number
  // of pixels.
  a.SetBoundarySupportSpacing(0.01);
  a.SetInternalSupportSpacing(0.01);
  a.SetCurrentSupportSpacing(0.01);
  PointList points;
  std::vector<SupportArea::SupportTrunk> trunks;
  a.SampleRegionRingTrunks(an.DownFaces(), points, trunks, false, true, 0.2, false);
  EXPECT_FALSE(trunks.empty());
  PointList rings{V3(99, 99, 99)};
  a.SampleOverhangRings(rings, 0.2);
  EXPECT_FALSE(rings.empty());
  a.SampleSilhouetteRings(an.mesh, rings, 0.2);
  EXPECT_FALSE(rings.empty());
}

TEST(SupportSamplers, OverhangAndSilhouetteRingsReplaceThePoints) {
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(6, 4, 6)), true);
  SupportArea& a = an.area;
  // The seed lies far outside the plate. A sampler that appended would leave it in the list, and
  // 99 fails both the rectangle check and the z check.
  PointList pts{V3(99, 99, 99)};
  a.SampleOverhangRings(pts, 0.1);
  ASSERT_GT(pts.size(), 4u);
  for (const V3& p : pts) {
    EXPECT_TRUE(InRect(p, 0, 6, 0, 4, 0.2)) << p.x << " " << p.y;
    EXPECT_EQ(p.z, 0.0);
  }
  PointList sil{V3(99, 99, 99)};
  a.SampleSilhouetteRings(an.mesh, sil, 0.1);
  ASSERT_FALSE(sil.empty());
  for (const V3& p : sil) EXPECT_TRUE(InRect(p, 0, 6, 0, 4, 0.2));
  core::Mesh empty;
  // sil still holds the rings of the previous call, so an empty result proves that a mesh without
  // geometry clears the list too.
  a.SampleSilhouetteRings(empty, sil, 0.1);
  EXPECT_TRUE(sil.empty());
}

// A strip of a part, 1.5 mm wide, narrower than twice the 0.9 offset: the whole-part
// samplers leave the record with offset 0 (the rendering only when a thin-wall
// thickness is set); the given-mesh form drops its inset for the call only.
TEST(SupportSamplers, NarrowPartsClearTheRecordsOffset) {
  // Each sampler gets a freshly built part, because a cleared offset stays in the area and would
  // spoil the next case. ASSERT_EQ leaves a function with a void return, so sample has to return
  // void as well; a failure there ends only the one case.
  const auto run = [](const char* name, auto sample) {
    support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(1.5, 12, 6)), true);
    SupportArea& a = an.area;
    // An inset of 0.9 from both long sides takes 1.8 from a width of 1.5, so nothing of the strip
    // would be left.
    ASSERT_EQ(a.GetBoundaryOffset(), 0.9) << name;
    return sample(an, a);
  };
  run("silhouette cells", [](support_test::AnalysedMesh&, SupportArea& a) {
    PointList pts;
    a.SampleSilhouetteCells(pts, 0.1);
    EXPECT_EQ(a.GetBoundaryOffset(), 0.0);
    ASSERT_FALSE(pts.empty());
    for (const V3& p : pts) EXPECT_TRUE(InRect(p, 0, 1.5, 0, 12, 0.11));
    // With the lattice on, lattice points come first and cells holding one
    // give no centroid.
    a.SetCellSamplingOnly(false);
    // This second call starts with the offset already at 0, as the first one left it.
    PointList withLattice;
    a.SampleSilhouetteCells(withLattice, 0.1);
    EXPECT_GE(withLattice.size(), pts.size());
  });
  run("mesh silhouette cells", [](support_test::AnalysedMesh& an, SupportArea& a) {
    PointList pts;
    a.SampleMeshSilhouetteCells(an.mesh, pts, 0.1);
    EXPECT_EQ(a.GetBoundaryOffset(), 0.9);
    EXPECT_FALSE(pts.empty());
  });
  run("thin-wall cells", [](support_test::AnalysedMesh&, SupportArea& a) {
    PointList hits, lower, dirs;
    a.SampleThinWallCells(hits, lower, dirs);
    EXPECT_EQ(a.GetBoundaryOffset(), 0.0);
  });
  run("thin-wall rendering without a thickness", [](support_test::AnalysedMesh&, SupportArea& a) {
    a.RenderThinWallRegions();
    EXPECT_EQ(a.GetBoundaryOffset(), 0.9);
  });
  run("thin-wall rendering", [](support_test::AnalysedMesh&, SupportArea& a) {
    a.SetThinWallThickness(0.5);
    a.RenderThinWallRegions();
    EXPECT_EQ(a.GetBoundaryOffset(), 0.0);
  });
  // A wide part keeps its offset.
  support_test::AnalysedMesh wide(support_test::Box(V3(0, 0, 5), V3(8, 12, 6)), true);
  // Here 8 - 1.8 leaves 6.2 of the width after the inset, so there is no reason to drop it.
  PointList pts;
  wide.area.SampleSilhouetteCells(pts, 0.1);
  EXPECT_EQ(wide.area.GetBoundaryOffset(), 0.9);
}

TEST(SupportSamplers, ThinWallCellsLiftOntoThinPlatesOnly) {
  struct Case {
    double plate, setting;
    bool found;
  } cases[] = {{0.2, 0.5, true}, {2.0, 0.5, false}, {0.2, 0.0, false}};
  // A 0.2 plate is thin for a setting of 0.5 and a 2.0 plate is not. A setting of 0 turns the
  // search off, even for the 0.2 plate.
  for (const Case& c : cases) {
    support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(8, 6, 5 + c.plate)), true);
    SupportArea& a = an.area;
    a.SetThinWallThickness(c.setting);
    PointList hits, lower, dirs;
    a.SampleThinWallCells(hits, lower, dirs);
    EXPECT_EQ(!hits.empty(), c.found) << c.plate << " " << c.setting;
    // The three lists run in parallel, and the loop below indexes lower and dirs with positions
    // from hits.
    ASSERT_EQ(lower.size(), hits.size());
    ASSERT_EQ(dirs.size(), hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
      // The thin plate spans z 5 to 5.2, so this also tells its underside from its top.
      EXPECT_NEAR(hits[i].z, 5.0, 1e-6);
      EXPECT_TRUE(InRect(hits[i], 0, 8, 0, 6, 1e-6));
      EXPECT_NEAR(lower[i].z, 0.0, 1e-9);
      EXPECT_EQ(dirs[i], V3(0, 0, -1));
    }
    // Samples closer than half the boundary spacing were merged.
    for (std::size_t i = 0; i < hits.size(); ++i)
      for (std::size_t j = i + 1; j < hits.size(); ++j)
        EXPECT_GE(std::hypot(hits[i].x - hits[j].x, hits[i].y - hits[j].y), 0.5 * a.GetBoundarySupportSpacing());
    a.RenderThinWallRegions();
  }
}

TEST(SupportSamplers, VertexRegionSamplers) {
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(9, 5, 6)), true);
  SupportArea& a = an.area;
  IndexList all;
  for (int v = 0; v < an.mesh.GetVertexCount(); ++v) all.push_back(v);
  // An ordinary region, an empty one, and one whose indices all lie outside the mesh. Each must
  // keep its own slot in the output, so that results can be matched to regions by position.
  const std::vector<IndexList> regions{all, {}, {-4, 1000}};
  std::vector<PointList> pts, nrm;
  a.SampleRegionLattice(regions, pts, nrm, true);
  ASSERT_EQ(pts.size(), 3u);
  ASSERT_EQ(nrm.size(), 3u);
  EXPECT_FALSE(pts[0].empty());
  EXPECT_TRUE(pts[1].empty() && pts[2].empty() && nrm[1].empty() && nrm[2].empty());
  EXPECT_EQ(nrm[0].size(), pts[0].size());
  // insert reports false for a pair already present, so a lattice point placed twice at exactly
  // the same x and y is caught.
  std::set<std::pair<double, double>> seen;
  for (const V3& p : pts[0]) EXPECT_TRUE(seen.insert({p.x, p.y}).second) << p.x << " " << p.y;

  // A thin diagonal strip: Poisson samples survive only near its vertices.
  core::Mesh strip;
  for (int i = 0; i <= 10; ++i) strip.AddVertex(i, i, 5);
  support_test::AnalysedMesh sa(strip, true);
  IndexList diag;
  for (int v = 0; v <= 10; ++v) diag.push_back(v);
  std::vector<PointList> p1, n1, p2, n2;
  sa.area.SampleRegionPoissonDisk({diag, {}}, 20, p1, n1, 0.5);
  // The same region sampled without the empty neighbour must give identical points: a region's
  // samples may not depend on what else is in the list.
  sa.area.SampleRegionPoissonDisk({diag}, 20, p2, n2, 0.5);
  ASSERT_EQ(p1.size(), 2u);
  EXPECT_TRUE(p1[1].empty());
  ASSERT_FALSE(p1[0].empty());
  EXPECT_EQ(p1[0], p2[0]);
  for (const V3& s : p1[0]) {
    // Neighbouring vertices are about 1.41 apart, so a point on the diagonal is at most 0.71 from
    // one. The corner (10, 0) of the bounding square is 7.07 from its nearest vertex (5, 5), and
    // samples there must have been dropped.
    double best = 1e9;
    for (int i = 0; i <= 10; ++i) best = std::min(best, std::hypot(s.x - i, s.y - i));
    EXPECT_LT(best, 1.0);
  }

  const int div[3] = {1, 1, 1};
  std::vector<PointList> vp, vn;
  sa.area.SampleRegionVoxelCentroids({diag, {}}, div, vp, vn);
  ASSERT_EQ(vp.size(), 2u);
  EXPECT_EQ(vp[0].size(), 2u);  // the cell borders split the unit box in two
  EXPECT_EQ(vn[0].size(), vp[0].size());
  EXPECT_TRUE(vp[1].empty());
}

TEST(SupportSamplers, OutlineProjectionCellsCoverTheSilhouette) {
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(20, 12, 6)), true);
  SupportArea& a = an.area;
  // Unlike the ring samplers, this one appends: the seed must survive in front of the new points.
  PointList pts{V3(-7, -7, -7)};
  a.SampleOutlineProjectionCells(pts, 0.1);
  ASSERT_GT(pts.size(), 4u);
  EXPECT_EQ(pts[0], V3(-7, -7, -7));
  // Starts after the seed, which lies outside the rectangle and is not at z 0.
  for (std::size_t i = 1; i < pts.size(); ++i) {
    EXPECT_TRUE(InRect(pts[i], 0, 20, 0, 12, 0.11));
    EXPECT_EQ(pts[i].z, 0.0);
  }
  // An equal seed and a second run must reproduce the list exactly, in values and in order.
  PointList again{V3(-7, -7, -7)};
  a.SampleOutlineProjectionCells(again, 0.1);
  EXPECT_EQ(again, pts);
}

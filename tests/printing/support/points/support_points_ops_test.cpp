// Support-area operations that no pipeline stage calls: the B-spline sampler,
// the flat-run points inside regions, and the walk bounded by the distance to
// a list of points.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "core/mesh/primitive_shapes.h"
#include "core/mesh_checks.h"
#include "core/test_meshes.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/rect_lattice.h"
#include "printing/support/points/support_area.h"
#include "tests/printing/support/points/support_fixtures.h"

namespace {

using printing::IndexList;
using printing::PointList;
using printing::SupportArea;
using support_test::Slab;
using support_test::V3;

V3 Centroid(const core::Mesh& m, int f) { return (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0; }

// Uniform cubic B-spline: control points on a line at equal steps give points
// moving linearly along it; over a regular polygon of radius R every segment
// starts at radius R (4 + 2 cos(2 pi / n)) / 6 and ends where the next one
// starts. The index lists follow the halves (the closing segment leads).
TEST(SupportPointsOps, SampleBSplineCurveTable) {
  PointList octagon;
  for (int i = 0; i < 8; ++i) octagon.emplace_back(3 * std::cos(i * M_PI / 4), 3 * std::sin(i * M_PI / 4), 2.0);
  PointList line;
  for (int i = 0; i < 6; ++i) line.emplace_back(i * 2.0, 1.0, 0.5);
  struct Case {
    const char* name;
    PointList control;
    bool closed;
    double step;
    size_t points;
    IndexList first, second;  // empty second: not checked
  };
  IndexList octFirst, octSecond;
  for (int k = 35; k < 40; ++k) octFirst.push_back(k);  // segment 7
  for (int k = 0; k < 15; ++k) octFirst.push_back(k);   // segments 0..2
  for (int k = 15; k < 35; ++k) octSecond.push_back(k);
  IndexList lineSecond;
  for (int k = 0; k < 15; ++k) lineSecond.push_back(k);  // h = 3: segments 0..1 go to the first list
  IndexList lineFirst;
  for (int k = 0; k < 10; ++k) lineFirst.push_back(k);
  lineSecond.erase(lineSecond.begin(), lineSecond.begin() + 10);
  const std::vector<Case> cases = {
      {"closedOctagon", octagon, true, 0.25, 40, octFirst, octSecond},
      {"openLine", line, false, 0.25, 15, lineFirst, lineSecond},
      {"openThreePoints", PointList(line.begin(), line.begin() + 3), false, 0.25, 0, {}, {}},
      {"zeroStep", octagon, true, 0.0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexList first{}, second{};
    const PointList out = SupportArea::SampleBSplineCurve(c.control, first, second, c.closed, c.step);
    ASSERT_EQ(out.size(), c.points);
    if (!c.points) continue;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    const int per = 5;  // t = 0, 0.25, 0.5, 0.75, 1
    for (size_t k = 0; k < out.size(); ++k) {
      const int seg = static_cast<int>(k) / per;
      const double t = (k % per) * 0.25;
      EXPECT_NEAR(out[k].z, c.control[0].z, 1e-12);
      if (c.closed) {
        if (k % per == 0) {
          const double r = 3 * (4 + 2 * std::cos(M_PI / 4)) / 6;
          EXPECT_NEAR(std::hypot(out[k].x, out[k].y), r, 1e-12) << k;
        }
        if (k % per == per - 1 && k + 1 < out.size()) {
          EXPECT_NEAR(out[k].x, out[k + 1].x, 1e-12);
          EXPECT_NEAR(out[k].y, out[k + 1].y, 1e-12);
        }
      } else {
        EXPECT_NEAR(out[k].x, 2.0 * (seg + 1 + t), 1e-12) << k;
        EXPECT_NEAR(out[k].y, 1.0, 1e-12);
      }
    }
  }
}

// Runs of flat overhang faces: a run closes at a face labelled 1 or not an
// overhang face; a face with corners at different heights is passed over;
// a closed run of at most five faces with an area in (0, 10) gives one point
// at the mean of its centroids, pointing down. An open run at the end gives
// nothing.
TEST(SupportPointsOps, FlatRunSupportPointsTable) {
  core::Mesh m = Slab();
  const int nf = static_cast<int>(m.GetFaceCount());
  std::vector<bool> over(nf, false);
  for (int f = 0; f < 192; ++f) over[f] = true;
  int side = -1, underTop = -1;  // a box side face and a box underside face
  for (int f = 192; f < nf; ++f) {
    const auto& n = m.GetFaceNormals()[f];
    if (side < 0 && std::fabs(n.z) < 1e-9) side = f;
    if (underTop < 0 && n.z < -0.5) underTop = f;
  }
  ASSERT_GE(side, 0);
  ASSERT_GE(underTop, 0);
  over[side] = true;      // an overhang face that is not flat
  over[underTop] = true;  // flat, area 12
  std::vector<int32_t> labels(nf, 0);
  labels[50] = 1;
  m.SetOverhangFaces(over);
  m.SetFaceLabels(labels);
  SupportArea a;
  a.SetMesh(&m);
  const int stop = 195 == side ? 196 : 195;  // some box face that is no overhang
  ASSERT_FALSE(over[stop]);

  struct Case {
    const char* name;
    IndexList region;
    std::vector<IndexList> runs;  // the runs that give a point
  };
  const std::vector<Case> cases = {
      {"fourThenStop", {0, 1, 2, 3, stop}, {{0, 1, 2, 3}}},
      {"sixIsTooMany", {0, 1, 2, 3, 4, 5, stop}, {}},
      {"labelClosesTwoRuns", {40, 41, 50, 60, 61, 62, stop}, {{40, 41}, {60, 61, 62}}},
      {"steepFacePassedOver", {10, side, 11, stop}, {{10, 11}}},
      {"tooLarge", {underTop, stop}, {}},
      {"openAtTheEnd", {20, 21, 22}, {}},
      {"empty", {}, {}},
  };
  std::vector<IndexList> regions;
  for (const Case& c : cases) regions.push_back(c.region);
  std::vector<PointList> points(1), directions(1);  // appended to
  std::vector<IndexList> faces(1);
  a.FlatRunSupportPoints(regions, points, directions, faces);
  ASSERT_EQ(points.size(), cases.size() + 1);
  ASSERT_EQ(directions.size(), cases.size() + 1);
  ASSERT_EQ(faces.size(), cases.size() + 1);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const PointList& p = points[k + 1];
    ASSERT_EQ(p.size(), c.runs.size());
    IndexList all;
    for (size_t r = 0; r < c.runs.size(); ++r) {
      V3 mean(0, 0, 0);
      for (int f : c.runs[r]) mean += Centroid(m, f);
      mean = mean / static_cast<double>(c.runs[r].size());
      EXPECT_NEAR((p[r] - mean).Length(), 0.0, 1e-12);
      EXPECT_EQ(directions[k + 1][r].z, -1.0);
      all.insert(all.end(), c.runs[r].begin(), c.runs[r].end());
    }
    EXPECT_EQ(faces[k + 1], all);
  }
}

// The radius walk against a brute-force flood over the slab: from the start
// faces through downward faces with an edge within r of a point in xy, where
// an edge whose nearest point is an end vertex exactly (s = 0 or 1) counts as
// 100 away.
TEST(SupportPointsOps, CollectFacesWithinRadiusOfPointsMatchesAFlood) {
  core::Mesh m = Slab();
  SupportArea a;
  a.SetMesh(&m);
  a.SetEnhancedAngle(45);
  a.SetLowestPointEnhancementHeight(1.0);
  a.SetLowestPointEnhancementSpacing(0.25);

  const auto& F = m.GetFaces();
  const auto& P = m.GetVertices();
  std::map<std::pair<int, int>, std::vector<int>> edgeFaces;
  for (int f = 0; f < 192; ++f)
    for (int k = 0; k < 3; ++k) {
      const int u = F[3 * f + k], v = F[3 * f + (k + 1) % 3];
      edgeFaces[{std::min(u, v), std::max(u, v)}].push_back(f);
    }
  const auto edgeDistance = [&](const V3& p, const V3& a, const V3& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double s = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    if (s == 0.0 || s == 1.0) return 100.0;
    const double t = std::clamp(s, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
  };
  const auto near = [&](int f, const PointList& pts, double r) {
    for (int k = 0; k < 3; ++k)
      for (const V3& p : pts)
        if (edgeDistance(p, P[F[3 * f + k]], P[F[3 * f + (k + 1) % 3]]) <= r) return true;
    return false;
  };
  const auto flood = [&](const PointList& pts, const IndexList& starts, double r) {
    std::set<int> seen(starts.begin(), starts.end()), taken = seen;
    std::vector<int> queue(starts.begin(), starts.end());
    while (!queue.empty()) {
      const int f = queue.back();
      queue.pop_back();
      for (int k = 0; k < 3; ++k) {
        const int u = F[3 * f + k], v = F[3 * f + (k + 1) % 3];
        for (int g : edgeFaces[{std::min(u, v), std::max(u, v)}]) {
          if (!seen.insert(g).second) continue;
          if (!pts.empty() && near(g, pts, r)) {
            taken.insert(g);
            queue.push_back(g);
          }
        }
      }
    }
    return taken;
  };
  struct Case {
    const char* name;
    PointList points;
    IndexList starts;
    double circles;  // r = circles x 0.25
  };
  const std::vector<Case> cases = {
      {"onePointSmall", {{1.3, 1.1, 5}}, {2 * (2 * 12 + 2)}, 1},
      {"onePointWide", {{3.1, 2.2, 5}}, {2 * (4 * 12 + 6)}, 4},
      {"twoPointsBridged", {{1.1, 1.1, 5}, {2.6, 1.2, 5}, {4.1, 1.3, 5}}, {2 * (2 * 12 + 2)}, 2},
      {"twoPointsApart", {{0.6, 0.6, 5}, {5.4, 3.4, 5}}, {2 * (1 * 12 + 1)}, 1},
      // A point exactly on a grid vertex: its own edges count as 100 away.
      {"pointOnAVertex", {{2.0, 2.0, 5}}, {2 * (4 * 12 + 4)}, 0.4},
      {"noPoints", {}, {0, 1}, 4},
      {"noStarts", {{1, 1, 5}}, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.SetConcentricCirclesNum(c.circles);
    IndexList result{999};
    a.CollectFacesWithinRadiusOfPoints(c.points, c.starts, result);
    const std::set<int> got(result.begin(), result.end());
    EXPECT_EQ(got.size(), result.size());
    EXPECT_EQ(got, flood(c.points, c.starts, c.circles * 0.25));
    if (std::string(c.name) == "pointOnAVertex") {
      EXPECT_EQ(result, c.starts);
    }
    if (std::string(c.name) == "onePointWide") {
      EXPECT_GT(result.size(), 10u);
    }
  }
}


// Two flat patches, [0, 4] x [0, 2] (faces 0..15) and [10, 13] x [5, 8]
// (faces 16..33), each a grid of 1 mm cells at z 5.
core::Mesh TwoPatches() {
  core::Mesh m;
  const auto patch = [&](double x0, double y0, int nx, int ny) {
    const int base = static_cast<int>(m.GetVertexCount());
    for (int y = 0; y <= ny; ++y)
      for (int x = 0; x <= nx; ++x) m.AddVertex(x0 + x, y0 + y, 5.0);
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const int v = base + y * (nx + 1) + x;
        m.AddFace(v, v + nx + 1, v + 1);
        m.AddFace(v + 1, v + nx + 1, v + nx + 2);
      }
  };
  patch(0, 0, 4, 2);
  patch(10, 5, 3, 3);
  support_test::Prepare(m);
  return m;
}

// Each edge-connected component of the listed faces gets the lattice of its
// own bounding rectangle (the settings' spacings and inset, half the gap as
// clearance) and as many zero normals; components come in the order of their
// smallest face; repeated and out-of-range indices are ignored.
TEST(SupportPointsOps, ComponentLatticePointsTable) {
  core::Mesh m = TwoPatches();
  SupportArea a;
  a.SetMesh(&m);
  a.SetBoundarySupportSpacing(0.8);
  a.SetInternalSupportSpacing(1.3);
  a.SetBoundaryOffset(0.3);
  const auto lattice = [&](double maxX, double minX, double maxY, double minY, double gap) {
    PointList out;
    printing::RectLattice(maxX, minX, maxY, minY).SamplePoints(out, 0.8, 1.3, gap * 0.5, 0.3);
    return out;
  };
  struct Case {
    const char* name;
    IndexList faces;
    double gap;
    std::vector<PointList> expected;
  };
  IndexList both;
  for (int f = 33; f >= 0; --f) both.push_back(f);
  both.push_back(5);
  both.push_back(999);
  IndexList half{0, 1, 2, 3, 8, 9, 10, 11};  // the left two cells of each row: x in [0, 2]
  const std::vector<Case> cases = {
      {"bothPatches", both, 0.4, {lattice(4, 0, 2, 0, 0.4), lattice(13, 10, 8, 5, 0.4)}},
      {"leftHalfOfOne", half, 0.0, {lattice(2, 0, 2, 0, 0.0)}},
      {"secondOnly", {20, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33}, 1.0,
       {lattice(13, 10, 8, 5, 1.0)}},
      {"nothing", {}, 0.4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PointList> points(1), normals(1);  // appended to
    a.ComponentLatticePoints(c.faces, points, normals, c.gap);
    ASSERT_EQ(points.size(), c.expected.size() + 1);
    ASSERT_EQ(normals.size(), c.expected.size() + 1);
    for (size_t k = 0; k < c.expected.size(); ++k) {
      ASSERT_FALSE(c.expected[k].empty());
      ASSERT_EQ(points[k + 1].size(), c.expected[k].size()) << k;
      for (size_t i = 0; i < c.expected[k].size(); ++i)
        EXPECT_NEAR((points[k + 1][i] - c.expected[k][i]).Length(), 0.0, 1e-12);
      ASSERT_EQ(normals[k + 1].size(), c.expected[k].size());
      for (const V3& n : normals[k + 1]) EXPECT_EQ(n, V3(0, 0, 0));
    }
  }
}


// A part 10 deep along y whose underside is z 10 for x < 0.5 and steps down to
// z 9.5 beyond: the step is a vertical wall facing -x, edge-connected to the
// underside. Profile (x, z), counter-clockwise, extruded over y in [-5, 5].
core::Mesh SteppedPart() {
  const std::vector<std::pair<double, double>> profile = {{-5, 10}, {0.5, 10}, {0.5, 9.5},
                                                          {5, 9.5},  {5, 12},  {-5, 12}};
  core::Mesh m;
  const int n = static_cast<int>(profile.size());
  for (const double y : {-5.0, 5.0})
    for (const auto& [x, z] : profile) m.AddVertex(x, y, z);
  // Winds (a, b, c) so that its normal agrees with `want`.
  const auto add = [&](int a, int b, int c, const V3& want) {
    const V3 nrm = (m.GetVertex(b) - m.GetVertex(a)).Cross(m.GetVertex(c) - m.GetVertex(a));
    if (nrm.Dot(want) >= 0) m.AddFace(a, b, c);
    else m.AddFace(a, c, b);
  };
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    const V3 out(profile[j].second - profile[i].second, 0, profile[i].first - profile[j].first);
    add(i, j, n + j, out);
    add(i, n + j, n + i, out);
  }
  for (const int k : {1, 2, 3}) {  // fan from (5, 12), valid for this profile
    add(4, (4 + k + 1) % n, (4 + k + 2) % n, V3(0, -1, 0));
    add(n + 4, n + (4 + k + 1) % n, n + (4 + k + 2) % n, V3(0, 1, 0));
  }
  add(4, 5, 0, V3(0, -1, 0));
  add(n + 4, n + 5, n, V3(0, 1, 0));
  support_test::Prepare(m);
  return m;
}

// A kept candidate on the underside goes when a steep wall within the
// boundary offset (beyond 0.1) has a neighbour reaching more than 0.3 below
// it; candidates without keep always stay.
TEST(SupportPointsOps, FilterSkeletonLinePointsTable) {
  core::Mesh m = SteppedPart();
  ASSERT_EQ(m.GetFaceCount(), 20u);
  ASSERT_TRUE(mesh_checks::IsClosedManifold(m));
  ASSERT_NEAR(mesh_checks::SignedVolume(m), 10 * (5.5 * 2 + 4.5 * 2.5), 1e-9);
  core::MeshRayTree tree;
  tree.Build(m);
  struct Case {
    const char* name;
    double x;  // candidate at (x, 0, 10)
    bool keep;
    double offset;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"wallWithinOffset", 0.0, true, 0.6, true},
      {"wallBeyondOffset", 0.0, true, 0.45, false},
      {"wallTooClose", 0.45, true, 0.6, false},
      {"notKept", 0.0, false, 0.6, false},
      {"farFromTheWall", -3.0, true, 0.6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupportArea a;
    a.SetMesh(&m);
    a.SetRayTree(&tree);
    a.SetKdtreeIntersect(true);
    a.SetBoundaryOffset(c.offset);
    printing::SupportCandidate near, far;
    near.topPoint = V3(c.x, 0, 10);
    near.keep = c.keep;
    far.topPoint = V3(-4, 3, 10);
    far.keep = true;
    a.GetSupportPoints() = {far, near, far};
    a.FilterSkeletonLinePoints();
    const auto& left = a.GetSupportPoints();
    ASSERT_EQ(left.size(), c.removed ? 2u : 3u);
    if (!c.removed) {
      EXPECT_EQ(left[1].topPoint, near.topPoint);
    }
    EXPECT_EQ(left.front().topPoint, far.topPoint);
    EXPECT_EQ(left.back().topPoint, far.topPoint);
  }
}


// Two floating boxes whose flat bottoms (area 1 and 1.5, at most the small
// region area 2) are local lowest regions: each gives one trunk at the mean
// of its faces' centroids, pointing down, type 2, standing for its faces, and
// the faces are marked; earlier marks stay. No other face looks down.
TEST(SupportPointsOps, FindLocalLowestFaceRegionsSmallRegions) {
  core::Mesh m = test_meshes::Box({0, 0, 5}, {1, 1, 6});
  const core::Mesh b = test_meshes::Box({3, 0, 2}, {4.5, 1, 3});
  for (const auto& v : b.GetVertices()) m.AddVertex(v);
  for (size_t i = 0; i < b.GetFaces().size(); i += 3)
    m.AddFace(8 + b.GetFaces()[i], 8 + b.GetFaces()[i + 1], 8 + b.GetFaces()[i + 2]);
  support_test::Prepare(m);
  std::vector<bool> marks(m.GetFaceCount(), false);
  marks[5] = true;  // a side face marked before
  m.SetMarkedFaces(marks);
  SupportArea a;
  a.SetMesh(&m);
  a.FindLocalLowestFaceRegions(0.068);
  const auto& trunks = a.GetLowestPointTrunks();
  ASSERT_EQ(trunks.size(), 2u);
  const V3 tops[2] = {V3(0.5, 0.5, 5), V3(3.75, 0.5, 2)};
  const std::set<int> faces[2] = {{0, 1}, {12, 13}};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR((trunks[k].topPoint - tops[k]).Length(), 0.0, 1e-12);
    EXPECT_EQ(trunks[k].footPoint, V3(0, 0, 0));
    EXPECT_EQ(trunks[k].direction, V3(0, 0, -1));
    EXPECT_EQ(trunks[k].type, 2);
    EXPECT_EQ(std::set<int>(trunks[k].faces.begin(), trunks[k].faces.end()), faces[k]);
  }
  const auto& marked = m.GetMarkedFaces();
  for (int f = 0; f < static_cast<int>(m.GetFaceCount()); ++f)
    EXPECT_EQ(marked[f], f == 5 || faces[0].count(f) || faces[1].count(f)) << f;
}


// The clamped arc cosine: the truncated pi 3.1415926535897 at or below -1, 0 at
// or above 1, acos between; the corner angle is the angle at the apex.
TEST(SupportPointsOps, SafeAcosAndCornerAngle) {
  const std::vector<std::pair<double, double>> acosCases = {
      {-2.0, 3.1415926535897}, {-1.0, 3.1415926535897}, {-0.5, 2 * M_PI / 3}, {0.0, M_PI / 2},
      {0.5, M_PI / 3},         {1.0, 0.0},              {1.0000001, 0.0}};
  for (const auto& [x, want] : acosCases) EXPECT_NEAR(printing::SafeAcos(x), want, 1e-15) << x;
  EXPECT_EQ(printing::SafeAcos(-1.0), 3.1415926535897);  // exactly the truncated value
  EXPECT_NEAR(printing::CornerAngle(V3(1, 1, 0), V3(3, 1, 0), V3(1, 5, 0)), M_PI / 2, 1e-15);
  EXPECT_NEAR(printing::CornerAngle(V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0)), M_PI / 4, 1e-15);
  EXPECT_EQ(printing::CornerAngle(V3(0, 0, 0), V3(2, 0, 0), V3(-3, 0, 0)), 3.1415926535897);
}


// The sequential special-edge stage on a keel whose two ridge faces look down
// at 45 degrees (the other two side faces marked, so only the ridge passes):
// the ridge is sampled every 0.1, thinned to the spacing 2, each point with
// its foot on the empty platform, pointing down, flags clear, type 5. A ridge
// tilted 15 degrees, or a box with nothing special, gives one empty trunk.
TEST(SupportPointsOps, FindSpecialEdgesSequentialTable) {
  struct Case {
    const char* name;
    double tilt;
    bool box;
    bool sampled;
  };
  const std::vector<Case> cases = {
      {"levelRidge", 0, false, true}, {"steepRidge", 15, false, false}, {"box", 0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Mesh m = c.box ? test_meshes::Box({0, 0, 5}, {3, 3, 6}) : support_test::Keel(10, 1, 1, 5, c.tilt);
    support_test::Prepare(m);
    std::vector<bool> marks(m.GetFaceCount(), false);
    if (!c.box) {
      // The side faces that do not hold the ridge (vertices 0 and 1).
      const auto& f = m.GetFaces();
      for (size_t i = 0; i < m.GetFaceCount(); ++i) {
        int ridge = 0;
        for (int k = 0; k < 3; ++k) ridge += f[3 * i + k] == 0 || f[3 * i + k] == 1;
        const double nz = m.GetFaceNormals()[i].z;
        if (ridge < 2 && nz < -0.1) marks[i] = true;
      }
    }
    m.SetMarkedFaces(marks);
    core::MeshRayTree tree;
    tree.Build(m);
    SupportArea a;
    a.SetMesh(&m);
    a.SetRayTree(&tree);
    a.SetKdtreeIntersect(true);
    a.SetInternalSupportSpacing(2.0);
    a.SetEnhancedAreaFilterSpacing(1.0);
    a.FindSpecialEdgesSequential();
    const auto& trunks = a.GetSuspendedSurfaceTrunks();
    ASSERT_EQ(trunks.size(), 1u);
    const auto& t = trunks[0];
    EXPECT_EQ(t.type, 5);
    EXPECT_EQ(t.feet.size(), t.points.size());
    EXPECT_EQ(t.directions.size(), t.points.size());
    EXPECT_EQ(t.pointFlags, std::vector<bool>(t.points.size(), false));
    if (!c.sampled) {
      EXPECT_TRUE(t.points.empty());
      continue;
    }
    ASSERT_GE(t.points.size(), 5u);
    ASSERT_LE(t.points.size(), 6u);
    for (size_t i = 0; i < t.points.size(); ++i) {
      const V3& p = t.points[i];
      EXPECT_NEAR(p.y, 0.0, 1e-12);
      EXPECT_NEAR(p.z, 5.0, 1e-12);
      EXPECT_GE(p.x, -1e-12);
      EXPECT_LE(p.x, 10 + 1e-12);
      if (i > 0) {
        EXPECT_GE(p.x - t.points[i - 1].x, 2.0 - 1e-12);
        EXPECT_LE(p.x - t.points[i - 1].x, 2.1 + 1e-9);
      }
      EXPECT_EQ(t.feet[i], V3(p.x, p.y, 0));
      EXPECT_EQ(t.directions[i], V3(0, 0, -1));
    }
    EXPECT_NEAR(t.points.front().x, 0.0, 1e-12);
  }
}


// The whole-model overhang sampling: the unmarked overhang faces of a
// floating plate, whatever its thickness, get supports on its bottom inside
// its footprint; overhang faces marked by an earlier stage start nothing.
TEST(SupportPointsOps, WholeModelOverhangSamplingTable) {
  struct Case {
    const char* name;
    double thickness;
    bool markFirst;
    bool sampled;
  };
  const std::vector<Case> cases = {
      {"thinPlate", 0.2, false, true}, {"thickPlate", 2.0, false, true}, {"alreadyMarked", 2.0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(6, 4, 5 + c.thickness)), true);
    if (c.markFirst) {
      std::vector<bool> marks(an.mesh.GetFaceCount(), false);
      const auto& over = an.mesh.GetOverhangFaces();
      for (size_t f = 0; f < marks.size(); ++f) marks[f] = f < over.size() && over[f];
      an.mesh.SetMarkedFaces(marks);
    }
    an.area.WholeModelOverhangSampling(0.068);
    const auto& trunks = an.area.GetLowestPointTrunks();
    EXPECT_EQ(!trunks.empty(), c.sampled);
    for (const auto& t : trunks) {
      EXPECT_NEAR(t.topPoint.z, 5.0, 1e-6);
      EXPECT_TRUE(t.topPoint.x >= -1e-9 && t.topPoint.x <= 6 + 1e-9 && t.topPoint.y >= -1e-9 &&
                  t.topPoint.y <= 4 + 1e-9);
      EXPECT_EQ(t.footPoint.z, 0.0);  // nothing below but the platform
    }
  }
}


// On a cone standing on its apex (z 5) under its base cap (z 9): the apex is
// the one vertex lower than all its neighbours; it becomes a lowest-point
// trunk down to the empty platform; a face labelled 1 around it rules it out.
// The upward cast finds the side first, then the cap.
TEST(SupportPointsOps, RegionLowestVerticesAndListedFaceAbove) {
  core::Mesh m = support_test::DownCone(16);
  core::MeshRayTree tree;
  tree.Build(m);
  IndexList all;
  int apex = 0;
  for (int v = 0; v < static_cast<int>(m.GetVertexCount()); ++v) {
    all.push_back(v);
    if (m.GetVertex(v).z < m.GetVertex(apex).z) apex = v;
  }
  ASSERT_NEAR(m.GetVertex(apex).z, 5.0, 1e-12);
  const auto around = [&](int v) {
    IndexList faces;
    for (int f = 0; f < static_cast<int>(m.GetFaceCount()); ++f)
      for (int k = 0; k < 3; ++k)
        if (m.GetFaces()[3 * f + k] == v) faces.push_back(f);
    return faces;
  };
  const IndexList apexFaces = around(apex);
  for (const bool labelled : {false, true}) {
    SCOPED_TRACE(labelled);
    std::vector<int32_t> labels(m.GetFaceCount(), 0);
    if (labelled) labels[apexFaces[0]] = 1;
    m.SetFaceLabels(labels);
    m.SetMarkedFaces(std::vector<bool>(m.GetFaceCount(), false));
    SupportArea a;
    a.SetMesh(&m);
    a.SetRayTree(&tree);
    a.SetKdtreeIntersect(true);
    std::vector<PointList> points, directions;
    std::vector<IndexList> vertices;
    a.CollectRegionLowestVertices({all, {}}, points, directions, vertices);
    ASSERT_EQ(points.size(), 2u);
    ASSERT_EQ(vertices.size(), 2u);
    EXPECT_TRUE(points[1].empty() && directions[1].empty() && vertices[1].empty());
    a.MarkRegionLowestPoints({all});
    const auto& trunks = a.GetLowestPointTrunks();
    if (labelled) {
      EXPECT_TRUE(points[0].empty());
      EXPECT_TRUE(trunks.empty());
      continue;
    }
    ASSERT_EQ(vertices[0], IndexList{apex});
    EXPECT_EQ(points[0][0], m.GetVertex(apex));
    EXPECT_EQ(directions[0][0], V3(0, 0, -1));
    ASSERT_EQ(trunks.size(), 1u);
    EXPECT_EQ(trunks[0].type, 0);
    EXPECT_EQ(trunks[0].topPoint, m.GetVertex(apex));
    EXPECT_EQ(trunks[0].footPoint, V3(0, 0, 0));
    EXPECT_EQ(trunks[0].direction, V3(0, 0, -1));
    IndexList faces = trunks[0].faces;
    std::sort(faces.begin(), faces.end());
    EXPECT_EQ(faces, apexFaces);

    IndexList cap;
    for (int f = 0; f < static_cast<int>(m.GetFaceCount()); ++f) {
      bool top = true;
      for (int k = 0; k < 3; ++k) top = top && m.GetCorner(f, k).z > 9 - 1e-9;
      if (top) cap.push_back(f);
    }
    ASSERT_FALSE(cap.empty());
    PointList hits;
    IndexList hitFaces;
    int index = -1;
    const V3 below(0.5, 0.3, 0);
    ASSERT_TRUE(a.FindListedFaceAbove(below, hits, hitFaces, {}, index));
    EXPECT_EQ(index, 0);
    ASSERT_GE(hits.size(), 2u);
    index = -1;
    ASSERT_TRUE(a.FindListedFaceAbove(below, hits, hitFaces, cap, index));
    EXPECT_EQ(index, 1);
    EXPECT_NEAR(hits[index].z, 9.0, 1e-9);
    EXPECT_LT(hits[0].z, hits[1].z);
    EXPECT_FALSE(a.FindListedFaceAbove(below, hits, hitFaces, {static_cast<int>(m.GetFaceCount()) + 5}, index));
    EXPECT_FALSE(a.FindListedFaceAbove(V3(10, 10, 0), hits, hitFaces, {}, index));
  }
}


// Sorting with the reduction of equal neighbours (each removal moves on, so a
// run of three keeps two) and the listed bits cleared.
TEST(SupportPointsOps, SortIndicesAndClearBitsTable) {
  struct Case {
    IndexList in, out;
  };
  for (const Case& c : std::vector<Case>{{{5, 3, 3, 3, 1}, {1, 3, 3, 5}}, {{2, 2}, {2}}, {{4}, {4}}, {{7, 0, 7, 0}, {0, 7}}}) {
    IndexList list = c.in;
    std::vector<bool> bits(8, true);
    SupportArea::SortIndicesAndClearBits(list, bits);
    EXPECT_EQ(list, c.out);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bits[i], std::find(c.in.begin(), c.in.end(), i) == c.in.end()) << i;
  }
}

// The two candidate regroupings: the set-aside candidates go back at the front
// in reverse order, the rest follow thinned greedily at the enhanced area
// filter spacing (0.5); around the main candidates (codes 0, 1, 2) the others
// closer than the spacing go first.
TEST(SupportPointsOps, CandidateRegroupingTable) {
  const auto cand = [](int type, double x) {
    printing::SupportCandidate c;
    c.type = type;
    c.topPoint = V3(x, 0, 5);
    return c;
  };
  struct Case {
    const char* name;
    bool aroundMain;
    std::vector<std::pair<int, double>> in, out;  // (code, x)
  };
  const std::vector<Case> cases = {
      {"enhancement", false, {{0, 0}, {3, 1}, {3, 1.2}, {6, 5}, {1, 9}, {7, 5.6}}, {{1, 9}, {0, 0}, {3, 1}, {6, 5}, {7, 5.6}}},
      {"aroundMain", true, {{0, 0}, {3, 0.3}, {5, 2}, {5, 2.2}, {2, 8}, {4, 6}, {6, 8.4}},
       {{2, 8}, {0, 0}, {5, 2}, {4, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupportArea a;
    a.SetEnhancedAreaFilterSpacing(0.5);
    for (const auto& [type, x] : c.in) a.GetSupportPoints().push_back(cand(type, x));
    if (c.aroundMain) a.ThinCandidatesAroundMain();
    else a.ThinEnhancementCandidates();
    std::vector<std::pair<int, double>> got;
    for (const auto& p : a.GetSupportPoints()) got.push_back({p.type, p.topPoint.x});
    EXPECT_EQ(got, c.out);
  }
}


// The second form of the lowest region growth takes a face only when it joins
// the region, where the first form also takes the faces it looked at; both
// grow a box's flat bottom into the region of its two faces. A start face not
// looking down grows nothing.
TEST(SupportPointsOps, CollectLowestFaceRegionForms) {
  core::Mesh m = test_meshes::Box({0, 0, 5}, {1, 1, 6});
  support_test::Prepare(m);
  SupportArea a;
  a.SetMesh(&m);
  const size_t nf = m.GetFaceCount();
  std::vector<bool> first(nf, false), second(nf, false);
  IndexList r1, r2;
  ASSERT_TRUE(a.CollectLowestFaceRegion(0, first, r1));
  ASSERT_TRUE(a.CollectLowestFaceRegion2(0, second, r2));
  EXPECT_EQ(std::set<int>(r1.begin(), r1.end()), (std::set<int>{0, 1}));
  EXPECT_EQ(std::set<int>(r2.begin(), r2.end()), (std::set<int>{0, 1}));
  size_t takenFirst = 0;
  for (size_t f = 0; f < nf; ++f) {
    takenFirst += first[f];
    EXPECT_EQ(second[f], f < 2) << f;  // only the region
  }
  EXPECT_GT(takenFirst, 2u);  // the sides it looked at as well
  std::vector<bool> none(nf, false);
  IndexList r3;
  EXPECT_FALSE(a.CollectLowestFaceRegion2(10, none, r3));  // the top looks up
  EXPECT_TRUE(r3.empty());
  EXPECT_EQ(none, std::vector<bool>(nf, false));
}

}  // namespace

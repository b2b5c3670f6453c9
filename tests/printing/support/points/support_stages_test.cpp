// Analysis stages on small generated meshes: overhang faces, boundary edges,
// edge chains, vertical casts, layer-window walks, hanging edges, lowest
// points, suspended surfaces and special edges.
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using support_test::V3;

namespace {

// A unit normal at `deg` degrees from straight down, in the analysis's
// degrees (pi taken as 3.141592654).
V3 NormalAt(double deg) {
  const double r = deg * 3.141592654 / 180.0;
  return V3(std::sin(r), 0, -std::cos(r));
}

struct Analysis {
  core::Mesh mesh;
  core::MeshRayTree tree;
  SupportArea area;
  explicit Analysis(core::Mesh m) : mesh(std::move(m)) {
    tree.Build(mesh);
    area.SetMesh(&mesh);
    area.SetRayTree(&tree);
    area.ResetFaceLabels();
    mesh.SetMarkedFaces(std::vector<bool>(mesh.GetFaceCount(), false));
  }
};

// Brute force: the faces whose xy projection contains (x, y).
std::set<int> FacesOverPoint(const core::Mesh& m, double x, double y) {
  std::set<int> out;
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f) {
    const V3 a = m.GetCorner(f, 0), b = m.GetCorner(f, 1), c = m.GetCorner(f, 2);
    const double d = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (std::fabs(d) < 1e-12) continue;
    const double u = ((b.x - x) * (c.y - y) - (c.x - x) * (b.y - y)) / d;
    const double v = ((c.x - x) * (a.y - y) - (a.x - x) * (c.y - y)) / d;
    if (u >= 0 && v >= 0 && u + v <= 1) out.insert(static_cast<int>(f));
  }
  return out;
}

}  // namespace

TEST(SupportStages, OverhangFaceTest) {
  SupportArea a;
  const std::vector<int32_t> none;
  struct Case {
    double normalDeg, critical;
    bool overhang;
  } cases[] = {{60.4, 60, true}, {60.6, 60, false}, {89.5, 89, false}, {89.4, 120, true},
               {89.6, 120, false}, {0, 0, true},    {180, 120, false}};
  for (const Case& c : cases) {
    const printing::PointList n = {NormalAt(c.normalDeg)};
    EXPECT_EQ(a.IsOverhangFace(none, n, 0, c.critical), c.overhang) << c.normalDeg << " at " << c.critical;
  }
  // Labels exclude faces only with the excluder switch on.
  const printing::PointList down = {V3(0, 0, -1), V3(0, 0, -1)};
  const std::vector<int32_t> labels = {1, 0};
  EXPECT_TRUE(a.IsOverhangFace(labels, down, 0, 60));
  a.SetExcludeRegions(true);
  EXPECT_FALSE(a.IsOverhangFace(labels, down, 0, 60));
  EXPECT_TRUE(a.IsOverhangFace(labels, down, 1, 60));
  EXPECT_TRUE(a.IsOverhangFace(none, down, 0, 60));
}

TEST(SupportStages, BoundaryEdgesOfABoxAreItsTwelveEdges) {
  Analysis an(support_test::Box(V3(0, 0, 0), V3(3, 3, 3)));
  an.area.FindBoundaryEdges();
  const auto& e = an.area.GetBoundaryEdges();
  EXPECT_EQ(e.size(), 12u);
  for (const auto& edge : e) {
    const V3 d = an.mesh.GetVertex(edge.second) - an.mesh.GetVertex(edge.first);
    const int axes = (d.x != 0) + (d.y != 0) + (d.z != 0);
    EXPECT_EQ(axes, 1);  // no face diagonal
  }
  // Edges not longer than the spacing are never kept.
  Analysis small(support_test::Box(V3(0, 0, 0), V3(1, 1, 1)));
  small.area.FindBoundaryEdges();
  EXPECT_TRUE(small.area.GetBoundaryEdges().empty());
}

TEST(SupportStages, ConnectedEdgesJoinCollinearCandidatesOnly) {
  // A strip of five collinear edges along y = 0 with triangles above them,
  // and one perpendicular edge at x = 0.
  core::Mesh m;
  for (int i = 0; i <= 5; ++i) m.AddVertex(i, 0, 0);  // 0..5
  for (int i = 0; i < 5; ++i) m.AddVertex(i + 0.5, 1, 0);  // 6..10
  m.AddVertex(0, -1, 0);                                   // 11
  for (int i = 0; i < 5; ++i) m.AddFace(i, i + 1, 6 + i);
  m.AddFace(0, 11, 1);
  support_test::Prepare(m);
  SupportArea a;
  a.SetMesh(&m);
  auto edgeIndex = [&](int v, int w) { return m.FindEdge(v, w); };
  std::vector<core::Mesh::Edge> edges;
  printing::IndexList idx;
  std::vector<printing::IndexList> faces;
  for (int i : {2, 0, 4, 1, 3}) {  // any order
    edges.emplace_back(i, i + 1);
    idx.push_back(edgeIndex(i, i + 1));
    faces.push_back({i});
  }
  std::vector<core::Mesh::Edge> merged;
  a.FindConnectedEdges(edges, idx, merged, faces);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], core::Mesh::Edge(0, 5));
  EXPECT_EQ(faces[0].size(), 5u);
  EXPECT_EQ(faces[0][0], 2);

  // A right angle: each candidate is its own chain, in input order, so both
  // edges keep their supports.
  edges = {core::Mesh::Edge(0, 1), core::Mesh::Edge(0, 11)};
  idx = {edgeIndex(0, 1), edgeIndex(0, 11)};
  faces = {{0}, {5}};
  a.FindConnectedEdges(edges, idx, merged, faces);
  EXPECT_EQ(merged, (std::vector<core::Mesh::Edge>{{0, 1}, {0, 11}}));
  EXPECT_EQ(faces, (std::vector<printing::IndexList>{{0}, {5}}));

  // The crossing edge also stays free when the collinear run reaches it
  // part way: the run is one chain, the crossing edge another.
  edges = {core::Mesh::Edge(0, 1), core::Mesh::Edge(0, 11), core::Mesh::Edge(1, 2)};
  idx = {edgeIndex(0, 1), edgeIndex(0, 11), edgeIndex(1, 2)};
  faces = {{0}, {5}, {1}};
  a.FindConnectedEdges(edges, idx, merged, faces);
  EXPECT_EQ(merged, (std::vector<core::Mesh::Edge>{{0, 2}, {0, 11}}));
  EXPECT_EQ(faces, (std::vector<printing::IndexList>{{0, 1}, {5}}));

  a.FindConnectedEdges({}, {}, merged, faces);
  EXPECT_TRUE(merged.empty());
  EXPECT_TRUE(faces.empty());
}

TEST(SupportStages, VerticalCastsTolerancesAndOneReportPerFace) {
  Analysis an(support_test::Box(V3(0, 0, 0), V3(2, 2, 1)));
  printing::PointList hits;
  printing::IndexList faces;
  // Down from 0.005 above the top: the top is ignored, the bottom is hit.
  ASSERT_TRUE(an.area.CastVerticalRay(0, V3(0.7, 0.6, 1.005), hits, faces));
  for (const V3& h : hits) EXPECT_NEAR(h.z, 0.0, 1e-12);
  // Up from 0.0005 above the top: the top is reported.
  ASSERT_TRUE(an.area.CastVerticalRay(1, V3(0.7, 0.6, 1.0005), hits, faces));
  EXPECT_NEAR(hits[0].z, 1.0, 1e-12);

  // A finely split sphere: the hit faces are exactly the faces over the
  // point, each once, whatever leaves the tree stores them in.
  core::Mesh sphere;
  core::MakeSphereMesh(V3(0, 0, 5), 3.0, sphere, 64, 33);
  support_test::Prepare(sphere);
  Analysis s(std::move(sphere));
  for (const V3& p : {V3(0.123, 0.456, 20), V3(-1.01, 0.77, 20), V3(2.0, -1.5, 20)}) {
    ASSERT_TRUE(s.area.CastVerticalRay(0, p, hits, faces));
    const std::set<int> unique(faces.begin(), faces.end());
    EXPECT_EQ(unique.size(), faces.size());
    EXPECT_EQ(unique, FacesOverPoint(s.mesh, p.x, p.y));
  }
}

TEST(SupportStages, LowestPointTrunkProjection) {
  Analysis an(support_test::Box(V3(0, 0, 2), V3(2, 2, 3)));
  SupportArea::SupportTrunk t;
  t.topPoint = V3(5, 5, 1);  // nothing below
  ASSERT_TRUE(an.area.ProjectLowestPointTrunk(t));
  EXPECT_EQ(t.footPoint, V3(5, 5, 0));
  EXPECT_EQ(t.direction, V3(0, 0, -1));
  t.topPoint = V3(5, 5, 0.0005);  // support shorter than 0.001
  EXPECT_FALSE(an.area.ProjectLowestPointTrunk(t));
  t.topPoint = V3(1, 1, 4);  // lands on the box top, which faces up
  ASSERT_TRUE(an.area.ProjectLowestPointTrunk(t));
  EXPECT_NEAR(t.footPoint.z, 3.0, 1e-12);
  t.topPoint = V3(1, 1, 2.5);  // inside: the nearest face below faces down
  EXPECT_FALSE(an.area.ProjectLowestPointTrunk(t));
}

TEST(SupportStages, GridCastSnapsToColumns) {
  core::SetGpuEnabled(false);
  core::Mesh box = support_test::Box(V3(0, 0, 1), V3(2, 2, 2));
  SupportArea a;
  a.SetKdtreeIntersect(false);
  a.SetMesh(&box);
  a.SupportAreaPipeline(nullptr);  // builds the face column grid
  printing::PointList h1, h2;
  printing::IndexList f1, f2;
  ASSERT_TRUE(a.CastVerticalRayGrid(0, V3(1.01, 1.01, 3), h1, f1));
  ASSERT_TRUE(a.CastVerticalRayGrid(0, V3(1.02, 1.0, 3), h2, f2));
  EXPECT_EQ(h1, h2);
  EXPECT_FALSE(a.CastVerticalRayGrid(0, V3(50, 50, 3), h1, f1));
  EXPECT_TRUE(h1.empty());
}

TEST(SupportStages, LayerWindowWalkEndsForEveryLayerCount) {
  // Face A (the start, facing down) next to face B, which dips to z 0.5
  // across the edge (1,0,1)-(0,1,1.2): every window sees the dip.
  core::Mesh m;
  m.AddVertex(0, 0, 1.0);
  m.AddVertex(1, 0, 1.0);
  m.AddVertex(0, 1, 1.2);
  m.AddVertex(1, 1, 0.5);
  m.AddFace(0, 2, 1);
  m.AddFace(1, 2, 3);
  support_test::Prepare(m);
  SupportArea a;
  a.SetMesh(&m);
  // h / t gives 0, 1, 2 and 20 layers; the first walk fails each time.
  for (double h : {0.01, 0.05, 0.1, 1.0}) {
    a.SetLowestPointEnhancementHeight(h);
    SupportArea::SupportTrunk t;
    t.topPoint = V3(0, 0, 1.0);
    t.faces = {0};
    t.enhancementHeight = 7;
    a.EnhancementAdjacentFaces(t);
    EXPECT_EQ(t.enhancementHeight, 0.0) << h;
    EXPECT_TRUE(t.enhancementFaces.empty()) << h;
  }
  printing::IndexList out;
  EXPECT_FALSE(a.CollectFacesNearPoint(V3(0, 0, 1.0), {0}, 1, out));
  EXPECT_TRUE(out.empty());
}

TEST(SupportStages, LayerWindowShrinksToTheLargestWorkingWindow) {
  // The shared edge lies at 1.375: windows of up to 7 layers above z 1.0 stop
  // below it; 8 layers reach B, which dips below the start.
  core::Mesh m;
  m.AddVertex(0, 0, 1.0);
  m.AddVertex(1, 0, 1.375);
  m.AddVertex(0, 1, 1.375);
  m.AddVertex(1, 1, 0.5);
  m.AddFace(0, 2, 1);
  m.AddFace(1, 2, 3);
  support_test::Prepare(m);
  ASSERT_LT(m.GetFaceNormals()[0].z, 0);
  SupportArea a;
  a.SetMesh(&m);
  SupportArea::SupportTrunk t;
  t.topPoint = V3(0, 0, 1.0);
  t.faces = {0};
  a.EnhancementAdjacentFaces(t);  // h 1.0, t 0.05: 20 layers first
  EXPECT_NEAR(t.enhancementHeight, 6 * 0.05, 1e-12);
  EXPECT_EQ(t.enhancementFaces, (printing::IndexList{0}));
}

TEST(SupportStages, HangingEdgeOfAKeel) {
  struct Case {
    double tiltDeg;
    bool hanging;
  } cases[] = {{0.0, true}, {0.1, false}};
  for (const Case& c : cases) {
    Analysis an(support_test::Keel(10.0, 1.0, 1.0, 5.0, c.tiltDeg));
    an.area.SetLowestPointEnhancement(false);
    const int ridge = an.mesh.FindEdge(0, 1);
    EXPECT_EQ(an.area.IsHangingEdgeCandidate(ridge), c.hanging) << c.tiltDeg;
    printing::PointList ends;
    an.area.CalculateEdgeSurface(ends);
    const auto& trunks = an.area.GetHangingEdgeTrunks();
    if (!c.hanging) {
      EXPECT_TRUE(trunks.empty());
      continue;
    }
    EXPECT_EQ(an.area.GetHangingEdges(), (std::vector<int>{ridge}));
    ASSERT_EQ(trunks.size(), 1u);
    // 10 long, trimmed by 0.9 at both ends, spacing 4 (enhancement off): 4 points.
    std::vector<double> xs;
    for (const V3& p : trunks[0].points) xs.push_back(p.x);
    ASSERT_EQ(xs.size(), 4u);
    EXPECT_NEAR(xs[0], 0.9, 1e-9);
    EXPECT_NEAR(xs[1], 3.6333333333, 1e-9);
    EXPECT_NEAR(xs[2], 6.3666666667, 1e-9);
    EXPECT_NEAR(xs[3], 9.1, 1e-9);
    for (const V3& f : trunks[0].feet) EXPECT_EQ(f.z, 0.0);
    // The ridge faces are marked for the later stages.
    const auto& marks = an.mesh.GetMarkedFaces();
    for (int f : an.mesh.GetEdgeFaces()[ridge]) EXPECT_TRUE(marks[f]);
  }
}

namespace {

struct HangingEdgeRun {
  std::vector<int> edges;
  printing::PointList ends, trunkPoints;
  std::vector<bool> marks;
  std::vector<std::string> chainLines, stageLines;
};

HangingEdgeRun RunHangingEdges(const core::Mesh& part, bool singleThreaded) {
  Analysis an(part);
  an.area.SetParallelTimes(8);
  HangingEdgeRun r;
  r.chainLines = support_test::LoggedLines(
      [&] {
        if (singleThreaded) an.area.FindLocalLowestEdge(r.ends);
        else an.area.CalculateEdgeSurface(r.ends);
      },
      "");
  for (const std::string& l : r.chainLines)
    if (l.find("CalculateEdgeSurface ") != std::string::npos) r.stageLines.push_back(l);
  auto& lines = r.chainLines;
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("Edge = ") == std::string::npos; }),
              lines.end());
  r.edges = an.area.GetHangingEdges();
  for (const auto& t : an.area.GetHangingEdgeTrunks()) {
    r.trunkPoints.insert(r.trunkPoints.end(), t.points.begin(), t.points.end());
    r.trunkPoints.insert(r.trunkPoints.end(), t.feet.begin(), t.feet.end());
    r.trunkPoints.insert(r.trunkPoints.end(), t.enhancementPoints.begin(), t.enhancementPoints.end());
  }
  r.marks = an.mesh.GetMarkedFaces();
  return r;
}

// Two keels whose ridges meet at a right angle in plan, both hanging at z = 5.
core::Mesh KeelCorner() {
  core::Mesh a = support_test::Keel(8.0);
  core::Mesh b = support_test::Keel(8.0);
  for (V3& v : b.GetVertices()) v = V3(-v.y, v.x, v.z);
  a.Append(b);
  support_test::Prepare(a);
  return a;
}

}  // namespace

TEST(SupportStages, SingleThreadedHangingEdgesAgreeWithTheStage) {
  const struct {
    const char* name;
    core::Mesh mesh;
  } parts[] = {{"cone", support_test::DownCone(16)}, {"keel", support_test::Keel()},
               {"torus", support_test::Torus()},      {"tooth", support_test::ToothLike()},
               {"plate", support_test::Box(V3(0, 0, 5), V3(20, 10, 7))},
               {"corner", KeelCorner()}};
  std::size_t withEdges = 0;
  for (const auto& p : parts) {
    const HangingEdgeRun stage = RunHangingEdges(p.mesh, false);
    const HangingEdgeRun single = RunHangingEdges(p.mesh, true);
    EXPECT_EQ(single.edges, stage.edges) << p.name;
    EXPECT_EQ(single.ends, stage.ends) << p.name;
    EXPECT_EQ(single.trunkPoints, stage.trunkPoints) << p.name;
    EXPECT_EQ(single.marks, stage.marks) << p.name;
    // Only the single-threaded form counts its chains, and it has no
    // parallel filter line.
    EXPECT_TRUE(stage.chainLines.empty()) << p.name;
    ASSERT_EQ(single.chainLines.size(), 1u) << p.name;
    EXPECT_TRUE(single.stageLines.empty()) << p.name;
    EXPECT_EQ(stage.stageLines.size(), 1u) << p.name;
    withEdges += !stage.edges.empty();
  }
  EXPECT_GE(withEdges, 2u);  // the keel and the corner at least

  // The corner's two ridges are two chains, each with its own supports.
  const HangingEdgeRun corner = RunHangingEdges(KeelCorner(), true);
  EXPECT_EQ(corner.edges.size(), 2u);
  EXPECT_NE(corner.chainLines[0].find("Edge = 2"), std::string::npos) << corner.chainLines[0];

  // A ridge shorter than 0.2 is left to the single-threaded form.
  const core::Mesh shortKeel = support_test::Keel(0.15);
  EXPECT_TRUE(RunHangingEdges(shortKeel, false).edges.empty());
  EXPECT_EQ(RunHangingEdges(shortKeel, true).edges.size(), 1u);
}

TEST(SupportStages, RegionLowestEdgesSampledAtTheBoundarySpacing) {
  const struct {
    double tiltDeg, height, critical;
    std::size_t perRegion;  // points of one listing of the ridge
  } cases[] = {{0.0, 1.0, 60.0, 6}, {30.0, 8.0, 60.0, 7}, {30.0, 8.0, 20.0, 0}};
  for (const auto& c : cases) {
    Analysis an(support_test::Keel(10.0, 1.0, c.height, 5.0, c.tiltDeg));
    an.area.SetCriticalAngle(c.critical);
    const int ridge = an.mesh.FindEdge(0, 1);
    const auto ridgeView = an.mesh.GetEdgeFaces()[ridge];
    const printing::IndexList ridgeFaces(ridgeView.begin(), ridgeView.end());
    const printing::IndexList top = {4, 5};  // the two faces of the lid
    std::vector<printing::PointList> points, directions;
    an.area.SampleRegionLowestEdges({ridgeFaces, top}, points, directions);
    ASSERT_EQ(points.size(), 2u);
    ASSERT_EQ(directions.size(), 2u);
    // Found from both ridge faces, the ridge is listed twice; the lid region
    // repeats the edges found before it.
    for (std::size_t r = 0; r < 2; ++r) {
      ASSERT_EQ(points[r].size(), 2 * c.perRegion) << c.tiltDeg << " region " << r;
      ASSERT_EQ(directions[r].size(), points[r].size());
      for (const V3& d : directions[r]) EXPECT_EQ(d, V3(0, 0, -1));
    }
    if (c.perRegion == 0) continue;
    const V3 p0 = an.mesh.GetVertex(0), p1 = an.mesh.GetVertex(1);
    for (std::size_t i = 0; i < c.perRegion; ++i) {
      const double t = double(i) / double(c.perRegion - 1);
      EXPECT_LT((points[0][i] - (p0 + (p1 - p0) * t)).Length(), 1e-9) << i;
    }
  }
  // Faces labelled 1 take no part; no region gives no entry.
  Analysis an(support_test::Keel());
  std::vector<int32_t> labels(an.mesh.GetFaceCount(), 0);
  const int ridge = an.mesh.FindEdge(0, 1);
  labels[an.mesh.GetEdgeFaces()[ridge][0]] = 1;
  an.mesh.SetFaceLabels(labels);
  std::vector<printing::PointList> points, directions;
  const auto ridgeView = an.mesh.GetEdgeFaces()[ridge];
  an.area.SampleRegionLowestEdges({printing::IndexList(ridgeView.begin(), ridgeView.end())}, points, directions);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_TRUE(points[0].empty());
  points.clear();
  an.area.SampleRegionLowestEdges({}, points, directions);
  EXPECT_TRUE(points.empty());
}

namespace {

// The lowest-point walk written plainly: vertices in index order, each one
// not yet claimed claims its neighbours that are not below it when its
// angle-weighted normal does not point up, and is kept when none is below.
std::vector<int> WalkedLowestPoints(const core::Mesh& m) {
  const int V = m.GetVertexCount();
  std::vector<char> visited(V, 0), candidate(V, 0), used(V, 0);
  std::vector<V3> vn(V, V3(0, 0, 0));
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f)
    for (int c = 0; c < 3; ++c) {
      const int v = m.GetFaceVertex(f, c);
      used[v] = 1;
      if (m.GetMarkedFaces()[f]) visited[v] = 1;
      vn[v] += m.GetFaceNormals()[f] *
               printing::CornerAngle(m.GetCorner(f, c), m.GetCorner(f, (c + 1) % 3), m.GetCorner(f, (c + 2) % 3));
    }
  std::vector<int32_t> nb;
  for (int i = 0; i < V; ++i) {
    if (visited[i] || !used[i]) continue;
    visited[i] = 1;
    m.GetVertexNeighbours(i, nb);
    V3 n = vn[i];
    n.Normalize();
    if (!nb.empty() && n.z > 0.0) continue;
    bool below = false;
    for (int j : nb) {
      if (m.GetVertex(j).z < m.GetVertex(i).z) below = true;
      else visited[j] = 1;
    }
    candidate[i] = !below;
  }
  std::vector<int> out;
  for (int i = 0; i < V; ++i)
    if (candidate[i]) out.push_back(i);
  return out;
}

// A height field of n x n vertices numbered in a shuffled order, each face
// facing down unless flipped, with a few faces marked.
core::Mesh ShuffledTerrain(int n, unsigned seed, int levels, double flipShare) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<int> order(n * n);
  for (int i = 0; i < n * n; ++i) order[i] = i;
  for (int i = n * n - 1; i > 0; --i) std::swap(order[i], order[next() % (i + 1)]);
  std::vector<V3> at(n * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) at[order[y * n + x]] = V3(x, y, 5.0 + 0.5 * (levels > 0 ? next() % levels : 0));
  core::Mesh m;
  for (const V3& p : at) m.AddVertex(p);
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const int a = order[y * n + x], b = order[y * n + x + 1], c = order[(y + 1) * n + x],
                d = order[(y + 1) * n + x + 1];
      // Wound clockwise seen from above: the normal points down.
      if (next() % 1000 < flipShare * 1000) m.AddFace(a, b, c);
      else m.AddFace(a, c, b);
      if (next() % 1000 < flipShare * 1000) m.AddFace(b, d, c);
      else m.AddFace(b, c, d);
    }
  support_test::Prepare(m);
  return m;
}

}  // namespace

// Level neighbours make the walk depend on vertex order; large terrains run
// the parallel path, a flat one makes a single plateau of every vertex.
TEST(SupportStages, LocalLowestPointsMatchTheOrderedWalk) {
  struct Case {
    int n;
    unsigned seed;
    int levels;
    double flipShare;
  };
  for (const Case& c : {Case{12, 1, 3, 0.0}, Case{130, 2, 3, 0.0}, Case{130, 3, 2, 0.3}, Case{130, 4, 0, 0.0},
                        Case{130, 5, 0, 0.5}, Case{130, 6, 1000, 0.1}}) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " seed " << c.seed << " levels " << c.levels);
    Analysis an(ShuffledTerrain(c.n, c.seed, c.levels, c.flipShare));
    std::vector<bool> marked(an.mesh.GetFaceCount(), false);
    for (std::size_t f = 0; f < marked.size(); f += 97) marked[f] = true;
    an.mesh.SetMarkedFaces(marked);
    std::vector<int> points;
    std::vector<std::vector<int>> faceLists;
    an.area.FindLocalLowestPoints(points, faceLists);
    const std::vector<int> expected = WalkedLowestPoints(an.mesh);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(points, expected);
    ASSERT_EQ(faceLists.size(), points.size());
  }
}

TEST(SupportStages, LowestPointOfADownwardCone) {
  Analysis an(support_test::DownCone(8));
  an.area.MarkLowestPoint();
  const int apex = an.mesh.GetVertexCount() - 1;
  EXPECT_EQ(an.area.GetLowestPoints(), (std::vector<int>{apex}));
  ASSERT_EQ(an.area.GetLowestPointTrunks().size(), 1u);
  const auto& t = an.area.GetLowestPointTrunks()[0];
  EXPECT_EQ(t.topPoint, an.mesh.GetVertex(apex));
  EXPECT_EQ(t.footPoint, V3(0, 0, 0));
  EXPECT_FALSE(t.enhancementPoints.empty());

  // A no-support face at the apex removes it; the ignore flag brings it back.
  Analysis ns(support_test::DownCone(8));
  std::vector<int32_t> around;
  ns.mesh.GetVertexFaces(apex, around);
  ns.area.SetNoSupportFaces({around[0]});
  ns.area.SetMesh(&ns.mesh);
  ns.area.MarkLowestPoint();
  EXPECT_TRUE(ns.area.GetLowestPoints().empty());
  ns.area.SetIgnoreNoSupportFaces(true);
  ns.area.MarkLowestPoint();
  EXPECT_EQ(ns.area.GetLowestPoints().size(), 1u);
}

TEST(SupportStages, VerticesNoFaceUsesAreNoLowestPoints) {
  // Stray vertices below, beside and inside a downward cone: only the apex
  // is a lowest point.
  core::Mesh cone = support_test::DownCone(8);
  const int apex = cone.GetVertexCount() - 1;
  cone.AddVertex(0, 0, 1);
  cone.AddVertex(20, 20, 0.5);
  cone.AddVertex(0, 0, 7);
  support_test::Prepare(cone);
  Analysis an(std::move(cone));
  an.area.SetLowestPointEnhancement(false);
  an.area.MarkLowestPoint();
  EXPECT_EQ(an.area.GetLowestPoints(), (std::vector<int>{apex}));
  EXPECT_EQ(an.area.GetLowestPointTrunks().size(), 1u);
}

TEST(SupportStages, LowestPointAtTheOriginKeepsItsTrunk) {
  // A downward cone whose apex sits exactly at the origin, above a plate:
  // its trunk's top point is (0, 0, 0) and must not be mistaken for a
  // rejected slot.
  core::Mesh cone = support_test::DownCone(8, 3.0, 4.0, 0.0);
  core::Mesh plate;
  core::MakeBoxMesh(core::BoundingBox(V3(-5, -5, -2), V3(5, 5, -1)), plate);
  cone.Append(plate);
  support_test::Prepare(cone);
  Analysis an(std::move(cone));
  an.area.SetLowestPointEnhancement(false);
  an.area.MarkLowestPoint();
  bool found = false;
  for (const auto& t : an.area.GetLowestPointTrunks()) found = found || t.topPoint == V3(0, 0, 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(an.area.GetLowestPoints().size(), an.area.GetLowestPointTrunks().size());
}

TEST(SupportStages, SuspendedSurfaceOfALiftedPlate) {
  Analysis an(support_test::Box(V3(0, 0, 5), V3(4, 4, 6)));
  an.area.MarkSuspendedFace();
  ASSERT_EQ(an.area.GetSuspendedRegions().size(), 1u);
  const auto& region = an.area.GetSuspendedRegions()[0];
  EXPECT_EQ(region.size(), 2u);
  for (int f : region) EXPECT_LT(an.mesh.GetFaceNormals()[f].z, -0.99);
  EXPECT_EQ(an.area.GetSuspendedSurfaceTrunks().size(), 1u);
  std::size_t marked = 0;
  for (bool b : an.mesh.GetMarkedFaces()) marked += b;
  EXPECT_EQ(marked, 2u);
  // A second run finds the same region, drops it (its faces are marked) and
  // clears the marks.
  an.area.MarkSuspendedFace();
  EXPECT_TRUE(an.area.GetSuspendedRegions().empty());
  marked = 0;
  for (bool b : an.mesh.GetMarkedFaces()) marked += b;
  EXPECT_EQ(marked, 0u);
}

TEST(SupportStages, SpecialEdgesAlongASteepKeel) {
  // Sides 71.6 degrees from straight down, 143 degrees apart: a special ridge.
  struct Case {
    double length;
    bool points;
  } cases[] = {{3.9, false}, {10.0, true}};
  for (const Case& c : cases) {
    Analysis an(support_test::Keel(c.length, 1.0, 3.0, 5.0));
    an.area.FindSpecialEdges();
    const auto& s = an.area.GetSuspendedSurfaceTrunks();
    if (!c.points) {
      EXPECT_TRUE(s.empty()) << c.length;
      continue;
    }
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, 5);
    // Thinned to the internal spacing 4: x = 0, 4, 8.
    ASSERT_EQ(s[0].points.size(), 3u);
    EXPECT_NEAR(s[0].points[1].x, 4.0, 1e-9);
    EXPECT_EQ(s[0].feet.size(), 3u);
    EXPECT_EQ(s[0].pointFlags.size(), 3u);
    for (const V3& f : s[0].feet) EXPECT_EQ(f.z, 0.0);
  }
  // Over two stacked plates the foot is the nearest surface below, whatever
  // order the tree reports its hits in.
  core::Mesh keel = support_test::Keel(10.0, 1.0, 3.0, 5.0);
  keel.Append(support_test::Box(V3(-2, -3, 2), V3(12, 3, 3)));
  keel.Append(support_test::Box(V3(-2, -3, 0.5), V3(12, 3, 1)));
  support_test::Prepare(keel);
  Analysis stacked(std::move(keel));
  stacked.area.FindSpecialEdges();
  ASSERT_EQ(stacked.area.GetSuspendedSurfaceTrunks().size(), 1u);
  for (const V3& f : stacked.area.GetSuspendedSurfaceTrunks()[0].feet) EXPECT_NEAR(f.z, 3.0, 1e-12);

  EXPECT_TRUE(SupportArea::IsAngleBeyond(V3(0, 0, 1), V3(0, 0, 1), -0.501));
  EXPECT_FALSE(SupportArea::IsAngleBeyond(V3(0, 0, 1), V3(0, 0, 1), 0));
}

TEST(SupportStages, OverhangRingsAroundAPoint) {
  // A flat downward square of reach ~3.2 around its centre: rings of radius 1, 2, 3.
  core::Mesh m;
  m.AddVertex(-2.26, -2.26, 5);
  m.AddVertex(2.26, -2.26, 5);
  m.AddVertex(2.26, 2.26, 5);
  m.AddVertex(-2.26, 2.26, 5);
  m.AddFace(0, 2, 1);
  m.AddFace(0, 3, 2);
  support_test::Prepare(m);
  SupportArea a;
  a.SetMesh(&m);
  printing::PointList out;
  a.SampleOverhangBoundary(V3(0, 0, 5), {0, 1}, out);
  std::set<long> radii;
  for (const V3& p : out) radii.insert(std::lround(std::hypot(p.x, p.y) * 1000));
  EXPECT_EQ(radii, (std::set<long>{1000, 2000, 3000}));
  // No face within 89 degrees of straight down: nothing.
  out.clear();
  core::Mesh up = m;
  for (auto& n : up.GetFaceNormals()) n = -n;
  a.SetMesh(&up);
  a.SampleOverhangBoundary(V3(0, 0, 5), {0, 1}, out);
  core::BoundingBox box;
  a.SampleBoundaryPoints(box, {V3(0, 0, 5), V3(1, 0, 5)}, {0, 1}, out, 0.0, nullptr);
  EXPECT_TRUE(out.empty());
}

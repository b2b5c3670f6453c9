// The main pass on small parts: every supported anchor is held by structure
// that reaches the floor or the part, nothing digs into the part, the base
// is a closed solid, and bad input leaves everything unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>

#include "core/base/core_settings.h"
#include "core/mesh/polyline.h"
#include "core/mesh/solid_check.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/auto_support_points.h"
#include "printing/support/structure/support_generation.h"
#include "tests/printing/support/points/support_fixtures.h"

namespace {

using V3 = core::_Vector3<double>;
using AnchorLists = std::vector<std::vector<printing::AnchorPoint>>;

AnchorLists AutoAnchors(const core::Mesh& mesh) {
  core::SetGpuEnabled(false);
  printing::SupportArea area;
  printing::PointListTriple lists;
  std::vector<core::Mesh> meshes{mesh};
  AnchorLists anchors;
  EXPECT_TRUE(printing::GenerateAutoSupportPoints(lists, meshes, &area, V3(0.1, 0.1, 0.1), anchors));
  return anchors;
}

// Anchors on a regular grid of downward rays that meet the part's underside.
AnchorLists SyntheticAnchors(const core::Mesh& mesh, double spacing) {
  core::MeshRayTree tree;
  tree.Build(mesh);
  const core::BoundingBox& box = mesh.GetBoundingBox();
  std::vector<printing::AnchorPoint> list;
  for (double x = box.min.x + spacing / 2; x < box.max.x; x += spacing)
    for (double y = box.min.y + spacing / 2; y < box.max.y; y += spacing) {
      std::vector<double> distances;
      std::vector<int> faces;
      if (!tree.RayCastAll(V3(x, y, box.min.z - 1), V3(0, 0, 1), distances, faces, 0)) continue;
      const double d = *std::min_element(distances.begin(), distances.end());
      printing::AnchorPoint a;
      a.SetPosition(x, y, box.min.z - 1 + d);
      list.push_back(a);
    }
  return {list};
}

SupportGenerationParams ToolLikeParams() {
  SupportGenerationParams p;
  p.SetInternal0(0.1);
  p.SetInternal1(0.1);
  p.SetInternal2(0.05);
  p.SetPWFResolutionXY(2.0);
  p.SetPWFResolutionZ(2.0);
  p.SetSupportWidth(0.4);
  p.SetSupportRemoveDeletedPoint(false);
  return p;
}

// Connected components of a mesh by shared vertices.
std::vector<int> VertexComponents(const core::Mesh& m, int& count) {
  std::vector<int> parent(static_cast<std::size_t>(m.GetVertexCount()));
  std::iota(parent.begin(), parent.end(), 0);
  std::function<int(int)> find = [&](int v) {
    while (parent[static_cast<std::size_t>(v)] != v) v = parent[static_cast<std::size_t>(v)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])];
    return v;
  };
  const auto& f = m.GetFaces();
  for (std::size_t t = 0; t < f.size(); t += 3) {
    parent[static_cast<std::size_t>(find(f[t]))] = find(f[t + 1]);
    parent[static_cast<std::size_t>(find(f[t + 1]))] = find(f[t + 2]);
  }
  std::map<int, int> ids;
  std::vector<int> comp(parent.size());
  for (std::size_t v = 0; v < parent.size(); ++v) {
    const int root = find(static_cast<int>(v));
    auto it = ids.emplace(root, static_cast<int>(ids.size())).first;
    comp[v] = it->second;
  }
  count = static_cast<int>(ids.size());
  return comp;
}

struct PassResult {
  bool ok = false;
  std::vector<std::shared_ptr<core::Mesh>> out;
  AnchorLists anchors;
  std::set<int32_t> failed;
  std::vector<core::Mesh> bases;
  std::vector<std::vector<core::_Vector2<double>>> shells;
};

PassResult RunPass(core::Mesh part, AnchorLists anchors, const SupportGenerationParams& p,
                   const std::function<void(SupportGeneration&, core::Mesh&)>& setUp = {}) {
  core::SetGpuEnabled(false);
  SupportGeneration g;
  g.InitSupportGeneration(p);
  if (setUp) setUp(g, part);
  std::vector<core::Entity*> models{&part};
  PassResult r;
  r.anchors = std::move(anchors);
  r.ok = g.GeneratePWS(models, r.out, &r.anchors);
  if (!g.GetFailedAnchors().empty()) r.failed = g.GetFailedAnchors()[0];
  r.bases = g.GetBaseMeshes();
  r.shells = g.GetShellPoints();
  return r;
}

// Every anchor not failed lies on a support component that reaches the base
// plane or the part; no support vertex lies deeper in the part than the tip
// embed; failures stay within 2 percent; the base is a closed solid.
void CheckPass(const core::Mesh& part, const PassResult& r, const SupportGenerationParams& p, const char* name) {
  ASSERT_TRUE(r.ok) << name;
  ASSERT_EQ(r.out.size(), 1u) << name;
  const core::Mesh& s = *r.out[0];
  const auto& anchors = r.anchors[0];
  ASSERT_FALSE(anchors.empty()) << name;
  EXPECT_LE(double(r.failed.size()), 0.02 * anchors.size() + 1e-9)
      << name << ": " << r.failed.size() << " of " << anchors.size() << " failed";
  const core::SolidCheck sc = core::CheckSolid(s);
  EXPECT_TRUE(sc.finite) << name;
  // Closed parts and welded joint circles: the union of closed shells.
  EXPECT_TRUE(sc.IsSolid()) << name << " closed " << sc.closed << " manifold " << sc.manifold << " oriented "
                            << sc.oriented;

  int count = 0;
  const std::vector<int> comp = VertexComponents(s, count);
  std::vector<double> lowest(static_cast<std::size_t>(count), 1e300);
  for (int v = 0; v < s.GetVertexCount(); ++v)
    lowest[static_cast<std::size_t>(comp[static_cast<std::size_t>(v)])] =
        std::min(lowest[static_cast<std::size_t>(comp[static_cast<std::size_t>(v)])], s.GetVertex(v).z);

  core::MeshRayTree tree;
  tree.Build(part);
  // Depth of a point inside the part: distance to the surface below it along
  // -z when the point is inside (odd number of crossings upward).
  auto depthInside = [&](const V3& v) {
    std::vector<double> up, down;
    std::vector<int> f1, f2;
    tree.RayCastAll(v, V3(0, 0, 1), up, f1, 0);
    if (up.size() % 2 == 0) return 0.0;
    tree.RayCastAll(v, V3(0, 0, -1), down, f2, 0);
    return down.empty() ? 0.0 : *std::min_element(down.begin(), down.end());
  };
  const double embed = std::max(p.supportTopCompensation, p.supportTopEnclosureRadius) + 0.5;
  int deep = 0;
  for (int v = 0; v < s.GetVertexCount(); ++v)
    if (depthInside(s.GetVertex(v)) > embed) ++deep;
  EXPECT_EQ(deep, 0) << name;

  const double floorZ = p.baseHeight + 1e-6;
  const double partBottom = part.GetBoundingBox().min.z;
  for (std::size_t a = 0; a < anchors.size(); ++a) {
    if (r.failed.count(static_cast<int32_t>(a))) continue;
    const V3 pa = anchors[a].Position();
    // The support vertex nearest the anchor names its component.
    int best = -1;
    double bestD = 1e300;
    for (int v = 0; v < s.GetVertexCount(); ++v) {
      const double d = (s.GetVertex(v) - pa).SquaredLength();
      if (d < bestD) {
        bestD = d;
        best = v;
      }
    }
    ASSERT_GE(best, 0) << name;
    EXPECT_LT(std::sqrt(bestD), 1.0) << name << " anchor " << a;
    const double low = lowest[static_cast<std::size_t>(comp[static_cast<std::size_t>(best)])];
    // Reaches the floor, or stands on the part below the anchor.
    EXPECT_TRUE(low <= floorZ || low < pa.z - 1e-3 || pa.z <= partBottom + 1e-6)
        << name << " anchor " << a << " component bottom " << low;
  }
  for (const core::Mesh& base : r.bases) EXPECT_TRUE(core::CheckSolid(base).IsSolidOrEmpty()) << name;
  EXPECT_EQ(r.shells.size(), 1u) << name;
}

TEST(SupportGeneratePWS, PartsWithAutomaticAndSyntheticAnchors) {
  const SupportGenerationParams p = ToolLikeParams();
  struct Case {
    const char* name;
    core::Mesh part;
  };
  const std::vector<Case> cases = {{"box", support_test::Box(V3(0, 0, 5), V3(8, 6, 9))},
                                   {"high box", support_test::Box(V3(0, 0, 14), V3(8, 6, 17))},
                                   {"high tooth", support_test::ToothLike(40, 26, 12.0)},
                                   {"torus", support_test::Torus(5.0)},
                                   {"tooth", support_test::ToothLike(40, 26, 5.0)}};
  for (const Case& c : cases) {
    const PassResult autoRun = RunPass(c.part, AutoAnchors(c.part), p);
    CheckPass(c.part, autoRun, p, (std::string(c.name) + " auto").c_str());
    const PassResult synthRun = RunPass(c.part, SyntheticAnchors(c.part, 1.5), p);
    CheckPass(c.part, synthRun, p, (std::string(c.name) + " synthetic").c_str());
  }
}

// The path grid is set up, the anchors' first tip searches made and the mesh
// welded on the worker threads: at any thread count the same vertices, faces,
// normals and failed anchors (a part large enough for every parallel pass).
// So too when anchors share their support points (searched in order), and
// with the part's voxel model made ahead by the caller, or made ahead at
// another voxel size (then made again by the pass).
TEST(SupportGeneratePWS, SupportMeshIsTheSameAtAnyThreadCount) {
  SupportGenerationParams p = ToolLikeParams();
  p.SetPWFResolutionXY(1.0);
  p.SetPWFResolutionZ(1.0);
  const core::Mesh part = support_test::Torus(5.0);
  const AnchorLists anchors = SyntheticAnchors(part, 0.6);
  const int before = core::GetMaxParallelism();
  std::vector<PassResult> runs;
  for (int threads : {1, 4, 16}) {
    core::SetMaxParallelism(threads);
    runs.push_back(RunPass(part, anchors, p));
  }
  // Copies of an anchor hold its support point: the second anchor takes the
  // first one's (of the same kind), keeping its own position.
  AnchorLists sharing = anchors;
  ASSERT_GE(sharing[0].size(), 2u);
  printing::AnchorPoint copy = sharing[0][0];
  copy.SetPosition(sharing[0][1].Position());
  sharing[0][1] = copy;
  runs.push_back(RunPass(part, sharing, p));
  auto ahead = [](const V3& voxel) {
    return [voxel](SupportGeneration& g, core::Mesh& m) {
      g.UseVoxelModels({SupportGeneration::MakeVoxelModel(m, voxel)});
    };
  };
  runs.push_back(RunPass(part, anchors, p, ahead(V3(0.1, 0.1, 0.05))));
  runs.push_back(RunPass(part, anchors, p, ahead(V3(0.2, 0.2, 0.1))));
  core::SetMaxParallelism(before);
  ASSERT_TRUE(runs[0].ok);
  ASSERT_EQ(runs[0].out.size(), 1u);
  const core::Mesh& first = *runs[0].out[0];
  EXPECT_GT(first.GetVertexCount(), 70000);
  for (std::size_t k = 1; k < runs.size(); ++k) {
    ASSERT_EQ(runs[k].out.size(), 1u);
    const core::Mesh& m = *runs[k].out[0];
    EXPECT_EQ(m.GetVertices(), first.GetVertices()) << k;
    EXPECT_EQ(m.GetFaces(), first.GetFaces()) << k;
    EXPECT_EQ(m.GetFaceNormals(), first.GetFaceNormals()) << k;
    EXPECT_EQ(runs[k].failed, runs[0].failed) << k;
  }
}

}  // namespace

namespace {

TEST(SupportGeneratePWS, RefusesBadInputWithoutChangingResults) {
  core::SetGpuEnabled(false);
  core::Mesh part = support_test::Box(V3(0, 0, 5), V3(4, 4, 7));
  const AnchorLists anchors = SyntheticAnchors(part, 1.5);
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::function<void(SupportGenerationParams&)> set;
  };
  const std::vector<Case> cases = {
      {"grid xy 0", [](auto& p) { p.SetPWFResolutionXY(0); }},
      {"grid xy NaN", [&](auto& p) { p.SetPWFResolutionXY(nan); }},
      {"grid z 0", [](auto& p) { p.SetPWFResolutionZ(0); }},
      {"grid z NaN", [&](auto& p) { p.SetPWFResolutionZ(nan); }},
      {"width 0", [](auto& p) { p.SetSupportWidth(0); }},
      {"width NaN", [&](auto& p) { p.SetSupportWidth(nan); }},
      {"tip length 0", [](auto& p) { p.SetSupportTopLength(0); }},
      {"tip ratio 1", [](auto& p) { p.SetSupportTopRatio(1); }},
      {"tip ratio NaN", [&](auto& p) { p.SetSupportTopRatio(nan); }},
      {"voxel 0", [](auto& p) { p.SetInternal2(0); }},
  };
  for (const Case& c : cases) {
    // A good pass first, so that refused calls can be seen to keep its results.
    SupportGeneration g;
    g.InitSupportGeneration(ToolLikeParams());
    std::vector<core::Entity*> models{&part};
    std::vector<std::shared_ptr<core::Mesh>> out;
    AnchorLists a = anchors;
    ASSERT_TRUE(g.GeneratePWS(models, out, &a)) << c.name;
    const std::size_t meshes = g.GetSupportMeshes().size();
    SupportGenerationParams p = ToolLikeParams();
    c.set(p);
    g.InitSupportGeneration(p);
    bool ok = true;
    const auto lines = support_test::LoggedLines([&] { ok = g.GeneratePWS(models, out, &a); },
                                                 "SupportGeneration::GeneratePWS");
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(g.GetSupportMeshes().size(), meshes) << c.name;
  }

  SupportGeneration g;
  g.InitSupportGeneration(ToolLikeParams());
  std::vector<core::Entity*> models{&part};
  std::vector<std::shared_ptr<core::Mesh>> out;
  AnchorLists two(2);
  bool ok = true;
  const auto lines = support_test::LoggedLines([&] { ok = g.GeneratePWS(models, out, &two); }, "worng anchor points input!");
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_FALSE(g.GeneratePWS(models, out, nullptr));
  std::vector<core::Entity*> none;
  AnchorLists empty;
  EXPECT_TRUE(g.GeneratePWS(none, out, &empty));
  EXPECT_TRUE(out.empty());
}

// A polyline between two meshes yields nothing and keeps its anchors; a part
// whose top lies below the base height is skipped with a log line and its
// anchors are reported failed; base generation off leaves the base list
// empty but still records one foot point group per processed part.
TEST(SupportGeneratePWS, PartsThatCannotBeProcessed) {
  core::SetGpuEnabled(false);
  core::Mesh first = support_test::Box(V3(0, 0, 5), V3(4, 4, 7));
  core::Mesh second = support_test::Box(V3(10, 0, 5), V3(14, 4, 7));
  core::Mesh flat = support_test::Box(V3(20, 0, 0.2), V3(24, 4, 1.0));
  core::Polyline line;
  std::vector<core::Entity*> models{&first, &line, &second, &flat};
  AnchorLists anchors = {SyntheticAnchors(first, 1.5)[0], {}, SyntheticAnchors(second, 1.5)[0],
                         SyntheticAnchors(flat, 1.5)[0]};
  printing::AnchorPoint loose;
  loose.SetPosition(1, 2, 3);
  anchors[1].push_back(loose);
  SupportGenerationParams p = ToolLikeParams();
  p.SetBaseGeneration(false);
  p.SetSupportRemoveDeletedPoint(true);
  SupportGeneration g;
  g.InitSupportGeneration(p);
  std::vector<std::shared_ptr<core::Mesh>> out;
  bool ok = false;
  const auto lines = support_test::LoggedLines([&] { ok = g.GeneratePWS(models, out, &anchors); }, "skipped");
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(lines.size(), 1u);
  ASSERT_EQ(anchors[1].size(), 1u);
  EXPECT_EQ(anchors[1][0].Position(), V3(1, 2, 3));
  EXPECT_EQ(g.GetFailedAnchors()[3].size(), anchors[3].size());
  EXPECT_TRUE(g.GetBaseMeshes().empty());
  EXPECT_EQ(g.GetShellPoints().size(), 2u);
  for (const auto& group : g.GetShellPoints()) EXPECT_FALSE(group.empty());
  // Every anchor left in a processed list received a direction.
  for (std::size_t k : {std::size_t(0), std::size_t(2)})
    for (const auto& a : anchors[k]) EXPECT_TRUE(a.GetSupportPoint()->use_custom_direction);
}

// The foot point list runs on across the parts of one pass: the second
// part's group repeats the first part's feet before its own, and its base
// (with base generation on) spans the feet of both.
TEST(SupportGeneratePWS, FootPointsAccumulateAcrossParts) {
  core::SetGpuEnabled(false);
  for (bool base : {false, true}) {
    core::Mesh first = support_test::Box(V3(0, 0, 5), V3(4, 4, 7));
    core::Mesh second = support_test::Box(V3(10, 0, 5), V3(14, 4, 7));
    std::vector<core::Entity*> models{&first, &second};
    AnchorLists anchors = {SyntheticAnchors(first, 1.5)[0], SyntheticAnchors(second, 1.5)[0]};
    SupportGenerationParams p = ToolLikeParams();
    p.SetBaseGeneration(base);
    SupportGeneration g;
    g.InitSupportGeneration(p);
    std::vector<std::shared_ptr<core::Mesh>> out;
    ASSERT_TRUE(g.GeneratePWS(models, out, &anchors)) << base;
    const auto groups = g.GetShellPoints();
    ASSERT_EQ(groups.size(), 2u) << base;
    ASSERT_FALSE(groups[0].empty()) << base;
    ASSERT_GT(groups[1].size(), groups[0].size()) << base;
    EXPECT_TRUE(std::equal(groups[0].begin(), groups[0].end(), groups[1].begin())) << base;
    for (const auto& q : groups[0]) EXPECT_LT(q.x, 7.0) << base;
    for (std::size_t k = groups[0].size(); k < groups[1].size(); ++k) EXPECT_GT(groups[1][k].x, 7.0) << base;
    if (!base) {
      EXPECT_TRUE(g.GetBaseMeshes().empty());
      continue;
    }
    ASSERT_EQ(g.GetBaseMeshes().size(), 2u);
    const core::Mesh& later = g.GetBaseMeshes()[1];
    EXPECT_TRUE(core::CheckSolid(later).IsSolid());
    EXPECT_LT(later.GetBoundingBox().min.x, 4.0);
    EXPECT_GT(later.GetBoundingBox().max.x, 10.0);
    EXPECT_LT(g.GetBaseMeshes()[0].GetBoundingBox().max.x, 7.0);
  }
}

// Path export: no mesh, records whose links stay inside the list, top pieces
// flagged, and the base data still produced.
TEST(SupportGeneratePWS, ExportsSupportPathsInsteadOfMeshes) {
  core::SetGpuEnabled(false);
  core::Mesh part = support_test::Box(V3(0, 0, 14), V3(8, 6, 17));
  SupportGenerationParams p = ToolLikeParams();
  p.SetSwitchB(true);
  SupportGeneration g;
  g.InitSupportGeneration(p);
  std::vector<core::Entity*> models{&part};
  std::vector<std::shared_ptr<core::Mesh>> out;
  AnchorLists anchors = SyntheticAnchors(part, 1.5);
  ASSERT_TRUE(g.GeneratePWS(models, out, &anchors));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(g.GetSupportMeshes().empty());
  EXPECT_EQ(g.GetBaseMeshes().size(), 1u);
  EXPECT_EQ(g.GetShellPoints().size(), 1u);
  const auto paths = g.GetSupportPaths();
  ASSERT_EQ(paths.size(), 1u);
  const auto& records = paths[0];
  ASSERT_FALSE(records.empty());
  int tops = 0, scaffold = 0;
  for (const auto& r : records) {
    tops += r.flags;
    scaffold += r.kind == 2;
    for (int32_t l : r.links) {
      EXPECT_GE(l, 0);
      EXPECT_LT(l, static_cast<int32_t>(records.size()));
    }
  }
  EXPECT_GE(tops, static_cast<int>(anchors[0].size() - g.GetFailedAnchors()[0].size()));
  EXPECT_GT(scaffold, 0);

  // Without the switch the list stays empty.
  p.SetSwitchB(false);
  g.InitSupportGeneration(p);
  anchors = SyntheticAnchors(part, 1.5);
  ASSERT_TRUE(g.GeneratePWS(models, out, &anchors));
  EXPECT_TRUE(g.GetSupportPaths().empty());
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace

namespace {

// The box test: an anchor 2 voxels below the part's bottom is moved onto it;
// one 4 voxels below is left alone: not supported, reported as skipped (not
// failed) and, even with removal on, kept in the caller's list.
TEST(SupportGeneratePWS, AnchorsBelowThePartBox) {
  core::Mesh part = support_test::Box(V3(0, 0, 6), V3(4, 4, 8));
  SupportGenerationParams p = ToolLikeParams();
  p.SetSupportRemoveDeletedPoint(true);
  SupportGeneration g;
  g.InitSupportGeneration(p);
  printing::AnchorPoint near, far;
  near.SetPosition(2, 2, 6 - 2 * 0.05);
  far.SetPosition(1, 1, 6 - 4 * 0.05);
  AnchorLists anchors{{near, far}};
  std::vector<core::Entity*> models{&part};
  std::vector<std::shared_ptr<core::Mesh>> out;
  ASSERT_TRUE(g.GeneratePWS(models, out, &anchors));
  EXPECT_TRUE(g.GetFailedAnchors()[0].empty());
  ASSERT_EQ(g.GetSkippedAnchors()[0].size(), 1u);
  EXPECT_EQ(*g.GetSkippedAnchors()[0].begin(), 0);  // sorted by z: the far one first
  EXPECT_EQ(g.GetUnsupportedReasons()[0].count(0), 1u);
  ASSERT_EQ(anchors[0].size(), 2u);
  EXPECT_NEAR(anchors[0][0].Position().z, 6 - 4 * 0.05, 1e-12);
  EXPECT_FALSE(anchors[0][0].GetSupportPoint()->use_custom_direction);
  EXPECT_NEAR(anchors[0][1].Position().z, 6.0, 1e-12);
  EXPECT_TRUE(anchors[0][1].GetSupportPoint()->use_custom_direction);
}

}  // namespace

namespace {

// Malformed anchors (NaN, a position far beyond the part on one axis) get
// nothing and are reported (failed or skipped, with a reason); the others are
// still supported.
TEST(SupportGeneratePWS, MalformedAnchorsFailAlone) {
  core::Mesh part = support_test::Box(V3(0, 0, 6), V3(4, 4, 8));
  SupportGeneration g;
  g.InitSupportGeneration(ToolLikeParams());
  printing::AnchorPoint good, nan, far;
  good.SetPosition(2, 2, 6);
  nan.SetPosition(std::nan(""), 2, 6);
  far.SetPosition(1e12, 2, 6.01);
  AnchorLists anchors{{nan, good, far}};
  std::vector<core::Entity*> models{&part};
  std::vector<std::shared_ptr<core::Mesh>> out;
  ASSERT_TRUE(g.GeneratePWS(models, out, &anchors));
  ASSERT_EQ(anchors[0].size(), 3u);
  std::set<int32_t> failed = g.GetFailedAnchors()[0];
  failed.insert(g.GetSkippedAnchors()[0].begin(), g.GetSkippedAnchors()[0].end());
  EXPECT_EQ(failed.size(), 2u);
  EXPECT_EQ(g.GetUnsupportedReasons()[0].size(), 2u);
  for (std::size_t a = 0; a < 3; ++a)
    if (anchors[0][a].Position().x == 2) {
      EXPECT_FALSE(failed.count(static_cast<int32_t>(a)));
    }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(core::CheckSolid(*out[0]).IsSolid());
}

}  // namespace

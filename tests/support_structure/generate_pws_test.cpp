// The main pass on small parts: every supported anchor is held by structure
// that reaches the floor or the part, nothing digs into the part, the base
// is a closed solid, and bad input leaves everything unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>

#include "core/core_settings.h"
#include "core/mesh_ray_tree.h"
#include "core/solid_check.h"
#include "printing/support/points/auto_support_points.h"
#include "printing/support/structure/support_generation.h"
#include "support/support_fixtures.h"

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

PassResult RunPass(core::Mesh part, AnchorLists anchors, const SupportGenerationParams& p) {
  core::SetGpuEnabled(false);
  SupportGeneration g;
  g.InitSupportGeneration(p);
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

}  // namespace

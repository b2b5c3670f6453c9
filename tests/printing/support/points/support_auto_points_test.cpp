// The automatic support point driver, mesh preparation and anchor points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/mesh/primitive_shapes.h"
#include "printing/support/points/auto_support_points.h"
#include "printing/support/structure/support_elements.h"
#include "support_fixtures.h"

using printing::AnchorPoint;
using printing::SupportPoint;
using support_test::V3;

namespace {

using AnchorLists = std::vector<std::vector<AnchorPoint>>;

AnchorLists RunDriver(std::vector<core::Mesh> meshes, int threads, const std::vector<std::vector<int>>& noSupport = {},
                printing::PointListTriple* lists = nullptr) {
  core::SetGpuEnabled(false);
  printing::SupportArea area;
  area.SetParallelTimes(threads);
  printing::PointListTriple own;
  AnchorLists anchors;
  EXPECT_TRUE(printing::GenerateAutoSupportPoints(lists ? *lists : own, meshes, &area, V3(0.1, 0.1, 0.1), anchors,
                                                  noSupport));
  return anchors;
}

// A 10 x 10 plate underside of 1 mm cells at z 5 (a box body above it) whose
// faces with x < 5 form `patch`; `degenerate` faces made of a vertex and its
// 1e-9 twin come first, so that preparation renumbers every plate face.
core::Mesh PatchedPlate(int degenerate, std::vector<int>& patch) {
  core::Mesh m;
  const int n = 10;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) m.AddVertex(x, y, 5.0);
  for (int k = 0; k < degenerate; ++k) {
    const int twin = static_cast<int>(m.GetVertexCount());
    m.AddVertex(k, 0, 5.0 + 1e-9);
    m.AddFace(k, twin, k + n + 1);
  }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int v = y * (n + 1) + x;
      for (int k = 0; k < 2; ++k) {
        if (x < n / 2) patch.push_back(static_cast<int>(m.GetFaceCount()));
        if (k == 0) m.AddFace(v, v + n + 1, v + 1);
        else m.AddFace(v + 1, v + n + 1, v + n + 2);
      }
    }
  core::Mesh top;
  core::MakeBoxMesh(core::BoundingBox(V3(0, 0, 6), V3(n, n, 7)), top);
  m.Append(top);
  return m;
}

}  // namespace

TEST(SupportAutoPoints, KindTable) {
  const struct {
    int kind, type;
    std::size_t lowest, auxiliary, enhancement;
  } cases[] = {{0, 2, 1, 0, 0},  {1, 4, 1, 0, 0},  {2, 0, 1, 0, 0},  {3, 3, 0, 1, 1},  {4, -1, 0, 1, 0},
               {5, 7, 0, 1, 0},  {6, 5, 0, 1, 1},  {7, 1, 0, 1, 1},  {-1, -1, 0, 1, 0}, {9, -1, 1, 0, 0}};
  for (const auto& c : cases) {
    printing::PointListTriple lists;
    printing::AddToPointLists(lists, V3(1, 2, 3), c.kind);
    EXPECT_EQ(printing::SupportPointTypeOfKind(c.kind), c.type) << c.kind;
    EXPECT_EQ(lists.lowestPoints.size(), c.lowest) << c.kind;
    EXPECT_EQ(lists.auxiliaryPoints.size(), c.auxiliary) << c.kind;
    EXPECT_EQ(lists.enhancementPoints.size(), c.enhancement) << c.kind;
  }
}

TEST(SupportAutoPoints, RefusedInputsChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  printing::SupportArea area;
  std::vector<core::Mesh> one{support_test::DownCone(8)}, none;
  const struct {
    const char* name;
    printing::SupportArea* area;
    std::vector<core::Mesh>* meshes;
    V3 voxel;
  } cases[] = {{"no area", nullptr, &one, V3(0.1, 0.1, 0.1)},
               {"no meshes", &area, &none, V3(0.1, 0.1, 0.1)},
               {"zero voxel axis", &area, &one, V3(0.1, 0.0, 0.1)},
               {"negative voxel axis", &area, &one, V3(0.1, 0.1, -0.1)},
               {"NaN voxel axis", &area, &one, V3(nan, 0.1, 0.1)}};
  for (const auto& c : cases) {
    printing::PointListTriple lists;
    lists.lowestPoints.push_back(V3(9, 9, 9));
    AnchorLists anchors(1);
    EXPECT_FALSE(printing::GenerateAutoSupportPoints(lists, *c.meshes, c.area, c.voxel, anchors)) << c.name;
    EXPECT_EQ(anchors.size(), 1u) << c.name;
    EXPECT_EQ(lists.lowestPoints.size(), 1u) << c.name;
  }
}

// Meshes [cone, empty, box]: two anchor lists, each anchor at its exact top
// point with cells from its own mesh's box; the cone apex is supported; the
// same anchors at parallelism 1 and 16; the driver's log lines.
TEST(SupportAutoPoints, AnchorListsPerMeshWithFacesIndependentOfThreads) {
  const std::vector<core::Mesh> meshes{support_test::DownCone(16), core::Mesh(),
                                       support_test::Box(V3(20, 20, 3), V3(26, 26, 6))};
  printing::PointListTriple lists;
  AnchorLists one;
  const auto lines = support_test::LoggedLines([&] { one = RunDriver(meshes, 1, {}, &lists); }, "");
  const AnchorLists many = RunDriver(meshes, 16);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(many.size(), 2u);
  std::size_t total = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(one[k].size(), many[k].size());
    ASSERT_FALSE(one[k].empty()) << k;
    total += one[k].size();
    const core::Mesh& mesh = meshes[k == 0 ? 0 : 2];
    const V3 origin = mesh.GetBoundingBox().min;
    for (std::size_t i = 0; i < one[k].size(); ++i) {
      const AnchorPoint& a = one[k][i];
      EXPECT_EQ(a.Position(), many[k][i].Position());
      EXPECT_EQ(*a.GetSupportPoint(), *many[k][i].GetSupportPoint());
      const SupportPoint& sp = *a.GetSupportPoint();
      EXPECT_EQ(sp.point.x, static_cast<int>((a.Position().x - origin.x) / 0.1));
      EXPECT_EQ(sp.point.y, static_cast<int>((a.Position().y - origin.y) / 0.1));
      EXPECT_EQ(sp.point.z, static_cast<int>(a.Position().z / 0.1));
      EXPECT_TRUE(sp.use_custom_direction);
      EXPECT_FALSE(sp.critical);
    }
  }
  EXPECT_EQ(total, lists.lowestPoints.size() + lists.auxiliaryPoints.size());
  // Coverage: the cone apex (5 mm up) has a top within 2.3 mm.
  double best = 1e9;
  for (const AnchorPoint& a : one[0]) best = std::min(best, (a.Position() - V3(0, 0, 5)).Length());
  EXPECT_LE(best, 2.3) << "apex distance " << best;
  for (const char* needle : {"Build tree ", "CriticalAngleArea1 ", "LowestPointList ", "AuxiliaryPointList "}) {
    bool found = false;
    for (const auto& l : lines) found = found || l.find(needle) != std::string::npos;
    EXPECT_TRUE(found) << needle;
  }
}

// Each part's no-support list goes with its own mesh and is renumbered after
// preparation removes the degenerate faces in front of it.
TEST(SupportAutoPoints, NoSupportListsFollowTheirMeshThroughPreparation) {
  std::vector<int> patchA, patchB;
  std::vector<core::Mesh> meshes{PatchedPlate(12, patchA), PatchedPlate(0, patchB)};
  const AnchorLists anchors = RunDriver(meshes, 4, {patchA, patchB});
  ASSERT_EQ(anchors.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_FALSE(anchors[k].empty()) << k;
    for (const AnchorPoint& a : anchors[k]) {
      // Tops on the underside must lie off the patch (x < 5).
      if (std::fabs(a.Position().z - 5.0) < 1e-6) {
        EXPECT_GE(a.Position().x, 5.0 - 1e-6) << k;
      }
    }
  }
}

// A list set on the area before the call marks the first mesh with faces
// (renumbered through its preparation); the next mesh runs without one.
TEST(SupportAutoPoints, PresetNoSupportListGoesToTheFirstMeshWithFaces) {
  std::vector<int> patch, unused;
  std::vector<core::Mesh> meshes{core::Mesh(), PatchedPlate(12, patch), PatchedPlate(0, unused)};
  core::SetGpuEnabled(false);
  printing::SupportArea area;
  area.SetParallelTimes(4);
  area.SetNoSupportFaces(patch);
  printing::PointListTriple lists;
  AnchorLists anchors;
  ASSERT_TRUE(printing::GenerateAutoSupportPoints(lists, meshes, &area, V3(0.1, 0.1, 0.1), anchors));
  ASSERT_EQ(anchors.size(), 2u);
  const auto onPatch = [](const std::vector<AnchorPoint>& list) {
    int n = 0;
    for (const AnchorPoint& a : list)
      n += std::fabs(a.Position().z - 5.0) < 1e-6 && a.Position().x < 5.0 - 1e-6;
    return n;
  };
  EXPECT_FALSE(anchors[0].empty());
  EXPECT_EQ(onPatch(anchors[0]), 0);
  EXPECT_GT(onPatch(anchors[1]), 0);
  EXPECT_TRUE(area.GetNoSupportFaces().empty());
}

TEST(SupportAutoPoints, PreparationWeldsByTheShortestEdge) {
  // Two triangles of unit edges; vertex 3 lies `gap` from vertex 0 and
  // shares no edge with it.
  for (const double gap : {1e-7, 0.2}) {
    core::Mesh m;
    m.AddVertex(0, 0, 0);
    m.AddVertex(1, 0, 0);
    m.AddVertex(0, 1, 0);
    m.AddVertex(gap, 0, 0);
    m.AddVertex(gap, -1, 0);
    m.AddVertex(gap + 1, -1, 0);
    m.AddFace(0, 1, 2);
    m.AddFace(3, 4, 5);
    std::vector<int> noSupport{1, 0};
    printing::PrepareSupportMesh(m, &noSupport);
    EXPECT_EQ(m.GetVertexCount(), gap < 1e-3 ? 5u : 6u) << gap;
    EXPECT_EQ(m.GetFaceCount(), 2u);
    EXPECT_EQ(noSupport, (std::vector<int>{1, 0}));
  }
  // Faces collapsed by the weld go with their normals and leave the list.
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(1, 0, 0);
  m.AddVertex(0, 1, 0);
  m.AddVertex(1e-7, 0, 0);
  m.AddFace(0, 3, 1);  // collapses
  m.AddFace(0, 1, 2);
  std::vector<int> noSupport{0, 1};
  printing::PrepareSupportMesh(m, &noSupport);
  EXPECT_EQ(m.GetFaceCount(), 1u);
  EXPECT_EQ(m.GetFaceNormals().size(), 1u);
  EXPECT_EQ(noSupport, std::vector<int>{0});
  // Two tiny triangles far apart (every edge below 2^-26) collapse each onto
  // its own first vertex, not all onto vertex 0.
  core::Mesh tiny;
  for (double x : {0.0, 1.0}) {
    tiny.AddVertex(x, 0, 0);
    tiny.AddVertex(x + 1e-9, 0, 0);
    tiny.AddVertex(x, 1e-9, 0);
  }
  tiny.AddFace(0, 1, 2);
  tiny.AddFace(3, 4, 5);
  printing::PrepareSupportMesh(tiny);
  EXPECT_EQ(tiny.GetVertexCount(), 2u);
  EXPECT_EQ(tiny.GetFaceCount(), 0u);
}

TEST(SupportElements, AnchorPointsAndSupportPoints) {
  AnchorPoint a;
  EXPECT_EQ(a.Position(), V3(0, 0, 0));
  const SupportPoint& d = *a.GetSupportPoint();
  EXPECT_TRUE(d.is_recoating_positive_direction);
  EXPECT_FALSE(d.is_supported || d.use_custom_direction || d.need_to_be_strengthed || d.critical);
  EXPECT_EQ(d.custom_line_a, 1.7976931348623157e308);
  EXPECT_EQ(d.custom_line_b, 2.2250738585072014e-308);
  EXPECT_EQ(d.type, 0);
  // Copies share the element.
  AnchorPoint b = a;
  b.GetSupportPoint()->is_supported = true;
  EXPECT_TRUE(a.GetSupportPoint()->IsSupported());

  SupportPoint src;
  src.point = {2, 3, 4};
  src.type = 5;
  src.critical = true;
  AnchorPoint c;
  c.SetFromGridCell(src, V3(0.1, 0.1, 0.05), -5.0, -5.0, 1);
  EXPECT_NEAR(c.Position().x, -4.8, 1e-12);
  EXPECT_NEAR(c.Position().y, -4.7, 1e-12);
  EXPECT_NEAR(c.Position().z, 0.25, 1e-12);
  EXPECT_EQ(*c.GetSupportPoint(), src);
  EXPECT_TRUE(c.GetSupportPoint()->critical);
  EXPECT_NE(c.GetSupportPoint().get(), &src);
  // SetFromWorld with the identity inverts it (z origin 0).
  c.GetSupportPoint()->point = {0, 0, 0};
  c.SetFromWorld(core::_Matrix4<double>(), V3(0.1, 0.1, 0.05), V3(-5, -5, 0));
  EXPECT_EQ(c.GetSupportPoint()->point.x, 2);
  EXPECT_EQ(c.GetSupportPoint()->point.y, 3);
  EXPECT_EQ(c.GetSupportPoint()->point.z, 4);

  // Equality tolerances and the fields left out.
  SupportPoint p, q;
  q.on_contour = true;
  q.critical = true;
  EXPECT_EQ(p, q);
  SupportPoint r, s;
  r.custom_line_a = 1.0;
  s.custom_line_a = 1.0 + 5e-7;
  EXPECT_EQ(r, s);
  s.custom_line_a = 1.0 + 2e-6;
  EXPECT_NE(r, s);

  // Critical by layer margin; strengthening makes it critical regardless.
  SupportPoint t;
  t.point = {0, 0, 10};
  t.UpdateCritical(V3(0, 0, 1), 3, {0, 0, 7}, 1.0);
  EXPECT_FALSE(t.IsCritical());
  t.UpdateCritical(V3(0, 0, 1), 2, {0, 0, 7}, 1.0);
  EXPECT_TRUE(t.IsCritical());
  t.UpdateCritical(V3(0, 0, 1), 2, {0, 0, 7}, 0.0);
  EXPECT_FALSE(t.IsCritical());
  t.need_to_be_strengthed = true;
  EXPECT_TRUE(t.IsCritical());
  // Ordinary points.
  SupportPoint o;
  EXPECT_TRUE(o.IsOrdinary());
  o.is_critical_point = o.need_to_be_strengthed = true;
  EXPECT_FALSE(o.IsOrdinary());
}

TEST(SupportElements, BridgeCriticalByAxisAngle) {
  const struct {
    V3 direction;
    printing::GridCell endB;
    double value;
    bool critical;
  } cases[] = {
      {V3(0, 0, 1), {0, 0, 0}, 1.0, true},        {V3(1, 0, 0), {0, 0, 0}, 1.0, false},
      {V3(0.5, 0, 0.866), {0, 0, 0}, 1.0, false}, {V3(0, 0, 1), {1, 0, 0}, 1.0, false},  // coincident ends
      {V3(0, 0, 1), {0, 0, 0}, 0.0, false},
  };
  for (const auto& c : cases) {
    printing::Bridge br;
    br.end_a = {1, 0, 0};
    br.end_b = c.endB;
    br.UpdateCritical(c.direction, 0, {}, c.value);
    EXPECT_EQ(br.IsCritical(), c.critical);
  }
  printing::Bridge br;
  printing::SupportEndState atA{true}, atB{false};
  br.SetSupported(atA);
  EXPECT_FALSE(br.IsSupported());
  EXPECT_TRUE(br.NeedsSupport(atB));
  br.SetEndB(true);
  EXPECT_TRUE(br.IsSupported() && br.GetPresetB() && !br.GetPresetA());
}

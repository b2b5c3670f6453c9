#include "core/geometry/fast_simplifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "core/geometry/mesh_edit_drivers.h"
#include "core/spatial/mesh_comparison.h"
#include "core/test_meshes.h"
#include "tests/core/geometry/simplify_test_meshes.h"

namespace {

using core::Mesh;
using core::Vector3d;
using core::QEM::CFastSimplifier;
using core::QEM::CIndexedHeap;
using core::QEM::CQuadric;

CFastSimplifier::Options Until(int32_t faces, float maxCost = 1e30f) {
  CFastSimplifier::Options o;
  o.maxCost = maxCost;
  o.vertexTarget = -1;
  o.faceTarget = faces;
  return o;
}

TEST(FastSimplifierHeap, PopsInCostOrderThroughUpdatesAndRemovals) {
  CIndexedHeap heap;
  heap.Resize(0);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> cost(-1.0f, 1.0f);
  std::vector<float> costs(200);
  for (uint32_t i = 0; i < costs.size(); ++i) heap.Push(i, costs[i] = cost(rng));
  for (uint32_t i = 0; i < costs.size(); i += 3) heap.Update(i, costs[i] = cost(rng));
  for (uint32_t i = 1; i < costs.size(); i += 7) {
    heap.Remove(i);
    costs[i] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(heap.Contains(i));
  }
  float last = -2.0f;
  uint32_t popped = 0;
  while (!heap.Empty()) {
    const uint32_t id = heap.Pop();
    EXPECT_FALSE(std::isnan(costs[id]));
    EXPECT_GE(costs[id], last);
    last = costs[id];
    ++popped;
  }
  EXPECT_EQ(popped, 200u - 29u);
}

TEST(FastSimplifier, BuildRefusesFewerThanTwoVertices) {
  Mesh one;
  one.AddVertex(0, 0, 0);
  CFastSimplifier s;
  EXPECT_FALSE(s.Build(one));
  s.Run(Until(0));
  Mesh out;
  s.WriteBack(out);
  EXPECT_EQ(out.GetVertexCount(), 0);

  Mesh badIndex = test_meshes::Tetrahedron();
  badIndex.GetFaces()[4] = 17;
  EXPECT_FALSE(s.Build(badIndex));
}

TEST(FastSimplifier, BoundaryPlanesWeighOnlyOnOpenEdges) {
  // Closed: no quadric carries the boundary weight, so a vertex quadric is
  // the sum of its unit face planes (trace = face count).
  Mesh closed = test_meshes::UnitCube();
  CFastSimplifier s;
  ASSERT_TRUE(s.Build(closed));
  const CQuadric& q0 = s.GetQuadrics()[0];
  EXPECT_NEAR(q0.a11 + q0.a22 + q0.a33, static_cast<double>(s.GetVertices()[0].faces.size()),
              1e-12);

  // Open square (0,0)-(1,1) of two faces: corner 0 lies on the boundary
  // edges 0-1 (plane y = 0) and 0-2 (plane x = 0), each weighted 100.
  Mesh square = test_meshes::TwoTriangleStrip();
  ASSERT_TRUE(s.Build(square));
  const CQuadric& c0 = s.GetQuadrics()[0];
  EXPECT_NEAR(c0.a11, 100.0, 1e-9);
  EXPECT_NEAR(c0.a22, 100.0, 1e-9);
  EXPECT_NEAR(c0.a33, 1.0, 1e-12);  // its one face plane z = 0
  EXPECT_NEAR(c0.a12, 0.0, 1e-12);
  // The diagonal 1-2 has two faces and adds nothing: vertex 1 sees the
  // boundary planes y = 0 and x = 1 and its two faces.
  const CQuadric& c1 = s.GetQuadrics()[1];
  EXPECT_NEAR(c1.a11, 100.0, 1e-9);
  EXPECT_NEAR(c1.a22, 100.0, 1e-9);
  EXPECT_NEAR(c1.a33, 2.0, 1e-12);
}

TEST(FastSimplifier, FlatInteriorEdgesRankBelowZero) {
  Mesh grid = test_meshes::Grid(4);
  CFastSimplifier s;
  ASSERT_TRUE(s.Build(grid));
  const auto& heap = s.GetHeap();
  ASSERT_FALSE(heap.Empty());
  EXPECT_LT(heap.TopCost(), 0.0f);
  const auto& e = s.GetEdges()[heap.Top()];
  // The cheapest edge is a short (unit) interior edge.
  const double len2 = (s.GetVertices()[e.a].position - s.GetVertices()[e.b].position).SquaredLength();
  EXPECT_NEAR(len2, 1.0, 1e-12);
}

TEST(FastSimplifier, TargetAtFaceCountCollapsesNothing) {
  Mesh m = simplify_test::Icosphere(2);
  CFastSimplifier s;
  ASSERT_TRUE(s.Build(m));
  s.Run(Until(static_cast<int32_t>(m.GetFaceCount())));
  EXPECT_EQ(s.GetFaceCount(), static_cast<int32_t>(m.GetFaceCount()));
  EXPECT_EQ(s.GetVertexCount(), m.GetVertexCount());
}

TEST(FastSimplifier, NonManifoldEdgeNeverEntersHeap) {
  Mesh m = test_meshes::TwoTriangleStrip();
  m.AddVertex(0.5, 0.5, 1);
  m.AddFace(1, 2, 4);  // edge 1-2 now has three faces
  CFastSimplifier s;
  ASSERT_TRUE(s.Build(m));
  const int32_t e = s.FindEdge(1, 2);
  ASSERT_GE(e, 0);
  EXPECT_EQ(s.GetEdges()[e].faceCount, 3);
  EXPECT_FALSE(s.GetHeap().Contains(static_cast<uint32_t>(e)));
  s.Run(Until(0));
  // Every remaining edge touches the non-manifold edge: the link check
  // refuses them all.
  EXPECT_EQ(s.GetFaceCount(), 3);
}

TEST(FastSimplifier, ToothStaysClosedAndClose) {
  Mesh m = simplify_test::ToothLike(4);  // 5120 faces
  const Mesh original = m;
  CFastSimplifier s;
  ASSERT_TRUE(s.Build(m));
  s.Run(Until(600));
  s.WriteBack(m);
  EXPECT_LE(m.GetFaceCount(), 600u);
  EXPECT_GE(m.GetFaceCount(), 590u);
  EXPECT_TRUE(simplify_test::IsClosedManifold(m));
  EXPECT_LT(core::MaxVertexSurfaceDistance(original, m), 0.25);  // on a 10-unit tooth
}

// Refused edges are parked at the largest float; a cost limit at or beyond it
// (or NaN) must still end the run.
TEST(FastSimplifier, UnlimitedCostStillEndsWhenEveryEdgeIsRefused) {
  for (float maxCost : {FLT_MAX, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()}) {
    // Every edge touches the non-manifold edge 1-2, so every one is refused.
    Mesh m = test_meshes::TwoTriangleStrip();
    m.AddVertex(0.5, 0.5, 1);
    m.AddFace(1, 2, 4);
    CFastSimplifier s;
    ASSERT_TRUE(s.Build(m));
    s.Run(Until(0, maxCost));
    EXPECT_EQ(s.GetFaceCount(), 3) << maxCost;
  }
}

TEST(FastSimplifier, FixedVertexWeightPullsCollapsesToIt) {
  Mesh m = simplify_test::Icosphere(3);
  const std::vector<int32_t> fixed = {0};
  const Vector3d anchor = m.GetVertex(0);
  CFastSimplifier s;
  ASSERT_TRUE(s.Build(m));
  auto options = Until(300);
  options.fixed = &fixed;
  options.weight = 1e6f;
  s.Run(options);
  Mesh out;
  s.WriteBack(out);
  bool kept = false;
  for (const auto& p : out.GetVertices()) kept = kept || (p - anchor).Length() < 1e-4;
  EXPECT_TRUE(kept);
}

TEST(FastSimplifier, OrphanedThirdVertexDisappears) {
  // A fan of two triangles: collapsing 0-1 leaves vertex 2 without faces.
  Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(1, 0, 0);
  m.AddVertex(0.5, 1, 0);
  m.AddFace(0, 1, 2);
  CFastSimplifier s;
  ASSERT_TRUE(s.Build(m));
  const int32_t e = s.FindEdge(0, 1);
  ASSERT_TRUE(s.Collapse(e, Vector3d(0.5, 0, 0)));
  EXPECT_EQ(s.GetFaceCount(), 0);
  EXPECT_EQ(s.GetVertexCount(), 0);
  Mesh out;
  s.WriteBack(out);
  EXPECT_EQ(out.GetVertexCount(), 0);
}

// Closed meshes simplified towards nothing stop while still a solid (every
// directed edge once each way, positive volume): a tetrahedron cannot lose an
// edge, and a sphere ends at four faces or more, never at a flat pillow.
TEST(FastSimplifier, ClosedMeshesStaySolidAtAnyTarget) {
  const std::pair<const char*, Mesh> cases[] = {{"tetrahedron", test_meshes::Tetrahedron()},
                                                {"cube", test_meshes::UnitCube()},
                                                {"sphere", simplify_test::Icosphere(2)},
                                                {"tooth", simplify_test::ToothLike(3)}};
  for (const auto& [name, source] : cases) {
    for (int32_t target : {0, 2, 4}) {
      Mesh m = source;
      CFastSimplifier s;
      ASSERT_TRUE(s.Build(m));
      s.Run(Until(target));
      s.WriteBack(m);
      EXPECT_GE(m.GetFaceCount(), 4u) << name << " " << target;
      EXPECT_TRUE(simplify_test::IsClosedManifold(m)) << name << " " << target;
      EXPECT_GT(simplify_test::SignedVolume(m), 0) << name << " " << target;
    }
  }
}

TEST(FastSimplifier, NonFiniteVertexIsRefused) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Mesh m = simplify_test::Icosphere(2);
    m.GetVertices()[7].y = bad;
    const auto faces = m.GetFaces();
    CFastSimplifier s;
    EXPECT_FALSE(s.Build(m));
    core::SimplifyMeshFast(m, 10, nullptr, 1e30, 1.0f);
    EXPECT_EQ(m.GetFaces(), faces);
  }
}

}  // namespace

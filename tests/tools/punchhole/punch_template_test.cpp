// Template preparation: the bottom extension rules, the bottom intersection
// loop, the top adjustment and the refusals before any Boolean.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/io/surface_mesh.h"
#include "tests/tools/punchhole/punch_fixtures.h"
#include "tools/punchhole/ops/punch_template.h"
#include "tools/model_ops/boolean/sl_boolean.h"

namespace {

using namespace punch;
using punch_fixtures::Mesh;

TemplateMesh ToSurface(const Mesh& m) {
  TemplateMesh s;
  std::vector<TemplateMesh::Vertex_index> v;
  for (Eigen::Index i = 0; i < m.V.rows(); ++i) v.push_back(s.add_vertex({m.V(i, 0), m.V(i, 1), m.V(i, 2)}));
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) s.add_face(v[m.F(f, 0)], v[m.F(f, 1)], v[m.F(f, 2)]);
  return s;
}

TEST(PunchTemplate, TemplateAnalysis) {
  const TemplateMesh cylinder = ToSurface(punch_fixtures::UnitCylinder(8));
  const PunchTemplateInfo info = MakePunchTemplateInfo(cylinder);
  // One side pair per top rim vertex, the cap centres last.
  ASSERT_EQ(info.sidePairs.size(), 9u);
  EXPECT_EQ(info.sidePairs.back(), std::make_pair(0, 1));
  for (size_t k = 0; k + 1 < info.sidePairs.size(); ++k) {
    EXPECT_GT(cylinder.point(TemplateMesh::Vertex_index(info.sidePairs[k].first)).z(), 0);
    EXPECT_LT(cylinder.point(TemplateMesh::Vertex_index(info.sidePairs[k].second)).z(), 0);
  }
  EXPECT_EQ(info.bottomFaces.size(), 8u);
  // Each distinct bottom vertex once: the bottom moves as a rigid cap.
  std::set<int> distinct;
  for (const auto& pair : info.sidePairs) distinct.insert(pair.second);
  EXPECT_EQ(info.bottomVertices.size(), distinct.size());
}

TEST(PunchTemplate, BottomExtensionTable) {
  struct Case {
    std::vector<SolidInterval> spans;
    double s2;
    double e;
  };
  const Case cases[] = {
      {{{1, 3}}, 2, 1.001},                   // bottom inside the slab: just past it
      {{{1, 3}, {6, 8}}, 7, 1.001},           // bottom in the second span
      {{{1, 3}, {6, 8}}, 5, -1.999},          // bottom in the gap: shortened to the first span
      {{{1, 3}, {3.0008f, 5}}, 2.5, 0.5004},  // thin gap: half of it
      {{{1, 3}, {3.0015f, 5}}, 2.5, 0.501},   // wider gap: 0.001
      {{{3, 4}}, 2, 0.0},                     // all material below the bottom
      {{{0.2f, 0.5f}}, 2, 0.0},               // all material above the bottom, last group: no match
  };
  for (const Case& c : cases) {
    const auto merged = MergeSolidIntervals(c.spans);
    EXPECT_NEAR(HoleBottomExtension(merged, c.s2), c.e, 2e-6) << c.s2;
  }
  // Overlapping and touching intervals join; disjoint ones stay.
  const auto merged = MergeSolidIntervals({{5, 6}, {1, 2}, {1.5f, 3}, {3, 4}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].start, 1);
  EXPECT_EQ(merged[0].end, 4);
  EXPECT_FLOAT_EQ(HoleBottomStep({{0, 100}}), 0.2f);
  EXPECT_FLOAT_EQ(HoleBottomStep({{0, 10}}), 0.1f);
}

struct Prepared {
  PunchError code = PunchError::kOk;
  model_ops::IglMesh M, H, G;
};

Prepared Prepare(const Mesh& part, const std::vector<std::vector<double>>& poses, bool through, float offset = 0,
                 const Mesh& tmpl = punch_fixtures::UnitCylinder(16)) {
  Prepared p;
  p.M = model_ops::IglMesh(part.V, part.F);
  FastWindingNumberBVH tree;
  p.code = PreparePunchTemplate(ToSurface(tmpl), p.M, p.H, p.G, punch_fixtures::Identity(), poses,
                                PoseScale(poses.front()), through, offset, tree);
  return p;
}

TEST(PunchTemplate, TopAdjustmentKeepsShapeAboveFlatSurface) {
  // Surface at z = 0, the template's top 4.5 above it (t0 = 4.5 < s2 = 10).
  const Mesh slab = punch_fixtures::Box({-10, -10, -20}, {10, 10, 0});
  const Prepared p = Prepare(slab, {punch_fixtures::UprightPose(2, 2, 10, {0, 0, -0.5})}, false);
  ASSERT_EQ(p.code, PunchError::kOk);
  const Mesh cyl = punch_fixtures::UnitCylinder(16);
  ASSERT_EQ(p.H.V.rows(), cyl.V.rows());
  for (Eigen::Index i = 0; i < cyl.V.rows(); ++i) {
    const Eigen::RowVector3d expected(2 * cyl.V(i, 0), 2 * cyl.V(i, 1), 10 * cyl.V(i, 2) - 0.5);
    EXPECT_LT((p.H.V.row(i) - expected).norm(), 1e-5) << i;
  }
  // No offset: the plug template is the hole template.
  EXPECT_LT((p.H.V - p.G.V).cwiseAbs().maxCoeff(), 1e-12);
}

// Equal shape and equal bytes (a -0 coordinate is not a +0 one).
template <class M>
bool SameBytes(const M& a, const M& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(typename M::Scalar) * static_cast<std::size_t>(a.size())) == 0;
}

// Copies are joined one by one into the hole and plug meshes. Whether a copy
// lies apart from all before it (left, right, then one far off across the
// middle of the others' span) or overlaps one of them, the joined meshes
// must be exactly what the Boolean union of the copies, in pose order, gives.
TEST(PunchTemplate, JoinedCopiesEqualTheirBooleanUnion) {
  const Mesh slab = punch_fixtures::Box({-20, -20, -10}, {20, 20, 0});
  const std::vector<std::vector<double>> poses = {
      punch_fixtures::UprightPose(2, 2, 10, {-8, 0, -0.5}), punch_fixtures::UprightPose(2, 2, 10, {8, 0, -0.5}),
      punch_fixtures::UprightPose(2, 2, 10, {0, 8, -0.5}), punch_fixtures::UprightPose(2, 2, 10, {-7.3, 0.4, -0.5})};
  const Prepared all = Prepare(slab, poses, false, 0.2f);
  ASSERT_EQ(all.code, PunchError::kOk);
  model_ops::IglMesh H, G;
  for (const auto& pose : poses) {
    Prepared one = Prepare(slab, {pose}, false, 0.2f);
    ASSERT_EQ(one.code, PunchError::kOk);
    if (H.F.rows() == 0) {
      H = one.H;
      G = one.G;
      continue;
    }
    model_ops::IglMesh h, g;
    FastWindingNumberBVH t1, t2, t3, t4;
    ASSERT_EQ(model_ops::SlBooleanNoMatrix(H.V, H.F, one.H.V, one.H.F, model_ops::Union, h.V, h.F, t1, t2),
              model_ops::BooleanError::kOk);
    ASSERT_EQ(model_ops::SlBooleanNoMatrix(G.V, G.F, one.G.V, one.G.F, model_ops::Union, g.V, g.F, t3, t4),
              model_ops::BooleanError::kOk);
    H = std::move(h);
    G = std::move(g);
  }
  EXPECT_TRUE(SameBytes(all.H.V, H.V));
  EXPECT_TRUE(SameBytes(all.H.F, H.F));
  EXPECT_TRUE(SameBytes(all.G.V, G.V));
  EXPECT_TRUE(SameBytes(all.G.F, G.F));
}

TEST(PunchTemplate, PunchThroughSlabEndsJustBelowIt) {
  // Slab z in [-2, 0]; template top at z = 1 (depth 1), s2 = 2: bottom at -2.001.
  const Mesh slab = punch_fixtures::Box({-10, -10, -2}, {10, 10, 0});
  const Prepared p = Prepare(slab, {punch_fixtures::UprightPose(1, 1, 2, {0, 0, 0})}, true);
  ASSERT_EQ(p.code, PunchError::kOk);
  EXPECT_NEAR(p.H.V.col(2).minCoeff(), -2.001, 1e-5);
  EXPECT_NEAR(p.H.V.col(2).maxCoeff(), 1.0, 1e-5);
  // An upside-down pyramid: all four side pairs end in the apex, which moves
  // once by the extension, not once per pair.
  Mesh pyramid;
  pyramid.V.resize(5, 3);
  pyramid.V << -0.5, -0.5, 0.5, 0.5, -0.5, 0.5, 0.5, 0.5, 0.5, -0.5, 0.5, 0.5, 0, 0, -0.5;
  pyramid.F.resize(6, 3);
  pyramid.F << 0, 1, 2, 0, 2, 3, 0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0;
  const Prepared apex = Prepare(slab, {punch_fixtures::UprightPose(1, 1, 2, {0, 0, 0})}, true, 0, pyramid);
  ASSERT_EQ(apex.code, PunchError::kOk);
  EXPECT_NEAR(apex.H.V.col(2).minCoeff(), -2.001, 1e-5);
  // Material around the ray's origin opens no interval.
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(slab.V, slab.F, 2, tree);
  const auto outside = RaySolidIntervals(tree, {0.3, 0.2, 1}, {0, 0, -1});
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_NEAR(outside[0].start, 1, 1e-6);
  EXPECT_NEAR(outside[0].end, 3, 1e-6);
  EXPECT_TRUE(RaySolidIntervals(tree, {0.3, 0.2, -1}, {0, 0, -1}).empty());
  // Without punch-through the bottom stays where the pose put it.
  const Prepared q = Prepare(slab, {punch_fixtures::UprightPose(1, 1, 2, {0, 0, 0})}, false);
  EXPECT_NEAR(q.H.V.col(2).minCoeff(), -1.0, 1e-9);
}

TEST(PunchTemplate, StuckBottomStopsAfter501Tests) {
  // A tall wall in the plane x = 0 crosses the bottom cap wherever it moves.
  Mesh wall;
  wall.V.resize(3, 3);
  wall.V << 0, -5, 10, 0, 5, 10, 0, 0, -1e4;
  wall.F.resize(1, 3);
  wall.F << 0, 1, 2;
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(wall.V, wall.F, 2, tree);
  TemplateMesh A = ToSurface(punch_fixtures::UnitCylinder(8)), B = A;
  const PunchTemplateInfo info = MakePunchTemplateInfo(A);
  int loops = 0;
  EXPECT_EQ(ExtendHoleBottom(A, B, info, loops, 0.1, {0, 0, -1}, tree), -1);
  EXPECT_EQ(loops, 501);
  // Every bottom vertex moved once per contact (501 times), the centre as well.
  EXPECT_NEAR(A.point(TemplateMesh::Vertex_index(1)).z(), -0.5 - 501 * double(0.1f), 1e-5);
  EXPECT_NEAR(B.point(TemplateMesh::Vertex_index(10)).z(), -0.5 - 501 * double(0.1f), 1e-5);
}

TEST(PunchTemplate, RefusalsAndMisses) {
  const Mesh slab = punch_fixtures::Box({-10, -10, -2}, {10, 10, 0});
  const auto hit = punch_fixtures::UprightPose(1, 1, 2, {0, 0, 0});
  const auto miss = punch_fixtures::UprightPose(1, 1, 2, {50, 0, 0});
  // A miss keeps the holes of the poses before it.
  Prepared p = Prepare(slab, {hit, miss}, false);
  EXPECT_EQ(p.code, PunchError::kNotReached);
  EXPECT_GT(p.H.F.rows(), 0);
  // The whole template above the surface (t0 = 3 >= s2 = 2) would turn inside out.
  EXPECT_EQ(Prepare(slab, {punch_fixtures::UprightPose(1, 1, 2, {0, 0, 4})}, false).code, PunchError::kNotReached);
  // A template above z = 0 only has neither side nor centre pairs.
  Mesh flat = punch_fixtures::Box({-0.5, -0.5, 0.1}, {0.5, 0.5, 0.5});
  EXPECT_EQ(Prepare(slab, {hit}, false, 0, flat).code, PunchError::kBadTransform);
  // Non-finite values and zero-length columns are refused before any work.
  auto nan = hit;
  nan[13] = std::nan("");
  auto flatPose = hit;
  flatPose[0] = 0;
  for (const auto& pose : {nan, flatPose}) {
    Prepared r;
    r.M = model_ops::IglMesh(slab.V, slab.F);
    FastWindingNumberBVH tree;
    EXPECT_EQ(PreparePunchTemplate(ToSurface(punch_fixtures::UnitCylinder(8)), r.M, r.H, r.G,
                                   punch_fixtures::Identity(), {hit, pose}, PoseScale(hit), false, 0, tree),
              PunchError::kBadTransform);
    EXPECT_EQ(r.M.V, slab.V);  // the part did not move
  }
}

}  // namespace

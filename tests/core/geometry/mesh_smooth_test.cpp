#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry/cotangent_laplacian.h"
#include "core/geometry/mesh_smooth.h"
#include "tests/core/geometry/test_meshes.h"

namespace {

using V3 = core::_Vector3<double>;

// A flat grid of (n + 1) x (n + 1) vertices over [0, n]^2, open at its border.
core::Mesh Grid(int n, double z = 0.0) {
  core::Mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.AddVertex(i, j, z);
  auto id = [&](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      m.AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
      m.AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
    }
  return m;
}

TEST(CotangentWeights, RightAnglesAndObtuseCorners) {
  // Two right triangles sharing their hypotenuse: both opposite corners are
  // right angles, so the shared edge weighs about 0.
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(1, 0, 0);
  m.AddVertex(1, 1, 0);
  m.AddVertex(0, 1, 0);
  m.AddFace(0, 1, 2);
  m.AddFace(0, 2, 3);
  m.BuildAdjacency(false, false);
  std::vector<double> w;
  ComputeCotangentWeights(m, w);
  const int32_t diagonal = m.FindEdge(0, 2);
  ASSERT_GE(diagonal, 0);
  EXPECT_NEAR(w[diagonal], 0.0, 1e-12);
  // Two obtuse opposite corners give a negative sum, clamped to 0.
  core::Mesh flat;
  flat.AddVertex(0, 0, 0);
  flat.AddVertex(4, 0, 0);
  flat.AddVertex(2, 0.2, 0);
  flat.AddVertex(2, -0.2, 0);
  flat.AddFace(0, 1, 2);
  flat.AddFace(1, 0, 3);
  flat.BuildAdjacency(false, false);
  ComputeCotangentWeights(flat, w);
  EXPECT_EQ(w[flat.FindEdge(0, 1)], 0.0);
}

TEST(CotangentLaplacian, ExpandRowPowers) {
  core::Mesh m = Grid(4);
  m.BuildAdjacency(false, false);
  m.ComputeFaceNormals(false, true);
  CotangentLaplacian lap(m);
  std::map<int32_t, double> row;
  const int32_t centre = 2 * 5 + 2;
  lap.ExpandRow(centre, 1, row, 1.0);
  double sum = 0;
  for (const auto& [v, c] : row) sum += c;
  EXPECT_NEAR(sum, 0.0, 1e-12);
  EXPECT_LT(row[centre], 0.0);
  lap.ExpandRow(centre, 2, row, 1.0);
  EXPECT_TRUE(row.count(0 * 5 + 2));  // two rings away
  lap.ExpandRow(centre, 0, row, 3.0);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[centre], 3.0);
}

TEST(SolveSparseSPD, SolvesAndRefusesSingular) {
  SparseMatrixD A(2, 2);
  std::vector<Eigen::Triplet<double, int32_t>> t = {{0, 0, 4}, {1, 1, 2}, {0, 1, 1}, {1, 0, 1}};
  A.setFromTriplets(t.begin(), t.end());
  Eigen::MatrixXd B(2, 1), X;
  B << 5, 3;
  ASSERT_TRUE(SolveSparseSPD(A, B, X));
  EXPECT_NEAR(X(0, 0), 1.0, 1e-12);
  EXPECT_NEAR(X(1, 0), 1.0, 1e-12);
  SparseMatrixD S(2, 2);
  std::vector<Eigen::Triplet<double, int32_t>> s = {{0, 0, 1}};
  S.setFromTriplets(s.begin(), s.end());
  EXPECT_FALSE(SolveSparseSPD(S, B, X));
}

TEST(MeshSmooth, ClosedMeshUnitWeightsMovesTowardNeighbourCentroid) {
  core::Mesh m = geometry_test::MakeSphere(1.0, 12, 6);
  const core::Mesh before = m;
  MeshSmooth s;
  s.useCotangentWeights = false;
  s.lambda = 0.5;
  s.iterations = 1;
  EXPECT_TRUE(s.Smooth(m, nullptr));
  core::Mesh adj = before;
  adj.BuildAdjacency(false, false);
  std::vector<int32_t> nb;
  for (int32_t v = 0; v < before.GetVertexCount(); ++v) {
    nb.clear();
    adj.GetVertexNeighbours(v, nb);
    V3 c;
    for (int32_t u : nb) c += before.GetVertex(u);
    c /= static_cast<double>(nb.size());
    const V3 expected = before.GetVertex(v) + (c - before.GetVertex(v)) * 0.5;
    EXPECT_NEAR((m.GetVertex(v) - expected).Length(), 0.0, 1e-12);
  }
}

TEST(MeshSmooth, OpenBorderStaysAndLambdaIsClamped) {
  core::Mesh m = Grid(4);
  for (auto& v : m.GetVertices()) v.z = std::sin(v.x) * std::cos(v.y);
  m.InvalidateGeometry();
  const core::Mesh before = m;
  MeshSmooth s;
  s.lambda = 3.0;  // smooths with 1
  s.iterations = 2.9;
  s.Smooth(m, nullptr);
  for (int32_t v = 0; v < m.GetVertexCount(); ++v) {
    const V3& p = before.GetVertex(v);
    if (p.x == 0 || p.y == 0 || p.x == 4 || p.y == 4) {
      EXPECT_EQ(m.GetVertex(v), p);
    }
  }
  core::Mesh none = before;
  s.iterations = -1;
  s.Smooth(none, nullptr);
  EXPECT_EQ(none.GetVertices(), before.GetVertices());
}

TEST(MeshSmooth, PreserveVolumeKeepsSphereVolume) {
  core::Mesh m = geometry_test::MakeSphere(2.0, 32, 16, V3(1, 2, 3));
  const double start = m.GetVolume();
  MeshSmooth s;
  s.lambda = 0.5;
  s.iterations = 10;
  s.preserveVolume = true;
  EXPECT_TRUE(s.Smooth(m, nullptr));
  EXPECT_NEAR(m.GetVolume(), start, 1e-9 * start);
  MeshSmooth noScale = s;
  noScale.preserveVolume = false;
  core::Mesh shrunk = geometry_test::MakeSphere(2.0, 32, 16, V3(1, 2, 3));
  noScale.Smooth(shrunk, nullptr);
  EXPECT_LT(shrunk.GetVolume(), start);
}

TEST(MeshSmooth, ZeroVolumeIsAFailureNotNaN) {
  core::Mesh m = Grid(3);  // flat: no volume to restore
  MeshSmooth s;
  s.iterations = 3;
  s.preserveVolume = true;
  EXPECT_FALSE(s.Smooth(m, nullptr));
  for (const auto& v : m.GetVertices()) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
}

TEST(MeshSmooth, FairFlatPatchStaysInPlane) {
  core::Mesh m = Grid(8, 1.5);
  // Lift the middle vertices; the surrounding ones stay in z = 1.5.
  std::vector<int32_t> region;
  for (int32_t v = 0; v < m.GetVertexCount(); ++v) {
    const V3& p = m.GetVertex(v);
    if (p.x >= 3 && p.x <= 5 && p.y >= 3 && p.y <= 5) {
      region.push_back(v);
      m.GetVertices()[v].z += 1.0;
    }
  }
  m.InvalidateGeometry();
  MeshSmooth s;
  s.fixBorderRings = false;
  s.order = 0;  // k = 1
  ASSERT_TRUE(s.Fair(m, region));
  for (int32_t v : region) EXPECT_NEAR(m.GetVertex(v).z, 1.5, 1e-9);
  // A region two rings wide has no free vertex once its border rings are held.
  MeshSmooth held;
  held.fixBorderRings = true;
  EXPECT_TRUE(held.Fair(m, region));
}

}  // namespace

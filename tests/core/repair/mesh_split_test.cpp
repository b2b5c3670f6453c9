#include <gtest/gtest.h>

#include "core/mesh/primitive_shapes.h"
#include "core/repair/mesh_intersection.h"
#include "core/repair/mesh_split.h"
#include "tests/core/repair/repair_fixtures.h"

namespace {

using core::FaceIntersection;
using core::Mesh;
using V3 = core::_Vector3<double>;

using repair_fixtures::Triangle;

// One cut across the face from edge 0 to edge 1; corner c1 lies below B.
core::FaceIntersectionLists CutNearCorner1() {
  FaceIntersection r;
  r.otherFace = 0;
  r.kind = 0;
  r.vertexBelow[1] = 1;
  r.pointCount = 2;
  r.points[0] = V3(1.5, 0, 0);
  r.points[1] = V3(1.5, 0.5, 0);
  r.edges[0] = 0;
  r.edges[1] = 1;
  return {{r}};
}

TEST(SplitMeshAlongCurves, KeptCornerGivesOneTriangle) {
  Mesh a = Triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  Mesh b = Triangle({1.5, -1, -1}, {1.5, 3, -1}, {1.5, 0, 2});
  std::shared_ptr<Mesh> out;
  ASSERT_TRUE(core::SplitMeshAlongCurves(a, b, CutNearCorner1(), 1, out));
  ASSERT_EQ(out->GetFaceCount(), 1u);
  const auto& v = out->GetVertices();
  const auto& f = out->GetFaces();
  // The piece (point on edge 1, point on edge 0, c1) capped as (third, first, second).
  EXPECT_EQ(v[f[0]], V3(2, 0, 0));
  EXPECT_EQ(v[f[1]], V3(1.5, 0.5, 0));
  EXPECT_EQ(v[f[2]], V3(1.5, 0, 0));
}

TEST(SplitMeshAlongCurves, DiscardedCornerGivesTheFourPointPiece) {
  Mesh a = Triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  Mesh b = Triangle({1.5, -1, -1}, {1.5, 3, -1}, {1.5, 0, 2});
  std::shared_ptr<Mesh> out;
  ASSERT_TRUE(core::SplitMeshAlongCurves(a, b, CutNearCorner1(), 0, out));
  // The piece (p0, p1, c2, c0) is capped by two triangles of its own vertices.
  ASSERT_EQ(out->GetFaceCount(), 2u);
  const std::vector<V3> expected{{1.5, 0, 0}, {1.5, 0.5, 0}, {0, 2, 0}, {0, 0, 0}};
  const auto& v = out->GetVertices();
  ASSERT_GE(v.size(), 4u);
  EXPECT_EQ(std::vector<V3>(v.end() - 4, v.end()), expected);
  double area = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    const V3 n = (out->GetCorner(k, 1) - out->GetCorner(k, 0)).Cross(out->GetCorner(k, 2) - out->GetCorner(k, 0));
    EXPECT_GT(n.z, 0);  // same orientation as the face
    area += n.Length() / 2;
  }
  EXPECT_NEAR(area, 2.0 - 0.125, 1e-12);
}

TEST(SplitMeshAlongCurves, InconsistentChainsEndInAFailureNotAHang) {
  Mesh a = Triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  Mesh b = Triangle({1.5, -1, -1}, {1.5, 3, -1}, {1.5, 0, 2});
  // Two single-point crossings on edge 0 that no interior record links.
  core::FaceIntersectionLists recs(1);
  for (double x : {0.5, 1.5}) {
    FaceIntersection r;
    r.otherFace = 0;
    r.pointCount = 1;
    r.points[0] = V3(x, 0, 0);
    r.edges[0] = 0;
    r.vertexBelow[1] = 1;
    recs[0].push_back(r);
  }
  std::shared_ptr<Mesh> out;
  EXPECT_FALSE(core::SplitMeshAlongCurves(a, b, recs, 0, out));
  ASSERT_TRUE(out);
}

TEST(MergeHoleIntoLoop, BridgesASquareHole) {
  std::vector<V3> outer{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  std::vector<V3> hole{{1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};  // clockwise
  const std::vector<V3> boundary = hole;
  core::MergeHoleIntoLoop(outer, hole, {0, 0, 1}, boundary);
  EXPECT_EQ(outer.size(), 8u);
  EXPECT_EQ(hole.size(), 4u);
  std::vector<V3> none;
  std::vector<V3> o2{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  core::MergeHoleIntoLoop(o2, none, {0, 0, 1}, boundary);
  EXPECT_EQ(o2.size(), 4u);
}

}  // namespace

namespace {

TEST(SplitMeshAlongCurves, FaceOnlyTouchedAtOneEdgePointStaysWhole) {
  // Two triangles of a square; the curve touches the shared diagonal at one
  // point and forms no loop inside either face.
  Mesh a;
  for (V3 p : {V3(0, 0, 0), V3(2, 0, 0), V3(2, 2, 0), V3(0, 2, 0)}) a.AddVertex(p);
  a.AddFace(0, 1, 2);
  a.AddFace(0, 2, 3);
  a.ComputeFaceNormals(true, false);
  Mesh b = Triangle({1, 1, -1}, {1, 1, 1}, {5, 5, 0});
  core::FaceIntersectionLists recs(2);
  FaceIntersection r;
  r.otherFace = 0;
  r.pointCount = 1;
  r.points[0] = V3(1, 1, 0);
  r.edges[0] = 2;
  recs[0].push_back(r);
  std::shared_ptr<Mesh> out;
  EXPECT_TRUE(core::SplitMeshAlongCurves(a, b, recs, 0, out));
  EXPECT_EQ(out->GetFaceCount(), 2u);
}

}  // namespace

namespace {

double Area(const Mesh& m) {
  double area = 0;
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f)
    area += 0.5 * (m.GetCorner(f, 1) - m.GetCorner(f, 0)).Cross(m.GetCorner(f, 2) - m.GetCorner(f, 0)).Length();
  return area;
}

// One cut face whose corners are placed on the wrong side (as rounding can
// do near a curve that grazes a vertex) must not take the kept region with
// it: the regions go by the majority of their corners, so the result differs
// from the clean one by about that face alone.
TEST(SplitMeshAlongCurves, OneMisplacedCornerDoesNotRemoveTheKeptRegion) {
  Mesh sphereA, sphereB;
  core::MakeSphereMesh(V3(0, 0, 0), 1.0, sphereA, 24, 12);
  core::MakeSphereMesh(V3(0.5, 0.13, 0.07), 1.0, sphereB, 20, 10);
  core::FaceIntersectionLists recordsA, recordsB;
  ASSERT_TRUE(core::IntersectMeshes(sphereA, sphereB, recordsA, recordsB));
  std::shared_ptr<Mesh> clean;
  core::SplitMeshAlongCurves(sphereA, sphereB, recordsA, 0, clean);
  const double cleanArea = Area(*clean);
  ASSERT_GT(cleanArea, 1.0);
  const double faceArea = 4 * 3.14159265358979 / sphereA.GetFaceCount();
  int tried = 0;
  for (std::size_t f = 0; f < recordsA.size() && tried < 5; ++f) {
    if (recordsA[f].size() != 1 || recordsA[f][0].kind != 0 || recordsA[f][0].pointCount != 2) continue;
    ++tried;
    core::FaceIntersectionLists flipped = recordsA;
    for (auto& b : flipped[f][0].vertexBelow) b ^= 1;
    std::shared_ptr<Mesh> out;
    core::SplitMeshAlongCurves(sphereA, sphereB, flipped, 0, out);
    EXPECT_NEAR(Area(*out), cleanArea, 3 * faceArea) << "face " << f;
  }
  EXPECT_GT(tried, 0);
}

}  // namespace

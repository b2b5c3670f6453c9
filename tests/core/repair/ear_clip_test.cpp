#include <gtest/gtest.h>

#include <cmath>

#include "core/repair/ear_clip.h"

namespace {

using core::Mesh;
using V2 = core::_Vector2<double>;
using V3 = core::_Vector3<double>;

std::vector<V3> RegularLoop(int n, double z = 0, bool ccw = true) {
  std::vector<V3> loop;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n * (ccw ? 1 : -1);
    loop.emplace_back(std::cos(a), std::sin(a), z);
  }
  return loop;
}

TEST(EarClip, ThreePointLoopGivesThirdFirstSecond) {
  Mesh mesh;
  uint32_t counter = 0;
  ASSERT_TRUE(core::TriangulateLoopIntoMesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}, counter));
  EXPECT_EQ(counter, 3u);
  EXPECT_EQ(mesh.GetFaces(), (std::vector<int32_t>{2, 0, 1}));

  Mesh cw;
  uint32_t c2 = 0;
  EXPECT_FALSE(core::TriangulateLoopIntoMesh(cw, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 0, 1}, c2));
  EXPECT_EQ(cw.GetFaceCount(), 0u);
  EXPECT_EQ(c2, 3u);  // the counter advances whatever the result
}

TEST(EarClip, ConvexLoopIsCappedAsFanAboutItsLastPoint) {
  const int n = 7;
  Mesh mesh;
  uint32_t counter = 10;
  for (int i = 0; i < 10; ++i) mesh.AddVertex(0, 0, -1);
  ASSERT_TRUE(core::TriangulateLoopIntoMesh(mesh, RegularLoop(n), {0, 0, 1}, counter));
  ASSERT_EQ(mesh.GetFaceCount(), static_cast<std::size_t>(n - 2));
  for (int k = 0; k < n - 2; ++k) {
    EXPECT_EQ(mesh.GetFaces()[3 * k], 10 + n - 1);
    EXPECT_EQ(mesh.GetFaces()[3 * k + 1], 10 + k);
    EXPECT_EQ(mesh.GetFaces()[3 * k + 2], 10 + k + 1);
  }
  EXPECT_EQ(mesh.GetFaceNormals().size(), static_cast<std::size_t>(n - 2));
}

TEST(EarClip, ShortLoopsChangeNothing) {
  Mesh mesh;
  uint32_t counter = 5;
  EXPECT_FALSE(core::TriangulateLoopIntoMesh(mesh, {{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}, counter));
  EXPECT_EQ(counter, 5u);
  EXPECT_EQ(mesh.GetVertexCount(), 0);
  std::vector<int> remaining{42};
  EXPECT_FALSE(core::TriangulatePolygon2D({{0, 0}, {1, 0}}, nullptr, 0, &remaining, nullptr));
  EXPECT_EQ(remaining, std::vector<int>{42});
}

TEST(EarClip, DownwardNormalUsesTheFixedHalfTurn) {
  Mesh mesh;
  uint32_t counter = 0;
  // Counter-clockwise seen from below (about -z).
  ASSERT_TRUE(core::TriangulateLoopIntoMesh(mesh, RegularLoop(5, 0, false), {0, 0, -1}, counter));
  EXPECT_EQ(mesh.GetFaceCount(), 3u);
  for (const V3& n : mesh.GetFaceNormals()) EXPECT_EQ(n, V3(0, 0, -1));
}

TEST(EarClip, NearCollinearCornerIsNudgedOnlyByTheMeshForm) {
  // The second point lies 1e-9 on the clockwise side of the line from the
  // third point to the first.
  Mesh mesh;
  uint32_t counter = 0;
  EXPECT_TRUE(core::TriangulateLoopIntoMesh(mesh, {{1, 0, 0}, {0.5, -1e-9, 0}, {0, 0, 0}}, {0, 0, 1}, counter));
  EXPECT_EQ(mesh.GetFaceCount(), 1u);

  Mesh fixedMesh;
  for (const V3& p : std::vector<V3>{{1, 0, 0}, {0.5, -1e-9, 0}, {0, 0, 0}}) fixedMesh.AddVertex(p);
  EXPECT_FALSE(core::TriangulateIndexLoopIntoMesh(fixedMesh, {0, 1, 2}, {0, 0, 1}));
  EXPECT_EQ(fixedMesh.GetFaceCount(), 0u);
}

TEST(EarClip, NudgeAlongANearlyParallelNormalIsBounded) {
  // The normal is almost parallel to the step prev->cur, so one nudge barely
  // changes the turn value; the call must still return, with the corners
  // moved by a bounded number of 2^-23 nudges (64 at most per corner test)
  // and any face it emits facing along the normal.
  const std::vector<V3> loop{{0.5, -0.05, 0}, {0, 0, 0}, {1, 0, 0}};
  const V3 normal(1, 0, 1e-6);
  Mesh mesh;
  uint32_t counter = 0;
  const bool capped = core::TriangulateLoopIntoMesh(mesh, loop, normal, counter);
  EXPECT_EQ(counter, 3u);
  ASSERT_EQ(mesh.GetVertexCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_LT((mesh.GetVertex(i) - loop[i]).Length(), 3 * 64 * 1.2e-7) << i;
  EXPECT_EQ(mesh.GetFaceCount(), capped ? 1u : 0u);
  for (std::size_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const V3 a = mesh.GetCorner(f, 0), b = mesh.GetCorner(f, 1), c = mesh.GetCorner(f, 2);
    EXPECT_GT((b - a).Cross(c - a).Dot(normal), 0.0);
  }
}

TEST(EarClip, Polygon2DConvexAndClockwise) {
  std::vector<V2> ccw, cw;
  for (int i = 0; i < 6; ++i) {
    const double a = 2 * M_PI * i / 6;
    ccw.emplace_back(std::cos(a), std::sin(a));
    cw.emplace_back(std::cos(-a), std::sin(-a));
  }
  EXPECT_TRUE(core::TriangulatePolygon2D(ccw, nullptr, 0, nullptr, nullptr));
  std::vector<int> remaining;
  // Stuck in the first pass: the list starts with the entry that opened it.
  EXPECT_TRUE(core::TriangulatePolygon2D(cw, nullptr, 6, &remaining, nullptr));
  EXPECT_EQ(remaining, (std::vector<int>{5, 0, 1, 2, 3, 4}));
  EXPECT_FALSE(core::TriangulatePolygon2D(cw, nullptr, 5, &remaining, nullptr));
  // A limit above the point count falls back to n / 5 (= 1): stuck is false.
  EXPECT_FALSE(core::TriangulatePolygon2D(cw, nullptr, 100, &remaining, nullptr));
  EXPECT_FALSE(core::TriangulatePolygon2D(cw, nullptr, 0, nullptr, nullptr));
}

TEST(EarClip, Polygon2DStuckListWithinLimitIsTrue) {
  std::vector<V2> cw{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  std::vector<int> remaining;
  EXPECT_TRUE(core::TriangulatePolygon2D(cw, nullptr, 4, &remaining, nullptr));
  EXPECT_EQ(remaining, (std::vector<int>{3, 0, 1, 2}));
  EXPECT_FALSE(core::TriangulatePolygon2D(cw, nullptr, 3, &remaining, nullptr));
}

TEST(EarClip, BoundaryAndObstacleRules) {
  // Bridge quad: two points of the boundary outline and two of another.
  const std::vector<V2> quad{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // A boundary that shares the quad's edge (0,0)-(1,0) does not block.
  const std::vector<V2> sharing{{1, 0}, {0, 0}, {0, -1}, {1, -1}};
  EXPECT_TRUE(core::TriangulatePolygon2D(quad, &sharing, 0, nullptr, nullptr));
  // A boundary point strictly inside the quad blocks every ear holding it.
  const std::vector<V2> poking{{0.5, 0.5}, {3, 3}, {3, 0.5}};
  EXPECT_FALSE(core::TriangulatePolygon2D(quad, &poking, 0, nullptr, nullptr));
  // An obstacle edge crossing the quad with no point inside blocks too.
  const std::vector<std::vector<V2>> crossing{{{-1, 0.5}, {2, 0.5}, {2, 5}, {-1, 5}}};
  EXPECT_FALSE(core::TriangulatePolygon2D(quad, nullptr, 0, nullptr, &crossing));
  const std::vector<std::vector<V2>> far{{{5, 5}, {6, 5}, {6, 6}}};
  EXPECT_TRUE(core::TriangulatePolygon2D(quad, nullptr, 0, nullptr, &far));
}

TEST(EarClip, LoopOnPlaneMatchesPolygon2DOnTiltedPlane) {
  // A concave L-shaped loop on a tilted plane, counter-clockwise about n.
  const V3 n = V3(0.3, -0.2, 1).Normalized();
  const V3 u = V3(1, 0, 0).Cross(n).Normalized().Cross(n).Normalized() * -1.0;
  const V3 v = n.Cross(u);
  const std::vector<V2> outline{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<V3> loop;
  for (const V2& p : outline) loop.push_back(u * p.x + v * p.y + n * 0.7);
  EXPECT_TRUE(core::TriangulateLoopOnPlane(loop, n, nullptr, 0, nullptr, nullptr));
  std::vector<V3> reversed(loop.rbegin(), loop.rend());
  EXPECT_FALSE(core::TriangulateLoopOnPlane(reversed, n, nullptr, 0, nullptr, nullptr));
  Mesh mesh;
  uint32_t counter = 0;
  EXPECT_TRUE(core::TriangulateLoopIntoMesh(mesh, loop, n, counter));
  EXPECT_EQ(mesh.GetFaceCount(), 4u);
}

}  // namespace

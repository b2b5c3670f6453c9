#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/geometry/convex_hull.h"
#include "geometry/test_meshes.h"

namespace {

using V3 = core::_Vector3<double>;

TEST(ConvexHull, CubeCornersGiveTwelveOutwardTriangles) {
  std::vector<V3> pts;
  for (int k = 0; k < 8; ++k) pts.emplace_back(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1);
  pts.emplace_back(0.1, 0.2, 0.3);  // interior point
  pts.emplace_back(1, 1, 1);        // repeat of a corner
  std::vector<int32_t> tris;
  std::vector<V3> normals;
  core::ConvexHull3D(pts, tris, &normals);
  ASSERT_EQ(tris.size(), 36u);
  ASSERT_EQ(normals.size(), 12u);
  std::set<int32_t> used(tris.begin(), tris.end());
  EXPECT_EQ(used.count(8), 0u);
  EXPECT_FALSE(used.count(7) && used.count(9));
  for (size_t t = 0; t < 12; ++t) {
    const V3 &a = pts[tris[3 * t]], &b = pts[tris[3 * t + 1]], &c = pts[tris[3 * t + 2]];
    V3 n = (b - a).Cross(c - a);
    V3 centroid = (a + b + c) / 3.0;
    EXPECT_GT(n.Dot(centroid), 0) << "triangle " << t << " faces inward";
    EXPECT_NEAR(std::fabs(normals[t].Dot(n.Normalized())), 1.0, 1e-8);
  }
  tris.assign(5, 1);
  core::ConvexHull3D(pts, tris, nullptr);
  EXPECT_EQ(tris.size(), 36u);
}

TEST(ConvexHull, MeshFormsDropUnusedPoints) {
  core::Mesh sphere = geometry_test::MakeSphere(1.0, 24, 12);
  sphere.AddVertex(0, 0, 0);  // interior, used by no face
  core::Mesh hull;
  core::ConvexHullMesh(sphere, hull);
  EXPECT_EQ(hull.GetVertexCount(), sphere.GetVertexCount() - 1);
  EXPECT_EQ(hull.GetFaceNormals().size(), hull.GetFaceCount());
  EXPECT_TRUE(geometry_test::IsClosedManifold(hull));
  EXPECT_NEAR(geometry_test::SignedVolume(hull), geometry_test::SignedVolume(sphere), 1e-9);
  EXPECT_EQ(hull.GetBoundingBox().max.z, 1.0);
  // In place: the mesh becomes its own hull.
  core::ConvexHullMesh(sphere, sphere);
  EXPECT_EQ(sphere.GetVertexCount(), hull.GetVertexCount());
}

// Points on a box's faces, edges and corners: every face is one merged
// coplanar facet cut into triangles, some with collinear corners. The result
// must still be closed and consistently outward (directed edges), hold the
// box's volume, and no triangle of non-zero area may face inward. A UV sphere
// (coplanar quads, cospherical points) must keep every point as a vertex.
TEST(ConvexHull, CoplanarAndCosphericalPointsGiveAClosedOutwardHull) {
  std::vector<V3> grid;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j)
      for (int k = 0; k <= 4; ++k)
        if (i % 4 == 0 || j % 4 == 0 || k % 4 == 0) grid.emplace_back(0.5 * i, 0.25 * j, 1.0 * k);
  core::Mesh box;
  core::ConvexHullMesh(grid, box);
  ASSERT_GT(box.GetFaceCount(), 0u);
  EXPECT_TRUE(geometry_test::IsClosedManifold(box));
  EXPECT_NEAR(geometry_test::SignedVolume(box), 2.0 * 1.0 * 4.0, 1e-12);
  const V3 centre(1.0, 0.5, 2.0);
  const auto& v = box.GetVertices();
  const auto& f = box.GetFaces();
  for (size_t t = 0; t + 2 < f.size(); t += 3) {
    const V3 n = (v[f[t + 1]] - v[f[t]]).Cross(v[f[t + 2]] - v[f[t]]);
    if (n.Length() > 1e-12) {
      EXPECT_GT(n.Dot(v[f[t]] - centre), 0) << "triangle " << t / 3;
    }
  }

  const core::Mesh sphere = geometry_test::MakeSphere(10.0, 200, 100);
  core::Mesh hull;
  core::ConvexHullMesh(sphere, hull);
  EXPECT_EQ(hull.GetVertexCount(), sphere.GetVertexCount());
  EXPECT_EQ(hull.GetFaceCount(), 2u * sphere.GetVertexCount() - 4u);
  EXPECT_TRUE(geometry_test::IsClosedManifold(hull));
  EXPECT_NEAR(geometry_test::SignedVolume(hull), geometry_test::SignedVolume(sphere), 1e-9 * 4000);
}

TEST(ConvexHull, FlatAndTinyInputsGiveAnEmptyHull) {
  // Nothing may reach standard output; the failure goes to the core log.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  std::vector<V3> flat;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) flat.emplace_back(i, j, 2.0);
  const std::vector<std::vector<V3>> inputs = {{}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, flat};
  for (const auto& pts : inputs) {
    std::vector<int32_t> tris{1, 2, 3};
    std::vector<V3> normals{{1, 0, 0}};
    core::ConvexHull3D(pts, tris, &normals);
    EXPECT_TRUE(tris.empty());
    EXPECT_TRUE(normals.empty());
    core::Mesh target = geometry_test::MakeCube(0, 1);
    core::ConvexHullMesh(pts, target);
    EXPECT_EQ(target.GetFaceCount(), 0u);
    EXPECT_EQ(target.GetVertexCount(), 0);
  }
  // Each failure leaves its line in the core log.
  const std::string logPath = ::testing::TempDir() + "convex_hull_test.log";
  auto& log = core::Singleton<core::Logger>::Instance();
  ASSERT_TRUE(log.Open(core::Logger::Widen(logPath), std::ios_base::openmode(0), true));
  std::vector<int32_t> none;
  core::ConvexHull3D(flat, none, nullptr);
  log.Close();
  std::ifstream in(logPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[ConvexHull3D] no hull"), std::string::npos);
  std::remove(logPath.c_str());
  std::vector<int32_t> hull2{5};
  core::QhullConvexHull2D({{0, 0}, {1, 1}, {2, 2}}, hull2);
  EXPECT_TRUE(hull2.empty());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ConvexHull, SquareIn2DListsEachCornerOnce) {
  std::vector<core::_Vector2<double>> pts = {{1, 1}, {0, 0}, {0.5, 0.5}, {1, 0}, {0, 1}};
  std::vector<int32_t> hull;
  core::QhullConvexHull2D(pts, hull);
  ASSERT_EQ(hull.size(), 4u);
  EXPECT_EQ(std::set<int32_t>(hull.begin(), hull.end()), (std::set<int32_t>{0, 1, 3, 4}));
  // Consecutive entries are square sides, never the diagonal.
  for (size_t i = 0; i < 4; ++i) {
    auto d = pts[hull[i]] - pts[hull[(i + 1) % 4]];
    EXPECT_NEAR(d.Length(), 1.0, 1e-12);
  }
}

}  // namespace

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/geometry/convex_hull.h"
#include "tests/core/geometry/test_meshes.h"

namespace {

using V3 = core::_Vector3<double>;

TEST(ConvexHull, CubeCornersGiveTwelveOutwardTriangles) {
  std::vector<V3> pts;
  for (int k = 0; k < 8; ++k) pts.emplace_back(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1);
  pts.emplace_back(0.1, 0.2, 0.3);  // interior point
  pts.emplace_back(1, 1, 1);        // repeat of a corner
  core::Mesh hull;
  core::ConvexHullMesh(pts, hull);
  ASSERT_EQ(hull.GetFaceCount(), 12u);
  ASSERT_EQ(hull.GetFaceNormals().size(), 12u);
  ASSERT_EQ(hull.GetVertexCount(), 8);  // neither the interior point nor the repeat
  const auto& v = hull.GetVertices();
  const auto& f = hull.GetFaces();
  for (size_t t = 0; t < 12; ++t) {
    const V3 &a = v[f[3 * t]], &b = v[f[3 * t + 1]], &c = v[f[3 * t + 2]];
    V3 n = (b - a).Cross(c - a);
    V3 centroid = (a + b + c) / 3.0;
    EXPECT_GT(n.Dot(centroid), 0) << "triangle " << t << " faces inward";
    EXPECT_NEAR(hull.GetFaceNormals()[t].Dot(n.Normalized()), 1.0, 1e-12);
  }
  EXPECT_TRUE(geometry_test::IsClosedManifold(hull));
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

// Points that span no area give an empty target and a core log line; points
// on one plane give their polygon once, wound about the plane's normal (one
// side); a sliver of positive volume is a closed hull like any other.
TEST(ConvexHull, FlatInputGivesItsPolygonAndTinyInputNothing) {
  // Nothing may reach standard output; the failure goes to the core log.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const std::string logPath = ::testing::TempDir() + "convex_hull_test_" + std::to_string(::getpid()) + ".log";
  auto& log = core::Singleton<core::Logger>::Instance();
  ASSERT_TRUE(log.Open(core::Logger::Widen(logPath), std::ios_base::openmode(0), true));
  const std::vector<std::vector<V3>> tiny = {{}, {{0, 0, 0}, {1, 2, 3}}, {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {1, 1, 1}}};
  for (const auto& pts : tiny) {
    core::Mesh target = geometry_test::MakeCube(0, 1);
    core::ConvexHullMesh(pts, target);
    EXPECT_EQ(target.GetFaceCount(), 0u);
    EXPECT_EQ(target.GetVertexCount(), 0);
  }
  log.Close();
  std::ifstream in(logPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[ConvexHullMesh] no hull"), std::string::npos);
  std::remove(logPath.c_str());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  struct Flat {
    const char* name;
    std::vector<V3> points;
    size_t corners;
    double area;
  };
  std::vector<V3> grid;  // a 4 x 4 square at z = 2 with points inside and on its edges
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) grid.emplace_back(i, j, 2.0);
  // The same square tilted out of every axis plane: x + y + z = 1 after a shear.
  std::vector<V3> tilted;
  for (const V3& p : grid) tilted.emplace_back(p.x, p.y, 1.0 - p.x - 0.5 * p.y);
  const Flat flats[] = {
      {"triangle", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 3, 1.0},
      {"triangle with repeats", {{0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 1, 0}, {2, 0, 0}}, 3, 1.0},
      {"square grid", grid, 4, 16.0},
      {"tilted grid", tilted, 4, 16.0 * std::sqrt(1.0 + 1.0 + 0.25)},
  };
  for (const Flat& c : flats) {
    SCOPED_TRACE(c.name);
    core::Mesh hull;
    core::ConvexHullMesh(c.points, hull);
    ASSERT_EQ(static_cast<size_t>(hull.GetVertexCount()), c.corners);
    ASSERT_EQ(hull.GetFaceCount(), c.corners - 2);
    const auto& v = hull.GetVertices();
    const auto& f = hull.GetFaces();
    V3 sum(0, 0, 0);
    for (size_t t = 0; t + 2 < f.size(); t += 3) {
      const V3 n = (v[f[t + 1]] - v[f[t]]).Cross(v[f[t + 2]] - v[f[t]]);
      // One side: every triangle turns the same way.
      if (t > 0) EXPECT_GT(n.Dot(sum), 0.0);
      sum = sum + n;
    }
    EXPECT_NEAR(sum.Length() / 2.0, c.area, 1e-12);
    // Each directed edge once, so no triangle doubles another's back.
    std::set<std::pair<int, int>> edges;
    for (size_t t = 0; t + 2 < f.size(); t += 3)
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(edges.insert({f[t + k], f[t + (k + 1) % 3]}).second);
  }

  // A sliver: the square and one point 1e-7 above its middle.
  std::vector<V3> sliver = grid;
  sliver.emplace_back(2.0, 2.0, 2.0 + 1e-7);
  core::Mesh hull;
  core::ConvexHullMesh(sliver, hull);
  ASSERT_EQ(hull.GetVertexCount(), 5);
  EXPECT_TRUE(geometry_test::IsClosedManifold(hull));
  EXPECT_NEAR(geometry_test::SignedVolume(hull), 16.0 * 1e-7 / 3.0, 1e-15);
}

}  // namespace

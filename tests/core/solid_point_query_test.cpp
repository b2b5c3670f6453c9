// core::WindingNumbersAlongZ on boxes, where inside is known exactly, with
// rays through the projected edges and vertices of the faces; core::InsideOrNear
// against a brute-force check on a mesh large enough to split its faces.
#include "core/spatial/solid_point_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/base/core_settings.h"
#include "core/mesh/primitive_shapes.h"
#include "test_meshes.h"

namespace {

using V3 = core::_Vector3<double>;

TEST(WindingNumbersAlongZ, RaysThroughSharedEdgesAndVerticesCountOnce) {
  // Inner box nested in the outer one: points inside both wind twice.
  core::Mesh m = test_meshes::Box({0, 0, 0}, {4, 4, 4});
  m.Append(test_meshes::Box({1, 1, 1}, {3, 3, 3}));
  std::vector<V3> points;
  std::vector<int> expected;
  // x, y on the face diagonals and on the inner box's projected edges and
  // corners; z below, inside each shell, and above.
  for (double x : {0.5, 1.0, 2.0, 3.0, 3.5})
    for (double y : {0.5, 1.0, 2.0, 3.0, 3.5})
      for (double z : {-1.0, 0.5, 2.0, 3.5, 5.0}) {
        const bool onInnerWall = z > 1 && z < 3 && x >= 1 && x <= 3 && y >= 1 && y <= 3 &&
                                 (x == 1 || x == 3 || y == 1 || y == 3);
        if (onInnerWall) continue;  // on the surface: either answer
        points.emplace_back(x, y, z);
        const bool inOuter = z > 0 && z < 4;
        const bool inInner = x > 1 && x < 3 && y > 1 && y < 3 && z > 1 && z < 3;
        expected.push_back(inOuter + inInner);
      }
  // Off the boxes in x/y: never inside.
  points.emplace_back(-1, 2, 2);
  expected.push_back(0);
  points.emplace_back(2, 4.5, 2);
  expected.push_back(0);
  EXPECT_EQ(core::WindingNumbersAlongZ(m, points), expected);
}

TEST(WindingNumbersAlongZ, InsideOutMeshWindsNegative) {
  const std::vector<V3> points{{0.5, 0.5, 0.5}, {0.25, 0.75, 0.1}, {2, 2, 2}};
  EXPECT_EQ(core::WindingNumbersAlongZ(test_meshes::ReversedUnitCube(), points), (std::vector<int>{-1, -1, 0}));
}

// Distance from p to triangle abc: the plane inside the prism over the face,
// else the nearest edge.
double Distance(const V3& p, const V3& a, const V3& b, const V3& c) {
  const V3 n = (b - a).Cross(c - a);
  auto inside = [&](const V3& s, const V3& t) { return (t - s).Cross(p - s).Dot(n) >= 0; };
  if (n.SquaredLength() > 0 && inside(a, b) && inside(b, c) && inside(c, a))
    return std::fabs((p - a).Dot(n)) / n.Length();
  auto segment = [&](const V3& s, const V3& t) {
    const V3 d = t - s;
    const double k = std::clamp((p - s).Dot(d) / d.SquaredLength(), 0.0, 1.0);
    return (s + d * k - p).Length();
  };
  return std::min({segment(a, b), segment(b, c), segment(c, a)});
}

// Signed count of the faces crossed by a ray straight up from p (moved off
// the mesh's edges by a tiny odd offset): +1 for a face facing up, -1 down.
int CrossingsAbove(const core::Mesh& m, const V3& at) {
  const V3 p(at.x + 1.2345e-9, at.y + 2.3456e-9, at.z);
  const auto& v = m.GetVertices();
  const auto& f = m.GetFaces();
  int count = 0;
  for (std::size_t k = 0; k < f.size(); k += 3) {
    const V3 &a = v[f[k]], &b = v[f[k + 1]], &c = v[f[k + 2]];
    auto side = [&](const V3& s, const V3& t) { return (t.x - s.x) * (p.y - s.y) - (t.y - s.y) * (p.x - s.x); };
    const double e0 = side(a, b), e1 = side(b, c), e2 = side(c, a);
    if (!(e0 > 0 && e1 > 0 && e2 > 0) && !(e0 < 0 && e1 < 0 && e2 < 0)) continue;
    const V3 n = (b - a).Cross(c - a);
    if (a.z - (n.x * (p.x - a.x) + n.y * (p.y - a.y)) / n.z > p.z) count += n.z > 0 ? 1 : -1;
  }
  return count;
}

// A sphere of ~9000 faces with a box inside it (winding 2 there), points
// scattered through and around it, on its vertices and not finite: the
// answers match the brute force at 1 and 16 threads.
TEST(InsideOrNear, MatchesBruteForceAtAnyThreadCount) {
  core::Mesh m;
  ASSERT_TRUE(core::MakeSphereMesh(V3(0, 0, 0), 10, m, 96, 48));
  m.Append(test_meshes::Box({-2, -2, -2}, {2, 2, 2}));
  const double touch = 0.3;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-12, 12);
  std::vector<V3> points;
  for (int i = 0; i < 3000; ++i) points.emplace_back(coordinate(random), coordinate(random), coordinate(random));
  for (std::size_t i = 0; i < m.GetVertices().size(); i += 37) points.push_back(m.GetVertices()[i]);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  points.emplace_back(nan, 0, 0);
  points.emplace_back(0, 0, std::numeric_limits<double>::infinity());

  std::vector<int> expected(points.size(), 0);
  std::vector<uint8_t> decided(points.size(), 1);
  const auto& v = m.GetVertices();
  const auto& f = m.GetFaces();
  for (std::size_t i = 0; i + 2 < points.size(); ++i) {
    double d = HUGE_VAL;
    for (std::size_t k = 0; k < f.size(); k += 3) d = std::min(d, Distance(points[i], v[f[k]], v[f[k + 1]], v[f[k + 2]]));
    if (std::fabs(d - touch) < 1e-9) decided[i] = 0;  // rounding may go either way
    expected[i] = d <= touch || CrossingsAbove(m, points[i]) != 0 ? 1 : 0;
  }
  const int saved = core::GetMaxParallelism();
  for (int threads : {1, 16}) {
    core::SetMaxParallelism(threads);
    const std::vector<uint8_t> got = core::InsideOrNear(m, points, touch);
    ASSERT_EQ(got.size(), points.size());
    int inside = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!decided[i]) continue;
      EXPECT_EQ(got[i], expected[i]) << threads << " threads, point " << points[i].x << " " << points[i].y << " "
                                     << points[i].z;
      inside += got[i];
    }
    EXPECT_GT(inside, 500);
  }
  core::SetMaxParallelism(saved);
}

}  // namespace

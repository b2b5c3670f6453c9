#include "printing/support/structure/close_vertex_weld.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"

namespace {

using V3 = core::_Vector3<double>;

// The weld's rule by brute force: in vertex order, a taking vertex joins the
// lowest-numbered earlier representative within the tolerance, else becomes
// one; the others always become representatives.
std::vector<int32_t> WeldByPairs(const std::vector<V3>& v, double tol, const std::vector<uint8_t>& only,
                                 std::vector<V3>& kept) {
  std::vector<int32_t> remap(v.size());
  std::vector<bool> takes;
  kept.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    int32_t found = -1;
    if (only[i])
      for (std::size_t r = 0; r < kept.size() && found < 0; ++r)
        if (takes[r] && (kept[r] - v[i]).SquaredLength() < tol * tol) found = static_cast<int32_t>(r);
    if (found < 0) {
      found = static_cast<int32_t>(kept.size());
      kept.push_back(v[i]);
      takes.push_back(only[i] != 0);
    }
    remap[i] = found;
  }
  return remap;
}

TEST(CloseVertexWeld, MatchesPairwiseRule) {
  // Clusters of copies with noise around cell borders, some points that do
  // not take part, and a chain of points just over the tolerance apart.
  const double tol = 1.1920928955078125e-07, cell = 16 * tol;
  unsigned state = 12345u;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  std::vector<V3> points;
  std::vector<uint8_t> only;
  for (int k = 0; k < 400; ++k) {
    V3 base(std::floor(unit() * 50) * cell, 10 + std::floor(unit() * 50) * cell, 5 + unit() * 0.01);
    if (k % 3 == 0) base.x += (unit() - 0.5) * 2 * tol;  // straddles a border
    const int copies = 1 + k % 4;
    for (int c = 0; c < copies; ++c) {
      points.push_back(base + V3(unit() - 0.5, unit() - 0.5, unit() - 0.5) * (1.2 * tol));
      only.push_back(k % 7 != 0);
    }
  }
  for (int k = 0; k < 20; ++k) {
    points.push_back(V3(30 + k * 1.01 * tol, 30, 30));
    only.push_back(1);
  }
  core::Mesh mesh;
  for (const V3& p : points) mesh.AddVertex(p);
  for (std::size_t i = 0; i + 2 < points.size(); i += 3)
    mesh.AddFace(static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2));
  std::vector<V3> kept;
  const std::vector<int32_t> remap = WeldByPairs(points, tol, only, kept);
  printing::WeldCloseVertices(mesh, tol, &only);
  ASSERT_EQ(mesh.GetVertices().size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(mesh.GetVertices()[i], kept[i]) << i;
  std::vector<int32_t> faces;
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    const int32_t a = remap[i], b = remap[i + 1], c = remap[i + 2];
    if (a == b || b == c || a == c) continue;
    faces.insert(faces.end(), {a, b, c});
  }
  EXPECT_EQ(mesh.GetFaces(), faces);
}

// The same rule for many points: pairs within the tolerance found by a sweep
// along x, then settled in vertex order.
std::vector<int32_t> WeldBySweep(const std::vector<V3>& v, double tol, const std::vector<uint8_t>& only,
                                 std::vector<V3>& kept) {
  std::vector<std::size_t> byX(v.size());
  std::iota(byX.begin(), byX.end(), 0);
  std::sort(byX.begin(), byX.end(), [&](std::size_t a, std::size_t b) { return v[a].x < v[b].x; });
  std::vector<std::vector<std::size_t>> earlier(v.size());
  for (std::size_t i = 0; i < byX.size(); ++i)
    for (std::size_t j = i + 1; j < byX.size() && v[byX[j]].x - v[byX[i]].x < tol; ++j) {
      const std::size_t a = std::min(byX[i], byX[j]), b = std::max(byX[i], byX[j]);
      if (only[a] && only[b] && (v[a] - v[b]).SquaredLength() < tol * tol) earlier[b].push_back(a);
    }
  std::vector<int32_t> remap(v.size(), -1);
  std::vector<bool> isKept(v.size(), false);
  kept.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::size_t found = v.size();
    for (std::size_t a : earlier[i])
      if (isKept[a]) found = std::min(found, a);
    if (found < v.size()) {
      remap[i] = remap[found];
    } else {
      isKept[i] = true;
      remap[i] = static_cast<int32_t>(kept.size());
      kept.push_back(v[i]);
    }
  }
  return remap;
}

TEST(CloseVertexWeld, ManyPointsMatchTheRuleAtAnyThreadCount) {
  // Enough points for the parallel passes: copies of rims with noise across
  // cell borders, chains just over and just under the tolerance (where the
  // order decides who joins whom), points that do not take part, and faces
  // that collapse when their corners join.
  const double tol = 1.1920928955078125e-07, cell = 16 * tol;
  unsigned state = 777u;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  std::vector<V3> points;
  std::vector<uint8_t> only;
  for (int k = 0; k < 30000; ++k) {
    V3 base((std::floor(unit() * 4000) - 2000) * cell, std::floor(unit() * 4000) * cell, unit() * 20 - 10);
    if (k % 2 == 0) base.y += (unit() - 0.5) * 2 * tol;
    const int copies = 1 + k % 5;
    for (int c = 0; c < copies; ++c) {
      points.push_back(base + V3(unit() - 0.5, unit() - 0.5, unit() - 0.5) * (1.4 * tol));
      only.push_back(k % 11 != 0);
    }
  }
  for (int k = 0; k < 200; ++k) {
    points.push_back(V3(40 + (k % 2 ? 0.9 : 1.05) * k * tol, 40, 40));
    only.push_back(1);
  }
  // Points are shuffled in blocks so that copies lie far apart in the order.
  for (std::size_t i = points.size() - 1; i > 0; --i) {
    const std::size_t j = static_cast<std::size_t>(unit() * static_cast<double>(i + 1)) % (i + 1);
    std::swap(points[i], points[j]);
    std::swap(only[i], only[j]);
  }
  ASSERT_GT(points.size(), 70000u);
  std::vector<V3> kept;
  const std::vector<int32_t> remap = WeldBySweep(points, tol, only, kept);
  std::vector<int32_t> faces;
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    const int32_t a = remap[i], b = remap[i + 1], c = remap[i + 2];
    if (a == b || b == c || a == c) continue;
    faces.insert(faces.end(), {a, b, c});
  }
  ASSERT_LT(faces.size() / 3, points.size() / 3);  // some faces collapse
  const int before = core::GetMaxParallelism();
  for (int threads : {1, 4, 16}) {
    core::SetMaxParallelism(threads);
    core::Mesh mesh;
    for (const V3& p : points) mesh.AddVertex(p);
    for (std::size_t i = 0; i + 2 < points.size(); i += 3)
      mesh.AddFace(static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2));
    mesh.ComputeFaceNormals(true, false);
    std::vector<V3> normals;
    for (std::size_t i = 0, f = 0; i + 2 < points.size(); i += 3, ++f) {
      const int32_t a = remap[i], b = remap[i + 1], c = remap[i + 2];
      if (a != b && b != c && a != c) normals.push_back(mesh.GetFaceNormals()[f]);
    }
    printing::WeldCloseVertices(mesh, tol, &only);
    EXPECT_EQ(mesh.GetVertices(), kept) << threads;
    EXPECT_EQ(mesh.GetFaces(), faces) << threads;
    EXPECT_EQ(mesh.GetFaceNormals(), normals) << threads;
  }
  core::SetMaxParallelism(before);
}

TEST(CloseVertexWeld, CopiesAroundGridCornersJoinOnEveryAxis) {
  // Copies with noise around the corners where 32 cells meet on all three
  // axes, on both sides of zero: the search splits space there, and a copy
  // on the far side of any axis must still find its twins.
  const double tol = 1.1920928955078125e-07, cell = 16 * tol;
  unsigned state = 4242u;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  std::vector<V3> points;
  std::vector<uint8_t> only;
  for (int i = -5; i <= 5; ++i)
    for (int j = -5; j <= 5; ++j)
      for (int k = -5; k <= 5; ++k) {
        const V3 corner(32 * i * cell, 32 * j * cell + 7, 32 * k * cell - 3);
        const V3 corner2 = corner + V3(0, (j % 2) * 1e-3, 0);  // part of them off the exact corner in y
        const V3 base = (i + j + k) % 3 == 0 ? corner2 : corner;
        for (int c = 0; c < 3; ++c) {
          points.push_back(base + V3(unit() - 0.5, unit() - 0.5, unit() - 0.5) * (1.1 * tol));
          only.push_back(1);
        }
      }
  for (std::size_t i = points.size() - 1; i > 0; --i) {
    const std::size_t j = static_cast<std::size_t>(unit() * static_cast<double>(i + 1)) % (i + 1);
    std::swap(points[i], points[j]);
  }
  std::vector<V3> kept;
  const std::vector<int32_t> remap = WeldBySweep(points, tol, only, kept);
  ASSERT_LT(kept.size(), points.size() / 2);  // most copies join
  core::Mesh mesh;
  for (const V3& p : points) mesh.AddVertex(p);
  for (std::size_t i = 0; i + 2 < points.size(); i += 3)
    mesh.AddFace(static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2));
  printing::WeldCloseVertices(mesh, tol, &only);
  EXPECT_EQ(mesh.GetVertices(), kept);
}

}  // namespace

#include "printing/support/structure/close_vertex_weld.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace

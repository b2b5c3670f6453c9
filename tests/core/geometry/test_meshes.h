// Small closed meshes built in the tests: every vertex shared, outward faces.
#pragma once

#include <cmath>
#include <map>
#include <utility>

#include "core/mesh/mesh.h"
#include "core/mesh_checks.h"

namespace geometry_test {

// UV sphere with poles; `slices` around z, `stacks` from pole to pole.
inline core::Mesh MakeSphere(double r, int slices, int stacks, core::_Vector3<double> c = {}) {
  core::Mesh m;
  const double pi = 3.14159265358979323846;
  m.AddVertex(c + core::_Vector3<double>(0, 0, r));
  for (int i = 1; i < stacks; ++i) {
    const double th = pi * i / stacks;
    for (int j = 0; j < slices; ++j) {
      const double ph = 2 * pi * j / slices;
      m.AddVertex(c + core::_Vector3<double>(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph),
                                             r * std::cos(th)));
    }
  }
  m.AddVertex(c + core::_Vector3<double>(0, 0, -r));
  // Equals 1 + (stacks - 1) * slices, because the rings lie between the two poles, which are one
  // vertex each.
  const int south = m.GetVertexCount() - 1;
  // Valid for i from 1 to stacks - 1. The modulo closes the seam on existing vertices: with 8
  // slices, ring(2, 8) is 9, the same as ring(2, 0).
  auto ring = [&](int i, int j) { return 1 + (i - 1) * slices + (j % slices); };
  for (int j = 0; j < slices; ++j) m.AddFace(0, ring(1, j), ring(1, j + 1));
  for (int i = 1; i + 1 < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      // Both triangles run along the shared diagonal in opposite directions, which keeps the mesh
      // consistently oriented.
      m.AddFace(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      m.AddFace(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  // The ring corners are swapped compared with the north cap, so that these faces point down and
  // outward.
  for (int j = 0; j < slices; ++j) m.AddFace(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
  return m;
}

// Torus around z with major radius R and minor radius r.
inline core::Mesh MakeTorus(double R, double r, int n, int k) {
  core::Mesh m;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < k; ++j) {
      const double u = 2 * pi * i / n, v = 2 * pi * j / k;
      m.AddVertex((R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u), r * std::sin(v));
    }
  // Both indices wrap, matching the i * k + j order of insertion above: with n = 6 and k = 4,
  // id(6, 4) is vertex 0.
  auto id = [&](int i, int j) { return (i % n) * k + (j % k); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < k; ++j) {
      m.AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
      m.AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
    }
  return m;
}

inline core::Mesh MakeCube(double lo, double hi) {
  core::Mesh m;
  // Bits 0, 1 and 2 of k choose hi for x, y and z, so corner 5 is (hi, lo, hi).
  for (int k = 0; k < 8; ++k) m.AddVertex(k & 1 ? hi : lo, k & 2 ? hi : lo, k & 4 ? hi : lo);
  // Two triangles per side, in the order z, z, y, y, x, x with lo before hi. They face outward
  // only while lo < hi.
  const int f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& t : f) m.AddFace(t[0], t[1], t[2]);
  return m;
}

using mesh_checks::IsClosedManifold;
using mesh_checks::SignedVolume;

}  // namespace geometry_test

// Small meshes built in code for the tests of every subsystem.
#pragma once

#include <initializer_list>

#include "core/mesh/mesh.h"

namespace test_meshes {

inline void AddFaces(core::Mesh& m, std::initializer_list<int> indices) {
  auto it = indices.begin();
  while (it != indices.end()) {
    int a = *it++, b = *it++, c = *it++;
    m.AddFace(a, b, c);
  }
}

// Axis-aligned box [lo, hi] with 8 corners and 12 outward triangles.
inline core::Mesh Box(const core::Vector3d& lo, const core::Vector3d& hi) {
  core::Mesh m;
  m.AddVertex(lo.x, lo.y, lo.z);  // 0
  m.AddVertex(lo.x, hi.y, lo.z);  // 1
  m.AddVertex(hi.x, hi.y, lo.z);  // 2
  m.AddVertex(hi.x, lo.y, lo.z);  // 3
  m.AddVertex(lo.x, lo.y, hi.z);  // 4
  m.AddVertex(lo.x, hi.y, hi.z);  // 5
  m.AddVertex(hi.x, hi.y, hi.z);  // 6
  m.AddVertex(hi.x, lo.y, hi.z);  // 7
  AddFaces(m, {0, 1, 3, 3, 1, 2, 0, 5, 1, 0, 4, 5, 0, 3, 4, 3, 7, 4,
               3, 2, 7, 2, 6, 7, 2, 1, 6, 1, 5, 6, 4, 7, 5, 7, 6, 5});
  m.ComputeFaceNormals(true, false);
  return m;
}

// The unit cube [0, 1]^3, outward normals.
inline core::Mesh UnitCube() { return Box({0, 0, 0}, {1, 1, 1}); }

// The unit cube with every face reversed (inward normals).
inline core::Mesh ReversedUnitCube() {
  core::Mesh m = UnitCube();
  auto& f = m.GetFaces();
  for (std::size_t i = 0; i < f.size(); i += 3) std::swap(f[i + 1], f[i + 2]);
  m.ComputeFaceNormals(true, false);
  return m;
}

// The unit cube without its top (two +z triangles): an open box.
inline core::Mesh OpenBox() {
  core::Mesh m = UnitCube();
  m.RemoveFaces({10, 11}, true);
  return m;
}

// Closed tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1), outward normals.
inline core::Mesh Tetrahedron() {
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(1, 0, 0);
  m.AddVertex(0, 1, 0);
  m.AddVertex(0, 0, 1);
  AddFaces(m, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
  m.ComputeFaceNormals(true, false);
  return m;
}

// Two triangles (0, 1, 2) and (2, 1, 3) sharing the edge 1-2, in the plane z = 0.
inline core::Mesh TwoTriangleStrip() {
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(1, 0, 0);
  m.AddVertex(0, 1, 0);
  m.AddVertex(1, 1, 0);
  AddFaces(m, {0, 1, 2, 2, 1, 3});
  return m;
}

// Two unit cubes side by side with a gap: the second spans [2, 3] in x.
inline core::Mesh TwoDisjointCubes() {
  core::Mesh m = UnitCube();
  m.Append(Box({2, 0, 0}, {3, 1, 1}));
  return m;
}

// A regular n x n grid of unit squares in z = 0, two triangles per square.
inline core::Mesh Grid(int n) {
  core::Mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.AddVertex(i, j, 0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      m.AddFace(a, b, d);
      m.AddFace(a, d, c);
    }
  return m;
}

}  // namespace test_meshes

// Closed meshes generated in code for the LDNI and rasterizer tests and the
// LDNI benchmark.
#pragma once

#include <cmath>

#include "core/mesh/mesh.h"

namespace solid_meshes {

// Closed UV sphere with outward faces: `slices` around z, `stacks` from pole
// to pole; 2 * slices * (stacks - 1) triangles.
inline core::Mesh Sphere(const core::Vector3d& centre, double radius, int slices, int stacks) {
  core::Mesh m;
  const double pi = 3.14159265358979323846;
  m.AddVertex(centre.x, centre.y, centre.z - radius);  // south pole, 0
  for (int j = 1; j < stacks; ++j) {
    const double phi = pi * j / stacks;  // from the south pole
    const double z = -std::cos(phi), r = std::sin(phi);
    for (int i = 0; i < slices; ++i) {
      const double t = 2.0 * pi * i / slices;
      m.AddVertex(centre.x + radius * r * std::cos(t), centre.y + radius * r * std::sin(t), centre.z + radius * z);
    }
  }
  const int north = m.GetVertexCount();
  m.AddVertex(centre.x, centre.y, centre.z + radius);
  auto ring = [slices](int j, int i) { return 1 + (j - 1) * slices + (i % slices); };
  for (int i = 0; i < slices; ++i) m.AddFace(0, ring(1, i + 1), ring(1, i));
  for (int j = 1; j + 1 < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      m.AddFace(ring(j, i), ring(j, i + 1), ring(j + 1, i + 1));
      m.AddFace(ring(j, i), ring(j + 1, i + 1), ring(j + 1, i));
    }
  for (int i = 0; i < slices; ++i) m.AddFace(north, ring(stacks - 1, i), ring(stacks - 1, i + 1));
  m.ComputeFaceNormals(true, false);
  return m;
}

}  // namespace solid_meshes

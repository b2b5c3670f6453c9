// Small meshes for the repair core tests.
#pragma once

#include <cmath>

#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"

namespace repair_fixtures {

using V3 = core::_Vector3<double>;

inline core::Mesh Box(const V3& lo, const V3& hi) {
  core::Mesh m;
  core::MakeBoxMesh(core::BoundingBox(lo, hi), m);
  return m;
}

inline core::Mesh UnitCube() { return Box({0, 0, 0}, {1, 1, 1}); }

// One face (a, b, c) with its normal.
inline core::Mesh Triangle(const V3& a, const V3& b, const V3& c) {
  core::Mesh m;
  m.AddVertex(a);
  m.AddVertex(b);
  m.AddVertex(c);
  m.AddFace(0, 1, 2);
  m.ComputeFaceNormals(true, false);
  return m;
}

inline core::Mesh Sphere(const V3& c, double r, int slices, int stacks) {
  core::Mesh m;
  core::MakeSphereMesh(c, r, m, slices, stacks);
  m.ComputeFaceNormals(true, false);
  return m;
}

// The top ring of a plate around a hole of radius `r` and the hole wall below
// it, `segments` around. The wall widens downwards by `tiltDegrees`, so that
// wall and top meet at 90 + tilt degrees. Normals face out of the material:
// +z on top, towards the axis on the wall.
inline core::Mesh HoleRim(double r, int segments, double tiltDegrees, double depth = 3.0, double outer = 4.0) {
  core::Mesh m;
  const double spread = depth * std::tan(tiltDegrees * M_PI / 180.0);
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * M_PI * i / segments;
    const double c = std::cos(a), s = std::sin(a);
    m.AddVertex(outer * c, outer * s, 0);                         // 3i: outer top
    m.AddVertex(r * c, r * s, 0);                                 // 3i + 1: rim
    m.AddVertex((r + spread) * c, (r + spread) * s, -depth);      // 3i + 2: wall bottom
  }
  for (int i = 0; i < segments; ++i) {
    const int j = (i + 1) % segments;
    const int o0 = 3 * i, r0 = 3 * i + 1, b0 = 3 * i + 2;
    const int o1 = 3 * j, r1 = 3 * j + 1, b1 = 3 * j + 2;
    m.AddFace(r0, o0, o1);
    m.AddFace(r0, o1, r1);
    m.AddFace(r0, r1, b1);
    m.AddFace(r0, b1, b0);
  }
  m.ComputeFaceNormals(true, true);
  return m;
}

}  // namespace repair_fixtures

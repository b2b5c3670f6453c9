// Types shared by the head-model orientation steps.
#pragma once

#include <CGAL/Aff_transformation_3.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/io/surface_mesh.h"

namespace straighten_head {

using Kernel = CGAL::Epick;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
// CGAL composition: (A * B)(p) = A(B(p)).
using Transform = CGAL::Aff_transformation_3<Kernel>;
using HeadMesh = ModelConvert::SurfaceMesh;
using FaceIndex = HeadMesh::Face_index;

// Copies of the head's positions and triangles that the panorama search works on.
using HeadVertices = std::vector<std::array<double, 3>>;
using HeadFaces = std::vector<std::array<int32_t, 3>>;

// Rotation (no translation) with the given rows.
inline Transform RotationFromRows(const Vector& r0, const Vector& r1, const Vector& r2) {
  return Transform(r0.x(), r0.y(), r0.z(), r1.x(), r1.y(), r1.z(), r2.x(), r2.y(), r2.z());
}

// Maps every row with the transformation's affine part.
inline void TransformRows(const Transform& t, HeadVertices& rows) {
  double m[3][4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = t.m(i, j);
  for (auto& r : rows) {
    const double x = r[0], y = r[1], z = r[2];
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * x + m[i][1] * y + m[i][2] * z + m[i][3];
  }
}

}  // namespace straighten_head

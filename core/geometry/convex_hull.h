// Convex hulls of point lists.
//
// Output indices refer to positions in the caller's point list. 3D hulls come
// from core_io::ConvexHull3D (exact, only extreme points as vertices, the
// lowest index of repeated points); their triangles wind counter-clockwise
// seen from outside and the optional normals are the triangles' outward unit
// normals, one per triangle. The 2D hull (Qhull) lists each hull vertex once
// in walking order (either direction).
//
// When no hull can be built (too few points, flat or nearly flat input) the
// outputs are empty and one line goes to the core log. Nothing is printed.
// Calls on different threads are independent.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace core {

void ConvexHull3D(const std::vector<_Vector3<double>>& points, std::vector<int32_t>& triangles,
                       std::vector<_Vector3<double>>* normals);
void ConvexHull3D(const Mesh& mesh, std::vector<int32_t>& triangles,
                       std::vector<_Vector3<double>>* normals);
void QhullConvexHull2D(const std::vector<_Vector2<double>>& points, std::vector<int32_t>& hull);

// The target becomes the hull mesh of the source's vertices (faces, face
// normals, the used vertices renumbered, the box of those vertices). Source and
// target may be the same mesh.
void ConvexHullMesh(const Mesh& source, Mesh& target);
void ConvexHullMesh(const std::vector<_Vector3<double>>& points, Mesh& target);

}  // namespace core

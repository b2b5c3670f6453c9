// Convex hulls through the reentrant Qhull library.
//
// Output indices refer to positions in the caller's point list. 3D triangles
// wind counter-clockwise seen from outside; the optional normals are Qhull's
// outward unit facet normals, one per triangle. The 2D hull lists each hull
// vertex once in walking order (either direction).
//
// When Qhull cannot build a hull (too few points, flat or degenerate input)
// the outputs are empty and one line goes to the core log. Nothing is printed.
// Each call owns its Qhull state, so calls on different threads are
// independent.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace core {

void QhullConvexHull3D(const std::vector<_Vector3<double>>& points, std::vector<int32_t>& triangles,
                       std::vector<_Vector3<double>>* normals);
void QhullConvexHull3D(const Mesh& mesh, std::vector<int32_t>& triangles,
                       std::vector<_Vector3<double>>* normals);
void QhullConvexHull2D(const std::vector<_Vector2<double>>& points, std::vector<int32_t>& hull);

// The target becomes the hull mesh of the source's vertices (faces, face
// normals, the used vertices renumbered, the box of those vertices). Source and
// target may be the same mesh.
void ConvexHullMesh(const Mesh& source, Mesh& target);
void ConvexHullMesh(const std::vector<_Vector3<double>>& points, Mesh& target);

}  // namespace core

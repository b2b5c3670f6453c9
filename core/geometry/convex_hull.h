// Convex hull meshes: the core::Mesh form of the tree's one 3D hull front end
// (mp2::ConvexHull, core/io/model_parameter.h), with its rules. 2D hulls are
// core_io::ConvexHull2D (core/io/convex_hull_2d.h).
//
// Nothing is printed; a hull that cannot be built leaves one line in the core
// log. Calls on different threads are independent.
#pragma once

#include <vector>

#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace core {

// The target becomes the hull mesh of the points (or the source's vertices):
// mp2::ConvexHull's faces, wound outward, with their unit normals, the used
// points in their input order, the box of those points. Points on one plane
// give their polygon as a one-sided fan; fewer than three distinct points or
// points on one line give an empty target. Source and target may be the same
// mesh.
void ConvexHullMesh(const Mesh& source, Mesh& target);
void ConvexHullMesh(const std::vector<_Vector3<double>>& points, Mesh& target);

}  // namespace core

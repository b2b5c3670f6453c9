// Principal directions of point sets from the eigenvectors of their scatter
// matrix (sums over the centred points, not divided by the count). Axes are
// unit vectors with the solver's sign: callers that need a fixed orientation
// fix it themselves. On failure the axis outputs are untouched and one line
// goes to the core log.
#pragma once

#include <vector>

#include "core/base/vector.h"

namespace core {
class Mesh;
}

namespace PrincipalAxis {

// The x and y of the mesh's vertices: the major axis (larger eigenvalue) and
// the minor axis in the plane. False for a mesh without vertices.
bool Compute2D(const core::Mesh& mesh, core::_Vector2<double>& major,
               core::_Vector2<double>& minor);
// The major axis of points [first, end); end < 0 or past the count means up to
// the last point. False with fewer than two points in the range (or first < 0).
bool Compute2D(const std::vector<core::_Vector2<double>>& points, core::_Vector2<double>& axis,
               int first, int end);
// The two leading axes of points in space (the plane in which they spread
// most); the centroid is written first when asked for. False without points.
bool Compute2D(const std::vector<core::_Vector3<double>>& points, core::_Vector3<double>& first,
               core::_Vector3<double>& second, core::_Vector3<double>* centroid);
bool Compute2DOfMesh(const core::Mesh& mesh, core::_Vector3<double>& first,
                     core::_Vector3<double>& second, core::_Vector3<double>* centroid);

}  // namespace PrincipalAxis

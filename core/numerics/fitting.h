// Least-squares shape fits: planes, circles (2D and 3D), cylinders and
// ellipses. Each fit returns the largest absolute distance of an input point
// from the fitted shape, or a negative value on failure (then its outputs are
// untouched unless stated otherwise); the ellipse fit returns a truth value.
// Failures write one line to the core log.
//
// Rotations are nine doubles stored column by column (element r + 3c).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/primitive_shapes.h"

namespace core {
class Mesh;

// The rotation R (nine doubles, column-major) with R * from = to for unit
// vectors; parallel vectors give the identity, opposite vectors a half turn
// about an axis perpendicular to `from`.
void RotationBetween(double* rotation, const _Vector3<double>& from, const _Vector3<double>& to);

// R * p and its inverse R^T * p for a column-major 3x3 rotation R.
inline _Vector3<double> RotatePoint(const double* R, const _Vector3<double>& p) {
  return {R[0] * p.x + R[3] * p.y + R[6] * p.z, R[1] * p.x + R[4] * p.y + R[7] * p.z,
          R[2] * p.x + R[5] * p.y + R[8] * p.z};
}
inline _Vector3<double> RotatePointBack(const double* R, const _Vector3<double>& p) {
  return {R[0] * p.x + R[1] * p.y + R[2] * p.z, R[3] * p.x + R[4] * p.y + R[5] * p.z,
          R[6] * p.x + R[7] * p.y + R[8] * p.z};
}
}  // namespace core

namespace Fitter {

// Point on the axis, unit axis direction and radius.
using Cylinder = core::Cylinder;

// The conic A x^2 + 2B xy + C y^2 + 2D x + 2E y + F = 0 with its centre,
// semi-axes and the angle of the major axis from x (radians).
struct Ellipse {
  double A = 0, B = 0, C = 0, D = 0, E = 0, F = 0;
  double x0 = 0, y0 = 0;
  double semiMajor = 0, semiMinor = 0;
  double angle = 0;

  double Evaluate(double x, double y) const;
  core::_Vector2<double> MajorAxis() const;
  core::_Vector2<double> MinorAxis() const;
};

// What a fit returns when it fails (FitCircle3D's non-planar case aside).
constexpr double kFitFailed = -1.0;

// Plane through 3D points: unit normal and a point on the plane (the mean of
// the points projected onto it). Needs three points spanning a plane.
double FitPlane(const std::vector<core::_Vector3<double>>& points, core::_Vector3<double>& normal,
                core::_Vector3<double>& point);
// Plane through the centroids of at least five faces; the normal points to the
// side of the summed face normals. Computes the face normals and areas when
// missing.
double FitPlane(core::Mesh& mesh, const std::vector<int32_t>& faces, core::_Vector3<double>& normal,
                core::_Vector3<double>& point);
// The face fit as (a, b, c, d) with a x + b y + c z + d = 0, (a, b, c) unit.
double FitPlaneEquation(core::Mesh& mesh, const std::vector<int32_t>& faces, double* plane);

// Pratt's algebraic circle fit (B^2 + C^2 - 4AD = 1), in coordinates relative
// to `startCentre` (or the mean of the points when null).
double FitCircle2D(const std::vector<core::_Vector2<double>>& points, core::_Vector2<double>& centre,
                   double& radius, const core::_Vector2<double>* startCentre = nullptr);
// Plane fit, rotation of the plane onto XY, 2D fit, rotation back. Returns
// minus the plane deviation (outputs untouched) when the points are not planar
// within `planeTolerance`.
double FitCircle3D(const std::vector<core::_Vector3<double>>& points, core::_Vector3<double>& centre,
                   double& radius, double planeTolerance);

// Cylinder through points of a mesh region: axis candidates from the edge
// curvature tensor of the listed edges, radius from the mean distance, then
// rigid refinement while the deviation falls. `centroid` is the mean of the
// points. Builds the adjacency (and face normals) when missing.
double FitCylinder(core::Mesh& mesh, const std::vector<int32_t>& edges,
                   const std::vector<core::_Vector3<double>>& points,
                   const core::_Vector3<double>& centroid, Cylinder& cylinder);
double FitCylinderToRegion(core::Mesh& mesh, const std::vector<int32_t>& faces, Cylinder& cylinder);
double FitCylinderToVertices(core::Mesh& mesh, const std::vector<int32_t>& vertices,
                             Cylinder& cylinder);
// Radius (mean distance from the axis line) for a candidate axis; the points
// moved radially onto that radius, their mean and the largest radial
// deviation. A point on the axis line stays where it is.
double EvaluateCylinder(const std::vector<core::_Vector3<double>>& points,
                        const core::_Vector3<double>& axis, const core::_Vector3<double>& axisPoint,
                        std::vector<core::_Vector3<double>>& corrected,
                        core::_Vector3<double>& correctedCentroid, double& deviation);

// Direct least-squares ellipse fit (Halir-Flusser). Needs six points.
bool FitEllipse(const std::vector<core::_Vector2<double>>& points, Ellipse& ellipse);

}  // namespace Fitter

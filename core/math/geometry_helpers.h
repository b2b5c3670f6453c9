// Elementary geometry used across the system: point distances to boxes, lines,
// segments, rays and planes; triangle tests; ray-triangle and 2D segment
// intersection; a hexagon test; degree conversion; rotation between vectors.
// All functions are pure and re-entrant. Directions described as unit are used
// unchanged: results are distances only when the caller passes unit vectors.
#pragma once

#include "core/base/bounding_box.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"

namespace Solver {
struct DenseMatrix;
struct DenseVector;
}  // namespace Solver

namespace core {

// Coordinate tolerance of the 2D segment intersection.
constexpr double kSegmentTolerance = 1.1920928955078125e-07;  // 2^-23

// ---- Boxes. A 3D box is six doubles (min x, y, z, max x, y, z); a 2D box is
// four (min x, y, max x, y). ----
double PointBoxDistance(const _Vector3<double>& p, const double* box);
double PointBoxDistanceSquared(const _Vector3<double>& p, const double* box);
// Distance to the nearest face: positive inside, negative when outside on an axis.
double PointBoxInnerDistance(const _Vector3<double>& p, const double* box);
inline double PointBoxDistance(const _Vector3<double>& p, const BoundingBox& b) { return PointBoxDistance(p, b.Data()); }
inline double PointBoxDistanceSquared(const _Vector3<double>& p, const BoundingBox& b) { return PointBoxDistanceSquared(p, b.Data()); }
inline double PointBoxInnerDistance(const _Vector3<double>& p, const BoundingBox& b) { return PointBoxInnerDistance(p, b.Data()); }
double PointBoxDistance2D(const _Vector2<double>& p, const double* box);
double PointBoxDistanceSquared2D(const _Vector2<double>& p, const double* box);
double PointBoxInnerDistance2D(const _Vector2<double>& p, const double* box);

// ---- Lines, segments, rays, planes ----
double PointLineDistance2D(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& unitDir);
double PointLineDistance(const _Vector3<double>& p, const _Vector3<double>& a, const _Vector3<double>& unitDir);
// The segment must have non-zero length; `closest` (optional) receives the
// nearest point of the segment.
double PointSegmentDistance2D(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& b,
                              _Vector2<double>* closest = nullptr);
double PointSegmentDistance(const _Vector3<double>& p, const _Vector3<double>& a, const _Vector3<double>& b,
                            _Vector3<double>* closest = nullptr);
// Perpendicular distance to the ray's line for points ahead of the origin,
// the distance to the origin otherwise.
double PointRayDistance2D(const _Vector2<double>& p, const _Vector2<double>& origin, const _Vector2<double>& unitDir);
double PointRayDistance(const _Vector3<double>& p, const _Vector3<double>& origin, const _Vector3<double>& unitDir);
// Signed distance to the plane a x + b y + c z + d = 0 (normal of any length).
double PointPlaneDistance(const _Vector3<double>& p, double a, double b, double c, double d);
_Vector3<double> ProjectPointOnLine(const _Vector3<double>& p, const _Vector3<double>& origin,
                                    const _Vector3<double>& unitDir);
inline void ProjectPointOnLine(_Vector3<double>& out, const _Vector3<double>& p, const _Vector3<double>& origin,
                               const _Vector3<double>& unitDir) {
  out = ProjectPointOnLine(p, origin, unitDir);
}

// ---- Triangles ----
// Counter-clockwise triangles: edges count as outside; clockwise: as inside.
bool IsInsideTriangle2D(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& b,
                        const _Vector2<double>& c);
// Weights of b, c and a (all written); true when p lies in the triangle.
bool Barycentric2D(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& b,
                   const _Vector2<double>& c, double& wb, double& wc, double& wa);
// p inside the triangle as seen along n; edges count as inside.
bool IsInsideTriangleAlong(const _Vector3<double>& p, const _Vector3<double>& n, const _Vector3<double>& a,
                           const _Vector3<double>& b, const _Vector3<double>& c);
// Two-sided Moller-Trumbore; t (written only on a hit) may be negative.
bool RayTriangleIntersect(const _Vector3<double>& origin, const _Vector3<double>& dir, const _Vector3<double>& a,
                          const _Vector3<double>& b, const _Vector3<double>& c, double& t);

// Closed segments p1-p2 and p3-p4; `out` is written only when true is returned.
// Crossings are exact up to a 2^-23 snap to end-point x; a collinear overlap
// reports a point of the shared part.
bool SegmentIntersection2D(const _Vector2<double>& p1, const _Vector2<double>& p2, const _Vector2<double>& p3,
                           const _Vector2<double>& p4, _Vector2<double>& out);

// Regular hexagon centred on c with corners on the y axis at distance `size`.
bool IsInsideHexagon(const _Vector2<double>& p, const _Vector2<double>& c, double size);
inline bool IsInsideHexagon(double x, double y, double cx, double cy, double size) {
  return IsInsideHexagon(_Vector2<double>(x, y), _Vector2<double>(cx, cy), size);
}

// The system's degree factor 0.01745329251994 (float: 0.017453292).
inline double DegToRad(double degrees) { return degrees * 0.01745329251994; }
inline float DegToRad(float degrees) { return degrees * 0.017453292f; }

}  // namespace core

// Rotation R with R a = b for unit vectors, in a matrix with zero translation;
// opposite vectors give a half turn about an axis perpendicular to a.
core::_Matrix4<double> RotationBetweenVectors(const core::_Vector3<double>& a, const core::_Vector3<double>& b);
inline void RotationBetweenVectors(core::_Matrix4<double>& out, const core::_Vector3<double>& a,
                                   const core::_Vector3<double>& b) {
  out = RotationBetweenVectors(a, b);
}

namespace Solver {
// Forms that leave their inputs untouched and write the solution to x: false
// leaves x as it was; otherwise x grows to A.cols entries when shorter and its
// first A.cols entries receive the solution.
bool Solve(const DenseMatrix& A, const DenseVector& b, DenseVector& x);
bool SolveLeastSquares(const DenseMatrix& A, const DenseVector& b, DenseVector& x);
}  // namespace Solver

/*
 * Computes distances, containment tests and intersections for points, boxes, segments, rays,
 * planes and triangles, and also builds a rotation between two vectors and wraps the dense
 * solvers. The functions keep no state, and the 2D and 3D variants follow the same formulas.
 * Directions are not normalised, so the line and ray distance functions need unit vectors. The
 * solver wrappers at the end work on copies, which leaves A and b untouched.
 */
#include "core/math/geometry_helpers.h"

#include <algorithm>
#include <cmath>

#include "core/math/dense_solver.h"

namespace core {

namespace {

constexpr double kEps = kDegenerateLength;  // 2^-52
constexpr double kTau = kSegmentTolerance;  // 2^-23

inline double AxisGap(double p, double lo, double hi) { return std::max(0.0, std::max(lo - p, p - hi)); }

inline bool Within(double v, double a, double b) { return std::min(a, b) <= v && v <= std::max(a, b); }

// Distance from p to the non-degenerate segment ab, in 2D or 3D.
template <typename V>
double SegmentDistance(const V& p, const V& a, const V& b, V* closest) {
  // t is the foot of the perpendicular along ab, 0 at a and 1 at b, clamped to the nearer end. For
  // a = (0, 0), b = (4, 0) and p = (7, 4), t = 1.75 becomes 1 and the distance is 5.
  const V v = b - a;
  double t = (p - a).Dot(v) / v.Dot(v);
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  const V q = a + v * t;
  if (closest) *closest = q;
  return (p - q).Length();
}

}  // namespace

// The box holds its three minima, then its three maxima. An axis on which p lies between the
// bounds adds 0, so points inside get 0.
double PointBoxDistanceSquared(const _Vector3<double>& p, const double* box) {
  const double dx = AxisGap(p.x, box[0], box[3]);
  const double dy = AxisGap(p.y, box[1], box[4]);
  const double dz = AxisGap(p.z, box[2], box[5]);
  return dx * dx + dy * dy + dz * dz;
}

double PointBoxDistance(const _Vector3<double>& p, const double* box) {
  return std::sqrt(PointBoxDistanceSquared(p, box));
}

// The smallest signed gap to the six faces, negative outside. In a box from 0 to 10, (2, 5, 5)
// gives 2 and (13, 14, 5) gives -4, the worst axis, where PointBoxDistance gives 5.
double PointBoxInnerDistance(const _Vector3<double>& p, const double* box) {
  return std::min({p.x - box[0], box[3] - p.x, p.y - box[1], box[4] - p.y, p.z - box[2], box[5] - p.z});
}

double PointBoxDistanceSquared2D(const _Vector2<double>& p, const double* box) {
  const double dx = AxisGap(p.x, box[0], box[2]);
  const double dy = AxisGap(p.y, box[1], box[3]);
  return dx * dx + dy * dy;
}

double PointBoxDistance2D(const _Vector2<double>& p, const double* box) {
  return std::sqrt(PointBoxDistanceSquared2D(p, box));
}

double PointBoxInnerDistance2D(const _Vector2<double>& p, const double* box) {
  return std::min({p.x - box[0], box[2] - p.x, p.y - box[1], box[3] - p.y});
}

double PointLineDistance2D(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& d) {
  return std::fabs((p.x - a.x) * d.y - (p.y - a.y) * d.x);
}

double PointLineDistance(const _Vector3<double>& p, const _Vector3<double>& a, const _Vector3<double>& d) {
  return (p - a).Cross(d).Length();
}

double PointSegmentDistance2D(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& b,
                              _Vector2<double>* closest) {
  return SegmentDistance(p, a, b, closest);
}

double PointSegmentDistance(const _Vector3<double>& p, const _Vector3<double>& a, const _Vector3<double>& b,
                            _Vector3<double>* closest) {
  return SegmentDistance(p, a, b, closest);
}

// Behind the origin the closest point is o itself, so the result is r. Ahead of it, r times the
// sine of the angle to d is the perpendicular offset. The early return avoids dividing by a zero
// r.
double PointRayDistance2D(const _Vector2<double>& p, const _Vector2<double>& o, const _Vector2<double>& d) {
  const double r = (p - o).Length();
  if (r < kEps) return r;
  const _Vector2<double> u = (p - o) / r;
  if (u.Dot(d) > 0) return r * std::fabs(u.Cross(d));
  return r;
}

double PointRayDistance(const _Vector3<double>& p, const _Vector3<double>& o, const _Vector3<double>& d) {
  const double r = (p - o).Length();
  if (r < kEps) return r;
  const _Vector3<double> u = (p - o) / r;
  if (u.Dot(d) > 0) return r * u.Cross(d).Length();
  return r;
}

// The result is signed, positive on the side that (a, b, c) points to. The normal may have any
// length except zero.
double PointPlaneDistance(const _Vector3<double>& p, double a, double b, double c, double d) {
  return (a * p.x + b * p.y + c * p.z + d) / std::sqrt(a * a + b * b + c * c);
}

_Vector3<double> ProjectPointOnLine(const _Vector3<double>& p, const _Vector3<double>& o, const _Vector3<double>& d) {
  return o + d * (p - o).Dot(d);
}

// p is inside when all three edges agree on its side, whatever the winding. The comparison is
// strict, so a point on an edge counts as inside for one winding and outside for the other.
bool IsInsideTriangle2D(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& b,
                        const _Vector2<double>& c) {
  const bool s1 = (p - b).Cross(a - b) > 0;
  const bool s2 = (p - c).Cross(b - c) > 0;
  const bool s3 = (p - a).Cross(c - a) > 0;
  return s1 == s2 && s2 == s3;
}

// p = wa a + wb b + wc c. The weights are written in the order wb, wc, wa, even when the result is
// false. The triangle must have area, since det is a divisor.
bool Barycentric2D(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& b,
                   const _Vector2<double>& c, double& wb, double& wc, double& wa) {
  const double det = (b - a).Cross(c - a);
  wb = (p - a).Cross(c - a) / det;
  wc = (b - a).Cross(p - a) / det;
  wa = 1.0 - wb - wc;
  return wb >= 0 && wc >= 0 && wb + wc <= 1;
}

// Tests whether the line through p along n meets the triangle, so p may lie off its plane.
// Accepting all terms non-negative or all non-positive covers both windings and includes the
// edges.
bool IsInsideTriangleAlong(const _Vector3<double>& p, const _Vector3<double>& n, const _Vector3<double>& a,
                           const _Vector3<double>& b, const _Vector3<double>& c) {
  const double t1 = n.Dot((a - p).Cross(b - p));
  const double t2 = n.Dot((b - p).Cross(c - p));
  const double t3 = n.Dot((c - p).Cross(a - p));
  return (t1 >= 0 && t2 >= 0 && t3 >= 0) || (t1 <= 0 && t2 <= 0 && t3 <= 0);
}

// Compares u and v with det before dividing, so a miss costs no division. Flipping T together with
// det lets both sides of the triangle be hit. t is measured in lengths of d and may be negative,
// for a triangle behind o; callers who want a ray must check it.
bool RayTriangleIntersect(const _Vector3<double>& o, const _Vector3<double>& d, const _Vector3<double>& a,
                          const _Vector3<double>& b, const _Vector3<double>& c, double& t) {
  const _Vector3<double> e1 = b - a, e2 = c - a;
  const _Vector3<double> P = d.Cross(e2);
  double det = e1.Dot(P);
  _Vector3<double> T;
  if (det > 0) {
    if (det < kEps) return false;
    T = o - a;
  } else {
    det = -det;
    if (det < kEps) return false;
    T = a - o;
  }
  const double u = T.Dot(P);
  if (u < 0 || u > det) return false;
  const _Vector3<double> Q = T.Cross(e1);
  const double v = d.Dot(Q);
  if (v < 0 || u + v > det) return false;
  t = e2.Dot(Q) / det;
  return true;
}

// Segments with almost no x extent are handled apart, because a slope would divide by that extent.
// The rest compares slopes: different ones cross at one point, equal ones go on to the collinear
// test. An overlap still yields a single point.
bool SegmentIntersection2D(const _Vector2<double>& p1, const _Vector2<double>& p2, const _Vector2<double>& p3,
                           const _Vector2<double>& p4, _Vector2<double>& out) {
  const double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
  const double x3 = p3.x, y3 = p3.y, x4 = p4.x, y4 = p4.y;
  if (std::fabs(x2 - x1) <= kTau) {
    if (std::fabs(x4 - x3) > kTau) {
      const double y = (x1 - x3) * ((y4 - y3) / (x4 - x3)) + y3;
      // The x test matters for a flat second segment, whose y range says nothing.
      if (!Within(x1, x3, x4) || !Within(y, y3, y4) || !Within(y, y1, y2)) return false;
      out = {x1, y};
      return true;
    }
    if (x1 != x4) return false;
  } else {
    const double k1 = (y2 - y1) / (x2 - x1);
    if (std::fabs(x4 - x3) <= kTau) {
      const double y = k1 * (x3 - x1) + y1;
      if (!Within(x3, x1, x2) || !Within(y, y3, y4) || !Within(y, y1, y2)) return false;
      out = {x3, y};
      return true;
    }
    const double k2 = (y4 - y3) / (x4 - x3);
    if (k1 != k2) {
      double x = (k2 * x4 + (y2 - y4) - k1 * x2) / (k2 - k1);
      // Rounding can push x just past an end where the segments touch, so a value within kTau
      // snaps to that end before the exact range tests.
      for (double end : {x1, x2, x3, x4}) {
        if (std::fabs(x - end) <= kTau) {
          x = end;
          break;
        }
      }
      if (!Within(x, x3, x4) || !Within(x, x1, x2)) return false;
      out = {x, y2 - (x2 - x) * k1};
      return true;
    }
    // With equal slopes, p1 must lie exactly on the second line, or the lines are parallel and
    // apart.
    if (y1 != y3 + k2 * (x1 - x3)) return false;
  }

  // Collinear: compare the extents along the axis the segments run along, so
  // that disjoint pieces of one horizontal line do not count as overlapping.
  const bool alongX = std::fabs(x2 - x1) + std::fabs(x4 - x3) > std::fabs(y2 - y1) + std::fabs(y4 - y3);
  const int axis = alongX ? 0 : 1;
  const double c1 = p1[axis], c2 = p2[axis], c3 = p3[axis], c4 = p4[axis];
  const double lo1 = std::min(c1, c2), hi1 = std::max(c1, c2);
  const double lo2 = std::min(c3, c4), hi2 = std::max(c3, c4);
  const bool b3 = lo1 <= c3 && c3 <= hi1;
  const bool b4 = lo1 <= c4 && c4 <= hi1;
  if (b3 && b4) {
    out = {(x3 + x4) / 2, (y3 + y4) / 2};
    return true;
  }
  if (b3 != b4) {
    // Partial overlap returns the end of the first segment that lies within the second: for 0 to 4
    // and 2 to 6 that is 4.
    out = (lo2 <= c1 && c1 <= hi2) ? p1 : p2;
    return true;
  }
  // Neither end of the second segment lies in the first, so the only overlap left is the first
  // strictly inside the second.
  if (hi1 < hi2 && lo2 < lo1) {
    out = {(x1 + x2) / 2, (y1 + y2) / 2};
    return true;
  }
  return false;
}

// The hexagon has corners straight above and below c; size is the distance from centre to corner
// and h the half width. For size 2, the offset (1.5, 1.5) passes the box test with h = 1.732, but
// 3.464 - 1.5 - 2.598 is negative, so it lies beyond the slanted side.
bool IsInsideHexagon(const _Vector2<double>& p, const _Vector2<double>& c, double size) {
  const double h = 1.732 * (0.5 * size);
  const double dx = std::fabs(p.x - c.x), dy = std::fabs(p.y - c.y);
  if (dx > h || dy > size) return false;
  return size * h - 0.5 * size * dx - h * dy >= 0;
}

namespace {

// R = c I + s [k]x + t k k^T written into a 3x3 column-major array.
void RodriguesInto(double* r, const _Vector3<double>& k, double c, double s, double t) {
  r[0] = c + t * k.x * k.x;       r[3] = t * k.x * k.y - s * k.z; r[6] = t * k.x * k.z + s * k.y;
  r[1] = t * k.x * k.y + s * k.z; r[4] = c + t * k.y * k.y;       r[7] = t * k.y * k.z - s * k.x;
  r[2] = t * k.x * k.z - s * k.y; r[5] = t * k.y * k.z + s * k.x; r[8] = c + t * k.z * k.z;
}

}  // namespace

}  // namespace core

// Turns a onto b about their cross product; both must be unit vectors, since c and s are used as
// cosine and sine. Rounding can lift |c| above 1 and make s NaN, which is treated like parallel
// vectors.
core::_Matrix4<double> RotationBetweenVectors(const core::_Vector3<double>& a, const core::_Vector3<double>& b) {
  using core::kDegenerateLength;
  const double c = a.Dot(b);
  const double s = std::sqrt(1.0 - c * c);
  core::_Vector3<double> k = a.Cross(b);
  double r[9];
  if (!std::isnan(s) && k.Length() >= kDegenerateLength) {
    k.Normalize();
    core::RodriguesInto(r, k, c, s, 1.0 - c);
  } else if (c > 0) {
    for (int i = 0; i < 9; ++i) r[i] = (i % 4 == 0) ? 1.0 : 0.0;
  } else {
    // For opposite vectors the axis can be any unit vector perpendicular to a. The branches choose
    // components of a that are not all near zero, so that Normalize has a usable length.
    core::_Vector3<double> axis;
    if (std::fabs(a.z) < kDegenerateLength && std::fabs(b.z) < kDegenerateLength) {
      axis = {0, 0, 1};
    } else if (std::fabs(1.0 - std::fabs(a.z)) < 0.1) {
      axis = {0, a.z, -a.y};
      axis.Normalize();
    } else {
      axis = {a.y, -a.x, 0};
      axis.Normalize();
    }
    // A half turn by the literal 3.1415926535897: cosine -1, sine 9.338e-14.
    core::RodriguesInto(r, axis, -1.0, 9.338119874842788e-14, 2.0);
  }
  core::_Matrix4<double> m;
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) m.m[4 * col + row] = r[row + 3 * col];
  return m;
}

namespace Solver {

namespace {

template <typename Op>
bool SolveInto(const DenseMatrix& A, const DenseVector& b, DenseVector& x, Op op) {
  // op overwrites its right-hand side with the solution, hence the copies. A short b is padded
  // with zeros up to A.cols, but the shape check still wants its length to equal A.rows.
  DenseMatrix a = A;
  DenseVector rhs = b;
  if (rhs.length < A.cols) {
    rhs.data.resize(static_cast<std::size_t>(A.cols), 0.0);
    rhs.length = A.cols;
  }
  if (!op(a, rhs)) return false;
  // x grows when too short but never shrinks, and entries past A.cols keep their values. On
  // failure x is untouched.
  if (x.length < A.cols) x.Resize(A.cols);
  for (int32_t i = 0; i < A.cols; ++i) x.data[i] = rhs.data[i];
  return true;
}

}  // namespace

bool Solve(const DenseMatrix& A, const DenseVector& b, DenseVector& x) {
  return SolveInto(A, b, x, [](const DenseMatrix& a, DenseVector& r) { return Solve(a, r); });
}

bool SolveLeastSquares(const DenseMatrix& A, const DenseVector& b, DenseVector& x) {
  return SolveInto(A, b, x, [](const DenseMatrix& a, DenseVector& r) { return SolveLeastSquares(a, r); });
}

}  // namespace Solver

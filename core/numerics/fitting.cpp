/*
 * Fits planes, circles, cylinders and ellipses to points or to parts of a mesh. The plane, circle
 * and cylinder fits return the largest deviation of the input from the shape, and callers here
 * take a negative value as failure; FitEllipse returns a bool instead. FitCircle3D runs FitPlane,
 * turns the points flat with RotationBetween and hands them to FitCircle2D. The two cylinder entry
 * points gather points and edges for FitCylinder, which scores its candidates with
 * EvaluateCylinder. Mesh normals and adjacency are computed on the passed mesh before they are
 * read.
 */
#include "core/numerics/fitting.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#include "core/base/logger.h"
#include "core/mesh/mesh.h"
#include "core/math/dense_solver.h"
#include "core/math/geometry_helpers.h"
#include "core/numerics/rigid_alignment.h"

namespace core {

// Keeps the upper-left 3x3 of a 4x4 stored by columns: R[5], row 2 of column 1, comes from m.m[6].
void RotationBetween(double* R, const _Vector3<double>& from, const _Vector3<double>& to) {
  const _Matrix4<double> m = RotationBetweenVectors(from, to);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) R[r + 3 * c] = m.m[4 * c + r];
}

}  // namespace core

namespace Fitter {
namespace {

using core::_Vector2;
using core::_Vector3;
using Vec3 = _Vector3<double>;
using Vec2 = _Vector2<double>;

constexpr double kEps = 2.220446049250313e-16;
constexpr double kHalfPi = 1.5707963267948966;

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

// Seed normal of a point set: the first non-degenerate cross product of two
// directions from a base point. False when the points span no plane.
bool SeedNormal(const std::vector<Vec3>& p, Vec3& ns) {
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Point j is the first later one that does not coincide with point i, and k must then leave
    // the line through both. Both directions have unit length, so ml is the sine of the angle
    // between them and does not depend on the spacing of the points. If no k qualifies, the next i
    // is tried.
    std::size_t j = i + 1;
    while (j < n && (p[j] - p[i]).Length() < kEps) ++j;
    if (j >= n) continue;
    const Vec3 u = (p[j] - p[i]) / (p[j] - p[i]).Length();
    for (std::size_t k = j + 1; k < n; ++k) {
      const Vec3 d = p[k] - p[i];
      const double len = d.Length();
      if (len < kEps) continue;
      const Vec3 m = u.Cross(d / len);
      const double ml = m.Length();
      if (ml >= kEps) {
        ns = m / ml;
        return true;
      }
    }
  }
  return false;
}

// Least-squares plane (a, b, c, d) of `rows` fixed in scale and orientation by
// ns . (a, b, c) = 1, then the better of the seed plane through g and the
// fitted plane. The outputs already hold (ns, g).
double SolvePlane(const std::vector<Vec3>& rows, const Vec3& ns, const Vec3& g, Vec3& normal,
                  Vec3& point) {
  const int32_t n = static_cast<int32_t>(rows.size());
  Solver::DenseMatrix A(n + 1, 4);
  Solver::DenseVector b(n + 1);
  for (int32_t i = 0; i < n; ++i) {
    A(i, 0) = rows[i].x;
    A(i, 1) = rows[i].y;
    A(i, 2) = rows[i].z;
    A(i, 3) = 1.0;
  }
  // Without this row the zero vector would solve the system exactly. It is only one more equation
  // in the least-squares sum, so the solution has no fixed length and nf is normalised afterwards.
  A(n, 0) = ns.x;
  A(n, 1) = ns.y;
  A(n, 2) = ns.z;
  b[n] = 1.0;
  if (!Solver::Solve(A, b)) {
    Log().Log("Fitter::FitPlane", std::wstring(L"solving failed"));
    return kFitFailed;
  }
  const double a = b[0], bb = b[1], c = b[2], d = b[3];
  Vec3 nf(a, bb, c);
  const double L = nf.Length();
  if (L >= kEps) nf /= L;
  const double delta = core::PointPlaneDistance(g, a, bb, c, d);
  const Vec3 p1 = g - nf * delta;
  double e0 = -1, e1 = -1;
  for (const Vec3& p : rows) {
    e0 = std::max(e0, std::fabs(ns.Dot(p) - ns.Dot(g)));
    e1 = std::max(e1, std::fabs(nf.Dot(p) - nf.Dot(p1)));
  }
  // The fitted plane must be strictly better in its largest deviation; on a tie the seed plane
  // stays. The flip keeps the side that ns points to.
  if (e0 > e1) {
    if (ns.Dot(nf) < 0) nf = -nf;
    normal = nf;
    point = p1;
    return e1;
  }
  return e0;
}

double Det3(const double* m) {
  return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
         m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// Inverse of a column-major 3x3 by adjugate over determinant.
void Inverse3(const double* m, double* out) {
  // The matrix must be invertible: a zero determinant makes the entries infinite or NaN.
  const double det = Det3(m);
  const double inv = 1.0 / det;
  out[0] = (m[4] * m[8] - m[7] * m[5]) * inv;
  out[3] = -(m[3] * m[8] - m[6] * m[5]) * inv;
  out[6] = (m[3] * m[7] - m[6] * m[4]) * inv;
  out[1] = -(m[1] * m[8] - m[7] * m[2]) * inv;
  out[4] = (m[0] * m[8] - m[6] * m[2]) * inv;
  out[7] = -(m[0] * m[7] - m[6] * m[1]) * inv;
  out[2] = (m[1] * m[5] - m[4] * m[2]) * inv;
  out[5] = -(m[0] * m[5] - m[3] * m[2]) * inv;
  out[8] = (m[0] * m[4] - m[3] * m[1]) * inv;
}

}  // namespace

// ---------------------------------------------------------------- planes ----

double FitPlane(const std::vector<Vec3>& points, Vec3& normal, Vec3& point) {
  Vec3 ns;
  if (!SeedNormal(points, ns)) {
    Log().Log("Fitter::FitPlane", std::wstring(L"not enough points to form a plane"));
    return kFitFailed;
  }
  Vec3 g;
  for (const Vec3& p : points) g += p;
  g = g / static_cast<double>(points.size());
  // SolvePlane overwrites these only when its fitted plane wins, so the seed has to be in place
  // first.
  normal = ns;
  point = g;
  return SolvePlane(points, ns, g, normal, point);
}

double FitPlane(core::Mesh& mesh, const std::vector<int32_t>& faces, Vec3& normal, Vec3& point) {
  if (faces.size() < 5) {
    Log().Log("Fitter::FitPlane", std::wstring(L"not enough faces"));
    return kFitFailed;
  }
  const std::size_t nf = mesh.GetFaceCount();
  for (int32_t f : faces) {
    if (f < 0 || static_cast<std::size_t>(f) >= nf) {
      Log().Log("Fitter::FitPlane", std::wstring(L"face index out of range"));
      return kFitFailed;
    }
  }
  mesh.ComputeFaceNormals(false, true);
  const auto& fn = mesh.GetFaceNormals();
  const auto& fa = mesh.GetFaceAreas();
  std::vector<Vec3> centroids;
  centroids.reserve(faces.size());
  Vec3 s, g;
  double area = 0;
  for (int32_t f : faces) {
    // Normals are summed as stored, while the centroid is weighted by area: areas 1 and 3 with
    // centroids at x = 0 and x = 4 give g.x = 12 / 4 = 3.
    s += fn[f];
    area += fa[f];
    const Vec3 c = (mesh.GetCorner(f, 0) + mesh.GetCorner(f, 1) + mesh.GetCorner(f, 2)) *
                   0.3333333333333333;
    centroids.push_back(c);
    g += c * fa[f];
  }
  g = g / area;
  Vec3 ns = s;
  const double sl = s.Length();
  if (sl >= kEps) ns = s / sl;
  normal = ns;
  point = g;
  // The fit sees one centroid per face, so the returned deviation is measured there; the corners
  // of a face may lie further from the plane.
  return SolvePlane(centroids, ns, g, normal, point);
}

double FitPlaneEquation(core::Mesh& mesh, const std::vector<int32_t>& faces, double* plane) {
  Vec3 n, p;
  const double r = FitPlane(mesh, faces, n, p);
  if (r >= 0) {
    plane[0] = n.x;
    plane[1] = n.y;
    plane[2] = n.z;
    plane[3] = -n.Dot(p);
  }
  return r;
}

// --------------------------------------------------------------- circles ----

double FitCircle2D(const std::vector<Vec2>& points, Vec2& centre, double& radius,
                   const Vec2* startCentre) {
  if (points.empty()) return kFitFailed;
  Vec2 c0;
  // The start centre only moves the origin and seeds no iteration. An origin close to the points
  // keeps the fourth-power sums in M well scaled.
  if (startCentre) {
    c0 = *startCentre;
  } else {
    for (const Vec2& p : points) c0 += p;
    c0 = c0 / static_cast<double>(points.size());
  }
  Solver::DenseMatrix M(4, 4);
  for (const Vec2& p : points) {
    const double x = p.x - c0.x, y = p.y - c0.y;
    // For the circle A(x^2 + y^2) + Bx + Cy + D = 0 with v = (A, B, C, D), summing w * w^T makes
    // v^T M v the sum of squared residuals.
    const double w[4] = {x * x + y * y, x, y, 1.0};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) M(r, c) += w[r] * w[c];
  }
  Solver::DenseMatrix N(4, 4);
  N(0, 3) = N(3, 0) = -2.0;
  N(1, 1) = N(2, 2) = 1.0;
  Solver::DenseVector alpha, beta;
  Solver::DenseMatrix V;
  if (!Solver::FindGeneralizedEigenSymmetricDefinite(M, N, alpha, beta, &V)) return kFitFailed;

  // The circle is the eigenvector whose eigenvalue is the smallest among those
  // with a positive constraint value v^T N v (B^2 + C^2 - 4AD > 0): since M is
  // positive semi-definite, such eigenvalues are the non-negative ones (up to
  // rounding of a zero-residual fit). The QZ order alone does not find it.
  int best = -1;
  double bestLambda = DBL_MAX;
  for (int i = 0; i < 4; ++i) {
    if (beta[i] == 0) continue;
    const double lambda = alpha[i] / beta[i];
    if (!std::isfinite(lambda)) continue;
    double v[4];
    for (int r = 0; r < 4; ++r) v[r] = V(r, i);
    const double constraint = v[1] * v[1] + v[2] * v[2] - 4.0 * v[0] * v[3];
    if (!(constraint > 0)) continue;
    if (lambda < bestLambda) {
      bestLambda = lambda;
      best = i;
    }
  }
  if (best < 0) return kFitFailed;
  const double A = V(0, best), B = V(1, best), C = V(2, best), D = V(3, best);
  // With A near zero the curve is practically a straight line and has no usable centre.
  if (std::fabs(A) <= kEps) return kFitFailed;
  // Completes the squares and undoes the shift. A = 1, B = -2, C = 0, D = -3 puts the centre 1 to
  // the right of c0 with radius sqrt(1 + 3) = 2. The constraint test above already implies a
  // positive value under the root, so fabs matters only for rounding.
  centre = Vec2(c0.x - B / (2 * A), c0.y - C / (2 * A));
  radius = std::sqrt(std::fabs((B * B + C * C) / (4 * A * A) - D / A));
  double dev = -1;
  for (const Vec2& p : points) {
    const double dx = centre.x - p.x, dy = centre.y - p.y;
    dev = std::max(dev, std::fabs(std::sqrt(dx * dx + dy * dy) - radius));
  }
  return dev;
}

double FitCircle3D(const std::vector<Vec3>& points, Vec3& centre, double& radius,
                   double tolerance) {
  Vec3 n, p0;
  const double e = FitPlane(points, n, p0);
  // Points too far from a common plane are refused, and the size of the miss is kept in the
  // result: a deviation of 0.25 against a tolerance of 0.1 returns -0.25.
  if (e < 0 || e >= tolerance) return -std::fabs(e);
  double R[9];
  core::RotationBetween(R, n, Vec3(0, 0, 1));
  std::vector<Vec2> flat;
  flat.reserve(points.size());
  Vec2 m;
  for (const Vec3& q : points) {
    // With p0 as origin and the normal turned to z, u.z is only the offset from the plane and is
    // dropped. The deviation returned at the end is therefore the in-plane one.
    const Vec3 u = core::RotatePoint(R, q - p0);
    flat.push_back(Vec2(u.x, u.y));
    m += flat.back();
  }
  m = m / static_cast<double>(flat.size());
  Vec2 c2;
  const double r = FitCircle2D(flat, c2, radius, &m);
  if (r >= 0) {
    double Ri[9];
    Inverse3(R, Ri);
    centre = core::RotatePoint(Ri, Vec3(c2.x, c2.y, 0)) + p0;
  }
  return r;
}

// ------------------------------------------------------------- cylinders ----

double EvaluateCylinder(const std::vector<Vec3>& points, const Vec3& axis, const Vec3& axisPoint,
                        std::vector<Vec3>& corrected, Vec3& correctedCentroid,
                        double& deviation) {
  const std::size_t n = points.size();
  std::vector<Vec3> feet(n);
  std::vector<double> r(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    feet[i] = core::ProjectPointOnLine(points[i], axisPoint, axis);
    r[i] = (points[i] - feet[i]).Length();
    sum += r[i];
  }
  const double radius = n ? sum / static_cast<double>(n) : 0.0;
  deviation = -1;
  corrected.resize(n);
  Vec3 c;
  for (std::size_t i = 0; i < n; ++i) {
    // Each point slides along its radius onto the mean cylinder. For distances 1 and 3 the radius
    // is 2; the outer point has delta 1 and moves 1/3 of the way to its foot, while the inner one
    // has delta -1 and moves outward, so both end at distance 2.
    const double delta = r[i] - radius;
    // A point on the axis line has no radial direction to move along.
    corrected[i] = r[i] > 0 ? points[i] + (feet[i] - points[i]) * (delta / r[i]) : points[i];
    deviation = std::max(deviation, std::fabs(delta));
    c += corrected[i];
  }
  correctedCentroid = n ? c / static_cast<double>(n) : c;
  return radius;
}

double FitCylinder(core::Mesh& mesh, const std::vector<int32_t>& edges,
                   const std::vector<Vec3>& points, const Vec3& g, Cylinder& cylinder) {
  mesh.BuildAdjacency(false, false);
  mesh.ComputeFaceNormals(false, false);
  const auto& fn = mesh.GetFaceNormals();
  const auto& me = mesh.GetEdges();
  const auto& ef = mesh.GetEdgeFaces();
  const auto& verts = mesh.GetVertices();

  // Sums u * u^T over the edges, weighted by fold angle times length. On a cylinder the folds run
  // along the axis, so the axis shows up as an eigenvector; flat edges add nothing.
  Solver::DenseMatrix T(3, 3);
  for (int32_t e : edges) {
    if (e < 0 || static_cast<std::size_t>(e) >= me.size() || ef[e].size() < 2) continue;
    const double h = fn[ef[e][0]].Dot(fn[ef[e][1]]);
    // Beyond 90 degrees the angle is taken to the reversed normal and counted negative: h = -0.5
    // gives beta = acos(0.5), about 1.047, and a weight of -1.047 * L. The min keeps rounding from
    // pushing acos out of its domain.
    const double sigma = h >= 0 ? 1.0 : -1.0;
    const double beta = std::acos(std::min(1.0, sigma * h));
    const Vec3 d = verts[me[e].second] - verts[me[e].first];
    const double L = d.Length();
    if (L > kEps && std::fabs(sigma * beta) > kEps) {
      const Vec3 u = d / L;
      const double w = sigma * beta * L;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) T(r, c) += w * u[r] * u[c];
    }
  }
  Solver::DenseVector values;
  Solver::DenseMatrix vectors;
  if (!Solver::EigenSymmetric(T, values, &vectors, 1, -1)) {
    Log().Log("Fitter::FitCylinder", std::string("find eigen failed"));
    return kFitFailed;
  }

  struct Candidate {
    Vec3 axis, point;
    double radius = 0, deviation = DBL_MAX;
    std::vector<Vec3> corrected;
    Vec3 centroid;
  };
  Candidate best;
  bool haveBest = false;
  // No eigenvector is trusted to be the axis by its position: all three are tried through g and
  // the smallest deviation wins. On a tie the one tried earlier stays.
  for (int col : {0, 2, 1}) {
    Candidate c;
    c.axis = Vec3(vectors(0, col), vectors(1, col), vectors(2, col));
    c.point = g;
    c.radius = EvaluateCylinder(points, c.axis, c.point, c.corrected, c.centroid, c.deviation);
    if (!haveBest || c.deviation < best.deviation) {
      best = std::move(c);
      haveBest = true;
    }
  }

  Solver::DenseMatrix A, B;
  // Each round computes a rigid transform between the unchanged input points and their corrected
  // positions, turns the axis by its rotation, shifts the axis point by its translation and scores
  // the result. A round is kept only if the deviation strictly drops, which also ends the loop; a
  // NaN deviation ends it too.
  for (;;) {
    double R[9];
    Vec3 t;
    if (!core::ComputeRigidTransform(points, best.corrected, g, best.centroid, B, A, R, t, false))
      break;
    Candidate c;
    c.axis = core::RotatePoint(R, best.axis);
    c.point = best.point + t;
    c.radius = EvaluateCylinder(points, c.axis, c.point, c.corrected, c.centroid, c.deviation);
    if (!(c.deviation < best.deviation)) break;
    best = std::move(c);
  }
  cylinder.origin = best.point;
  cylinder.axis = best.axis;
  cylinder.radius = best.radius;
  return best.deviation;
}

double FitCylinderToRegion(core::Mesh& mesh, const std::vector<int32_t>& faces,
                           Cylinder& cylinder) {
  mesh.BuildAdjacency(false, false);
  const std::size_t nf = mesh.GetFaceCount();
  const auto& faceEdges = mesh.GetFaceEdges();
  std::vector<bool> vertexTaken(mesh.GetVertices().size(), false);
  std::vector<bool> edgeTaken(mesh.GetEdges().size(), false);
  std::vector<Vec3> points;
  std::vector<int32_t> edges;
  // Vertices and edges shared by several faces are taken once, since repeats would pull the
  // centroid, the mean radius and the tensor towards them. Two triangles with a common edge yield
  // 4 points and 5 edges.
  for (int32_t f : faces) {
    if (f < 0 || static_cast<std::size_t>(f) >= nf) continue;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = mesh.GetFaceVertex(f, k);
      if (!vertexTaken[v]) {
        vertexTaken[v] = true;
        points.push_back(mesh.GetVertex(v));
      }
    }
    // Edges on the border of the region are included, so the fold towards a neighbour outside it
    // counts as well.
    for (int32_t e : faceEdges[f]) {
      if (!edgeTaken[e]) {
        edgeTaken[e] = true;
        edges.push_back(e);
      }
    }
  }
  if (points.empty()) return kFitFailed;
  Vec3 g;
  for (const Vec3& p : points) g += p;
  g = g / static_cast<double>(points.size());
  return FitCylinder(mesh, edges, points, g, cylinder);
}

double FitCylinderToVertices(core::Mesh& mesh, const std::vector<int32_t>& vertices,
                             Cylinder& cylinder) {
  mesh.BuildAdjacency(false, false);
  const int32_t nv = mesh.GetVertexCount();
  std::vector<Vec3> points;
  std::vector<int32_t> ids;
  for (int32_t v : vertices) {
    if (v < 0 || v >= nv) continue;
    ids.push_back(v);
    points.push_back(mesh.GetVertex(v));
  }
  if (points.empty()) return kFitFailed;
  Vec3 g;
  for (const Vec3& p : points) g += p;
  g = g / static_cast<double>(points.size());
  std::vector<int32_t> edges;
  // An edge counts only if both its ends are listed. Every pair is looked up, so the cost is
  // quadratic: 100 vertices take 4950 lookups.
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      const int32_t e = mesh.FindEdge(ids[i], ids[j]);
      if (e >= 0) edges.push_back(e);
    }
  return FitCylinder(mesh, edges, points, g, cylinder);
}

// -------------------------------------------------------------- ellipses ----

double Ellipse::Evaluate(double x, double y) const {
  // B, D and E are half the usual coefficients, hence the factors 2. The unit circle around (1, 0)
  // has A = C = 1, D = -1, B = E = F = 0, and at (2, 0) this gives 4 - 4 = 0.
  return A * x * x + 2 * B * x * y + C * y * y + 2 * D * x + 2 * E * y + F;
}

_Vector2<double> Ellipse::MajorAxis() const { return {std::cos(angle), std::sin(angle)}; }

_Vector2<double> Ellipse::MinorAxis() const {
  return {std::cos(angle + kHalfPi), std::sin(angle + kHalfPi)};
}

bool FitEllipse(const std::vector<Vec2>& points, Ellipse& ellipse) {
  const int n = static_cast<int>(points.size());
  if (n < 6) {
    Log().Logf("[Fail] Not enough point to fit ellipse ( %d / 6 )", n);
    return false;
  }
  Eigen::MatrixXd D1(n, 3), D2(n, 3);
  for (int i = 0; i < n; ++i) {
    const double x = points[i].x, y = points[i].y;
    D1.row(i) << x * x, x * y, y * y;
    D2.row(i) << x, y, 1.0;
  }
  // Splitting quadratic from linear terms shrinks the problem from 6x6 to 3x3: for given quadratic
  // coefficients a1 the best linear ones are T * a1. S3 is invertible only when the points do not
  // all lie on one line.
  const Eigen::Matrix3d S1 = D1.transpose() * D1;
  const Eigen::Matrix3d S2 = D1.transpose() * D2;
  const Eigen::Matrix3d S3 = D2.transpose() * D2;
  auto adjInverse = [](const Eigen::Matrix3d& m) {
    double a[9], inv[9];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) a[r + 3 * c] = m(r, c);
    Inverse3(a, inv);
    Eigen::Matrix3d out;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) out(r, c) = inv[r + 3 * c];
    return out;
  };
  const Eigen::Matrix3d S3inv = adjInverse(S3);
  const Eigen::Matrix3d T = -S3inv * S2.transpose();
  Eigen::Matrix3d C1;
  // Encodes the ellipse constraint: a1^T C1 a1 equals 4ac - b^2.
  C1 << 0, 0, 2, 0, -1, 0, 2, 0, 0;
  const Eigen::Matrix3d M = adjInverse(C1) * (S1 + S2 * T);

  Eigen::EigenSolver<Eigen::Matrix3d> solver(M, true);
  if (solver.info() != Eigen::Success) {
    Log().Logf("[Fail] Can not find eigen vector to fit ellipse");
    return false;
  }
  const auto vecs = solver.eigenvectors();
  int pick = -1;
  for (int i = 0; i < 3; ++i) {
    const double a = vecs(0, i).real(), b = vecs(1, i).real(), c = vecs(2, i).real();
    // Only an ellipse satisfies this among the real conics, so parabolas and hyperbolas are passed
    // over. It also makes G below negative, never zero, in exact arithmetic.
    if (4 * a * c > b * b) {
      pick = i;
      break;
    }
  }
  if (pick < 0) {
    Log().Logf("[Fail] Can not find eigen vector to fit ellipse");
    return false;
  }
  const Eigen::Vector3d a1(vecs(0, pick).real(), vecs(1, pick).real(), vecs(2, pick).real());
  const Eigen::Vector3d a2 = T * a1;

  const double A = a1[0], B = a1[1] / 2, C = a1[2], D = a2[0] / 2, E = a2[1] / 2, F = a2[2];
  const double G = B * B - A * C;
  const double x0 = (C * D - B * E) / G;
  const double y0 = (A * E - B * D) / G;
  const double N = 2 * (A * E * E + C * D * D + F * B * B - 2 * B * D * E - A * C * F);
  // k (C - A) written as sign(C - A) sqrt((A - C)^2 + 4B^2): the same value
  // for A != C, and finite for circle-like conics where A = C.
  const double root = std::sqrt((A - C) * (A - C) + 4 * B * B);
  const double s = (C - A) >= 0 ? 1.0 : -1.0;
  // For x^2 / 4 + y^2 = 1, A = 0.25, C = 1 and F = -1 give G = -0.25, N = 0.5 and root = 0.75.
  // Then l1 = 0.5 / 0.125 = 4 and l2 = 0.5 / 0.5 = 1, so the semi-axes are 2 and 1.
  const double l1 = N / (G * (s * root - (A + C)));
  const double l2 = N / (G * (-s * root - (A + C)));
  const double r1 = std::sqrt(l1), r2 = std::sqrt(l2);
  const double major = r1 < r2 ? r2 : r1;
  const double minor = r1 < r2 ? r1 : r2;
  double phi = 0;
  // A circle would give 0 / 0 here and keeps angle 0. If only A = C, the quotient is infinite and
  // phi becomes plus or minus a quarter of pi.
  if (A != C || B != 0) phi = 0.5 * std::atan(2 * B / (A - C));

  // A negative l1 or l2 has become NaN through the square root and is caught here, before anything
  // is written to the result.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(major) ||
      !std::isfinite(minor) || !std::isfinite(phi)) {
    Log().Logf("[Fail] Degenerate ellipse fit");
    return false;
  }

  auto Q = [&](double x, double y) {
    return A * x * x + 2 * B * x * y + C * y * y + 2 * D * x + 2 * E * y + F;
  };
  const double q0 = Q(x0, y0);
  const double m = (major + minor) / 2;
  // phi may belong to either axis, so a point at the mean radius is probed. Along the major axis
  // it lies inside the curve and Q keeps the sign it has at the centre; along the minor axis it
  // lies outside and the sign changes. Comparing the two signs matters because an eigenvector may
  // come out negated. In the example above Q(1.5, 0) = -0.4375 and Q(0, 0) = -1 agree, so the
  // angle stays 0.
  const double q1 = Q(x0 + m * std::cos(phi), y0 + m * std::sin(phi));
  double angle = phi;
  if ((q1 > 0) != (q0 > 0)) angle = phi <= kHalfPi ? phi + kHalfPi : phi - kHalfPi;

  ellipse.A = A;
  ellipse.B = B;
  ellipse.C = C;
  ellipse.D = D;
  ellipse.E = E;
  ellipse.F = F;
  ellipse.x0 = x0;
  ellipse.y0 = y0;
  ellipse.semiMajor = major;
  ellipse.semiMinor = minor;
  ellipse.angle = angle;
  return true;
}

}  // namespace Fitter

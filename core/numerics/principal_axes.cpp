/*
 * Finds the directions of greatest spread by centring the points, summing their outer products
 * into a symmetric matrix and taking its eigenvectors. The planar overloads go through Scatter2D,
 * while the spatial one builds its own 3x3 matrix. Eigenvectors are read as columns in ascending
 * eigenvalue order, so the leading axis is the last column.
 */
#include "core/numerics/principal_axes.h"

#include "core/base/logger.h"
#include "core/mesh/mesh.h"
#include "core/math/dense_solver.h"

namespace PrincipalAxis {
namespace {

using Vec2 = core::_Vector2<double>;
using Vec3 = core::_Vector3<double>;

void LogFailure(const char* tag, const wchar_t* message) {
  core::Singleton<core::Logger>::Instance().Log(tag, std::wstring(message));
}

// Eigenvectors (columns, ascending eigenvalue) of the 2x2 scatter of points.
bool Scatter2D(const std::vector<Vec2>& pts, Solver::DenseMatrix& vectors) {
  Vec2 c;
  for (const Vec2& p : pts) c += p;
  // pts must not be empty, or this divides by zero; both callers check first.
  c = c / static_cast<double>(pts.size());
  double sxx = 0, sxy = 0, syy = 0;
  for (const Vec2& p : pts) {
    const double x = p.x - c.x, y = p.y - c.y;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
  }
  Solver::DenseMatrix M(2, 2);
  M(0, 0) = sxx;
  M(0, 1) = M(1, 0) = sxy;
  M(1, 1) = syy;
  Solver::DenseVector values;
  return Solver::EigenSymmetric(M, values, &vectors, 1, -1);
}

}  // namespace

bool Compute2D(const core::Mesh& mesh, Vec2& major, Vec2& minor) {
  const auto& v = mesh.GetVertices();
  if (v.empty()) {
    LogFailure("PrincipalAxis::Compute2D", L"not enough points");
    return false;
  }
  std::vector<Vec2> pts;
  pts.reserve(v.size());
  for (const Vec3& p : v) pts.push_back(Vec2(p.x, p.y));
  Solver::DenseMatrix V;
  if (!Scatter2D(pts, V)) {
    LogFailure("PrincipalAxis::Compute2D", L"find eigen failed");
    return false;
  }
  // Column 1 belongs to the larger eigenvalue. For the points (0, 0) and (4, 0) the scatter is sxx
  // = 8 and otherwise 0, so major is (1, 0) or (-1, 0).
  major = Vec2(V(0, 1), V(1, 1));
  minor = Vec2(V(0, 0), V(1, 0));
  return true;
}

bool Compute2D(const std::vector<Vec2>& points, Vec2& axis, int first, int end) {
  const int count = static_cast<int>(points.size());
  // With 10 points, end = -1 becomes 10; first = 9 then leaves a single point, which has no
  // direction, and the call fails. A first beyond end gives a negative difference and fails too.
  if (end < 0 || end > count) end = count;
  if (first < 0 || end - first < 2) {
    LogFailure("PrincipalAxis::Compute2D::Points", L"not enough points");
    return false;
  }
  std::vector<Vec2> pts(points.begin() + first, points.begin() + end);
  Solver::DenseMatrix V;
  if (!Scatter2D(pts, V)) {
    LogFailure("PrincipalAxis::Compute2D::Points", L"find eigen failed");
    return false;
  }
  axis = Vec2(V(0, 1), V(1, 1));
  return true;
}

bool Compute2D(const std::vector<Vec3>& points, Vec3& first, Vec3& second, Vec3* centroid) {
  const std::size_t n = points.size();
  if (n == 0) {
    LogFailure("PrincipalAxis::Compute2D", L"not enough points");
    return false;
  }
  Vec3 c;
  for (const Vec3& p : points) c += p;
  c = c * (1.0 / static_cast<double>(n));
  // Written before the eigen solve, so it is set even when the solve fails and the axes stay
  // untouched.
  if (centroid) *centroid = c;
  double s[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (const Vec3& p : points) {
    const Vec3 d = p - c;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) s[r][k] += d[r] * d[k];
  }
  Solver::DenseMatrix M(3, 3);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) M(r, k) = s[r][k];
  Solver::DenseVector values;
  Solver::DenseMatrix V;
  if (!Solver::EigenSymmetric(M, values, &V, 1, -1)) {
    LogFailure("PrincipalAxis::Compute2D", L"find eigen failed");
    return false;
  }
  // Column 0, the direction of least spread, is left out; it is the normal of the plane that first
  // and second span.
  first = Vec3(V(0, 2), V(1, 2), V(2, 2));
  second = Vec3(V(0, 1), V(1, 1), V(2, 1));
  return true;
}

bool Compute2DOfMesh(const core::Mesh& mesh, Vec3& first, Vec3& second, Vec3* centroid) {
  return Compute2D(mesh.GetVertices(), first, second, centroid);
}

}  // namespace PrincipalAxis

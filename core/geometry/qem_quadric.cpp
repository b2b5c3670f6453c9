/*
 * Turns triangle planes into quadratic error functions, sums them per vertex and prices the
 * merging of two vertices. Planes have to exist before a vertex sums them; pricing then adds the
 * sums of both ends, tries three positions and leaves a cost, position and quadric for the
 * simplifier to adopt. Vertices list faces by pointer while faces name corners by index, so the
 * face methods need the vertex array passed in.
 */
#include "core/geometry/qem_quadric.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace core {
namespace QEM {

namespace {
// An absolute cutoff, so it depends on the model's units: a right triangle with legs of 1e-8 has a
// cross product of length 1e-16 and counts as degenerate.
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
}  // namespace

// With a unit normal the error is the squared distance. Plane z = 2 is (0, 0, 1, -2), giving a33 =
// 1, b3 = -2, c = 4; at z = 5 the error is 25 - 20 + 4 = 9.
CQuadric CQuadric::FromPlane(double nx, double ny, double nz, double d) {
  CQuadric q;
  q.a11 = nx * nx;
  q.a12 = nx * ny;
  q.a13 = nx * nz;
  q.a22 = ny * ny;
  q.a23 = ny * nz;
  q.a33 = nz * nz;
  q.b1 = nx * d;
  q.b2 = ny * d;
  q.b3 = nz * d;
  q.c = d * d;
  return q;
}

// Planes x = 1, y = 2, z = 3 give A = I, b = (-1, -2, -3), c = 14, hence point (1, 2, 3) and error
// 14 - 14 = 0. Coplanar faces leave A singular, with no unique minimum.
bool CQuadric::Minimize(_Vector3<double>& point, double& error) const {
  const double det = a11 * a22 * a33 + 2 * a12 * a23 * a13 - a11 * a23 * a23 - a13 * a13 * a22 -
                     a12 * a12 * a33;
  if (det > -kTiny && det < kTiny) return false;
  // NaN fails both comparisons above, so it needs its own test.
  if (std::isnan(det)) return false;
  // Adjugate of the symmetric matrix divided by det.
  const double inv = 1.0 / det;
  const double i11 = (a22 * a33 - a23 * a23) * inv;
  const double i12 = (a13 * a23 - a12 * a33) * inv;
  const double i13 = (a12 * a23 - a13 * a22) * inv;
  const double i22 = (a11 * a33 - a13 * a13) * inv;
  const double i23 = (a12 * a13 - a11 * a23) * inv;
  const double i33 = (a11 * a22 - a12 * a12) * inv;
  const _Vector3<double> x(i11 * b1 + i12 * b2 + i13 * b3, i12 * b1 + i22 * b2 + i23 * b3,
                           i13 * b1 + i23 * b2 + i33 * b3);  // A^-1 b
  point = -x;
  error = c - (b1 * x.x + b2 * x.y + b3 * x.z);
  return true;
}

bool CQuadric::IsFinite() const {
  const double v[10] = {a11, a12, a13, a22, a23, a33, b1, b2, b3, c};
  return std::all_of(v, v + 10, [](double x) { return std::isfinite(x); });
}

bool CQuadric::HasNaN() const {
  const double v[10] = {a11, a12, a13, a22, a23, a33, b1, b2, b3, c};
  return std::any_of(v, v + 10, [](double x) { return std::isnan(x); });
}

void CVertex::AddFace(CFace* f) {
  // A face with a repeated corner is offered twice to the same vertex; listing it twice would
  // count its plane twice.
  if (std::find(faces.begin(), faces.end(), f) == faces.end()) faces.push_back(f);
}

void CVertex::ComputeQuadric(const std::vector<CVertex>& vertices) {
  for (CFace* f : faces) f->ComputePlane(vertices);
  SumPlaneQuadrics();
}

void CVertex::SumPlaneQuadrics() {
  quadric = CQuadric();
  // A degenerate face has a zero plane and adds nothing.
  for (const CFace* f : faces) quadric += CQuadric::FromPlane(f->plane[0], f->plane[1], f->plane[2], f->plane[3]);
}

void CFace::ComputePlane(const std::vector<CVertex>& vertices) {
  if (plane[0] != 0 || plane[1] != 0 || plane[2] != 0) return;
  // LoadMesh sets the corners of unusable faces to -1, which must not index the array.
  if (corners[0] < 0 || corners[1] < 0 || corners[2] < 0) return;
  const auto& p0 = vertices[corners[0]].position;
  const auto& p1 = vertices[corners[1]].position;
  const auto& p2 = vertices[corners[2]].position;
  _Vector3<double> n = (p1 - p0).Cross(p2 - p0);
  normal = n;
  const double len = n.Length();
  if (len < kTiny) return;
  n /= len;
  normal = n;
  plane[0] = n.x;
  plane[1] = n.y;
  plane[2] = n.z;
  plane[3] = -(n.x * p0.x + n.y * p0.y + n.z * p0.z);
}

// Collapse calls this after rewriting corners, so later flip tests compare against the current
// orientation.
void CFace::UpdateNormal(const std::vector<CVertex>& vertices) {
  const auto& p0 = vertices[corners[0]].position;
  const auto& p1 = vertices[corners[1]].position;
  const auto& p2 = vertices[corners[2]].position;
  const _Vector3<double> n = (p1 - p0).Cross(p2 - p0);
  const double len = n.Length();
  if (len >= kTiny) normal = n / len;
}

_Vector3<double> CFace::NormalWithMovedCorner(int32_t k, const _Vector3<double>& q,
                                              const std::vector<CVertex>& vertices) const {
  const _Vector3<double>& p0 = corners[0] == k ? q : vertices[corners[0]].position;
  const _Vector3<double>& p1 = corners[1] == k ? q : vertices[corners[1]].position;
  const _Vector3<double>& p2 = corners[2] == k ? q : vertices[corners[2]].position;
  _Vector3<double> n = (p1 - p0).Cross(p2 - p0);
  const double len = n.Length();
  if (len >= kTiny) n /= len;
  return n;
}

void CPair::Evaluate(const std::vector<CVertex>& vertices) {
  if (first < 0 || second < 0) return;
  if (first == second) {
    cost = -1.0;
    return;
  }
  // Re-pricing reuses the result vertex instead of allocating another.
  if (result)
    result->faces.clear();
  else
    result = std::make_unique<CVertex>();
  DefaultErrorMetric()->Evaluate(vertices[first], vertices[second], cost, *result);
}

void CDefaultErrorMetric::Evaluate(const CVertex& a, const CVertex& b, double& cost,
                                   CVertex& result) const {
  if (!a.alive || !b.alive || a.fixed || b.fixed) {
    cost = -1.0;
    return;
  }
  // A face shared by both ends is counted twice in this sum.
  result.quadric = a.quadric + b.quadric;
  cost = DBL_MAX;
  _Vector3<double> chosen;
  bool found = false;
  const _Vector3<double> candidates[3] = {a.position, b.position,
                                          (a.position + b.position) * 0.5};
  for (const auto& c : candidates) {
    const double e = result.quadric.Error(c);
    // Strict comparison lets the earlier candidate win ties: equal errors keep a's position.
    if (e < cost) {
      cost = e;
      chosen = c;
      found = true;
    }
  }
  // With a quadric whose errors are all NaN or infinite no candidate wins; the
  // position then falls back to the minimiser, or the origin without one.
  double unused = 0;
  if (!found && !result.quadric.Minimize(chosen, unused)) chosen = _Vector3<double>();
  // Rounding can push a zero error slightly below zero, which would read as a refusal.
  if (cost < 0) cost = 0;
  result.position = chosen;
}

namespace {
const std::shared_ptr<IErrorMetric>& MetricInstance() {
  // Built once on first call, even if threads race to it.
  static const std::shared_ptr<IErrorMetric> metric = std::make_shared<CDefaultErrorMetric>();
  return metric;
}
// Created during static initialisation, like the rest of the core's singletons.
[[maybe_unused]] const bool metricCreated = (MetricInstance(), true);
}  // namespace

const std::shared_ptr<IErrorMetric>& DefaultErrorMetric() { return MetricInstance(); }

}  // namespace QEM
}  // namespace core

#include "core/mesh/primitive_shapes.h"

#include <cmath>

#include "core/mesh/mesh.h"
#include "core/mesh/polyline.h"
#include "core/math/geometry_helpers.h"

namespace core {

namespace {

// The literals the system uses for angles.
constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;
constexpr double kHalfPi = 1.57079632679485;

inline double Sgn(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }

// Poles on the z axis at +/- h, rings from `ringPoint(sinPhi, cosPhi, sinTheta,
// cosTheta)`, faces wound outward, then moved to the centre.
template <typename RingPoint>
bool MakeSphereLike(Mesh& mesh, const _Vector3<double>& center, double h, int slices, int stacks,
                    RingPoint ringPoint) {
  const bool rings = stacks > 1 && slices > 0;
  mesh.AddVertex(0, 0, h);
  if (rings) {
    for (int i = 0; i <= stacks - 2; ++i) {
      const double phi = (i + 1) * kPi / stacks;
      const double sp = std::sin(phi), cp = std::cos(phi);
      for (int j = 0; j < slices; ++j) {
        const double theta = j * kTwoPi / slices;
        mesh.AddVertex(ringPoint(sp, cp, std::sin(theta), std::cos(theta)));
      }
    }
  }
  mesh.AddVertex(-0.0, -0.0, -h);
  if (rings) {
    const int S = slices;
    const int L = 1 + (stacks - 1) * S;
    const int k = stacks - 2;
    for (int d = 1; d <= S; ++d) {
      const int e = d % S;
      mesh.AddFace(0, d, e + 1);
      mesh.AddFace(L, e + k * S + 1, k * S + d);
    }
    for (int i = 0; i <= stacks - 3; ++i) {
      for (int g = 1; g <= S; ++g) {
        const int a = i * S + g;
        const int u = (g % S) + i * S + 1;
        const int w = (g % S) + (i + 1) * S + 1;
        mesh.AddFace(a, w, u);
        mesh.AddFace(a, a + S, w);
      }
    }
  }
  mesh.Translate(center);
  return true;
}

bool CentresAlike(const _Vector3<double>& a, const _Vector3<double>& b, double angleTol) {
  // The system compares the centres as if they were directions.
  return std::fabs(a.Dot(b)) > 1.0 - angleTol;
}

inline bool Close(double a, double b, double tol) { return std::fabs(a - b) < tol; }

}  // namespace

bool MakeSphereMesh(const Sphere& s, Mesh& mesh, int slices, int stacks) {
  const double R = s.radius;
  return MakeSphereLike(mesh, s.center, R, slices, stacks, [R](double sp, double cp, double st, double ct) {
    return _Vector3<double>(R * sp * ct, R * sp * st, R * cp);
  });
}

bool MakeSphereMesh(const _Vector3<double>& center, double radius, Mesh& mesh, int slices, int stacks) {
  Sphere s;
  s.center = center;
  s.radius = radius;
  return MakeSphereMesh(s, mesh, slices, stacks);
}

bool MakeEllipsoidMesh(const Ellipsoid& e, Mesh& mesh, int slices, int stacks) {
  const double a = e.a, b = e.b, c = e.c;
  return MakeSphereLike(mesh, e.center, c, slices, stacks, [=](double sp, double cp, double st, double ct) {
    return _Vector3<double>(a * sp * ct, b * sp * st, c * cp);
  });
}

bool MakeSuperellipsoidMesh(const Superellipsoid& e, Mesh& mesh, int slices, int stacks) {
  const double a = e.a, b = e.b, c = e.c, ex = 2.0 / e.exponent;
  return MakeSphereLike(mesh, e.center, c, slices, stacks, [=](double sp, double cp, double st, double ct) {
    const double x = Sgn(ct) * std::pow(std::fabs(sp * ct), ex) * a * Sgn(sp);
    const double y = Sgn(st) * std::pow(std::fabs(sp * st), ex) * b * Sgn(sp);
    const double z = Sgn(cp) * std::pow(std::fabs(cp), ex) * c;
    return _Vector3<double>(x, y, z);
  });
}

bool MakeTorusMesh(const Torus& t, Mesh& mesh, int n, int m) {
  const double R = t.majorRadius, r = t.minorRadius;
  const bool haveRings = n > 0 && m > 0;
  if (haveRings) {
    for (int i = 0; i < m; ++i) {
      const double phi = t.full ? i * kTwoPi / m : i * kPi / m + kHalfPi;
      const double l = R - r * std::cos(phi), z = r * std::sin(phi);
      for (int j = 0; j < n; ++j) {
        const double theta = j * kTwoPi / n;
        mesh.AddVertex(l * std::cos(theta), l * std::sin(theta), z);
      }
    }
  }
  if (!t.full) {
    const int K = mesh.GetVertexCount();
    mesh.AddVertex(0, 0, r);
    if (n < 1 || m < 1) {
      mesh.AddVertex(0, 0, -r);
    } else {
      for (int j = 0; j + 1 < n; ++j) mesh.AddFace(K, j, j + 1);
      mesh.AddFace(K, n - 1, 0);
      mesh.AddVertex(0, 0, -r);
      for (int j = 0; j + 1 < n; ++j) mesh.AddFace(K + 1, K - n + j + 1, K - n + j);
      mesh.AddFace(K + 1, K - n, K - 1);
    }
  }
  if (haveRings) {
    for (int i = 0; i < m; ++i) {
      const bool last = i == m - 1;
      if (last && !t.full) break;
      const int N = (last && t.full) ? 0 : (i + 1) * n;
      for (int j = 0; j < n; ++j) {
        const int c = i * n + j, e = N + j;
        int f = c + 1, g = e + 1;
        if (j == n - 1) {
          f = i * n;
          g = N;
        }
        mesh.AddFace(e, g, f);
        mesh.AddFace(e, f, c);
      }
    }
  }
  mesh.Translate(t.center);
  return true;
}

bool MakeConeMesh(const Cone& c, Mesh& mesh, int segments) {
  const int s = segments;
  mesh.AddVertex(0, 0, 0);
  for (int i = 0; i < s; ++i) {
    const double a = i * kTwoPi / s;
    mesh.AddVertex(c.radius * std::cos(a), c.radius * std::sin(a), 0);
  }
  mesh.AddVertex(0, 0, c.height);
  const int A = mesh.GetVertexCount() - 1;
  for (int b = 1; b <= s; ++b) {
    const int k = b % s;
    mesh.AddFace(0, k + 1, b);
    mesh.AddFace(A, b, k + 1);
  }
  mesh.Translate(c.center);
  return true;
}

bool MakeFrustumMesh(const Frustum& f, Mesh& mesh, int segments) {
  const int s = segments > 0 ? segments : 0;
  mesh.AddVertex(0, 0, 0);
  for (int i = 0; i < s; ++i) {
    const double a = i * kTwoPi / s;
    mesh.AddVertex(f.bottomRadius * std::cos(a), f.bottomRadius * std::sin(a), 0);
  }
  const int T = s + 1;
  mesh.AddVertex(0, 0, f.height);
  for (int i = 0; i < s; ++i) {
    const double a = i * kTwoPi / s;
    mesh.AddVertex(f.topRadius * std::cos(a), f.topRadius * std::sin(a), f.height);
  }
  for (int i = 1; i <= s; ++i) {
    const int c = (i == s) ? 1 : i + 1;
    mesh.AddFace(0, c, i);
    mesh.AddFace(T, T + i, T + c);
    mesh.AddFace(i, c, T + c);
    mesh.AddFace(i, T + c, T + i);
  }
  mesh.Translate(f.center);
  return true;
}

void MakeBoxMesh(const BoundingBox& box, Mesh& mesh) {
  mesh.Clear();
  const _Vector3<double>& lo = box.min;
  const _Vector3<double>& hi = box.max;
  mesh.AddVertex(lo.x, lo.y, lo.z);
  mesh.AddVertex(lo.x, hi.y, lo.z);
  mesh.AddVertex(hi.x, hi.y, lo.z);
  mesh.AddVertex(hi.x, lo.y, lo.z);
  mesh.AddVertex(lo.x, lo.y, hi.z);
  mesh.AddVertex(lo.x, hi.y, hi.z);
  mesh.AddVertex(hi.x, hi.y, hi.z);
  mesh.AddVertex(hi.x, lo.y, hi.z);
  static const int kFaces[36] = {0, 1, 3, 3, 1, 2, 0, 5, 1, 0, 4, 5, 0, 3, 4, 3, 7, 4,
                                 3, 2, 7, 2, 6, 7, 2, 1, 6, 1, 5, 6, 4, 7, 5, 7, 6, 5};
  for (int i = 0; i < 36; i += 3) mesh.AddFace(kFaces[i], kFaces[i + 1], kFaces[i + 2]);
  mesh.ComputeFaceNormals(false, false);
  mesh.UpdateBoundingBox(false);
}

bool Cylinder::ToMesh(Mesh& mesh, int segments, double halfLength) const {
  Polyline line;
  line.AddPoint(origin + axis * halfLength);
  line.AddPoint(origin - axis * halfLength);
  // One sweep from end to end; a closed chain would add a second, coincident tube.
  line.SetClosed(false);
  return line.ToTubeMesh(mesh, segments, radius);
}

bool Cylinder::Contains(const _Vector3<double>& p) const {
  const _Vector3<double> q = ProjectPointOnLine(p, origin, axis);
  return radius * radius >= (p - q).SquaredLength();
}

bool Cylinder::IsSimilar(const Cylinder& o, double angleTol, double distTol) const {
  if (!(std::fabs(axis.Dot(o.axis)) > 1.0 - angleTol)) return false;
  return PointLineDistance(o.origin, origin, axis) < distTol;
}

bool Sphere::IsSimilar(const Sphere& o, double angleTol, double distTol) const {
  return CentresAlike(center, o.center, angleTol) && Close(radius, o.radius, distTol);
}

bool Ellipsoid::IsSimilar(const Ellipsoid& o, double angleTol, double distTol) const {
  return CentresAlike(center, o.center, angleTol) && Close(a, o.a, distTol) && Close(b, o.b, distTol) &&
         Close(c, o.c, distTol);
}

bool Superellipsoid::IsSimilar(const Superellipsoid& o, double angleTol, double distTol) const {
  return CentresAlike(center, o.center, angleTol) && Close(a, o.a, distTol) && Close(b, o.b, distTol) &&
         Close(c, o.c, distTol) && Close(exponent, o.exponent, distTol);
}

bool Torus::IsSimilar(const Torus& o, double angleTol, double distTol) const {
  return CentresAlike(center, o.center, angleTol) && Close(majorRadius, o.majorRadius, distTol) &&
         Close(minorRadius, o.minorRadius, distTol);
}

bool Cone::IsSimilar(const Cone& o, double angleTol, double distTol) const {
  return CentresAlike(center, o.center, angleTol) && Close(radius, o.radius, distTol) &&
         Close(height, o.height, distTol);
}

bool Frustum::IsSimilar(const Frustum& o, double angleTol, double distTol) const {
  return CentresAlike(center, o.center, angleTol) && Close(bottomRadius, o.bottomRadius, distTol) &&
         Close(topRadius, o.topRadius, distTol) && Close(height, o.height, distTol);
}

bool OrientedBox::Contains(const _Vector3<double>& p) const {
  const _Vector3<double> q = TransformPoint(matrix, p);
  return box.min.x <= q.x && q.x <= box.max.x && box.min.y <= q.y && q.y <= box.max.y && box.min.z <= q.z &&
         q.z <= box.max.z;
}

bool OrientedBox::ToMesh(Mesh& mesh) const {
  if (!box.IsValid()) return false;
  MakeBoxMesh(box, mesh);
  mesh.Transform(_Matrix4<double>::Inverse(matrix));
  return true;
}

void Plane::FromPoints(const _Vector3<double>& p0, const _Vector3<double>& p1, const _Vector3<double>& p2) {
  normal = (p1 - p0).Cross(p2 - p0);
  normal.Normalize();
  d = -normal.Dot(p0);
}

bool IsNonZero(const _Vector3<double>& v) { return v.x != 0 || v.y != 0 || v.z != 0; }

void AppendTubeSegment(Mesh& mesh, const _Vector3<double>& start, const _Vector3<double>& end, double radius) {
  AppendTube(mesh, start, end, 32, radius, mesh.GetVertexCount());
}

void AppendMarker(Mesh& mesh, const Marker& marker, bool computeNormals, double length) {
  AppendTubeSegment(mesh, marker.position, marker.position + marker.primary * length, marker.radius);
  AppendTubeSegment(mesh, marker.position, marker.position + marker.secondary * (2 * length),
                    0.1 * marker.radius);
  if (computeNormals) mesh.ComputeFaceNormals(true, false);
}

void AppendMarkers(Mesh& mesh, const std::vector<Marker>& markers, double length) {
  for (const Marker& m : markers) AppendMarker(mesh, m, false, length);
  mesh.ComputeFaceNormals(true, false);
}

void AppendMarkerList(const std::list<Marker>& markers, Mesh& mesh, double length) {
  for (const Marker& m : markers) AppendMarker(mesh, m, false, length);
}

void AppendMarkerList(const std::vector<std::list<Marker>>& lists, Mesh& mesh, double length) {
  for (const auto& list : lists) AppendMarkerList(list, mesh, length);
  mesh.ComputeFaceNormals(true, false);
}

void AppendMarkerList(const std::vector<std::list<Marker>*>& lists, Mesh& mesh, double length) {
  for (const auto* list : lists)
    if (list) AppendMarkerList(*list, mesh, length);
  mesh.ComputeFaceNormals(true, false);
}

}  // namespace core

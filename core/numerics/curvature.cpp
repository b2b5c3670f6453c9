/*
 * Shares each triangle's area among its corners, then uses the shares as weights to average
 * per-face curvature tensors at the vertices. ComputeCurvatures gives each vertex a tangent frame,
 * fits a symmetric 2x2 tensor on each face from the change of the normals along its edges, and
 * reads it in the vertex frames, which RotateFrame first turns into the face plane. A last pass
 * diagonalises each vertex's sum, so k1, k2, d1 and d2 hold intermediate values until then.
 */
#include "core/numerics/curvature.h"

#include <cmath>

#include "core/mesh/mesh.h"
#include "core/math/dense_solver.h"

namespace core {
namespace {

using Vec3 = _Vector3<double>;
constexpr double kEps = 2.220446049250313e-16;

// Rotates the frame (u, v) rigidly so that its normal u x v becomes `normal`
// (rotation about the cross product of the two normals). Opposite normals
// flip both directions.
void RotateFrame(const Vec3& u, const Vec3& v, const Vec3& normal, Vec3& ru, Vec3& rv) {
  ru = u;
  rv = v;
  const Vec3 oldNormal = u.Cross(v);
  const double ndot = oldNormal.Dot(normal);
  // At -1 the factor 1 / (1 + ndot) below would divide by zero. The frame must be orthonormal for
  // ndot to be a cosine.
  if (ndot <= -1.0) {
    ru = -ru;
    rv = -rv;
    return;
  }
  const Vec3 perpOld = normal - oldNormal * ndot;
  const Vec3 dperp = (oldNormal + normal) * (1.0 / (1.0 + ndot));
  ru -= dperp * ru.Dot(perpOld);
  rv -= dperp * rv.Dot(perpOld);
}

}  // namespace

void ComputeVertexAreas(const Mesh& mesh, std::vector<double>& vertexAreas,
                        std::vector<Vec3>& cornerAreas) {
  const auto& v = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const std::size_t nf = mesh.GetFaceCount();
  vertexAreas.assign(v.size(), 0.0);
  cornerAreas.resize(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    const int32_t i0 = faces[3 * f], i1 = faces[3 * f + 1], i2 = faces[3 * f + 2];
    const Vec3 &p0 = v[i0], &p1 = v[i1], &p2 = v[i2];
    const Vec3 e0 = p2 - p1, e1 = p0 - p2, e2 = p1 - p0;
    const double area = 0.5 * e0.Cross(e1).Length();
    const double l0 = e0.SquaredLength(), l1 = e1.SquaredLength(), l2 = e2.SquaredLength();
    // Each weight has the sign of the cosine at its corner, so a value <= 0 marks a right or
    // obtuse angle there and selects the clipped split.
    const double w0 = l0 * (l1 + l2 - l0), w1 = l1 * (l2 + l0 - l1), w2 = l2 * (l0 + l1 - l2);
    double c0, c1, c2;
    if (area <= 0) {
      // No area to share (and the clipped formulas would divide by zero).
      c0 = c1 = c2 = 0;
    } else if (w0 <= 0) {
      // The bisector of e2 cuts a right triangle off corner 1 and the wide corner keeps the rest.
      // With the right angle at p0 and legs of 1, area is 0.5 and e0.Dot(e2) is -1, so c1 = c2 =
      // 0.125 and c0 = 0.25.
      c1 = -0.25 * l2 * area / e0.Dot(e2);
      c2 = -0.25 * l1 * area / e0.Dot(e1);
      c0 = area - c1 - c2;
    } else if (w1 <= 0) {
      c2 = -0.25 * l0 * area / e1.Dot(e0);
      c0 = -0.25 * l2 * area / e1.Dot(e2);
      c1 = area - c2 - c0;
    } else if (w2 <= 0) {
      c0 = -0.25 * l1 * area / e2.Dot(e1);
      c1 = -0.25 * l0 * area / e2.Dot(e0);
      c2 = area - c0 - c1;
    } else {
      const double s = 0.5 * area / (w0 + w1 + w2);
      c0 = s * (w1 + w2);
      c1 = s * (w2 + w0);
      c2 = s * (w0 + w1);
    }
    cornerAreas[f] = Vec3(c0, c1, c2);
    vertexAreas[i0] += c0;
    vertexAreas[i1] += c1;
    vertexAreas[i2] += c2;
  }
}

void ComputeCurvatures(Mesh& mesh, std::vector<double>& k1, std::vector<double>& k2,
                       std::vector<Vec3>& d1, std::vector<Vec3>& d2) {
  std::vector<double> pointAreas;
  std::vector<Vec3> cornerAreas;
  ComputeVertexAreas(mesh, pointAreas, cornerAreas);
  if (mesh.GetVertexNormals().size() != mesh.GetVertices().size())
    mesh.ComputeVertexNormals(false, 0);
  const auto& v = mesh.GetVertices();
  const auto& N = mesh.GetVertexNormals();
  const auto& faces = mesh.GetFaces();
  const std::size_t nv = v.size(), nf = mesh.GetFaceCount();
  k1.assign(nv, 0.0);
  k2.assign(nv, 0.0);
  std::vector<double> k12(nv, 0.0);
  d1.assign(nv, Vec3());
  d2.assign(nv, Vec3());

  for (std::size_t f = 0; f < nf; ++f) {
    const int32_t i0 = faces[3 * f], i1 = faces[3 * f + 1], i2 = faces[3 * f + 2];
    d1[i0] = v[i1] - v[i0];
    d1[i1] = v[i2] - v[i1];
    d1[i2] = v[i0] - v[i2];
  }
  for (std::size_t i = 0; i < nv; ++i) {
    // The seed is whichever outgoing edge was stored last. Crossing it with the normal brings it
    // into the tangent plane, and with a unit N the pair satisfies d1 x d2 = N, which RotateFrame
    // relies on.
    d1[i] = d1[i].Cross(N[i]);
    const double len = d1[i].Length();
    if (len >= kEps) d1[i] /= len;
    d2[i] = N[i].Cross(d1[i]);
  }

  for (std::size_t f = 0; f < nf; ++f) {
    const int32_t idx[3] = {faces[3 * f], faces[3 * f + 1], faces[3 * f + 2]};
    const Vec3 e[3] = {v[idx[2]] - v[idx[1]], v[idx[0]] - v[idx[2]], v[idx[1]] - v[idx[0]]};
    Vec3 t = e[0];
    const double tl = t.Length();
    if (tl >= kEps) t /= tl;
    const Vec3 nf3 = e[0].Cross(e[1]);
    Vec3 b = nf3.Cross(t);
    const double bl = b.Length();
    if (bl >= kEps) b /= bl;

    double w00 = 0, w01 = 0, w22 = 0, m0 = 0, m1 = 0, m2 = 0;
    for (int j = 0; j < 3; ++j) {
      const double u = e[j].Dot(t), vv = e[j].Dot(b);
      w00 += u * u;
      w01 += u * vv;
      w22 += vv * vv;
      // Normal change along edge j, head minus tail (e0 runs from p1 to p2).
      const Vec3 dn = N[idx[(j + 2) % 3]] - N[idx[(j + 1) % 3]];
      const double dnu = dn.Dot(t), dnv = dn.Dot(b);
      m0 += dnu * u;
      m1 += dnu * vv + dnv * u;
      m2 += dnv * vv;
    }
    // Normal equations of dn.t = ku * u + kuv * v and dn.b = kuv * u + kv * v over the three
    // edges. On a sphere of radius 2 with exact outward normals, dn is half the edge, which gives
    // ku = kv = 0.5 and kuv = 0.
    Solver::DenseMatrix W(3, 3);
    W(0, 0) = w00;
    W(0, 1) = W(1, 0) = w01;
    W(1, 1) = w00 + w22;
    W(1, 2) = W(2, 1) = w01;
    W(2, 2) = w22;
    Solver::DenseVector m(3);
    m[0] = m0;
    m[1] = m1;
    m[2] = m2;
    if (!Solver::SolveLeastSquares(W, m)) continue;
    const double ku = m[0], kuv = m[1], kv = m[2];
    const Vec3 faceNormal = t.Cross(b);
    for (int j = 0; j < 3; ++j) {
      const int32_t vi = idx[j];
      if (!(pointAreas[vi] > 0)) continue;
      Vec3 r1, r2;
      RotateFrame(d1[vi], d2[vi], faceNormal, r1, r2);
      const double x1 = r1.Dot(t), y1 = r1.Dot(b), x2 = r2.Dot(t), y2 = r2.Dot(b);
      const double c1 = ku * x1 * x1 + 2 * kuv * x1 * y1 + kv * y1 * y1;
      const double c12 = ku * x1 * x2 + kuv * (x1 * y2 + x2 * y1) + kv * y1 * y2;
      const double c2 = ku * x2 * x2 + 2 * kuv * x2 * y2 + kv * y2 * y2;
      // Over the faces of a vertex these weights add up to 1, unless a face was passed over
      // because its solve failed.
      const double w = cornerAreas[f][j] / pointAreas[vi];
      k1[vi] += w * c1;
      k12[vi] += w * c12;
      k2[vi] += w * c2;
    }
  }

  for (std::size_t i = 0; i < nv; ++i) {
    Vec3 r1, r2;
    RotateFrame(d1[i], d2[i], N[i], r1, r2);
    double c = 1, s = 0, tt = 0;
    // One Jacobi rotation clears k12, taking the smaller angle. With k1 = k2 = k12 = 1, h is 0 and
    // tt is 1, so a = 0 and e = 2; the branch below then stores 2 in k1 with direction (r1 + r2) /
    // sqrt(2).
    if (std::fabs(k12[i]) > kEps) {
      const double h = 0.5 * (k2[i] - k1[i]) / k12[i];
      tt = h >= 0 ? 1.0 / (h + std::sqrt(1 + h * h)) : 1.0 / (h - std::sqrt(1 + h * h));
      c = 1.0 / std::sqrt(1 + tt * tt);
      s = tt * c;
    }
    const double a = k1[i] - tt * k12[i];
    const double e = k2[i] + tt * k12[i];
    if (std::fabs(a) >= std::fabs(e)) {
      k1[i] = a;
      k2[i] = e;
      d1[i] = r1 * c - r2 * s;
    } else {
      k1[i] = e;
      k2[i] = a;
      d1[i] = r1 * s + r2 * c;
    }
    d2[i] = N[i].Cross(d1[i]);
  }
}

}  // namespace core

/*
 * Finds rigid transforms that move source points onto target points by iterative closest point
 * matching. The outer functions reach AlignICP with a search tree over the target and a target
 * centroid. Its loop pairs each moved source point with the nearest target point, has
 * ComputeRigidTransform solve the pairs in closed form through an SVD, and accumulates the steps
 * in one matrix until the mean distance stops falling enough. Matrices are column-major, with the
 * translation in elements 12 to 14.
 */
#include "core/numerics/rigid_alignment.h"

#include <cfloat>
#include <cmath>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/mesh/mesh.h"
#include "core/numerics/fitting.h"
#include "core/math/geometry_helpers.h"
#include "core/spatial/kd_tree.h"
#include "core/spatial/mesh_ray_tree.h"

namespace core {
namespace {

constexpr double kEps = 2.220446049250313e-16;

// Needed for its sign only: U and V are orthogonal, so their determinants are 1 or -1.
double Det3(const Solver::DenseMatrix& m) {
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
         m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// points must not be empty, or the reciprocal is infinite; the callers check before they get here.
_Vector3<double> Mean(const std::vector<_Vector3<double>>& points) {
  _Vector3<double> s;
  for (const auto& p : points) s += p;
  return s * (1.0 / static_cast<double>(points.size()));
}

// The identity and a zero error: the answer when either side has no points.
_Matrix4<double> NoAlignment(_Matrix4<double>& result, double* finalError) {
  result = _Matrix4<double>();
  if (finalError) *finalError = 0.0;
  return result;
}

}  // namespace

// Least-squares rotation and translation taking sources[j] to targets[j], where cs and cq are the
// centroids of the two sets. rotation and translation are written only at the end, so a false
// return leaves them as they were, though A and B may already have changed.
bool ComputeRigidTransform(const std::vector<_Vector3<double>>& targets,
                           const std::vector<_Vector3<double>>& sources,
                           const _Vector3<double>& cq, const _Vector3<double>& cs,
                           Solver::DenseMatrix& B, Solver::DenseMatrix& A, double* rotation,
                           _Vector3<double>& translation, bool planar) {
  const int32_t n = static_cast<int32_t>(targets.size());
  if (n == 0 || sources.size() != targets.size()) return false;
  if (A.rows != 3 || A.cols != n) A.Resize(3, n);
  if (B.rows != n || B.cols != 3) B.Resize(n, 3);
  const double inv = 1.0 / n;
  for (int32_t j = 0; j < n; ++j) {
    // The factor 1 / n scales H and its singular values but not the singular vectors, so the
    // rotation does not depend on it.
    const _Vector3<double> s = (sources[j] - cs) * inv;
    const _Vector3<double> q = targets[j] - cq;
    A(0, j) = s.x;
    A(1, j) = s.y;
    A(2, j) = s.z;
    B(j, 0) = q.x;
    B(j, 1) = q.y;
    B(j, 2) = q.z;
  }
  Solver::DenseMatrix H(3, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int32_t j = 0; j < n; ++j) s += A(r, j) * B(j, c);
      H(r, c) = s;
    }
  Solver::DenseMatrix U, S, Vt;
  if (!Solver::SVD(H, U, S, Vt)) {
    Singleton<Logger>::Instance().Log("ICPTransform", std::string("find singular value failed"));
    return false;
  }
  // V = Vt^T. When U and V differ in handedness the best proper rotation flips
  // the singular direction of the smallest singular value (the last column of
  // V), so that R = V diag(1, 1, -1) U^T.
  Solver::DenseMatrix V(3, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) V(r, c) = Vt(c, r);
  if (Det3(U) * Det3(V) < 0)
    for (int r = 0; r < 3; ++r) V(r, 2) = -V(r, 2);
  double R[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += V(r, k) * U(c, k);
      R[r + 3 * c] = s;
    }

  _Vector3<double> t;
  if (planar) {
    // Column 1 of R is the image of the y axis. Dropping its z and rescaling leaves the turn
    // within XY: for 30 degrees about z, v = (-0.5, 0.866, 0), and turning y onto v gives the same
    // 30 degrees back.
    _Vector3<double> v(R[3], R[4], 0.0);
    const double len = v.Length();
    if (len >= kEps) v /= len;
    const _Vector3<double> y(0, 1, 0);
    if (R[8] < 0)
      RotationBetween(R, v, y);
    else
      RotationBetween(R, y, v);
    // R was replaced above, so the translation has to be taken from the new one; its z is 0 to
    // keep heights.
    const _Vector3<double> rc = RotatePoint(R, cs);
    t = {cq.x - rc.x, cq.y - rc.y, 0.0};
  } else {
    t = cq - RotatePoint(R, cs);
  }
  for (int i = 0; i < 9; ++i) rotation[i] = R[i];
  translation = t;
  return true;
}

void AlignICP(_Matrix4<double>& result, const KDTree& pointTree, const MeshRayTree& surfaceTree,
              const std::vector<_Vector3<double>>& sources, const _Vector3<double>& targetCentroid,
              bool planar, double threshold, bool useKdTree, double* finalError) {
  const std::size_t n = sources.size();
  if (n == 0) {
    NoAlignment(result, finalError);
    return;
  }
  const double g = 1.0 / static_cast<double>(n);
  _Matrix4<double> M;
  // Starting with the centroids on top of each other keeps a plain offset from spoiling the first
  // nearest-point matches.
  _Vector3<double> shift = targetCentroid - Mean(sources);
  if (planar) shift.z = 0;
  M.m[12] = shift.x;
  M.m[13] = shift.y;
  M.m[14] = shift.z;
  result = M;

  std::vector<_Vector3<double>> p(n), q(n);
  std::vector<double> dist(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = TransformPoint(M, sources[i]);
  Solver::DenseMatrix A(3, static_cast<int32_t>(n)), B(static_cast<int32_t>(n), 3);
  double prev = DBL_MAX;
  for (;;) {
    // Each point's match is independent; the sum below runs in index order.
    ParallelFor(n, 1024, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        if (useKdTree) {
          pointTree.Nearest(p[i], &q[i]);
          dist[i] = (p[i] - q[i]).Length();
        } else {
          dist[i] = surfaceTree.Nearest(p[i], q[i]);
        }
      }
    }, 4096);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += dist[i];
    const double err = g * sum;
    // err belongs to the current M, while result and prev still belong to the pass before. With
    // threshold 0.01 and errors 1.0, 0.4 and 0.395, the third pass gains only 0.005 and stops,
    // leaving the transform that gave 0.4 and prev = 0.4.
    if (threshold > prev - err) break;
    // With a threshold of zero the test above lets an unchanged error through, and with a negative
    // one even a rising error, so the loop might not end.
    if (threshold <= 0 && !(err < prev)) break;
    // The centroids are those of the current pairs, since q changes with each matching;
    // targetCentroid serves only the starting shift.
    const _Vector3<double> cs = Mean(p), cq = Mean(q);
    double R[9];
    _Vector3<double> t;
    if (!ComputeRigidTransform(q, p, cq, cs, B, A, R, t, planar)) break;
    for (std::size_t i = 0; i < n; ++i) p[i] = RotatePoint(R, p[i]) + t;
    // M is saved before the new step goes in, because err was measured with it; the updated M has
    // to prove itself in the next pass.
    result = M;
    _Matrix4<double> step;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) step.m[4 * c + r] = R[r + 3 * c];
    step.m[12] = t.x;
    step.m[13] = t.y;
    step.m[14] = t.z;
    // step acts on points that M has already moved, so it multiplies from the left.
    M = step * M;
    prev = err;
  }
  if (finalError) *finalError = prev;
}

namespace {

// ICP of `sources` onto the target mesh, which is searched through its
// vertices (k-d tree) or its surface (ray tree).
_Matrix4<double> AlignOntoMesh(_Matrix4<double>& result, const Mesh& target,
                               const std::vector<_Vector3<double>>& sources,
                               const _Vector3<double>& targetCentroid, bool planar, double threshold,
                               bool useKdTree, double* finalError) {
  // Only the tree that useKdTree selects is filled, and AlignICP queries only that one.
  KDTree kd(3);
  MeshRayTree rt;
  if (useKdTree)
    kd.Construct(target.GetVertices());
  else
    rt.Build(target);
  AlignICP(result, kd, rt, sources, targetCentroid, planar, threshold, useKdTree, finalError);
  return result;
}

}  // namespace

_Matrix4<double> AlignMeshICP(_Matrix4<double>& result, const Mesh& target, const Mesh& source,
                              bool planar, double* finalError, bool useKdTree, double threshold) {
  const auto& tv = target.GetVertices();
  const auto& sv = source.GetVertices();
  if (tv.empty() || sv.empty()) return NoAlignment(result, finalError);
  return AlignOntoMesh(result, target, sv, Mean(tv), planar, threshold, useKdTree, finalError);
}

_Matrix4<double> AlignPointsICP(_Matrix4<double>& result,
                                const std::vector<_Vector3<double>>& target,
                                const std::vector<_Vector3<double>>& source, bool planar,
                                double* finalError, double threshold) {
  if (target.empty() || source.empty()) return NoAlignment(result, finalError);
  KDTree kd(3);
  kd.Construct(target);
  MeshRayTree unused;
  AlignICP(result, kd, unused, source, Mean(target), planar, threshold, true, finalError);
  return result;
}

_Matrix4<double> AlignMeshICPAboveZ(_Matrix4<double>& result, const Mesh& target,
                                    const Mesh& source, bool planar, double* finalError,
                                    bool useKdTree, double lowestZ, double threshold) {
  // kept supplies just the starting centroid; matching runs against the whole target, including
  // what lies below lowestZ.
  std::vector<_Vector3<double>> kept, sources;
  for (const auto& v : target.GetVertices())
    if (v.z >= lowestZ) kept.push_back(v);
  for (const auto& v : source.GetVertices())
    if (v.z >= lowestZ) sources.push_back(v);
  if (kept.empty() || sources.empty()) return NoAlignment(result, finalError);
  return AlignOntoMesh(result, target, sources, Mean(kept), planar, threshold, useKdTree, finalError);
}

_Matrix4<double> AlignMeshGroups(_Matrix4<double>& result, const std::vector<Mesh>& targets,
                                 const std::vector<Mesh>& sources, bool planar,
                                 double threshold) {
  // The coarse stage aligns one centroid per mesh, in the plane whatever `planar` says. Meshes
  // without vertices have no mean and are skipped.
  std::vector<_Vector3<double>> ct, cs;
  for (const Mesh& m : targets)
    if (!m.GetVertices().empty()) ct.push_back(Mean(m.GetVertices()));
  for (const Mesh& m : sources)
    if (!m.GetVertices().empty()) cs.push_back(Mean(m.GetVertices()));
  _Matrix4<double> m1;
  AlignPointsICP(m1, ct, cs, true, nullptr, threshold);

  Mesh T, S;
  for (const Mesh& m : targets) {
    // base is read before this mesh's vertices go in and shifts its face indices past those
    // already there: after a mesh of 8 vertices, face (0, 1, 2) becomes (8, 9, 10).
    const int32_t base = T.GetVertexCount();
    for (const auto& v : m.GetVertices()) T.AddVertex(v);
    const auto& f = m.GetFaces();
    for (std::size_t i = 0; i + 2 < f.size(); i += 3)
      T.AddFace(f[i] + base, f[i + 1] + base, f[i + 2] + base);
  }
  for (const Mesh& m : sources) {
    const int32_t base = S.GetVertexCount();
    for (const auto& v : m.GetVertices()) S.AddVertex(TransformPoint(m1, v));
    const auto& f = m.GetFaces();
    for (std::size_t i = 0; i + 2 < f.size(); i += 3)
      S.AddFace(f[i] + base, f[i + 1] + base, f[i + 2] + base);
  }
  _Matrix4<double> m2;
  AlignMeshICP(m2, T, S, planar, nullptr, false, threshold);
  // S was already moved by m1, so m2 is the remaining correction and is applied second.
  result = m2 * m1;
  return result;
}

}  // namespace core

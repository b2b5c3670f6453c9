/*
 * Turns a point set into its hull mesh: the points go into a matrix, mp2::ConvexHull returns
 * vertex and face matrices, and these are written back as vertices, index triples and one normal
 * per face. The overload taking a mesh only passes its vertices on. Since the target is emptied
 * before the hull is built, a failed hull leaves it empty.
 */
#include "core/geometry/convex_hull.h"

#include <Eigen/Core>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/io/model_parameter.h"

namespace core {

void ConvexHullMesh(const std::vector<_Vector3<double>>& points, Mesh& target) {
  // Copied first: the points may be the target's own vertices.
  Eigen::MatrixXd W(static_cast<Eigen::Index>(points.size()), 3);
  for (size_t i = 0; i < points.size(); ++i) {
    const Eigen::Index r = static_cast<Eigen::Index>(i);
    W(r, 0) = points[i].x;
    W(r, 1) = points[i].y;
    W(r, 2) = points[i].z;
  }
  target.Clear();
  Eigen::MatrixXd HV;
  Eigen::MatrixXi HF;
  mp2::ConvexHull(W, HV, HF);
  if (HF.rows() == 0) {
    Singleton<Logger>::Instance().Logf(
        "[ConvexHullMesh] no hull: %d points span no area (fewer than three distinct, or on one line)",
        static_cast<int>(points.size()));
    return;
  }
  auto& vertices = target.GetVertices();
  vertices.reserve(static_cast<size_t>(HV.rows()));
  for (Eigen::Index i = 0; i < HV.rows(); ++i) vertices.emplace_back(HV(i, 0), HV(i, 1), HV(i, 2));
  auto& faces = target.GetFaces();
  auto& normals = target.GetFaceNormals();
  faces.reserve(3 * static_cast<size_t>(HF.rows()));
  normals.reserve(static_cast<size_t>(HF.rows()));
  for (Eigen::Index f = 0; f < HF.rows(); ++f) {
    const _Vector3<double>& p0 = vertices[static_cast<size_t>(HF(f, 0))];
    // The corner order sets the direction: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), already
    // of length 1 before the division below.
    const _Vector3<double> n =
        (vertices[static_cast<size_t>(HF(f, 1))] - p0).Cross(vertices[static_cast<size_t>(HF(f, 2))] - p0);
    for (int c = 0; c < 3; ++c) faces.push_back(HF(f, c));
    normals.push_back(n / n.Length());
  }
  target.InvalidateTopology();
  target.UpdateBoundingBox(true);
}

void ConvexHullMesh(const Mesh& source, Mesh& target) { ConvexHullMesh(source.GetVertices(), target); }

}  // namespace core

#include "tools/shared/mesh_solid_check.h"

#include "core/mesh.h"
#include "core/solid_check.h"
#include "tools/shared/merge_duplicate_vertices.h"

namespace model_ops {

bool IsSolidMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (!V.allFinite()) return false;
  if (F.rows() == 0) return true;
  if (F.cols() != 3) return false;
  // Dense results repeat a vertex wherever two source faces meet it, so the
  // check runs on the exactly welded copy.
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  MergeDuplicateVertices(W, G, 0.0);
  if ((G.array() < 0).any() || (G.array() >= W.rows()).any()) return false;
  core::Mesh mesh;
  mesh.ReserveVertices(static_cast<std::size_t>(W.rows()));
  mesh.ReserveFaces(static_cast<std::size_t>(G.rows()));
  for (Eigen::Index i = 0; i < W.rows(); ++i) mesh.AddVertex(W(i, 0), W(i, 1), W(i, 2));
  for (Eigen::Index f = 0; f < G.rows(); ++f) mesh.AddFace(G(f, 0), G(f, 1), G(f, 2));
  return core::CheckSolid(mesh).IsSolid();
}

}  // namespace model_ops

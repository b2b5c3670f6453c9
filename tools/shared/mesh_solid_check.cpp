#include "tools/shared/mesh_solid_check.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/shared/merge_duplicate_vertices.h"

namespace model_ops {

bool IsSolidMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (!V.allFinite()) return false;
  if (F.rows() == 0) return true;
  if (F.cols() != 3) return false;
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  MergeDuplicateVertices(W, G, 0.0);
  const Eigen::Index n = W.rows();
  std::vector<std::pair<std::int64_t, std::int64_t>> edges;
  edges.reserve(static_cast<std::size_t>(G.rows()) * 3);
  double volume6 = 0;
  for (Eigen::Index f = 0; f < G.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      if (G(f, k) < 0 || G(f, k) >= n) return false;
      edges.emplace_back(G(f, k), G(f, (k + 1) % 3));
    }
    const Eigen::Vector3d a = W.row(G(f, 0)), b = W.row(G(f, 1)), c = W.row(G(f, 2));
    volume6 += a.dot(b.cross(c));
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].first == edges[i].second) return false;
    if (i + 1 < edges.size() && edges[i + 1] == edges[i]) return false;  // a directed edge twice
    if (!std::binary_search(edges.begin(), edges.end(), std::make_pair(edges[i].second, edges[i].first)))
      return false;
  }
  return volume6 > 0.0;
}

}  // namespace model_ops

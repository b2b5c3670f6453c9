#include "tools/shared/mesh_solid_check.h"

#include <Eigen/Geometry>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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
  const Eigen::Index n = W.rows(), m = G.rows();
  if ((G.array() < 0).any() || (G.array() >= n).any()) return false;
  // Directed edges as (from << 32 | to): sorted, each must be unique and
  // have its reverse.
  std::vector<std::uint64_t> edges(static_cast<std::size_t>(m) * 3);
  for (Eigen::Index f = 0; f < m; ++f)
    for (int k = 0; k < 3; ++k) {
      const auto from = static_cast<std::uint64_t>(G(f, k)), to = static_cast<std::uint64_t>(G(f, (k + 1) % 3));
      edges[3 * f + k] = from << 32 | to;
    }
  tbb::parallel_sort(edges.begin(), edges.end());
  std::atomic<bool> ok{true};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end() && ok.load(std::memory_order_relaxed); ++i) {
      const std::uint64_t e = edges[i];
      const std::uint64_t from = e >> 32, to = e & 0xffffffffu;
      if (from == to || (i + 1 < edges.size() && edges[i + 1] == e) ||
          !std::binary_search(edges.begin(), edges.end(), to << 32 | from))
        ok.store(false, std::memory_order_relaxed);
    }
  });
  if (!ok.load()) return false;
  const double volume6 = tbb::parallel_deterministic_reduce(
      tbb::blocked_range<Eigen::Index>(0, m, 4096), 0.0,
      [&](const tbb::blocked_range<Eigen::Index>& r, double acc) {
        for (Eigen::Index f = r.begin(); f < r.end(); ++f) {
          const Eigen::Vector3d a = W.row(G(f, 0)), b = W.row(G(f, 1)), c = W.row(G(f, 2));
          acc += a.dot(b.cross(c));
        }
        return acc;
      },
      std::plus<double>());
  return volume6 > 0.0;
}

}  // namespace model_ops

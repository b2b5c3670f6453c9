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
  // Every undirected edge must carry exactly two directed edges, one each
  // way: keys (low << 33 | high << 1 | reversed) sort the two next to each
  // other, the forward one first. Vertex rows fit 31 bits (Eigen int indices).
  std::vector<std::uint64_t> keys(static_cast<std::size_t>(m) * 3);
  for (Eigen::Index f = 0; f < m; ++f)
    for (int k = 0; k < 3; ++k) {
      const auto from = static_cast<std::uint64_t>(G(f, k)), to = static_cast<std::uint64_t>(G(f, (k + 1) % 3));
      if (from == to) return false;
      keys[3 * f + k] = from < to ? (from << 33 | to << 1) : (to << 33 | from << 1 | 1u);
    }
  tbb::parallel_sort(keys.begin(), keys.end());
  if (keys.size() % 2 != 0) return false;
  std::atomic<bool> ok{true};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size() / 2, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t p = r.begin(); p < r.end() && ok.load(std::memory_order_relaxed); ++p) {
      const std::uint64_t a = keys[2 * p], b = keys[2 * p + 1];
      const bool pair = (a >> 1) == (b >> 1) && (a & 1u) == 0 && (b & 1u) == 1;
      const bool alone = 2 * p + 2 >= keys.size() || (keys[2 * p + 2] >> 1) != (a >> 1);
      if (!pair || !alone) ok.store(false, std::memory_order_relaxed);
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

#include "tools/shared/merge_duplicate_vertices.h"

#include <array>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

namespace model_ops {
namespace {

struct KeyHash {
  std::size_t operator()(const std::array<double, 3>& k) const {
    std::size_t h = 1469598103934665603ull;
    for (double c : k) h = (h ^ std::hash<double>()(c)) * 1099511628211ull;
    return h;
  }
};

}  // namespace

void MergeDuplicateVertices(Eigen::MatrixXd& V, Eigen::MatrixXi& F, double tolerance) {
  const bool exact = !(tolerance > 0.0) || !std::isfinite(tolerance);
  const Eigen::Index n = V.rows();
  std::unordered_map<std::array<double, 3>, int, KeyHash> first;
  first.reserve(static_cast<std::size_t>(n));
  std::vector<int> remap(static_cast<std::size_t>(n));
  std::vector<Eigen::Index> kept;
  kept.reserve(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    std::array<double, 3> key;
    for (int c = 0; c < 3; ++c) {
      // + 0.0 folds -0 into 0 so that equal coordinates hash alike.
      key[c] = exact ? V(i, c) + 0.0 : std::round(V(i, c) / tolerance) + 0.0;
    }
    auto [it, added] = first.emplace(key, static_cast<int>(kept.size()));
    if (added) kept.push_back(i);
    remap[static_cast<std::size_t>(i)] = it->second;
  }
  if (static_cast<Eigen::Index>(kept.size()) == n) return;
  Eigen::MatrixXd merged(static_cast<Eigen::Index>(kept.size()), V.cols());
  for (std::size_t k = 0; k < kept.size(); ++k) merged.row(static_cast<Eigen::Index>(k)) = V.row(kept[k]);
  V.swap(merged);
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (Eigen::Index c = 0; c < F.cols(); ++c)
      if (F(f, c) >= 0 && F(f, c) < n) F(f, c) = remap[static_cast<std::size_t>(F(f, c))];
}

void MergeDuplicateVertices(IglMesh& mesh, double tolerance) { MergeDuplicateVertices(mesh.V, mesh.F, tolerance); }

}  // namespace model_ops

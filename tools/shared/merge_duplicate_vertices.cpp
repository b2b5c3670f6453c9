#include "tools/shared/merge_duplicate_vertices.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/parallel.h"

namespace model_ops {

void MergeDuplicateVertices(Eigen::MatrixXd& V, Eigen::MatrixXi& F, double tolerance) {
  const bool exact = !(tolerance > 0.0) || !std::isfinite(tolerance);
  const Eigen::Index n = V.rows();
  if (n == 0) return;
  // The key of every row: its coordinates, or their multiples of the
  // tolerance; + 0.0 folds -0 into 0 so that equal coordinates sort alike.
  // A row with a NaN key merges with nothing (NaN equals nothing, itself
  // included) and sorts after all others.
  std::vector<std::array<double, 3>> key(static_cast<std::size_t>(n));
  std::vector<char> alone(static_cast<std::size_t>(n), 0);
  core::ParallelFor(static_cast<std::size_t>(n), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      for (int c = 0; c < 3; ++c) {
        const double x = V(static_cast<Eigen::Index>(i), c);
        key[i][c] = exact ? x + 0.0 : std::round(x / tolerance) + 0.0;
        if (std::isnan(key[i][c])) alone[i] = 1;
      }
    }
  });
  // Rows sorted by key, then by row: a total order, so the parallel sort
  // gives one result at any thread count, and the first row of each run of
  // equal keys is the group's first row.
  std::vector<uint32_t> order(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  core::ParallelSort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (alone[a] != alone[b]) return alone[b] != 0;
    if (!alone[a] && key[a] != key[b]) return key[a] < key[b];
    return a < b;
  });
  std::vector<uint32_t> first(static_cast<std::size_t>(n));
  bool merged = false;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool same = i > 0 && !alone[order[i]] && !alone[order[i - 1]] && key[order[i]] == key[order[i - 1]];
    first[order[i]] = same ? first[order[i - 1]] : order[i];
    merged = merged || same;
  }
  if (!merged) return;
  // Kept rows in their original order.
  std::vector<int> remap(static_cast<std::size_t>(n));
  Eigen::Index kept = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (first[i] == static_cast<uint32_t>(i)) remap[i] = static_cast<int>(kept++);
  }
  Eigen::MatrixXd out(kept, V.cols());
  for (Eigen::Index i = 0; i < n; ++i) {
    if (first[i] == static_cast<uint32_t>(i)) out.row(remap[i]) = V.row(i);
  }
  for (Eigen::Index i = 0; i < n; ++i) remap[i] = remap[first[i]];
  V.swap(out);
  core::ParallelFor(static_cast<std::size_t>(F.rows()), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f)
      for (Eigen::Index c = 0; c < F.cols(); ++c) {
        int& v = F(static_cast<Eigen::Index>(f), c);
        if (v >= 0 && v < n) v = remap[static_cast<std::size_t>(v)];
      }
  });
}

void MergeDuplicateVertices(IglMesh& mesh, double tolerance) { MergeDuplicateVertices(mesh.V, mesh.F, tolerance); }

}  // namespace model_ops

#include "tools/shared/merge_duplicate_vertices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/parallel.h"

namespace model_ops {

void MergeDuplicateVertices(Eigen::MatrixXd& V, Eigen::MatrixXi& F, double tolerance) {
  const bool exact = !(tolerance > 0.0) || !std::isfinite(tolerance);
  const Eigen::Index n = V.rows();
  if (n == 0) return;
  // The key of every row: its coordinates, or their multiples of the
  // tolerance; + 0.0 folds -0 into 0 so that equal coordinates hash alike.
  // A row with a NaN key merges with nothing (NaN equals nothing, itself
  // included).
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
  // Every group of equal keys has one hash, so the rows fall into partitions
  // by the hash's top bits with each group whole in one of them. Each
  // partition takes its rows in increasing order into its own open-addressing
  // table: a row finds the first row of its group there, or becomes it. The
  // result is the same at any thread count.
  std::vector<std::uint64_t> hash(static_cast<std::size_t>(n));
  core::ParallelFor(static_cast<std::size_t>(n), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      std::uint64_t h = 0x9E3779B97F4A7C15ull;
      for (int c = 0; c < 3; ++c) {
        std::uint64_t bits;
        std::memcpy(&bits, &key[i][c], sizeof bits);
        h = (h ^ bits) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
      }
      hash[i] = h;
    }
  });
  constexpr int kPartitionBits = 6;
  constexpr std::size_t kPartitions = std::size_t{1} << kPartitionBits;
  constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  // The rows of each partition, in increasing order; rows with a NaN key in
  // none.
  std::vector<std::size_t> start(kPartitions + 1, 0);
  for (std::size_t i = 0; i < hash.size(); ++i)
    if (!alone[i]) ++start[(hash[i] >> (64 - kPartitionBits)) + 1];
  for (std::size_t p = 0; p < kPartitions; ++p) start[p + 1] += start[p];
  std::vector<std::uint32_t> rows(start.back());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < hash.size(); ++i)
      if (!alone[i]) rows[fill[hash[i] >> (64 - kPartitionBits)]++] = static_cast<std::uint32_t>(i);
  }
  std::vector<uint32_t> first(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint32_t>(i);
  std::vector<char> merged_in(kPartitions, 0);
  core::ParallelFor(
      kPartitions, 1,
      [&](std::size_t pb, std::size_t pe) {
        std::vector<std::uint32_t> table;
        for (std::size_t p = pb; p < pe; ++p) {
          std::size_t size = 16;
          while (size < 2 * (start[p + 1] - start[p])) size *= 2;
          table.assign(size, kEmpty);
          const std::size_t mask = size - 1;
          for (std::size_t r = start[p]; r < start[p + 1]; ++r) {
            const std::uint32_t i = rows[r];
            for (std::size_t slot = hash[i] & mask;; slot = (slot + 1) & mask) {
              const std::uint32_t t = table[slot];
              if (t == kEmpty) {
                table[slot] = i;
                break;
              }
              if (key[t] == key[i]) {
                first[i] = t;
                merged_in[p] = 1;
                break;
              }
            }
          }
        }
      },
      2);
  const bool merged = std::find(merged_in.begin(), merged_in.end(), 1) != merged_in.end();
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

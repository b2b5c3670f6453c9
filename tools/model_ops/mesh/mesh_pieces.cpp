#include "tools/model_ops/mesh/mesh_pieces.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>

#include "core/base/disjoint_sets.h"
#include "core/base/parallel.h"
#include "core/io/matrix_mesh_ops.h"

namespace model_ops {

namespace {

struct FaceKey {
  std::array<int, 3> sorted;
  int orientation;  // +1: a rotation of the sorted triple, -1: of its reverse
  int row;
};

}  // namespace

void ResolveDuplicateFaces(IglMesh& mesh) {
  const Eigen::MatrixXi& F = mesh.F;
  std::vector<FaceKey> keys;
  keys.reserve(static_cast<std::size_t>(F.rows()));
  for (int r = 0; r < F.rows(); ++r) {
    const std::array<int, 3> f = {F(r, 0), F(r, 1), F(r, 2)};
    std::array<int, 3> s = f;
    std::sort(s.begin(), s.end());
    // Rotate the row so that its smallest index leads; then it either runs in
    // sorted order (even) or not (odd).
    const int lead = static_cast<int>(std::min_element(f.begin(), f.end()) - f.begin());
    const int second = f[(lead + 1) % 3];
    keys.push_back({s, second == s[1] ? 1 : -1, r});
  }
  std::sort(keys.begin(), keys.end(), [&](const FaceKey& a, const FaceKey& b) {
    return std::tie(a.sorted, a.row) < std::tie(b.sorted, b.row);
  });
  std::vector<char> keep(static_cast<std::size_t>(F.rows()), 0);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    while (j < keys.size() && keys[j].sorted == keys[i].sorted) ++j;
    int net = 0;
    for (std::size_t k = i; k < j; ++k) {
      // Exact repeats of a row count once.
      bool repeat = false;
      for (std::size_t e = i; e < k && !repeat; ++e) repeat = (F.row(keys[e].row) == F.row(keys[k].row));
      if (!repeat) net += keys[k].orientation;
    }
    // A group keeps a face only when exactly one is left over after the two
    // orientations cancel; a larger surplus of one orientation keeps none.
    if (net == 1 || net == -1) {
      const int want = net > 0 ? 1 : -1;
      for (std::size_t k = i; k < j; ++k) {
        if (keys[k].orientation == want) {
          keep[static_cast<std::size_t>(keys[k].row)] = 1;
          break;
        }
      }
    }
    i = j;
  }
  Eigen::MatrixXi out(std::count(keep.begin(), keep.end(), 1), 3);
  Eigen::Index next = 0;
  for (int r = 0; r < F.rows(); ++r)
    if (keep[static_cast<std::size_t>(r)]) out.row(next++) = F.row(r);
  mesh.F = std::move(out);
}

std::vector<int> PieceOfFaces(const Eigen::MatrixXi& F, int& count) {
  count = 0;
  const int m = static_cast<int>(F.rows());
  std::vector<int> piece(static_cast<std::size_t>(m), -1);
  if (m == 0) return piece;
  // Faces meet when they share an undirected edge: sort the edges, join runs.
  // The records are whole values in a total order, so any sort gives one
  // sequence.
  std::vector<std::tuple<int, int, int>> edges(static_cast<std::size_t>(m) * 3);
  core::ParallelFor(static_cast<std::size_t>(m), 8192, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (int k = 0; k < 3; ++k) {
        const auto row = static_cast<Eigen::Index>(r);
        const int a = F(row, k), b = F(row, (k + 1) % 3);
        edges[3 * r + static_cast<std::size_t>(k)] = {std::min(a, b), std::max(a, b), static_cast<int>(r)};
      }
  });
  core::ParallelSort(edges.begin(), edges.end());
  // A piece is named by its lowest face (the smallest member is a set's root).
  core::DisjointSets sets(static_cast<std::size_t>(m));
  for (std::size_t i = 1; i < edges.size(); ++i) {
    if (std::get<0>(edges[i]) == std::get<0>(edges[i - 1]) && std::get<1>(edges[i]) == std::get<1>(edges[i - 1])) {
      sets.Join(static_cast<std::size_t>(std::get<2>(edges[i])), static_cast<std::size_t>(std::get<2>(edges[i - 1])));
    }
  }
  std::vector<int> piece_of_root(static_cast<std::size_t>(m), -1);
  for (int r = 0; r < m; ++r) {
    const uint32_t root = sets.Find(static_cast<std::size_t>(r));
    if (piece_of_root[root] < 0) piece_of_root[root] = count++;
    piece[static_cast<std::size_t>(r)] = piece_of_root[root];
  }
  return piece;
}

std::vector<IglMesh> SplitConnectedPieces(const IglMesh& mesh, int mode) {
  std::vector<IglMesh> pieces;
  const Eigen::MatrixXi& F = mesh.F;
  if (mode != 0 || F.rows() == 0) return pieces;
  int count = 0;
  const std::vector<int> piece = PieceOfFaces(F, count);
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(count));
  for (int r = 0; r < static_cast<int>(F.rows()); ++r) rows[static_cast<std::size_t>(piece[static_cast<std::size_t>(r)])].push_back(r);
  for (const auto& list : rows) {
    ModelConvert::FaceMatrix PF(static_cast<Eigen::Index>(list.size()), 3);
    for (std::size_t i = 0; i < list.size(); ++i) PF.row(static_cast<Eigen::Index>(i)) = F.row(list[i]);
    ModelConvert::VertexMatrix NV;
    ModelConvert::FaceMatrix NF;
    core_io::RemoveUnreferenced(mesh.V, PF, NV, NF);
    if (NV.rows() == 0 || NF.rows() == 0) continue;
    pieces.emplace_back(NV, NF);
  }
  return pieces;
}

}  // namespace model_ops

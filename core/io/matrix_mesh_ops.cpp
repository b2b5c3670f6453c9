#include "core/io/matrix_mesh_ops.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "core/base/parallel.h"

namespace core_io {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;

bool FaceIndicesValid(const VertexMatrix& V, const FaceMatrix& F) {
  if (F.rows() > 0 && F.cols() != 3) return false;
  const Eigen::Index n = V.rows();
  for (Eigen::Index i = 0; i < F.size(); ++i) {
    const int v = F.data()[i];
    if (v < 0 || v >= n) return false;
  }
  return true;
}

void RemoveUnreferenced(const VertexMatrix& V, const FaceMatrix& F, VertexMatrix& NV, FaceMatrix& NF) {
  std::vector<int> newIndex(static_cast<size_t>(V.rows()), -1);
  for (Eigen::Index i = 0; i < F.size(); ++i) newIndex[static_cast<size_t>(F.data()[i])] = 0;
  int next = 0;
  for (int& idx : newIndex)
    if (idx == 0) idx = next++;
  VertexMatrix out(next, V.cols());
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const int k = newIndex[static_cast<size_t>(r)];
    if (k >= 0) out.row(k) = V.row(r);
  }
  FaceMatrix faces(F.rows(), F.cols());
  for (Eigen::Index i = 0; i < F.size(); ++i) faces.data()[i] = newIndex[static_cast<size_t>(F.data()[i])];
  NV = std::move(out);
  NF = std::move(faces);
}

void MergeEqualRows(VertexMatrix& V, FaceMatrix& F) {
  const auto n = static_cast<size_t>(V.rows());
  if (n == 0) return;
  std::vector<std::array<double, 3>> rows(n);
  for (size_t i = 0; i < n; ++i) rows[i] = {V(i, 0), V(i, 1), V(i, 2)};
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // The index breaks ties, so the order is total and the result does not
  // depend on how the sort is parallelised.
  core::ParallelSort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return rows[a] < rows[b] || (rows[a] == rows[b] && a < b);
  });
  std::vector<int> newIndex(n);
  std::vector<uint32_t> distinct;
  distinct.reserve(n);
  for (size_t s = 0; s < n; ++s) {
    if (s == 0 || rows[order[s]] != rows[order[s - 1]]) distinct.push_back(order[s]);
    newIndex[order[s]] = static_cast<int>(distinct.size() - 1);
  }
  VertexMatrix out(static_cast<Eigen::Index>(distinct.size()), 3);
  for (size_t k = 0; k < distinct.size(); ++k) {
    const auto& r = rows[distinct[k]];
    out(static_cast<Eigen::Index>(k), 0) = r[0];
    out(static_cast<Eigen::Index>(k), 1) = r[1];
    out(static_cast<Eigen::Index>(k), 2) = r[2];
  }
  for (Eigen::Index i = 0; i < F.size(); ++i) F.data()[i] = newIndex[static_cast<size_t>(F.data()[i])];
  V = std::move(out);
}

void UniqueFaces(FaceMatrix& F) {
  const auto m = static_cast<size_t>(F.rows());
  if (m == 0) return;
  std::vector<std::array<int, 3>> sorted(m);
  for (size_t f = 0; f < m; ++f) {
    std::array<int, 3> t = {F(f, 0), F(f, 1), F(f, 2)};
    std::sort(t.begin(), t.end());
    sorted[f] = t;
  }
  std::vector<uint32_t> order(m);
  std::iota(order.begin(), order.end(), 0u);
  core::ParallelSort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return sorted[a] < sorted[b] || (sorted[a] == sorted[b] && a < b);
  });
  std::vector<uint32_t> keep;
  keep.reserve(m);
  for (size_t s = 0; s < m; ++s)
    if (s == 0 || sorted[order[s]] != sorted[order[s - 1]]) keep.push_back(order[s]);
  FaceMatrix out(static_cast<Eigen::Index>(keep.size()), 3);
  for (size_t k = 0; k < keep.size(); ++k) out.row(static_cast<Eigen::Index>(k)) = F.row(keep[k]);
  F = std::move(out);
}

void DropDegenerateFaces(FaceMatrix& F) {
  std::vector<Eigen::Index> keep;
  keep.reserve(static_cast<size_t>(F.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    if (F(f, 0) != F(f, 1) && F(f, 1) != F(f, 2) && F(f, 0) != F(f, 2)) keep.push_back(f);
  }
  if (keep.size() == static_cast<size_t>(F.rows())) return;
  FaceMatrix out(static_cast<Eigen::Index>(keep.size()), 3);
  for (size_t k = 0; k < keep.size(); ++k) out.row(static_cast<Eigen::Index>(k)) = F.row(keep[k]);
  F = std::move(out);
}

void CenterColumns(VertexMatrix& V) {
  if (V.rows() == 0) return;
  for (Eigen::Index c = 0; c < V.cols(); ++c) {
    const double mid = (V.col(c).maxCoeff() + V.col(c).minCoeff()) * 0.5;
    V.col(c).array() -= mid;
  }
}

}  // namespace core_io

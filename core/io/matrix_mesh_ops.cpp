#include "core/io/matrix_mesh_ops.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core/base/parallel.h"
#include "core/base/vector.h"
#include "core/io/mesh_weld.h"
#include "core/io/positions_as_written.h"

namespace core_io {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;

bool FaceIndicesValid(const VertexMatrix& V, const FaceMatrix& F) {
  if (F.rows() > 0 && F.cols() != 3) return false;
  // The ends of the index range, in one vectorised pass each (a scan that
  // stops at the first bad index cannot be).
  return F.size() == 0 || (F.minCoeff() >= 0 && static_cast<Eigen::Index>(F.maxCoeff()) < V.rows());
}

void RemoveUnreferenced(const VertexMatrix& V, const FaceMatrix& F, VertexMatrix& NV, FaceMatrix& NF) {
  const auto n = static_cast<size_t>(V.rows());
  const std::vector<std::uint8_t> used = UsedRows(V, F);
  // Used rows keep their order: each chunk numbers its own from the count of
  // the chunks before it.
  constexpr size_t kChunk = size_t{1} << 16;
  const std::vector<size_t> before = core::CountBeforeChunks(n, kChunk, [&](size_t r) { return used[r] != 0; });
  std::vector<int> newIndex(n, -1);
  core::ForEachChunk(n, kChunk, [&](size_t begin, size_t end, size_t k) {
    int next = static_cast<int>(before[k]);
    for (size_t r = begin; r < end; ++r)
      if (used[r]) newIndex[r] = next++;
  });
  VertexMatrix out(static_cast<Eigen::Index>(before.back()), V.cols());
  core::ParallelFor(n, 8192, [&](size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r)
      if (newIndex[r] >= 0) out.row(newIndex[r]) = V.row(static_cast<Eigen::Index>(r));
  });
  FaceMatrix faces(F.rows(), F.cols());
  core::ParallelFor(static_cast<size_t>(F.size()), size_t{1} << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) faces.data()[i] = newIndex[static_cast<size_t>(F.data()[i])];
  });
  NV = std::move(out);
  NF = std::move(faces);
}

void WeldIdenticalRows(VertexMatrix& V, FaceMatrix& F) {
  if (V.cols() != 3 || !FaceIndicesValid(V, F)) return;
  // A soup names every row: the rows are then welded as they are, without
  // the copy that leaves out the rows no face names.
  const bool everyRowNamed = [&] {
    const std::vector<std::uint8_t> named = UsedRows(V, F);
    return std::find(named.begin(), named.end(), std::uint8_t{0}) == named.end();
  }();
  VertexMatrix used;
  FaceMatrix faces;
  if (everyRowNamed) {
    used.swap(V);
    faces.swap(F);
  } else {
    RemoveUnreferenced(V, F, used, faces);
  }
  const auto n = static_cast<size_t>(used.rows());
  std::vector<core::_Vector3<double>> points(n);
  core::ParallelFor(n, 1 << 15, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const auto r = static_cast<Eigen::Index>(i);
      points[i] = core::_Vector3<double>(used(r, 0), used(r, 1), used(r, 2));
    }
  });
  const std::vector<int64_t> rep = core::WeldRepresentatives(points, core::WeldOptions(core::WeldMode::kIdenticalBytes, 0.0));
  std::vector<core::_Vector3<double>>().swap(points);
  if (rep.size() != n) {
    V = std::move(used);
    F = std::move(faces);
    return;
  }
  // Representatives come before the rows they stand for: one pass numbers
  // them in order and sends every other row to its representative's number.
  std::vector<int> newIndex(n);
  Eigen::Index kept = 0;
  for (size_t i = 0; i < n; ++i)
    newIndex[i] = rep[i] == -1 ? static_cast<int>(kept++) : newIndex[static_cast<size_t>(rep[i])];
  VertexMatrix out(kept, 3);
  core::ParallelFor(n, 1 << 15, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (rep[i] == -1) out.row(newIndex[i]) = used.row(static_cast<Eigen::Index>(i));
  });
  core::ParallelFor(static_cast<size_t>(faces.size()), 1 << 15, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) faces.data()[i] = newIndex[static_cast<size_t>(faces.data()[i])];
  });
  V = std::move(out);
  F = std::move(faces);
}

void MergeEqualRows(VertexMatrix& V, FaceMatrix& F) {
  const auto n = static_cast<size_t>(V.rows());
  if (n == 0) return;
  // Each row sorted with its index beside it: the sort moves records in
  // place of chasing indices into the rows (the reader's largest step on a
  // large part). The coordinates compare as doubles (+0 equals -0).
  struct Row {
    double x, y, z;
    uint32_t index;
  };
  std::vector<Row> rows(n);
  core::ParallelFor(n, 1 << 15, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      rows[i] = {V(static_cast<Eigen::Index>(i), 0), V(static_cast<Eigen::Index>(i), 1),
                 V(static_cast<Eigen::Index>(i), 2), static_cast<uint32_t>(i)};
  });
  auto same = [](const Row& a, const Row& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  // The index breaks ties, so the order is total and the result does not
  // depend on how the sort is parallelised; each group of equal rows starts
  // at its lowest index, which it keeps as its value.
  core::ParallelSort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.z != b.z) return a.z < b.z;
    return a.index < b.index;
  });
  Eigen::Index distinct = 1;
  for (size_t s = 1; s < n; ++s) distinct += same(rows[s], rows[s - 1]) ? 0 : 1;
  std::vector<int> newIndex(n);
  VertexMatrix out(distinct, 3);
  Eigen::Index k = -1;
  for (size_t s = 0; s < n; ++s) {
    if (s == 0 || !same(rows[s], rows[s - 1])) {
      ++k;
      out(k, 0) = rows[s].x;
      out(k, 1) = rows[s].y;
      out(k, 2) = rows[s].z;
    }
    newIndex[rows[s].index] = static_cast<int>(k);
  }
  for (Eigen::Index i = 0; i < F.size(); ++i) F.data()[i] = newIndex[static_cast<size_t>(F.data()[i])];
  V = std::move(out);
}

void UniqueFaces(FaceMatrix& F) {
  const auto m = static_cast<size_t>(F.rows());
  if (m == 0) return;
  // Each face's sorted triple with its index beside it, sorted as flat
  // records (as the row merge does) in place of indices into the triples.
  struct Face {
    std::array<int, 3> t;
    uint32_t index;
  };
  std::vector<Face> faces(m);
  core::ParallelFor(m, 1 << 15, [&](size_t begin, size_t end) {
    for (size_t f = begin; f < end; ++f) {
      const auto r = static_cast<Eigen::Index>(f);
      std::array<int, 3> t = {F(r, 0), F(r, 1), F(r, 2)};
      std::sort(t.begin(), t.end());
      faces[f] = {t, static_cast<uint32_t>(f)};
    }
  });
  // The index breaks ties: one total order whatever the sort's scheduling,
  // and each group of equal triples starts at its first face.
  core::ParallelSort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
    return a.t < b.t || (a.t == b.t && a.index < b.index);
  });
  std::vector<uint32_t> keep;
  keep.reserve(m);
  for (size_t s = 0; s < m; ++s)
    if (s == 0 || faces[s].t != faces[s - 1].t) keep.push_back(faces[s].index);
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

/*
 * Welds coincident rows of a vertex matrix and points the faces at the survivors. The weld search
 * gives one entry per row, from which kept rows get consecutive new numbers; the resulting table
 * drives both the row copy and the face rewrite. Both matrices stay untouched when nothing merges.
 */
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/parallel.h"
#include "core/io/mesh_weld.h"

namespace model_ops {

void MergeDuplicateVertices(Eigen::MatrixXd& V, Eigen::MatrixXi& F, double tolerance) {
  const Eigen::Index n = V.rows();
  if (n == 0) return;
  std::vector<core::_Vector3<double>> points(static_cast<std::size_t>(n));
  core::ParallelFor(points.size(), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Eigen::Index r = static_cast<Eigen::Index>(i);
      points[i] = core::_Vector3<double>(V(r, 0), V(r, 1), V(r, 2));
    }
  });
  core::WeldOptions weld;
  // The negated comparison sends a NaN tolerance to the exact mode too; positive infinity is
  // caught by the second test.
  const bool exact = !(tolerance > 0.0) || !std::isfinite(tolerance);
  weld.mode = exact ? core::WeldMode::kExactPosition : core::WeldMode::kRoundedToTolerance;
  weld.tolerance = exact ? 0.0 : tolerance;
  const std::vector<int64_t> rep = core::WeldRepresentatives(points, weld);
  if (rep.size() != points.size()) return;
  // Kept rows in their original order, each chunk numbering its own from the
  // count of the chunks before it; the others take their representative's
  // number (a representative is kept). Faces keep their rows and order here:
  // the dense callers drop collapsed faces themselves where they need to.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const auto rows = static_cast<std::size_t>(n);
  // A negative entry marks a row that stays. Rows A, B, A, C give -1, -1, 0, -1: three rows are
  // kept and remap ends as 0, 1, 0, 2.
  const std::vector<std::size_t> before = core::CountBeforeChunks(rows, kChunk, [&](std::size_t i) { return rep[i] < 0; });
  const auto kept = static_cast<Eigen::Index>(before.back());
  if (kept == n) return;
  std::vector<int> remap(rows);
  core::ForEachChunk(rows, kChunk, [&](std::size_t begin, std::size_t end, std::size_t k) {
    int next = static_cast<int>(before[k]);
    for (std::size_t i = begin; i < end; ++i)
      if (rep[i] < 0) remap[i] = next++;
  });
  Eigen::MatrixXd out(kept, V.cols());
  core::ParallelFor(rows, 8192, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      if (rep[i] < 0) out.row(remap[i]) = V.row(static_cast<Eigen::Index>(i));
  });
  // This loop reads only the numbers of kept rows, which are final by now and not written here, so
  // the chunks may run in any order.
  core::ParallelFor(rows, 8192, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      if (rep[i] >= 0) remap[i] = remap[static_cast<std::size_t>(rep[i])];
  });
  V.swap(out);
  core::ParallelFor(static_cast<std::size_t>(F.rows()), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f)
      for (Eigen::Index c = 0; c < F.cols(); ++c) {
        int& v = F(static_cast<Eigen::Index>(f), c);
        // n is still the row count from before the swap, which is the range the old indices refer
        // to.
        if (v >= 0 && v < n) v = remap[static_cast<std::size_t>(v)];
      }
  });
}

void MergeDuplicateVertices(IglMesh& mesh, double tolerance) { MergeDuplicateVertices(mesh.V, mesh.F, tolerance); }

}  // namespace model_ops

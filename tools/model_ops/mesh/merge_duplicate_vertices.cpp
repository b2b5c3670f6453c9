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
  const bool exact = !(tolerance > 0.0) || !std::isfinite(tolerance);
  weld.mode = exact ? core::WeldMode::kExactPosition : core::WeldMode::kRoundedToTolerance;
  weld.tolerance = exact ? 0.0 : tolerance;
  const std::vector<int64_t> rep = core::WeldRepresentatives(points, weld);
  if (rep.size() != points.size()) return;
  bool merged = false;
  for (int64_t r : rep) merged = merged || r >= 0;
  if (!merged) return;
  // Kept rows in their original order; the others take their
  // representative's number. Faces keep their rows and order here: the dense
  // callers drop collapsed faces themselves where they need to.
  std::vector<int> remap(static_cast<std::size_t>(n));
  Eigen::Index kept = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (rep[static_cast<std::size_t>(i)] < 0) remap[static_cast<std::size_t>(i)] = static_cast<int>(kept++);
  }
  Eigen::MatrixXd out(kept, V.cols());
  for (Eigen::Index i = 0; i < n; ++i) {
    if (rep[static_cast<std::size_t>(i)] < 0) out.row(remap[static_cast<std::size_t>(i)]) = V.row(i);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    const int64_t r = rep[static_cast<std::size_t>(i)];
    if (r >= 0) remap[static_cast<std::size_t>(i)] = remap[static_cast<std::size_t>(r)];
  }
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

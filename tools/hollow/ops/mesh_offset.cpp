#include "tools/hollow/ops/mesh_offset.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/geometry/iso_grid.h"
#include "core/parallel.h"
#include "framework/tool_logger.h"
#include "tools/shared/winding_tree.h"

namespace hollow_ops {

namespace {

// Signed distance within `band` (NaN beyond it): the distance to the nearest
// triangle, signed by the winding number (inside negative). Near |w| = 1/2 the
// sign is softened to 1 - 2|w| so that open or self-overlapping regions do not
// jump between +d and -d.
double BandedSignedDistance(const model_ops::FastWindingNumberBVH& tree, const std::array<double, 3>& q,
                            double band, float accuracy) {
  const double best = model_ops::WindingTreeNearest(tree, Eigen::RowVector3d(q[0], q[1], q[2]), band * band);
  const double d = std::sqrt(best);
  if (!(d < band)) return std::numeric_limits<double>::quiet_NaN();
  const float w = model_ops::FastWindingNumber(tree, accuracy, static_cast<float>(q[0]), static_cast<float>(q[1]),
                                               static_cast<float>(q[2]));
  float s = 1.0f - 2.0f * std::fabs(w);
  if (std::fabs(s) > 0.6f) s = s > 0 ? 1.0f : -1.0f;
  return d * static_cast<double>(s);
}

}  // namespace

int MeshOffset(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
               ModelConvert::VertexMatrix& V_out, ModelConvert::FaceMatrix& F_out, int density, bool inward,
               float offset, float accuracy) {
  vx_logger::LogInfo("MeshOffset: algorithm begins");
  if (!(offset >= 0) || !std::isfinite(offset)) {
    vx_logger::LogError("ModelOffset: offset must be non-negative");
    return -10;
  }
  vx_logger::LogInfo("MeshOffset: construct voxel grid");
  std::array<double, 3> lo{{0, 0, 0}}, hi{{0, 0, 0}};
  double L = 0;
  for (int axis = 0; axis < 3; ++axis) {
    // An empty mesh has no extent, which ends as a flat part.
    double e = 0;
    if (V.rows() > 0 && V.cols() == 3) {
      lo[axis] = V.col(axis).minCoeff();
      hi[axis] = V.col(axis).maxCoeff();
      e = hi[axis] - lo[axis];
    }
    if (!(static_cast<double>(offset) < 0.5 * e)) {
      vx_logger::LogError("ModelOffset: offset is too large");
      return -8;
    }
    if (e > L) L = e;
  }
  core::IsoGrid grid;
  if (!core::MakeIsoGrid(lo, hi, density, kMaxOffsetGridPoints, grid)) {
    vx_logger::LogError("ModelOffset: density is too small");
    return -11;
  }

  vx_logger::LogInfo("MeshOffset: pre-compute");
  model_ops::FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(V, F, 2, tree);

  vx_logger::LogInfo("MeshOffset: compute inner space");
  const double band = static_cast<double>(static_cast<float>(4.0 * L / static_cast<double>(density) + offset));
  const std::int64_t count = grid.PointCount();
  std::vector<double> field(static_cast<std::size_t>(count));
  const std::int64_t plane = std::int64_t(grid.nx) * grid.ny;
  core::ParallelFor(
      static_cast<std::size_t>(count), 1024,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const std::int64_t k = static_cast<std::int64_t>(i);
          const int x = int(k % grid.nx), y = int((k / grid.nx) % grid.ny), z = int(k / plane);
          field[i] = BandedSignedDistance(tree, grid.Point(x, y, z), band, accuracy);
        }
      },
      1000);
  // Nothing determined means no surface near any sample: all outside.
  core::FloodFillScanOrder(field, band);

  vx_logger::LogInfo("MeshOffset: generate inner wall");
  const double iso = inward ? static_cast<double>(-offset) : static_cast<double>(offset);
  std::vector<double> vertices;
  std::vector<std::int32_t> triangles;
  core::ExtractIsoSurface(grid, field, iso, vertices, triangles);
  V_out.resize(static_cast<Eigen::Index>(vertices.size() / 3), 3);
  for (Eigen::Index r = 0; r < V_out.rows(); ++r)
    for (int c = 0; c < 3; ++c) V_out(r, c) = vertices[std::size_t(r) * 3 + c];
  F_out.resize(static_cast<Eigen::Index>(triangles.size() / 3), 3);
  for (Eigen::Index r = 0; r < F_out.rows(); ++r)
    for (int c = 0; c < 3; ++c) F_out(r, c) = triangles[std::size_t(r) * 3 + c];
  vx_logger::LogInfo("MeshOffset: end of algorithm");
  return 0;
}

}  // namespace hollow_ops

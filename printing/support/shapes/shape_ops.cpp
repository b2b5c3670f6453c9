/*
 * Places and measures a mesh held in a shape's V and F. The moves rewrite V alone and do nothing
 * when it has no rows; translate_column and move_column_mean_to carry out the per-axis calls of
 * the header. The bounding box is taken from V at the first request and then kept, and both loops
 * search V at its heights. Finish placing the shape before asking for the box or a loop.
 */
#include <algorithm>
#include <cmath>

#include "framework/tool_logger.h"
#include "printing/support/shapes/shape.h"

namespace vx {
namespace geometries {

bool shape::is_empty() const {
  if (V.rows() > 0 && F.rows() > 0) return false;
  vx_logger::Log(spdlog::level::debug,
                 fmt::format("size of V = {}, size of F = {}", V.rows(), F.rows()), "shape::is_empty");
  return true;
}

void shape::transform(const Eigen::Matrix4d& M) {
  if (V.rows() == 0) return;
  Eigen::MatrixXd work(V.rows(), 4);
  work.leftCols(3) = V;
  work.col(3).setOnes();
  // Vertices are rows here, so M * p becomes the row p times M transposed. The column of ones lets
  // the translation act: with M(0, 3) = 5 in an otherwise identity matrix, 5 is added to x.
  const Eigen::MatrixXd product = work * M.transpose();
  V = product.leftCols(3);
}

void shape::transform_transposed(const Eigen::Matrix4d& M) {
  if (V.rows() == 0) return;
  Eigen::MatrixXd work(V.rows(), 4);
  work.leftCols(3) = V;
  work.col(3).setOnes();
  const Eigen::MatrixXd product = work * M;
  V = product.leftCols(3);
}

void shape::transform_row_major(const double m[16]) {
  Eigen::Matrix4d M;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) M(r, c) = m[4 * r + c];
  transform(M);
}

void shape::translate_column(int column, double d) {
  if (V.rows() > 0) V.col(column).array() += d;
}

Eigen::Vector3d shape::get_center() const {
  if (V.rows() == 0 || V.cols() != 3) return Eigen::Vector3d::Zero();
  return V.colwise().mean().transpose();
}

void shape::move_center_to(const Eigen::Vector3d& p) {
  if (V.rows() == 0) return;
  const Eigen::Vector3d offset = p - get_center();
  V.rowwise() += offset.transpose();
}

void shape::move_column_mean_to(int column, double value) {
  if (V.rows() == 0) return;
  V.col(column).array() += value - V.col(column).mean();
}

void shape::move_bottom_to(double z) {
  if (V.rows() == 0) return;
  V.col(2).array() += z - V.col(2).minCoeff();
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> shape::get_bounding_box() {
  const bool minUnset = bbox_min == Eigen::Vector3d(DBL_MAX, DBL_MAX, DBL_MAX);
  const bool maxUnset = bbox_max == Eigen::Vector3d(-DBL_MAX, -DBL_MAX, -DBL_MAX);
  if ((minUnset || maxUnset) && V.cols() == 3) {
    if (V.rows() == 0) {
      bbox_min.setZero();
      bbox_max.setZero();
    } else {
      bbox_min = V.colwise().minCoeff().transpose();
      bbox_max = V.colwise().maxCoeff().transpose();
    }
  }
  return {bbox_min, bbox_max};
}

std::vector<Eigen::Vector3d> shape::cap_loop(double height) const {
  // Above magnitude 1 neighbouring doubles lie at least 2^-52 apart and the comparison is strict,
  // so only z values equal to the height match there.
  constexpr double kTolerance = 2.220446049250313e-16;  // 2^-52
  std::vector<Eigen::Vector3d> pts;
  for (Eigen::Index i = 0; i < V.rows(); ++i)
    if (std::fabs(V(i, 2) - height) < kTolerance) pts.emplace_back(V.row(i).transpose());
  if (pts.empty()) return pts;
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  for (const auto& p : pts) c += p;
  c /= double(pts.size());
  // A stable sort keeps points on one ray in vertex order, so the result
  // does not depend on the sort's internals.
  std::stable_sort(pts.begin(), pts.end(), [&c](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    // atan2 rises from -pi to pi, so the loop starts next to the -x direction: about a mean of (0,
    // 0) the order is (-1, -1), (1, -1), (1, 1), (-1, 1).
    return std::atan2(a.y() - c.y(), a.x() - c.x()) < std::atan2(b.y() - c.y(), b.x() - c.x());
  });
  return pts;
}

std::vector<Eigen::Vector3d> shape::get_bottom_loop() { return cap_loop(get_bounding_box().first.z()); }

std::vector<Eigen::Vector3d> shape::get_top_loop() { return cap_loop(get_bounding_box().second.z()); }

void shape::flip_faces() {
  if (F.cols() >= 3) F.col(1).swap(F.col(2));
}

}  // namespace geometries
}  // namespace vx

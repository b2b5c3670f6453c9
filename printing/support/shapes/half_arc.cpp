/*
 * Builds a slab under a parabolic arch. generate() checks its inputs, build_front_face() samples
 * the parabola into a triangle fan, the back face is a copy shifted along y, and close_band()
 * joins both with side triangles and writes V and F. The steps depend on this order, since the
 * later ones read the matrices filled before them.
 */
#include "printing/support/shapes/half_arc.h"

#include <cmath>

#include <Eigen/QR>

#include "framework/tool_logger.h"

namespace vx {
namespace geometries {

void half_arc::generate() {
  if (p1.x() >= p2.x()) {
    vx_logger::Log(spdlog::level::err,
                   fmt::format("p1 is equal or on the right side to p2, do nothing. p1: {}, {}, {}; p2: {}, {}, {}",
                               p1.x(), p1.y(), p1.z(), p2.x(), p2.y(), p2.z()),
                   "half_arc::half_arc");
    return;
  }
  if (p1.z() >= p3.z()) {
    vx_logger::Log(spdlog::level::err,
                   fmt::format("p1 higher than p3, do nothing. p1: {}, {}, {}; p3: {}, {}, {}", p1.x(), p1.y(),
                               p1.z(), p3.x(), p3.y(), p3.z()),
                   "half_arc::half_arc");
    return;
  }
  // NaN makes the two comparisons above false, so the finite test has to catch it here.
  if (segments == 0 || segments > kMaxSegments || !p1.allFinite() || !p2.allFinite() || !p3.allFinite() ||
      !std::isfinite(thickness)) {
    vx_logger::Log(spdlog::level::err, fmt::format("invalid arch: segments {}, thickness {}", segments, thickness),
                   "half_arc::half_arc");
    return;
  }
  build_front_face();
  vx_logger::Log(spdlog::level::info,
                 fmt::format("p1: {}, {}, {}; p2: {}, {}, {}; p3: {}, {}, {}; thickness: {}; segments: {}", p1.x(),
                             p1.y(), p1.z(), p2.x(), p2.y(), p2.z(), p3.x(), p3.y(), p3.z(), thickness, segments),
                 "half_arc::generate");
  // This flip comes before F_back is copied, and close_band() flips F_back again, so the two faces
  // end up wound in opposite ways.
  F_front.col(1).swap(F_front.col(2));
  V_back = V_front;
  V_back.col(1).array() += thickness;
  F_back = F_front.array() + static_cast<int>(V_front.rows());
  close_band();
}

void half_arc::build_front_face() {
  const Eigen::Index s = segments;
  V_front.resize(s + 2, 3);
  F_front.resize(s, 3);
  Eigen::Matrix3d A;
  Eigen::Vector3d z;
  // Solves for a, b, c with one row per point; z must keep the same order p1, p3, p2. Feet at x =
  // 0 and 10 with z = 0 and a top at x = 5, z = 5 give -0.2, 2 and 0.
  A << p1.x() * p1.x(), p1.x(), 1, p3.x() * p3.x(), p3.x(), 1, p2.x() * p2.x(), p2.x(), 1;
  z << p1.z(), p3.z(), p2.z();
  const Eigen::Vector3d abc = A.colPivHouseholderQr().solve(z);
  V_front.row(0) = p1.transpose();
  for (Eigen::Index i = 0; i <= s; ++i) {
    const double t = double(i) / double(s);
    const double x = (1 - t) * p1.x() + t * p2.x();
    V_front.row(i + 1) << x, p1.y(), (abc[0] * x) * x + abc[1] * x + abc[2];
  }
  for (Eigen::Index i = 0; i < s; ++i) F_front.row(i) << 0, int(i + 1), int(i + 2);
}

void half_arc::close_band() {
  const int n = static_cast<int>(V_front.rows());
  F_back.col(1).swap(F_back.col(2));
  Eigen::MatrixXi S(4 * n - 2, 3);
  for (int i = 0; i <= n - 2; ++i) {
    S.row(4 * i + 0) << i, n + i, i + 1;
    S.row(4 * i + 1) << n + i, n + i + 1, i + 1;
    S.row(4 * i + 2) << i + 1, n + i + 1, n + i;
    S.row(4 * i + 3) << n + i + 1, i + 1, n + i;
  }
  S.col(1).swap(S.col(2));
  // Written after the column swap so that this quad, which closes the chord from p1 to p2, keeps
  // the winding given.
  S.row(4 * n - 4) << 0, n, 2 * n - 1;
  S.row(4 * n - 3) << 0, 2 * n - 1, n - 1;
  V.resize(2 * n, 3);
  V << V_front, V_back;
  F.resize(F_front.rows() + F_back.rows() + S.rows(), 3);
  F << F_front, F_back, S;
}

}  // namespace geometries
}  // namespace vx

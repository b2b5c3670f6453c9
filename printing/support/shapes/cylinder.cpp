/*
 * Fills V and F with a cylinder or cone frustum about the origin. V holds ring 1, then ring 2,
 * then the cap centres; the face rows index this layout, walls first, then cap 1 and cap 2.
 */
#include "printing/support/shapes/cylinder.h"

#include <algorithm>
#include <cmath>

#include "framework/tool_logger.h"

namespace vx {
namespace geometries {

void cylinder::generate() {
  auto logger = vx_logger::get_logger(true);
  const int n = std::max(0, segments);
  const int c1 = cap1 ? 1 : 0;
  const int c2 = cap2 ? 1 : 0;
  const Eigen::Index rows = 2 * Eigen::Index(n) + c1 + c2;
  V.resize(rows, 3);
  F.resize(2 * Eigen::Index(n) + Eigen::Index(n) * (c1 + c2), 3);
  const double h = height * 0.5;
  if (n == 4) {
    // The square's sides run parallel to the axes.
    const double a = r1 * 1.4142135623730951 * 0.5;
    const double b = r2 * 1.4142135623730951 * 0.5;
    V.row(0) << a, a, h;
    V.row(1) << -a, a, h;
    V.row(2) << -a, -a, h;
    V.row(3) << a, -a, h;
    V.row(4) << b, b, -h;
    V.row(5) << -b, b, -h;
    V.row(6) << -b, -b, -h;
    V.row(7) << b, -b, -h;
  } else {
    for (int i = 0; i < n; ++i) {
      const double theta = (i * 6.283185307179586) / n;
      const double c = std::cos(theta), s = std::sin(theta);
      V.row(i) << r1 * c, r1 * s, h;
      V.row(n + i) << r2 * c, r2 * s, -h;
    }
  }
  const Eigen::Index last = rows - 1;
  if (cap1) V.row(last) << 0, 0, h;
  // Cap 1's centre takes the final row, so with both caps it follows cap 2's: for n = 8 there are
  // 18 rows, cap 2 at 16 and cap 1 at 17.
  const Eigen::Index centre2 = cap1 ? rows - 2 : rows - 1;
  if (cap2) V.row(centre2) << 0, 0, -h;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    F.row(i) << i, n + i, j;
    F.row(n + i) << n + i, n + j, j;
    if (cap1) F.row(2 * n + i) << i, j, static_cast<int>(last);
    if (cap2) F.row(2 * n + n * c1 + i) << n + j, n + i, static_cast<int>(centre2);
  }
  if (logger)
    vx_logger::Log(spdlog::level::trace,
                   fmt::format("Generated cylinder with {} vertices and {} faces", V.rows(), F.rows()), "cylinder");
}

}  // namespace geometries
}  // namespace vx

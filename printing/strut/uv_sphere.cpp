/*
 * Fills V and F from the top pole in row 0 through the rings downwards to the bottom pole in the
 * last row; faces index those rows, so both layouts must change together.
 */
#include "printing/strut/uv_sphere.h"

#include <cmath>

#include "framework/tool_logger.h"

namespace vx {
namespace geometries {

bool uv_sphere::ValidArguments(int s, int t) { return s == 0 || (s >= 1 && t >= 2); }

void uv_sphere::generate() {
  const int s = slices, t = stacks;
  vx_logger::Logf(spdlog::level::info, "Generating UV sphere with {} slices and {} stacks, radius {}", s, t, radius);
  if (!ValidArguments(s, t)) {
    V.resize(0, 3);
    F.resize(0, 3);
    return;
  }
  // With s = 4 and t = 3: 4 * 2 + 2 = 10 vertices and 4 * 4 = 16 faces.
  const Eigen::Index n = s == 0 ? 2 : Eigen::Index(s) * (t - 1) + 2;
  const Eigen::Index m = s == 0 ? 0 : Eigen::Index(2 * t - 2) * s;
  V.resize(n, 3);
  F.resize(m, 3);
  const Eigen::Vector3d up(0.0, radius, 0.0);
  V.row(0) = (center + up).transpose();
  if (s > 0) {
    for (int i = 0; i <= t - 2; ++i) {
      const double phi = static_cast<double>(i + 1) * 3.141592653589793 / t;
      for (int j = 0; j < s; ++j) {
        const double theta = j * 6.283185307179586 / s;
        V.row(1 + Eigen::Index(i) * s + j) << center.x() + radius * std::sin(phi) * std::cos(theta),
            center.y() + radius * std::cos(phi), center.z() + radius * std::sin(phi) * std::sin(theta);
      }
    }
  }
  V.row(n - 1) = (center - up).transpose();
  if (s > 0) {
    const int last = static_cast<int>(n - 1);
    // Vertices before the last ring, not counting the pole; 0 when t = 2, where both caps share
    // one ring.
    const int u = (t - 2) * s;
    for (int j = 0; j < s; ++j) {
      F.row(j) << 0, 1 + (j + 1) % s, 1 + j;
      F.row(s + j) << last, u + 1 + j, u + 1 + (j + 1) % s;
    }
    for (int h = 0; h <= t - 3; ++h) {
      const int a = 1 + h * s, b = 1 + (h + 1) * s;
      for (int j = 0; j < s; ++j) {
        // The caps fill the first 2s rows and each band the next 2s: with s = 4, band 1 starts at
        // row 16.
        const Eigen::Index row = Eigen::Index(s) * (2 + 2 * h) + 2 * j;
        F.row(row) << a + j, a + (j + 1) % s, b + (j + 1) % s;
        F.row(row + 1) << b + (j + 1) % s, b + j, a + j;
      }
    }
  }
  vx_logger::LogInfo("UV sphere generated");
}

}  // namespace geometries
}  // namespace vx

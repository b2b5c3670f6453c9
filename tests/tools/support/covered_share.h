// Share of a part's downward surface (faces whose normal has z < -0.5) that
// lies within `reach` of one of `tips`, sampled by area with a fixed seed.
// Sample points below `floorZ` (on the platform) are not counted.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/mesh/mesh.h"

namespace support_coverage {

inline double CoveredShare(const core::Mesh& part, const std::vector<core::_Vector3<double>>& tips, double reach,
                           double floorZ = -std::numeric_limits<double>::infinity()) {
  using V3 = core::_Vector3<double>;
  const auto& v = part.GetVertices();
  const auto& f = part.GetFaces();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double total = 0, covered = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const V3 a = v[f[i]], b = v[f[i + 1]], c = v[f[i + 2]];
    const V3 n = (b - a).Cross(c - a);
    const double area = 0.5 * n.Length();
    if (area <= 0 || n.z / (2 * area) >= -0.5) continue;
    const int samples = std::max(1, static_cast<int>(std::ceil(area / 0.05)));
    for (int k = 0; k < samples; ++k) {
      double r1 = unit(random), r2 = unit(random);
      if (r1 + r2 > 1) r1 = 1 - r1, r2 = 1 - r2;
      const V3 p = a + (b - a) * r1 + (c - a) * r2;
      if (p.z < floorZ) continue;
      total += area / samples;
      if (std::any_of(tips.begin(), tips.end(), [&](const V3& t) { return (t - p).Length() <= reach; }))
        covered += area / samples;
    }
  }
  return total > 0 ? covered / total : 1.0;
}

}  // namespace support_coverage

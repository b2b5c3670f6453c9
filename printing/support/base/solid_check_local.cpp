/*
 * Packs each triangle's three directed edges into 64-bit keys and sorts them, so that repeated
 * edges sit side by side and each reversed partner is found by binary search.
 */
#include "printing/support/base/solid_check_local.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace printing {

bool IsSoundSolid(const core::Mesh& mesh) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  if (f.empty() || f.size() % 3 != 0) return false;
  for (const auto& p : v)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  std::vector<uint64_t> edges;
  edges.reserve(f.size());
  auto key = [](int32_t a, int32_t b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); };
  double volume = 0;
  for (std::size_t i = 0; i < f.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      const int32_t a = f[i + k], b = f[i + (k + 1) % 3];
      if (a < 0 || b < 0 || a >= int32_t(v.size()) || b >= int32_t(v.size()) || a == b) return false;
      edges.push_back(key(a, b));
    }
    const auto &a = v[f[i]], &b = v[f[i + 1]], &c = v[f[i + 2]];
    // Adds six times the signed volume of the tetrahedron to the origin; only the sign of the sum
    // matters, so it is not divided.
    volume += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i + 1 < edges.size() && edges[i + 1] == edges[i]) return false;
    // Swapping the halves gives the opposite edge's key: (1, 2) becomes (2, 1).
    const uint64_t reversed = (edges[i] << 32) | (edges[i] >> 32);
    if (!std::binary_search(edges.begin(), edges.end(), reversed)) return false;
  }
  return volume > 0;
}

}  // namespace printing

#include "core/ldni/mesh_solid_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/parallel_sort.h>

#include "core/mesh.h"
#include "core/parallel.h"

namespace core {

bool IsSolidMesh(const Mesh& mesh) {
  const std::vector<Vector3d>& v = mesh.GetVertices();
  const std::vector<std::int32_t>& f = mesh.GetFaces();
  if (f.empty() || f.size() % 3 != 0) return false;
  for (const Vector3d& p : v) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  const auto vertexCount = static_cast<std::int64_t>(v.size());
  std::vector<std::uint64_t> directed(f.size());
  double volume = 0.0;
  for (std::size_t i = 0; i < f.size(); i += 3) {
    const std::int32_t a = f[i], b = f[i + 1], c = f[i + 2];
    if (a < 0 || b < 0 || c < 0 || a >= vertexCount || b >= vertexCount || c >= vertexCount) return false;
    if (a == b || b == c || c == a) return false;
    const Vector3d &pa = v[static_cast<std::size_t>(a)], &pb = v[static_cast<std::size_t>(b)],
                   &pc = v[static_cast<std::size_t>(c)];
    volume += pa.x * (pb.y * pc.z - pb.z * pc.y) - pa.y * (pb.x * pc.z - pb.z * pc.x) +
              pa.z * (pb.x * pc.y - pb.y * pc.x);
    const std::int32_t corner[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
      directed[i + static_cast<std::size_t>(k)] = (static_cast<std::uint64_t>(corner[k]) << 32) |
                                                 static_cast<std::uint32_t>(corner[(k + 1) % 3]);
    }
  }
  if (!(volume > 0.0)) return false;
  {
    ParallelScope scope;
    tbb::parallel_sort(directed.begin(), directed.end());
  }
  for (std::size_t i = 0; i < directed.size(); ++i) {
    if (i + 1 < directed.size() && directed[i] == directed[i + 1]) return false;
    const std::uint64_t reversed = (directed[i] << 32) | (directed[i] >> 32);
    if (!std::binary_search(directed.begin(), directed.end(), reversed)) return false;
  }
  return true;
}

}  // namespace core

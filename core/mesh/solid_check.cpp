#include "core/mesh/solid_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/parallel.h"

namespace core {

namespace {

bool IsFinite(const Mesh::Vector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

SolidCheck CheckSolid(const Mesh& mesh) {
  SolidCheck r;
  const auto& verts = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const std::size_t faceCount = faces.size() / 3;
  r.faceCount = faceCount;
  for (const auto& p : verts)
    if (!IsFinite(p)) {
      r.finite = false;
      break;
    }
  const auto vertexCount = static_cast<int64_t>(verts.size());
  for (std::size_t i = 0; i < 3 * faceCount; ++i)
    if (faces[i] < 0 || faces[i] >= vertexCount) {
      r.finite = false;
      r.closed = r.manifold = r.oriented = false;
      return r;
    }
  if (faceCount == 0) return r;

  // Every half-edge is filed under its smaller vertex as (larger vertex << 1 |
  // direction), direction 1 when it runs from the larger to the smaller end.
  // Counting sort by the smaller vertex keeps this linear; each vertex's short
  // list is then sorted so that both directions of one edge sit together.
  // 32-bit positions halve the memory traffic; no mesh of int32 indices
  // comes near 2^32 half-edges in practice, and one that does is refused.
  if (3 * faceCount >= 0xFFFFFFFFull) {
    r.closed = r.manifold = r.oriented = false;
    return r;
  }
  std::vector<uint32_t> start(verts.size() + 1, 0);
  for (std::size_t f = 0; f < faceCount; ++f)
    for (int k = 0; k < 3; ++k) {
      const int32_t a = faces[3 * f + k], b = faces[3 * f + (k + 1) % 3];
      ++start[std::min(a, b) + 1];
    }
  for (std::size_t v = 0; v < verts.size(); ++v) start[v + 1] += start[v];
  std::vector<uint32_t> entries(3 * faceCount);
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t f = 0; f < faceCount; ++f) {
    const int32_t* c = &faces[3 * f];
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) r.manifold = false;
    for (int k = 0; k < 3; ++k) {
      const int32_t a = c[k], b = c[(k + 1) % 3];
      const int32_t lo = std::min(a, b), hi = std::max(a, b);
      entries[fill[lo]++] = (static_cast<uint32_t>(hi) << 1) | (a > b ? 1u : 0u);
    }
  }
  fill = std::vector<uint32_t>();

  // Vertices in fixed blocks, each block's verdict in its own slot, so the
  // result does not depend on how the loop is split.
  constexpr std::size_t kBlock = 4096;
  enum : uint8_t { kOpen = 1, kNonManifold = 2, kMisoriented = 4 };
  const std::size_t vertexBlocks = (verts.size() + kBlock - 1) / kBlock;
  std::vector<uint8_t> blockFlags(vertexBlocks, 0);
  ParallelFor(vertexBlocks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t block = begin; block < end; ++block) {
      uint8_t flags = 0;
      const std::size_t vEnd = std::min(verts.size(), (block + 1) * kBlock);
      for (std::size_t v = block * kBlock; v < vEnd; ++v) {
        const auto first = entries.begin() + start[v], last = entries.begin() + start[v + 1];
        if (last - first > 16) {
          std::sort(first, last);
        } else {
          // A vertex files a handful of half-edges: insertion sort beats std::sort.
          for (auto it = first + (first != last); it < last; ++it) {
            const uint32_t x = *it;
            auto j = it;
            for (; j != first && *(j - 1) > x; --j) *j = *(j - 1);
            *j = x;
          }
        }
        for (auto it = first; it != last;) {
          const uint32_t other = *it >> 1;
          int forward = 0, backward = 0;
          for (; it != last && (*it >> 1) == other; ++it) ++((*it & 1u) ? backward : forward);
          if (forward == 0 || backward == 0) flags |= kOpen;
          if (forward + backward != 2) flags |= kNonManifold;
          if (forward > 1 || backward > 1) flags |= kMisoriented;
        }
      }
      blockFlags[block] = flags;
    }
  }, 4);
  for (uint8_t flags : blockFlags) {
    if (flags & kOpen) r.closed = false;
    if (flags & kNonManifold) r.manifold = false;
    if (flags & kMisoriented) r.oriented = false;
  }

  // Sum of tetrahedra against a point near the mesh keeps the terms small;
  // partial sums over fixed blocks of faces, added in block order.
  const Mesh::Vector3 origin = verts[faces[0]];
  const std::size_t faceBlocks = (faceCount + kBlock - 1) / kBlock;
  std::vector<double> partial(faceBlocks, 0.0);
  ParallelFor(faceBlocks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t block = begin; block < end; ++block) {
      double sum = 0.0;
      const std::size_t fEnd = std::min(faceCount, (block + 1) * kBlock);
      for (std::size_t f = block * kBlock; f < fEnd; ++f) {
        const int32_t* c = &faces[3 * f];
        const Mesh::Vector3 p = verts[c[0]] - origin, q = verts[c[1]] - origin, t = verts[c[2]] - origin;
        sum += p.x * (q.y * t.z - q.z * t.y) - p.y * (q.x * t.z - q.z * t.x) + p.z * (q.x * t.y - q.y * t.x);
      }
      partial[block] = sum;
    }
  }, 4);
  double volume = 0.0;
  for (double sum : partial) volume += sum;
  r.signedVolume = volume / 6.0;
  if (!std::isfinite(r.signedVolume)) r.finite = false;
  return r;
}

}  // namespace core

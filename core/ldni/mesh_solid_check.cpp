#include "core/ldni/mesh_solid_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh.h"
#include "core/parallel.h"
#include "core/uninitialised_allocator.h"

namespace core {

namespace {

constexpr std::size_t kChunk = 1 << 14;

}  // namespace

bool IsSolidMesh(const Mesh& mesh) {
  const std::vector<Vector3d>& v = mesh.GetVertices();
  const std::vector<std::int32_t>& f = mesh.GetFaces();
  if (f.empty() || f.size() % 3 != 0) return false;
  const std::size_t faceCount = f.size() / 3;
  const auto vertexCount = static_cast<std::int64_t>(v.size());
  std::atomic<bool> bad{false};

  ParallelFor(v.size(), kChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y) || !std::isfinite(v[i].z)) bad = true;
    }
  });
  if (bad) return false;

  std::vector<double> volume((faceCount + kChunk - 1) / kChunk, 0.0);
  // Volume partial sums per fixed chunk, added in chunk order: the same total
  // at every thread count. Every directed edge is also counted at its lower
  // vertex, to bucket the edges by vertex below.
  std::vector<std::atomic<std::uint32_t>> degree(v.size() + 1);
  ParallelFor(volume.size(), 1, [&](std::size_t chunkBegin, std::size_t chunkEnd) {
    for (std::size_t chunk = chunkBegin; chunk < chunkEnd; ++chunk) {
      double sum = 0.0;
      const std::size_t last = std::min(faceCount, (chunk + 1) * kChunk);
      for (std::size_t face = chunk * kChunk; face < last; ++face) {
        const std::int32_t c[3] = {f[3 * face], f[3 * face + 1], f[3 * face + 2]};
        bool valid = true;
        for (int k = 0; k < 3; ++k) valid = valid && c[k] >= 0 && c[k] < vertexCount;
        if (!valid || c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) {
          bad = true;
          return;
        }
        const Vector3d &a = v[static_cast<std::size_t>(c[0])], &b = v[static_cast<std::size_t>(c[1])],
                       &d = v[static_cast<std::size_t>(c[2])];
        sum += a.x * (b.y * d.z - b.z * d.y) - a.y * (b.x * d.z - b.z * d.x) + a.z * (b.x * d.y - b.y * d.x);
        for (int k = 0; k < 3; ++k) {
          const std::int32_t low = std::min(c[k], c[(k + 1) % 3]);
          degree[static_cast<std::size_t>(low) + 1].fetch_add(1, std::memory_order_relaxed);
        }
      }
      volume[chunk] = sum;
    }
  }, 2);
  if (bad) return false;
  double total = 0.0;
  for (double part : volume) total += part;
  if (!(total > 0.0)) return false;

  // Each directed edge as (high vertex, direction bit) in the bucket of its
  // low vertex. A closed 2-manifold with consistent orientation lists every
  // edge exactly twice, once in each direction: a sorted bucket holds pairs
  // that differ only in the direction bit.
  std::vector<std::uint32_t> first(v.size() + 1, 0);
  for (std::size_t i = 1; i <= v.size(); ++i) first[i] = first[i - 1] + degree[i].load(std::memory_order_relaxed);
  std::vector<std::atomic<std::uint32_t>>& fill = degree;
  for (std::size_t i = 0; i < v.size(); ++i) fill[i].store(first[i], std::memory_order_relaxed);
  // Sized without being written: every entry is filled below.
  std::vector<std::uint64_t, UninitialisedAllocator<std::uint64_t>> ends(first.back());
  ParallelFor(faceCount, kChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t face = begin; face < end; ++face) {
      for (int k = 0; k < 3; ++k) {
        const auto from = static_cast<std::uint32_t>(f[3 * face + static_cast<std::size_t>(k)]);
        const auto to = static_cast<std::uint32_t>(f[3 * face + static_cast<std::size_t>((k + 1) % 3)]);
        const std::uint32_t low = std::min(from, to), high = std::max(from, to);
        const std::uint32_t at = fill[low].fetch_add(1, std::memory_order_relaxed);
        ends[at] = (static_cast<std::uint64_t>(high) << 1) | (from < to ? 0u : 1u);
      }
    }
  });
  ParallelFor(v.size(), kChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t vertex = begin; vertex < end && !bad; ++vertex) {
      const auto b = ends.begin() + first[vertex], e = ends.begin() + first[vertex + 1];
      if ((e - b) % 2 != 0) {
        bad = true;
        break;
      }
      // Buckets mostly hold a few entries (twice the edges at their lower
      // vertex); a high-valence vertex takes the general sort.
      if (e - b > 32) {
        std::sort(b, e);
      } else {
        for (auto it = b + 1; it < e; ++it) {
          const std::uint64_t value = *it;
          auto at = it;
          for (; at != b && *(at - 1) > value; --at) *at = *(at - 1);
          *at = value;
        }
      }
      for (auto it = b; it != e; it += 2) {
        if ((*it & 1u) != 0 || it[1] != (*it | 1u)) {
          bad = true;
          break;
        }
      }
    }
  });
  return !bad;
}

}  // namespace core

#include "core/mesh/solid_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "core/base/uninitialised_allocator.h"

namespace core {

namespace {

bool IsFinite(const Mesh::Vector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

SolidCheck CheckSolid(const Mesh& mesh) {
  SolidCheck r;
  const auto& verts = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const std::size_t faceCount = faces.size() / 3;
  const std::size_t vertexCount = verts.size();
  r.faceCount = faceCount;

  // Vertices and faces in fixed blocks, each block's verdict or partial sum
  // in its own slot, so that no result depends on how a loop is split.
  constexpr std::size_t kBlock = 4096;
  const std::size_t vertexBlocks = (vertexCount + kBlock - 1) / kBlock;
  const std::size_t faceBlocks = (faceCount + kBlock - 1) / kBlock;
  const auto limit = static_cast<int64_t>(vertexCount);
  auto allFinite = [&]() {
    std::vector<uint8_t> bad(vertexBlocks, 0);
    ParallelFor(vertexBlocks, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t block = begin; block < end; ++block)
        for (std::size_t v = block * kBlock, vEnd = std::min(vertexCount, v + kBlock); v < vEnd && !bad[block]; ++v)
          bad[block] = !IsFinite(verts[v]);
    }, 4);
    return std::find(bad.begin(), bad.end(), 1) == bad.end();
  };
  auto badIndices = [&]() {
    r.finite = false;
    r.closed = r.manifold = r.oriented = false;
    return r;
  };
  if (faceCount == 0) {
    r.finite = allFinite();
    return r;
  }

  // Every half-edge is filed under its smaller vertex as (larger vertex << 1 |
  // direction), direction 1 when it runs from the larger to the smaller end;
  // each vertex's short list is then sorted so that both directions of one
  // edge sit together. The filing is a counting sort in two levels, both in
  // parallel: by block of the smaller vertex (each block of faces places its
  // half-edges at offsets counted beforehand), then, per vertex block, by the
  // vertex itself. Only which half-edges a vertex files matters, not their
  // order, so the verdicts are those of any other filing. 32-bit positions:
  // no mesh of int32 indices comes near 2^32 half-edges in practice, and one
  // that does is refused.
  if (3 * faceCount >= 0xFFFFFFFFull) {
    std::vector<uint8_t> bad(faceBlocks, 0);
    ParallelFor(faceBlocks, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t block = begin; block < end; ++block)
        for (std::size_t i = 3 * block * kBlock, iEnd = 3 * std::min(faceCount, (block + 1) * kBlock); i < iEnd; ++i)
          bad[block] |= faces[i] < 0 || faces[i] >= limit;
    }, 4);
    if (std::find(bad.begin(), bad.end(), 1) != bad.end()) return badIndices();
    r.finite = allFinite();
    r.closed = r.manifold = r.oriented = false;
    return r;
  }
  if (faces[0] < 0 || faces[0] >= limit) return badIndices();

  // One pass over the faces checks their indices, counts the half-edges per
  // face chunk and vertex block, and sums the volume: tetrahedra against a
  // point near the mesh keep the terms small; partial sums over blocks of
  // kBlock faces, added in block order. Chunks are whole blocks, and grow
  // with the mesh so that the counters stay few.
  const Mesh::Vector3 origin = verts[faces[0]];
  std::vector<double> partial(faceBlocks, 0.0);
  std::size_t chunk = kBlock;
  while (((faceCount + chunk - 1) / chunk) * vertexBlocks > (std::size_t{1} << 20)) chunk *= 2;
  const std::size_t chunks = (faceCount + chunk - 1) / chunk;
  std::vector<uint32_t> place(chunks * vertexBlocks, 0);
  enum : uint8_t { kBadIndex = 1, kRepeat = 2 };
  std::vector<uint8_t> chunkFlags(chunks, 0);
  ParallelFor(chunks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      uint32_t* counts = place.data() + c * vertexBlocks;
      uint8_t flags = 0;
      for (std::size_t block = c * chunk / kBlock, last = std::min(faceBlocks, (c + 1) * chunk / kBlock); block < last;
           ++block) {
        double sum = 0.0;
        for (std::size_t f = block * kBlock, fEnd = std::min(faceCount, f + kBlock); f < fEnd; ++f) {
          const int32_t* t = &faces[3 * f];
          if (t[0] < 0 || t[0] >= limit || t[1] < 0 || t[1] >= limit || t[2] < 0 || t[2] >= limit) {
            flags |= kBadIndex;
            continue;
          }
          if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) flags |= kRepeat;
          for (int k = 0; k < 3; ++k) ++counts[static_cast<std::size_t>(std::min(t[k], t[(k + 1) % 3])) / kBlock];
          const Mesh::Vector3 p = verts[t[0]] - origin, q = verts[t[1]] - origin, u = verts[t[2]] - origin;
          sum += p.x * (q.y * u.z - q.z * u.y) - p.y * (q.x * u.z - q.z * u.x) + p.z * (q.x * u.y - q.y * u.x);
        }
        partial[block] = sum;
      }
      chunkFlags[c] = flags;
    }
  }, 4);
  uint8_t faceFlags = 0;
  for (uint8_t flags : chunkFlags) faceFlags |= flags;
  if (faceFlags & kBadIndex) return badIndices();
  if (faceFlags & kRepeat) r.manifold = false;
  std::vector<uint32_t> blockStart(vertexBlocks + 1, 0);
  core::BlockKeyOffsets(place.data(), chunks, vertexBlocks, blockStart.data());
  // (smaller vertex << 32 | entry) per half-edge, grouped by vertex block;
  // written whole by the scatter, so not zeroed first.
  std::vector<uint64_t, UninitialisedAllocator<uint64_t>> filed(3 * faceCount);
  ParallelFor(chunks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t block = begin; block < end; ++block) {
      uint32_t* cursor = place.data() + block * vertexBlocks;
      for (std::size_t f = block * chunk, fEnd = std::min(faceCount, f + chunk); f < fEnd; ++f) {
        const int32_t* c = &faces[3 * f];
        for (int k = 0; k < 3; ++k) {
          const int32_t a = c[k], b = c[(k + 1) % 3];
          const uint32_t lo = static_cast<uint32_t>(std::min(a, b)), hi = static_cast<uint32_t>(std::max(a, b));
          filed[cursor[lo / kBlock]++] = (uint64_t{lo} << 32) | (hi << 1) | (a > b ? 1u : 0u);
        }
      }
    }
  }, 4);

  // Per vertex block its verdicts, and whether its positions are finite.
  enum : uint8_t { kOpen = 1, kNonManifold = 2, kMisoriented = 4, kNotFinite = 8 };
  std::vector<uint8_t> blockFlags(vertexBlocks, 0);
  ParallelFor(vertexBlocks, 1, [&](std::size_t begin, std::size_t end) {
    std::vector<uint32_t> start(kBlock + 1);
    std::vector<uint32_t, UninitialisedAllocator<uint32_t>> entries;
    for (std::size_t block = begin; block < end; ++block) {
      const uint64_t* first = filed.data() + blockStart[block];
      const uint64_t* last = filed.data() + blockStart[block + 1];
      const std::size_t vBase = block * kBlock;
      std::fill(start.begin(), start.end(), 0u);
      for (const uint64_t* e = first; e != last; ++e) ++start[static_cast<std::size_t>(*e >> 32) - vBase + 1];
      for (std::size_t k = 0; k < kBlock; ++k) start[k + 1] += start[k];
      entries.resize(static_cast<std::size_t>(last - first));
      for (const uint64_t* e = first; e != last; ++e)
        entries[start[static_cast<std::size_t>(*e >> 32) - vBase]++] = static_cast<uint32_t>(*e);
      uint8_t flags = 0;
      auto lo = entries.begin();
      const std::size_t vertices = std::min(kBlock, vertexCount - vBase);
      for (std::size_t v = 0; v < vertices && !(flags & kNotFinite); ++v)
        if (!IsFinite(verts[vBase + v])) flags |= kNotFinite;
      for (std::size_t v = 0; v < vertices; ++v) {
        // start[v] is now the end of vertex v's list.
        const auto it0 = lo, hiEnd = entries.begin() + start[v];
        lo = hiEnd;
        if (hiEnd - it0 > 16) {
          std::sort(it0, hiEnd);
        } else {
          // A vertex files a handful of half-edges: insertion sort beats std::sort.
          for (auto it = it0 + (it0 != hiEnd); it < hiEnd; ++it) {
            const uint32_t x = *it;
            auto j = it;
            for (; j != it0 && *(j - 1) > x; --j) *j = *(j - 1);
            *j = x;
          }
        }
        for (auto it = it0; it != hiEnd;) {
          const uint32_t other = *it >> 1;
          int forward = 0, backward = 0;
          for (; it != hiEnd && (*it >> 1) == other; ++it) ++((*it & 1u) ? backward : forward);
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
    if (flags & kNotFinite) r.finite = false;
  }

  double volume = 0.0;
  for (double sum : partial) volume += sum;
  r.signedVolume = volume / 6.0;
  if (!std::isfinite(r.signedVolume)) r.finite = false;
  return r;
}

}  // namespace core

#include "printing/support/structure/close_vertex_weld.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "core/base/uninitialised_allocator.h"

namespace printing {

namespace {

using V3 = core::_Vector3<double>;

constexpr std::size_t kGrain = 4096;
constexpr uint32_t kNone = 0xffffffffu;
constexpr std::size_t kAhead = 8;

// Scratch arrays written whole before they are read: not zeroed first.
template <typename T>
using Buffer = std::vector<T, core::UninitialisedAllocator<T>>;

uint64_t CellHash(const int64_t c[3]) {
  uint64_t h = static_cast<uint64_t>(c[0]) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(c[1]) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<uint64_t>(c[2]) * 0x165667B19E3779F9ull;
  return h ^ (h >> 29);
}

// floor(t) for |t| < 4e18, without a library call: the truncation, one less
// below a negative non-integer. Exact: beyond 2^52 every double is an integer.
int64_t FloorToInt(double t) {
  const int64_t i = static_cast<int64_t>(t);
  return i - (static_cast<double>(i) > t ? 1 : 0);
}

// Finite, and with cell coordinates that fit the integers.
bool Weldable(const V3& p, double cell) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(p[a]) || std::fabs(p[a]) > 1e15 || !(std::fabs(p[a] / cell) < 4e18)) return false;
  return true;
}

// Bricks of 32 x 32 x 32 cells: a taking vertex is listed in the group of
// its own brick and in those of the bricks whose one-cell border ring holds
// its cell, so that every cell a vertex of a brick may look into is listed
// whole in that brick's group.
constexpr int kBrickBits = 5;
constexpr int64_t kBrickCells = int64_t{1} << kBrickBits;

int64_t BrickOf(int64_t c) { return c >= 0 ? c >> kBrickBits : -((-c - 1) >> kBrickBits) - 1; }

}  // namespace

void WeldCloseVertices(core::Mesh& mesh, double tolerance, const std::vector<uint8_t>* only) {
  if (!(tolerance > 0) || mesh.GetVertexCount() == 0) return;
  const std::vector<V3>& vertices = mesh.GetVertices();
  const std::size_t n = vertices.size();
  // Cells of 16 tolerances: a neighbour cell can hold a match only on an
  // axis where the point lies within the tolerance of the cell's border, so
  // most points look into one cell.
  const double cell = 16 * tolerance;
  const double tol2 = tolerance * tolerance;
  // A power-of-two cell (as for the structure's 2^-23 tolerance) has an
  // exact inverse: the product is the quotient to the last bit, and cheaper.
  int exponent = 0;
  const bool exactInverse = std::frexp(cell, &exponent) == 0.5;
  const double inverse = 1.0 / cell;
  auto cellOf = [&](const V3& p, int64_t c[3]) {
    for (int a = 0; a < 3; ++a) c[a] = FloorToInt(exactInverse ? p[a] * inverse : p[a] / cell);
  };
  // The neighbour cells a point can reach on each axis: -1, +1 where it lies
  // within the tolerance of its cell's lower, upper border.
  auto reach = [&](const V3& p, const int64_t c[3], int lo[3], int hi[3]) {
    for (int a = 0; a < 3; ++a) {
      const double t = p[a];
      lo[a] = t - static_cast<double>(c[a]) * cell < tolerance ? -1 : 0;
      hi[a] = static_cast<double>(c[a] + 1) * cell - t < tolerance ? 1 : 0;
    }
  };
  // Per vertex its lowest earlier candidate and whether it has more (most
  // vertices have none, nearly all others one); the candidates of those
  // with more are listed as (vertex, candidate) pairs.
  Buffer<uint8_t> takes(n);
  Buffer<uint32_t> lowest(n);
  Buffer<uint8_t> several(n);
  core::ParallelFor(n, kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      takes[v] = (!only || (v < only->size() && (*only)[v])) && Weldable(vertices[v], cell);
      lowest[v] = kNone;
      several[v] = 0;
    }
  });

  // The search runs by groups of bricks, each on its own small table that
  // stays in the cache, instead of probing one table over the whole mesh
  // per vertex. The group count follows from the vertex count only, and the
  // answers do not depend on the grouping: the candidates of a vertex are
  // the earlier taking vertices within the tolerance in the cells it can
  // reach, found whole in its own brick's group.
  int groupBits = 0;
  while (groupBits < 12 && (std::size_t{1024} << groupBits) < n) ++groupBits;
  const std::size_t groupCount = std::size_t{1} << groupBits;
  auto groupOfBrick = [&](const int64_t brick[3]) {
    return groupBits == 0 ? uint32_t{0} : static_cast<uint32_t>(CellHash(brick) >> (64 - groupBits));
  };
  // The groups that list vertex v, each once.
  auto forEachGroup = [&](std::size_t v, auto&& emit) {
    int64_t c[3], home[3];
    cellOf(vertices[v], c);
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      home[a] = BrickOf(c[a]);
      const int64_t offset = c[a] - home[a] * kBrickCells;
      lo[a] = offset == 0 ? -1 : 0;
      hi[a] = offset == kBrickCells - 1 ? 1 : 0;
    }
    uint32_t seen[8];
    int count = 0;
    for (int dx = lo[0]; dx <= hi[0]; ++dx)
      for (int dy = lo[1]; dy <= hi[1]; ++dy)
        for (int dz = lo[2]; dz <= hi[2]; ++dz) {
          const int64_t brick[3] = {home[0] + dx, home[1] + dy, home[2] + dz};
          const uint32_t g = groupOfBrick(brick);
          if (std::find(seen, seen + count, g) != seen + count) continue;
          seen[count++] = g;
          emit(g);
        }
  };
  // The listing, ascending by vertex within each group (a counting sort over
  // fixed blocks of vertices).
  constexpr std::size_t kListBlock = std::size_t{1} << 16;
  const std::size_t listBlocks = (n + kListBlock - 1) / kListBlock;
  std::vector<uint32_t> listOffset(listBlocks * groupCount, 0);
  core::ParallelFor(listBlocks, 1, [&](std::size_t bb, std::size_t be) {
    for (std::size_t k = bb; k < be; ++k) {
      uint32_t* counts = listOffset.data() + k * groupCount;
      for (std::size_t v = k * kListBlock, end = std::min(n, v + kListBlock); v < end; ++v)
        if (takes[v]) forEachGroup(v, [&](uint32_t g) { ++counts[g]; });
    }
  }, 2);
  std::vector<uint32_t> groupStart(groupCount + 1, 0);
  core::BlockKeyOffsets(listOffset.data(), listBlocks, groupCount, groupStart.data());
  Buffer<uint32_t> listed(groupStart[groupCount]);
  core::ParallelFor(listBlocks, 1, [&](std::size_t bb, std::size_t be) {
    for (std::size_t k = bb; k < be; ++k) {
      uint32_t* cursor = listOffset.data() + k * groupCount;
      for (std::size_t v = k * kListBlock, end = std::min(n, v + kListBlock); v < end; ++v)
        if (takes[v]) forEachGroup(v, [&](uint32_t g) { listed[cursor[g]++] = static_cast<uint32_t>(v); });
    }
  }, 2);

  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> groupPairs(groupCount);
  core::ParallelFor(groupCount, 1, [&](std::size_t gb, std::size_t ge) {
    // Per group: the listed vertices' positions and cells, the cells' chains
    // of listed vertices (ascending) and an open-addressing table from a
    // cell to the first of its chain, at most half full.
    std::vector<V3> pos;
    std::vector<std::array<int64_t, 3>> cells;
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> next, slots;
    for (std::size_t g = gb; g < ge; ++g) {
      const uint32_t* list = listed.data() + groupStart[g];
      const std::size_t m = groupStart[g + 1] - groupStart[g];
      if (m == 0) continue;
      pos.resize(m);
      cells.resize(m);
      hashes.resize(m);
      next.resize(m);
      for (std::size_t i = 0; i < m; ++i) {
        if (i + 4 * kAhead < m) __builtin_prefetch(&vertices[list[i + 4 * kAhead]]);
        pos[i] = vertices[list[i]];
        cellOf(pos[i], cells[i].data());
        hashes[i] = CellHash(cells[i].data());
      }
      std::size_t size = 16;
      while (size < 2 * m) size <<= 1;
      const std::size_t mask = size - 1;
      slots.assign(size, kNone);
      // The slot of cell c (hash h): the one holding it or the empty one
      // where it would go.
      auto find = [&](const int64_t c[3], uint64_t h) -> uint32_t& {
        for (std::size_t at = static_cast<std::size_t>(h) & mask;; at = (at + 1) & mask) {
          uint32_t& slot = slots[at];
          if (slot == kNone) return slot;
          const auto& sc = cells[slot];
          if (sc[0] == c[0] && sc[1] == c[1] && sc[2] == c[2]) return slot;
        }
      };
      // From the highest down, each in front of its cell's chain.
      for (std::size_t i = m; i-- > 0;) {
        uint32_t& slot = find(cells[i].data(), hashes[i]);
        next[i] = slot;
        slot = static_cast<uint32_t>(i);
      }
      for (std::size_t i = 0; i < m; ++i) {
        const int64_t* c = cells[i].data();
        const int64_t home[3] = {BrickOf(c[0]), BrickOf(c[1]), BrickOf(c[2])};
        if (groupOfBrick(home) != g) continue;  // answered in its own group
        const uint32_t v = list[i];
        const V3& p = pos[i];
        int lo[3], hi[3];
        reach(p, c, lo, hi);
        uint32_t low = kNone, count = 0;
        for (int dx = lo[0]; dx <= hi[0]; ++dx)
          for (int dy = lo[1]; dy <= hi[1]; ++dy)
            for (int dz = lo[2]; dz <= hi[2]; ++dz) {
              const int64_t nc[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
              for (uint32_t u = find(nc, CellHash(nc)); u != kNone && list[u] < v; u = next[u])
                if ((pos[u] - p).SquaredLength() < tol2) {
                  low = std::min(low, list[u]);
                  ++count;
                }
            }
        lowest[v] = low;
        several[v] = count > 1;
        if (count <= 1) continue;
        for (int dx = lo[0]; dx <= hi[0]; ++dx)
          for (int dy = lo[1]; dy <= hi[1]; ++dy)
            for (int dz = lo[2]; dz <= hi[2]; ++dz) {
              const int64_t nc[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
              for (uint32_t u = find(nc, CellHash(nc)); u != kNone && list[u] < v; u = next[u])
                if ((pos[u] - p).SquaredLength() < tol2) groupPairs[g].emplace_back(v, list[u]);
            }
      }
    }
  }, 2);
  std::vector<std::pair<uint32_t, uint32_t>> candidates;
  for (const auto& pairs : groupPairs) candidates.insert(candidates.end(), pairs.begin(), pairs.end());
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>>().swap(groupPairs);
  std::sort(candidates.begin(), candidates.end());

  // In vertex order: a vertex joins the lowest of its earlier candidates
  // that was kept, else it is kept. Most vertices are settled at once, in
  // parallel: one without candidates is kept, and one whose only candidate
  // has none joins it. Only the rest are settled in order, after them.
  constexpr std::size_t kSettleBlock = std::size_t{1} << 14;
  const std::size_t settleBlocks = (n + kSettleBlock - 1) / kSettleBlock;
  auto overSettleBlocks = [&](auto&& body) {
    core::ParallelFor(settleBlocks, 1, [&](std::size_t bb, std::size_t be) {
      for (std::size_t k = bb; k < be; ++k) body(k, k * kSettleBlock, std::min(n, (k + 1) * kSettleBlock));
    }, 2);
  };
  Buffer<uint32_t> representative(n);  // kNone: not settled yet
  Buffer<int32_t> remap(n);
  std::vector<std::vector<uint32_t>> unsettled(settleBlocks);
  overSettleBlocks([&](std::size_t k, std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      const uint32_t u = lowest[v];
      uint32_t found = kNone;
      if (several[v]) {
        unsettled[k].push_back(static_cast<uint32_t>(v));
      } else if (u == kNone) {
        found = static_cast<uint32_t>(v);
      } else if (!several[u] && lowest[u] == kNone) {
        found = u;
      } else {
        unsettled[k].push_back(static_cast<uint32_t>(v));
      }
      representative[v] = found;
    }
  });
  for (const std::vector<uint32_t>& list : unsettled)
    for (const uint32_t v : list) {
      uint32_t found = kNone;
      if (several[v]) {
        const auto first = std::lower_bound(candidates.begin(), candidates.end(), std::make_pair(v, uint32_t{0}));
        for (auto it = first; it != candidates.end() && it->first == v; ++it)
          if (representative[it->second] == it->second && it->second < found) found = it->second;
      } else if (representative[lowest[v]] == lowest[v]) {
        found = lowest[v];
      }
      representative[v] = found == kNone ? v : found;
    }
  // The kept vertices numbered in order: counted per block, then handed out.
  std::vector<std::size_t> firstKept(settleBlocks + 1, 0);
  overSettleBlocks([&](std::size_t k, std::size_t b, std::size_t e) {
    std::size_t count = 0;
    for (std::size_t v = b; v < e; ++v) count += representative[v] == v;
    firstKept[k + 1] = count;
  });
  for (std::size_t k = 0; k < settleBlocks; ++k) firstKept[k + 1] += firstKept[k];
  const std::size_t keptCount = firstKept[settleBlocks];
  overSettleBlocks([&](std::size_t k, std::size_t b, std::size_t e) {
    int32_t next = static_cast<int32_t>(firstKept[k]);
    for (std::size_t v = b; v < e; ++v)
      if (representative[v] == v) remap[v] = next++;
  });
  overSettleBlocks([&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v)
      if (representative[v] != v) remap[v] = remap[representative[v]];
  });
  // The kept vertices move to the front of the list in place: each block
  // packs its own to its start, then the packed runs are moved down in order.
  // No second list is built: the mesh keeps the one it has.
  std::vector<V3>& positions = mesh.GetVertices();
  overSettleBlocks([&](std::size_t, std::size_t b, std::size_t e) {
    std::size_t to = b;
    for (std::size_t v = b; v < e; ++v)
      if (representative[v] == v) positions[to++] = positions[v];
  });
  for (std::size_t k = 0; k < settleBlocks; ++k) {
    const std::size_t from = k * kSettleBlock, count = firstKept[k + 1] - firstKept[k];
    if (from != firstKept[k] && count > 0)
      std::memmove(positions.data() + firstKept[k], positions.data() + from, count * sizeof(V3));
  }
  positions.resize(keptCount);
  // Faces are renumbered in place; those that collapse (rare) are dropped
  // with their normals.
  std::vector<int32_t>& faces = mesh.GetFaces();
  std::vector<V3>& normals = mesh.GetFaceNormals();
  const std::size_t nf = faces.size() / 3;
  const bool haveNormals = normals.size() * 3 == faces.size();
  constexpr std::size_t kFaceBlock = std::size_t{1} << 14;
  const std::size_t blocks = (nf + kFaceBlock - 1) / kFaceBlock;
  std::vector<std::size_t> collapsed(blocks, 0);
  core::ParallelFor(blocks, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k)
      for (std::size_t f = k * kFaceBlock, end = std::min(nf, f + kFaceBlock); f < end; ++f) {
        int32_t* t = &faces[3 * f];
        for (int c = 0; c < 3; ++c) t[c] = remap[static_cast<std::size_t>(t[c])];
        collapsed[k] += t[0] == t[1] || t[1] == t[2] || t[0] == t[2];
      }
  }, 2);
  std::size_t keptFaces = nf;
  for (std::size_t k = 0; k < blocks; ++k) {
    if (collapsed[k] == 0) continue;
    keptFaces = k * kFaceBlock;
    for (std::size_t f = keptFaces; f < nf; ++f) {
      const int32_t* t = &faces[3 * f];
      if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
      std::copy(t, t + 3, faces.begin() + static_cast<std::ptrdiff_t>(3 * keptFaces));
      if (haveNormals) normals[keptFaces] = normals[f];
      ++keptFaces;
    }
    break;
  }
  faces.resize(3 * keptFaces);

  // The result is a new mesh on the old buffers: no derived data, no
  // annotations of the old faces.
  core::Mesh welded;
  welded.GetVertices().swap(positions);
  welded.GetFaces().swap(faces);
  welded.UpdateBoundingBox(true);
  if (haveNormals) {
    normals.resize(keptFaces);
    welded.GetFaceNormals().swap(normals);
  } else {
    welded.ComputeFaceNormals(true, false);
  }
  mesh = std::move(welded);
}

}  // namespace printing

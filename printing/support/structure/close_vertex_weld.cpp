#include "printing/support/structure/close_vertex_weld.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The taking vertices grouped by cell, searchable from any thread once
// built. Vertices are split into buckets by the top bits of their cell's
// hash; each bucket has an open-addressing table (at most two thirds full)
// from a cell to its lowest vertex, keyed by 32 further bits of the hash, and the
// vertices of one cell are chained in ascending order. Every bucket is built
// on its own, so the groups do not depend on the thread count.
class CellGroups {
 public:
  template <typename CellOf>
  CellGroups(const std::vector<V3>& vertices, const Buffer<uint64_t>& hash, const Buffer<uint8_t>& takes,
             CellOf&& cellOf)
      : next_(hash.size()) {
    const std::size_t n = hash.size();
    bits_ = n < 65536 ? 0 : 8;
    const std::size_t buckets = std::size_t{1} << bits_;
    // Vertices by bucket, ascending within each bucket (a counting sort over
    // fixed blocks of vertices).
    constexpr std::size_t kBlock = std::size_t{1} << 14;
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<uint32_t> offset(blocks * buckets, 0);
    core::ParallelFor(blocks, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) {
        uint32_t* counts = offset.data() + k * buckets;
        for (std::size_t v = k * kBlock, end = std::min(n, v + kBlock); v < end; ++v)
          if (takes[v]) ++counts[BucketOf(hash[v])];
      }
    }, 2);
    std::vector<uint32_t> bucketStart(buckets + 1, 0);
    core::BlockKeyOffsets(offset.data(), blocks, buckets, bucketStart.data());
    const uint32_t running = bucketStart[buckets];
    Buffer<uint32_t> order(running);
    core::ParallelFor(blocks, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) {
        uint32_t* cursor = offset.data() + k * buckets;
        for (std::size_t v = k * kBlock, end = std::min(n, v + kBlock); v < end; ++v)
          if (takes[v]) order[cursor[BucketOf(hash[v])]++] = static_cast<uint32_t>(v);
      }
    }, 2);
    // One slot array for all buckets, each bucket's table a power of two
    // at least one and a half times its vertex count, filled by its own task.
    tables_.resize(buckets);
    std::size_t total = 0;
    for (std::size_t q = 0; q < buckets; ++q) {
      std::size_t slots = 16;
      while (2 * slots < 3 * static_cast<std::size_t>(bucketStart[q + 1] - bucketStart[q])) slots <<= 1;
      tables_[q] = {total, slots - 1};
      total += slots;
    }
    slots_.resize(total);
    std::vector<uint8_t> collided(buckets, 0);
    // The vertices go in from the highest down, each in front of its cell's
    // chain, so that the chains ascend and start at the lowest vertex.
    core::ParallelFor(buckets, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t q = b; q < e; ++q) {
        const Table& table = tables_[q];
        std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(table.offset),
                  slots_.begin() + static_cast<std::ptrdiff_t>(table.offset + table.mask + 1), Slot{0, kNone});
        for (const uint32_t *first = order.data() + bucketStart[q], *it = order.data() + bucketStart[q + 1];
             it != first;) {
          const uint32_t v = *--it;
          // The vertices of a bucket lie far apart: the one a few steps on
          // is fetched early.
          if (it - first > static_cast<std::ptrdiff_t>(kAhead)) {
            __builtin_prefetch(&vertices[*(it - kAhead)]);
            __builtin_prefetch(&next_[*(it - kAhead)], 1);
          }
          int64_t c[3];
          cellOf(v, c);
          Slot& slot = slots_[Find(table, hash[v], [&](uint32_t head) {
            int64_t h[3];
            cellOf(head, h);
            const bool same = h[0] == c[0] && h[1] == c[1] && h[2] == c[2];
            if (!same) collided[q] = 1;
            return same;
          })];
          slot.key = KeyOf(hash[v]);
          next_[v] = slot.head;
          slot.head = v;
        }
      }
    }, 2);
    distinct_ = std::find(collided.begin(), collided.end(), 1) == collided.end();
  }

  // The lowest taking vertex in cell c (its hash h), or kNone. When no two
  // cells of a bucket share a key, `inCell` is not asked: the answer may
  // then be the head of another cell of that key, which the caller tells by
  // its position.
  template <typename InCell>
  uint32_t Head(uint64_t h, InCell&& inCell) const {
    const Table& table = tables_[BucketOf(h)];
    if (distinct_) return slots_[Find(table, h, [](uint32_t) { return true; })].head;
    return slots_[Find(table, h, inCell)].head;
  }
  void Prefetch(uint64_t h) const {
    const Table& table = tables_[BucketOf(h)];
    __builtin_prefetch(&slots_[table.offset + (static_cast<std::size_t>(h) & table.mask)]);
  }
  // The next vertex of the same cell as taking vertex v, or kNone.
  uint32_t Next(uint32_t v) const { return next_[v]; }

 private:
  // A cell's key and its lowest vertex so far (head kNone: an empty slot).
  struct Slot {
    uint32_t key, head;
  };
  struct Table {
    std::size_t offset, mask;
  };
  // The index of the slot of the cell of hash h (`same(head)` confirms a
  // match), or of the empty slot where it would go.
  template <typename Same>
  std::size_t Find(const Table& table, uint64_t h, Same&& same) const {
    const uint32_t key = KeyOf(h);
    for (std::size_t i = static_cast<std::size_t>(h) & table.mask;; i = (i + 1) & table.mask) {
      const Slot& slot = slots_[table.offset + i];
      if (slot.head == kNone || (slot.key == key && same(slot.head))) return table.offset + i;
    }
  }
  // Bits of the hash that neither pick the bucket (the top 8) nor, in
  // tables of up to 2^24 slots, the first slot (the low ones).
  static uint32_t KeyOf(uint64_t h) { return static_cast<uint32_t>(h >> 24); }
  std::size_t BucketOf(uint64_t h) const { return bits_ == 0 ? 0 : static_cast<std::size_t>(h >> (64 - bits_)); }

  Buffer<uint32_t> next_;  // set for the taking vertices only
  std::vector<Table> tables_;
  Buffer<Slot> slots_;
  int bits_ = 0;
  bool distinct_ = false;  // no two cells of a bucket share a key
};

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
  auto cellOf = [&](const V3& p, int64_t c[3]) {
    for (int a = 0; a < 3; ++a) c[a] = FloorToInt(p[a] / cell);
  };
  Buffer<uint8_t> takes(n);
  Buffer<uint64_t> hash(n);
  core::ParallelFor(n, kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      takes[v] = (!only || (v < only->size() && (*only)[v])) && Weldable(vertices[v], cell);
      hash[v] = 0;
      if (!takes[v]) continue;
      int64_t c[3];
      cellOf(vertices[v], c);
      hash[v] = CellHash(c);
    }
  });
  const CellGroups groups(vertices, hash, takes, [&](uint32_t v, int64_t c[3]) { cellOf(vertices[v], c); });

  // The earlier taking vertices within the tolerance of a taking vertex,
  // from the cells the point can reach.
  auto forEachEarlier = [&](std::size_t v, auto&& visit) {
    const V3& p = vertices[v];
    int64_t c[3];
    cellOf(p, c);
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const double t = p[a];
      lo[a] = t - static_cast<double>(c[a]) * cell < tolerance ? -1 : 0;
      hi[a] = static_cast<double>(c[a] + 1) * cell - t < tolerance ? 1 : 0;
    }
    for (int dx = lo[0]; dx <= hi[0]; ++dx)
      for (int dy = lo[1]; dy <= hi[1]; ++dy)
        for (int dz = lo[2]; dz <= hi[2]; ++dz) {
          const int64_t nc[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          auto inCell = [&](uint32_t u) {
            int64_t uc[3];
            cellOf(vertices[u], uc);
            return uc[0] == nc[0] && uc[1] == nc[1] && uc[2] == nc[2];
          };
          const uint32_t head = groups.Head(CellHash(nc), inCell);
          // The cell is checked only when it has earlier vertices, whose
          // positions are read anyway.
          if (head == kNone || head >= v || !inCell(head)) continue;
          for (uint32_t u = head; u != kNone && u < v; u = groups.Next(u))
            if ((vertices[u] - p).SquaredLength() < tol2) visit(u);
        }
  };
  // Per vertex its lowest earlier candidate and whether it has more (found
  // in parallel; most vertices have none, nearly all others one).
  Buffer<uint32_t> lowest(n);
  Buffer<uint8_t> several(n);
  core::ParallelFor(n, kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      // The probes are the cost (a cache miss each on large meshes): the
      // slot of a vertex a few steps ahead is fetched early.
      if (v + kAhead < e && takes[v + kAhead]) groups.Prefetch(hash[v + kAhead]);
      uint32_t low = kNone, count = 0;
      if (takes[v])
        forEachEarlier(v, [&](uint32_t u) {
          low = std::min(low, u);
          ++count;
        });
      lowest[v] = low;
      several[v] = count > 1;
    }
  });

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
        forEachEarlier(v, [&](uint32_t u) {
          if (representative[u] == u && u < found) found = u;
        });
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

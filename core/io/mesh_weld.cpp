// The vertex weld and its grouping rules (see mesh_weld.h).

#include "core/io/mesh_weld.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "core/base/uninitialised_allocator.h"
#include "core/spatial/kd_tree.h"
#include "core/mesh/mesh.h"
#include "core/spatial/vertex_hash.h"
#include "libs/meshcodec/first_of_equal.h"

namespace core {

namespace {

constexpr double kMinimumTolerance = 1.1920928955078125e-6;  // 2^-23
constexpr double kDegenerateSquaredEdge = 2.220446049250313e-16;  // 2^-52

double WeldToleranceOf(const std::vector<_Vector3<double>>& v, const std::vector<int32_t>& f) {
  const int32_t n = static_cast<int32_t>(std::min<size_t>(v.size(), INT32_MAX));
  // The minimum is exact and order-free, so a parallel reduction gives the
  // serial value.
  const double shortest = ParallelReduce(
      f.size() / 3, std::size_t(1) << 14, DBL_MAX,
      [&](std::size_t begin, std::size_t end, double best) {
        for (size_t i = 3 * begin; i < 3 * end; i += 3) {
          const int32_t c[3] = {f[i], f[i + 1], f[i + 2]};
          for (int e = 0; e < 3; ++e) {
            const int32_t a = c[e], b = c[(e + 1) % 3];
            if (a < 0 || b < 0 || a >= n || b >= n) continue;
            const double d2 = (v[a] - v[b]).SquaredLength();
            if (d2 > kDegenerateSquaredEdge && d2 < best) best = d2;
          }
        }
        return best;
      },
      [](double a, double b) { return std::min(a, b); });
  // Without any usable edge there is nothing to scale the tolerance by: only
  // vertices closer than the floor value are merged.
  if (shortest == DBL_MAX) return kMinimumTolerance;
  return std::max(kMinimumTolerance, 0.1 * std::sqrt(shortest));
}

// Radius merge: for j = 0, 1, ... not yet merged, every later unmerged vertex
// strictly closer than tol joins j. Merging is not transitive: a vertex near a
// merged vertex but not near its representative stays.
std::vector<int64_t> RadiusRepresentatives(const std::vector<_Vector3<double>>& vertices, double tol) {
  const size_t n = vertices.size();
  std::vector<int64_t> rep(n, -1);
  KDTree tree(3);
  if (!tree.Construct(vertices)) return rep;
  std::vector<int32_t> near;
  for (size_t j = 0; j < n; ++j) {
    if (rep[j] != -1) continue;
    tree.RadiusSearchAt(static_cast<int32_t>(j), near, tol);
    for (int32_t k : near) {
      if (static_cast<size_t>(k) > j && rep[static_cast<size_t>(k)] == -1) rep[static_cast<size_t>(k)] = static_cast<int64_t>(j);
    }
  }
  return rep;
}

using V3 = _Vector3<double>;

constexpr std::size_t kGrain = 4096;
constexpr uint32_t kNone = 0xffffffffu;
constexpr std::size_t kAhead = 8;

// Scratch arrays written whole before they are read: not zeroed first.
template <typename T>
using Buffer = std::vector<T, UninitialisedAllocator<T>>;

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

// The within-tolerance rule on a grid of cells 16 tolerances wide, for a
// given tolerance and an optional set of taking vertices. Vertices with a
// coordinate that is not finite or beyond 1e15 take no part; `outOfReach`
// (when given) tells whether there were any among the selected. Empty when
// the tolerance is not above zero.
std::vector<int64_t> CellRepresentatives(const std::vector<V3>& vertices, double tolerance,
                                         const std::vector<uint8_t>* only, bool* outOfReach = nullptr) {
  if (!(tolerance > 0) || vertices.empty()) return {};
  const std::size_t n = vertices.size();
  // Cells of 16 tolerances: a neighbour cell can hold a match only on an
  // axis where the point lies within the tolerance of the cell's border, so
  // most points look into one cell.
  const double cell = 16 * tolerance;
  const double tol2 = tolerance * tolerance;
  // A power-of-two cell (as for the 2^-23 tolerances) has an exact inverse:
  // the product is the quotient to the last bit, and cheaper.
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
  // with more are listed in their home group's list, ended by kNone, at
  // listAt[v] in the list of group listGroup[v] (set for those only).
  Buffer<uint8_t> takes(n);
  Buffer<uint32_t> lowest(n);
  Buffer<uint8_t> several(n);
  std::atomic<bool> unreachable{false};
  ParallelFor(n, kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      const bool selected = !only || (v < only->size() && (*only)[v]);
      takes[v] = selected && Weldable(vertices[v], cell);
      if (selected && !takes[v]) unreachable.store(true, std::memory_order_relaxed);
      lowest[v] = kNone;
      several[v] = 0;
    }
  });
  if (outOfReach) {
    *outOfReach = unreachable.load();
    if (*outOfReach) return {};
  }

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
  ParallelFor(listBlocks, 1, [&](std::size_t bb, std::size_t be) {
    for (std::size_t k = bb; k < be; ++k) {
      uint32_t* counts = listOffset.data() + k * groupCount;
      for (std::size_t v = k * kListBlock, end = std::min(n, v + kListBlock); v < end; ++v)
        if (takes[v]) forEachGroup(v, [&](uint32_t g) { ++counts[g]; });
    }
  }, 2);
  std::vector<uint32_t> groupStart(groupCount + 1, 0);
  BlockKeyOffsets(listOffset.data(), listBlocks, groupCount, groupStart.data());
  Buffer<uint32_t> listed(groupStart[groupCount]);
  ParallelFor(listBlocks, 1, [&](std::size_t bb, std::size_t be) {
    for (std::size_t k = bb; k < be; ++k) {
      uint32_t* cursor = listOffset.data() + k * groupCount;
      for (std::size_t v = k * kListBlock, end = std::min(n, v + kListBlock); v < end; ++v)
        if (takes[v]) forEachGroup(v, [&](uint32_t g) { listed[cursor[g]++] = static_cast<uint32_t>(v); });
    }
  }, 2);

  std::vector<std::vector<uint32_t>> groupCandidates(groupCount);
  Buffer<uint32_t> listGroup(n), listAt(n);
  ParallelFor(groupCount, 1, [&](std::size_t gb, std::size_t ge) {
    // Per group: the listed vertices' positions and cells, the cells' chains
    // of listed vertices (ascending) and an open-addressing table from a
    // cell to the first of its chain, at most half full.
    std::vector<V3> pos;
    std::vector<std::array<int64_t, 3>> cells;
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> next, slots, found;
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
        // The earlier listed vertices within the tolerance, from the cells
        // the point can reach.
        found.clear();
        for (int dx = lo[0]; dx <= hi[0]; ++dx)
          for (int dy = lo[1]; dy <= hi[1]; ++dy)
            for (int dz = lo[2]; dz <= hi[2]; ++dz) {
              const int64_t nc[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
              for (uint32_t u = find(nc, CellHash(nc)); u != kNone && list[u] < v; u = next[u])
                if ((pos[u] - p).SquaredLength() < tol2) found.push_back(list[u]);
            }
        if (found.empty()) continue;
        lowest[v] = *std::min_element(found.begin(), found.end());
        if (found.size() == 1) continue;
        several[v] = 1;
        std::vector<uint32_t>& candidates = groupCandidates[g];
        listGroup[v] = static_cast<uint32_t>(g);
        listAt[v] = static_cast<uint32_t>(candidates.size());
        candidates.insert(candidates.end(), found.begin(), found.end());
        candidates.push_back(kNone);
      }
    }
  }, 2);

  // In vertex order: a vertex joins the lowest of its earlier candidates
  // that was kept, else it is kept. Most vertices are settled at once, in
  // parallel: one without candidates is kept, and one whose only candidate
  // has none joins it. Only the rest are settled in order, after them.
  constexpr std::size_t kSettleBlock = std::size_t{1} << 14;
  const std::size_t settleBlocks = (n + kSettleBlock - 1) / kSettleBlock;
  auto overSettleBlocks = [&](auto&& body) {
    ParallelFor(settleBlocks, 1, [&](std::size_t bb, std::size_t be) {
      for (std::size_t k = bb; k < be; ++k) body(k, k * kSettleBlock, std::min(n, (k + 1) * kSettleBlock));
    }, 2);
  };
  Buffer<uint32_t> representative(n);  // kNone: not settled yet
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
        for (const uint32_t* u = groupCandidates[listGroup[v]].data() + listAt[v]; *u != kNone; ++u)
          if (representative[*u] == *u && *u < found) found = *u;
      } else if (representative[lowest[v]] == lowest[v]) {
        found = lowest[v];
      }
      representative[v] = found == kNone ? v : found;
    }
  std::vector<int64_t> rep(n);
  ParallelFor(n, kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) rep[v] = representative[v] == v ? -1 : static_cast<int64_t>(representative[v]);
  });
  return rep;
}

// A hash of a position's bytes; it only sorts positions into buckets.
inline uint64_t PositionHash(const _Vector3<double>& p) {
  uint64_t word[3];
  std::memcpy(word, &p.x, 8);
  std::memcpy(word + 1, &p.y, 8);
  std::memcpy(word + 2, &p.z, 8);
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint64_t w : word) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

// Calls number(i, k) for every selected item i of [0, n), k counting the
// selected items in index order, as a serial loop would; sized(total) is
// called first, once the selected items are counted. Blocks count their
// selected items in parallel, then number them from the block's offset.
// body(block, begin, end) for each block of `block` indices of [0, n), the
// blocks in parallel.
template <typename Body>
void ForEachBlock(size_t n, size_t block, Body&& body) {
  const size_t blocks = (n + block - 1) / block;
  ParallelFor(
      blocks, 1,
      [&](size_t bb, size_t be) {
        for (size_t b = bb; b < be; ++b) body(b, b * block, std::min(n, (b + 1) * block));
      },
      2);
}

template <typename Selected, typename Sized, typename Number>
void NumberSelectedInOrder(size_t n, Selected selected, Sized sized, Number number) {
  constexpr size_t kBlock = 1 << 14;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<uint32_t> offset(blocks + 1, 0);
  auto forEachBlock = [&](auto&& body) { ForEachBlock(n, kBlock, body); };
  forEachBlock([&](size_t b, size_t begin, size_t end) {
    uint32_t count = 0;
    for (size_t i = begin; i < end; ++i) count += selected(i) ? 1 : 0;
    offset[b + 1] = count;
  });
  for (size_t b = 0; b < blocks; ++b) offset[b + 1] += offset[b];
  sized(offset.back());
  forEachBlock([&](size_t b, size_t begin, size_t end) {
    uint32_t k = offset[b];
    for (size_t i = begin; i < end; ++i)
      if (selected(i)) number(i, k++);
  });
}

// The distinct positions of a vertex list (equal bytes: -0 and +0 stay apart
// here and meet in the radius merge).
struct DistinctPositions {
  std::vector<uint32_t> first;     // vertex -> first vertex of its position
  // first vertex -> its distinct position. It takes over the position hashes'
  // storage, which is dead by then: pages already touched cost far less than
  // fresh ones.
  std::vector<uint64_t> slot;
  std::vector<uint32_t> distinct;  // distinct position -> its first vertex, ascending
};

// False when there are too many vertices to number in 32 bits.
bool FindDistinctPositions(const std::vector<_Vector3<double>>& v, DistinctPositions& out) {
  const size_t n = v.size();
  if (n > static_cast<size_t>(INT32_MAX)) return false;
  {
    ParallelScope scope;
    std::vector<uint64_t> hash(n);
    ParallelFor(n, 1 << 14, [&](size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) hash[i] = PositionHash(v[i]);
    });
    // Equal bytes, compared as three words in place of a call per pair.
    auto bits = [](double x) {
      uint64_t w;
      std::memcpy(&w, &x, sizeof w);
      return w;
    };
    out.first = draco_sl::FirstOfEqual(hash, [&](uint32_t a, uint32_t b) {
      return bits(v[a].x) == bits(v[b].x) && bits(v[a].y) == bits(v[b].y) && bits(v[a].z) == bits(v[b].z);
    });
    out.slot.swap(hash);
  }
  // Numbered per block: a count of first occurrences per block, then their
  // numbers from the block's offset, so the numbering is the serial one.
  NumberSelectedInOrder(
      n, [&](size_t i) { return out.first[i] == i; }, [&](uint32_t count) { out.distinct.resize(count); },
      [&](size_t i, uint32_t d) {
        out.slot[i] = d;
        out.distinct[d] = static_cast<uint32_t>(i);
      });
  return true;
}

// Renumbers every face corner in range through newIndexOf and removes the
// faces that collapse, with their normals; `removedFaces` lists them in order.
template <typename NewIndexOf>
void RenumberFaces(Mesh& mesh, size_t n, NewIndexOf newIndexOf, std::vector<int32_t>* removedFaces) {
  auto& faces = mesh.GetFaces();
  auto& normals = mesh.GetFaceNormals();
  const size_t faceCount = faces.size() / 3;
  std::vector<char> drop(faceCount, 0);
  std::atomic<bool> collapsed{false};
  // Faces are independent; the removed ones are listed in order below.
  ParallelFor(faceCount, 1 << 14, [&](size_t begin, size_t end) {
    bool any = false;
    for (size_t f = begin; f < end; ++f) {
      for (int c = 0; c < 3; ++c) {
        int32_t& idx = faces[3 * f + c];
        if (idx < 0 || static_cast<size_t>(idx) >= n) continue;
        // Mostly unchanged when little is merged: the face array is then only
        // read, not rewritten.
        const int32_t to = newIndexOf(static_cast<size_t>(idx));
        if (to != idx) idx = to;
      }
      const int32_t a = faces[3 * f], b = faces[3 * f + 1], c = faces[3 * f + 2];
      if (a == b || b == c || a == c) {
        drop[f] = 1;
        any = true;
      }
    }
    if (any) collapsed.store(true, std::memory_order_relaxed);
  });
  if (!collapsed.load()) return;
  if (removedFaces) {
    for (size_t f = 0; f < faceCount; ++f)
      if (drop[f]) removedFaces->push_back(static_cast<int32_t>(f));
  }
  // Keep faces and face normals aligned: a normal goes with its face.
  const bool alignedNormals = normals.size() == faceCount;
  size_t out = 0;
  for (size_t f = 0; f < faceCount; ++f) {
    if (drop[f]) continue;
    if (out != f) {
      faces[3 * out] = faces[3 * f];
      faces[3 * out + 1] = faces[3 * f + 1];
      faces[3 * out + 2] = faces[3 * f + 2];
      if (alignedNormals) normals[out] = normals[f];
    }
    ++out;
  }
  faces.resize(3 * out);
  if (alignedNormals) {
    normals.resize(out);
  } else {
    // A short normal array: drop the entries of removed faces that it has.
    size_t keptNormals = 0;
    for (size_t f = 0; f < normals.size(); ++f)
      if (!drop[f]) normals[keptNormals++] = normals[f];
    normals.resize(keptNormals);
  }
}

std::vector<int64_t> GridOrTreeRepresentatives(const std::vector<_Vector3<double>>& points, double tolerance);

// The radius merge on the distinct positions only. Repeats of a position
// share its fate under the rule: a repeat is strictly within tol of whatever
// takes its first occurrence and is still unmerged then, so it joins the
// first occurrence when that is a representative and the first occurrence's
// representative otherwise, and it never becomes a representative itself.
// The rule run on the first occurrences in index order therefore decides
// everything, and the kept vertices are the kept first occurrences. A soup
// read from a file repeats each position about six times. False (the mesh
// untouched) when no grouping came back.
bool WeldDistinctPositions(Mesh& mesh, const DistinctPositions& positions, double tol,
                           std::vector<int32_t>* removedFaces) {
  auto& vertices = mesh.GetVertices();
  const size_t n = vertices.size();
  const std::vector<uint32_t>& distinct = positions.distinct;
  std::vector<_Vector3<double>> points(distinct.size());
  ParallelFor(distinct.size(), 1 << 14, [&](size_t b, size_t e) {
    for (size_t d = b; d < e; ++d) points[d] = vertices[distinct[d]];
  });
  const std::vector<int64_t> reduced = GridOrTreeRepresentatives(points, tol);
  if (reduced.size() != points.size()) return false;
  // rank[d]: the new number of kept distinct position d, among the kept in
  // index order; every representative is kept.
  const size_t m = distinct.size();
  std::vector<int32_t> rank(m, -1);
  size_t kept = 0;
  NumberSelectedInOrder(
      m, [&](size_t d) { return reduced[d] == -1; }, [&](uint32_t count) { kept = count; },
      [&](size_t d, uint32_t k) { rank[d] = static_cast<int32_t>(k); });
  // The distinct positions become the kept vertices in place (rank[d] <= d,
  // so a forward pass reads each entry before it is overwritten), usually
  // with nothing to move. The mesh gets an array of just these: a read
  // triangle soup keeps about a sixth of its corners, and the rest would stay
  // with the mesh for its whole life.
  if (kept != m) {
    for (size_t d = 0; d < m; ++d)
      if (reduced[d] == -1 && static_cast<size_t>(rank[d]) != d) points[static_cast<size_t>(rank[d])] = points[d];
    points.resize(kept);
  }
  vertices.swap(points);
  std::vector<_Vector3<double>>().swap(points);
  RenumberFaces(
      mesh, n,
      [&](size_t idx) {
        const size_t d = positions.slot[positions.first[idx]];
        const int64_t r = reduced[d];
        return rank[r == -1 ? d : static_cast<size_t>(r)];
      },
      removedFaces);
  return true;
}

// Exact and rounded grouping: the key of a point is its coordinates, or
// their multiples of the tolerance, with + 0.0 folding -0 into 0; equal keys
// form a group under their first point. A key with a NaN equals nothing, not
// even itself, and stays alone.
std::vector<int64_t> EqualKeyRepresentatives(const std::vector<_Vector3<double>>& points, double tolerance) {
  const size_t n = points.size();
  std::vector<int64_t> rep;
  if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return rep;
  const bool exact = !(tolerance > 0.0) || !std::isfinite(tolerance);
  // Exact keys are the points themselves: == already meets -0 with 0 and
  // NaN with nothing, so only the hash needs the folded coordinates, and no
  // copy of the points is made. Rounded keys are kept, computed once.
  std::vector<_Vector3<double>> key(exact ? 0 : n);
  std::vector<uint64_t> hash(n);
  ParallelFor(n, 1 << 14, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      _Vector3<double> k;
      for (int c = 0; c < 3; ++c) {
        const double x = points[i][c];
        k[c] = exact ? x + 0.0 : std::round(x / tolerance) + 0.0;
      }
      if (!exact) key[i] = k;
      hash[i] = PositionHash(k);
    }
  });
  const std::vector<_Vector3<double>>& keys = exact ? points : key;
  const std::vector<uint32_t> first = draco_sl::FirstOfEqual(hash, [&](uint32_t a, uint32_t b) {
    return keys[a].x == keys[b].x && keys[a].y == keys[b].y && keys[a].z == keys[b].z;
  });
  rep.resize(n);
  ParallelFor(n, 1 << 14, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) rep[i] = first[i] == i ? -1 : static_cast<int64_t>(first[i]);
  });
  return rep;
}

// The within-tolerance rule for every point: the grid of wide cells, or,
// when a coordinate is beyond the grid's reach (not finite, or beyond 1e15)
// or the tolerance is not above zero, the k-d tree, which compares every
// point.
std::vector<int64_t> GridOrTreeRepresentatives(const std::vector<_Vector3<double>>& points, double tolerance) {
  if (points.empty()) return {};
  bool outOfReach = false;
  std::vector<int64_t> rep = CellRepresentatives(points, tolerance, nullptr, &outOfReach);
  if (rep.size() != points.size()) rep = RadiusRepresentatives(points, tolerance);
  return rep;
}

// Moves the representatives to the front in their order and renumbers the
// faces onto them (rep as WeldRepresentatives gives it, one entry per vertex).
void ApplyRepresentatives(Mesh& mesh, const std::vector<int64_t>& rep, std::vector<int32_t>* removedFaces) {
  auto& vertices = mesh.GetVertices();
  const size_t n = vertices.size();
  if (rep.size() != n) return;
  if (std::all_of(rep.begin(), rep.end(), [](int64_t r) { return r == -1; })) {
    // Nothing merged: the vertices stay as they are and only faces that were
    // degenerate already go.
    RenumberFaces(mesh, n, [](size_t idx) { return static_cast<int32_t>(idx); }, removedFaces);
    mesh.InvalidateTopology();
    return;
  }

  // Compaction: kept vertices move to the front in their order. They are
  // numbered per block, then each block packs its own to its start in
  // parallel, and the packed runs move down in order.
  constexpr size_t kBlock = 1 << 14;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<int32_t> newIndex(n);
  std::vector<size_t> firstKept(blocks + 1, 0);
  size_t kept = 0;
  NumberSelectedInOrder(
      n, [&](size_t i) { return rep[i] == -1; }, [&](uint32_t count) { kept = count; },
      [&](size_t i, uint32_t k) { newIndex[i] = static_cast<int32_t>(k); });
  auto forEachBlock = [&](auto&& body) { ForEachBlock(n, kBlock, body); };
  forEachBlock([&](size_t b, size_t begin, size_t end) {
    size_t to = begin;
    for (size_t i = begin; i < end; ++i)
      if (rep[i] == -1) vertices[to++] = vertices[i];
    firstKept[b + 1] = to - begin;
  });
  for (size_t b = 0; b < blocks; ++b) firstKept[b + 1] += firstKept[b];
  for (size_t b = 0; b < blocks; ++b) {
    const size_t from = b * kBlock, count = firstKept[b + 1] - firstKept[b];
    if (from != firstKept[b] && count > 0)
      std::memmove(vertices.data() + firstKept[b], vertices.data() + from, count * sizeof(_Vector3<double>));
  }
  vertices.resize(kept);
  // A welded soup keeps about a sixth of its corners: it gets an array of
  // just these. A mesh that loses few vertices keeps the one it has.
  if (2 * kept < n) vertices.shrink_to_fit();
  // Every vertex gets its representative's number (representatives come
  // first, so theirs are set), and a corner costs one look-up.
  ParallelFor(n, 1 << 14, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (rep[i] != -1) newIndex[i] = newIndex[static_cast<size_t>(rep[i])];
  });
  RenumberFaces(mesh, n, [&](size_t idx) { return newIndex[idx]; }, removedFaces);
  mesh.InvalidateTopology();
}

// The reader's weld by distance: a read triangle soup repeats each position
// about six times, and welding its distinct positions alone gives the same
// result for far less work.
void WeldWithinTolerance(Mesh& mesh, double tol, std::vector<int32_t>* removedFaces) {
  auto& vertices = mesh.GetVertices();
  // Repeated positions are what a triangle soup is made of (three corners
  // per face); an indexed mesh has about half as many vertices as faces and
  // seldom repeats one, so looking for repeats there costs more than it
  // saves. Both ways give the same weld.
  const bool soupLike = vertices.size() > mesh.GetFaces().size() / 3;
  DistinctPositions positions;
  if (soupLike && vertices.size() >= 2 && FindDistinctPositions(vertices, positions) &&
      positions.distinct.size() < vertices.size() && WeldDistinctPositions(mesh, positions, tol, removedFaces)) {
    mesh.InvalidateTopology();
    return;
  }
  ApplyRepresentatives(mesh, GridOrTreeRepresentatives(vertices, tol), removedFaces);
}

}  // namespace

double ScaleTiedWeldTolerance(const std::vector<_Vector3<double>>& vertices, const std::vector<int32_t>& faces) {
  return WeldToleranceOf(vertices, faces);
}

std::vector<int64_t> WeldRepresentatives(const std::vector<_Vector3<double>>& points, const WeldOptions& options) {
  if (points.empty()) return {};
  switch (options.mode) {
    case WeldMode::kExactPosition:
      return EqualKeyRepresentatives(points, 0.0);
    case WeldMode::kRoundedToTolerance:
      return EqualKeyRepresentatives(points, options.tolerance);
    case WeldMode::kWithinTolerance:
      if (options.only) return CellRepresentatives(points, options.tolerance, options.only);
      return GridOrTreeRepresentatives(points, options.tolerance);
    case WeldMode::kIdenticalBytes: {
      DistinctPositions positions;
      if (!FindDistinctPositions(points, positions)) return {};
      std::vector<int64_t> rep(points.size());
      ParallelFor(points.size(), 1 << 14, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) rep[i] = positions.first[i] == i ? -1 : static_cast<int64_t>(positions.first[i]);
      });
      return rep;
    }
    case WeldMode::kQuantisedKeys: {
      HashTable table(options.tolerance);
      if (!table.Construct(points)) return {};
      return table.GetIndexMap();
    }
  }
  return {};
}

void WeldVertices(Mesh& mesh, const WeldOptions& options, std::vector<int32_t>* removedFaces) {
  if (removedFaces) removedFaces->clear();
  if (mesh.GetVertices().empty()) return;
  const bool normalPerFace = mesh.GetFaceNormals().size() * 3 == mesh.GetFaces().size();
  const double tol = options.scaleTied ? WeldToleranceOf(mesh.GetVertices(), mesh.GetFaces()) : options.tolerance;
  if (options.mode == WeldMode::kWithinTolerance && options.scaleTied && !options.only) {
    WeldWithinTolerance(mesh, tol, removedFaces);
  } else {
    // A given distance (and a set of taking vertices) goes to the grid of
    // wide cells directly: a tolerance not above zero welds nothing.
    std::vector<int64_t> rep;
    if (options.mode == WeldMode::kWithinTolerance) {
      rep = CellRepresentatives(mesh.GetVertices(), tol, options.only);
      if (rep.empty()) return;  // no tolerance above zero: nothing to weld
    } else {
      WeldOptions grouping = options;
      grouping.tolerance = tol;
      rep = WeldRepresentatives(mesh.GetVertices(), grouping);
    }
    ApplyRepresentatives(mesh, rep, removedFaces);
  }
  if (!options.freshMesh) return;
  Mesh fresh;
  fresh.GetVertices().swap(mesh.GetVertices());
  fresh.GetFaces().swap(mesh.GetFaces());
  fresh.UpdateBoundingBox(true);
  if (normalPerFace) {
    fresh.GetFaceNormals().swap(mesh.GetFaceNormals());
  } else {
    fresh.ComputeFaceNormals(true, false);
  }
  mesh = std::move(fresh);
}

}  // namespace core

// The weld step of the mesh file readers (STLFileHandler::WeldVertices).

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/io/stl_file_handler.h"
#include "core/base/parallel.h"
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
      f.size() / 3, 1 << 14, DBL_MAX,
      [&](size_t begin, size_t end, double best) {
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

// Squared distance exactly as the k-d tree's radius test forms it.
inline double Dist2(const _Vector3<double>& a, const _Vector3<double>& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dz * dz + (dx * dx + dy * dy);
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

// The same radius merge through a uniform grid: identical results, since the
// rule depends only on which later unmerged vertices lie strictly within tol
// of each representative, and the grid finds exactly those (with the same
// distance test). Cells are a little over twice tol wide, so a vertex within
// tol of another lies in the same cell or, per axis, in the neighbour on the
// side of the half cell the other one is in: eight cells to look at, allowing
// for the rounding of the squared distance and of the cell coordinates. Each
// vertex is chained into a hash slot of its cell; slots shared by other cells
// only add candidates, which the distance test rejects. False when the grid
// does not apply (non-finite coordinates, or cell coordinates beyond 2^31):
// the caller falls back to the k-d tree.
bool GridRepresentatives(const std::vector<_Vector3<double>>& v, double tol, std::vector<int64_t>& rep) {
  const size_t n = v.size();
  if (n == 0 || n > static_cast<size_t>(INT32_MAX) || !(tol > 0) || !std::isfinite(tol)) return false;
  const double inv = 1.0 / (2.0 * tol * (1.0 + 1e-6));
  const double limit = 2147483000.0;  // a little below 2^31
  struct Cell {
    int32_t c[3];
    int32_t upper;  // bit k: the vertex lies in the upper half of its cell on axis k
  };
  // Each array below is written whole by its first parallel pass, so none
  // needs a clearing pass of its own first.
  std::unique_ptr<Cell[]> cells(new Cell[n]);
  bool usable = true;
  {
    usable = ParallelReduce(
        n, 1 << 14, true,
        [&](size_t begin, size_t end, bool ok) {
          for (size_t i = begin; i < end; ++i) {
            Cell& cell = cells[i];
            cell.upper = 0;
            for (int k = 0; k < 3; ++k) {
              const double q = v[i][k] * inv;
              const double f = std::floor(q);
              if (!(std::fabs(f) < limit)) {  // also false for NaN
                ok = false;
                cell.c[k] = 0;
                continue;
              }
              cell.c[k] = static_cast<int32_t>(f);
              if (q - f >= 0.5) cell.upper |= 1 << k;
            }
          }
          return ok;
        },
        [](bool a, bool b) { return a && b; });
  }
  if (!usable) return false;

  size_t tableSize = 16;
  while (tableSize < 2 * n) tableSize <<= 1;
  const size_t mask = tableSize - 1;
  auto slotOf = [mask](int32_t x, int32_t y, int32_t z) {
    uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(x)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(y)) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(z)) * 0x165667B19E3779F9ull;
    h ^= h >> 31;
    return static_cast<size_t>(h) & mask;
  };
  // Chains per slot, built in parallel: their order varies from run to run,
  // which cannot matter, since only the least representative among the
  // candidates counts.
  std::unique_ptr<std::atomic<int32_t>[]> head(new std::atomic<int32_t>[tableSize]);
  std::unique_ptr<int32_t[]> next(new int32_t[n]);
  // One bit per slot, small enough to stay in cache: most of the eight cells
  // around a vertex are empty, and this answers that without the slot table.
  const size_t occupiedWords = tableSize / 64 + 1;
  std::unique_ptr<std::atomic<uint64_t>[]> occupied(new std::atomic<uint64_t>[occupiedWords]);
  ParallelFor(tableSize, 1 << 16, [&](size_t b, size_t e) {
    for (size_t s = b; s < e; ++s) head[s].store(-1, std::memory_order_relaxed);
  });
  ParallelFor(occupiedWords, 1 << 16, [&](size_t b, size_t e) {
    for (size_t s = b; s < e; ++s) occupied[s].store(0, std::memory_order_relaxed);
  });
  ParallelFor(n, 1 << 14, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const size_t s = slotOf(cells[i].c[0], cells[i].c[1], cells[i].c[2]);
      next[i] = head[s].exchange(static_cast<int32_t>(i), std::memory_order_relaxed);
      occupied[s >> 6].fetch_or(uint64_t{1} << (s & 63), std::memory_order_relaxed);
    }
  });

  // rep[k] is the least representative j < k within tol, or -1 when there is
  // none (k is a representative itself): the serial rule, restated per
  // vertex. The candidates (every earlier vertex within tol) are found in
  // parallel, per fixed chunk of vertices; the rule then runs through them in
  // index order, reading only a flag per vertex.
  const double r2 = tol * tol;
  auto forEachSlot = [&](const Cell& cell, auto&& onSlot) {
    size_t visited[8];
    int slots = 0;
    for (int m = 0; m < 8; ++m) {
      int32_t c[3];
      for (int a = 0; a < 3; ++a) c[a] = cell.c[a] + (((m >> a) & 1) ? (((cell.upper >> a) & 1) ? 1 : -1) : 0);
      const size_t s = slotOf(c[0], c[1], c[2]);
      if (!((occupied[s >> 6].load(std::memory_order_relaxed) >> (s & 63)) & 1)) continue;
      bool seen = false;
      for (int t = 0; t < slots; ++t) seen |= visited[t] == s;
      if (seen) continue;
      visited[slots++] = s;
      onSlot(s);
    }
  };
  rep.assign(n, -1);
  if (GetMaxParallelism() <= 1) {
    // On one thread the rule itself is cheapest: only representatives look
    // around them.
    for (size_t j = 0; j < n; ++j) {
      if (rep[j] != -1) continue;
      const _Vector3<double>& p = v[j];
      forEachSlot(cells[j], [&](size_t s) {
        for (int32_t k = head[s].load(std::memory_order_relaxed); k >= 0; k = next[static_cast<size_t>(k)]) {
          const size_t kk = static_cast<size_t>(k);
          if (kk > j && rep[kk] == -1 && Dist2(p, v[kk]) < r2) rep[kk] = static_cast<int64_t>(j);
        }
      });
    }
    return true;
  }
  // Small enough that a part of some tens of thousands of vertices keeps
  // every thread busy; the chunking changes only where candidates are kept.
  const size_t chunk = 1 << 11;
  const size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::vector<int32_t>> candidates(chunks);
  std::unique_ptr<uint32_t[]> counts(new uint32_t[n]);
  ParallelFor(
      chunks, 1,
      [&](size_t cb, size_t ce) {
        for (size_t ci = cb; ci < ce; ++ci) {
          std::vector<int32_t>& list = candidates[ci];
          for (size_t k = ci * chunk; k < std::min(n, (ci + 1) * chunk); ++k) {
            const _Vector3<double>& p = v[k];
            const size_t before = list.size();
            forEachSlot(cells[k], [&](size_t s) {
              for (int32_t j = head[s].load(std::memory_order_relaxed); j >= 0; j = next[static_cast<size_t>(j)])
                if (static_cast<size_t>(j) < k && Dist2(v[static_cast<size_t>(j)], p) < r2) list.push_back(j);
            });
            counts[k] = static_cast<uint32_t>(list.size() - before);
          }
        }
      },
      2);
  std::vector<uint8_t> representative(n, 0);
  for (size_t ci = 0; ci < chunks; ++ci) {
    const int32_t* c = candidates[ci].data();
    for (size_t k = ci * chunk; k < std::min(n, (ci + 1) * chunk); ++k) {
      int32_t best = -1;
      for (uint32_t t = 0; t < counts[k]; ++t, ++c)
        if (representative[static_cast<size_t>(*c)] && (best < 0 || *c < best)) best = *c;
      rep[k] = best;
      representative[k] = best < 0;
    }
    std::vector<int32_t>().swap(candidates[ci]);
  }
  return true;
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
template <typename Selected, typename Sized, typename Number>
void NumberSelectedInOrder(size_t n, Selected selected, Sized sized, Number number) {
  constexpr size_t kBlock = 1 << 14;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<uint32_t> offset(blocks + 1, 0);
  auto forEachBlock = [&](auto&& body) {
    ParallelFor(
        blocks, 1,
        [&](size_t bb, size_t be) {
          for (size_t b = bb; b < be; ++b) body(b, b * kBlock, std::min(n, (b + 1) * kBlock));
        },
        2);
  };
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
    out.first = draco_sl::FirstOfEqual(
        hash, [&](uint32_t a, uint32_t b) { return std::memcmp(&v[a], &v[b], sizeof(_Vector3<double>)) == 0; });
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

// The radius merge on the distinct positions only. Repeats of a position
// share its fate under the rule: a repeat is strictly within tol of whatever
// takes its first occurrence and is still unmerged then, so it joins the
// first occurrence when that is a representative and the first occurrence's
// representative otherwise, and it never becomes a representative itself.
// The rule run on the first occurrences in index order therefore decides
// everything, and the kept vertices are the kept first occurrences. A soup
// read from a file repeats each position about six times. False (the mesh
// untouched) when the grid does not apply, as GridRepresentatives.
bool WeldDistinctPositions(Mesh& mesh, const DistinctPositions& positions, double tol,
                           std::vector<int32_t>* removedFaces) {
  auto& vertices = mesh.GetVertices();
  const size_t n = vertices.size();
  const std::vector<uint32_t>& distinct = positions.distinct;
  std::vector<_Vector3<double>> points(distinct.size());
  ParallelFor(distinct.size(), 1 << 14, [&](size_t b, size_t e) {
    for (size_t d = b; d < e; ++d) points[d] = vertices[distinct[d]];
  });
  std::vector<int64_t> reduced;
  if (!GridRepresentatives(points, tol, reduced)) return false;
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

}  // namespace

double STLFileHandler::WeldTolerance(const std::vector<_Vector3<double>>& vertices, const std::vector<int32_t>& faces) {
  return WeldToleranceOf(vertices, faces);
}

std::vector<int64_t> STLFileHandler::WeldRepresentatives(const std::vector<_Vector3<double>>& points,
                                                         double tolerance) {
  std::vector<int64_t> rep;
  if (points.empty()) return rep;
  if (!GridRepresentatives(points, tolerance, rep)) rep = RadiusRepresentatives(points, tolerance);
  return rep;
}

void STLFileHandler::WeldVertices(Mesh& mesh, bool weldByHash, std::vector<int32_t>* removedFaces) {
  if (removedFaces) removedFaces->clear();
  const double tol = WeldToleranceOf(mesh.GetVertices(), mesh.GetFaces());
  auto& vertices = mesh.GetVertices();
  std::vector<int64_t> rep;
  if (weldByHash) {
    HashTable table(tol);
    if (!table.Construct(vertices)) return;
    rep = table.GetIndexMap();
  } else {
    // Repeated positions are what a triangle soup is made of (three corners
    // per face); an indexed mesh has about half as many vertices as faces and
    // seldom repeats one, so looking for repeats there costs more than it
    // saves. Both ways give the same weld.
    const bool soupLike = vertices.size() > mesh.GetFaces().size() / 3;
    DistinctPositions positions;
    if (soupLike && vertices.size() >= 2 && FindDistinctPositions(vertices, positions) &&
        positions.distinct.size() < vertices.size() &&
        WeldDistinctPositions(mesh, positions, tol, removedFaces)) {
      mesh.InvalidateTopology();
      return;
    }
    if (!GridRepresentatives(vertices, tol, rep)) rep = RadiusRepresentatives(vertices, tol);
  }
  const size_t n = vertices.size();
  if (rep.size() != n) return;
  if (std::all_of(rep.begin(), rep.end(), [](int64_t r) { return r == -1; })) {
    // Nothing merged: the vertices stay as they are and only faces that were
    // degenerate already go.
    RenumberFaces(mesh, n, [](size_t idx) { return static_cast<int32_t>(idx); }, removedFaces);
    mesh.InvalidateTopology();
    return;
  }

  // Compaction: kept vertices move to the front in their order.
  std::vector<int32_t> newIndex(n, -1);
  int32_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rep[i] != -1) continue;
    newIndex[i] = kept;
    if (static_cast<size_t>(kept) != i) vertices[static_cast<size_t>(kept)] = vertices[i];
    ++kept;
  }
  vertices.resize(static_cast<size_t>(kept));
  vertices.shrink_to_fit();
  RenumberFaces(
      mesh, n,
      [&](size_t idx) {
        const int64_t r = rep[idx];
        return newIndex[static_cast<size_t>(r == -1 ? static_cast<int64_t>(idx) : r)];
      },
      removedFaces);
  mesh.InvalidateTopology();
}

}  // namespace core

// The weld step of the mesh file readers (STLFileHandler::WeldVertices).

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include "core/io/stl_file_handler.h"
#include "core/parallel.h"
#include "core/kd_tree.h"
#include "core/mesh.h"
#include "core/vertex_hash.h"

namespace core {

namespace {

constexpr double kMinimumTolerance = 1.1920928955078125e-6;  // 2^-23
constexpr double kDegenerateSquaredEdge = 2.220446049250313e-16;  // 2^-52

double WeldTolerance(const Mesh& mesh) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  const int32_t n = mesh.GetVertexCount();
  // The minimum is exact and order-free, so a parallel reduction gives the
  // serial value.
  ParallelScope scope;
  const double shortest = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, f.size() / 3, 1 << 14), DBL_MAX,
      [&](const tbb::blocked_range<size_t>& r, double best) {
        for (size_t i = 3 * r.begin(); i < 3 * r.end(); i += 3) {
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
std::vector<int64_t> RadiusRepresentatives(const Mesh& mesh, double tol) {
  const size_t n = mesh.GetVertices().size();
  std::vector<int64_t> rep(n, -1);
  KDTree tree(3);
  if (!tree.Construct(mesh.GetVertices())) return rep;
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
// rule depends only on which later vertices lie strictly within tol of each
// vertex, and the grid finds exactly those (with the same distance test).
// Cells are a little wider than tol, so a pair within tol (even allowing for
// the rounding of its squared distance and of the cell coordinates) lies in
// the same or adjacent cells. False when the grid does not apply (non-finite
// coordinates, or cell coordinates beyond 2^31): the caller falls back to the
// k-d tree.
bool GridRepresentatives(const std::vector<_Vector3<double>>& v, double tol, std::vector<int64_t>& rep) {
  const size_t n = v.size();
  if (n == 0 || n > static_cast<size_t>(INT32_MAX) || !(tol > 0) || !std::isfinite(tol)) return false;
  const double cell = tol * (1.0 + 1e-6);
  const double inv = 1.0 / cell;
  const double limit = 2147483000.0;  // a little below 2^31
  struct Entry {
    int32_t c[3];
    int32_t index;
  };
  std::vector<Entry> entries(n);
  bool usable = true;
  {
    ParallelScope scope;
    usable = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, n, 1 << 14), true,
        [&](const tbb::blocked_range<size_t>& r, bool ok) {
          for (size_t i = r.begin(); i < r.end(); ++i) {
            Entry& e = entries[i];
            e.index = static_cast<int32_t>(i);
            for (int k = 0; k < 3; ++k) {
              const double q = std::floor(v[i][k] * inv);
              if (!(std::fabs(q) < limit)) {  // also false for NaN
                ok = false;
                e.c[k] = 0;
              } else {
                e.c[k] = static_cast<int32_t>(q);
              }
            }
          }
          return ok;
        },
        [](bool a, bool b) { return a && b; });
  }
  if (!usable) return false;

  // Cells as contiguous runs of the sorted entries, found through an
  // open-addressing table keyed by the cell.
  auto cellLess = [](const Entry& a, const Entry& b) {
    if (a.c[2] != b.c[2]) return a.c[2] < b.c[2];
    if (a.c[1] != b.c[1]) return a.c[1] < b.c[1];
    if (a.c[0] != b.c[0]) return a.c[0] < b.c[0];
    return a.index < b.index;
  };
  {
    ParallelScope scope;
    tbb::parallel_sort(entries.begin(), entries.end(), cellLess);
  }
  auto sameCell = [](const Entry& a, const int32_t* c) { return a.c[0] == c[0] && a.c[1] == c[1] && a.c[2] == c[2]; };
  std::vector<int32_t> runStart;
  for (size_t i = 0; i < n; ++i)
    if (i == 0 || !sameCell(entries[i], entries[i - 1].c)) runStart.push_back(static_cast<int32_t>(i));
  runStart.push_back(static_cast<int32_t>(n));
  const size_t runs = runStart.size() - 1;
  size_t tableSize = 16;
  while (tableSize < 2 * runs) tableSize <<= 1;
  const size_t mask = tableSize - 1;
  auto slotOf = [mask](const int32_t* c) {
    uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(c[0])) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(c[1])) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(c[2])) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    return static_cast<size_t>(h) & mask;
  };
  std::vector<int32_t> table(tableSize, -1);  // run number
  for (size_t r = 0; r < runs; ++r) {
    size_t s = slotOf(entries[static_cast<size_t>(runStart[r])].c);
    while (table[s] >= 0) s = (s + 1) & mask;
    table[s] = static_cast<int32_t>(r);
  }
  // Entry range of a cell; empty when no point lies in it.
  auto findRun = [&](const int32_t* c, int32_t& begin, int32_t& end) {
    for (size_t s = slotOf(c);; s = (s + 1) & mask) {
      const int32_t r = table[s];
      if (r < 0) return false;
      if (sameCell(entries[static_cast<size_t>(runStart[static_cast<size_t>(r)])], c)) {
        begin = runStart[static_cast<size_t>(r)];
        end = runStart[static_cast<size_t>(r) + 1];
        return true;
      }
    }
  };
  // Position of every vertex in the sorted entries, for its own cell.
  std::vector<int32_t> cellOf(n);
  ParallelFor(n, 1 << 14, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) cellOf[static_cast<size_t>(entries[i].index)] = static_cast<int32_t>(i);
  });

  // Per vertex j, the later vertices strictly within tol (any order), in
  // two parallel passes (count, fill); then the merge rule, serially.
  const double r2 = tol * tol;
  auto forNear = [&](size_t j, auto&& onNear) {
    const int32_t* c = entries[static_cast<size_t>(cellOf[j])].c;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int32_t nc[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          int32_t b, e;
          if (!findRun(nc, b, e)) continue;
          for (int32_t i = b; i < e; ++i) {
            const int32_t k = entries[static_cast<size_t>(i)].index;
            if (static_cast<size_t>(k) > j && Dist2(v[j], v[static_cast<size_t>(k)]) < r2) onNear(k);
          }
        }
  };
  std::vector<uint32_t> count(n + 1, 0);
  ParallelFor(n, 1 << 12, [&](size_t b, size_t e) {
    for (size_t j = b; j < e; ++j) {
      uint32_t c = 0;
      forNear(j, [&](int32_t) { ++c; });
      count[j + 1] = c;
    }
  });
  std::vector<uint64_t> offset(n + 1, 0);
  for (size_t j = 0; j < n; ++j) offset[j + 1] = offset[j] + count[j + 1];
  std::vector<int32_t> near(static_cast<size_t>(offset[n]));
  ParallelFor(n, 1 << 12, [&](size_t b, size_t e) {
    for (size_t j = b; j < e; ++j) {
      uint64_t w = offset[j];
      forNear(j, [&](int32_t k) { near[w++] = k; });
    }
  });
  rep.assign(n, -1);
  for (size_t j = 0; j < n; ++j) {
    if (rep[j] != -1) continue;
    for (uint64_t i = offset[j]; i < offset[j + 1]; ++i) {
      const size_t k = static_cast<size_t>(near[i]);
      if (rep[k] == -1) rep[k] = static_cast<int64_t>(j);
    }
  }
  return true;
}

}  // namespace

void STLFileHandler::WeldVertices(Mesh& mesh, bool weldByHash) {
  const double tol = WeldTolerance(mesh);
  auto& vertices = mesh.GetVertices();
  std::vector<int64_t> rep;
  if (weldByHash) {
    HashTable table(tol);
    if (!table.Construct(vertices)) return;
    rep = table.GetIndexMap();
  } else if (!GridRepresentatives(vertices, tol, rep)) {
    rep = RadiusRepresentatives(mesh, tol);
  }
  const size_t n = vertices.size();
  if (rep.size() != n) return;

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

  auto& faces = mesh.GetFaces();
  auto& normals = mesh.GetFaceNormals();
  const size_t faceCount = faces.size() / 3;
  std::vector<char> drop(faceCount, 0);
  bool anyDrop = false;
  for (size_t f = 0; f < faceCount; ++f) {
    for (int c = 0; c < 3; ++c) {
      int32_t& idx = faces[3 * f + c];
      if (idx < 0 || static_cast<size_t>(idx) >= n) continue;
      const int64_t r = rep[static_cast<size_t>(idx)];
      idx = newIndex[static_cast<size_t>(r == -1 ? idx : r)];
    }
    const int32_t a = faces[3 * f], b = faces[3 * f + 1], c = faces[3 * f + 2];
    if (a == b || b == c || a == c) drop[f] = 1, anyDrop = true;
  }
  if (anyDrop) {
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
  mesh.InvalidateTopology();
}

}  // namespace core

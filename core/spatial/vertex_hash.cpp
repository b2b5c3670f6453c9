#include "core/spatial/vertex_hash.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/mesh/mesh.h"

namespace core {
namespace {

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Bits discarded from a coordinate's float pattern. Below magnitude 256 the
// count is the table's bit count; above, it shrinks with the exponent so that
// the discarded step stays 2^(b - 16) in absolute terms. Clamped to the 32 bits
// of the pattern (huge, tiny-tolerance or non-finite values).
int32_t ShiftCount(double c, int32_t bits) {
  int32_t s = bits;
  const double a = std::fabs(c);
  if (a >= 256.0) {
    const int e = std::isfinite(a) ? std::ilogb(a) : 1024;
    s = bits - (e - 7);
  }
  return std::min<int32_t>(32, std::max<int32_t>(0, s));
}

// -0.0 and +0.0 are one position; only +0.0's pattern is used in keys.
float KeyCoordinate(double c) { return static_cast<float>(c) + 0.0f; }

}  // namespace

uint64_t HashSearchStructCompare_float::hash(const HashSearchStruct_float& k) {
  const uint64_t X = FloatBits(k.x), Y = FloatBits(k.y), Z = FloatBits(k.z);
  const uint64_t sx = static_cast<uint64_t>(k.shiftX), sy = static_cast<uint64_t>(k.shiftY),
                 sz = static_cast<uint64_t>(k.shiftZ);
  const uint64_t hx = (X >> sx) << ((sx + 32) & 63);
  const uint64_t hy = Y >> sy;
  const uint64_t q = (Z >> sz) << ((sz / 2 + 16) & 63);
  uint64_t h = hx | hy;
  h = h + ~(q << 32);
  h = h ^ (q >> 22);
  h = h + ~(q << 13);
  h = h ^ (q >> 8);
  h = h + (q << 3);
  h = h ^ (q >> 15);
  h = h + ~(q << 27);
  h = h ^ (q >> 31);
  return h;
}

bool HashSearchStructCompare_float::equal(const HashSearchStruct_float& a,
                                          const HashSearchStruct_float& b) const {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  const float d = std::sqrt((dx * dx + dy * dy) + dz * dz);
  return d < tolerance;
}

HashTable::HashTable(double tol) : tolerance(tol) {}

HashTable::HashTable(const Mesh& mesh, double tol) : tolerance(tol) { Construct(mesh); }

HashSearchStruct_float HashTable::MakeKey(const _Vector3<double>& p, int32_t bits) {
  HashSearchStruct_float k;
  k.x = KeyCoordinate(p.x);
  k.y = KeyCoordinate(p.y);
  k.z = KeyCoordinate(p.z);
  k.shiftX = ShiftCount(p.x, bits);
  k.shiftY = ShiftCount(p.y, bits);
  k.shiftZ = ShiftCount(p.z, bits);
  return k;
}

bool HashTable::Construct(const Mesh& mesh) { return Construct(mesh.GetVertices()); }

bool HashTable::Construct(const std::vector<_Vector3<double>>& points) {
  indexMap.clear();
  // A tolerance of zero, below zero or not a number has no logarithm; the
  // shift counts are clamped to the 32 pattern bits anyway, so any bit count
  // far outside that range behaves alike.
  double rawBits = std::floor(std::log2(4.0 * tolerance)) + 23.0;
  if (!(rawBits > -1024.0)) rawBits = -1024.0;
  if (rawBits > 1024.0) rawBits = 1024.0;
  bitCount = static_cast<int32_t>(rawBits);
  const std::size_t n = points.size();
  if (n == 0) {
    Singleton<Logger>::Instance().Log("HashTable::Construct", std::string("no points"));
    return false;
  }
  HashSearchStructCompare_float cmp;
  cmp.tolerance = static_cast<float>(tolerance);

  // Keys and hashes do not depend on each other: compute them in parallel; the
  // grouping itself is order-dependent and runs on this thread.
  std::vector<HashSearchStruct_float> keys(n);
  std::vector<uint64_t> hashes(n);
  const int32_t bits = bitCount;
  ParallelFor(n, 8192, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      keys[i] = MakeKey(points[i], bits);
      hashes[i] = HashSearchStructCompare_float::hash(keys[i]);
    }
  });

  // One bucket per point (rounded up to a power of two), chosen by the low
  // bits of the hash as the concurrent map does. x sits only in the upper half
  // of the hash, so every point of one (y, z) row shares a bucket: within a
  // bucket the points are kept apart by x cells twice the tolerance wide, and
  // only the cells next to a point's own can hold an equal key. Of the equal
  // keys in the bucket the latest added wins, as the map's lookup from its
  // newest entry finds it.
  std::size_t buckets = 1;
  while (buckets < n) buckets <<= 1;
  const uint64_t mask = buckets - 1;
  const double cell = 2.0 * static_cast<double>(cmp.tolerance);
  const bool cells = cell > 0.0 && std::isfinite(cell);
  auto cellOf = [&](float x) -> int64_t {
    if (!cells || !std::isfinite(x)) return std::numeric_limits<int64_t>::min();
    const double c = std::floor(static_cast<double>(x) / cell);
    return static_cast<int64_t>(std::max(-9.0e18, std::min(9.0e18, c)));
  };
  struct CellKey {
    uint64_t bucket;
    int64_t cell;
    bool operator==(const CellKey& o) const { return bucket == o.bucket && cell == o.cell; }
  };
  struct CellHash {
    std::size_t operator()(const CellKey& k) const {
      return absl::HashOf(k.bucket, k.cell);
    }
  };
  absl::flat_hash_map<CellKey, int32_t, CellHash> head;
  head.reserve(n);
  std::vector<int32_t> next(n, -1);
  indexMap.assign(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t bucket = hashes[i] & mask;
    const int64_t own = cellOf(keys[i].x);
    int32_t found = -1;
    const int64_t lowest = own == std::numeric_limits<int64_t>::min() ? own : own - 1;
    const int64_t highest = own == std::numeric_limits<int64_t>::min() ? own : own + 1;
    for (int64_t c = lowest;; ++c) {
      const auto it = head.find(CellKey{bucket, c});
      if (it != head.end()) {
        // Each chain runs from its newest entry: its first equal key is its
        // latest one, and only a later one than found so far can win.
        for (int32_t j = it->second; j > found; j = next[j]) {
          if (cmp.equal(keys[j], keys[i])) {
            found = j;
            break;
          }
        }
      }
      if (c == highest) break;
    }
    if (found >= 0) {
      indexMap[i] = found;
    } else {
      int32_t& chain = head.try_emplace(CellKey{bucket, own}, -1).first->second;
      next[i] = chain;
      chain = static_cast<int32_t>(i);
    }
  }
  return true;
}

}  // namespace core

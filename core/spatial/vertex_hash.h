// HashTable: groups near-coincident points (the grouping of the weld's
// quantised-key mode, core::WeldVertices in core/io/mesh_weld.h).
//
// Every point either starts a group (a representative) or joins an earlier
// representative closer than the tolerance. Points are compared only when their
// quantised keys land in the same bucket, so grouping is approximate: two points
// closer than the tolerance whose keys fall on different sides of a quantisation
// step can stay apart. The quantisation step is about 4 * tolerance * 2^e for
// coordinates of magnitude 2^e below 256, and 512 * tolerance beyond.
//
// Usage: construct with a tolerance, Construct over the points (or a mesh's
// vertices), then read the index map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/vector.h"

namespace core {

class Mesh;

// Key of one point: its coordinates in single precision and, per coordinate,
// the number of low bits of the float pattern that the hash discards.
struct HashSearchStruct_float {
  float x = 0, y = 0, z = 0;
  int32_t shiftX = 0, shiftY = 0, shiftZ = 0;
};

// Hash and tolerance equality of keys. The tolerance lives in the functor, so
// welds with different tolerances may run concurrently.
struct HashSearchStructCompare_float {
  float tolerance = 0;

  static uint64_t hash(const HashSearchStruct_float& k);
  // Euclidean distance in float strictly below the tolerance; shifts ignored.
  bool equal(const HashSearchStruct_float& a, const HashSearchStruct_float& b) const;
};

class HashTable {
 public:
  explicit HashTable(double tolerance);
  HashTable(const Mesh& mesh, double tolerance);

  // Groups the points. False (and one core-log line) when there are none.
  bool Construct(const std::vector<_Vector3<double>>& points);
  bool Construct(const Mesh& mesh);

  // -1 for a representative, else the (earlier) index of the one it joined.
  std::vector<int64_t> GetIndexMap() const { return indexMap; }
  const std::vector<int64_t>& IndexMap() const { return indexMap; }
  void Clear() { indexMap.clear(); }

  double GetTolerance() const { return tolerance; }
  int32_t GetBitCount() const { return bitCount; }

  // The key of a point under a bit count (exposed for tests).
  static HashSearchStruct_float MakeKey(const _Vector3<double>& p, int32_t bitCount);

 private:
  double tolerance;
  int32_t bitCount = 0;
  std::vector<int64_t> indexMap;
};

}  // namespace core

using core::HashTable;

// Surface triangles of every corner-sign configuration of a cell, as triples
// of cell edges (edge e runs along axis e / 4). Bit k of a configuration is set
// when corner k (k = 4x + 2y + z) lies on the -1 side; triangles face that side.
#pragma once

#include <cstdint>

namespace octree_repair {

class CycleTable {
 public:
  CycleTable();

  int32_t Count(int config) const { return count_[config]; }
  int32_t Edge(int config, int triangle, int j) const { return tri_[config][triangle][j]; }
  // Cycles seen while building, by number of edges (index 0 to 12).
  int32_t CyclesOfLength(int n) const { return cycleLengths_[n]; }

 private:
  void AddCycle(int config, const int* edges, int n);

  int32_t count_[256];
  int32_t tri_[256][10][3];
  int32_t cycleLengths_[13];
};

}  // namespace octree_repair

// Adjacency of the runs of an LDNI, held flat: the runs are numbered in pixel
// order (y outer, x inner, then along each pixel's list), and the neighbours of
// run i are entries [offsets[i], offsets[i + 1]) of one array, in the order the
// links were made (see LDNIComponentLabeler). Built in parallel; the lists come
// out exactly as a serial pixel-by-pixel linking appends them.
//
// Runs are identified by address: the LDNI must not change while the adjacency
// is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ldni/ldni.h"

namespace core {

class RunAdjacency {
 public:
  using Run = LDNI::RangeElement;

  // Numbers every run of `ldni` and links runs of 8-neighbouring pixels whose
  // layer intervals, counted from minLayer upwards (minLayer < 0: all
  // layers), overlap. The LDNI must hold sizeX * sizeY pixels.
  void Build(const LDNI& ldni, int minLayer);
  void clear();

  // Runs that have at least one neighbour.
  std::size_t size() const { return linkedRuns; }
  bool empty() const { return linkedRuns == 0; }
  bool contains(const Run* run) const;
  // The neighbours of `run` in link order; empty when it has none.
  std::vector<const Run*> at(const Run* run) const;

  // Dense form: every run of the LDNI has an index, linked or not.
  std::size_t RunCount() const { return runs.size(); }
  // -1 when `run` is not a run of the LDNI the adjacency was built on.
  std::int32_t IndexOf(const Run* run) const;
  const Run* RunAt(std::int32_t index) const { return runs[static_cast<std::size_t>(index)]; }
  const std::int32_t* NeighboursBegin(std::int32_t index) const {
    return links.data() + offsets[static_cast<std::size_t>(index)];
  }
  const std::int32_t* NeighboursEnd(std::int32_t index) const {
    return links.data() + offsets[static_cast<std::size_t>(index) + 1];
  }

 private:
  std::vector<const Run*> runs;
  std::vector<std::uint64_t> offsets;  // runs.size() + 1 entries once built
  std::vector<std::int32_t> links;
  std::vector<std::pair<const Run*, std::int32_t>> byAddress;  // sorted by address
  std::size_t linkedRuns = 0;
};

}  // namespace core

// Run-level connectivity of an LDNI solid: two runs are adjacent when their
// pixels are 8-neighbours and their layer intervals overlap (counting only
// layers at or above minLayer). The labeler builds the adjacency of all runs
// and, on request, the boundary runs: those in pixels on the edge of the
// analysis box, reaching its top, and either reaching its bottom (no minimum
// layer) or lying wholly below the minimum layer. Flooding the adjacency from
// the boundary runs (FloodReachableRuns) finds everything connected to the
// outside.
//
// Runs are identified by address: the LDNI must not change while the results
// are in use. The adjacency is built in parallel under the process-wide
// setting; the labeler never changes or frees runs.
#pragma once

#include <cstdint>
#include <vector>

#include "ldni/ldni.h"
#include "ldni/ldni_footprint.h"
#include "ldni/run_adjacency.h"

namespace core {

class LDNIComponentLabeler {
 public:
  // All six bounds -1 (the grid's own edges); minLayer < 0: no minimum layer.
  LDNIComponentLabeler(const LDNI* ldni, int minLayer);
  ~LDNIComponentLabeler() = default;
  LDNIComponentLabeler(const LDNIComponentLabeler&) = delete;
  LDNIComponentLabeler& operator=(const LDNIComponentLabeler&) = delete;

  // Rebuilds the adjacency from scratch, then the boundary runs.
  void Label();
  // Rebuilds the adjacency only; boundaryRuns is left as it is. Every pixel
  // links its runs with those of its forward neighbours (x, y+1), (x+1, y),
  // (x+1, y+1), (x+1, y-1), which covers each 8-neighbour pair once; the
  // lists keep the order of a serial pass over the pixels (y outer, x inner).
  void BuildAdjacency();
  // ResolveBounds, then refills boundaryRuns in pixel order (y outer, x inner).
  void CollectBoundaryRuns();
  // Negative bounds become the grid edges: 0 for the minima, size - 1 for the maxima.
  void ResolveBounds();

  const LDNI* ldni;
  std::int32_t minLayer;
  std::vector<const LDNI::RangeElement*> boundaryRuns;
  // Adjacency lists in link order; size() counts the runs with a neighbour.
  RunAdjacency neighbours;
  // Analysis box in pixels (x, y) and layers (z), inclusive; -1: the grid edge.
  // Set them after construction and before Label.
  std::int32_t minX = -1, maxX = -1, minY = -1, maxY = -1, minZ = -1, maxZ = -1;

 private:
  // False when there is nothing to analyse (no LDNI, no pixels, or a pixel
  // vector smaller than its sizes).
  bool HasPixels() const;
};

}  // namespace core

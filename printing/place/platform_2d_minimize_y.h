// Row-list 2D strategies that pack towards the low-y edge.
#pragma once

#include "printing/place/run_line_platform.h"

namespace printing {

// Strategy 1 (and 3 with the option flag): rows from 0 upwards, in a row columns
// from 0 rightwards, first fit. Score: primary = occupied height, tieA / tieB =
// centroid column / row; compared as (height, row, column).
class RasterizedPlatform2D_MINIMIZE_Y : public MaxCornerRunPlatform2D {
 public:
  RasterizedPlatform2D_MINIMIZE_Y() : MaxCornerRunPlatform2D(kMeshKind2D_Y) {}

  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
};

// No strategy code creates it: rows from 0, columns from 0, best of all by the
// smallest width + height of the occupied rectangle (equal sums: the larger
// area). Key = area * 2^32 + (width + height), compared as one signed value.
class RasterizedPlatform2D_MINIMIZE_DIMENSION : public RasterizedPlatform2D_MINIMIZE_Y {
 public:
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
};

}  // namespace printing

// Column-list 2D strategies that pack towards the low-x edge.
#pragma once

#include "printing/place/run_line_platform.h"

namespace printing {

// Strategy 0 (and 4 with the option flag): each footprint goes to the leftmost
// column where it fits, at that column's lowest free row. Among the orientations
// of one object the one leaving the narrowest occupied width wins, with a
// tolerance of `limit` columns in favour of a centroid further left or lower.
// Score: primary = occupied width, tieA / tieB = centroid column / row; a rated
// record holds the first-object rating instead.
class RasterizedPlatform2D_MINIMIZE_X : public MaxCornerRunPlatform2D {
 public:
  RasterizedPlatform2D_MINIMIZE_X() : MaxCornerRunPlatform2D(kMeshKind2D_X) {}

  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  // As PlaceObject, but the rating is tried before the range tests and the key
  // adds the sum of the footprint columns' first run ends to its previous value.
  bool SearchPosition(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                      PlacementScore* best, int option) override;

 protected:
  // An extra condition on a free, accepted position; a refused one makes the
  // scan go on upwards in the same column.
  virtual bool TakesPosition(const IRasterizedMesh& /*footprint*/, int64_t /*x*/, int64_t /*y*/) const {
    return true;
  }

 private:
  bool Search(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out, PlacementScore* best,
              bool alternative);
};

// Strategy 6: columns from 0 rightwards, in a column rows from the top down,
// first fit. Score: the occupied width as one signed key; equal widths let the
// last orientation tried win.
class RasterizedPlatform2D_MINIMIZE_X_TOP : public RunLinePlatform2D {
 public:
  RasterizedPlatform2D_MINIMIZE_X_TOP() : RunLinePlatform2D(kMeshKind2D_X) {}

  int MaxX() const override { return maxX; }
  int MaxY() const override { return gridSizeY - minY; }
  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;

 protected:
  void ResetExtents() override {
    maxX = 0;
    minY = gridSizeY;
    haveExtentRemainderY = false;
  }
  void ZeroExtents() override {
    maxX = minY = 0;
    haveExtentRemainderY = false;
  }

 private:
  int32_t maxX = 0;
  // Lowest start row (clipped at 0) of the non-fixed items.
  int32_t minY = 0;
  bool haveExtentRemainderY = false;
};

}  // namespace printing

// Column-list 2D strategies that pack against the high-x edge.
#pragma once

#include "printing/place/run_line_platform.h"

namespace printing {

// Strategy 7: columns from the rightmost start leftwards, in a column rows from
// the highest start downwards. Key (signed): the best start column, -1 = none; a
// later orientation wins only with a strictly higher column.
class RasterizedPlatform2D_MINIMIZE_X_RIGHT : public RunLinePlatform2D {
 public:
  RasterizedPlatform2D_MINIMIZE_X_RIGHT() : RunLinePlatform2D(kMeshKind2D_X) {}

  int MaxX() const override { return gridSizeX - minX; }
  int MaxY() const override { return gridSizeY - minY; }
  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;

 protected:
  void ResetExtents() override {
    minX = gridSizeX;
    minY = gridSizeY;
    haveExtentRemainderX = haveExtentRemainderY = false;
  }
  void ZeroExtents() override {
    minX = minY = 0;
    haveExtentRemainderX = haveExtentRemainderY = false;
  }

 private:
  int32_t minX = 0;
  int32_t minY = 0;
  bool haveExtentRemainderX = false;
  bool haveExtentRemainderY = false;
};

// Strategy 5: columns from the rightmost start leftwards, in a column rows from 0
// upwards. Key: primary = start column, tieA = right gap of the mean column,
// tieB = mean row; all bits set = no best yet. Within `limit` columns of the best
// the smaller right gap, then the lower mean row wins.
class RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM : public RightEdgeRunPlatform2D {
 public:
  RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM() : RightEdgeRunPlatform2D(kMeshKind2D_X) {}

  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;
};

}  // namespace printing

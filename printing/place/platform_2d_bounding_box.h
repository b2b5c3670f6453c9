// Bounding-box 2D strategies (codes 100 to 104): parts are placed by their
// axis-aligned boxes. Every lane of the grid (a column for strategy 100, a row
// for the others) keeps one level, the edge of the boxes placed in it, and a run
// list of the cells fixed items occupy, so a box costs a few integers per lane.
#pragma once

#include "printing/place/rasterized_platform.h"

namespace printing {

class BoundingBoxPlatform2D : public RasterizedPlatformBase {
 public:
  BoundingBoxPlatform2D(const BoundingBoxPlatform2D&) = delete;
  BoundingBoxPlatform2D& operator=(const BoundingBoxPlatform2D&) = delete;
  ~BoundingBoxPlatform2D() override;

  // nx, ny or nz may be 2147483647 (no bound along that axis) as long as the
  // lane count itself stays within kMaxPlatformLines.
  bool Init(int nx, int ny, int nz) override;
  int MaxX() const override;
  int MaxY() const override;
  int MaxZ() const override { return 1; }
  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  bool SearchPosition(const IRasterizedMesh*, const double[3], GridPosition*, PlacementScore*, int) override {
    return false;
  }
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;
  bool AcceptsMeshKind(int) const override { return true; }
  int PreferredMeshKind() const override;
  IRasterizedMesh* CreateRasterizedMesh() const override;
  void ClearGrid() override;
  void ResetGrid() override;

 protected:
  // strategy: the PlacementStrategyId, 100 to 104.
  explicit BoundingBoxPlatform2D(int strategy) : strategy(strategy) {}

 private:
  // 103 and 104 pack against the high-x edge; 100 to 102 towards low coordinates.
  bool HighPacking() const { return strategy >= 103; }
  int32_t EmptyLevel() const { return HighPacking() ? gridSizeX : -1; }
  void FreeLanes();
  void ResetLanes();
  bool SearchLow(int64_t bx, int64_t by, const IRasterizedMesh& fp, GridPosition* out, PlacementScore* best);
  bool SearchHigh(int64_t bx, int64_t by, const IRasterizedMesh& fp, GridPosition* out, PlacementScore* best);

  int strategy;
  std::vector<GridRun*> laneRuns;
  // Low-packing: exclusive end of the last placed box along the packing axis
  // (-1 none), so the next box starts one empty cell later. High-packing: first
  // column of the last placed box (nx none); the next box touches it.
  std::vector<int32_t> laneLevels;
  int32_t edgeX = 0;
  int32_t edgeY = 0;
  bool edgeRestXKnown = false;
  bool edgeRestYKnown = false;
};

// 100: lanes are columns; lowest row, then lowest column.
class RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y : public BoundingBoxPlatform2D {
 public:
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y() : BoundingBoxPlatform2D(100) {}
};
// 101: lanes are rows; lowest column, then lowest row.
class RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X : public BoundingBoxPlatform2D {
 public:
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X() : BoundingBoxPlatform2D(101) {}
};
// 102: lowest column, then highest row.
class RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_TOP : public BoundingBoxPlatform2D {
 public:
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_TOP() : BoundingBoxPlatform2D(102) {}
};
// 103: highest column (against the right edge), then lowest row.
class RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT : public BoundingBoxPlatform2D {
 public:
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT() : BoundingBoxPlatform2D(103) {}
};
// 104: highest column, then highest row.
class RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT_TOP : public BoundingBoxPlatform2D {
 public:
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT_TOP() : BoundingBoxPlatform2D(104) {}
};

}  // namespace printing

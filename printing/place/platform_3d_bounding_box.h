// Bounding-box 3D strategies (codes 10000 to 10002): every part is an
// axis-aligned box stacked in z. Columns keep the top of the stacked boxes and
// the layer runs of fixed items; a stacked box starts one layer above the box
// below it, and right above a fixed item's run.
#pragma once

#include <cstdint>
#include <vector>

#include "printing/place/rasterized_platform.h"

namespace printing {

class RasterizedPlatform3DBoundingBoxBase : public RasterizedPlatformBase {
 public:
  RasterizedPlatform3DBoundingBoxBase(const RasterizedPlatform3DBoundingBoxBase&) = delete;
  RasterizedPlatform3DBoundingBoxBase& operator=(const RasterizedPlatform3DBoundingBoxBase&) = delete;
  ~RasterizedPlatform3DBoundingBoxBase() override;

  // nz may be 2147483647 (unbounded height, no layer areas). False for a
  // negative size, too many columns, or a bounded height above kMaxFootprintCells.
  bool Init(int nx, int ny, int nz) override;
  void SetLayerAreaLimits(double fillThreshold, double layerAreaLimit) override;
  int MaxX() const override;
  int MaxY() const override;
  int MaxZ() const override;
  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  // Lowest fitting base layer below the score's key; ties by the class's order.
  // A box of zero width or depth is refused.
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  bool SearchPosition(const IRasterizedMesh*, const double[3], GridPosition*, PlacementScore*, int) override {
    return false;
  }
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;
  bool AcceptsMeshKind(int kind) const override;
  int PreferredMeshKind() const override { return kMeshKind3D_BoundingBox; }
  IRasterizedMesh* CreateRasterizedMesh() const override;
  void ClearGrid() override;
  void ResetGrid() override;

  const std::vector<GridRun*>& ColumnRuns() const { return columnRuns; }
  const std::vector<double>& LayerAreas() const { return layerAreas; }
  int ColumnTop(int x, int y) const { return columnTop[static_cast<size_t>(x) + static_cast<size_t>(gridSizeX) * y]; }

 protected:
  enum class Order { kCorner, kCenter, kTopRight };
  explicit RasterizedPlatform3DBoundingBoxBase(Order order) : order(order) {}

  std::vector<int32_t> columnTop;
  std::vector<GridRun*> columnRuns;
  std::vector<double> layerAreas;
  double fillThreshold = -1;
  double layerAreaLimit = -1;

 private:
  void ResetBounds();
  bool Bounded() const { return gridSizeZ != INT32_MAX; }

  Order order;
  // Corner and top-right: [0, maxX) x [0, maxY); centre: [minX, maxX) x [minY, maxY)
  // around the grid centre. maxZ: largest exclusive end layer.
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0, maxZ = 0;
};

// Lowest z, then smallest x, then smallest y.
class RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z : public RasterizedPlatform3DBoundingBoxBase {
 public:
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z() : RasterizedPlatform3DBoundingBoxBase(Order::kCorner) {}
};

// Lowest z, then smallest squared distance from the centred position, then x, y.
class RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_CENTER : public RasterizedPlatform3DBoundingBoxBase {
 public:
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_CENTER() : RasterizedPlatform3DBoundingBoxBase(Order::kCenter) {}
};

// Lowest z, then largest y, then largest x.
class RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_TOP_RIGHT : public RasterizedPlatform3DBoundingBoxBase {
 public:
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_TOP_RIGHT() : RasterizedPlatform3DBoundingBoxBase(Order::kTopRight) {}
};

}  // namespace printing

// Height-aware platforms: every (x, y) column of the build volume keeps a sorted
// list of occupied layer intervals, and the platform keeps the summed footprint
// area of every layer so that a search can refuse positions that would put too
// much area into one layer. Parts are height-aware footprints (kind 1000).
//
// The searches keep their running best inside the call, and every candidate is
// ranked by a total order, so a position never depends on thread timing or on
// the number of workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "printing/place/rasterized_platform.h"

namespace printing {

class IRasterizedPlatform3D : public virtual IRasterizedPlatform {
 public:
  ~IRasterizedPlatform3D() override = default;
  // Position search with the base layer in [zLow, zHigh]; priority[z - zLow]
  // ranks layer z (higher preferred, negative excluded). Among admissible
  // positions the order is: higher priority, smaller squared distance from the
  // reference point, lower layer, smaller x, smaller y. Does not change the platform.
  virtual bool PlaceInZRange(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                             int zLow, int zHigh, const std::vector<int32_t>* priority, bool checkEnclosure) = 0;
  virtual std::vector<GridRun*>& ColumnRuns() = 0;
  virtual const std::vector<GridRun*>& ColumnRuns() const = 0;
  virtual std::vector<double>& LayerAreas() = 0;
  // True when the footprint at (x, y, z) cannot leave the strategy's occupied box.
  virtual bool IsEnclosed(const IRasterizedMesh* footprint, int x, int y, int z) = 0;
};

// Shared state and operations of the CENTER, CORNER and MINIMIZE_DIMENSION strategies.
class RasterizedPlatform3DBase : public RasterizedPlatformBase, public IRasterizedPlatform3D {
 public:
  RasterizedPlatform3DBase(const RasterizedPlatform3DBase&) = delete;
  RasterizedPlatform3DBase& operator=(const RasterizedPlatform3DBase&) = delete;
  ~RasterizedPlatform3DBase() override;

  // Centre of the occupied box in cells (each coordinate shifted right by one).
  virtual void OccupiedCentreCells(int& x, int& y, int& z) const = 0;
  // Stores the occupied box (Remove recomputes it from the remaining items).
  virtual void SetOccupiedBox(int minX, int maxX, int minY, int maxY, int minZ, int maxZ) = 0;

  // False for a negative size, more than kMaxPlatformLines columns or more than
  // kMaxFootprintCells layers.
  bool Init(int sizeX, int sizeY, int sizeZ) override;
  void SetLayerAreaLimits(double fillThreshold, double layerAreaLimit) override;
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool SearchPosition(const IRasterizedMesh*, const double[3], GridPosition*, PlacementScore*, int) override {
    return false;
  }
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;
  // The inverse of Occupy at the same position: runs, layer areas and the item.
  void Remove(const IRasterizedMesh* footprint, const GridPosition& position) override;
  bool Collides(const IRasterizedMesh* footprint, int x, int y, int z) const override;
  bool AcceptsMeshKind(int kind) const override { return kind == kMeshKind3D; }
  int PreferredMeshKind() const override { return kMeshKind3D; }
  IRasterizedMesh* CreateRasterizedMesh() const override;
  void ClearGrid() override;
  void ResetGrid() override;

  bool PlaceInZRange(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out, int zLow,
                     int zHigh, const std::vector<int32_t>* priority, bool checkEnclosure) override;
  std::vector<GridRun*>& ColumnRuns() override { return columnRuns; }
  const std::vector<GridRun*>& ColumnRuns() const override { return columnRuns; }
  std::vector<double>& LayerAreas() override { return layerAreas; }

  // Top occupied layer of a column as far as movable parts go (-1 none).
  int ColumnTop(int x, int y) const { return columnTop[static_cast<size_t>(x) + static_cast<size_t>(gridSizeX) * y]; }
  // Writes layer areas 0 to min(MaxZ, GridSizeZ - 1), one per line; a diagnostic.
  void DumpLayerAreas(const char* path) const;

  // Allowed base layers under the layer-area limit (one byte per layer); false
  // (and `allowed` left empty) when the limit is off.
  bool BuildLayerFilter(const IRasterizedMesh& footprint, std::vector<unsigned char>& allowed) const;
  bool LayerLimitOn() const { return fillThreshold >= 0 && layerAreaLimit > 0; }

 protected:
  RasterizedPlatform3DBase() = default;

  // The occupied box of the movable parts: back to the state Init gives, and
  // grown by one placed part's clipped extent.
  virtual void ResetBox() = 0;
  virtual void GrowBox(int x0, int x1, int y0, int y1, int z1, const IRasterizedMesh& footprint) = 0;
  // The box IsEnclosed tests against.
  virtual void EnclosureBox(int& minX, int& maxX, int& minY, int& maxY, int& maxZ) const = 0;
  // Raises the maxima to a placed part's ends, taking the extent remainders of
  // the part that sets them.
  void GrowMaxima(int32_t& maxX, int32_t& maxY, int32_t& maxZ, int x1, int y1, int z1, const IRasterizedMesh& f);
  // The lowest-layer search of CENTER and CORNER; ties go to the smaller key of
  // the strategy (LayerSearchKey), then x, then y. `centre` picks CENTER's
  // process-wide record, else CORNER's.
  bool PlaceLowestLayer(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                        PlacementScore* best, int option, bool centre);
  virtual int64_t LayerSearchKey(const IRasterizedMesh& /*footprint*/, int64_t /*x*/, int64_t /*y*/) const {
    return 0;
  }
  bool EnclosedIn(const IRasterizedMesh& footprint, int x, int y, int z, int minX, int maxX, int minY, int maxY,
                  int minZ, int maxZ) const;

  // Search extents (last start cell per axis, highest base layer).
  struct Extents {
    int64_t xEnd = -1, yEnd = -1, zLimit = -1;
  };
  Extents SearchExtents(const IRasterizedMesh& footprint, const double cellSize[3]) const;
  // A footprint with columns, one run list per column.
  static bool HasColumnRuns(const IRasterizedMesh& footprint);
  // Start of the first run of the footprint's column (0, 0), or SizeZ when empty.
  static int32_t CornerStart(const IRasterizedMesh& footprint);

  std::vector<int32_t> columnTop;
  std::vector<GridRun*> columnRuns;
  double fillThreshold = -1;
  double layerAreaLimit = -1;
  std::vector<double> layerAreas;

 private:
  void FreeColumns();
};

// Lowest free layer, then nearest to the centred position (x, y).
class RasterizedPlatform3D_CENTER : public RasterizedPlatform3DBase {
 public:
  RasterizedPlatform3D_CENTER() = default;
  ~RasterizedPlatform3D_CENTER() override { ClearGrid(); }
  int MaxX() const override { return maxX - minX; }
  int MaxY() const override { return maxY - minY; }
  int MaxZ() const override { return maxZ; }
  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  // Ties on the layer go to the smaller squared distance, then smaller x, then y.
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  bool IsEnclosed(const IRasterizedMesh* footprint, int x, int y, int z) override;
  void OccupiedCentreCells(int& x, int& y, int& z) const override;
  void SetOccupiedBox(int minX, int maxX, int minY, int maxY, int minZ, int maxZ) override;
  void ClearGrid() override;

 protected:
  void ResetBox() override;
  void GrowBox(int x0, int x1, int y0, int y1, int z1, const IRasterizedMesh& footprint) override;
  void EnclosureBox(int& x0, int& x1, int& y0, int& y1, int& z1) const override;
  // Squared distance of the start cell from the centred one.
  int64_t LayerSearchKey(const IRasterizedMesh& footprint, int64_t x, int64_t y) const override;

 private:
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0, maxZ = 0;
};

// The box [0, maxX) x [0, maxY) x [0, maxZ) of CORNER and MINIMIZE_DIMENSION.
class CornerBoxPlatform3D : public RasterizedPlatform3DBase {
 public:
  int MaxX() const override { return maxX; }
  int MaxY() const override { return maxY; }
  int MaxZ() const override { return maxZ; }
  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  bool IsEnclosed(const IRasterizedMesh* footprint, int x, int y, int z) override;
  void OccupiedCentreCells(int& x, int& y, int& z) const override;
  void SetOccupiedBox(int minX, int maxX, int minY, int maxY, int minZ, int maxZ) override;
  void ClearGrid() override;

 protected:
  void ResetBox() override { maxX = maxY = maxZ = 0; }
  void GrowBox(int x0, int x1, int y0, int y1, int z1, const IRasterizedMesh& footprint) override;
  void EnclosureBox(int& x0, int& x1, int& y0, int& y1, int& z1) const override;

  int32_t maxX = 0, maxY = 0, maxZ = 0;
};

// Lowest free layer, then the smallest occupied rectangle [0, X) x [0, Y).
class RasterizedPlatform3D_CORNER : public CornerBoxPlatform3D {
 public:
  RasterizedPlatform3D_CORNER() = default;
  ~RasterizedPlatform3D_CORNER() override { ClearGrid(); }
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;

 protected:
  // Area of the occupied rectangle [0, X) x [0, Y) after placing at (x, y).
  int64_t LayerSearchKey(const IRasterizedMesh& footprint, int64_t x, int64_t y) const override;
};

// Smallest sum of the occupied box's dimensions, then the larger volume. The key
// is V * 2^32 + S (both halves capped at INT32_MAX).
class RasterizedPlatform3D_MINIMIZE_DIMENSION : public CornerBoxPlatform3D {
 public:
  RasterizedPlatform3D_MINIMIZE_DIMENSION() = default;
  ~RasterizedPlatform3D_MINIMIZE_DIMENSION() override { ClearGrid(); }
  PlacementScore InitialScore() const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
};

}  // namespace printing

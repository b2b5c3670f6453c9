// Variants of the leftmost-column strategy: the grouped one (code 500), whose
// parts must touch the parts already placed, and the gap-rated one (code 105),
// which rates each found position by the empty space it leaves around the part.
#pragma once

#include <string>

#include "printing/place/platform_2d_minimize_x.h"

namespace printing {

// Code 500: positions as RasterizedPlatform2D_MINIMIZE_X, but once a part is
// placed every further part must share an edge with a placed part (fixed items
// block cells but are no contact).
class RasterizedPlatform2D_MINIMIZE_X_GROUP : public RasterizedPlatform2D_MINIMIZE_X {
 public:
  RasterizedPlatform2D_MINIMIZE_X_GROUP() = default;
  ~RasterizedPlatform2D_MINIMIZE_X_GROUP() override;
  bool Init(int sizeX, int sizeY, int sizeZ) override;
  bool SearchPosition(const IRasterizedMesh*, const double[3], GridPosition*, PlacementScore*, int) override {
    return false;
  }
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;
  void ClearGrid() override;
  void ResetGrid() override;
  bool GroupStarted() const { return groupStarted; }

 protected:
  bool TakesPosition(const IRasterizedMesh& footprint, int64_t x, int64_t y) const override;

 private:
  void FreeGroup();
  std::vector<GridRun*> groupLines;
  bool groupStarted = false;
};

// Code 105: the first free accepted position of RasterizedPlatform2D_MINIMIZE_X,
// rated by the gaps it leaves along the direction with less free room; the
// smallest rating (third score word) wins among orientations.
class RasterizedPlatform2D_TEST : public RasterizedPlatform2D_MINIMIZE_X {
 public:
  RasterizedPlatform2D_TEST() = default;
  ~RasterizedPlatform2D_TEST() override;
  bool Init(int sizeX, int sizeY, int sizeZ) override;
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  bool SearchPosition(const IRasterizedMesh*, const double[3], GridPosition*, PlacementScore*, int) override {
    return false;
  }
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;
  void ClearGrid() override;
  void ResetGrid() override;
  // True when the rating measures along columns (less free width than height).
  bool MeasuresColumns() const { return measureColumns; }
  // The gap rating of the footprint at (x, y).
  int64_t GapRating(const IRasterizedMesh& footprint, int64_t x, int64_t y) const;

 private:
  void FreeRows();
  std::vector<GridRun*> rowLines;
  bool measureColumns = false;
};

// Writes the occupied cells of a column-list platform as a one-channel PNG
// (255 = occupied). False for a row-list platform or when writing fails.
bool ExportOccupancyImage(const RunLinePlatform2D& platform, const std::wstring& path);

}  // namespace printing

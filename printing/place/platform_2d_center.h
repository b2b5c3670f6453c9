// Centred 2D strategies (codes 3 and 4 without the option flag) and the
// target-first ring search built on the row variant. The used rectangle
// [minX, maxX) x [minY, maxY) is seeded at the grid centre, so it always holds it.
#pragma once

#include "printing/place/run_line_platform.h"

namespace printing {

// The centre-seeded rectangle: its extents, their centre and the Occupy that
// grows them.
class CentredExtentsRunPlatform2D : public RunLinePlatform2D {
 public:
  int MaxX() const override { return maxX - minX; }
  int MaxY() const override { return maxY - minY; }
  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;

 protected:
  explicit CentredExtentsRunPlatform2D(int kind) : RunLinePlatform2D(kind) {}
  // An empty platform's rectangle collapses to the centre cell.
  void ResetExtents() override {
    minX = maxX = gridSizeX / 2;
    minY = maxY = gridSizeY / 2;
  }
  void ZeroExtents() override { minX = maxX = minY = maxY = 0; }

  // [minX, maxX) x [minY, maxY) covers the non-fixed items.
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// Shared frame of the centred searches: the score and the line-distance search.
class CenteredRunPlatform2D : public CentredExtentsRunPlatform2D {
 public:
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;

 protected:
  explicit CenteredRunPlatform2D(int kind) : CentredExtentsRunPlatform2D(kind) {}
  // Start cell that centres the footprint on the grid.
  int64_t CentredX(const IRasterizedMesh& fp) const { return (gridSizeX >> 1) - (fp.SizeX() >> 1); }
  int64_t CentredY(const IRasterizedMesh& fp) const { return (gridSizeY >> 1) - (fp.SizeY() >> 1); }
  // The free shift along platform line `line` nearest `centre` within [0, last]:
  // forward from the centre first, then backward only when strictly nearer.
  // *forward tells which search found it.
  bool NearestFreeShift(const IRasterizedMesh& fp, int64_t line, int64_t centre, int64_t last, int64_t* shift,
                        bool* forward) const;
  // Lines (rows for kind 1, columns for kind 0) by distance from the centred one,
  // the lower first at equal distance; the first line with a free position wins.
  bool PlaceByLineDistance(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                           PlacementScore* best);
  virtual bool SearchLine(const IRasterizedMesh& fp, int64_t line, int64_t cx0, int64_t cy0,
                          const UsableRange& range, GridPosition* out, PlacementScore* best) const = 0;
};

// Code 3: the row nearest the centred start row (lower first at equal distance),
// in it the column nearest the centred column (rightward first). Score: the row
// distance; a later orientation wins only when strictly nearer.
class RasterizedPlatform2D_CENTER_MINIMIZE_Y : public CenteredRunPlatform2D {
 public:
  RasterizedPlatform2D_CENTER_MINIMIZE_Y() : CenteredRunPlatform2D(kMeshKind2D_Y) {}
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  // Searches one start row; true with *out and *best written when free.
  bool SearchRow(const IRasterizedMesh& footprint, int64_t row, int64_t cx0, int64_t cy0, int64_t xMax,
                 GridPosition* out, PlacementScore* best) const;

 protected:
  bool SearchLine(const IRasterizedMesh& fp, int64_t line, int64_t cx0, int64_t cy0, const UsableRange& range,
                  GridPosition* out, PlacementScore* best) const override;
};

// Code 4: columns and rows exchanged (left column first, upward first).
class RasterizedPlatform2D_CENTER_MINIMIZE_X : public CenteredRunPlatform2D {
 public:
  RasterizedPlatform2D_CENTER_MINIMIZE_X() : CenteredRunPlatform2D(kMeshKind2D_X) {}
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  bool SearchColumn(const IRasterizedMesh& footprint, int64_t column, int64_t cx0, int64_t cy0, int64_t yMax,
                    GridPosition* out, PlacementScore* best) const;

 protected:
  bool SearchLine(const IRasterizedMesh& fp, int64_t line, int64_t cx0, int64_t cy0, const UsableRange& range,
                  GridPosition* out, PlacementScore* best) const override;
};

// No strategy code: square rings of growing radius around the start cell that
// centres the footprint on the target cell; only positions on the `direction`
// side of the grid centre (a zero direction names no side and admits every
// position: read as a half-plane it would admit the centre alone, so a part
// could never go anywhere else); in the first ring with a free one, the
// position that keeps the used rectangle smallest. Score: that rectangle's area.
class RasterizedPlatform2D_TargetPosFirst : public RasterizedPlatform2D_CENTER_MINIMIZE_Y {
 public:
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  void ClearGrid() override;
  // Replaces the height limit (layers) only.
  void SetGridSizeZ(int sizeZ) { gridSizeZ = sizeZ; }
  void SetDirection(const double v[3]) {
    for (int a = 0; a < 3; ++a) direction[a] = v[a];
  }
  int TargetX() const { return targetX; }

 private:
  int32_t targetX = 0, targetY = 0;
  double direction[3] = {0, 0, 0};
};

}  // namespace printing

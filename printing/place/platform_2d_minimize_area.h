// 2D strategies that minimise the area of the occupied rectangle.
#pragma once

#include <string>

#include "printing/place/platform_2d_center.h"

namespace printing {

// Strategy 2 without the option flag (row lists): square rings around the grid
// centre, stopping after the first ring that improves; key = area of the
// bounding box of all placed objects (signed).
class RasterizedPlatform2D_CENTER_MINIMIZE_AREA : public CentredExtentsRunPlatform2D {
 public:
  RasterizedPlatform2D_CENTER_MINIMIZE_AREA() : CentredExtentsRunPlatform2D(kMeshKind2D_Y) {}

  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
};

// Strategy 8 (and 2 with the option flag; column lists): every column from 0,
// rows from 0, with pruning; the smallest area of the occupied rectangle from the
// origin, and within the tolerance `limit` the centroid nearest the origin.
// Key: primary = area in cells, upper 32 bits = squared centroid distance.
class RasterizedPlatform2D_MINIMIZE_AREA : public MaxCornerRunPlatform2D {
 public:
  RasterizedPlatform2D_MINIMIZE_AREA() : MaxCornerRunPlatform2D(kMeshKind2D_X) {}

  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;

  // Debugging aid: the occupied cells as a gridSizeX x gridSizeY PNG (255 occupied).
  void ExportOccupancyImage(const std::wstring& path) const;
};

// Strategy 10: as MINIMIZE_AREA, measured from the right edge and the
// bottom-right corner; columns from the right end leftwards.
class RasterizedPlatform2D_MINIMIZE_AREA_RIGHT : public RightEdgeRunPlatform2D {
 public:
  RasterizedPlatform2D_MINIMIZE_AREA_RIGHT() : RightEdgeRunPlatform2D(kMeshKind2D_X) {}

  core::Vector3d OccupiedCentre(const double cellSize[3]) const override;
  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;
};

}  // namespace printing

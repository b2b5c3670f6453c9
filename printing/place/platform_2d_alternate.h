// Strategy 9: column lists, filled from both x edges in turn. Every Occupy
// (obstacles and parts outside the grid included) flips the side, so parts go
// left, right, left, ... each to the lowest free row of the first column from
// that side where it fits. Score: the free columns on the scan side (K).
#pragma once

#include "printing/place/run_line_platform.h"

namespace printing {

class RasterizedPlatform2D_ALTERNATE_X : public MaxCornerRunPlatform2D {
 public:
  RasterizedPlatform2D_ALTERNATE_X() : MaxCornerRunPlatform2D(kMeshKind2D_X) {}

  PlacementScore InitialScore() const override;
  bool CompareScore(const PlacementScore& a, const PlacementScore& b) const override;
  // A footprint wider or deeper than the usable area is refused.
  bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                   PlacementScore* best, int option) override;
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;

  // 0: the next part is scanned from the left, 1: from the right.
  int Side() const { return occupyCount & 1; }

 protected:
  void ResetExtents() override {
    MaxCornerRunPlatform2D::ResetExtents();
    occupyCount = 0;
  }
  void ZeroExtents() override {
    MaxCornerRunPlatform2D::ZeroExtents();
    occupyCount = 0;
  }

 private:
  int32_t occupyCount = 0;
};

}  // namespace printing

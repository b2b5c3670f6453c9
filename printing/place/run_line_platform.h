// The shared frame of the run-list 2D strategies: one GridRun list per grid line
// (a column for kind-0 footprints, a row for kind 1), the usable range, the line
// collision walk, the run merge of Occupy and the first-object rating. Each
// strategy adds only its extents, its search and its score.
#pragma once

#include <algorithm>

#include "printing/place/rasterized_platform.h"

namespace printing {

class RunLinePlatform2D : public RasterizedPlatformBase {
 public:
  RunLinePlatform2D(const RunLinePlatform2D&) = delete;
  RunLinePlatform2D& operator=(const RunLinePlatform2D&) = delete;
  ~RunLinePlatform2D() override;

  bool Init(int sizeX, int sizeY, int sizeZ) override;
  int MaxZ() const override { return 1; }
  bool SearchPosition(const IRasterizedMesh*, const double[3], GridPosition*, PlacementScore*, int) override {
    return false;
  }
  bool AcceptsMeshKind(int kind) const override { return kind == lineKind; }
  int PreferredMeshKind() const override { return lineKind; }
  IRasterizedMesh* CreateRasterizedMesh() const override;
  void ClearGrid() override;
  void ResetGrid() override;

  // The occupied runs of one grid line (column or row); null when empty.
  const GridRun* Line(int index) const {
    return index >= 0 && static_cast<size_t>(index) < lines.size() ? lines[index] : nullptr;
  }

 protected:
  // kind 0: one list per column (runs are rows); kind 1: one list per row.
  explicit RunLinePlatform2D(int lineKind) : lineKind(lineKind) {}

  // Extents of an empty platform of the current grid size (Init, ResetGrid).
  virtual void ResetExtents() = 0;
  // Every extent field and flag to 0 / false (ClearGrid).
  virtual void ZeroExtents() = 0;

  // Last start column and row at which the footprint lies inside the usable area.
  struct UsableRange {
    int32_t xLast = 0;
    int32_t yLast = 0;
  };
  // False when the footprint is too tall for the area (height remainder minus the
  // footprint's rest and extra height, in whole z cells).
  bool ComputeUsableRange(const IRasterizedMesh& fp, const double cellSize[3], UsableRange* range) const;
  // The opening of every search: footprint, output and score given, and the
  // usable range computed.
  bool StartSearch(const IRasterizedMesh* fp, const double cellSize[3], const GridPosition* out,
                   const PlacementScore* best, UsableRange* range) const {
    return fp && out && best && ComputeUsableRange(*fp, cellSize, range);
  }

  // Collision walk of the footprint with its line 0 on grid line `lineOffset` and
  // its runs moved by `shift`. Lines beyond the grid and empty lines never
  // collide. On the first overlap returns true with the platform run and the
  // footprint run (in footprint coordinates) that met.
  bool FindCollision(const IRasterizedMesh& fp, int lineOffset, int shift, const GridRun** platformRun,
                     const GridRun** footprintRun) const;

  // Lowest shift from `shift` upwards at which the footprint on line `line` is
  // free, jumping past each blocking run; false once the next try would start
  // beyond `lastShift`.
  bool LowestFreeShift(const IRasterizedMesh& fp, int64_t line, int64_t shift, int64_t lastShift,
                       int64_t* freeShift) const;
  // Highest free shift from `shift` downwards; false once it would go below 0.
  bool HighestFreeShift(const IRasterizedMesh& fp, int64_t line, int64_t shift, int64_t* freeShift) const;

  // The footprint's cells clipped to the grid: columns [c0, c1), rows [r0, r1).
  struct Clip {
    int32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  };
  // The Occupy frame: merges the footprint's runs at (x, y) into the lines. False
  // (and nothing changed) when the footprint lies wholly outside the grid.
  bool MergeFootprint(const IRasterizedMesh& fp, int x, int y, Clip* clip);
  // maxX / maxY growth of a non-fixed item, with the extent remainders of the
  // item that sets them.
  void GrowMaxExtents(const IRasterizedMesh& fp, int x, int y, const Clip& clip, int32_t* maxX, int32_t* maxY);

  // The same growth for a used rectangle seeded at the grid centre, whose low
  // corner follows the clipped start of the non-fixed items as well.
  void GrowCentredExtents(const IRasterizedMesh& fp, int x, int y, const Clip& clip, int32_t* minX, int32_t* maxX,
                          int32_t* minY, int32_t* maxY) {
    GrowMaxExtents(fp, x, y, clip, maxX, maxY);
    *minX = std::min(*minX, x + clip.c0);
    *minY = std::min(*minY, y + clip.r0);
  }

  // Extent remainder of an edge that items end exactly on: the first such item
  // sets it, later ones only raise it.
  static void TakeEdgeRemainder(double rest, bool* known, double* remainder) {
    if (!*known || rest > *remainder) {
      *remainder = rest;
      *known = true;
    }
  }

  // Centroid of the footprint in its own cells, truncated (or rounded half away
  // from zero); (0, 0) for a footprint without cells.
  static void Centroid(const IRasterizedMesh& fp, bool round, int64_t* cx, int64_t* cy);

  // First-object rating: the footprint's flatness S on its lower edge against
  // *best. S is usually negative (columns whose first run starts at row 0 add
  // -1), so it is kept as a signed 32-bit value in the primary and compared as
  // such. On acceptance writes key = S | d2 << 32 and the rated flag.
  bool RateFirstObject(const IRasterizedMesh& fp, int64_t cx, int64_t cy, PlacementScore* best) const;
  bool RatingApplies() const { return items.empty() && ratingMode == 1; }

  int lineKind;
  std::vector<GridRun*> lines;

 private:
  void FreeLines();
};

// Frame of the strategies whose occupied rectangle is [0, maxX) x [0, maxY):
// the extents, their centre and the Occupy that grows them.
class MaxCornerRunPlatform2D : public RunLinePlatform2D {
 public:
  int MaxX() const override { return maxX; }
  int MaxY() const override { return maxY; }
  core::Vector3d OccupiedCentre(const double cellSize[3]) const override {
    return {cellSize[0] * maxX * 0.5, cellSize[1] * maxY * 0.5, 0};
  }
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override {
    if (!footprint) return;
    Clip clip;
    if (!MergeFootprint(*footprint, x, y, &clip)) return;
    if (!fixed) GrowMaxExtents(*footprint, x, y, clip, &maxX, &maxY);
    RecordItem(footprint, x, y, z, fixed, id);
  }

 protected:
  explicit MaxCornerRunPlatform2D(int lineKind) : RunLinePlatform2D(lineKind) {}
  void ResetExtents() override { maxX = maxY = 0; }
  void ZeroExtents() override { maxX = maxY = 0; }

  // Exclusive end column / row of the non-fixed items.
  int32_t maxX = 0;
  int32_t maxY = 0;
};

// Frame of the strategies that pack against the high-x edge and grow up from
// row 0: the occupied rectangle is [minX, gridSizeX) x [0, maxY).
class RightEdgeRunPlatform2D : public RunLinePlatform2D {
 public:
  int MaxX() const override { return gridSizeX - minX; }
  int MaxY() const override { return maxY; }

 protected:
  explicit RightEdgeRunPlatform2D(int lineKind) : RunLinePlatform2D(lineKind) {}
  void ResetExtents() override {
    minX = gridSizeX;
    maxY = 0;
    haveExtentRemainderX = false;
  }
  void ZeroExtents() override {
    minX = maxY = 0;
    haveExtentRemainderX = false;
  }

  // Lowest start column of the non-fixed items; exclusive end row.
  int32_t minX = 0;
  int32_t maxY = 0;
  bool haveExtentRemainderX = false;
};

// Order of two rated records: the smaller rating sum (a signed 32-bit value in
// the primary), then the smaller squared distance.
inline bool RatedBeats(const PlacementScore& a, const PlacementScore& b) {
  const int32_t sa = static_cast<int32_t>(a.Primary()), sb = static_cast<int32_t>(b.Primary());
  return sa < sb || (sa == sb && a.Upper() < b.Upper());
}

// The three-field key: primary | tieA << 32 | tieB << 48, ties kept to 16 bits.
inline uint64_t PackScoreKey(uint32_t primary, int64_t tieA, int64_t tieB) {
  return static_cast<uint64_t>(primary) | (static_cast<uint64_t>(tieA & 0xFFFF) << 32) |
         (static_cast<uint64_t>(tieB & 0xFFFF) << 48);
}

}  // namespace printing

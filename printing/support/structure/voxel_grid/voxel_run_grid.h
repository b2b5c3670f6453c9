// The voxel run grid: occupied space as, for every (x, y) column, a sorted
// list of disjoint, non-touching z runs (inclusive ends) each carrying a
// value, plus a 2D box per layer for quick rejection. An overlay adds
// tentative voxels over a grid without changing it.
#pragma once

#include <climits>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <utility>
#include <vector>

#include "printing/support/structure/voxel_grid/voxel_line_walk.h"

namespace printing {

struct VoxelRun {
  int32_t zStart = 0;
  int32_t zEnd = 0;  // inclusive
  int32_t value = 0;
  bool operator==(const VoxelRun& o) const { return zStart == o.zStart && zEnd == o.zEnd && value == o.value; }
};

using VoxelRunList = std::vector<VoxelRun>;

// Integer box in the order minX, maxX, minY, maxY; empty is
// (INT_MAX, INT_MIN, INT_MAX, INT_MIN).
struct IntBox2 {
  int32_t minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;

  bool IsValid() const { return minX != INT_MAX && maxX != INT_MIN && minY != INT_MAX && maxY != INT_MIN; }
  void IncludePoint(int32_t x, int32_t y) { IncludeBox(x, x, y, y); }
  void IncludeBox(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
  void Union(const IntBox2& o) { IncludeBox(o.minX, o.maxX, o.minY, o.maxY); }
  bool operator==(const IntBox2& o) const {
    return minX == o.minX && maxX == o.maxX && minY == o.minY && maxY == o.maxY;
  }
  bool operator!=(const IntBox2& o) const { return !(*this == o); }
  bool ContainsWithMargin(int32_t x, int32_t y, int32_t mx, int32_t my) const;
  // True when the 2D segment cannot touch the box grown by (mx, my): the box
  // is empty, both ends lie beyond one side, or all four grown corners lie
  // strictly on one side of the segment's line.
  bool SegmentMisses(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mx, int32_t my) const;
};

// Inserts [zStart, zEnd] into a sorted column, merging overlapping and
// touching runs; a merged run keeps the value of the run that starts lowest
// (on equal starts, the one already in the list).
void InsertRunIntoList(VoxelRunList& list, int32_t zStart, int32_t zEnd, int32_t value);

class VoxelRunOverlay;

class VoxelRunGrid {
 public:
  // Largest accepted column count and layer count: sizes come from files.
  static constexpr int64_t kMaxColumns = int64_t(1) << 28;
  static constexpr int32_t kMaxLayers = 1 << 24;

  VoxelRunGrid() = default;
  // Empties the grid and sizes it; every layer box empty, resolution
  // max(nx, ny, nz). False (grid unchanged) for a size <= 0 or beyond the limits.
  bool Resize(int32_t nx, int32_t ny, int32_t nz);

  int32_t SizeX() const { return nx; }
  int32_t SizeY() const { return ny; }
  int32_t SizeZ() const { return nz; }
  int32_t Resolution() const { return resolution; }
  bool ValidColumn(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < nx && y < ny; }
  bool Valid(int32_t x, int32_t y, int32_t z) const { return ValidColumn(x, y) && z >= 0 && z < nz; }

  // Nothing unless the column is valid, zStart >= 0 and zEnd < nz.
  void InsertRun(int32_t x, int32_t y, int32_t zStart, int32_t zEnd, int32_t value, bool updateLayerBoxes);
  // Grows the boxes of layers zStart..zEnd by (x, y) with a running box
  // carried upwards; stops at the first layer the running box leaves as it was.
  void ExtendLayerBoxes(int32_t x, int32_t y, int32_t zStart, int32_t zEnd);
  // A vertical segment is one run; any other the 6-connected walk, one-layer
  // runs at the valid voxels. Layer boxes grow per voxel (also for columns
  // outside the grid, never for layers outside it).
  void InsertSegment(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, int32_t value,
                     bool updateLayerBoxes);
  void SetLayerBox(int32_t z, int32_t minX, int32_t maxX, int32_t minY, int32_t maxY);
  const IntBox2& LayerBox(int32_t z) const { return layerBoxes[z]; }
  // Every layer box set to the exact extent of the runs crossing that layer.
  void RebuildLayerBoxes();

  // The column of (x, y) (valid), seen through the overlay when it holds it.
  const VoxelRunList& Column(int32_t x, int32_t y, const VoxelRunOverlay* overlay = nullptr) const;

  bool IsOccupied(int32_t x, int32_t y, int32_t z, const VoxelRunOverlay* overlay = nullptr) const;
  bool IsOccupiedUnchecked(int32_t x, int32_t y, int32_t z, const VoxelRunOverlay* overlay = nullptr) const;
  const VoxelRun* RunAt(int32_t x, int32_t y, int32_t z) const;
  bool ColumnOverlapsRange(int32_t x, int32_t y, int32_t zLow, int32_t zHigh,
                           const VoxelRunOverlay* overlay = nullptr) const;
  int32_t RunValueAt(int32_t x, int32_t y, int32_t z) const;
  int32_t RunTopBelow(int32_t x, int32_t y, int32_t z, int32_t* valueOut = nullptr,
                      const VoxelRunOverlay* overlay = nullptr) const;
  int32_t HeightToRunTopAbove(int32_t x, int32_t y, int32_t z, int32_t cap) const;
  int32_t FirstOccupiedAbove(int32_t x, int32_t y, int32_t z) const;
  int32_t LastFreeBelowRun(int32_t x, int32_t y, int32_t z) const;

  // Sizes, resolution and every column's runs; layer boxes take no part.
  bool operator==(const VoxelRunGrid& o) const;
  bool operator!=(const VoxelRunGrid& o) const { return !(*this == o); }

  // Text form: "nx ny nz", then one line per column: the run count and the
  // runs' zStart, zEnd, value. The reader takes exactly nx * ny columns of
  // sorted, disjoint runs inside [0, nz), then rebuilds the layer boxes; on
  // any other text it sets the stream's failbit and leaves the grid as it was.
  friend std::ostream& operator<<(std::ostream& out, const VoxelRunGrid& grid);
  friend std::istream& operator>>(std::istream& in, VoxelRunGrid& grid);

 private:
  friend class VoxelRunOverlay;
  std::vector<VoxelRunList> columns;  // column (x, y) at x + y * nx
  std::vector<IntBox2> layerBoxes;    // one per layer
  int32_t nx = 0, ny = 0, nz = 0;
  int32_t resolution = 0;
};

// Tentative voxels over one grid: copies of the columns it touched with the
// added runs (value -1), and boxes for the layers it touched.
class VoxelRunOverlay {
 public:
  // The added voxels of a segment (6-connected walk; a vertical segment as
  // one run); both end layers must lie in [0, nz) of the grid.
  void AddSegment(const VoxelRunGrid& grid, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                  int32_t z1);
  void Clear();

  int32_t FirstLayer() const { return firstLayer; }
  int32_t LastLayer() const { return lastLayer; }
  // Box of layer z in [firstLayer, lastLayer].
  const IntBox2& LayerBox(int32_t z) const { return layerBoxes[z - firstLayer]; }
  const std::vector<IntBox2>& LayerBoxes() const { return layerBoxes; }
  // The overlay's column of (x, y), or null when it holds none.
  const VoxelRunList* FindColumn(int32_t x, int32_t y) const;

 private:
  VoxelRunList& TakeColumn(const VoxelRunGrid& grid, int32_t x, int32_t y);
  IntBox2& SeededBox(const VoxelRunGrid& grid, int32_t z);

  int32_t firstLayer = INT_MAX;
  int32_t lastLayer = INT_MIN;
  std::vector<IntBox2> layerBoxes;  // entry k for layer firstLayer + k
  std::map<std::pair<int32_t, int32_t>, VoxelRunList> columns;  // ordered by x, then y
};

}  // namespace printing

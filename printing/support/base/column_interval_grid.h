// printing::ColumnIntervalGrid: a sparse voxel grid. Every (x, y) column of an
// nx x ny grid holds a sorted singly linked list of occupied z intervals; every
// z layer holds the integer box of the columns occupied in it. The grid owns
// its interval nodes.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

namespace printing {

struct ColumnInterval {
  int32_t firstLayer = 0;
  int32_t lastLayer = 0;
  int32_t value = 0;
  ColumnInterval* next = nullptr;

  ColumnInterval() = default;
  ColumnInterval(int32_t first, int32_t last, int32_t v) : firstLayer(first), lastLayer(last), value(v) {}
  // Copies the values; the copy is not linked to anything.
  ColumnInterval(const ColumnInterval& o) : firstLayer(o.firstLayer), lastLayer(o.lastLayer), value(o.value) {}
  ColumnInterval& operator=(const ColumnInterval& o) {
    firstLayer = o.firstLayer;
    lastLayer = o.lastLayer;
    value = o.value;
    next = nullptr;
    return *this;
  }
};

struct LayerBox {
  int32_t minX = INT_MAX;
  int32_t maxX = INT_MIN;
  int32_t minY = INT_MAX;
  int32_t maxY = INT_MIN;
};

class ColumnIntervalGrid {
 public:
  ColumnIntervalGrid() = default;
  // A deep copy: dimensions, layer boxes, value limit and every column's list.
  ColumnIntervalGrid(const ColumnIntervalGrid& other);
  ColumnIntervalGrid& operator=(const ColumnIntervalGrid& other);
  ~ColumnIntervalGrid();

  // Dimensions 0, value limit reset, every node released; storage kept.
  void Clear();
  // Columns added start empty, columns cut off release their nodes; layer
  // boxes added are empty. Negative sizes count as 0. False (grid unchanged)
  // when nx x ny or nz exceeds 2^28 entries.
  bool Resize(int32_t nx, int32_t ny, int32_t nz);
  // The head of column (x, y); null outside the grid.
  ColumnInterval* Column(int32_t x, int32_t y) const;
  // Mutable head of column (x, y) for the grid's users; null outside the grid.
  ColumnInterval** ColumnHead(int32_t x, int32_t y);

  std::vector<LayerBox>& LayerBoxes() { return layerBoxes; }
  const std::vector<LayerBox>& LayerBoxes() const { return layerBoxes; }
  int32_t SizeX() const { return nx; }
  int32_t SizeY() const { return ny; }
  int32_t SizeZ() const { return nz; }
  int32_t Largest() const { return largest; }
  int32_t ValueLimit() const { return valueLimit; }
  void SetValueLimit(int32_t v) { valueLimit = v; }

 private:
  static void ReleaseList(ColumnInterval* head);
  void CopyFrom(const ColumnIntervalGrid& other);

  std::vector<ColumnInterval*> columns;
  std::vector<LayerBox> layerBoxes;
  int32_t nx = -1, ny = -1, nz = -1, largest = -1;
  int32_t valueLimit = INT_MAX;
};

}  // namespace printing

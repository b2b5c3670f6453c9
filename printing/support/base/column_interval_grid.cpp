/*
 * Keeps the interval lists in one flat array of head pointers, row after row, so column (x, y)
 * sits at x + y * nx: with nx 10, column (3, 2) is entry 23. The nodes are owned through raw
 * pointers, so Clear and Resize release a list before its head leaves the array. Column and
 * ColumnHead test the bounds before they index.
 */
#include "printing/support/base/column_interval_grid.h"

#include <algorithm>

namespace printing {

void ColumnIntervalGrid::ReleaseList(ColumnInterval* head) {
  while (head) {
    ColumnInterval* next = head->next;
    delete head;
    head = next;
  }
}

ColumnIntervalGrid::ColumnIntervalGrid(const ColumnIntervalGrid& other) { CopyFrom(other); }

ColumnIntervalGrid& ColumnIntervalGrid::operator=(const ColumnIntervalGrid& other) {
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

// Overwrites the heads without releasing them, so the grid must hold no nodes on entry: the copy
// constructor starts empty and assignment calls Clear first.
void ColumnIntervalGrid::CopyFrom(const ColumnIntervalGrid& other) {
  layerBoxes = other.layerBoxes;
  valueLimit = other.valueLimit;
  nx = other.nx;
  ny = other.ny;
  nz = other.nz;
  largest = other.largest;
  columns.assign(other.columns.size(), nullptr);
  for (std::size_t i = 0; i < other.columns.size(); ++i) {
    ColumnInterval** tail = &columns[i];
    for (const ColumnInterval* node = other.columns[i]; node; node = node->next) {
      *tail = new ColumnInterval(*node);
      // The copied node has a null next, so the list is terminated after each step; tail then
      // moves on to that link, which keeps the order.
      tail = &(*tail)->next;
    }
  }
}

ColumnIntervalGrid::~ColumnIntervalGrid() { Clear(); }

void ColumnIntervalGrid::Clear() {
  nx = ny = nz = largest = 0;
  valueLimit = INT_MAX;
  for (ColumnInterval* head : columns) ReleaseList(head);
  columns.clear();
  layerBoxes.clear();
}

bool ColumnIntervalGrid::Resize(int32_t sx, int32_t sy, int32_t sz) {
  constexpr std::size_t kMaxEntries = std::size_t{1} << 28;
  sx = std::max(sx, 0);
  sy = std::max(sy, 0);
  sz = std::max(sz, 0);
  const std::size_t count = static_cast<std::size_t>(sx) * static_cast<std::size_t>(sy);
  if (count > kMaxEntries || static_cast<std::size_t>(sz) > kMaxEntries) return false;
  // Lists past the new count are released while the array still holds their heads; shrinking first
  // would lose the pointers to them.
  for (std::size_t i = count; i < columns.size(); ++i) ReleaseList(columns[i]);
  columns.resize(count, nullptr);
  nx = sx;
  ny = sy;
  nz = sz;
  largest = std::max({sx, sy, sz});
  layerBoxes.resize(static_cast<std::size_t>(sz));
  return true;
}

ColumnInterval* ColumnIntervalGrid::Column(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= nx || y >= ny) return nullptr;
  return columns[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(nx)];
}

ColumnInterval** ColumnIntervalGrid::ColumnHead(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= nx || y >= ny) return nullptr;
  return &columns[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(nx)];
}

}  // namespace printing

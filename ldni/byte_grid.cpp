/*
 * Tests one cell of a byte grid against its neighbours, and floods filled cells outward from a
 * seed. The flood is breadth-first, with two frontier lists that swap roles after each ring.
 */
#include "ldni/byte_grid.h"

#include <algorithm>
#include <cstring>

namespace core {

bool IsEmptyCellNextToSolid(unsigned char* const* grid, int width, int height, int x, int y) {
  const unsigned char* cells = *grid;
  if (cells[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width] != 0) return false;
  // An edge cell returns here whatever its neighbours hold, which also keeps the reads at x ± 1
  // and y ± 1 below inside the grid.
  if (x == 0 || y == 0 || x == width - 1 || y == height - 1) return true;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const auto v = static_cast<signed char>(cells[static_cast<std::size_t>(x + dx) + static_cast<std::size_t>(y + dy) * width]);
      if (v > 0) return true;
    }
  }
  return false;
}

void FloodFillInDisc(unsigned char* visited, int r, unsigned char* grid, int sx, int sy, int width, int height,
                     GridCellList& frontierA, GridCellList& frontierB) {
  if (r < 0) return;
  const int side = 2 * r + 1;
  std::memset(visited, 0, static_cast<std::size_t>(side) * side);
  // Inclusive limits of the window clipped to the grid. With sx = 1 and r = 3, x runs from 0 to 4
  // at most, while `visited` is still indexed from the unclipped corner -2, so x = 0 uses its
  // column 2.
  const int x0 = std::max(0, sx - r), x1 = std::min(sx + r + 1, width) - 1;
  const int y0 = std::max(0, sy - r), y1 = std::min(sy + r + 1, height) - 1;
  const long long r2 = static_cast<long long>(r) * r;
  frontierA.clear();
  frontierB.clear();
  frontierA.emplace_back(sx, sy);
  GridCellList* current = &frontierA;
  GridCellList* next = &frontierB;
  // `next` is captured by reference, so after the swap below new cells go to the other list and
  // the one being iterated is not resized.
  auto visit = [&](int x, int y) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return;
    unsigned char& seen = visited[static_cast<std::size_t>(x - (sx - r)) + static_cast<std::size_t>(side) * (y - (sy - r))];
    if (seen) return;
    seen = 1;
    unsigned char& cell = grid[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width];
    const long long dx = sx - x, dy = sy - y;
    if (cell != 0 && dx * dx + dy * dy <= r2) {
      cell = 127;
      next->emplace_back(x, y);
    }
  };
  while (!current->empty()) {
    for (const auto& p : *current) {
      for (int dx = -1; dx <= 1; ++dx) {
        visit(p.first + dx, p.second - 1);
        if (dx != 0) visit(p.first + dx, p.second);
        visit(p.first + dx, p.second + 1);
      }
    }
    current->clear();
    std::swap(current, next);
  }
  frontierA.clear();
  frontierB.clear();
}

}  // namespace core

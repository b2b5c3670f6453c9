// Two small routines over a row-major byte grid (cell (x, y) at x + y * width,
// 0 = empty), used on rasterized footprint grids whose cells hold 0 or 127.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace core {

using GridCellList = std::vector<std::pair<std::int32_t, std::int32_t>>;

// True for an empty cell on the grid edge or with a solid 8-neighbour (a byte
// that is positive as a signed 8-bit value). A filled cell is never next to
// solid. `grid` points to the grid's byte-array pointer; (x, y) lies inside.
bool IsEmptyCellNextToSolid(unsigned char* const* grid, int width, int height, int x, int y);

// Marks with 127 every filled cell within distance r of the seed that is
// 8-connected to it through filled cells inside the (2r + 1)^2 window.
// `visited` has room for (2r + 1)^2 bytes and is cleared by the call; the two
// frontier lists are left empty.
void FloodFillInDisc(unsigned char* visited, int r, unsigned char* grid, int seedX, int seedY, int width,
                     int height, GridCellList& frontierA, GridCellList& frontierB);

// The name the placement engine uses for the same flood.
inline void MarkDiscAroundSolidCell(unsigned char* visited, int r, unsigned char* grid, int seedX, int seedY,
                                    int width, int height, GridCellList& frontierA, GridCellList& frontierB) {
  FloodFillInDisc(visited, r, grid, seedX, seedY, width, height, frontierA, frontierB);
}

}  // namespace core

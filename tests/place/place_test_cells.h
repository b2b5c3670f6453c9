// Brute-force cell views of footprints and platforms for the placement tests.
#pragma once

#include <set>
#include <utility>

#include "printing/place/rasterized_mesh.h"
#include "printing/place/run_line_platform.h"

namespace place_test {

using Cell = std::pair<int, int>;  // (column, row)
using CellSet = std::set<Cell>;

// Local cells of a raster footprint (kind 0: lists per column; kind 1: per row).
inline CellSet CellsOf(const printing::IRasterizedMesh& fp) {
  CellSet cells;
  const bool columns = fp.MeshKind() == printing::kMeshKind2D_X;
  const auto& lines = fp.Runs();
  for (size_t i = 0; i < lines.size(); ++i)
    for (const printing::GridRun* r = lines[i]; r; r = r->next)
      for (int t = r->start; t <= r->end; ++t)
        cells.insert(columns ? Cell(static_cast<int>(i), t) : Cell(t, static_cast<int>(i)));
  return cells;
}

// Occupied cells of a run-list platform.
inline CellSet CellsOf(const printing::RunLinePlatform2D& platform) {
  CellSet cells;
  const bool columns = platform.PreferredMeshKind() == printing::kMeshKind2D_X;
  const int lines = columns ? platform.GridSizeX() : platform.GridSizeY();
  for (int i = 0; i < lines; ++i)
    for (const printing::GridRun* r = platform.Line(i); r; r = r->next)
      for (int t = r->start; t <= r->end; ++t) cells.insert(columns ? Cell(i, t) : Cell(t, i));
  return cells;
}

}  // namespace place_test

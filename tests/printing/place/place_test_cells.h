// Brute-force cell views of footprints and platforms for the placement tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "core/image/image_object.h"
#include "printing/place/rasterized_mesh.h"
#include "printing/place/rasterized_mesh_2d.h"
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

// A raster footprint (kind 0 or 1) of exactly the given local cells on a w x h grid.
inline std::unique_ptr<printing::RasterizedMesh2D> CellFootprint(int kind, int w, int h, const CellSet& cells) {
  std::unique_ptr<printing::RasterizedMesh2D> fp;
  if (kind == 0)
    fp = std::make_unique<printing::RasterizedMesh2D_X>();
  else
    fp = std::make_unique<printing::RasterizedMesh2D_Y>();
  const double lo[3] = {0, 0, 0}, hi[3] = {double(w), double(h), 1}, cell[3] = {1, 1, 1};
  auto image = std::make_shared<core::Image>(w, h, 1);
  image->SetZero();
  for (const Cell& c : cells) *image->At(c.first, c.second) = 255;
  core::ImageObject object(core::BoundingBox(0, 0, 0, w, h, 1), {image});
  EXPECT_TRUE(fp->RasterizeImageObject(&object, lo, hi, cell, true, 0, nullptr));
  return fp;
}

// A full w x h rectangle.
inline std::unique_ptr<printing::RasterizedMesh2D> Block(int kind, int w, int h) {
  CellSet all;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) all.insert({x, y});
  return CellFootprint(kind, w, h, all);
}

}  // namespace place_test

/*
 * Turns two corners and a cell size into a footprint of whole cells, ignoring the part's shape.
 * The rasterizing calls end in the virtual BuildBox, which has SizeBox set sizes, starts, rests
 * and area, then derives the sort key, cell count and index sums. SizeBox must run first because
 * the 2D sort key reads the sizes it sets.
 */
#include "printing/place/rasterized_mesh_box.h"

namespace printing {
namespace {

// Sum of the column index over an inner box of nx * ny (* nz) cells counted from 0:
// the other counts times nx * (nx - 1) / 2. All products in 64 bits.
int64_t IndexSum(int64_t along, int64_t others) { return others * (along * (along - 1) / 2); }

}  // namespace

bool RasterizedMeshBoxBase::RasterizeImageObject(const core::ImageObject*, const double minCorner[3],
                                                 const double maxCorner[3], const double cellSize[3], bool,
                                                 double spacing, const double*, double, bool) {
  return BuildBox(minCorner, maxCorner, cellSize, spacing);
}

// One static empty list serves every box, so the reference outlives the call; callers must not
// index it by column.
const std::vector<GridRun*>& RasterizedMeshBoxBase::Runs() const {
  static const std::vector<GridRun*> empty;
  return empty;
}

bool RasterizedMeshBoxBase::SizeBox(const double minCorner[3], const double maxCorner[3], const double cellSize[3],
                                    double spacing, GridSizing& g) {
  // On failure no member has been written yet, so the footprint keeps its earlier values.
  if (!SizeFootprintGrid(minCorner, maxCorner, cellSize, spacing, g)) return false;
  // The margin lies on both sides, so the start moves back by one margin: count 10, margin 2 and
  // start 5 give size 14 and start 3.
  sizeX = g.count[0] + 2 * g.margin;
  sizeY = g.count[1] + 2 * g.margin;
  sizeZ = g.count[2] + 2 * g.margin;
  startX = g.start[0] - g.margin;
  startY = g.start[1] - g.margin;
  restX = g.rest[0];
  restY = g.rest[1];
  restZ = g.rest[2];
  area = static_cast<double>(int64_t(g.count[0]) * g.count[1]) * cellSize[0] * cellSize[1];
  return true;
}

bool RasterizedMesh2D_BOUNDINGBOX::Rasterize(const core::Mesh& mesh, const core::_Matrix4<double>&,
                                            const double minCorner[3], const double maxCorner[3],
                                            const double cellSize[3], double spacing, double, bool,
                                            const double*, bool) {
  // The mesh is used for this test alone; the image-object route skips it.
  if (mesh.GetVertexCount() == 0) return false;
  return BuildBox(minCorner, maxCorner, cellSize, spacing);
}

bool RasterizedMesh2D_BOUNDINGBOX::BuildBox(const double minCorner[3], const double maxCorner[3],
                                            const double cellSize[3], double spacing) {
  GridSizing g;
  if (!SizeBox(minCorner, maxCorner, cellSize, spacing, g)) return false;
  const int64_t cx = g.count[0], cy = g.count[1];
  sortKey = static_cast<int64_t>(sizeX) * sizeY;
  // For 4 x 3 inner cells sumX is 3 * (0 + 1 + 2 + 3) = 18 and sumY is 4 * (0 + 1 + 2) = 12.
  sumX = IndexSum(cx, cy);
  sumY = IndexSum(cy, cx);
  sumZ = 0;
  cellCount = static_cast<int64_t>(sizeX) * sizeY;
  return true;
}

bool RasterizedMesh3D_BOUNDINGBOX::Rasterize(const core::Mesh&, const core::_Matrix4<double>&,
                                             const double minCorner[3], const double maxCorner[3],
                                             const double cellSize[3], double spacing, double, bool,
                                             const double*, bool) {
  return BuildBox(minCorner, maxCorner, cellSize, spacing);
}

bool RasterizedMesh3D_BOUNDINGBOX::BuildBox(const double minCorner[3], const double maxCorner[3],
                                            const double cellSize[3], double spacing) {
  GridSizing g;
  if (!SizeBox(minCorner, maxCorner, cellSize, spacing, g)) return false;
  const int64_t cx = g.count[0], cy = g.count[1], cz = g.count[2];
  // SizeBox leaves startZ alone, so it is set here.
  startZ = g.start[2] - g.margin;
  // Margins stay out, matching the sums: with cx = 4, sumX / cellCount is 1.5, the mean column
  // index.
  sortKey = cellCount = cx * cy * cz;
  sumX = IndexSum(cx, cy * cz);
  sumY = IndexSum(cy, cx * cz);
  sumZ = IndexSum(cz, cx * cy);
  return true;
}

}  // namespace printing

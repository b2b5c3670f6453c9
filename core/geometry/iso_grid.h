#pragma once
// A regular grid of sample points for implicit surfaces, the scan-order fill of
// its undetermined samples, and the extraction of a closed iso-surface.
//
// Layout: the point with indices (x, y, z) is entry x + nx * (y + ny * z), so x
// runs fastest. Every operation here uses that one layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

struct IsoGrid {
  int nx = 0, ny = 0, nz = 0;
  std::array<double, 3> origin{{0, 0, 0}};  // position of point (0, 0, 0)
  double cell = 0;                           // edge of the cubic cells

  std::int64_t PointCount() const {
    return static_cast<std::int64_t>(nx) * static_cast<std::int64_t>(ny) * static_cast<std::int64_t>(nz);
  }
  std::array<double, 3> Point(int x, int y, int z) const {
    return {origin[0] + cell * x, origin[1] + cell * y, origin[2] + cell * z};
  }
};

// Cubic grid around the box [lo, hi]: `density` samples along the longest box
// side (the first axis on a tie), ceil((density - 2) * e_i / L) + 2 along each
// other axis i, cell edge L / (density - 3), centred on the box, so that it
// reaches one cell beyond the box at both ends of the longest side. False, with
// `grid` untouched, when density <= 3 (no positive cell edge), the box is not
// finite, its longest side is not positive, or the grid would hold more than
// `max_points` points.
bool MakeIsoGrid(const std::array<double, 3>& lo, const std::array<double, 3>& hi, int density,
                 std::int64_t max_points, IsoGrid& grid);

// Fills the NaN entries of `field` (one per grid point) by carrying the last
// determined value along the scan order; entries before the first determined
// one take that first value. Sound for a field whose determined entries
// include every sample within a cell of a sign change and whose grid boundary
// lies outside the shape: a run of NaNs then never separates opposite signs.
// A field without any determined entry becomes `fallback` everywhere.
void FloodFillScanOrder(double* field, std::size_t count, double fallback);
inline void FloodFillScanOrder(std::vector<double>& field, double fallback) {
  FloodFillScanOrder(field.data(), field.size(), fallback);
}

// The iso-surface {field = iso} as an indexed triangle mesh, by marching
// cubes: one vertex per cut grid edge and one polygon per separate piece of
// the surface in each cube. Every cube face is cut the same way from both
// cubes that share it (an ambiguous face, with its inside corners on one
// diagonal, joins them when its centre value lies inside), so the polygons of
// neighbouring cubes meet edge to edge. Triangles come from a fan over each
// polygon whose diagonals never join two vertices of one cube face; a polygon
// with no such fan gets a vertex at its centre. Samples below `iso` are
// inside. When the inside does not touch the grid boundary the result is
// closed, edge-manifold and oriented with normals pointing from the inside to
// the outside. `vertices` receives 3 doubles per vertex and `triangles` 3
// indices per triangle; the output depends only on the input (no thread
// timing).
// `field` holds `count` samples (any array; a vector through the overload).
void ExtractIsoSurface(const IsoGrid& grid, const double* field, std::size_t count, double iso,
                       std::vector<double>& vertices, std::vector<std::int32_t>& triangles);
inline void ExtractIsoSurface(const IsoGrid& grid, const std::vector<double>& field, double iso,
                              std::vector<double>& vertices, std::vector<std::int32_t>& triangles) {
  ExtractIsoSurface(grid, field.data(), field.size(), iso, vertices, triangles);
}
// The extraction in slabs of `slab_layers` cube layers each, one slab per
// task, joined into exactly the mesh of one scan through all layers (which
// a slab of all layers is). ExtractIsoSurface takes kIsoSlabLayers.
constexpr int kIsoSlabLayers = 4;
void ExtractIsoSurfaceInSlabs(const IsoGrid& grid, const double* field, std::size_t count, double iso,
                              int slab_layers, std::vector<double>& vertices, std::vector<std::int32_t>& triangles);

}  // namespace core

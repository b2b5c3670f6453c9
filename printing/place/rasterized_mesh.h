// Footprints: the shape of one part in one orientation on the placement grid of
// cells, built once and then placed by a platform strategy.
//
// Lengths are millimetres; grid positions and sizes are int32 cells. A footprint's
// local cell (i, j, k) is the global platform cell (startX + i, startY + j,
// startZ + k); its local grid includes `margin` cells of spacing on every side.
// Sub-cell leftovers of the part's extent are kept as rests (mm): zero or negative
// when the extent was rounded up to whole cells, positive when a small fraction
// was dropped.
//
// One footprint is touched by one thread at a time; footprints of different parts
// may be built in parallel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/matrix4.h"
#include "core/image/image.h"
#include "core/image/image_object.h"
#include "core/mesh/mesh.h"
#include "printing/place/grid_run.h"

namespace printing {

// Kind codes returned by MeshKind. Below 1000: 2D kinds; 100 to 999 and 10000
// upwards: box kinds without runs.
enum RasterizedMeshKind : int {
  kMeshKind2D_X = 0,              // RasterizedMesh2D_X: one list per column, runs are rows
  kMeshKind2D_Y = 1,              // RasterizedMesh2D_Y: one list per row, runs are columns
  kMeshKind2D_BoundingBoxY = 100, // RasterizedMesh2D_BOUNDINGBOX_Y
  kMeshKind2D_BoundingBoxX = 101, // RasterizedMesh2D_BOUNDINGBOX_X
  kMeshKind3D = 1000,             // height-aware footprint
  kMeshKind3D_BoundingBox = 10000 // RasterizedMesh3D_BOUNDINGBOX
};

class IRasterizedMesh {
 public:
  virtual ~IRasterizedMesh() = default;

  virtual int MeshKind() const = 0;
  // Builds the footprint of `mesh` under `transform`. minCorner, maxCorner: the
  // part's bounds under the transform; cellSize: cell edge per axis; spacing:
  // clearance (mm) added on every side in x and y; zSpacing: clearance in z
  // (height-aware kinds only); roundSpacing: grow by a disc instead of a square;
  // clipBox: null or (min x, y, z, max x, y, z) restricting the outline to a
  // height band; fillHoles: fill enclosed holes of the outline. A previous build
  // is discarded first. False when no footprint could be built.
  virtual bool Rasterize(const core::Mesh& mesh, const core::_Matrix4<double>& transform,
                         const double minCorner[3], const double maxCorner[3], const double cellSize[3],
                         double spacing, double zSpacing, bool roundSpacing, const double* clipBox,
                         bool fillHoles) = 0;
  // Builds the footprint from the images of an image object (raster kinds) or
  // from the corners alone (box kinds). The placer hands over its vertical half
  // spacing and hole filling as for a mesh; no present kind's image build reads
  // them (the images are taken as drawn).
  virtual bool RasterizeImageObject(const core::ImageObject* imageObject, const double minCorner[3],
                                    const double maxCorner[3], const double cellSize[3], bool roundSpacing,
                                    double spacing, const double* clipBox, double zSpacing = -1.0,
                                    bool fillHoles = false) = 0;
  // Ordering value the placer records for the part.
  virtual int64_t SortKey() const = 0;
  virtual int SizeX() const = 0;
  virtual int SizeY() const = 0;
  virtual int SizeZ() const = 0;
  virtual int StartX() const = 0;
  virtual int StartY() const = 0;
  virtual int StartZ() const = 0;
  virtual double RestX() const = 0;
  virtual double RestY() const = 0;
  virtual double RestZ() const = 0;
  // Run-list heads (one per column or row); box kinds return a shared empty vector.
  virtual const std::vector<GridRun*>& Runs() const = 0;
  // Occupied area in mm^2 (per layer for the height-aware kind).
  virtual double LayerArea(int layer) const = 0;
  virtual double MinLayerArea() const = 0;
  virtual double MaxLayerArea() const = 0;
  // Collision with another footprint placed at (dx, dy, dz) of this grid.
  virtual bool Overlaps(const IRasterizedMesh& /*other*/, int /*dx*/, int /*dy*/, int /*dz*/) const {
    return false;
  }
  virtual double ExtraHeight() const = 0;
  virtual void SetExtraHeight(double height) = 0;
  virtual void SetActive(bool active) = 0;
  virtual bool IsActive() const = 0;
  // Writes the footprint's cells as PNG (raster kinds); errors are ignored.
  virtual void ExportDebugImage(const std::wstring& /*path*/) const {}
  // Index sums over the occupied cells and their count: SumX / CellCount and
  // SumY / CellCount give the centroid in local cells.
  virtual int64_t SumX() const = 0;
  virtual int64_t SumY() const = 0;
  virtual int64_t SumZ() const = 0;
  virtual int64_t CellCount() const = 0;
  // A new footprint of `kind` with the same cells, owned by the caller, or null
  // when this kind cannot be converted.
  virtual IRasterizedMesh* ConvertTo(int kind) const = 0;
};

class RasterizedMeshBase : public virtual IRasterizedMesh {
 public:
  int64_t SortKey() const override { return sortKey; }
  int SizeX() const override { return sizeX; }
  int SizeY() const override { return sizeY; }
  int SizeZ() const override { return sizeZ; }
  int StartX() const override { return startX; }
  int StartY() const override { return startY; }
  int StartZ() const override { return startZ; }
  double RestX() const override { return restX; }
  double RestY() const override { return restY; }
  double RestZ() const override { return restZ; }
  double ExtraHeight() const override { return extraHeight; }
  void SetExtraHeight(double height) override { extraHeight = height; }
  void SetActive(bool value) override { active = value; }
  bool IsActive() const override { return active; }
  int64_t SumX() const override { return sumX; }
  int64_t SumY() const override { return sumY; }
  int64_t SumZ() const override { return sumZ; }
  int64_t CellCount() const override { return cellCount; }

 protected:
  int64_t sumX = 0;
  int64_t sumY = 0;
  int64_t sumZ = 0;
  int64_t cellCount = 0;
  int32_t sizeX = 0;
  int32_t sizeY = 0;
  int32_t sizeZ = 0;
  int32_t startX = 0;
  int32_t startY = 0;
  int32_t startZ = 0;
  double restX = 0;
  double restY = 0;
  double restZ = 0;
  int64_t sortKey = 0;
  double extraHeight = 0;
  bool active = true;
};

// The grid-sizing rule shared by the footprint builds. Per axis the span
// hi - lo is counted in cells as n = span * (1 / cell) (reciprocal first); a
// fraction of n below 0.1 * cellSize[0] is dropped, the rest rounds up. The margin
// is ceil(spacing * (1 / cellSize[0])) cells on every axis, 0 when not positive.
struct GridSizing {
  int32_t count[3] = {0, 0, 0};
  int32_t margin = 0;
  // trunc(lo * (1 / cell)) for x, y, z; the margin is not subtracted.
  int32_t start[3] = {0, 0, 0};
  // span - count * cell, mm.
  double rest[3] = {0, 0, 0};
};

// Largest footprint extent along one axis, in cells (margins included).
constexpr int32_t kMaxFootprintCells = 1 << 24;

// False when a corner, cell size or spacing is not finite, a cell size is not
// positive, or a count, margin or start does not fit kMaxFootprintCells. A negative
// span gives a count of 0 or less, which is not an error here.
bool SizeFootprintGrid(const double lo[3], const double hi[3], const double cellSize[3], double spacing,
                       GridSizing& out);

// Clips the corners to the clip box (when given); false when lo > hi on an axis.
bool ClipCorners(const double minCorner[3], const double maxCorner[3], const double* clipBox, double lo[3],
                 double hi[3]);

}  // namespace printing

// Height-aware footprint: for every (x, y) column of its grid the occupied layer
// intervals of a part, grown sideways by the spacing (per layer, by a disc that
// never passes through the solid) and in height by the z spacing, plus the
// occupied area of every layer. Built from the part's layered voxel model.
#pragma once

#include <cstdint>
#include <vector>

#include "printing/place/rasterized_mesh.h"

namespace printing {

class IRasterizedMesh3D : public virtual IRasterizedMesh {
 public:
  // Copies values[first + i] into the layer areas at offset + i, for i below
  // min(count, SizeZ - 2 * offset) while first + i indexes a value; the min/max
  // caches become the copied extremes (+DBL_MAX / -DBL_MAX when nothing is copied).
  virtual void SetLayerAreas(const std::vector<double>& values, int first, int count, int offset) = 0;
  // An outside per-layer clearance table (not owned) and this part's offset into it.
  virtual void SetLayerTable(const std::vector<int32_t>* table, int32_t offset) = 0;
  virtual const std::vector<int32_t>* LayerTable() const = 0;
  virtual int32_t LayerTableOffset() const = 0;
  // True when `other`, at its own start relative to this grid, cannot move out of
  // this footprint's box by unit steps through free positions.
  virtual bool IsEnclosed(const IRasterizedMesh& other) const = 0;
};

class RasterizedMesh3D : public RasterizedMeshBase, public virtual IRasterizedMesh3D {
 public:
  RasterizedMesh3D() = default;
  ~RasterizedMesh3D() override;
  RasterizedMesh3D(const RasterizedMesh3D&) = delete;
  RasterizedMesh3D& operator=(const RasterizedMesh3D&) = delete;

  int MeshKind() const override { return kMeshKind3D; }
  // roundSpacing and fillHoles are not used: the growth is always round. A
  // negative spacing gives no margin.
  bool Rasterize(const core::Mesh& mesh, const core::_Matrix4<double>& transform, const double minCorner[3],
                 const double maxCorner[3], const double cellSize[3], double spacing, double zSpacing,
                 bool roundSpacing, const double* clipBox, bool fillHoles) override;
  bool RasterizeImageObject(const core::ImageObject*, const double[3], const double[3], const double[3], bool,
                            double, const double*, double = -1.0, bool = false) override {
    return false;
  }
  // Column (x, y) at index x + SizeX * y; runs are local layers.
  const std::vector<GridRun*>& Runs() const override { return runs; }
  double LayerArea(int layer) const override;
  double MinLayerArea() const override;
  double MaxLayerArea() const override;
  bool Overlaps(const IRasterizedMesh& other, int dx, int dy, int dz) const override;
  // One PNG per layer k: path + "_" + k + "_.png".
  void ExportDebugImage(const std::wstring& path) const override;
  IRasterizedMesh* ConvertTo(int) const override { return nullptr; }

  bool IsEnclosed(const IRasterizedMesh& other) const override;
  void SetLayerAreas(const std::vector<double>& values, int first, int count, int offset) override;
  void SetLayerTable(const std::vector<int32_t>* table, int32_t offset) override {
    layerTable = table;
    layerTableOffset = offset;
  }
  const std::vector<int32_t>* LayerTable() const override { return layerTable; }
  int32_t LayerTableOffset() const override { return layerTableOffset; }

 private:
  void Clear();
  // Grows the built solid runs sideways by the disc of radius m (cells).
  void GrowSideways(int32_t m);

  std::vector<GridRun*> runs;
  std::vector<double> layerAreas;
  mutable double minLayerArea = -1;
  mutable double maxLayerArea = -1;
  const std::vector<int32_t>* layerTable = nullptr;
  int32_t layerTableOffset = 0;
};

// True when any column of the footprint (runs: sx * sy lists of local layers)
// placed with its origin at (x, y, z) overlaps an obstacle column of the
// gridX x gridY grid; columns outside the grid are not tested.
bool CollidesWithColumns(const std::vector<GridRun*>& obstacles, int gridX, int gridY,
                         const std::vector<GridRun*>& footprint, int sx, int sy, int x, int y, int z);

// Can the footprint, starting at (startX, startY, startZ) of the obstacle grid,
// reach a position where its box no longer touches [minX, maxX) x [minY, maxY) x
// [minZ, maxZ) by unit steps through collision-free positions? False when it
// can (not enclosed), true when every reachable position still touches the box.
// The start itself is not tested for collision.
bool EnclosureTest(const std::vector<GridRun*>& obstacles, int gridX, int gridY, int minX, int maxX, int minY,
                   int maxY, int minZ, int maxZ, const std::vector<GridRun*>& footprint, int sizeX, int sizeY,
                   int sizeZ, int startX, int startY, int startZ);

}  // namespace printing

// Box footprints: a part kept as its axis-aligned box in whole cells, for the
// bounding-box strategies. They hold no runs; sizes, starts and rests follow the
// grid-sizing rule of the raster footprints.
#pragma once

#include "printing/place/rasterized_mesh.h"

namespace printing {

// What the 2D and the height-aware box share: no runs, one area for every
// layer, and the sizing of the box from its corners.
class RasterizedMeshBoxBase : public RasterizedMeshBase {
 public:
  // Builds from the corners; the image object is not looked at.
  bool RasterizeImageObject(const core::ImageObject* imageObject, const double minCorner[3],
                            const double maxCorner[3], const double cellSize[3], bool roundSpacing, double spacing,
                            const double* clipBox, double zSpacing = -1.0, bool fillHoles = false) override;
  const std::vector<GridRun*>& Runs() const override;
  double LayerArea(int) const override { return area; }
  double MinLayerArea() const override { return area; }
  double MaxLayerArea() const override { return area; }
  IRasterizedMesh* ConvertTo(int) const override { return nullptr; }

 protected:
  virtual bool BuildBox(const double minCorner[3], const double maxCorner[3], const double cellSize[3],
                        double spacing) = 0;
  // Sizes, x/y starts, rests and area from the corners; false when the grid
  // cannot be sized.
  bool SizeBox(const double minCorner[3], const double maxCorner[3], const double cellSize[3], double spacing,
               GridSizing& g);

  // Area of the inner box without margins, mm^2.
  double area = 0;
};

// 2D box; the two concrete kinds differ only in their code and SortKey.
class RasterizedMesh2D_BOUNDINGBOX : public RasterizedMeshBoxBase {
 public:
  // False only for a mesh without vertices (or corners that cannot be sized);
  // the transform, clip box and the other flags are not used.
  bool Rasterize(const core::Mesh& mesh, const core::_Matrix4<double>& transform, const double minCorner[3],
                 const double maxCorner[3], const double cellSize[3], double spacing, double zSpacing,
                 bool roundSpacing, const double* clipBox, bool fillHoles) override;

 protected:
  bool BuildBox(const double minCorner[3], const double maxCorner[3], const double cellSize[3],
                double spacing) override;
};

class RasterizedMesh2D_BOUNDINGBOX_Y : public RasterizedMesh2D_BOUNDINGBOX {
 public:
  int MeshKind() const override { return kMeshKind2D_BoundingBoxY; }
  int64_t SortKey() const override { return sizeX; }
};

class RasterizedMesh2D_BOUNDINGBOX_X : public RasterizedMesh2D_BOUNDINGBOX {
 public:
  int MeshKind() const override { return kMeshKind2D_BoundingBoxX; }
  int64_t SortKey() const override { return sizeY; }
};

// Height-aware box: builds from the corners whatever the mesh or image object.
class RasterizedMesh3D_BOUNDINGBOX : public RasterizedMeshBoxBase {
 public:
  int MeshKind() const override { return kMeshKind3D_BoundingBox; }
  bool Rasterize(const core::Mesh& mesh, const core::_Matrix4<double>& transform, const double minCorner[3],
                 const double maxCorner[3], const double cellSize[3], double spacing, double zSpacing,
                 bool roundSpacing, const double* clipBox, bool fillHoles) override;

 private:
  bool BuildBox(const double minCorner[3], const double maxCorner[3], const double cellSize[3],
                double spacing) override;
};

}  // namespace printing

// Raster footprints: the outline of a part seen from above, drawn with an
// integer scan fill of its downward faces, grown by the part spacing and kept as
// run lists (one per column for kind 0, one per row for kind 1).
#pragma once

#include "printing/place/rasterized_mesh.h"

namespace printing {

class RasterizedMesh2D : public RasterizedMeshBase {
 public:
  RasterizedMesh2D() = default;
  RasterizedMesh2D(const RasterizedMesh2D&) = delete;
  RasterizedMesh2D& operator=(const RasterizedMesh2D&) = delete;
  ~RasterizedMesh2D() override;

  // zSpacing is not used. The cells hold the whole projection of the faces
  // (closed or open shells alike); with roundSpacing they are grown on the
  // geometry, so that two footprints that share no cell keep at least twice
  // `spacing` between the parts. False for a mesh without vertices, a clip box
  // that misses the bounds, a grid with no cell in x or y, or an outline with no
  // cell, so that the placer never places an empty footprint. A face index
  // beyond the vertices throws std::out_of_range.
  bool Rasterize(const core::Mesh& mesh, const core::_Matrix4<double>& transform, const double minCorner[3],
                 const double maxCorner[3], const double cellSize[3], double spacing, double zSpacing,
                 bool roundSpacing, const double* clipBox, bool fillHoles) override;
  // OR of the object's images, each scaled to the grid by nearest pixel, on the
  // inner cells (margins stay empty before the growth). False for a null object,
  // an empty clip, no images, a grid with no cell, or images without any set pixel.
  bool RasterizeImageObject(const core::ImageObject* imageObject, const double minCorner[3],
                            const double maxCorner[3], const double cellSize[3], bool roundSpacing, double spacing,
                            const double* clipBox, double zSpacing = -1.0, bool fillHoles = false) override;
  // The top view of the mesh under `transform` as a one-channel image of cells
  // (set pixels 255) covering the box, cut by the clip box when given and grown
  // by ceil(margin / cell) cells on every side. Writes the image's origin cell
  // and size (and the margin cells when asked); the footprint keeps the origin,
  // the size and the rests but no runs. False for a mesh without vertices, a
  // clip box that misses the box, or an image without pixels.
  bool RasterizeToImage(const core::Mesh& mesh, const core::_Matrix4<double>& transform, const double minCorner[3],
                        const double maxCorner[3], const double cellSize[3], double margin, core::Image& out,
                        int* originX, int* originY, int* width, int* height, int* marginCells = nullptr,
                        const double* clipBox = nullptr, bool fillHoles = false);
  const std::vector<GridRun*>& Runs() const override { return runs; }
  double LayerArea(int) const override { return area; }
  double MinLayerArea() const override { return area; }
  double MaxLayerArea() const override { return area; }
  // Writes a sizeX x sizeY one-channel PNG: occupied 255, empty 0.
  void ExportDebugImage(const std::wstring& path) const override;
  // Kind 0 converts to 1 and kind 1 to 0; other requests give null.
  IRasterizedMesh* ConvertTo(int kind) const override;

  // Frees the runs and zeroes starts, sizes x and y, rests x and y, area, sortKey,
  // sums and cell count; sizeZ, startZ, restZ, extraHeight and active stay.
  virtual void Clear();
  // Clears the footprint and gives it a grid of sizeX x sizeY cells whose cell
  // (0, 0) is global cell (startX, startY, startZ), for runs built from an image
  // of that size. False (footprint cleared) for a size below one cell or above
  // the footprint pixel limit.
  bool SetGridFrame(int gridSizeX, int gridSizeY, int gridStartX, int gridStartY, int gridStartZ);
  // Fills the run lists from a one-channel image of sizeX x sizeY (non-zero =
  // occupied), grown by `margin` cells: by a disc of that radius when
  // roundSpacing, else by a square reaching margin cells towards lower and
  // margin + 1 cells towards higher indices. The image is changed. Expects a
  // cleared footprint.
  virtual void BuildRunsFromImage(core::Image& image, int margin, bool roundSpacing,
                                  const double cellSize[3]) = 0;

 protected:
  enum class TopView {
    // Integer scan fill of the downward faces (vertex cells by truncation).
    kScanDownwardFaces,
    // Every cell that the projection of any face meets; the grid's cell count
    // is rounded up, never down.
    kExact,
    // kExact, then every cell whose square comes closer than `spacing` to the
    // projection: two footprints that share no cell keep twice that apart.
    kExactGrownBySpacing,
  };
  // Clears the footprint, sizes it for the (clipped) box grown by the spacing
  // and draws the top view into `image`; `margin` gets the spacing cells.
  bool DrawTopView(const core::Mesh& mesh, const core::_Matrix4<double>& transform, const double minCorner[3],
                   const double maxCorner[3], const double cellSize[3], double spacing, const double* clipBox,
                   bool fillHoles, core::Image& image, int& margin, TopView view);
  // The shared run builder; columnLists: one list per column (kind 0).
  void BuildRuns(core::Image& image, int margin, bool roundSpacing, const double cellSize[3], bool columnLists);
  // The stored cells as a sizeX x sizeY image (255 occupied).
  core::Image DrawCells() const;

  // Occupied area, mm^2.
  double area = 0;
  std::vector<GridRun*> runs;
};

class RasterizedMesh2D_X : public RasterizedMesh2D {
 public:
  int MeshKind() const override { return kMeshKind2D_X; }
  void BuildRunsFromImage(core::Image& image, int margin, bool roundSpacing, const double cellSize[3]) override {
    BuildRuns(image, margin, roundSpacing, cellSize, true);
  }
};

class RasterizedMesh2D_Y : public RasterizedMesh2D {
 public:
  int MeshKind() const override { return kMeshKind2D_Y; }
  void BuildRunsFromImage(core::Image& image, int margin, bool roundSpacing, const double cellSize[3]) override {
    BuildRuns(image, margin, roundSpacing, cellSize, false);
  }
};

}  // namespace printing

// core::ProjectionGrid: an 8-bit plan-view raster laid over the XY extent of a
// mesh (0 empty, 255 set), used to turn outlines, faces and face groups into
// masks and to exchange masks with core::Image.
//
// The grid spans the mesh's bounding box from its minimum corner. It has
// ceil(extent / cell) + 1 cells per axis, so that a vertex on the maximum x or
// y edge (cell index ceil(extent / cell) by the ceiling convention) still lies
// inside the image. Drawing clips cells outside the image; lookups treat them
// as empty.
//
// Edge lists hold vertex index pairs of the grid's mesh, face lists face
// indices, region lists lists of face lists. One grid is used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry/grid_frame.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"

namespace core {

using IndexPairList = std::vector<std::pair<int32_t, int32_t>>;
// One contour-tree record: next sibling, previous sibling, first child, parent
// (-1 for none), as the contour finder returns it.
using ContourRecord = std::array<int32_t, 4>;
using ContourList = std::vector<std::vector<_Vector2<int32_t>>>;

class ProjectionGrid {
 public:
  // The mesh must outlive the grid; its stored bounding box is brought up to
  // date (without forcing) when it is empty. Throws std::length_error when the
  // extent over the cell size gives a grid beyond 2^31 cells.
  static ProjectionGrid* Create(Mesh& mesh, double cellSize);
  static ProjectionGrid* Create(Mesh* mesh, double cellSize) { return Create(*mesh, cellSize); }
  static void Delete(ProjectionGrid* grid);

  GridFrame GetFrame() const { return frame_; }
  int32_t GetCols() const { return cols_; }
  int32_t GetRows() const { return rows_; }
  // Row-major cols x rows bytes.
  const std::vector<uint8_t>& GetPixels() const { return image_; }

  bool IsOccupied(const _Vector2<double>& p) const;

  // Lines from the cell of vertex a to the cell of vertex b, 4-connected, 255.
  void DrawEdges(const IndexPairList& edges);
  // The same into a one-channel target image of any size, with a thickness.
  void DrawEdges(Image& target, const IndexPairList& edges, int32_t thickness) const;
  // Draws the edges with thickness 4 into a fresh image and returns its contour
  // tree grouped by depth; the grid image is not touched.
  void FindContours(const IndexPairList& edges, ContourList& contours,
                    std::vector<ContourRecord>& hierarchy,
                    std::vector<std::vector<int32_t>>& levels, int32_t maxLevel) const;
  void FillContours(const IndexPairList& edges);
  void FillContoursKeepHoles(const IndexPairList& edges);
  void OutlineContoursFillSmallHoles(const IndexPairList& edges);
  // Clears the rectangles enclosing the two largest closed footprints of the faces.
  void FillFaces(const std::vector<int32_t>& faces);
  // The four integer cell corners of the minimum-area rectangle around the
  // vertices of the faces; empty for an empty face list.
  void RegionRects(const std::vector<int32_t>& faces, std::vector<_Vector2<int32_t>>& out) const;
  void DrawRectContours(const std::vector<std::vector<int32_t>>& regions);
  // A flat mesh of the regions' rectangles at the source box's minimum z, two
  // faces per region, followed by the source box's minimum and maximum corners
  // as two extra vertices so that the out mesh's box equals the source's.
  void BuildRectMesh(const std::vector<std::vector<int32_t>>& regions, Mesh& out) const;

  // Closes gaps of about one world unit in `work` (modified), then fills the
  // minimum-area rectangles of its two largest regions into `target` with
  // `value`. Both images have one channel and the same size.
  static void CleanRegions(Image& work, Image& target, int32_t value, double cellSize);
  // Replaces the image by the (at most two) cleaned rectangles, value 255.
  static void CleanImage(Image& image, double cellSize);
  // Groups contour indices by depth; `levels` must be empty on entry.
  static void ContourLevels(const std::vector<ContourRecord>& hierarchy,
                            std::vector<std::vector<int32_t>>& levels, int32_t maxLevel);

  void CopyToImage(Image& image) const;
  void CopyToImage(Image* image) const {
    if (image) CopyToImage(*image);
  }
  // False, and nothing copied, unless the image is exactly cols x rows.
  bool CopyFromImage(const Image& image);
  // Writes the grid image with the image writer; its result is not reported.
  void SaveImage(const std::string& path) const;

 private:
  ProjectionGrid() = default;

  GridFrame frame_;
  Mesh* mesh_ = nullptr;
  std::vector<uint8_t> image_;
  int32_t cols_ = 0;
  int32_t rows_ = 0;
};

}  // namespace core

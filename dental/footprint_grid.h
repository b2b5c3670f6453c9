// Footprints of a voxel model on the build plate as images, pixel lists and
// run lists for base plates: a solid plate of a number of layers under the
// footprint, optionally pierced by a square lattice of round holes or a
// hexagonal lattice of hexagonal holes, left out where other parts stand.
//
// Pixel lists hold global lattice positions packed as (y << 16) | (x as
// unsigned 16-bit).
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/image.h"
#include "ldni/ldni.h"

using FootprintPixelList = std::vector<std::uint32_t>;

inline std::uint32_t PackFootprintPixel(int x, int y) {
  return (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint16_t>(x);
}

class FootprintGrid {
 public:
  struct HexPattern {
    int radius = 0;
    int period = 0;
    int phaseX = 0;
    int phaseY = 0;
    FootprintPixelList* out = nullptr;
  };

  FootprintGrid() = default;
  ~FootprintGrid();
  FootprintGrid(const FootprintGrid&) = delete;
  FootprintGrid& operator=(const FootprintGrid&) = delete;

  // Frees every run; sizes and offsets 0.
  void Clear();
  std::vector<core::LDNI::RangeElement*>& GetRuns() { return runs_; }
  int GetSizeX() const { return sizeX_; }
  int GetSizeY() const { return sizeY_; }
  int GetOffsetX() const { return offsetX_; }
  int GetOffsetY() const { return offsetY_; }

  // Mode 1: every pixel with a run; 2: pixels whose first run starts below
  // global `layer`; 5: as 2, holes filled and, without a border on a model
  // standing at layer 0, only what its plate contacts enclose; 3: the whole
  // W x H plate. The footprint grows by `border` pixels. False for layers < 1,
  // a negative border or another mode (image and copy untouched).
  bool RenderFootprint(const core::LDNI& ldni, int width, int height, int mode, int layers, int border, int layer,
                       core::Image& image, core::Image* copy);
  // Plate runs [0, layers - 1] under the set pixels, with round holes of
  // `holeRadius` on the multiples of `holePeriod` (none when either is below
  // 1); with a non-empty second LDNI a hole is left out where that LDNI stands
  // on the plate within the node's window.
  void FillBaseRuns(const core::LDNI& ldni, const core::LDNI* second, int layers, int holeRadius, int holePeriod,
                    const core::Image& image);
  bool BuildBase(const core::LDNI& ldni, const core::LDNI* second, int width, int height, int mode, int layers,
                 int border, int layer, int holeRadius, int holePeriod);
  // Lists the set pixels of the image that are not in an unoccupied hexagonal
  // hole; a node is occupied when a listed point lies within the radius.
  void HexHoleList(const FootprintPixelList& points, int radius, int period, int phaseX, int phaseY, int width,
                   int height, const core::Image& image, FootprintPixelList& out) const;
  void InitHexHoles(const core::Image& image, const FootprintPixelList& points, int width, int height,
                    const HexPattern& pattern);
  bool BuildBasePattern(const core::LDNI& ldni, int width, int height, int mode, int layers, int border, int layer,
                        const HexPattern& pattern, const FootprintPixelList& points, core::LDNI* eraseLdni,
                        core::LDNI* growLdni, core::LDNI* pointLdni, FootprintPixelList* outB, int growCount,
                        core::LDNI* keepLdni, FootprintPixelList* outC);
  // The footprint into `out` (at least (W + 2c) x (H + 2c), c = max(border, 0))
  // at global position + c; with `list` the hole-filled footprint shrunk by
  // `shrink` pixels as packed positions. False when rendering fails or `out`
  // is too small.
  bool ProjectFootprint(const core::LDNI& ldni, int width, int height, int mode, int layers, int border, int layer,
                        core::Image& out, FootprintPixelList* list, int shrink);

 private:
  void FreeRuns();
  bool InGrid(int x, int y) const { return x >= 0 && y >= 0 && x < sizeX_ && y < sizeY_; }

  std::vector<core::LDNI::RangeElement*> runs_;
  int sizeX_ = 0, sizeY_ = 0;
  int offsetX_ = 0, offsetY_ = 0;
};

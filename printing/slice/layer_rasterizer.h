// Gray layer rasterizer: fills the closed contours of up to three sets (model,
// support, base) into 8-bit layer images with AGG's anti-aliased scanline
// rasterizer and the non-zero rule.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/mesh/polyline.h"

namespace printing {

// Pixel grid of the layer images; scale = pixels per mm along x. Displays
// whose pixels are not square need their own y scale: scaleY (pixels per mm
// along y) when set above 0, else y uses the x scale.
struct RasterGrid {
  int width = 0;
  int height = 0;
  double pixelSize = 0.0;
  double scale = 0.0;
  double scaleY = 0.0;
  double YScale() const { return scaleY > 0.0 ? scaleY : scale; }
};

struct PixelPoint {
  double x, y;
};

// (float(x * scale), float(y * y scale)) widened back to double.
PixelPoint ScaleToPixel(const RasterGrid& grid, const core::_Vector3<double>& p);

struct PixelIndex {
  int x, y;
};

// Scaled, rounded half away from zero and clamped into the grid.
PixelIndex ScaleToPixelClamped(const RasterGrid& grid, const core::_Vector3<double>& p);
bool IsInsideGrid(const RasterGrid& grid, double x, double y);
// Appends the pixel position of `p` when it lies inside the grid; the
// neighbours are accepted for the callers' convenience and not read.
void AppendIfInsideGrid(const RasterGrid& grid, const core::_Vector3<double>& p,
                        std::vector<std::pair<float, float>>& list, const core::_Vector3<double>& previous,
                        const core::_Vector3<double>& next);
// Both set 255 along from..to (end pixels included) in an image of row
// stride `width`, listing each pixel set when `pixels` is given. The caller
// keeps both ends inside the image.
void DrawLineDDA(int width, unsigned char* image, PixelIndex from, PixelIndex to, std::vector<PixelIndex>* pixels);
void DrawLineBresenham(int width, unsigned char* image, PixelIndex from, PixelIndex to,
                       std::vector<PixelIndex>* pixels);
// Every closed contour's edges as clamped DDA lines of value 255.
void DrawContourOutlines(const RasterGrid& grid, unsigned char* image, const std::vector<core::Polyline>& contours);

// Polygons in pixel coordinates (x along the row, y = row index). The closed
// polygons fill together by the non-zero rule; each open piece (a contour
// that met the mesh boundary, closed here by its chord) is filled on its own
// and added to that fill, so that it never cuts a closed polygon's material
// whichever way it faces.
struct LayerPath {
  std::vector<PixelPoint> points;
  std::vector<size_t> starts;  // first point of each closed polygon
  std::vector<PixelPoint> openPoints;
  std::vector<size_t> openStarts;  // first point of each open piece
  bool Empty() const { return points.empty() && openPoints.empty(); }
  void Clear() {
    std::vector<PixelPoint>().swap(points);
    std::vector<size_t>().swap(starts);
    std::vector<PixelPoint>().swap(openPoints);
    std::vector<size_t>().swap(openStarts);
  }
  // Adds one contour as a closed polygon, or as an open piece when the
  // contour is not closed; its points are released afterwards.
  void AddContour(const RasterGrid& grid, core::Polyline& contour);
};

// Builds one path from a contour list and empties the list.
void ContoursToPath(const RasterGrid& grid, std::vector<core::Polyline>& contours, LayerPath& path);

// One row of spans from the sweep: span i covers pixels x[i] .. x[i] + len[i] - 1
// of row y with the coverage values covers[start[i] ...].
struct LayerScanline {
  int y = 0;
  std::vector<int> x, len;
  std::vector<size_t> start;
  std::vector<unsigned char> covers;
  bool Empty() const { return x.empty(); }
  void Reset(int row) {
    y = row;
    x.clear();
    len.clear();
    start.clear();
    covers.clear();
  }
  void AddSpan(int x0, int n, const unsigned char* c) {
    x.push_back(x0);
    len.push_back(n);
    start.push_back(covers.size());
    covers.insert(covers.end(), c, c + n);
  }
};

// Renderer of the three images of one layer. Set 0 goes into the main image
// (coverage-weighted when blending, else full value); sets 1 and 2 are written
// solid into their own images and, with merge, into the main image as well.
class polymorphic_renderer_solid_gray_base {
 public:
  virtual ~polymorphic_renderer_solid_gray_base() = default;
  // Every byte of the main image set to `value`.
  virtual void clear(unsigned char value) = 0;
  virtual void color(unsigned char value) = 0;
  virtual unsigned char color() const = 0;
  virtual void prepare() = 0;
  // A set-0 scanline without drawn flags.
  virtual void render(const LayerScanline& scanline) = 0;
  // Each given scanline into its set; flags are only ever set.
  virtual void render_sets(const LayerScanline* set0, const LayerScanline* set1, const LayerScanline* set2,
                           bool& drawn0, bool& drawn1, bool& drawn2) = 0;
  // Set-0 span pixels plus, with merge, set-1/2 pixels that were 0 before.
  virtual int pixel_count() = 0;
};

// Blend true: the anti-aliased form; false: the solid form. Images are
// width x height bytes with row stride width; a null set image skips its set.
template <bool Blend>
class polymorphic_renderer_solid_gray_adaptor : public polymorphic_renderer_solid_gray_base {
 public:
  polymorphic_renderer_solid_gray_adaptor(unsigned char* image, unsigned char* set1, unsigned char* set2, int width,
                                          int height, bool mirrorX, bool mirrorY, bool merge);
  void clear(unsigned char value) override;
  void color(unsigned char value) override { value_ = value; }
  unsigned char color() const override { return value_; }
  void prepare() override {}
  void render(const LayerScanline& scanline) override;
  void render_sets(const LayerScanline* set0, const LayerScanline* set1, const LayerScanline* set2, bool& drawn0,
                   bool& drawn1, bool& drawn2) override;
  int pixel_count() override {
    lastCount_ = count_;
    return count_;
  }

 private:
  unsigned char* Row(unsigned char* image, int y) const;
  int Col(int x) const { return mirrorX_ ? width_ - 1 - x : x; }
  bool RenderMain(const LayerScanline& scanline);
  bool RenderSolid(const LayerScanline& scanline, unsigned char* image);

  unsigned char* images_[3];
  int width_, height_;
  bool mirrorX_, mirrorY_, merge_;
  unsigned char value_ = 255;
  unsigned char alpha_ = 255;
  long long total_ = 0;
  int count_ = 0;
  int lastCount_ = 0;
};

extern template class polymorphic_renderer_solid_gray_adaptor<true>;
extern template class polymorphic_renderer_solid_gray_adaptor<false>;

// Fills set 0 into `image`, set 1 into `supportImage` and set 2 into
// `baseImage` (a null image skips its set): per set the closed polygons,
// then its open pieces over them (a union). Images are width x height bytes,
// row stride = width. smooth: coverage-weighted edge values (blended onto the
// image), else 255 for every touched pixel. Sets 1 and 2 are always written
// solid; with merge they are also written into `image`. count receives the
// set-0 span pixels plus, with merge, the set-1/2 pixels that were 0 before;
// drawn flags are set (never cleared) for each set that wrote a span.
// Outlines grow as needed: no part of a contour is dropped.
// Two rules shape thin features: a set whose contours never leave the one
// pixel cell they start in draws nothing; and when set 0's last row is covered
// too thinly for any value, each pixel of that row whose cells carry area is
// lit at 255 instead. When no outline holds a cell, image, count and flags are
// untouched.
void RasterizeLayerSets(unsigned char* image, int width, int height, const LayerPath& path0,
                        const LayerPath& path1, const LayerPath& path2, int& count, bool& drawn0,
                        bool& drawn1, bool& drawn2, unsigned char* supportImage, unsigned char* baseImage,
                        bool mirrorX, bool mirrorY, bool merge, bool smooth);

// Fills one path into an image (no mirroring).
void RasterizePath(unsigned char* image, const LayerPath& path, int width, int height, bool smooth);

}  // namespace printing

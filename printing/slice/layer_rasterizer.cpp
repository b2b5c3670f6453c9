#include "printing/slice/layer_rasterizer.h"

#include <agg_rasterizer_cells_aa.h>
#include <agg_rasterizer_scanline_aa_nogamma.h>
#include <agg_rasterizer_sl_clip.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <cstdlib>

namespace printing {

PixelPoint ScaleToPixel(const RasterGrid& grid, const core::_Vector3<double>& p) {
  return {static_cast<double>(static_cast<float>(p.x * grid.scale)),
          static_cast<double>(static_cast<float>(p.y * grid.YScale()))};
}

PixelIndex ScaleToPixelClamped(const RasterGrid& grid, const core::_Vector3<double>& p) {
  auto round = [](double v) { return static_cast<long long>(v + (v < 0 ? -0.49999999999999994 : 0.49999999999999994)); };
  auto clamp = [](double v, int hi) {
    if (!(v > 0)) return 0;  // also NaN
    return v >= static_cast<double>(hi) ? hi : static_cast<int>(v);
  };
  const double x = p.x * grid.scale, y = p.y * grid.YScale();
  auto one = [&](double v, int size) {
    const int hi = std::max(0, size - 1);
    if (!(std::fabs(v) < 9.0e18)) return clamp(v, hi);
    return clamp(static_cast<double>(round(v)), hi);
  };
  return {one(x, grid.width), one(y, grid.height)};
}

bool IsInsideGrid(const RasterGrid& grid, double x, double y) {
  return x >= 0 && x < grid.width && y >= 0 && y < grid.height;
}

void AppendIfInsideGrid(const RasterGrid& grid, const core::_Vector3<double>& p,
                        std::vector<std::pair<float, float>>& list, const core::_Vector3<double>&,
                        const core::_Vector3<double>&) {
  const PixelPoint q = ScaleToPixel(grid, p);
  if (IsInsideGrid(grid, q.x, q.y)) list.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
}

void DrawLineDDA(int width, unsigned char* image, PixelIndex from, PixelIndex to, std::vector<PixelIndex>* pixels) {
  const int dx = to.x - from.x, dy = to.y - from.y;
  const int n = std::max(std::abs(dx), std::abs(dy));
  const float sx = n ? static_cast<float>(dx) / n : 0.0f, sy = n ? static_cast<float>(dy) / n : 0.0f;
  float x = static_cast<float>(from.x), y = static_cast<float>(from.y);
  auto round = [](float v) { return static_cast<int>(v + (v < 0 ? -0.49999997f : 0.49999997f)); };
  for (int i = 0; i <= n; ++i, x += sx, y += sy) {
    const int px = round(x), py = round(y);
    image[static_cast<size_t>(px) + static_cast<size_t>(py) * static_cast<size_t>(width)] = 255;
    if (pixels) pixels->push_back({px, py});
  }
}

void DrawLineBresenham(int width, unsigned char* image, PixelIndex from, PixelIndex to,
                       std::vector<PixelIndex>* pixels) {
  const int dx = std::abs(to.x - from.x), dy = std::abs(to.y - from.y);
  const int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
  int err = (dx > dy ? dx : -dy) / 2;
  int x = from.x, y = from.y;
  for (;;) {
    image[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width)] = 255;
    if (pixels) pixels->push_back({x, y});
    if (x == to.x && y == to.y) break;
    const int e = err;
    if (e > -dx) err -= dy, x += sx;
    if (e < dy) err += dx, y += sy;
  }
}

void DrawContourOutlines(const RasterGrid& grid, unsigned char* image, const std::vector<core::Polyline>& contours) {
  for (const auto& c : contours) {
    const auto& pts = c.GetPoints();
    for (size_t j = 0; j < pts.size(); ++j)
      DrawLineDDA(grid.width, image, ScaleToPixelClamped(grid, pts[j]),
                  ScaleToPixelClamped(grid, pts[(j + 1) % pts.size()]), nullptr);
  }
}

void LayerPath::AddContour(const RasterGrid& grid, core::Polyline& contour) {
  auto& pts = contour.GetPoints();
  if (pts.size() >= 2) {
    std::vector<PixelPoint>& list = contour.IsClosed() ? points : openPoints;
    (contour.IsClosed() ? starts : openStarts).push_back(list.size());
    const size_t first = list.size();
    double twiceArea = 0.0;
    for (const auto& p : pts) {
      const PixelPoint q = ScaleToPixel(grid, p);
      if (list.size() > first) twiceArea += list.back().x * q.y - q.x * list.back().y;
      list.push_back(q);
    }
    // Every open piece winds one way, so that overlapping pieces add up
    // instead of cancelling.
    if (!contour.IsClosed()) {
      twiceArea += list.back().x * list[first].y - list[first].x * list.back().y;
      if (twiceArea < 0.0) std::reverse(list.begin() + static_cast<std::ptrdiff_t>(first), list.end());
    }
  }
  contour.Clear();
  std::vector<core::_Vector3<double>>().swap(pts);
}

void ContoursToPath(const RasterGrid& grid, std::vector<core::Polyline>& contours, LayerPath& path) {
  for (auto& c : contours) path.AddContour(grid, c);
  std::vector<core::Polyline>().swap(contours);
}

namespace {

// One outline: AGG's cell rasterizer behind its integer line clipper, swept
// by SweepOutline below (non-zero rule, identity gamma).
struct Outline {
  agg::rasterizer_cells_aa<agg::cell_aa> cells;
  agg::rasterizer_sl_clip_int clipper;
  explicit Outline(unsigned blockLimit) : cells(blockLimit) {}
};

// Enough cell blocks (4096 cells each) for every cell the path can produce:
// a line crosses at most |dx| + |dy| + 2 pixel cells.
unsigned CellBlocksFor(const std::vector<PixelPoint>& points, const std::vector<size_t>& starts, int width,
                       int height) {
  double cells = 0;
  auto clampX = [&](double v) { return std::clamp(v, -1.0, static_cast<double>(width) + 1.0); };
  auto clampY = [&](double v) { return std::clamp(v, -1.0, static_cast<double>(height) + 1.0); };
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t b = starts[k];
    const size_t e = k + 1 < starts.size() ? starts[k + 1] : points.size();
    for (size_t i = b; i < e; ++i) {
      const PixelPoint& p = points[i];
      const PixelPoint& q = points[i + 1 < e ? i + 1 : b];
      cells += std::fabs(clampX(q.x) - clampX(p.x)) + std::fabs(clampY(q.y) - clampY(p.y)) + 3.0;
    }
  }
  const double blocks = cells / 4096.0 + 4.0;
  return blocks > 4.0e9 ? 4000000000u : std::max(1024u, static_cast<unsigned>(blocks));
}

int Upscale(double v) { return agg::iround(v * agg::poly_subpixel_scale); }

// Adds the path's polygons to the outline and sorts its cells. False, with
// nothing to sweep, when the outline holds no stored cell: AGG stores a cell
// only once the outline moves on to another one, so a set whose contours
// never leave the first pixel cell they enter (a sub-pixel speck) draws
// nothing rather than one faint pixel.
bool AddPath(Outline& o, const std::vector<PixelPoint>& points, const std::vector<size_t>& starts, int width,
             int height) {
  o.clipper.clip_box(0, 0, Upscale(width), Upscale(height));
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t b = starts[k];
    const size_t e = k + 1 < starts.size() ? starts[k + 1] : points.size();
    const int sx = Upscale(points[b].x), sy = Upscale(points[b].y);
    o.clipper.move_to(sx, sy);
    for (size_t i = b + 1; i < e; ++i) o.clipper.line_to(o.cells, Upscale(points[i].x), Upscale(points[i].y));
    o.clipper.line_to(o.cells, sx, sy);  // close
  }
  if (o.cells.total_cells() == 0) return false;  // the current cell is not stored yet
  o.cells.sort_cells();
  return true;
}

// Coverage of an accumulated area (24.8 fixed point, doubled) under the
// non-zero rule. Products instead of shifts keep negative covers defined.
inline unsigned Alpha(long long area) {
  long long a = area >> (agg::poly_subpixel_shift * 2 + 1 - 8);  // arithmetic shift, as AGG
  if (a < 0) a = -a;
  return a > 255 ? 255u : static_cast<unsigned>(a);
}

// gray8 arithmetic of AGG's blender: multiply and lerp in 8 bits.
inline unsigned Multiply(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}
inline unsigned Lerp(unsigned p, unsigned q, unsigned a) {
  const int t = (static_cast<int>(q) - static_cast<int>(p)) * static_cast<int>(a) + 128 - (p > q ? 1 : 0);
  return static_cast<unsigned>(static_cast<int>(p) + (((t >> 8) + t) >> 8));
}

// Walks the sorted cells row by row: a cell with area gives one edge pixel,
// the gap up to the next cell a run of the accumulated cover.
//
// With `lastRowRule` (set 0 only), the outline's last row, when its coverage
// is too thin for any span (every value rounds to 0), instead lights each
// pixel whose cells carry area at full value: a feature that just reaches
// into that row keeps its printed edge instead of vanishing.
template <typename Fn>
void Sweep(const Outline& o, int width, int height, bool lastRowRule, Fn&& span) {
  const auto& cells = o.cells;
  if (cells.total_cells() == 0) return;
  std::vector<agg::int8u> covers;
  const int y0 = std::max(cells.min_y(), 0), y1 = std::min(cells.max_y(), height - 1);
  for (int y = y0; y <= y1; ++y) {
    unsigned num = cells.scanline_num_cells(static_cast<unsigned>(y));
    const agg::cell_aa* const* cur = cells.scanline_cells(static_cast<unsigned>(y));
    long long cover = 0;
    bool rowHasSpan = false;
    auto emit = [&](int x, int len, unsigned alpha) {
      if (len <= 0 || alpha == 0) return;
      rowHasSpan = true;
      int x0 = std::max(x, 0), x1 = std::min(x + len, width);
      if (x1 <= x0) return;
      covers.assign(static_cast<size_t>(x1 - x0), static_cast<agg::int8u>(alpha));
      span(y, x0, x1 - x0, covers.data());
    };
    while (num) {
      const agg::cell_aa* c = *cur;
      int x = c->x;
      long long area = c->area;
      cover += c->cover;
      while (--num) {
        c = *++cur;
        if (c->x != x) break;
        area += c->area;
        cover += c->cover;
      }
      if (area) {
        emit(x, 1, Alpha(cover * 2 * agg::poly_subpixel_scale - area));
        ++x;
      }
      if (num && (*cur)->x > x) emit(x, (*cur)->x - x, Alpha(cover * 2 * agg::poly_subpixel_scale));
    }
    if (lastRowRule && y == cells.max_y() && !rowHasSpan) {
      num = cells.scanline_num_cells(static_cast<unsigned>(y));
      cur = cells.scanline_cells(static_cast<unsigned>(y));
      while (num) {
        const int x = (*cur)->x;
        long long area = 0;
        for (; num && (*cur)->x == x; --num, ++cur) area += (*cur)->area;
        if (area != 0 && x >= 0 && x < width) {
          covers.assign(1, 255);
          span(y, x, 1, covers.data());
        }
      }
    }
  }
}

}  // namespace

template <bool Blend>
polymorphic_renderer_solid_gray_adaptor<Blend>::polymorphic_renderer_solid_gray_adaptor(
    unsigned char* image, unsigned char* set1, unsigned char* set2, int width, int height, bool mirrorX,
    bool mirrorY, bool merge)
    : images_{image, set1, set2},
      width_(width),
      height_(height),
      mirrorX_(mirrorX),
      mirrorY_(mirrorY),
      merge_(merge) {}

template <bool Blend>
void polymorphic_renderer_solid_gray_adaptor<Blend>::clear(unsigned char value) {
  if (images_[0] && width_ > 0 && height_ > 0)
    std::memset(images_[0], value, static_cast<size_t>(width_) * static_cast<size_t>(height_));
}

template <bool Blend>
unsigned char* polymorphic_renderer_solid_gray_adaptor<Blend>::Row(unsigned char* image, int y) const {
  const int r = mirrorY_ ? height_ - 1 - y : y;
  return image + static_cast<size_t>(r) * static_cast<size_t>(width_);
}

// Set 0: a fully covered pixel, or any pixel in the solid form, takes the
// colour; a partly covered one is blended onto what the image holds.
template <bool Blend>
bool polymorphic_renderer_solid_gray_adaptor<Blend>::RenderMain(const LayerScanline& sl) {
  if (!images_[0] || sl.y < 0 || sl.y >= height_) return false;
  unsigned char* row = Row(images_[0], sl.y);
  bool drew = false;
  for (size_t k = 0; k < sl.x.size(); ++k) {
    const int x0 = std::max(sl.x[k], 0), x1 = std::min(sl.x[k] + sl.len[k], width_);
    if (x1 <= x0) continue;
    const unsigned char* covers = sl.covers.data() + sl.start[k] + (x0 - sl.x[k]);
    for (int x = x0; x < x1; ++x) {
      unsigned char& px = row[Col(x)];
      const unsigned c = covers[x - x0];
      px = (!Blend || (alpha_ == 255 && c == 255))
               ? value_
               : static_cast<unsigned char>(Lerp(px, value_, Multiply(alpha_, c)));
    }
    if (alpha_ != 0) {
      drew = true;
      total_ += x1 - x0;
    }
  }
  return drew;
}

// Sets 1 and 2 are two-valued whatever the form; with merge the main image
// takes the same pixels and counts those that were dark.
template <bool Blend>
bool polymorphic_renderer_solid_gray_adaptor<Blend>::RenderSolid(const LayerScanline& sl, unsigned char* image) {
  if (!image || sl.y < 0 || sl.y >= height_ || alpha_ == 0) return false;
  unsigned char* row = Row(image, sl.y);
  unsigned char* mainRow = images_[0] ? Row(images_[0], sl.y) : nullptr;
  bool drew = false;
  for (size_t k = 0; k < sl.x.size(); ++k) {
    const int x0 = std::max(sl.x[k], 0), x1 = std::min(sl.x[k] + sl.len[k], width_);
    if (x1 <= x0) continue;
    for (int x = x0; x < x1; ++x) {
      const int c = Col(x);
      row[c] = value_;
      if (merge_ && mainRow) {
        if (mainRow[c] == 0) ++total_;
        mainRow[c] = value_;
      }
    }
    drew = true;
  }
  return drew;
}

template <bool Blend>
void polymorphic_renderer_solid_gray_adaptor<Blend>::render(const LayerScanline& scanline) {
  const long long before = total_;
  RenderMain(scanline);
  total_ = before;  // the single-set form counts nothing
}

template <bool Blend>
void polymorphic_renderer_solid_gray_adaptor<Blend>::render_sets(const LayerScanline* set0,
                                                                 const LayerScanline* set1,
                                                                 const LayerScanline* set2, bool& drawn0,
                                                                 bool& drawn1, bool& drawn2) {
  if (set0 && RenderMain(*set0)) drawn0 = true;
  if (set1 && RenderSolid(*set1, images_[1])) drawn1 = true;
  if (set2 && RenderSolid(*set2, images_[2])) drawn2 = true;
  count_ = static_cast<int>(std::min<long long>(total_, 2147483647LL));
}

template class polymorphic_renderer_solid_gray_adaptor<true>;
template class polymorphic_renderer_solid_gray_adaptor<false>;

namespace {

// Sweeps one outline and hands each row with spans to the renderer as the
// scanline of `set`.
void RenderOutline(const Outline& o, int set, int width, int height, polymorphic_renderer_solid_gray_base& r,
                   bool& drawn0, bool& drawn1, bool& drawn2) {
  LayerScanline sl;
  bool open = false;
  auto flush = [&]() {
    if (!open || sl.Empty()) return;
    r.render_sets(set == 0 ? &sl : nullptr, set == 1 ? &sl : nullptr, set == 2 ? &sl : nullptr, drawn0, drawn1,
                  drawn2);
  };
  Sweep(o, width, height, set == 0, [&](int y, int x, int len, const agg::int8u* covers) {
    if (!open || y != sl.y) {
      flush();
      sl.Reset(y);
      open = true;
    }
    sl.AddSpan(x, len, covers);
  });
  flush();
}

}  // namespace

void RasterizeLayerSets(unsigned char* image, int width, int height, const LayerPath& path0,
                        const LayerPath& path1, const LayerPath& path2, int& count, bool& drawn0,
                        bool& drawn1, bool& drawn2, unsigned char* supportImage, unsigned char* baseImage,
                        bool mirrorX, bool mirrorY, bool merge, bool smooth) {
  if (width <= 0 || height <= 0 || !image) return;
  std::unique_ptr<polymorphic_renderer_solid_gray_base> renderer;
  if (smooth)
    renderer = std::make_unique<polymorphic_renderer_solid_gray_adaptor<true>>(image, supportImage, baseImage, width,
                                                                               height, mirrorX, mirrorY, merge);
  else
    renderer = std::make_unique<polymorphic_renderer_solid_gray_adaptor<false>>(image, supportImage, baseImage, width,
                                                                                height, mirrorX, mirrorY, merge);
  renderer->color(255);
  const LayerPath* paths[3] = {&path0, supportImage ? &path1 : nullptr, baseImage ? &path2 : nullptr};
  bool any = false;
  for (int set = 0; set < 3; ++set) {
    if (!paths[set]) continue;
    // The closed polygons, then the open pieces blended over them: coverage
    // only grows, so a piece adds its own area and removes none.
    for (const bool open : {false, true}) {
      const std::vector<PixelPoint>& points = open ? paths[set]->openPoints : paths[set]->points;
      const std::vector<size_t>& starts = open ? paths[set]->openStarts : paths[set]->starts;
      if (points.empty()) continue;
      Outline outline(CellBlocksFor(points, starts, width, height));
      if (!AddPath(outline, points, starts, width, height)) continue;
      any = true;
      RenderOutline(outline, set, width, height, *renderer, drawn0, drawn1, drawn2);
    }
  }
  if (any) count = renderer->pixel_count();
}

void RasterizePath(unsigned char* image, const LayerPath& path, int width, int height, bool smooth) {
  int count = 0;
  bool d0 = false, d1 = false, d2 = false;
  const LayerPath none;
  RasterizeLayerSets(image, width, height, path, none, none, count, d0, d1, d2, nullptr, nullptr, false, false,
                     true, smooth);
}

}  // namespace printing

// Run building and spacing growth of the raster footprints.
#include <algorithm>
#include <cmath>

#include "core/io/png_handler.h"
#include "printing/place/rasterized_mesh_2d.h"

namespace printing {
namespace {

// Pixel access along lines: a line is one column (columnLists) or one row; t
// indexes the run axis inside it.
struct LineView {
  core::Image& image;
  bool columnLists;
  unsigned char& At(int line, int t) const {
    return columnLists ? *image.At(line, t) : *image.At(t, line);
  }
};

// Collects occupied pixels on the border or with an empty 8-neighbour, then
// stamps a filled disc of radius m (dx^2 + dy^2 <= m^2) around each.
void GrowRound(core::Image& image, int m) {
  const int w = image.GetWidth();
  const int h = image.GetHeight();
  std::vector<core::PackedPixel> boundary;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (*image.At(x, y) == 0) continue;
      bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx)
          if (*image.At(x + dx, y + dy) == 0) edge = true;
      if (edge) boundary.push_back(core::PackPixel(x, y));
    }
  }
  // Half width of the disc in each row offset.
  std::vector<int> half(2 * m + 1);
  for (int dy = -m; dy <= m; ++dy) {
    int hw = 0;
    while (static_cast<int64_t>(hw + 1) * (hw + 1) + static_cast<int64_t>(dy) * dy <= static_cast<int64_t>(m) * m) ++hw;
    half[dy + m] = hw;
  }
  for (core::PackedPixel p : boundary) {
    const int px = core::PackedX(p), py = core::PackedY(p);
    for (int dy = -m; dy <= m; ++dy) {
      const int y = py + dy;
      if (y < 0 || y >= h) continue;
      const int x0 = std::max(0, px - half[dy + m]);
      const int x1 = std::min(w - 1, px + half[dy + m]);
      if (x0 <= x1) std::fill(image.At(x0, y), image.At(x1, y) + 1, static_cast<unsigned char>(255));
    }
  }
}

// Square growth across the lines: on every run-axis index m .. L - m, each
// occupied segment [a, b] along the list axis becomes [a - m, b + m + 1] (clipped).
void GrowAcrossLines(const LineView& view, int lines, int length, int m) {
  if (m <= 0 || length - m < m) return;
  std::vector<unsigned char> original(static_cast<size_t>(lines));
  for (int t = m; t <= length - m && t < length; ++t) {
    for (int i = 0; i < lines; ++i) original[i] = view.At(i, t);
    int i = 0;
    while (i < lines) {
      if (original[i] == 0) {
        ++i;
        continue;
      }
      int b = i;
      while (b + 1 < lines && original[b + 1] != 0) ++b;
      const int lo = std::max(0, i - m);
      const int hi = static_cast<int>(std::min<int64_t>(lines - 1, static_cast<int64_t>(b) + m + 1));
      for (int k = lo; k <= hi; ++k) view.At(k, t) = 255;
      i = b + 1;
    }
  }
}

}  // namespace

void RasterizedMesh2D::BuildRuns(core::Image& image, int margin, bool roundSpacing, const double cellSize[3],
                                 bool columnLists) {
  const int m = std::max(0, margin);
  const int lines = columnLists ? image.GetWidth() : image.GetHeight();
  const int length = columnLists ? image.GetHeight() : image.GetWidth();
  for (GridRun*& head : runs) FreeRunList(head);
  runs.assign(static_cast<size_t>(std::max(0, lines)), nullptr);
  if (lines <= 0 || length <= 0 || !image.GetData()) {
    sortKey = 0;
    area = 0;
    return;
  }
  const LineView view{image, columnLists};
  // Square growth along the run axis reaches m cells down and m + 1 up; the
  // round growth has already stamped its discs, so runs are the plain segments.
  int64_t below = 0, above = 0;
  if (roundSpacing) {
    if (m > 0) GrowRound(image, m);
  } else {
    GrowAcrossLines(view, lines, length, m);
    below = m;
    above = static_cast<int64_t>(m) + 1;
  }
  int64_t runAxisSum = 0, listAxisSum = 0, cells = 0;
  for (int i = 0; i < lines; ++i) {
    GridRun* tail = nullptr;
    int t = 0;
    while (t < length) {
      if (view.At(i, t) == 0) {
        ++t;
        continue;
      }
      int b = t;
      while (b + 1 < length && view.At(i, b + 1) != 0) ++b;
      const int32_t s = static_cast<int32_t>(std::max<int64_t>(0, t - below));
      const int32_t e = static_cast<int32_t>(std::min<int64_t>(length - 1, b + above));
      if (tail && static_cast<int64_t>(tail->end) >= static_cast<int64_t>(s) - 1) {
        tail->end = std::max(tail->end, e);
      } else {
        GridRun* run = new GridRun{s, e, nullptr};
        (tail ? tail->next : runs[i]) = run;
        tail = run;
      }
      t = b + 1;
    }
    for (const GridRun* r = runs[i]; r; r = r->next) {
      const int64_t len = static_cast<int64_t>(r->end) - r->start + 1;
      runAxisSum += (static_cast<int64_t>(r->start) + r->end) * len / 2;
      listAxisSum += static_cast<int64_t>(i) * len;
      cells += len;
    }
  }
  if (columnLists) {
    sumX += listAxisSum;
    sumY += runAxisSum;
  } else {
    sumX += runAxisSum;
    sumY += listAxisSum;
  }
  cellCount += cells;
  sortKey = cells;
  area = static_cast<double>(cells) * cellSize[0] * cellSize[1];
}

core::Image RasterizedMesh2D::DrawCells() const {
  core::Image image;
  if (sizeX <= 0 || sizeY <= 0) return image;
  image.Resize(sizeX, sizeY, 1);
  image.SetZero();
  const bool columnLists = MeshKind() == kMeshKind2D_X;
  const int length = columnLists ? sizeY : sizeX;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int line = static_cast<int>(i);
    if (line >= (columnLists ? sizeX : sizeY)) break;
    for (const GridRun* r = runs[i]; r; r = r->next)
      for (int t = std::max(0, r->start); t <= r->end && t < length; ++t)
        *(columnLists ? image.At(line, t) : image.At(t, line)) = 255;
  }
  return image;
}

void RasterizedMesh2D::ExportDebugImage(const std::wstring& path) const {
  core::Image image = DrawCells();
  if (!image.GetData()) return;
  try {
    PNGHandler().ExportImage(path, image);
  } catch (...) {
    // A debugging aid: an unwritable path is not worth ending the run for.
  }
}

IRasterizedMesh* RasterizedMesh2D::ConvertTo(int kind) const {
  const int own = MeshKind();
  RasterizedMesh2D* copy = nullptr;
  if (own == kMeshKind2D_X && kind == kMeshKind2D_Y)
    copy = new RasterizedMesh2D_Y();
  else if (own == kMeshKind2D_Y && kind == kMeshKind2D_X)
    copy = new RasterizedMesh2D_X();
  else
    return nullptr;
  core::Image image = DrawCells();
  const double noCell[3] = {0, 0, 0};
  copy->BuildRunsFromImage(image, 0, true, noCell);
  copy->area = area;
  copy->sizeX = sizeX;
  copy->sizeY = sizeY;
  copy->sizeZ = sizeZ;
  copy->startX = startX;
  copy->startY = startY;
  copy->startZ = startZ;
  copy->restX = restX;
  copy->restY = restY;
  copy->restZ = restZ;
  return copy;
}

}  // namespace printing

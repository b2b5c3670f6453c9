#include "printing/place/rasterized_mesh_2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace printing {
namespace {

// Footprint images are one byte per cell; larger grids are refused.
constexpr int64_t kMaxFootprintPixels = int64_t(1) << 28;
// Pixel coordinates are clamped to this before the integer scan, so that far-off
// vertices cannot overflow the edge walkers.
constexpr double kPixelLimit = double(1 << 30);
// Faces reach the band when one vertex lies at or below its top and one at or
// above its bottom; the bottom is lowered by this (mm).
constexpr double kBandTolerance = 1.1920928955078125e-07;  // 2^-23
// Cross products below this count as clockwise or edge-on, i.e. drawn.
constexpr double kFacingEpsilon = 2.220446049250313e-16;  // 2^-52

int Sign(int64_t v) { return (v > 0) - (v < 0); }

// Integer edge walker from an apex to one base point of a flat triangle,
// advanced one row at a time.
struct EdgeWalker {
  int64_t x = 0;
  int64_t dx = 0;
  int64_t dy = 0;
  int64_t e = 0;
  int sx = 0;
  bool shallow = false;

  void Init(int64_t ax, int64_t bx, int64_t rows) {
    x = ax;
    dx = std::llabs(bx - ax);
    sx = Sign(bx - ax);
    dy = rows;
    shallow = dy < dx;
    e = dx < dy ? 2 * dx - dy : 2 * dy - dx;
  }
  void Step() {
    if (shallow) {
      while (e <= 0) {
        x += sx;
        e += 2 * dy;
      }
      e -= 2 * dx;
    } else {
      e += 2 * dx;
      if (e > 0) {
        x += sx;
        e -= 2 * dy;
      }
    }
  }
};

struct Pixel {
  int64_t x;
  int64_t y;
};

class SilhouetteDrawer {
 public:
  SilhouetteDrawer(core::Image& image) : image(image), width(image.GetWidth()), height(image.GetHeight()) {}

  void FillRow(int64_t y, int64_t x0, int64_t x1) {
    if (y < 0 || y >= height) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, width - 1);
    if (x0 > x1) return;
    unsigned char* row = image.At(0, static_cast<int>(y));
    std::fill(row + x0, row + x1 + 1, static_cast<unsigned char>(255));
  }

  // Flat triangle with apex (ax, ay) and base points (x1, yb), (x2, yb).
  void FillFlat(int64_t ax, int64_t ay, int64_t x1, int64_t x2, int64_t yb) {
    const int64_t rows = std::llabs(yb - ay);
    const int sy = Sign(yb - ay);
    if (ay != yb && !((ay < 0 && yb < 0) || (ay >= height && yb >= height))) {
      EdgeWalker w1, w2;
      w1.Init(ax, x1, rows);
      w2.Init(ax, x2, rows);
      const bool firstIsLeft = w1.sx == w2.sx ? ((w1.sx == -1 && w1.dx > w2.dx) || (w1.sx != -1 && w1.dx <= w2.dx))
                                              : w1.sx < w2.sx;
      EdgeWalker& left = firstIsLeft ? w1 : w2;
      EdgeWalker& right = firstIsLeft ? w2 : w1;
      int64_t y = ay;
      for (int64_t i = 0; i < rows; ++i, y += sy) {
        // Rows only move away from the image once past its far side.
        if ((sy > 0 && y >= height) || (sy < 0 && y < 0)) break;
        const int64_t leftBefore = left.x;
        left.Step();
        const int64_t rightBefore = right.x;
        right.Step();
        FillRow(y, std::min(leftBefore, left.x), std::max(rightBefore, right.x));
      }
    }
    FillRow(yb, std::min(x1, x2), std::max(x1, x2));
  }

  void FillTriangle(Pixel a, Pixel b, Pixel c) {
    // A triangle whose pixel box misses the image sets nothing. The edge
    // walkers may overshoot their end column by one pixel, hence the margin in x.
    if (std::max({a.x, b.x, c.x}) < -1 || std::min({a.x, b.x, c.x}) > width || std::max({a.y, b.y, c.y}) < 0 ||
        std::min({a.y, b.y, c.y}) >= height)
      return;
    Pixel p[3] = {a, b, c};
    std::sort(p, p + 3, [](const Pixel& u, const Pixel& v) { return u.y < v.y; });
    if (p[0].y == p[2].y) {
      FillRow(p[0].y, std::min({p[0].x, p[1].x, p[2].x}), std::max({p[0].x, p[1].x, p[2].x}));
    } else if (p[1].y == p[2].y) {
      FillFlat(p[0].x, p[0].y, p[1].x, p[2].x, p[1].y);
    } else if (p[0].y == p[1].y) {
      FillFlat(p[2].x, p[2].y, p[0].x, p[1].x, p[0].y);
    } else {
      const double t = static_cast<double>(p[1].y - p[0].y) / static_cast<double>(p[2].y - p[0].y);
      const int64_t split = p[0].x + static_cast<int64_t>(std::trunc(static_cast<double>(p[2].x - p[0].x) * t));
      FillFlat(p[0].x, p[0].y, p[1].x, split, p[1].y);
      FillFlat(p[2].x, p[2].y, p[1].x, split, p[1].y);
    }
  }

 private:
  core::Image& image;
  int64_t width;
  int64_t height;
};

struct DrawFrame {
  double originX = 0;
  double originY = 0;
  double invX = 1;
  double invY = 1;
};

int64_t ToPixel(double v, double origin, double inv) {
  double p = std::trunc((v - origin) * inv);
  if (!(p > -kPixelLimit)) p = -kPixelLimit;  // NaN lands here as well
  if (p > kPixelLimit) p = kPixelLimit;
  return static_cast<int64_t>(p);
}

// Draws every face that reaches the height band [bandLo, bandHi] and turns
// clockwise (or edge-on) seen from above into an all-zero image.
void DrawDownwardFaces(core::Image& image, const std::vector<int32_t>& faces,
                       const std::vector<core::Vector3d>& vertices, const DrawFrame& frame, double bandLo,
                       double bandHi, bool clamp) {
  image.SetZero();
  SilhouetteDrawer drawer(image);
  const int64_t width = image.GetWidth();
  const int64_t height = image.GetHeight();
  const size_t faceCount = faces.size() / 3;
  for (size_t f = 0; f < faceCount; ++f) {
    const core::Vector3d& a = vertices.at(static_cast<size_t>(static_cast<uint32_t>(faces[3 * f])));
    const core::Vector3d& b = vertices.at(static_cast<size_t>(static_cast<uint32_t>(faces[3 * f + 1])));
    const core::Vector3d& c = vertices.at(static_cast<size_t>(static_cast<uint32_t>(faces[3 * f + 2])));
    const bool reachesBelowTop = a.z <= bandHi || b.z <= bandHi || c.z <= bandHi;
    const bool reachesAboveBottom = a.z >= bandLo || b.z >= bandLo || c.z >= bandLo;
    if (!reachesBelowTop || !reachesAboveBottom) continue;
    const double cross = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (!(cross < kFacingEpsilon)) continue;
    Pixel p[3];
    const core::Vector3d* v[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
      p[k].x = ToPixel(v[k]->x, frame.originX, frame.invX);
      p[k].y = ToPixel(v[k]->y, frame.originY, frame.invY);
      if (clamp) {
        if (p[k].x >= width) p[k].x = width - 1;
        if (p[k].y >= height) p[k].y = height - 1;
      }
    }
    drawer.FillTriangle(p[0], p[1], p[2]);
  }
}

bool HasSetPixel(const core::Image& image) { return image.CountNonZero() > 0; }

}  // namespace

RasterizedMesh2D::~RasterizedMesh2D() {
  for (GridRun*& head : runs) FreeRunList(head);
}

void RasterizedMesh2D::Clear() {
  for (GridRun*& head : runs) FreeRunList(head);
  runs.clear();
  startX = startY = 0;
  sizeX = sizeY = 0;
  restX = restY = 0;
  area = 0;
  sortKey = 0;
  sumX = sumY = sumZ = 0;
  cellCount = 0;
}

bool RasterizedMesh2D::SetGridFrame(int gridSizeX, int gridSizeY, int gridStartX, int gridStartY, int gridStartZ) {
  Clear();
  if (gridSizeX < 1 || gridSizeY < 1 || static_cast<int64_t>(gridSizeX) * gridSizeY > kMaxFootprintPixels)
    return false;
  sizeX = gridSizeX;
  sizeY = gridSizeY;
  startX = gridStartX;
  startY = gridStartY;
  startZ = gridStartZ;
  return true;
}

bool RasterizedMesh2D::DrawTopView(const core::Mesh& mesh, const core::_Matrix4<double>& transform,
                                   const double minCorner[3], const double maxCorner[3], const double cellSize[3],
                                   double spacing, const double* clipBox, bool fillHoles, core::Image& image,
                                   int& margin) {
  Clear();
  if (mesh.GetVertexCount() == 0) return false;
  const std::vector<core::Vector3d>* vertices = &mesh.GetVertices();
  std::vector<core::Vector3d> moved;
  if (!transform.IsIdentity()) {
    moved.reserve(vertices->size());
    for (const core::Vector3d& v : *vertices) moved.push_back(core::TransformPoint(transform, v));
    vertices = &moved;
  }
  double lo[3], hi[3];
  if (!ClipCorners(minCorner, maxCorner, clipBox, lo, hi)) return false;
  GridSizing g;
  if (!SizeFootprintGrid(lo, hi, cellSize, spacing, g)) return false;
  margin = g.margin;
  startX = g.start[0] - margin;
  startY = g.start[1] - margin;
  sizeX = g.count[0] + 2 * margin;
  sizeY = g.count[1] + 2 * margin;
  sizeZ = g.count[2] + 2 * margin;
  restX = g.rest[0];
  restY = g.rest[1];
  restZ = g.rest[2];
  if (sizeX <= 0 || sizeY <= 0) return false;
  if (static_cast<int64_t>(sizeX) * sizeY > kMaxFootprintPixels) return false;

  image.Resize(sizeX, sizeY, 1);
  DrawFrame frame;
  frame.originX = lo[0] - margin * cellSize[0];
  frame.originY = lo[1] - margin * cellSize[1];
  frame.invX = 1.0 / cellSize[0];
  frame.invY = 1.0 / cellSize[1];
  const std::vector<int32_t>& faces = mesh.GetFaces();
  DrawDownwardFaces(image, faces, *vertices, frame, lo[2] - kBandTolerance, hi[2], clipBox == nullptr);
  if (fillHoles) image.FillHoles();
  if (clipBox) {
    // The band's outline, hole-filled, cuts the full outline of the part: what
    // lies above the band's footprint counts, overhangs beside it do not.
    core::Image mask(image);
    if (!fillHoles) mask.FillHoles();
    DrawDownwardFaces(image, faces, *vertices, frame, -DBL_MAX, DBL_MAX, false);
    if (fillHoles) image.FillHoles();
    const int64_t n = static_cast<int64_t>(sizeX) * sizeY;
    unsigned char* px = image.GetData();
    const unsigned char* mk = mask.GetData();
    for (int64_t i = 0; i < n; ++i)
      if (mk[i] == 0) px[i] = 0;
  }
  return true;
}

bool RasterizedMesh2D::Rasterize(const core::Mesh& mesh, const core::_Matrix4<double>& transform,
                                 const double minCorner[3], const double maxCorner[3], const double cellSize[3],
                                 double spacing, double, bool roundSpacing, const double* clipBox, bool fillHoles) {
  core::Image image;
  int margin = 0;
  if (!DrawTopView(mesh, transform, minCorner, maxCorner, cellSize, spacing, clipBox, fillHoles, image, margin))
    return false;
  if (!HasSetPixel(image)) return false;
  BuildRunsFromImage(image, margin, roundSpacing, cellSize);
  return true;
}

bool RasterizedMesh2D::RasterizeToImage(const core::Mesh& mesh, const core::_Matrix4<double>& transform,
                                        const double minCorner[3], const double maxCorner[3],
                                        const double cellSize[3], double margin, core::Image& out, int* originX,
                                        int* originY, int* width, int* height, int* marginCells,
                                        const double* clipBox, bool fillHoles) {
  int m = 0;
  if (!DrawTopView(mesh, transform, minCorner, maxCorner, cellSize, margin, clipBox, fillHoles, out, m))
    return false;
  const int64_t n = static_cast<int64_t>(sizeX) * sizeY;
  unsigned char* px = out.GetData();
  for (int64_t i = 0; i < n; ++i)
    if (px[i] != 0) px[i] = 255;
  if (originX) *originX = startX;
  if (originY) *originY = startY;
  if (width) *width = sizeX;
  if (height) *height = sizeY;
  if (marginCells) *marginCells = m;
  return true;
}

bool RasterizedMesh2D::RasterizeImageObject(const core::ImageObject* imageObject, const double minCorner[3],
                                            const double maxCorner[3], const double cellSize[3], bool roundSpacing,
                                            double spacing, const double* clipBox) {
  if (!imageObject) return false;
  Clear();
  double lo[3], hi[3];
  if (!ClipCorners(minCorner, maxCorner, clipBox, lo, hi)) return false;
  GridSizing g;
  if (!SizeFootprintGrid(lo, hi, cellSize, spacing, g)) return false;
  const int margin = g.margin;
  startX = g.start[0];
  startY = g.start[1];
  restX = g.rest[0];
  restY = g.rest[1];
  restZ = g.rest[2];
  if (imageObject->images.empty()) return false;
  startX -= margin;
  startY -= margin;
  sizeX = g.count[0] + 2 * margin;
  sizeY = g.count[1] + 2 * margin;
  sizeZ = g.count[2] + 2 * margin;
  if (sizeX < 1 || sizeY < 1) return false;
  if (static_cast<int64_t>(sizeX) * sizeY > kMaxFootprintPixels) return false;

  core::Image image(sizeX, sizeY, 1);
  image.SetZero();
  for (const std::shared_ptr<core::Image>& source : imageObject->images) {
    if (!source || source->GetWidth() <= 0 || source->GetHeight() <= 0 || source->GetChannels() <= 0 ||
        !source->GetData())
      continue;
    const int w = source->GetWidth();
    const int h = source->GetHeight();
    // Nearest source pixel, each image scaled by its size over the full grid size.
    for (int y = margin; y < sizeY - margin; ++y) {
      const int64_t sy = std::min<int64_t>(h - 1, static_cast<int64_t>((y - margin) * double(h) / sizeY + 0.5));
      unsigned char* row = image.At(0, y);
      for (int x = margin; x < sizeX - margin; ++x) {
        const int64_t sx = std::min<int64_t>(w - 1, static_cast<int64_t>((x - margin) * double(w) / sizeX + 0.5));
        if (*source->At(static_cast<int>(sx), static_cast<int>(sy)) != 0) row[x] = 255;
      }
    }
  }
  if (!HasSetPixel(image)) return false;
  BuildRunsFromImage(image, margin, roundSpacing, cellSize);
  return true;
}

}  // namespace printing

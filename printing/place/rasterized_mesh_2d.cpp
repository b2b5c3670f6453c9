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

// The exact top view on the cell grid. Cell (i, j) is the square
// [i cx, (i + 1) cx] x [j cy, (j + 1) cy] in mm from the drawing origin. A face
// covers every cell whose open square it meets, so that a part's cells always
// hold its whole projection (whatever the facing: open shells project too) and
// a part edge that lies on a cell border claims no cell beyond it.
struct CellFrame {
  double originX = 0;
  double originY = 0;
  double cx = 1;
  double cy = 1;
  int64_t width = 0;
  int64_t height = 0;
};

struct Point2 {
  double x;
  double y;
};

// First and last cell whose open interval (k c, (k + 1) c) meets [lo, hi]. A
// single value on a cell border meets none (last < first) unless
// `closedBorders`, which gives it the cell above.
std::pair<int64_t, int64_t> OpenCellRange(double lo, double hi, double c, bool closedBorders) {
  const double a = std::floor(lo / c);
  double b = std::ceil(hi / c) - 1;
  if (closedBorders) b = std::max(a, b);
  auto clampCell = [](double v) { return static_cast<int64_t>(std::clamp(v, -kPixelLimit, kPixelLimit)); };
  return {clampCell(a), clampCell(b)};
}

void MarkRow(core::Image& image, const CellFrame& f, int64_t j, int64_t i0, int64_t i1) {
  if (j < 0 || j >= f.height) return;
  i0 = std::max<int64_t>(i0, 0);
  i1 = std::min<int64_t>(i1, f.width - 1);
  if (i0 > i1) return;
  unsigned char* row = image.At(0, static_cast<int>(j));
  std::fill(row + i0, row + i1 + 1, static_cast<unsigned char>(255));
}

void CoverTriangle(core::Image& image, const CellFrame& f, const Point2 (&t)[3], bool closedBorders) {
  const double ymin = std::min({t[0].y, t[1].y, t[2].y});
  const double ymax = std::max({t[0].y, t[1].y, t[2].y});
  const auto rows = OpenCellRange(ymin, ymax, f.cy, closedBorders);
  const int64_t j0 = std::max<int64_t>(rows.first, 0);
  const int64_t j1 = std::min<int64_t>(rows.second, f.height - 1);
  for (int64_t j = j0; j <= j1; ++j) {
    // The x extent of the triangle inside the closed strip of row j: its
    // vertices in the strip and its edges' crossings of the strip's borders.
    const double y0 = static_cast<double>(j) * f.cy, y1 = static_cast<double>(j + 1) * f.cy;
    double xl = INFINITY, xr = -INFINITY;
    for (int k = 0; k < 3; ++k) {
      const Point2& p = t[k];
      const Point2& q = t[(k + 1) % 3];
      if (p.y >= y0 && p.y <= y1) xl = std::min(xl, p.x), xr = std::max(xr, p.x);
      if (p.y == q.y) continue;
      for (double y : {y0, y1}) {
        if (y < std::min(p.y, q.y) || y > std::max(p.y, q.y)) continue;
        const double x = p.x + (y - p.y) * ((q.x - p.x) / (q.y - p.y));
        xl = std::min(xl, x);
        xr = std::max(xr, x);
      }
    }
    if (!(xl <= xr)) continue;
    const auto cols = OpenCellRange(xl, xr, f.cx, closedBorders);
    MarkRow(image, f, j, cols.first, cols.second);
  }
}

double PointBoxDistance2(const Point2& p, double x0, double y0, double x1, double y1) {
  const double dx = p.x < x0 ? x0 - p.x : (p.x > x1 ? p.x - x1 : 0);
  const double dy = p.y < y0 ? y0 - p.y : (p.y > y1 ? p.y - y1 : 0);
  return dx * dx + dy * dy;
}

double PointSegmentDistance2(const Point2& p, const Point2& a, const Point2& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

// Whether the segment meets the closed box (Liang-Barsky clip).
bool SegmentMeetsBox(const Point2& a, const Point2& b, double x0, double y0, double x1, double y1) {
  double t0 = 0, t1 = 1;
  const double d[2] = {b.x - a.x, b.y - a.y};
  const double s[2] = {a.x, a.y};
  const double lo[2] = {x0, y0}, hi[2] = {x1, y1};
  for (int k = 0; k < 2; ++k) {
    if (d[k] == 0) {
      if (s[k] < lo[k] || s[k] > hi[k]) return false;
      continue;
    }
    double ta = (lo[k] - s[k]) / d[k], tb = (hi[k] - s[k]) / d[k];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

// Squared distance between the segment and the closed box: between disjoint
// convex sets it is reached at a vertex of one of them.
double SegmentBoxDistance2(const Point2& a, const Point2& b, double x0, double y0, double x1, double y1) {
  if (SegmentMeetsBox(a, b, x0, y0, x1, y1)) return 0;
  double d = std::min(PointBoxDistance2(a, x0, y0, x1, y1), PointBoxDistance2(b, x0, y0, x1, y1));
  const Point2 corners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  for (const Point2& c : corners) d = std::min(d, PointSegmentDistance2(c, a, b));
  return d;
}

// Marks every cell whose closed square comes closer than `reach` (mm) to the
// segment. With every face edge grown this way, two parts whose cells are
// disjoint are at least twice the reach apart: the midpoint of a closer pair
// would lie in a cell that both mark.
void GrowAroundSegment(core::Image& image, const CellFrame& f, const Point2& a, const Point2& b, double reach) {
  const double reach2 = reach * reach;
  const double ylo = std::min(a.y, b.y) - reach, yhi = std::max(a.y, b.y) + reach;
  const int64_t j0 = std::max<int64_t>(0, static_cast<int64_t>(std::clamp(std::floor(ylo / f.cy), -kPixelLimit, kPixelLimit)));
  const int64_t j1 = std::min<int64_t>(f.height - 1, static_cast<int64_t>(std::clamp(std::floor(yhi / f.cy), -kPixelLimit, kPixelLimit)));
  for (int64_t j = j0; j <= j1; ++j) {
    const double y0 = static_cast<double>(j) * f.cy, y1 = static_cast<double>(j + 1) * f.cy;
    // The part of the segment within reach of the row in y bounds the columns.
    double xlo, xhi;
    if (a.y == b.y) {
      xlo = std::min(a.x, b.x);
      xhi = std::max(a.x, b.x);
    } else {
      double ta = (y0 - reach - a.y) / (b.y - a.y), tb = (y1 + reach - a.y) / (b.y - a.y);
      if (ta > tb) std::swap(ta, tb);
      ta = std::clamp(ta, 0.0, 1.0);
      tb = std::clamp(tb, 0.0, 1.0);
      const double xa = a.x + ta * (b.x - a.x), xb = a.x + tb * (b.x - a.x);
      xlo = std::min(xa, xb);
      xhi = std::max(xa, xb);
    }
    const double ilo = std::clamp(std::floor((xlo - reach) / f.cx) - 1, -kPixelLimit, kPixelLimit);
    const double ihi = std::clamp(std::floor((xhi + reach) / f.cx) + 1, -kPixelLimit, kPixelLimit);
    const int64_t i0 = std::max<int64_t>(0, static_cast<int64_t>(ilo));
    const int64_t i1 = std::min<int64_t>(f.width - 1, static_cast<int64_t>(ihi));
    unsigned char* row = image.At(0, static_cast<int>(j));
    // The square lies within half its diagonal of its centre: the centre's
    // distance settles most cells before the exact test.
    const double halfDiagonal = 0.5 * std::sqrt(f.cx * f.cx + f.cy * f.cy);
    const double far = reach + halfDiagonal;
    for (int64_t i = i0; i <= i1; ++i) {
      if (row[i] != 0) continue;
      const double x0 = static_cast<double>(i) * f.cx;
      const double centre2 = PointSegmentDistance2({x0 + 0.5 * f.cx, 0.5 * (y0 + y1)}, a, b);
      if (centre2 < reach2)
        row[i] = 255;
      else if (centre2 < far * far && SegmentBoxDistance2(a, b, x0, y0, x0 + f.cx, y1) < reach2)
        row[i] = 255;
    }
  }
}

// Image form of the same growth, for cells whose geometry is gone (a cut
// outline, image objects): every cell whose closed square comes closer than
// `reach` mm to the closed square of a set cell.
void GrowCellsByDistance(core::Image& image, double cx, double cy, double reach) {
  if (!(reach > 0)) return;
  const int w = image.GetWidth();
  const int h = image.GetHeight();
  const double reach2 = reach * reach;
  // Cells of gap g along an axis are g + 1 steps away.
  const int my = static_cast<int>(std::min(std::ceil(reach / cy), double(h)));
  const int mx = static_cast<int>(std::min(std::ceil(reach / cx), double(w)));
  std::vector<int> half(static_cast<size_t>(2 * my + 1), -1);
  for (int dy = -my; dy <= my; ++dy) {
    const double gy = std::max(std::abs(dy) - 1, 0) * cy;
    for (int dx = 0; dx <= mx; ++dx) {
      const double gx = std::max(dx - 1, 0) * cx;
      if (gx * gx + gy * gy < reach2) half[static_cast<size_t>(dy + my)] = dx;
    }
  }
  std::vector<core::PackedPixel> boundary;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (*image.At(x, y) == 0) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u >= 0 && v >= 0 && u < w && v < h && *image.At(u, v) == 0) edge = true;
        }
      if (edge) boundary.push_back(core::PackPixel(x, y));
    }
  for (core::PackedPixel p : boundary) {
    const int px = core::PackedX(p), py = core::PackedY(p);
    for (int dy = -my; dy <= my; ++dy) {
      const int hw = half[static_cast<size_t>(dy + my)];
      const int y = py + dy;
      if (hw < 0 || y < 0 || y >= h) continue;
      const int x0 = std::max(0, px - hw), x1 = std::min(w - 1, px + hw);
      if (x0 <= x1) std::fill(image.At(x0, y), image.At(x1, y) + 1, static_cast<unsigned char>(255));
    }
  }
}

Point2 ToFrame(const core::Vector3d& v, const CellFrame& f) { return {v.x - f.originX, v.y - f.originY}; }

// Faces that reach the height band, whatever their facing.
template <typename Visit>
void ForEachFaceInBand(const std::vector<int32_t>& faces, const std::vector<core::Vector3d>& vertices,
                       double bandLo, double bandHi, const Visit& visit) {
  const size_t faceCount = faces.size() / 3;
  for (size_t f = 0; f < faceCount; ++f) {
    const core::Vector3d& a = vertices.at(static_cast<size_t>(static_cast<uint32_t>(faces[3 * f])));
    const core::Vector3d& b = vertices.at(static_cast<size_t>(static_cast<uint32_t>(faces[3 * f + 1])));
    const core::Vector3d& c = vertices.at(static_cast<size_t>(static_cast<uint32_t>(faces[3 * f + 2])));
    const bool reachesBelowTop = a.z <= bandHi || b.z <= bandHi || c.z <= bandHi;
    const bool reachesAboveBottom = a.z >= bandLo || b.z >= bandLo || c.z >= bandLo;
    if (!reachesBelowTop || !reachesAboveBottom) continue;
    if (!std::isfinite(a.x + a.y + b.x + b.y + c.x + c.y)) continue;
    visit(a, b, c);
  }
}

// Faces seen edge-on that lie on a cell border (the walls of a box on the
// grid) claim no cell: the faces beside them cover the part. Only when nothing
// else is there, as for a lone wall, do they take the cells above the border.
void CoverFaces(core::Image& image, const CellFrame& frame, const std::vector<int32_t>& faces,
                const std::vector<core::Vector3d>& vertices, double bandLo, double bandHi) {
  for (bool closedBorders : {false, true}) {
    image.SetZero();
    ForEachFaceInBand(faces, vertices, bandLo, bandHi,
                      [&](const core::Vector3d& a, const core::Vector3d& b, const core::Vector3d& c) {
                        const Point2 t[3] = {ToFrame(a, frame), ToFrame(b, frame), ToFrame(c, frame)};
                        CoverTriangle(image, frame, t, closedBorders);
                      });
    if (HasSetPixel(image)) return;
  }
}

// Signed double area of the triangle (a, b, c) seen from above.
double Orientation(const core::Vector3d& a, const core::Vector3d& b, const core::Vector3d& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Grows the cells by `reach` mm around the edges of the faces in the band.
// The top view grown by a disc is the view and every point within reach of
// its outline, and the outline lies on the edges where the view folds: an
// edge of exactly two faces in the band whose far corners lie strictly on
// either side of it seen from above has view on both sides and is skipped.
// A cell within reach of a skipped edge is covered already or within reach of
// the outline on the way to it, so the cells are those of growing around
// every edge. Edges are matched by vertex index; an edge of one face or of
// more than two is grown, once for each face, in the face's direction.
void GrowAroundFaceEdges(core::Image& image, const CellFrame& frame, const std::vector<int32_t>& faces,
                         const std::vector<core::Vector3d>& vertices, double bandLo, double bandHi, double reach) {
  struct Edge {
    uint32_t lo, hi;  // vertex indices, lo < hi
    uint32_t far;     // the face's third vertex
    bool reversed;    // the face runs hi to lo
  };
  std::vector<Edge> edges;
  edges.reserve(faces.size());
  std::vector<uint32_t> firstOf(vertices.size() + 1, 0);
  const size_t faceCount = faces.size() / 3;
  for (size_t f = 0; f < faceCount; ++f) {
    const uint32_t v[3] = {static_cast<uint32_t>(faces[3 * f]), static_cast<uint32_t>(faces[3 * f + 1]),
                           static_cast<uint32_t>(faces[3 * f + 2])};
    const core::Vector3d& a = vertices.at(v[0]);
    const core::Vector3d& b = vertices.at(v[1]);
    const core::Vector3d& c = vertices.at(v[2]);
    const bool reachesBelowTop = a.z <= bandHi || b.z <= bandHi || c.z <= bandHi;
    const bool reachesAboveBottom = a.z >= bandLo || b.z >= bandLo || c.z >= bandLo;
    if (!reachesBelowTop || !reachesAboveBottom) continue;
    if (!std::isfinite(a.x + a.y + b.x + b.y + c.x + c.y)) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t p = v[k], q = v[(k + 1) % 3];
      edges.push_back({std::min(p, q), std::max(p, q), v[(k + 2) % 3], q < p});
      ++firstOf[std::min(p, q) + 1];
    }
  }
  // Edges grouped by their lower vertex (a counting sort: linear, and the same
  // order every time).
  for (size_t i = 1; i < firstOf.size(); ++i) firstOf[i] += firstOf[i - 1];
  std::vector<uint32_t> byLow(edges.size());
  {
    std::vector<uint32_t> next(firstOf.begin(), firstOf.end() - 1);
    for (uint32_t e = 0; e < edges.size(); ++e) byLow[next[edges[e].lo]++] = e;
  }
  for (size_t v = 0; v + 1 < firstOf.size(); ++v) {
    const uint32_t begin = firstOf[v], end = firstOf[v + 1];
    for (uint32_t i = begin; i < end; ++i) {
      const Edge& e = edges[byLow[i]];
      uint32_t shared = 0, other = 0;
      for (uint32_t j = begin; j < end; ++j)
        if (j != i && edges[byLow[j]].hi == e.hi) ++shared, other = j;
      const core::Vector3d& a = vertices[e.reversed ? e.hi : e.lo];
      const core::Vector3d& b = vertices[e.reversed ? e.lo : e.hi];
      if (shared == 1) {
        const double s1 = Orientation(a, b, vertices[e.far]);
        const double s2 = Orientation(a, b, vertices[edges[byLow[other]].far]);
        if ((s1 > 0 && s2 < 0) || (s1 < 0 && s2 > 0)) continue;
      }
      GrowAroundSegment(image, frame, ToFrame(a, frame), ToFrame(b, frame), reach);
    }
  }
}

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
                                   int& margin, TopView view) {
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
  const bool exact = view != TopView::kScanDownwardFaces;
  double origin[2] = {lo[0], lo[1]};
  if (exact) {
    // The cells are the global cells the footprint stands on: the grid starts
    // at the cell that holds the minimum corner, and the count is rounded up
    // (only float noise below kCountNoise cells is dropped), so that neither
    // the part's far side nor its spacing falls outside the grid.
    constexpr double kCountNoise = 1e-9;
    for (int a = 0; a < 2; ++a) {
      const double first = std::floor(lo[a] * (1.0 / cellSize[a]));
      const double offset = std::max(0.0, lo[a] - first * cellSize[a]);
      const double span = hi[a] - lo[a];
      double n = (span + offset) / cellSize[a];
      n = n - std::floor(n) < kCountNoise ? std::floor(n) : std::ceil(n);
      g.count[a] = static_cast<int32_t>(n);
      g.rest[a] = span - g.count[a] * cellSize[a];
      g.start[a] = static_cast<int32_t>(first);
      origin[a] = first * cellSize[a];
    }
  }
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
  const std::vector<int32_t>& faces = mesh.GetFaces();
  const double bandLo = lo[2] - kBandTolerance, bandHi = hi[2];
  if (exact) {
    CellFrame frame;
    frame.originX = origin[0] - margin * cellSize[0];
    frame.originY = origin[1] - margin * cellSize[1];
    frame.cx = cellSize[0];
    frame.cy = cellSize[1];
    frame.width = sizeX;
    frame.height = sizeY;
    CoverFaces(image, frame, faces, *vertices, bandLo, bandHi);
    if (fillHoles) image.FillHoles();
    const double reach = view == TopView::kExactGrownBySpacing && spacing > 0 ? spacing : 0;
    if (!clipBox) {
      if (reach > 0) GrowAroundFaceEdges(image, frame, faces, *vertices, bandLo, bandHi, reach);
      return true;
    }
    core::Image mask(image);
    if (!fillHoles) mask.FillHoles();
    CoverFaces(image, frame, faces, *vertices, -DBL_MAX, DBL_MAX);
    if (fillHoles) image.FillHoles();
    const int64_t n = static_cast<int64_t>(sizeX) * sizeY;
    unsigned char* px = image.GetData();
    const unsigned char* mk = mask.GetData();
    for (int64_t i = 0; i < n; ++i)
      if (mk[i] == 0) px[i] = 0;
    // The cut outline has no edges of its own: grow its cells.
    GrowCellsByDistance(image, cellSize[0], cellSize[1], reach);
    return true;
  }

  DrawFrame frame;
  frame.originX = lo[0] - margin * cellSize[0];
  frame.originY = lo[1] - margin * cellSize[1];
  frame.invX = 1.0 / cellSize[0];
  frame.invY = 1.0 / cellSize[1];
  DrawDownwardFaces(image, faces, *vertices, frame, bandLo, bandHi, clipBox == nullptr);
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
  const TopView view = roundSpacing ? TopView::kExactGrownBySpacing : TopView::kExact;
  if (!DrawTopView(mesh, transform, minCorner, maxCorner, cellSize, spacing, clipBox, fillHoles, image, margin,
                   view))
    return false;
  if (!HasSetPixel(image)) return false;
  // The round growth is already in the image, measured on the geometry.
  BuildRunsFromImage(image, roundSpacing ? 0 : margin, roundSpacing, cellSize);
  return true;
}

bool RasterizedMesh2D::RasterizeToImage(const core::Mesh& mesh, const core::_Matrix4<double>& transform,
                                        const double minCorner[3], const double maxCorner[3],
                                        const double cellSize[3], double margin, core::Image& out, int* originX,
                                        int* originY, int* width, int* height, int* marginCells,
                                        const double* clipBox, bool fillHoles) {
  int m = 0;
  if (!DrawTopView(mesh, transform, minCorner, maxCorner, cellSize, margin, clipBox, fillHoles, out, m,
                   TopView::kScanDownwardFaces))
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
                                            double spacing, const double* clipBox, double /*zSpacing*/,
                                            bool /*fillHoles*/) {
  if (!imageObject) return false;
  Clear();
  double lo[3], hi[3];
  if (!ClipCorners(minCorner, maxCorner, clipBox, lo, hi)) return false;
  GridSizing g;
  if (!SizeFootprintGrid(lo, hi, cellSize, spacing, g)) return false;
  if (imageObject->images.empty()) return false;
  // As for meshes, the cells are the global cells under the object, counted
  // up to whole cells.
  double origin[2];
  for (int a = 0; a < 2; ++a) {
    const double first = std::floor(lo[a] * (1.0 / cellSize[a]));
    const double offset = std::max(0.0, lo[a] - first * cellSize[a]);
    const double span = hi[a] - lo[a];
    double n = (span + offset) / cellSize[a];
    n = n - std::floor(n) < 1e-9 ? std::floor(n) : std::ceil(n);
    g.count[a] = static_cast<int32_t>(n);
    g.rest[a] = span - g.count[a] * cellSize[a];
    g.start[a] = static_cast<int32_t>(first);
    origin[a] = first * cellSize[a];
  }
  const int margin = g.margin;
  startX = g.start[0] - margin;
  startY = g.start[1] - margin;
  restX = g.rest[0];
  restY = g.rest[1];
  restZ = g.rest[2];
  sizeX = g.count[0] + 2 * margin;
  sizeY = g.count[1] + 2 * margin;
  sizeZ = g.count[2] + 2 * margin;
  if (sizeX < 1 || sizeY < 1) return false;
  if (static_cast<int64_t>(sizeX) * sizeY > kMaxFootprintPixels) return false;

  CellFrame frame;
  frame.originX = origin[0] - margin * cellSize[0];
  frame.originY = origin[1] - margin * cellSize[1];
  frame.cx = cellSize[0];
  frame.cy = cellSize[1];
  frame.width = sizeX;
  frame.height = sizeY;
  core::Image image(sizeX, sizeY, 1);
  image.SetZero();
  // Each image spans the object's box; a set pixel covers its rectangle of the
  // box, and takes every cell whose open square that rectangle meets.
  const double boxX = maxCorner[0] - minCorner[0], boxY = maxCorner[1] - minCorner[1];
  for (const std::shared_ptr<core::Image>& source : imageObject->images) {
    if (!source || source->GetWidth() <= 0 || source->GetHeight() <= 0 || source->GetChannels() <= 0 ||
        !source->GetData())
      continue;
    const int w = source->GetWidth();
    const int h = source->GetHeight();
    for (int v = 0; v < h; ++v) {
      const double y0 = minCorner[1] + boxY * v / h - frame.originY;
      const double y1 = minCorner[1] + boxY * (v + 1) / h - frame.originY;
      const auto rows = OpenCellRange(std::max(y0, lo[1] - frame.originY), std::min(y1, hi[1] - frame.originY),
                                      frame.cy, false);
      for (int u = 0; u < w; ++u) {
        if (*source->At(u, v) == 0) continue;
        const double x0 = minCorner[0] + boxX * u / w - frame.originX;
        const double x1 = minCorner[0] + boxX * (u + 1) / w - frame.originX;
        const double cx0 = std::max(x0, lo[0] - frame.originX), cx1 = std::min(x1, hi[0] - frame.originX);
        if (cx0 > cx1) continue;
        const auto cols = OpenCellRange(cx0, cx1, frame.cx, false);
        for (int64_t j = rows.first; j <= rows.second; ++j) MarkRow(image, frame, j, cols.first, cols.second);
      }
    }
  }
  if (!HasSetPixel(image)) return false;
  if (roundSpacing) {
    // The lattice disc of BuildRunsFromImage falls short on diagonals: grow by
    // the distance between cell squares instead.
    GrowCellsByDistance(image, cellSize[0], cellSize[1], spacing);
    BuildRunsFromImage(image, 0, true, cellSize);
  } else {
    BuildRunsFromImage(image, margin, roundSpacing, cellSize);
  }
  return true;
}

}  // namespace printing

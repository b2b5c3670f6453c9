// Internal to the render library: the one projection and coverage rule shared
// by every CPU LDNI pass and the projected-image renderer.
//
// Screen space: x = (clip.x / w * 0.5 + 0.5) * W, y likewise with H; pixel (x, y)
// samples its centre (x + 0.5, y + 0.5). All arithmetic is single precision and
// this header must be compiled without floating-point contraction (the render
// target sets -ffp-contract=off) so that every pass makes the same decisions.
//
// Watertightness: the edge function of an edge is always evaluated with its two
// end points in one canonical order and negated when the triangle walks the edge
// the other way, so two triangles sharing an edge compute exactly opposite
// values there. A centre with a non-zero value is inside when its sign matches
// the area's; a centre exactly on an edge belongs to the triangle that owns the
// edge by the top-left rule (direction normalised by the area's sign: dy > 0, or
// dy = 0 and dx < 0). Two same-facing neighbours therefore never both cover, or
// both miss, a centre on their shared edge; a front and a back triangle folded
// over one edge cover such a centre together or not at all.
#pragma once

#include <cmath>
#include <cstdint>

namespace core {
namespace raster {

struct ScreenVertex {
  float x, y, d, iw;  // screen position, window depth, 1 / clip w
};

inline ScreenVertex ProjectVertex(const float* m, const float* p, float w, float h) {
  const float cx = ((m[0] * p[0] + m[4] * p[1]) + m[8] * p[2]) + m[12];
  const float cy = ((m[1] * p[0] + m[5] * p[1]) + m[9] * p[2]) + m[13];
  const float cz = ((m[2] * p[0] + m[6] * p[1]) + m[10] * p[2]) + m[14];
  const float cw = ((m[3] * p[0] + m[7] * p[1]) + m[11] * p[2]) + m[15];
  const float iw = 1.0f / cw;
  ScreenVertex v;
  v.x = ((cx * iw) * 0.5f + 0.5f) * w;
  v.y = ((cy * iw) * 0.5f + 0.5f) * h;
  v.d = (cz * iw) * 0.5f + 0.5f;
  // A corner exactly on the near plane keeps a non-zero depth weight.
  if (v.d == 0.0f) v.d = 1e-9f;
  v.iw = iw;
  return v;
}

// One edge from a to b, stored in canonical order.
struct Edge {
  float ax, ay, dx, dy;  // canonical start and (end - start)
  float sign;            // +1 when the triangle walks start -> end, -1 otherwise
  bool owner;            // owns centres lying exactly on it

  void Set(const ScreenVertex& a, const ScreenVertex& b, float area) {
    const bool forward = a.x < b.x || (a.x == b.x && a.y < b.y);
    const ScreenVertex& s = forward ? a : b;
    const ScreenVertex& e = forward ? b : a;
    ax = s.x;
    ay = s.y;
    dx = e.x - s.x;
    dy = e.y - s.y;
    sign = forward ? 1.0f : -1.0f;
    float ox = b.x - a.x, oy = b.y - a.y;
    if (area < 0) {
      ox = -ox;
      oy = -oy;
    }
    owner = oy > 0 || (oy == 0 && ox < 0);
  }
  // (px - ax) * dy - (py - ay) * dx in canonical order, times the walk sign.
  float RowTerm(float py) const { return (py - ay) * dx; }
  float Value(float px, float rowTerm) const { return ((px - ax) * dy - rowTerm) * sign; }
};

inline float Min3(float a, float b, float c) {
  const float m = a < b ? a : b;
  return m < c ? m : c;
}
inline float Max3(float a, float b, float c) {
  const float m = a > b ? a : b;
  return m > c ? m : c;
}

struct TriangleSetup {
  ScreenVertex v[3];
  Edge e[3];  // e[i] is the edge opposite vertex i: 1->2, 2->0, 0->1
  float area;
  float invArea;
  int facing;  // 1 when the signed area is negative
  int xs, xe, ys, ye;  // inclusive pixel window

  // False when the triangle has zero area or no pixel window inside the image.
  bool Prepare(const float* m, const float* p0, const float* p1, const float* p2, int width,
               int height) {
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    v[0] = ProjectVertex(m, p0, fw, fh);
    v[1] = ProjectVertex(m, p1, fw, fh);
    v[2] = ProjectVertex(m, p2, fw, fh);
    return SetUp(width, height);
  }
  // As Prepare with corners already projected (by ProjectVertex with the same
  // matrix and image size), so a corner shared by several triangles is
  // projected once; the setup is then the same bit for bit.
  bool PrepareProjected(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int width,
                        int height) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
    return SetUp(width, height);
  }

  // The part of Prepare after projection, on v[0..2].
  bool SetUp(int width, int height) {
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    area = (v[2].x - v[0].x) * (v[1].y - v[0].y) - (v[2].y - v[0].y) * (v[1].x - v[0].x);
    // Zero area, or a NaN corner (which makes the area NaN), draws nothing.
    if (!(area != 0.0f && area == area)) return false;
    const float minX = Min3(v[0].x, v[1].x, v[2].x), maxX = Max3(v[0].x, v[1].x, v[2].x);
    const float minY = Min3(v[0].y, v[1].y, v[2].y), maxY = Max3(v[0].y, v[1].y, v[2].y);
    if (!(maxX >= 0.0f) || !(minX < fw) || !(maxY >= 0.0f) || !(minY < fh)) return false;
    // Only pixels whose centre lies inside the box can be covered; most tiny
    // triangles hold no centre at all and end here. (x - 0.5 is exact in float
    // for every coordinate an image can address.)
    const float firstX = std::ceil(minX - 0.5f), lastX = std::floor(maxX - 0.5f);
    const float firstY = std::ceil(minY - 0.5f), lastY = std::floor(maxY - 0.5f);
    if (firstX > lastX || firstY > lastY) return false;
    xs = firstX <= 0.0f ? 0 : static_cast<int>(firstX);
    ys = firstY <= 0.0f ? 0 : static_cast<int>(firstY);
    xe = lastX >= fw - 1.0f ? width - 1 : static_cast<int>(lastX);
    ye = lastY >= fh - 1.0f ? height - 1 : static_cast<int>(lastY);
    if (xs > xe || ys > ye) return false;
    facing = area < 0 ? 1 : 0;
    invArea = 1.0f / area;
    e[0].Set(v[1], v[2], area);
    e[1].Set(v[2], v[0], area);
    e[2].Set(v[0], v[1], area);
    return true;
  }

  bool Passes(const Edge& edge, float value) const {
    if (value != 0.0f) return area > 0 ? value > 0.0f : value < 0.0f;  // NaN fails both
    return edge.owner;
  }

  // Calls visit(x, y, e0, e1, e2) for every covered pixel, rows outer; the
  // edge values are unnormalised (divide by the area for weights).
  template <typename Visit>
  void ForEachCovered(Visit&& visit) const {
    ForEachCoveredInRows(ys, ye, visit);
  }

  // As ForEachCovered, limited to rows firstRow..lastRow (inclusive).
  template <typename Visit>
  void ForEachCoveredInRows(int firstRow, int lastRow, Visit&& visit) const {
    const int y0 = firstRow > ys ? firstRow : ys, y1 = lastRow < ye ? lastRow : ye;
    for (int y = y0; y <= y1; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      const float r0 = e[0].RowTerm(py), r1 = e[1].RowTerm(py), r2 = e[2].RowTerm(py);
      for (int x = xs; x <= xe; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float w0 = e[0].Value(px, r0);
        if (!Passes(e[0], w0)) continue;
        const float w1 = e[1].Value(px, r1);
        if (!Passes(e[1], w1)) continue;
        const float w2 = e[2].Value(px, r2);
        if (!Passes(e[2], w2)) continue;
        visit(x, y, w0, w1, w2);
      }
    }
  }

  // Depth word at a covered centre: layer trunc((1 - D) * zScale) in 15 bits,
  // facing in bit 15. D is the perspective-correct window depth.
  std::uint16_t DepthWord(float e0, float e1, float e2, float zScale) const {
    const float l0 = e0 * invArea, l1 = e1 * invArea, l2 = e2 * invArea;
    const float depth = ((l0 * v[0].d + l1 * v[1].d) + l2 * v[2].d) /
                        ((l0 * v[0].iw + l1 * v[1].iw) + l2 * v[2].iw);
    const float layer = (1.0f - depth) * zScale;
    int q;
    if (layer > -2147483648.0f && layer < 2147483648.0f)
      q = static_cast<int>(layer);
    else
      q = INT32_MIN;
    return static_cast<std::uint16_t>((facing << 15) | (q & 0x7FFF));
  }
};

}  // namespace raster
}  // namespace core

// Closed test meshes for the placement engine, faces counter-clockwise seen from
// outside, plus the signed volume that checks their orientation.
#pragma once

#include <cmath>
#include <vector>

#include "core/mesh/mesh.h"

namespace place_test {

struct Point2 {
  double x, y;
};

// Prism over a polygon that is star-shaped from `centre` (counter-clockwise),
// from z0 to z1.
inline void AddStarPrism(core::Mesh& mesh, const std::vector<Point2>& polygon, Point2 centre, double z0,
                         double z1) {
  const int base = mesh.GetVertexCount();
  const int n = static_cast<int>(polygon.size());
  for (const Point2& p : polygon) mesh.AddVertex(p.x, p.y, z0);
  for (const Point2& p : polygon) mesh.AddVertex(p.x, p.y, z1);
  mesh.AddVertex(centre.x, centre.y, z0);
  mesh.AddVertex(centre.x, centre.y, z1);
  const int cb = base + 2 * n, ct = cb + 1;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    mesh.AddFace(cb, base + j, base + i);          // bottom, facing down
    mesh.AddFace(ct, base + n + i, base + n + j);  // top, facing up
    mesh.AddFace(base + i, base + j, base + n + j);
    mesh.AddFace(base + i, base + n + j, base + n + i);
  }
}

inline void AddBox(core::Mesh& mesh, double x0, double y0, double z0, double x1, double y1, double z1) {
  AddStarPrism(mesh, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, {(x0 + x1) / 2, (y0 + y1) / 2}, z0, z1);
}

inline core::Mesh Box(double x0, double y0, double z0, double x1, double y1, double z1) {
  core::Mesh m;
  AddBox(m, x0, y0, z0, x1, y1, z1);
  return m;
}

// L-shaped prism: a leg of a x t along x and one of t x b along y from the corner.
inline core::Mesh LPrism(double a, double b, double t, double height) {
  core::Mesh m;
  AddStarPrism(m, {{0, 0}, {a, 0}, {a, t}, {t, t}, {t, b}, {0, b}}, {t / 2, t / 2}, 0, height);
  return m;
}

inline std::vector<Point2> Circle(double cx, double cy, double r, int n) {
  std::vector<Point2> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return pts;
}

inline core::Mesh Cylinder(double cx, double cy, double r, double height, int n = 32) {
  core::Mesh m;
  AddStarPrism(m, Circle(cx, cy, r, n), {cx, cy}, 0, height);
  return m;
}

// Stem box under a wider cap box (two overlapping shells).
inline core::Mesh Mushroom() {
  core::Mesh m;
  AddBox(m, 4, 4, 0, 6, 6, 5);
  AddBox(m, 0, 0, 5, 10, 10, 7);
  return m;
}

// Annulus prism: outer radius r1, inner r0, centred at (r1, r1).
inline core::Mesh Ring(double r0, double r1, double height, int n = 48) {
  core::Mesh m;
  const std::vector<Point2> outer = Circle(r1, r1, r1, n), inner = Circle(r1, r1, r0, n);
  for (const Point2& p : outer) m.AddVertex(p.x, p.y, 0);
  for (const Point2& p : inner) m.AddVertex(p.x, p.y, 0);
  for (const Point2& p : outer) m.AddVertex(p.x, p.y, height);
  for (const Point2& p : inner) m.AddVertex(p.x, p.y, height);
  const int ob = 0, ib = n, ot = 2 * n, it = 3 * n;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    m.AddFace(ob + i, ib + j, ob + j);  // bottom annulus, facing down
    m.AddFace(ob + i, ib + i, ib + j);
    m.AddFace(ot + i, ot + j, it + j);  // top annulus, facing up
    m.AddFace(ot + i, it + j, it + i);
    m.AddFace(ob + i, ob + j, ot + j);  // outer wall, facing out
    m.AddFace(ob + i, ot + j, ot + i);
    m.AddFace(ib + i, it + j, ib + j);  // inner wall, facing the hole
    m.AddFace(ib + i, it + i, it + j);
  }
  return m;
}

// An open square facing up: every face counter-clockwise seen from above.
inline core::Mesh UpwardSheet(double size) {
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(size, 0, 0);
  m.AddVertex(size, size, 0);
  m.AddVertex(0, size, 0);
  m.AddFace(0, 1, 2);
  m.AddFace(0, 2, 3);
  return m;
}

inline double SignedVolume(const core::Mesh& m) {
  double v = 0;
  for (size_t f = 0; f < m.GetFaceCount(); ++f) {
    const auto& a = m.GetCorner(f, 0);
    const auto& b = m.GetCorner(f, 1);
    const auto& c = m.GetCorner(f, 2);
    v += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
  }
  return v / 6;
}

}  // namespace place_test

#include "core/spatial/solid_point_query.h"

#include <algorithm>
#include <numeric>

namespace core {

namespace {

using V3 = _Vector3<double>;

// Edge u->v of a counter-clockwise projected triangle owns the point p when p
// is strictly left of it, or on its line and the edge is a "top or left" edge.
// The reversed edge of a neighbour gets the opposite verdict, so a point on a
// shared edge belongs to exactly one side.
bool EdgeOwns(double ux, double uy, double vx, double vy, double px, double py) {
  const double dx = vx - ux, dy = vy - uy;
  const double w = dx * (py - uy) - dy * (px - ux);
  if (w != 0.0) return w > 0.0;
  return dy < 0.0 || (dy == 0.0 && dx > 0.0);
}

}  // namespace

std::vector<int> WindingNumbersAlongZ(const Mesh& mesh, const std::vector<V3>& points) {
  std::vector<int> winding(points.size(), 0);
  if (points.empty()) return winding;
  std::vector<int> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int i, int j) { return points[i].x < points[j].x; });
  std::vector<double> xs(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) xs[i] = points[order[i]].x;

  const auto& verts = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  for (std::size_t f = 0; 3 * f + 2 < faces.size(); ++f) {
    V3 a = verts[faces[3 * f]], b = verts[faces[3 * f + 1]], c = verts[faces[3 * f + 2]];
    const double area2 = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area2 == 0.0) continue;  // vertical: no area in projection
    const int sign = area2 > 0.0 ? 1 : -1;
    if (sign < 0) std::swap(b, c);
    const double xlo = std::min({a.x, b.x, c.x}), xhi = std::max({a.x, b.x, c.x});
    const double ylo = std::min({a.y, b.y, c.y}), yhi = std::max({a.y, b.y, c.y});
    const std::size_t first = std::lower_bound(xs.begin(), xs.end(), xlo) - xs.begin();
    // Plane of the face: z = a.z + gx (x - a.x) + gy (y - a.y).
    const V3 n = (b - a).Cross(c - a);
    for (std::size_t k = first; k < xs.size() && xs[k] <= xhi; ++k) {
      const V3& p = points[order[k]];
      if (p.y < ylo || p.y > yhi) continue;
      if (!EdgeOwns(a.x, a.y, b.x, b.y, p.x, p.y) || !EdgeOwns(b.x, b.y, c.x, c.y, p.x, p.y) ||
          !EdgeOwns(c.x, c.y, a.x, a.y, p.x, p.y))
        continue;
      const double zFace = a.z - (n.x * (p.x - a.x) + n.y * (p.y - a.y)) / n.z;
      if (zFace > p.z) winding[order[k]] += sign;
    }
  }
  return winding;
}

}  // namespace core

#pragma once
// Generated head-model fixtures: a hollow head (a thick spherical shell with a
// tilted flat cut at the back of the top, a neck opening and two eye openings)
// and plain closed meshes. Shared by the library and the tool tests.

#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "core/io/surface_mesh.h"

namespace head_fixtures {

using Mesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;
using Vector = CGAL::Epick::Vector_3;
namespace PMP = CGAL::Polygon_mesh_processing;

// Where the hollow head's openings point from the sphere centre (the origin).
struct HeadLayout {
  double outer = 10, inner = 9;
  Vector ringNormal{0, -std::sin(40 * M_PI / 180), std::cos(40 * M_PI / 180)};  // back and up
  double ringDistance = 6;
  Vector neck{0, 0, -1};
  double neckRadius = 3;
  Vector eyeLeft{-0.36, 0.93, 0.05};
  Vector eyeRight{0.36, 0.93, 0.05};
  double eyeRadius = 1.5;
};

inline void OrientOutward(Mesh& m) {
  if (PMP::volume(m) < 0) PMP::reverse_face_orientations(m);
}

// Icosphere: mirror-symmetric in the three coordinate planes.
inline Mesh Sphere(double radius, int subdivisions, const Point& centre = Point(0, 0, 0)) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> v = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int s = 0; s < subdivisions; ++s) {
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2});
      return mid[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& tri : f) {
      const int ab = midpoint(tri[0], tri[1]), bc = midpoint(tri[1], tri[2]), ca = midpoint(tri[2], tri[0]);
      next.push_back({tri[0], ab, ca});
      next.push_back({tri[1], bc, ab});
      next.push_back({tri[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    f.swap(next);
  }
  Mesh m;
  std::vector<Mesh::Vertex_index> vi;
  for (const auto& p : v) {
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    vi.push_back(m.add_vertex(
        Point(centre.x() + radius * p[0] / l, centre.y() + radius * p[1] / l, centre.z() + radius * p[2] / l)));
  }
  for (const auto& tri : f) m.add_face(vi[tri[0]], vi[tri[1]], vi[tri[2]]);
  OrientOutward(m);
  return m;
}

// Rows of a rotation frame whose third row is the unit vector n.
inline std::array<Vector, 3> FrameAround(const Vector& n) {
  const Vector h = std::fabs(n.x()) < 0.9 ? Vector(1, 0, 0) : Vector(0, 1, 0);
  Vector a = h - (h * n) * n;
  a = a / std::sqrt(a.squared_length());
  return {a, CGAL::cross_product(n, a), n};
}

// Closed prism of `sides` sides around the axis from p + t0 d to p + t1 d.
inline Mesh Cylinder(const Point& p, const Vector& axis, double radius, double t0, double t1, int sides = 32) {
  const auto frame = FrameAround(axis / std::sqrt(axis.squared_length()));
  Mesh m;
  std::vector<Mesh::Vertex_index> lo, hi;
  for (int i = 0; i < sides; ++i) {
    const double a = 2 * M_PI * (i + 0.5) / sides;
    const Vector r = radius * (std::cos(a) * frame[0] + std::sin(a) * frame[1]);
    lo.push_back(m.add_vertex(p + t0 * frame[2] + r));
    hi.push_back(m.add_vertex(p + t1 * frame[2] + r));
  }
  const auto c0 = m.add_vertex(p + t0 * frame[2]);
  const auto c1 = m.add_vertex(p + t1 * frame[2]);
  for (int i = 0; i < sides; ++i) {
    const int j = (i + 1) % sides;
    m.add_face(lo[i], lo[j], hi[j]);
    m.add_face(lo[i], hi[j], hi[i]);
    m.add_face(c0, lo[j], lo[i]);
    m.add_face(c1, hi[i], hi[j]);
  }
  OrientOutward(m);
  return m;
}

// Closed box over [x0, x1] x [y0, y1] x [z0, z1] of the frame whose rows are given.
inline Mesh FrameBox(const std::array<Vector, 3>& frame, double x0, double x1, double y0, double y1, double z0,
                     double z1) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (int i = 0; i < 8; ++i) {
    const double x = (i & 4) ? x1 : x0, y = (i & 2) ? y1 : y0, z = (i & 1) ? z1 : z0;
    v.push_back(m.add_vertex(Point(0, 0, 0) + x * frame[0] + y * frame[1] + z * frame[2]));
  }
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& q : quads) {
    m.add_face(v[q[0]], v[q[1]], v[q[2]]);
    m.add_face(v[q[0]], v[q[2]], v[q[3]]);
  }
  OrientOutward(m);
  return m;
}

// The hollow head: outer sphere minus the cavity, the ring cut, the neck and
// the eyes. Closed, so that its volume centroid lies in the middle of the head.
inline Mesh HollowHead(const HeadLayout& layout = HeadLayout()) {
  Mesh head = Sphere(layout.outer, 3);
  Mesh cavity = Sphere(layout.inner, 3);
  Mesh out;
  PMP::corefine_and_compute_difference(head, cavity, out);
  head = out;
  auto cut = [&](Mesh cutter) {
    Mesh result;
    PMP::corefine_and_compute_difference(head, cutter, result);
    head = result;
  };
  const auto ringFrame = FrameAround(layout.ringNormal);
  cut(FrameBox(ringFrame, -15, 15, -15, 15, layout.ringDistance, 15));
  cut(Cylinder(Point(0, 0, 0), layout.neck, layout.neckRadius, 5, 15));
  cut(Cylinder(Point(0, 0, 0), layout.eyeLeft, layout.eyeRadius, 5, 15));
  cut(Cylinder(Point(0, 0, 0), layout.eyeRight, layout.eyeRadius, 5, 15));
  return head;
}

// One hollow head per process: the Booleans take a second or two.
inline const Mesh& CachedHollowHead() {
  static const Mesh head = HollowHead();
  return head;
}

}  // namespace head_fixtures

// Shapes and checks shared by the geometry fuzz targets: the bytes read in
// order, coarse CAD-like primitives (boxes, UV spheres, cylinders) sized,
// turned and placed from them, and the checks of a result by directed
// half-edges, signed volume and crossing faces.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/intersections.h>

#include "core/io/surface_mesh.h"
#include "tools/model_ops/mesh/face_crossings.h"

namespace fuzz_shapes {

inline constexpr double kPi = 3.14159265358979323846;

struct Mesh {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned Next() { return at_ < size_ ? data_[at_++] : 0u; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

inline double SignedVolume(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double six = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    six += a.dot(b.cross(c));
  }
  return six / 6.0;
}

inline double Area(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double twice = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    twice += (b - a).cross(c - a).norm();
  }
  return twice / 2.0;
}

inline void Outward(Mesh& m) {
  if (SignedVolume(m.V, m.F) < 0) m.F.col(1).swap(m.F.col(2));
}

inline Mesh Box(double hx, double hy, double hz) {
  Mesh m;
  m.V.resize(8, 3);
  for (int i = 0; i < 8; ++i) m.V.row(i) << (i & 1 ? hx : -hx), (i & 2 ? hy : -hy), (i & 4 ? hz : -hz);
  m.F.resize(12, 3);
  m.F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
  Outward(m);
  return m;
}

// Poles on z, `stacks` bands of `segments` quads (fans at the poles).
inline Mesh Sphere(double r, int segments, int stacks) {
  Mesh m;
  const int rings = stacks - 1;
  m.V.resize(2 + rings * segments, 3);
  m.V.row(0) << 0, 0, r;
  m.V.row(1) << 0, 0, -r;
  for (int i = 0; i < rings; ++i) {
    const double polar = kPi * (i + 1) / stacks;
    for (int j = 0; j < segments; ++j) {
      const double a = 2 * kPi * j / segments;
      m.V.row(2 + i * segments + j) << r * std::sin(polar) * std::cos(a), r * std::sin(polar) * std::sin(a),
          r * std::cos(polar);
    }
  }
  auto at = [&](int i, int j) { return 2 + i * segments + (j % segments); };
  std::vector<std::array<int, 3>> faces;
  for (int j = 0; j < segments; ++j) {
    faces.push_back({0, at(0, j), at(0, j + 1)});
    faces.push_back({1, at(rings - 1, j + 1), at(rings - 1, j)});
    for (int i = 0; i + 1 < rings; ++i) {
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  m.F.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f) m.F.row(static_cast<Eigen::Index>(f)) << faces[f][0], faces[f][1], faces[f][2];
  Outward(m);
  return m;
}

// Axis z, caps fanned from their first corner.
inline Mesh Cylinder(double r, double hz, int segments) {
  Mesh m;
  m.V.resize(2 * segments, 3);
  for (int j = 0; j < segments; ++j) {
    const double a = 2 * kPi * j / segments;
    m.V.row(j) << r * std::cos(a), r * std::sin(a), -hz;
    m.V.row(segments + j) << r * std::cos(a), r * std::sin(a), hz;
  }
  std::vector<std::array<int, 3>> faces;
  for (int j = 0; j < segments; ++j) {
    const int k = (j + 1) % segments;
    faces.push_back({j, k, segments + k});
    faces.push_back({j, segments + k, segments + j});
  }
  for (int j = 1; j + 1 < segments; ++j) {
    faces.push_back({0, j + 1, j});
    faces.push_back({segments, segments + j, segments + j + 1});
  }
  m.F.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f) m.F.row(static_cast<Eigen::Index>(f)) << faces[f][0], faces[f][1], faces[f][2];
  Outward(m);
  return m;
}

// Quarter turns keep coordinates exact, so faces placed on faces really
// coincide; the other rotations make near-coincidences and corners on faces.
inline Eigen::Matrix3d Rotation(unsigned code, unsigned extra) {
  const unsigned kind = code % 8;
  const Eigen::Vector3d axes[3] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()};
  const Eigen::Vector3d& axis = axes[(code / 8) % 3];
  switch (kind) {
    case 0:
    case 1:
      return Eigen::Matrix3d::Identity();
    case 2: {  // a quarter turn: a permutation with one sign change
      Eigen::Matrix3d r = Eigen::Matrix3d::Zero();
      const int a = static_cast<int>((code / 8) % 3), b = (a + 1) % 3, c = (a + 2) % 3;
      r(a, a) = 1;
      r(b, c) = -1;
      r(c, b) = 1;
      return r;
    }
    case 3:
      return Eigen::AngleAxisd(kPi / 4, axis).toRotationMatrix();
    case 4:  // a corner of a box straight down
      return (Eigen::AngleAxisd(std::atan(std::sqrt(0.5)), Eigen::Vector3d::UnitX()) *
              Eigen::AngleAxisd(kPi / 4, Eigen::Vector3d::UnitZ()))
          .toRotationMatrix();
    case 5:  // a small tilt: nearly coplanar faces
      return Eigen::AngleAxisd(1e-7 * (1 + extra % 16), axis).toRotationMatrix();
    default: {
      Eigen::Vector3d v(double(code % 7) - 3, double(extra % 5) - 2, double(extra / 5 % 5) + 0.5);
      return Eigen::AngleAxisd(2 * kPi * (extra / 25 % 10 + 0.5) / 10.0, v.normalized()).toRotationMatrix();
    }
  }
}

inline void Bounds(const Eigen::MatrixXd& V, Eigen::Vector3d& lo, Eigen::Vector3d& hi) {
  lo = V.colwise().minCoeff().transpose();
  hi = V.colwise().maxCoeff().transpose();
}

// Decodes one primitive and places it against `previous` (the last placed
// primitive) when there is one.
inline Mesh Primitive(Bytes& in, const Mesh* previous) {
  const unsigned kind = in.Next() % 3;
  // Sizes on a quarter grid from 0.25 to 2.
  const double sx = 0.25 * (1 + in.Next() % 8), sy = 0.25 * (1 + in.Next() % 8);
  const unsigned third = in.Next();
  const double sz = 0.25 * (1 + third % 8);
  Mesh m = kind == 0   ? Box(sx, sy, sz)
           : kind == 1 ? Sphere(sx, 4 + static_cast<int>(third % 9), 3 + static_cast<int>(sy * 4) % 6)
                       : Cylinder(sx, sz, 3 + static_cast<int>(third / 8 % 14));
  const unsigned rotation = in.Next(), placement = in.Next(), offA = in.Next(), offB = in.Next();
  const Eigen::Matrix3d R = Rotation(rotation, offB);
  m.V = (m.V * R.transpose()).eval();
  Eigen::Vector3d lo, hi;
  Bounds(m.V, lo, hi);
  // Small offsets on a 1/8 grid keep sums with the sizes exact.
  const Eigen::Vector3d small((double(offA % 16) - 8) / 8, (double(offA / 16) - 8) / 8, (double(offB % 16) - 8) / 8);
  Eigen::Vector3d t = small;
  if (previous) {
    Eigen::Vector3d plo, phi;
    Bounds(previous->V, plo, phi);
    const int axis = static_cast<int>(placement / 8 % 3);
    const bool below = (placement / 24) % 2;
    auto against = [&](int a) { t[a] = below ? plo[a] - hi[a] : phi[a] - lo[a]; };
    switch (placement % 8) {
      case 0:  // free, on a coarse grid
        t = Eigen::Vector3d((double(offA % 32) - 16) / 8, (double(offA / 32 + offB % 4 * 8) - 16) / 8,
                            (double(offB / 4 % 32) - 16) / 8);
        break;
      case 1:
      case 2:  // face on face (a corner on a face when rotated)
        against(axis);
        break;
      case 3:  // shared edge
        against(axis);
        against((axis + 1) % 3);
        break;
      case 4:  // shared corner
        against(0);
        against(1);
        against(2);
        break;
      case 5:  // coplanar overlap: flush with a face of the previous one, from inside
        t[axis] = below ? plo[axis] - lo[axis] : phi[axis] - hi[axis];
        break;
      case 6:  // common centre
        t = (plo + phi) / 2 - (lo + hi) / 2 + small / 4;
        break;
      default:  // flush on two axes from inside: edges and faces in common
        t[axis] = plo[axis] - lo[axis];
        t[(axis + 1) % 3] = phi[(axis + 1) % 3] - hi[(axis + 1) % 3];
        break;
    }
  }
  m.V.rowwise() += t.transpose();
  return m;
}

// Welds exactly equal rows (the first kept).
inline Mesh Weld(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  std::map<std::array<double, 3>, int> index;
  std::vector<int> to(static_cast<size_t>(V.rows()));
  std::vector<std::array<double, 3>> kept;
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    const std::array<double, 3> p{V(i, 0), V(i, 1), V(i, 2)};
    auto [it, fresh] = index.emplace(p, static_cast<int>(kept.size()));
    if (fresh) kept.push_back(p);
    to[static_cast<size_t>(i)] = it->second;
  }
  Mesh m;
  m.V.resize(static_cast<Eigen::Index>(kept.size()), 3);
  for (size_t i = 0; i < kept.size(); ++i) m.V.row(static_cast<Eigen::Index>(i)) << kept[i][0], kept[i][1], kept[i][2];
  m.F.resize(F.rows(), 3);
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) m.F(f, k) = to[static_cast<size_t>(F(f, k))];
  return m;
}

// Closed and consistently oriented: every directed edge once, its reverse once,
// no face with a repeated corner.
inline bool ClosedAndOriented(const Mesh& m) {
  std::map<std::pair<int, int>, int> directed;
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const int a = m.F(f, k), b = m.F(f, (k + 1) % 3);
      if (a == b) return false;
      if (++directed[{a, b}] > 1) return false;
    }
  }
  for (const auto& [edge, count] : directed)
    if (directed.find({edge.second, edge.first}) == directed.end()) return false;
  return true;
}

// Crossing faces of the welded mesh. Where shells meet in a single corner a
// half-edge structure cannot hold one vertex for both fans, so the soup is
// built with a vertex per fan (CGAL's soup orientation splits them off); two
// faces with corners at one point but on different fans touch there, and
// cross only when the edge off that point of one meets the other triangle.
inline bool HasCrossings(const Mesh& m) {
  using SM = ModelConvert::SurfaceMesh;
  using Point = ModelConvert::Point;
  using Kernel = CGAL::Kernel_traits<Point>::Kernel;
  std::vector<Point> points;
  for (Eigen::Index i = 0; i < m.V.rows(); ++i) points.emplace_back(m.V(i, 0), m.V(i, 1), m.V(i, 2));
  std::vector<std::array<std::size_t, 3>> polygons;
  for (Eigen::Index f = 0; f < m.F.rows(); ++f)
    polygons.push_back({std::size_t(m.F(f, 0)), std::size_t(m.F(f, 1)), std::size_t(m.F(f, 2))});
  CGAL::Polygon_mesh_processing::orient_polygon_soup(points, polygons);
  SM sm;
  CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, polygons, sm);
  if (sm.number_of_faces() != polygons.size()) Finding("result face cannot be added");
  auto corners = [&](SM::Face_index f) {
    std::array<SM::Vertex_index, 3> c;
    int k = 0;
    for (const SM::Vertex_index v : CGAL::vertices_around_face(sm.halfedge(f), sm)) c[static_cast<size_t>(k++)] = v;
    return c;
  };
  for (const auto& [f, g] : model_ops::CrossingFaces(sm)) {
    if (f == g) return true;  // a degenerate face
    const std::array<SM::Vertex_index, 3> a = corners(f), b = corners(g);
    int apart = 0, shared = 0, i = 0, j = 0;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y) {
        if (a[x] == b[y]) {
          ++shared;
        } else if (sm.point(a[x]) == sm.point(b[y])) {
          ++apart;
          i = x;
          j = y;
        }
      }
    if (apart == 1 && shared == 0) {
      auto p = [&](const std::array<SM::Vertex_index, 3>& c, int k) { return sm.point(c[static_cast<size_t>(k % 3)]); };
      const Kernel::Triangle_3 ta(p(a, 0), p(a, 1), p(a, 2)), tb(p(b, 0), p(b, 1), p(b, 2));
      if (!CGAL::do_intersect(ta, Kernel::Segment_3(p(b, j + 1), p(b, j + 2))) &&
          !CGAL::do_intersect(tb, Kernel::Segment_3(p(a, i + 1), p(a, i + 2))))
        continue;
    }
    if (std::getenv("FUZZ_VERBOSE")) {
      for (const std::array<SM::Vertex_index, 3>& c : {a, b}) {
        for (const SM::Vertex_index v : c)
          std::fprintf(stderr, "  %d:(%.9g %.9g %.9g)", static_cast<int>(v.idx()), sm.point(v).x(), sm.point(v).y(),
                       sm.point(v).z());
        std::fprintf(stderr, "\n");
      }
    }
    return true;
  }
  return false;
}

}  // namespace fuzz_shapes

#pragma once
// Small generated meshes for the repair services' tests: boxes and
// tetrahedra as triangle soups, appended to surface meshes or written as
// STL, OBJ and "slm" files.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "tools/model_ops/repair/hole_filling.h"

namespace repair_fixtures {

using Point = ModelConvert::Point;
using Mesh = ModelConvert::SurfaceMesh;
using Tri = std::array<uint32_t, 3>;

struct Soup {
  std::vector<Point> points;
  std::vector<Tri> tris;

  // An axis-aligned box, outward (or inward) triangles; 12 faces.
  void AddBox(double x0, double y0, double z0, double x1, double y1, double z1, bool outward = true) {
    const uint32_t b = static_cast<uint32_t>(points.size());
    for (int i = 0; i < 8; ++i) {
      points.emplace_back((i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0);
    }
    const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces) {
      Tri t{b + uint32_t(f[0]), b + uint32_t(f[1]), b + uint32_t(f[2])};
      if (!outward) std::swap(t[1], t[2]);
      tris.push_back(t);
    }
  }
  void AddCube(double x, double y, double z, double side, bool outward = true) {
    AddBox(x, y, z, x + side, y + side, z + side, outward);
  }
  // A regular tetrahedron of edge `edge`, outward.
  void AddTetrahedron(double x, double y, double z, double edge) {
    const double s = edge / (2.0 * std::sqrt(2.0));  // corners (+-s, +-s, +-s)
    const uint32_t b = static_cast<uint32_t>(points.size());
    points.emplace_back(x + s, y + s, z + s);
    points.emplace_back(x + s, y - s, z - s);
    points.emplace_back(x - s, y + s, z - s);
    points.emplace_back(x - s, y - s, z + s);
    for (const Tri& t : {Tri{0, 1, 2}, Tri{0, 3, 1}, Tri{0, 2, 3}, Tri{1, 3, 2}}) {
      tris.push_back({b + t[0], b + t[1], b + t[2]});
    }
    // Make it outward whatever the corner order gives.
    double v = 0;
    for (size_t i = tris.size() - 4; i < tris.size(); ++i) {
      v += CGAL::volume(Point(x, y, z), points[tris[i][0]], points[tris[i][1]], points[tris[i][2]]);
    }
    if (v < 0) {
      for (size_t i = tris.size() - 4; i < tris.size(); ++i) std::swap(tris[i][1], tris[i][2]);
    }
  }
  void AddTriangle(const Point& a, const Point& b, const Point& c) {
    const uint32_t n = static_cast<uint32_t>(points.size());
    points.push_back(a);
    points.push_back(b);
    points.push_back(c);
    tris.push_back({n, n + 1, n + 2});
  }

  // A Moebius strip of `segments` quads (radius 5, width 2): no orientation
  // exists, so a soup reader must cut it somewhere.
  void AddMoebiusStrip(int segments) {
    const uint32_t base = static_cast<uint32_t>(points.size());
    for (int i = 0; i < segments; ++i) {
      const double u = 2.0 * M_PI * i / segments;
      for (double w : {-1.0, 1.0}) {
        points.emplace_back((5 + w * std::cos(u / 2)) * std::cos(u), (5 + w * std::cos(u / 2)) * std::sin(u),
                            w * std::sin(u / 2));
      }
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(segments); ++i) {
      const uint32_t a = 2 * i, b = 2 * i + 1;
      const bool last = i + 1 == static_cast<uint32_t>(segments);
      // The last segment joins the start with the half twist: sides swapped.
      const uint32_t c = last ? 1 : 2 * i + 2, d = last ? 0 : 2 * i + 3;
      tris.push_back({base + a, base + c, base + b});
      tris.push_back({base + b, base + c, base + d});
    }
  }

  // An icosahedron subdivided `levels` times (20 * 4^levels faces), pushed
  // onto the sphere of radius r about `centre`, each corner turned by the rows
  // of `rot` (a rotation matrix) about the centre; outward or inward.
  void AddIcosphere(const Point& centre, double r, int levels, const double (&rot)[3][3], bool outward = true) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<std::array<double, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                            {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                            {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<Tri> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9},  {5, 11, 4},
                          {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6},  {3, 6, 8},
                          {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int l = 0; l < levels; ++l) {
      std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
      auto middle = [&](uint32_t a, uint32_t b) {
        const auto key = std::minmax(a, b);
        auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        p.push_back({(p[a][0] + p[b][0]) / 2, (p[a][1] + p[b][1]) / 2, (p[a][2] + p[b][2]) / 2});
        return mid[key] = static_cast<uint32_t>(p.size() - 1);
      };
      std::vector<Tri> next;
      for (const Tri& tri : f) {
        const uint32_t ab = middle(tri[0], tri[1]), bc = middle(tri[1], tri[2]), ca = middle(tri[2], tri[0]);
        next.insert(next.end(), {{tri[0], ab, ca}, {tri[1], bc, ab}, {tri[2], ca, bc}, {ab, bc, ca}});
      }
      f.swap(next);
    }
    const uint32_t base = static_cast<uint32_t>(points.size());
    for (const auto& q : p) {
      const double s = r / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
      double w[3];
      for (int i = 0; i < 3; ++i) w[i] = s * (rot[i][0] * q[0] + rot[i][1] * q[1] + rot[i][2] * q[2]);
      points.emplace_back(centre.x() + w[0], centre.y() + w[1], centre.z() + w[2]);
    }
    for (Tri tri : f) {
      if (!outward) std::swap(tri[1], tri[2]);
      tris.push_back({base + tri[0], base + tri[1], base + tri[2]});
    }
  }
  void AddIcosphere(const Point& centre, double r, int levels, bool outward = true) {
    static const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    AddIcosphere(centre, r, levels, kIdentity, outward);
  }
  void AddIcosphere(int levels, double r, const Point& centre, const double (&rot)[3][3]) {
    AddIcosphere(centre, r, levels, rot, true);
  }

  // A closed outward cylinder along x from x0 to x1 about the axis through
  // (y, z), `segments` sides, its ends fanned from their centres.
  void AddCylinderX(double x0, double x1, double y, double z, double r, int segments) {
    const uint32_t base = static_cast<uint32_t>(points.size());
    for (int i = 0; i < segments; ++i) {
      const double a = 2.0 * M_PI * i / segments;
      points.emplace_back(x0, y + r * std::cos(a), z + r * std::sin(a));
      points.emplace_back(x1, y + r * std::cos(a), z + r * std::sin(a));
    }
    points.emplace_back(x0, y, z);
    points.emplace_back(x1, y, z);
    const uint32_t c0 = base + 2 * segments, c1 = c0 + 1;
    for (uint32_t i = 0; i < static_cast<uint32_t>(segments); ++i) {
      const uint32_t j = (i + 1) % segments;
      const uint32_t a0 = base + 2 * i, a1 = a0 + 1, b0 = base + 2 * j, b1 = b0 + 1;
      // The angle runs counter-clockwise seen from +x.
      tris.push_back({a0, b0, a1});
      tris.push_back({a1, b0, b1});
      tris.push_back({c0, b0, a0});
      tris.push_back({c1, a1, b1});
    }
  }

  // A UV sphere about `centre`: `segments` around the z axis, `rings` bands
  // from pole to pole, outward; the poles are fans (needles when segments
  // far outnumber rings). Face numbering: UvFace.
  void AddUvSphere(const Point& centre, double r, int segments, int rings) {
    const uint32_t base = static_cast<uint32_t>(points.size());
    points.emplace_back(centre.x(), centre.y(), centre.z() + r);
    for (int i = 1; i < rings; ++i) {
      const double theta = M_PI * i / rings;
      for (int j = 0; j < segments; ++j) {
        const double phi = 2.0 * M_PI * j / segments;
        points.emplace_back(centre.x() + r * std::sin(theta) * std::cos(phi),
                            centre.y() + r * std::sin(theta) * std::sin(phi), centre.z() + r * std::cos(theta));
      }
    }
    points.emplace_back(centre.x(), centre.y(), centre.z() - r);
    const uint32_t south = static_cast<uint32_t>(points.size()) - 1, n = static_cast<uint32_t>(segments);
    auto at = [&](int ring, int j) { return base + 1 + static_cast<uint32_t>(ring - 1) * n + static_cast<uint32_t>(j) % n; };
    for (int j = 0; j < segments; ++j) tris.push_back({base, at(1, j), at(1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i) {
      for (int j = 0; j < segments; ++j) {
        tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
    for (int j = 0; j < segments; ++j) tris.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
  }
  // Index, among the faces of one AddUvSphere, of the north pole's fan face
  // `j` (ring 0) or of half `half` (0 or 1) of the quad below ring `ring`
  // (1 to rings - 2) at segment `j`; half 0 is (ring, j), (ring + 1, j),
  // (ring + 1, j + 1), half 1 is (ring, j), (ring + 1, j + 1), (ring, j + 1).
  static size_t UvFace(int segments, int ring, int j, int half = 0) {
    if (ring == 0) return static_cast<size_t>(j % segments);
    return static_cast<size_t>(segments + 2 * ((ring - 1) * segments + j % segments) + half);
  }

  // Appends another soup's triangles with corners of their own.
  void Append(const Soup& other) {
    const uint32_t base = static_cast<uint32_t>(points.size());
    points.insert(points.end(), other.points.begin(), other.points.end());
    for (const Tri& t : other.tris) tris.push_back({base + t[0], base + t[1], base + t[2]});
  }

  // The same triangles with every corner a point of its own, each moved by
  // up to `amount` in a direction of its own (a seeded draw): the soup a
  // scanner or exporter writes.
  Soup Unwelded(double amount, unsigned seed) const {
    Soup soup;
    std::mt19937 random(seed);
    std::normal_distribution<double> direction;
    std::uniform_real_distribution<double> length(0.0, amount);
    for (const Tri& t : tris) {
      Point corner[3];
      for (int k = 0; k < 3; ++k) {
        const Point& p = points[t[k]];
        const double d[3] = {direction(random), direction(random), direction(random)};
        const double s = length(random) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        corner[k] = Point(p.x() + s * d[0], p.y() + s * d[1], p.z() + s * d[2]);
      }
      soup.AddTriangle(corner[0], corner[1], corner[2]);
    }
    return soup;
  }

  Mesh ToMesh() const {
    Mesh mesh;
    std::vector<Mesh::Vertex_index> v;
    for (const Point& p : points) v.push_back(mesh.add_vertex(p));
    for (const Tri& t : tris) mesh.add_face(v[t[0]], v[t[1]], v[t[2]]);
    return mesh;
  }

  // Binary STL: every triangle with its own three corners.
  void WriteStl(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    char header[80] = {};
    out.write(header, 80);
    const uint32_t n = static_cast<uint32_t>(tris.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const Tri& t : tris) {
      float values[12] = {};
      for (int k = 0; k < 3; ++k) {
        values[3 + 3 * k] = static_cast<float>(points[t[k]].x());
        values[4 + 3 * k] = static_cast<float>(points[t[k]].y());
        values[5 + 3 * k] = static_cast<float>(points[t[k]].z());
      }
      out.write(reinterpret_cast<const char*>(values), sizeof(values));
      const uint16_t attribute = 0;
      out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
  }

  // OBJ; with `perFace` every face gets its own three vertices.
  void WriteObj(const std::string& path, bool perFace = false) const {
    std::ofstream out(path);
    out.precision(17);
    if (perFace) {
      uint32_t n = 1;
      for (const Tri& t : tris) {
        for (uint32_t k : t) out << "v " << points[k].x() << " " << points[k].y() << " " << points[k].z() << "\n";
        out << "f " << n << " " << n + 1 << " " << n + 2 << "\n";
        n += 3;
      }
      return;
    }
    for (const Point& p : points) out << "v " << p.x() << " " << p.y() << " " << p.z() << "\n";
    for (const Tri& t : tris) out << "f " << t[0] + 1 << " " << t[1] + 1 << " " << t[2] + 1 << "\n";
  }

  // "slm" through the model writer (positions quantised to 22 bits).
  int WriteSlm(const std::string& path) const {
    ModelConvert::VertexMatrix V(points.size(), 3);
    ModelConvert::FaceMatrix F(tris.size(), 3);
    for (size_t i = 0; i < points.size(); ++i) V.row(i) << points[i].x(), points[i].y(), points[i].z();
    for (size_t i = 0; i < tris.size(); ++i) F.row(i) << int(tris[i][0]), int(tris[i][1]), int(tris[i][2]);
    return ModelConvert::WriteModel(path, V, F, "", true, 6, 22, true);
  }
};

// Signed volume of a surface mesh (positive for an outward closed mesh).
inline double SignedVolume(const Mesh& mesh) {
  double v = 0;
  for (auto f : mesh.faces()) {
    auto h = mesh.halfedge(f);
    v += CGAL::volume(Point(0, 0, 0), mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                      mesh.point(mesh.target(mesh.next(h))));
  }
  return v;
}

// Closed and consistently oriented: every directed edge has its opposite once.
inline bool ClosedByDirectedEdges(const Mesh& mesh) {
  std::map<std::pair<uint32_t, uint32_t>, int> count;
  for (auto f : mesh.faces()) {
    for (auto h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) {
      ++count[{mesh.source(h).idx(), mesh.target(h).idx()}];
    }
  }
  for (const auto& [edge, n] : count) {
    if (n != 1) return false;
    auto it = count.find({edge.second, edge.first});
    if (it == count.end() || it->second != 1) return false;
  }
  return !count.empty();
}

// FillHoles with its progress lines kept off the test's output: the holes
// it filled.
inline int32_t FillHolesQuietly(Mesh& mesh) {
  int32_t filled = 0;
  testing::internal::CaptureStdout();
  model_ops::FillHoles(mesh, filled, false);
  testing::internal::GetCapturedStdout();
  return filled;
}

}  // namespace repair_fixtures

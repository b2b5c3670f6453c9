#pragma once
// Small generated meshes and model files for the printability check tests.

#include <CGAL/boost/graph/helpers.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io/surface_mesh.h"

namespace printability_fixtures {

using Mesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;
using Tri = std::array<int, 3>;

struct Soup {
  std::vector<Point> points;
  std::vector<Tri> faces;
};

inline Mesh ToMesh(const Soup& soup) {
  Mesh mesh;
  std::vector<Mesh::Vertex_index> v;
  for (const Point& p : soup.points) v.push_back(mesh.add_vertex(p));
  for (const Tri& f : soup.faces) mesh.add_face(v[f[0]], v[f[1]], v[f[2]]);
  return mesh;
}

// An axis-aligned box [x0, x1] x [y0, y1] x [z0, z1], outward faces.
inline Soup Box(double x0, double y0, double z0, double x1, double y1, double z1) {
  Soup s;
  s.points = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
              {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  s.faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
             {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return s;
}

// Several soups as one (several shells).
inline Soup Join(const std::vector<Soup>& parts) {
  Soup s;
  for (const Soup& p : parts) {
    const int base = int(s.points.size());
    s.points.insert(s.points.end(), p.points.begin(), p.points.end());
    for (const Tri& f : p.faces) s.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  }
  return s;
}

// A prism over the triangle (x, z) = (0, 0), (1, 0), (0.5, 10) in y ∈ [0, 5]:
// a knife edge of about 5.7° along y at the top.
inline Soup Wedge() {
  Soup s;
  s.points = {{0, 0, 0}, {1, 0, 0}, {0.5, 0, 10}, {0, 5, 0}, {1, 5, 0}, {0.5, 5, 10}};
  s.faces = {{0, 1, 2}, {3, 5, 4},  // ends
             {0, 4, 1}, {0, 3, 4},  // bottom
             {1, 5, 2}, {1, 4, 5},  // right slope
             {2, 3, 0}, {2, 5, 3}}; // left slope
  return s;
}

// A folder under the test temporary directory, one per process.
inline std::filesystem::path TempDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("printability_checks_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Writes the soup as an OBJ file (coordinates printed with 17 digits).
inline std::string WriteObj(const Soup& soup, const std::string& name) {
  const std::string path = (TempDir() / name).string();
  std::ofstream out(path);
  out.precision(17);
  for (const Point& p : soup.points) out << "v " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
  for (const Tri& f : soup.faces) out << "f " << f[0] + 1 << ' ' << f[1] + 1 << ' ' << f[2] + 1 << '\n';
  return path;
}

}  // namespace printability_fixtures

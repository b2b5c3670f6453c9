#pragma once
// Closed test parts made of unit voxels: the boundary faces of the solid
// cells, two outward triangles per face. Sections of such parts are unions
// of cell squares with collinear vertices along every side, the kind of
// contour a slicer gives on a triangulated CAD part.

#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "core/io/surface_mesh.h"

namespace printability_fixture {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// `solid(x, y, z)` for cells 0 <= x < nx, ... (outside the grid is empty).
// Cell (x, y, z) spans [x, x+1] x [y, y+1] x [z, z+1] times `size`.
inline SurfaceMesh VoxelMesh(int nx, int ny, int nz, const std::function<bool(int, int, int)>& solid,
                             double size = 1.0) {
  auto at = [&](int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < nx && y < ny && z < nz && solid(x, y, z);
  };
  std::vector<ModelConvert::Point> points;
  std::map<std::array<int, 3>, size_t> index;
  auto vertex = [&](int x, int y, int z) {
    const std::array<int, 3> key{x, y, z};
    const auto it = index.find(key);
    if (it != index.end()) return it->second;
    points.emplace_back(x * size, y * size, z * size);
    index.emplace(key, points.size() - 1);
    return points.size() - 1;
  };
  std::vector<std::vector<size_t>> triangles;
  // Corners of the face of cell (x, y, z) toward direction d (axis a, sign s),
  // anticlockwise seen from outside.
  auto face = [&](int x, int y, int z, int axis, int sign) {
    std::array<std::array<int, 3>, 4> q;
    const int b = (axis + 1) % 3, c = (axis + 2) % 3;
    std::array<int, 3> base{x, y, z};
    if (sign > 0) base[axis] += 1;
    const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
      q[k] = base;
      q[k][b] += order[k][0];
      q[k][c] += order[k][1];
    }
    // (b, c) anticlockwise gives a normal along +axis.
    if (sign < 0) std::swap(q[1], q[3]);
    const size_t v[4] = {vertex(q[0][0], q[0][1], q[0][2]), vertex(q[1][0], q[1][1], q[1][2]),
                         vertex(q[2][0], q[2][1], q[2][2]), vertex(q[3][0], q[3][1], q[3][2])};
    triangles.push_back({v[0], v[1], v[2]});
    triangles.push_back({v[0], v[2], v[3]});
  };
  for (int x = 0; x < nx; ++x) {
    for (int y = 0; y < ny; ++y) {
      for (int z = 0; z < nz; ++z) {
        if (!at(x, y, z)) continue;
        const int p[3] = {x, y, z};
        for (int axis = 0; axis < 3; ++axis) {
          for (int sign : {-1, 1}) {
            int n[3] = {p[0], p[1], p[2]};
            n[axis] += sign;
            if (!at(n[0], n[1], n[2])) face(x, y, z, axis, sign);
          }
        }
      }
    }
  }
  SurfaceMesh mesh;
  CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, triangles, mesh);
  return mesh;
}

// A 20 x 20 x 10 block whose 10 x 10 square hole (x, y in 5..15) reaches
// from a floor at z = 2 up through the top face.
inline SurfaceMesh BlockWithOpenHole() {
  return VoxelMesh(20, 20, 10, [](int x, int y, int z) { return !(x >= 5 && x < 15 && y >= 5 && y < 15 && z >= 2); });
}

}  // namespace printability_fixture

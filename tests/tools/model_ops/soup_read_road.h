// The general road of reading a triangle soup, the oracle of the reader's
// quick roads: CGAL's reader and its duplicate merges, the soup orientation,
// CGAL's soup to mesh; the fingerprint and the face cycles of a read that both
// are compared by; and the soups the reading tests are made of.
#pragma once

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/orient_polygon_soup.h"
#include "repair_fixtures.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace soup_read_road {

// Returns the number of polygons the orientation reversed. The tools read
// coordinates in single precision, so the points are rounded so (the points
// of an STL already are).
inline int32_t GeneralRoad(const std::string& path, model_ops::SurfaceMesh& mesh) {
  namespace PMP = CGAL::Polygon_mesh_processing;
  using repair_fixtures::Point;
  std::vector<Point> points;
  std::vector<std::vector<std::size_t>> polygons;
  EXPECT_TRUE(CGAL::IO::read_polygon_soup(path, points, polygons));
  for (Point& p : points) {
    p = Point(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
  }
  // The codec readers number the points in order of their first corner (an
  // OBJ's unused vertices vanish); the orientation of a soup that cannot be
  // oriented follows that numbering.
  std::vector<std::size_t> renumbered(points.size(), SIZE_MAX);
  std::vector<Point> used;
  for (auto& polygon : polygons) {
    for (std::size_t& v : polygon) {
      if (renumbered[v] == SIZE_MAX) {
        renumbered[v] = used.size();
        used.push_back(points[v]);
      }
      v = renumbered[v];
    }
  }
  points = std::move(used);
  PMP::merge_duplicate_points_in_polygon_soup(points, polygons);
  polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                [](const auto& p) { return p[0] == p[1] || p[1] == p[2] || p[0] == p[2]; }),
                 polygons.end());
  PMP::merge_duplicate_polygons_in_polygon_soup(points, polygons);
  auto counter = std::make_shared<int32_t>(0);
  core_io::ReorientCountVisitor visitor(counter);
  core_io::OrientPolygonSoup(points, polygons, visitor);
  PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
  return *counter;
}

// Everything a caller can see of a read: counts, per-face flags, points and
// the corners of every face from its first.
inline std::string Fingerprint(const model_ops::SurfaceMesh& mesh, const model_ops::SoupLoadCounts& counts) {
  std::ostringstream out;
  out.precision(17);
  out << counts.reoriented << ' ' << counts.duplicatesDropped << ' ' << counts.degenerateDropped << '|';
  for (char r : counts.reversedFaces) out << int(r);
  out << '|';
  for (auto v : mesh.vertices()) out << mesh.point(v) << ';';
  for (auto f : mesh.faces()) {
    for (auto v : vertices_around_face(mesh.halfedge(f), mesh)) out << v.idx() << ',';
    out << ';';
  }
  return out.str();
}

// A UV sphere about (cx, 0, 0) with single-point poles, outward; `skip(k)`
// leaves quad k out, and `made` gives each point as it is stored (the
// identity, or the point rounded as a file holds it).
template <typename Skip, typename Made>
void AddSphere(repair_fixtures::Soup& soup, double cx, double r, int stacks, Skip skip, Made made) {
  using repair_fixtures::Point;
  const int slices = 2 * stacks;
  const uint32_t base = static_cast<uint32_t>(soup.points.size());
  soup.points.push_back(made(Point(cx, 0, r)));
  for (int i = 1; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      const double phi = M_PI * i / stacks, theta = 2 * M_PI * (j + 0.37) / slices;
      soup.points.push_back(made(Point(cx + r * std::sin(phi) * std::cos(theta), r * std::sin(phi) * std::sin(theta),
                                       r * std::cos(phi))));
    }
  }
  soup.points.push_back(made(Point(cx, 0, -r)));
  const uint32_t south = static_cast<uint32_t>(soup.points.size() - 1);
  auto at = [&](int i, int j) {
    if (i == 0) return base;
    if (i == stacks) return south;
    return base + 1 + static_cast<uint32_t>((i - 1) * slices + j % slices);
  };
  int k = 0;
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      if (skip(k++)) continue;
      const uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (i != 0) soup.tris.push_back({a, b, d});
      if (i != stacks - 1) soup.tris.push_back({d, b, c});
    }
  }
}

template <typename Skip>
void AddSphere(repair_fixtures::Soup& soup, double cx, double r, int stacks, Skip skip) {
  AddSphere(soup, cx, r, stacks, skip, [](const repair_fixtures::Point& p) { return p; });
}

inline void AddSphere(repair_fixtures::Soup& soup, double cx, double r, int stacks) {
  AddSphere(soup, cx, r, stacks, [](int) { return false; });
}

// Turns faces first to first + count (those that exist).
inline void Flip(repair_fixtures::Soup& soup, size_t first, size_t count) {
  for (size_t f = first; f < first + count && f < soup.tris.size(); ++f) std::swap(soup.tris[f][1], soup.tris[f][2]);
}

// Faces in index order, each as its cycle of positions (in single precision,
// as the tools read them) started at the smallest: equal for equal meshes
// whatever the vertex numbering.
inline std::vector<std::array<repair_fixtures::Point, 3>> FaceCycles(const model_ops::SurfaceMesh& mesh) {
  using repair_fixtures::Point;
  std::vector<std::array<Point, 3>> cycles;
  for (auto f : mesh.faces()) {
    std::array<Point, 3> cycle;
    int k = 0;
    for (auto v : vertices_around_face(mesh.halfedge(f), mesh)) {
      const Point& p = mesh.point(v);
      if (k < 3) cycle[k] = Point(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
      ++k;
    }
    EXPECT_EQ(k, 3);
    std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
    cycles.push_back(cycle);
  }
  return cycles;
}

}  // namespace soup_read_road

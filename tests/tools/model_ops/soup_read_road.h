// The general road of reading a triangle soup, the oracle of the reader's
// quick roads: CGAL's reader and its duplicate merges, the soup orientation,
// CGAL's soup to mesh; and the fingerprint of a read that both are compared by.
#pragma once

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace soup_read_road

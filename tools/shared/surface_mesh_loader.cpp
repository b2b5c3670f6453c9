#include "tools/shared/surface_mesh_loader.h"

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "core/io/orient_polygon_soup.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = ModelConvert::Point;
using Polygon = std::vector<uint32_t>;

std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

bool AllFinite(const std::vector<Point>& points) {
  return std::all_of(points.begin(), points.end(), [](const Point& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
  });
}

void SnapToGrid(std::vector<Point>& points) {
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<double>::max();
    hi[k] = -std::numeric_limits<double>::max();
  }
  for (const Point& p : points) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  for (Point& p : points) {
    double c[3];
    for (int k = 0; k < 3; ++k) {
      const double centre = (lo[k] + hi[k]) / 2.0;
      c[k] = static_cast<double>(static_cast<int64_t>((p[k] - centre) * 10000.0)) / 10000.0 + centre;
    }
    p = Point(c[0], c[1], c[2]);
  }
}

}  // namespace

int32_t LoadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, bool snapToGrid) {
  std::vector<Point> points;
  std::vector<Polygon> polygons;
  const std::string ext = ExtensionOf(path);
  if (ext == ".glb" || ext == ".gltf" || ext == ".slm") {
    std::vector<std::vector<int>> read;
    std::string extras;
    if (ModelConvert::ReadPolygonSoup(path, points, read, extras, true, false, true) != 0) return 0;
    polygons.reserve(read.size());
    for (const auto& polygon : read) polygons.emplace_back(polygon.begin(), polygon.end());
  } else {
    bool ok = false;
    try {
      ok = CGAL::IO::read_polygon_soup(path, points, polygons);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok || points.empty()) {
      std::cout << "pMesh is null or Cannot open file " << std::endl;
      return 0;
    }
    // Formats that store every face with its own corners (STL, per-face OBJ)
    // become one connected soup only once equal points are one point.
    PMP::merge_duplicate_points_in_polygon_soup(points, polygons);
    polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                  [](const Polygon& p) {
                                    if (p.size() < 3) return true;
                                    Polygon sorted = p;
                                    std::sort(sorted.begin(), sorted.end());
                                    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
                                  }),
                   polygons.end());
  }
  if (points.empty() || !AllFinite(points)) return 0;
  const size_t n = points.size();
  for (const Polygon& polygon : polygons) {
    for (uint32_t v : polygon) {
      if (v >= n) return 0;
    }
  }
  if (snapToGrid) SnapToGrid(points);
  PMP::merge_duplicate_polygons_in_polygon_soup(points, polygons);
  auto counter = std::make_shared<int32_t>(0);
  core_io::ReorientCountVisitor visitor(counter);
  core_io::OrientPolygonSoup(points, polygons, visitor);
  PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh,
                                    CGAL::parameters::default_values(),
                                    CGAL::parameters::vertex_point_map(mesh.points()));
  return *counter;
}

}  // namespace model_ops

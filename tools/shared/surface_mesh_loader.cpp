#include "tools/shared/surface_mesh_loader.h"

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// CGAL's STL reader merges equal points while it reads, and a NaN compares
// equal to every point, so the coordinates of an STL file are checked in the
// file itself. False when a vertex coordinate is not finite; a file that is
// not STL at all is left to the reader.
bool StlCoordinatesFinite(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0);
  if (size >= 84) {
    char header[84];
    in.read(header, 84);
    uint32_t count = 0;
    std::memcpy(&count, header + 80, 4);
    if (size == 84 + 50 * static_cast<std::streamoff>(count)) {
      char record[50];
      for (uint32_t i = 0; i < count && in.read(record, 50); ++i) {
        for (int k = 3; k < 12; ++k) {  // three corners after the normal
          float v = 0.0f;
          std::memcpy(&v, record + 4 * k, 4);
          if (!std::isfinite(v)) return false;
        }
      }
      return true;
    }
    in.seekg(0);
  }
  std::string word;
  while (in >> word) {
    if (word != "vertex") continue;
    for (int k = 0; k < 3; ++k) {
      std::string value;
      if (!(in >> value)) return true;
      const double v = std::strtod(value.c_str(), nullptr);
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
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

int ReadSurfaceMeshCounted(const std::string& path, SurfaceMesh& mesh, SoupLoadCounts& counts, bool snapToGrid) {
  counts = SoupLoadCounts{};
  std::vector<Point> points;
  std::vector<Polygon> polygons;
  const std::string ext = ExtensionOf(path);
  if (ext == ".glb" || ext == ".gltf" || ext == ".slm") {
    std::vector<std::vector<int>> read;
    std::string extras;
    if (const int code = ModelConvert::ReadPolygonSoup(path, points, read, extras, false, false, true); code != 0) {
      return code;
    }
    polygons.reserve(read.size());
    for (const auto& polygon : read) {
      for (int v : polygon) {
        if (v < 0) return -7;
      }
      polygons.emplace_back(polygon.begin(), polygon.end());
    }
  } else {
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == ".stl" && !StlCoordinatesFinite(path)) return -7;
    bool ok = false;
    try {
      ok = CGAL::IO::read_polygon_soup(path, points, polygons);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok || points.empty()) {
      std::cout << "pMesh is null or Cannot open file " << std::endl;
      return -2;
    }
  }
  if (points.empty()) return -7;
  if (!AllFinite(points)) return -7;
  const size_t n = points.size();
  for (const Polygon& polygon : polygons) {
    for (uint32_t v : polygon) {
      if (v >= n) return -7;
    }
  }
  // Formats that store every face with its own corners (STL, per-face OBJ)
  // become one connected soup only once equal points are one point.
  PMP::merge_duplicate_points_in_polygon_soup(points, polygons);
  const size_t before = polygons.size();
  polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                [](const Polygon& p) {
                                  if (p.size() < 3) return true;
                                  Polygon sorted = p;
                                  std::sort(sorted.begin(), sorted.end());
                                  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
                                }),
                 polygons.end());
  counts.degenerateDropped = before - polygons.size();
  if (snapToGrid) SnapToGrid(points);
  const size_t distinct = polygons.size();
  PMP::merge_duplicate_polygons_in_polygon_soup(points, polygons);
  counts.duplicatesDropped = distinct - polygons.size();
  // The orientation reverses polygons in place (duplicating points where it
  // must), so each polygon's first corner, found again by position, tells
  // whether it was turned.
  std::vector<std::pair<Point, Point>> firstEdge;
  firstEdge.reserve(polygons.size());
  for (const Polygon& polygon : polygons) firstEdge.emplace_back(points[polygon[0]], points[polygon[1]]);
  auto counter = std::make_shared<int32_t>(0);
  core_io::ReorientCountVisitor visitor(counter);
  core_io::OrientPolygonSoup(points, polygons, visitor);
  counts.reversedFaces.assign(polygons.size(), 0);
  if (polygons.size() == firstEdge.size()) {
    for (size_t i = 0; i < polygons.size(); ++i) {
      const Polygon& polygon = polygons[i];
      const size_t m = polygon.size();
      for (size_t j = 0; j < m; ++j) {
        if (points[polygon[j]] != firstEdge[i].first) continue;
        counts.reversedFaces[i] = points[polygon[(j + 1) % m]] == firstEdge[i].second ? 0 : 1;
        break;
      }
    }
  }
  mesh.clear();
  PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh,
                                    CGAL::parameters::default_values(),
                                    CGAL::parameters::vertex_point_map(mesh.points()));
  counts.reoriented = *counter;
  if (mesh.number_of_faces() != counts.reversedFaces.size()) counts.reversedFaces.assign(mesh.number_of_faces(), 0);
  return 0;
}

int32_t LoadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, bool snapToGrid) {
  SoupLoadCounts counts;
  if (ReadSurfaceMeshCounted(path, mesh, counts, snapToGrid) != 0) return 0;
  return counts.reoriented;
}

}  // namespace model_ops

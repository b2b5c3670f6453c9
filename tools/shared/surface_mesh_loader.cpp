#include "tools/shared/surface_mesh_loader.h"

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

#include <algorithm>
#include <array>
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

// A binary STL read straight into a soup with its equal points merged (as
// CGAL's reader does, first appearance first), by a radix sort of the
// corners instead of a search tree. 1: read; 0: not a binary STL (left to
// the other readers); -7: a coordinate that is not finite.
int ReadBinaryStl(const std::string& path, std::vector<Point>& points, std::vector<Polygon>& polygons) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 84) return 0;
  in.seekg(0);
  char header[84];
  in.read(header, 84);
  uint32_t count = 0;
  std::memcpy(&count, header + 80, 4);
  if (size != 84 + 50 * static_cast<std::streamoff>(count) || count == 0) return 0;
  std::vector<char> data(static_cast<size_t>(size - 84));
  if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return 0;
  const size_t corners = 3 * static_cast<size_t>(count);
  // Order-preserving unsigned keys of the float bits (-0 as +0), sorted
  // with their corners (the entries move, so every pass reads in order).
  struct Entry {
    uint32_t key[3];
    uint32_t corner;
  };
  std::vector<Entry> entries(corners), scratch(corners);
  for (size_t c = 0; c < corners; ++c) {
    const char* at = data.data() + 50 * (c / 3) + 12 + 12 * (c % 3);
    Entry& e = entries[c];
    e.corner = static_cast<uint32_t>(c);
    for (int k = 0; k < 3; ++k) {
      float v = 0.0f;
      std::memcpy(&v, at + 4 * k, 4);
      if (!std::isfinite(v)) return -7;
      if (v == 0.0f) v = 0.0f;
      uint32_t bits = 0;
      std::memcpy(&bits, &v, 4);
      e.key[k] = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    }
  }
  // LSD radix sort by (x, y, z), 16 bits per pass; stable, so equal points
  // keep increasing corners.
  std::vector<size_t> bucket(65537);
  for (int k = 2; k >= 0; --k) {
    for (int shift = 0; shift < 32; shift += 16) {
      std::fill(bucket.begin(), bucket.end(), 0);
      for (const Entry& e : entries) ++bucket[((e.key[k] >> shift) & 0xffffu) + 1];
      // A digit that every key shares orders nothing.
      if (std::find(bucket.begin(), bucket.end(), corners) != bucket.end()) continue;
      for (size_t b = 1; b < bucket.size(); ++b) bucket[b] += bucket[b - 1];
      for (const Entry& e : entries) scratch[bucket[(e.key[k] >> shift) & 0xffffu]++] = e;
      entries.swap(scratch);
    }
  }
  scratch = {};
  // Group of every corner: the first corner with the same point.
  std::vector<uint32_t> group(corners);
  for (size_t i = 0; i < corners;) {
    size_t j = i;
    const uint32_t first = entries[i].corner;
    while (j < corners && std::equal(entries[j].key, entries[j].key + 3, entries[i].key)) group[entries[j++].corner] = first;
    i = j;
  }
  points.clear();
  std::vector<uint32_t> id(corners, UINT32_MAX);
  polygons.assign(count, Polygon(3));
  for (size_t c = 0; c < corners; ++c) {
    const uint32_t g = group[c];
    if (id[g] == UINT32_MAX) {
      id[g] = static_cast<uint32_t>(points.size());
      const char* at = data.data() + 50 * (c / 3) + 12 + 12 * (c % 3);
      float v[3];
      std::memcpy(v, at, 12);
      points.emplace_back(v[0], v[1], v[2]);
    }
    polygons[c / 3][c % 3] = id[g];
  }
  return 1;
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

// The common case, a sound closed part, needs neither the duplicate search
// nor the orientation. The mesh refuses a face that repeats a directed edge
// (so every edge ends with at most two faces, running opposite ways, and a
// repeated triangle of the same winding is refused), and a triangle repeated
// with the opposite winding shows as a face whose three neighbours are one
// face. When all triangles go in and none is such a pair, the orientation
// would turn nothing: the mesh stays and the answer is true; otherwise false
// with the mesh empty, for the full treatment (a vertex shared by separate
// fans included).
bool BuildIfClean(const std::vector<Point>& points, const std::vector<Polygon>& polygons, SurfaceMesh& mesh) {
  const size_t m = polygons.size();
  if (m == 0 || points.size() > UINT32_MAX) return false;
  for (const Polygon& p : polygons) {
    if (p.size() != 3) return false;
  }
  mesh.clear();
  mesh.reserve(static_cast<SurfaceMesh::size_type>(points.size()), static_cast<SurfaceMesh::size_type>(3 * m),
               static_cast<SurfaceMesh::size_type>(m));
  for (const Point& p : points) mesh.add_vertex(p);
  for (const Polygon& p : polygons) {
    if (mesh.add_face(SurfaceMesh::Vertex_index(p[0]), SurfaceMesh::Vertex_index(p[1]),
                      SurfaceMesh::Vertex_index(p[2])) == SurfaceMesh::null_face()) {
      mesh.clear();
      return false;
    }
  }
  for (auto f : mesh.faces()) {
    const auto h = mesh.halfedge(f);
    const auto g = mesh.face(mesh.opposite(h));
    if (g != SurfaceMesh::null_face() && g == mesh.face(mesh.opposite(mesh.next(h))) &&
        g == mesh.face(mesh.opposite(mesh.prev(h)))) {
      mesh.clear();
      return false;
    }
  }
  // Points no polygon uses are not part of the mesh.
  for (auto v : mesh.vertices()) {
    if (mesh.is_isolated(v)) mesh.remove_vertex(v);
  }
  if (mesh.has_garbage()) mesh.collect_garbage();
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
  bool merged = false;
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
    int fast = 0;
    if (lower == ".stl") {
      fast = ReadBinaryStl(path, points, polygons);
      if (fast < 0) return fast;
      if (fast == 0 && !StlCoordinatesFinite(path)) return -7;
    }
    bool ok = fast == 1;
    merged = ok;
    if (!ok) {
      try {
        ok = CGAL::IO::read_polygon_soup(path, points, polygons);
      } catch (const std::exception&) {
        ok = false;
      }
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
  // become one connected soup only once equal points are one point (the
  // binary STL reader merged them already).
  if (!merged) PMP::merge_duplicate_points_in_polygon_soup(points, polygons);
  const size_t before = polygons.size();
  polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                [](const Polygon& p) {
                                  if (p.size() < 3) return true;
                                  if (p.size() == 3) return p[0] == p[1] || p[1] == p[2] || p[0] == p[2];
                                  Polygon sorted = p;
                                  std::sort(sorted.begin(), sorted.end());
                                  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
                                }),
                 polygons.end());
  counts.degenerateDropped = before - polygons.size();
  if (snapToGrid) SnapToGrid(points);
  if (!snapToGrid && BuildIfClean(points, polygons, mesh)) {
    counts.reversedFaces.assign(mesh.number_of_faces(), 0);
    return 0;
  }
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

#include "tools/shared/surface_mesh_loader.h"

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/io/orient_polygon_soup.h"
#include "libs/meshcodec/first_of_equal.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = ModelConvert::Point;
using Polygon = std::vector<uint32_t>;
using Triangle = std::array<uint32_t, 3>;

std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

bool AllFinite(const std::vector<Point>& points) {
  return std::all_of(points.begin(), points.end(), [](const Point& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
  });
}

// The corner keys of a binary STL: the three float bit patterns of a corner,
// -0 taken as +0, so that equal keys are equal points.
struct StlCorners {
  const char* data;
  void Key(size_t c, uint32_t key[3]) const {
    std::memcpy(key, data + 50 * (c / 3) + 12 + 12 * (c % 3), 12);
    for (int k = 0; k < 3; ++k) {
      if ((key[k] << 1) == 0) key[k] = 0;
    }
  }
  bool Equal(size_t a, size_t b) const {
    uint32_t ka[3], kb[3];
    Key(a, ka);
    Key(b, kb);
    return ka[0] == kb[0] && ka[1] == kb[1] && ka[2] == kb[2];
  }
};

uint64_t HashKey(const uint32_t key[3]) {
  uint64_t h = (static_cast<uint64_t>(key[0]) << 32 | key[1]) * 0x9e3779b97f4a7c15ull;
  h ^= (h >> 29) + key[2] * 0xbf58476d1ce4e5b9ull;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

// A binary STL read straight into a triangle soup with its equal points
// merged (as CGAL's reader does, first appearance first). Corners are hashed
// in parallel, split by the hash into buckets that are searched on their own,
// and each corner takes the first corner of its point; the numbering of the
// points then follows the file, so the result does not depend on the thread
// count. 1: read; 0: not a binary STL (left to the other readers); -7: a
// coordinate that is not finite.
int ReadBinaryStl(const std::string& path, std::vector<Point>& points, std::vector<Triangle>& triangles) {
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
  const size_t corners = 3 * static_cast<size_t>(count);
  if (corners >= UINT32_MAX) return 0;
  std::vector<char> data(static_cast<size_t>(size - 84));
  if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return 0;
  const StlCorners keys{data.data()};
  std::vector<uint64_t> hash(corners);
  std::atomic<bool> finite{true};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, corners, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    bool ok = true;
    for (size_t c = r.begin(); c != r.end(); ++c) {
      uint32_t key[3];
      keys.Key(c, key);
      for (uint32_t bits : key) ok = ok && (bits & 0x7f800000u) != 0x7f800000u;
      hash[c] = HashKey(key);
    }
    if (!ok) finite = false;
  });
  if (!finite) return -7;
  // First corner of every point.
  std::vector<uint32_t> first =
      draco_sl::FirstOfEqual(hash, [&](uint32_t a, uint32_t b) { return keys.Equal(a, b); });
  hash = {};
  // Point numbers in order of first appearance; `first` becomes the number.
  points.clear();
  triangles.resize(count);
  for (size_t c = 0; c < corners; ++c) {
    const uint32_t f = first[c];
    if (f == c) {
      first[c] = static_cast<uint32_t>(points.size());
      float v[3];
      std::memcpy(v, data.data() + 50 * (c / 3) + 12 + 12 * (c % 3), 12);
      points.emplace_back(v[0], v[1], v[2]);
    } else {
      first[c] = first[f];
    }
    triangles[c / 3][c % 3] = first[c];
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
bool BuildIfClean(const std::vector<Point>& points, const std::vector<Triangle>& polygons, SurfaceMesh& mesh) {
  const size_t m = polygons.size();
  if (m == 0 || points.size() > UINT32_MAX) return false;
  mesh.clear();
  mesh.reserve(static_cast<SurfaceMesh::size_type>(points.size()), static_cast<SurfaceMesh::size_type>(3 * m),
               static_cast<SurfaceMesh::size_type>(m));
  for (const Point& p : points) mesh.add_vertex(p);
  for (const Triangle& p : polygons) {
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

// The orientation of a triangle soup over a flat table of its edges, for the
// common case: every edge has at most two triangles, no triangle repeats
// another, the soup can be oriented, and after orienting no point joins
// separate fans. The walk is the one of core_io::OrientPolygonSoup (from the
// lowest unreached triangle, the triangle across each edge is turned to match
// the one reached first); in this case its result does not depend on the
// order of the walk, so it is the same. `flipped` marks the triangles to
// reverse. False (nothing changed) for any other soup, which takes the
// general orientation.
bool OrientTriangleSoup(size_t pointCount, const std::vector<Triangle>& triangles, std::vector<char>& flipped) {
  const size_t m = triangles.size();
  const size_t halfedges = 3 * m;
  if (halfedges >= UINT32_MAX) return false;
  constexpr uint32_t kNone = UINT32_MAX;
  // Half-edges bucketed by their lower end point.
  std::vector<uint32_t> start(pointCount + 1, 0);
  for (const Triangle& t : triangles) {
    for (int h = 0; h < 3; ++h) ++start[std::min(t[h], t[(h + 1) % 3]) + 1];
  }
  for (size_t v = 0; v < pointCount; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> byLow(halfedges);
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (size_t p = 0; p < m; ++p) {
      for (int h = 0; h < 3; ++h) {
        byLow[next[std::min(triangles[p][h], triangles[p][(h + 1) % 3])]++] = static_cast<uint32_t>(3 * p + h);
      }
    }
  }
  auto highOf = [&](uint32_t he) {
    const Triangle& t = triangles[he / 3];
    return std::max(t[he % 3], t[(he % 3 + 1) % 3]);
  };
  // The half-edge across each half-edge; more than two on one edge is left
  // to the general orientation.
  std::vector<uint32_t> across(halfedges, kNone);
  for (size_t v = 0; v < pointCount; ++v) {
    uint32_t* begin = byLow.data() + start[v];
    uint32_t* end = byLow.data() + start[v + 1];
    std::sort(begin, end, [&](uint32_t a, uint32_t b) { return highOf(a) < highOf(b); });
    for (uint32_t* run = begin; run != end;) {
      uint32_t* stop = run + 1;
      while (stop != end && highOf(*stop) == highOf(*run)) ++stop;
      if (stop - run > 2) return false;
      if (stop - run == 2) {
        across[run[0]] = run[1];
        across[run[1]] = run[0];
      }
      run = stop;
    }
  }
  byLow = {};
  start = {};
  // A triangle whose three edges all lead to one other triangle repeats it.
  for (size_t p = 0; p < m; ++p) {
    const uint32_t q = across[3 * p] / 3;
    if (across[3 * p] != kNone && across[3 * p + 1] != kNone && across[3 * p + 2] != kNone &&
        across[3 * p + 1] / 3 == q && across[3 * p + 2] / 3 == q) {
      return false;
    }
  }
  flipped.assign(m, 0);
  std::vector<char> reached(m, 0);
  std::vector<uint32_t> stack;
  for (size_t seed = 0; seed < m; ++seed) {
    if (reached[seed]) continue;
    reached[seed] = 1;
    stack.push_back(static_cast<uint32_t>(seed));
    while (!stack.empty()) {
      const uint32_t p = stack.back();
      stack.pop_back();
      for (int h = 0; h < 3; ++h) {
        const uint32_t o = across[3 * p + h];
        if (o == kNone) continue;
        const uint32_t q = o / 3;
        // Both run the edge the same way, as they stand now.
        const bool same = (triangles[p][h] == triangles[q][o % 3]) != (flipped[p] != flipped[q]);
        if (!same) {
          if (!reached[q]) {
            reached[q] = 1;
            stack.push_back(q);
          }
        } else if (reached[q]) {
          return false;  // cannot be oriented
        } else {
          reached[q] = 1;
          flipped[q] = 1;
          stack.push_back(q);
        }
      }
    }
  }
  // Fans about each point: corners are joined across shared edges; a point
  // whose corners fall in more than one fan would have to be split.
  std::vector<uint32_t> parent(halfedges);
  for (uint32_t c = 0; c < halfedges; ++c) parent[c] = c;
  auto find = [&](uint32_t c) {
    while (parent[c] != c) {
      parent[c] = parent[parent[c]];
      c = parent[c];
    }
    return c;
  };
  auto join = [&](uint32_t a, uint32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  auto cornerOf = [&](uint32_t p, uint32_t v) {
    const Triangle& t = triangles[p];
    return 3 * p + (t[0] == v ? 0u : t[1] == v ? 1u : 2u);
  };
  for (uint32_t a = 0; a < halfedges; ++a) {
    const uint32_t b = across[a];
    if (b == kNone || b < a) continue;
    const uint32_t p = a / 3, q = b / 3;
    const uint32_t from = triangles[p][a % 3], to = triangles[p][(a % 3 + 1) % 3];
    join(cornerOf(p, from), cornerOf(q, from));
    join(cornerOf(p, to), cornerOf(q, to));
  }
  std::vector<uint32_t> fan(pointCount, kNone);
  for (uint32_t c = 0; c < halfedges; ++c) {
    const uint32_t v = triangles[c / 3][c % 3];
    const uint32_t root = find(c);
    if (fan[v] == kNone) {
      fan[v] = root;
    } else if (fan[v] != root) {
      flipped.clear();
      return false;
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

// The general road, for polygons of any size: duplicate polygons merged, the
// soup oriented (points split where separate fans meet), then the mesh.
void OrientAndBuild(std::vector<Point>& points, std::vector<Polygon>& polygons, SurfaceMesh& mesh,
                    SoupLoadCounts& counts) {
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
}

// Triangles without a repeated corner: built as they are when clean, else
// oriented over the flat edge table, else by the general road.
void BuildTriangles(std::vector<Point>& points, std::vector<Triangle>& triangles, SurfaceMesh& mesh,
                    SoupLoadCounts& counts) {
  if (BuildIfClean(points, triangles, mesh)) {
    counts.reversedFaces.assign(mesh.number_of_faces(), 0);
    return;
  }
  std::vector<char> flipped;
  if (!triangles.empty() && OrientTriangleSoup(points.size(), triangles, flipped)) {
    int32_t turned = 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
      if (flipped[i] == 0) continue;
      std::reverse(triangles[i].begin(), triangles[i].end());
      ++turned;
    }
    mesh.clear();
    PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh, CGAL::parameters::default_values(),
                                      CGAL::parameters::vertex_point_map(mesh.points()));
    counts.reoriented = turned;
    counts.reversedFaces = std::move(flipped);
    if (mesh.number_of_faces() != counts.reversedFaces.size()) counts.reversedFaces.assign(mesh.number_of_faces(), 0);
    return;
  }
  std::vector<Polygon> polygons;
  polygons.reserve(triangles.size());
  for (const Triangle& t : triangles) polygons.emplace_back(t.begin(), t.end());
  triangles = {};
  OrientAndBuild(points, polygons, mesh, counts);
}

bool DegenerateTriangle(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }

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
    if (lower == ".stl") {
      // Binary STL: read as merged triangles; points are finite and every
      // corner is in range by construction.
      std::vector<Triangle> triangles;
      const int fast = ReadBinaryStl(path, points, triangles);
      if (fast < 0) return fast;
      if (fast == 1) {
        const size_t before = triangles.size();
        triangles.erase(std::remove_if(triangles.begin(), triangles.end(), DegenerateTriangle), triangles.end());
        counts.degenerateDropped = before - triangles.size();
        if (!snapToGrid) {
          BuildTriangles(points, triangles, mesh, counts);
          return 0;
        }
        SnapToGrid(points);
        polygons.reserve(triangles.size());
        for (const Triangle& t : triangles) polygons.emplace_back(t.begin(), t.end());
        OrientAndBuild(points, polygons, mesh, counts);
        return 0;
      }
      if (!StlCoordinatesFinite(path)) return -7;
    }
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
                                  if (p.size() == 3) return p[0] == p[1] || p[1] == p[2] || p[0] == p[2];
                                  Polygon sorted = p;
                                  std::sort(sorted.begin(), sorted.end());
                                  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
                                }),
                 polygons.end());
  counts.degenerateDropped = before - polygons.size();
  if (snapToGrid) {
    SnapToGrid(points);
    OrientAndBuild(points, polygons, mesh, counts);
    return 0;
  }
  if (!polygons.empty() && std::all_of(polygons.begin(), polygons.end(), [](const Polygon& p) { return p.size() == 3; })) {
    std::vector<Triangle> triangles(polygons.size());
    for (size_t i = 0; i < polygons.size(); ++i) std::copy(polygons[i].begin(), polygons[i].end(), triangles[i].begin());
    polygons = {};
    BuildTriangles(points, triangles, mesh, counts);
    return 0;
  }
  OrientAndBuild(points, polygons, mesh, counts);
  return 0;
}

int32_t LoadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, bool snapToGrid) {
  SoupLoadCounts counts;
  if (ReadSurfaceMeshCounted(path, mesh, counts, snapToGrid) != 0) return 0;
  return counts.reoriented;
}

}  // namespace model_ops

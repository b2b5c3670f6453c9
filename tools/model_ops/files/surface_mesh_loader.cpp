#include "tools/model_ops/files/surface_mesh_loader.h"

#include <CGAL/boost/graph/Euler_operations.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "core/base/disjoint_sets.h"
#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "core/base/uninitialised_allocator.h"
#include "core/io/model_convert.h"
#include "core/io/orient_polygon_soup.h"
#include "core/io/mesh_weld.h"
#include "libs/meshcodec/first_of_equal.h"
#include "tools/model_ops/status.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = ModelConvert::Point;
using Polygon = std::vector<uint32_t>;
using Triangle = std::array<uint32_t, 3>;

uint64_t Mix(uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

bool IsSceneExtension(const std::string& lowerExtension) {
  return lowerExtension == "glb" || lowerExtension == "gltf" || lowerExtension == "slm";
}

// Equal points merged: point i is at(i) (finite; a NaN equals nothing, not
// even itself), every corner is renumbered to the first point equal to its
// own, and `kept` receives the points some triangle uses, in their order.
// Points are hashed in parallel and matched through FirstOfEqual, so the
// numbering does not depend on the thread count. Only the distinct points
// used are stored, whatever holds the input points.
template <typename PointAt>
void MergeEqualPoints(size_t n, const PointAt& at, std::vector<Triangle>& triangles, std::vector<Point>& kept) {
  std::vector<uint64_t> hash(n);
  core::ParallelFor(n, 1 << 14, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const Point p = at(i);
      uint64_t bits[3];
      for (int k = 0; k < 3; ++k) {
        const double key = p[k] == 0.0 ? 0.0 : p[k];  // -0 is +0
        std::memcpy(&bits[k], &key, sizeof(key));
      }
      hash[i] = Mix(Mix(Mix(bits[0]) ^ bits[1]) ^ bits[2]);
    }
  });
  std::vector<uint32_t> first =
      draco_sl::FirstOfEqual(hash, [&](uint32_t a, uint32_t b) { return at(a) == at(b); });
  hash = {};
  // Which first points a corner uses (every corner that marks one stores the
  // same 1), numbered in point order chunk by chunk, so that the numbering is
  // the one a pass in point order gives.
  constexpr size_t kChunk = size_t(1) << 15;
  const size_t m = triangles.size();
  std::vector<std::atomic<uint8_t>> used(n);
  core::ParallelFor(m, 1 << 14, [&](size_t begin, size_t end) {
    for (size_t f = begin; f < end; ++f)
      for (const uint32_t corner : triangles[f]) used[first[corner]].store(1, std::memory_order_relaxed);
  });
  const std::vector<size_t> before =
      core::CountBeforeChunks(n, kChunk, [&](size_t i) { return used[i].load(std::memory_order_relaxed) != 0; });
  std::vector<uint32_t> number(n, UINT32_MAX);
  kept.assign(before.back(), Point());
  core::ForEachChunk(n, kChunk, [&](size_t begin, size_t end, size_t k) {
    size_t next = before[k];
    for (size_t i = begin; i < end; ++i) {
      if (used[i].load(std::memory_order_relaxed) == 0) continue;
      number[i] = static_cast<uint32_t>(next);
      kept[next++] = at(i);
    }
  });
  std::vector<std::atomic<uint8_t>>().swap(used);
  core::ParallelFor(m, 1 << 14, [&](size_t begin, size_t end) {
    for (size_t f = begin; f < end; ++f)
      for (uint32_t& corner : triangles[f]) corner = number[first[corner]];
  });
}

bool IsDegenerateTriangle(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }

// A file of any input format read by the codec's readers (the ones every tool
// reads by, so that one file means the same mesh to all of them) into
// triangles over points with equal points merged. 0: read; -7: a coordinate
// that is not finite or a corner out of range; -2: a file of a mesh format
// that cannot be read or holds no triangle; otherwise the scene reader's code.
Status ReadMergedTriangles(const std::string& path, std::vector<Point>& points, std::vector<Triangle>& triangles) {
  const bool scene = IsSceneExtension(draco_sl::LowercaseFileExtension(path));
  ModelConvert::DecodedModel decoded;
  if (const int code = ModelConvert::DecodeModel(path, decoded, true); code != 0) {
    return code == kBadModel || scene ? CoreStatus(code) : kStreamError;
  }
  const ModelConvert::VertexMatrix& V = decoded.V;
  const ModelConvert::FaceMatrix& F = decoded.F;
  const size_t n = static_cast<size_t>(V.rows());
  const size_t m = static_cast<size_t>(F.rows());
  if (n == 0 || m == 0) {
    return scene ? model_ops::kBadModel : model_ops::kStreamError;
  }
  if (n >= UINT32_MAX) return model_ops::kStreamError;
  if (!V.allFinite()) return model_ops::kBadModel;
  triangles.resize(m);
  std::atomic<bool> inRange{true};
  core::ParallelFor(m, 1 << 14, [&](size_t begin, size_t end) {
    for (size_t f = begin; f < end; ++f) {
      for (int k = 0; k < 3; ++k) {
        const int corner = F(static_cast<Eigen::Index>(f), k);
        if (corner < 0 || static_cast<size_t>(corner) >= n) inRange.store(false, std::memory_order_relaxed);
        triangles[f][k] = static_cast<uint32_t>(corner);
      }
    }
  });
  if (!inRange.load()) return model_ops::kBadModel;
  MergeEqualPoints(
      n,
      [&](size_t i) {
        const Eigen::Index r = static_cast<Eigen::Index>(i);
        return Point(V(r, 0), V(r, 1), V(r, 2));
      },
      triangles, points);
  return kOk;
}

// Room for the mesh of m triangles over n points. A closed part has 3/2
// edges per face; the margin holds a border of up to one edge in eight faces
// before the arrays grow (reserving 3 edges per face kept twice the
// half-edges a solid needs for the life of the mesh).
void ReserveForTriangles(SurfaceMesh& mesh, size_t n, size_t m) {
  mesh.reserve(static_cast<SurfaceMesh::size_type>(n), static_cast<SurfaceMesh::size_type>(m + m / 2 + m / 16 + 8),
               static_cast<SurfaceMesh::size_type>(m));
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
  // A manifold part, closed or with borders (the flat build gives the mesh
  // the face by face one would), or anything else, face by face; a directed
  // edge given twice (turned faces) fails that at its second face.
  bool runTwice = false;
  if (!BuildClosedTriangleMesh(points, polygons, mesh, true, &runTwice)) {
    mesh.clear();
    if (runTwice) return false;
    ReserveForTriangles(mesh, points.size(), m);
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
  }
  // Points no polygon uses are not part of the mesh.
  for (auto v : mesh.vertices()) {
    if (mesh.is_isolated(v)) mesh.remove_vertex(v);
  }
  if (mesh.has_garbage()) mesh.collect_garbage();
  return true;
}

// Calls onEdge(halfedges, count) once for every undirected edge of a
// triangle soup with the half-edges on it (3p + k runs from corner k of
// triangle p to corner k + 1), in the order of their lower, then upper end
// point; stops and returns false as soon as onEdge does. Linear in the soup
// apart from the sort within each point's bucket.
template <typename OnEdge>
bool ForEachEdge(size_t pointCount, const std::vector<Triangle>& triangles, OnEdge onEdge) {
  const size_t m = triangles.size();
  auto lowOf = [&](size_t he) {
    const Triangle& t = triangles[he / 3];
    return std::min(t[he % 3], t[(he % 3 + 1) % 3]);
  };
  auto highOf = [&](uint32_t he) {
    const Triangle& t = triangles[he / 3];
    return std::max(t[he % 3], t[(he % 3 + 1) % 3]);
  };
  // The half-edges bucketed by their lower end point, in parallel; each
  // bucket is then put in half-edge order and sorted by the upper end, which
  // gives the order a pass over the soup in half-edge order gives.
  std::vector<std::atomic<uint32_t>> fill(pointCount + 1);
  core::ParallelFor(3 * m, 1 << 14, [&](size_t begin, size_t end) {
    for (size_t he = begin; he < end; ++he) fill[lowOf(he) + 1].fetch_add(1, std::memory_order_relaxed);
  });
  std::vector<uint32_t> start(pointCount + 1, 0);
  for (size_t v = 0; v < pointCount; ++v) start[v + 1] = start[v] + fill[v + 1].load(std::memory_order_relaxed);
  for (size_t v = 0; v < pointCount; ++v) fill[v].store(start[v], std::memory_order_relaxed);
  std::vector<uint32_t> byLow(3 * m);
  core::ParallelFor(3 * m, 1 << 14, [&](size_t begin, size_t end) {
    for (size_t he = begin; he < end; ++he)
      byLow[fill[lowOf(he)].fetch_add(1, std::memory_order_relaxed)] = static_cast<uint32_t>(he);
  });
  std::vector<std::atomic<uint32_t>>().swap(fill);
  core::ParallelFor(pointCount, 1 << 12, [&](size_t from, size_t to) {
    for (size_t v = from; v < to; ++v) {
      uint32_t* begin = byLow.data() + start[v];
      uint32_t* end = byLow.data() + start[v + 1];
      std::sort(begin, end);
      std::sort(begin, end, [&](uint32_t a, uint32_t b) { return highOf(a) < highOf(b); });
    }
  });
  for (size_t v = 0; v < pointCount; ++v) {
    uint32_t* begin = byLow.data() + start[v];
    uint32_t* end = byLow.data() + start[v + 1];
    for (uint32_t* run = begin; run != end;) {
      uint32_t* stop = run + 1;
      while (stop != end && highOf(*stop) == highOf(*run)) ++stop;
      if (!onEdge(run, static_cast<size_t>(stop - run))) return false;
      run = stop;
    }
  }
  return true;
}

}  // namespace

// The walk is the one of core_io::OrientPolygonSoup (from the lowest
// unreached triangle, the triangle across each edge is turned to match the
// one reached first); with at most two triangles on an edge and no conflict
// its result does not depend on the order of the walk, so it is the same.
// The fans are those its duplication of singular vertices walks: with every
// edge of two triangles running opposite ways once oriented, a fan is the set
// of corners on the point joined across shared edges.
bool OrientTriangleSoupFlat(std::vector<Point>& points, std::vector<Triangle>& triangles, std::vector<char>& flipped) {
  const size_t pointCount = points.size();
  const size_t m = triangles.size();
  const size_t halfedges = 3 * m;
  if (halfedges >= UINT32_MAX) return false;
  constexpr uint32_t kNone = UINT32_MAX;
  // The half-edge across each half-edge; more than two on one edge is left
  // to the general orientation.
  std::vector<uint32_t> across(halfedges, kNone);
  const bool atMostTwo = ForEachEdge(pointCount, triangles, [&](const uint32_t* run, size_t count) {
    if (count > 2) return false;
    if (count == 2) {
      across[run[0]] = run[1];
      across[run[1]] = run[0];
    }
    return true;
  });
  if (!atMostTwo) return false;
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
  // whose corners fall in more than one fan is split.
  core::DisjointSets sets(halfedges);
  auto find = [&](uint32_t c) { return sets.Find(c); };
  auto join = [&](uint32_t a, uint32_t b) { sets.Join(a, b); };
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
  // A fan's root is its lowest corner (the disjoint sets keep the smallest
  // member as root), so fans met in corner order come in the order of their
  // lowest triangle: the order in which the general road's walk over each
  // point's triangles finds them. A point's first fan keeps it; each later one
  // gets a copy, numbered after the points in the order of the point, then of
  // the fan (the general road appends them so).
  std::vector<uint32_t> fan(pointCount, kNone);  // the root of each point's first fan
  std::vector<uint32_t> later(pointCount, 0);     // each point's fans after its first
  size_t copies = 0;
  for (uint32_t c = 0; c < halfedges; ++c) {
    const uint32_t v = triangles[c / 3][c % 3];
    const uint32_t root = find(c);
    if (fan[v] == kNone) {
      fan[v] = root;
    } else if (root == c) {
      ++later[v];
      ++copies;
    }
  }
  if (copies != 0) {
    if (pointCount + copies >= UINT32_MAX / 2) {
      flipped.clear();
      return false;
    }
    // later[v] becomes the number of v's first copy.
    uint32_t next = static_cast<uint32_t>(pointCount);
    for (size_t v = 0; v < pointCount; ++v) {
      const uint32_t count = later[v];
      later[v] = next;
      next += count;
    }
    std::vector<uint32_t> copyOf(halfedges, kNone);  // per fan root after a point's first: the copy
    points.resize(pointCount + copies);
    for (uint32_t c = 0; c < halfedges; ++c) {
      const uint32_t v = triangles[c / 3][c % 3];
      if (find(c) != c || fan[v] == c) continue;
      copyOf[c] = later[v]++;
      points[copyOf[c]] = points[v];
    }
    core::ParallelFor(halfedges, 1 << 14, [&](size_t begin, size_t end) {
      for (size_t c = begin; c < end; ++c) {
        const uint32_t copy = copyOf[sets.Root(c)];
        if (copy != kNone) triangles[c / 3][c % 3] = copy;
      }
    });
  }
  for (size_t p = 0; p < m; ++p) {
    if (flipped[p] != 0) std::reverse(triangles[p].begin(), triangles[p].end());
  }
  return true;
}

namespace {

// Closed parts that touch along an edge or a face leave edges with more than
// two triangles once their equal points are merged, and a walk that cannot
// cross such an edge cuts each part open there. Around each such edge (a, b)
// the triangles are ordered by angle (exact predicates, from the first
// triangle's side); on equal angles a triangle running a -> b comes first, so
// that two coincident triangles of opposite winding, the touching sides of two
// parts, fall into different parts. A triangle running a -> b has the solid
// behind it and meets the part's next side just before it in that order; it
// is paired with that triangle, which has to run b -> a. When every such edge
// pairs up so, the triangles joined across paired edges and across edges of
// two triangles form the parts, and a point that several parts use gets its
// own copy in each part after the first (in triangle order). Any other soup
// is left as it is for the general orientation. True when points were split.
bool SplitPartsAtCrowdedEdges(std::vector<Point>& points, std::vector<Triangle>& triangles) {
  const size_t m = triangles.size();
  if (3 * m >= UINT32_MAX) return false;
  core::DisjointSets sets(m);
  auto find = [&](uint32_t f) { return sets.Find(f); };
  auto join = [&](uint32_t a, uint32_t b) { sets.Join(a, b); };
  bool crowded = false;
  std::vector<uint32_t> order;
  const bool paired = ForEachEdge(points.size(), triangles, [&](const uint32_t* run, size_t count) {
    if (count <= 2) {
      if (count == 2) join(run[0] / 3, run[1] / 3);
      return true;
    }
    crowded = true;
    if (count % 2 != 0) return false;
    const Triangle& t0 = triangles[run[0] / 3];
    const uint32_t a = std::min(t0[run[0] % 3], t0[(run[0] % 3 + 1) % 3]);
    const uint32_t b = std::max(t0[run[0] % 3], t0[(run[0] % 3 + 1) % 3]);
    auto forward = [&](uint32_t he) { return triangles[he / 3][he % 3] == a; };
    auto apex = [&](uint32_t he) { return points[triangles[he / 3][(he % 3 + 2) % 3]]; };
    const Point& pa = points[a];
    const Point& pb = points[b];
    const Point ref = apex(run[0]);
    if (CGAL::collinear(pa, pb, ref)) return false;
    // 0 for angles in [0, pi) from the reference side, 1 for [pi, 2 pi).
    auto half = [&](const Point& c) {
      const CGAL::Orientation o = CGAL::orientation(pa, pb, ref, c);
      if (o == CGAL::POSITIVE) return 0;
      if (o == CGAL::NEGATIVE) return 1;
      return CGAL::coplanar_orientation(pa, pb, ref, c) == CGAL::POSITIVE ? 0 : 1;
    };
    for (size_t i = 0; i < count; ++i) {
      if (CGAL::collinear(pa, pb, apex(run[i]))) return false;
    }
    order.assign(run, run + count);
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      const Point cx = apex(x), cy = apex(y);
      const int hx = half(cx), hy = half(cy);
      if (hx != hy) return hx < hy;
      const CGAL::Orientation o = CGAL::orientation(pa, pb, cx, cy);
      if (o != CGAL::COPLANAR) return o == CGAL::POSITIVE;
      if (forward(x) != forward(y)) return forward(x);
      return x < y;
    });
    for (size_t i = 0; i < count; ++i) {
      if (!forward(order[i])) continue;
      const uint32_t before = order[(i + count - 1) % count];
      if (forward(before)) return false;
      join(order[i] / 3, before / 3);
    }
    return true;
  });
  if (!crowded || !paired) return false;
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> owner(points.size(), kNone);  // the part of a point's first use
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> copies;  // (point, part) -> its copy
  bool split = false;
  for (uint32_t f = 0; f < m; ++f) {
    const uint32_t part = find(f);
    for (uint32_t& corner : triangles[f]) {
      if (owner[corner] == kNone) owner[corner] = part;
      if (owner[corner] == part) continue;
      const auto [it, added] = copies.try_emplace({corner, part}, static_cast<uint32_t>(points.size()));
      if (added) points.push_back(points[corner]);
      corner = it->second;
      split = true;
    }
  }
  return split;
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
// A triangle's corners in ascending order and its winding on them (1: the
// corners ascend going round the triangle from its lowest one, 2: they
// descend). Only triangles are keyed; 0 for any other polygon.
std::pair<Triangle, char> WindingKey(const Polygon& polygon) {
  if (polygon.size() != 3) return {Triangle{}, 0};
  Triangle t{polygon[0], polygon[1], polygon[2]};
  const size_t low = static_cast<size_t>(std::min_element(t.begin(), t.end()) - t.begin());
  const char winding = t[(low + 1) % 3] < t[(low + 2) % 3] ? 1 : 2;
  std::sort(t.begin(), t.end());
  return {t, winding};
}

void OrientAndBuild(std::vector<Point>& points, std::vector<Polygon>& polygons, SurfaceMesh& mesh,
                    SoupLoadCounts& counts) {
  const size_t distinct = polygons.size();
  // The windings in which each triangle occurs: a triangle given both ways is
  // a duplicate whichever copy the merge keeps, and the orientation turning
  // the kept copy gives the other one, which was in the input.
  std::vector<std::pair<Triangle, char>> windings;
  windings.reserve(polygons.size());
  for (const Polygon& polygon : polygons) {
    const auto key = WindingKey(polygon);
    if (key.second != 0) windings.push_back(key);
  }
  std::sort(windings.begin(), windings.end());
  std::vector<Triangle> bothWays;  // ascending
  std::vector<Triangle> repeated;  // ascending: triangles the input holds more than once
  for (size_t i = 1; i < windings.size(); ++i) {
    if (windings[i].first != windings[i - 1].first) continue;
    if (repeated.empty() || repeated.back() != windings[i].first) repeated.push_back(windings[i].first);
    if (windings[i].second != windings[i - 1].second &&
        (bothWays.empty() || bothWays.back() != windings[i].first)) {
      bothWays.push_back(windings[i].first);
    }
  }
  windings = {};
  PMP::merge_duplicate_polygons_in_polygon_soup(points, polygons);
  counts.duplicatesDropped = distinct - polygons.size();
  std::vector<char> givenBothWays(polygons.size(), 0);
  std::vector<char> repeatedFaces(repeated.empty() ? 0 : polygons.size(), 0);
  if (!repeated.empty()) {
    for (size_t i = 0; i < polygons.size(); ++i) {
      const auto key = WindingKey(polygons[i]);
      if (key.second == 0) continue;
      givenBothWays[i] = std::binary_search(bothWays.begin(), bothWays.end(), key.first);
      repeatedFaces[i] = std::binary_search(repeated.begin(), repeated.end(), key.first);
    }
  }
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
  core_io::SoupToMesh(points, polygons, mesh);
  counts.reoriented = *counter;
  for (size_t i = 0; i < counts.reversedFaces.size() && i < givenBothWays.size(); ++i) {
    if (counts.reversedFaces[i] == 0 || givenBothWays[i] == 0) continue;
    counts.reversedFaces[i] = 0;
    --counts.reoriented;
  }
  if (!bothWays.empty() && givenBothWays.size() == mesh.number_of_faces()) {
    counts.givenBothWays = std::move(givenBothWays);
  }
  if (repeatedFaces.size() == mesh.number_of_faces()) counts.repeatedFaces = std::move(repeatedFaces);
  if (mesh.number_of_faces() != counts.reversedFaces.size()) counts.reversedFaces.assign(mesh.number_of_faces(), 0);
}

// Triangles without a repeated corner: built as they are when clean, else
// oriented over the flat edge table, else by the general road.
void BuildTriangles(std::vector<Point>& points, std::vector<Triangle>& triangles, SurfaceMesh& mesh,
                    SoupLoadCounts& counts, bool tryClean = true) {
  if (SplitPartsAtCrowdedEdges(points, triangles)) tryClean = true;
  if (tryClean && BuildIfClean(points, triangles, mesh)) {
    counts.reversedFaces.assign(mesh.number_of_faces(), 0);
    return;
  }
  std::vector<char> flipped;
  if (!triangles.empty() && OrientTriangleSoupFlat(points, triangles, flipped)) {
    const auto turned = static_cast<int32_t>(std::count(flipped.begin(), flipped.end(), char{1}));
    // The soup-to-mesh conversion's own steps (every point a vertex in order,
    // then each triangle by the Euler face insertion) without its room for 2
    // edges per face; a manifold part (turned faces of a solid, the common
    // case) takes the flat build, which gives the same mesh.
    if (!BuildClosedTriangleMesh(points, triangles, mesh, true)) {
      mesh.clear();
      ReserveForTriangles(mesh, points.size(), triangles.size());
      for (const Point& p : points) mesh.add_vertex(p);
      for (const Triangle& t : triangles) {
        const std::array<SurfaceMesh::Vertex_index, 3> corners = {
            SurfaceMesh::Vertex_index(t[0]), SurfaceMesh::Vertex_index(t[1]), SurfaceMesh::Vertex_index(t[2])};
        CGAL::Euler::add_face(corners, mesh);
      }
    }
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

bool IsClosed(const SurfaceMesh& mesh) {
  for (auto h : mesh.halfedges()) {
    if (mesh.is_border(h)) return false;
  }
  return true;
}

// A scanner or exporter that writes every triangle with corners of its own,
// rounded a little differently each time, leaves a soup in which no edge is
// shared. As admesh matches the ends of unconnected edges, corners on edges
// that only one triangle has are merged with such corners within a tolerance
// tied to the part's size (kPartScaleWeld of its box diagonal), each onto
// the lowest-numbered one it reaches; a tolerance at which any triangle
// would lose a corner is halved until none does, down to the readers' own
// (a tenth of the shortest edge, at which the corners of one triangle never
// meet). Corners of edges that two triangles share, a closed part above
// all, are never moved. Points no triangle uses any more are dropped. Also
// counts the edges with more than two triangles. Returns the number of
// corners merged.
// The weld tolerance of open corners as a share of the part's box diagonal
// (1.7 um on a part 35 mm across): well above the rounding of the corners
// a scanner or exporter writes, well below what a printer resolves.
constexpr double kPartScaleWeld = 5e-5;

uint64_t WeldOpenCorners(std::vector<Point>& points, std::vector<Triangle>& triangles, uint64_t& nonManifoldEdges) {
  nonManifoldEdges = 0;
  std::vector<char> open(points.size(), 0);
  ForEachEdge(points.size(), triangles, [&](const uint32_t* run, size_t count) {
    if (count > 2) ++nonManifoldEdges;
    if (count == 1) {
      const Triangle& t = triangles[run[0] / 3];
      open[t[run[0] % 3]] = 1;
      open[t[(run[0] % 3 + 1) % 3]] = 1;
    }
    return true;
  });
  std::vector<uint32_t> openPoints;
  for (size_t i = 0; i < points.size(); ++i) {
    if (open[i]) openPoints.push_back(static_cast<uint32_t>(i));
  }
  if (openPoints.size() < 2) return 0;
  double tolerance = 0.0;
  double diagonal = 0.0;
  {
    CGAL::Bbox_3 box;
    for (const Triangle& t : triangles) {
      for (uint32_t c : t) box += points[c].bbox();
    }
    if (!triangles.empty()) {
      const double dx = box.xmax() - box.xmin(), dy = box.ymax() - box.ymin(), dz = box.zmax() - box.zmin();
      diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    std::vector<core::_Vector3<double>> all(points.size());
    core::ParallelFor(points.size(), 1 << 14, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) all[i] = core::_Vector3<double>(points[i].x(), points[i].y(), points[i].z());
    });
    std::vector<int32_t> corners(3 * triangles.size());
    core::ParallelFor(triangles.size(), 1 << 14, [&](size_t begin, size_t end) {
      for (size_t f = begin; f < end; ++f) {
        for (int k = 0; k < 3; ++k) corners[3 * f + k] = static_cast<int32_t>(triangles[f][k]);
      }
    });
    tolerance = core::ScaleTiedWeldTolerance(all, corners);
  }
  std::vector<core::_Vector3<double>> near(openPoints.size());
  for (size_t i = 0; i < openPoints.size(); ++i) {
    const Point& p = points[openPoints[i]];
    near[i] = core::_Vector3<double>(p.x(), p.y(), p.z());
  }
  std::vector<uint32_t> target(points.size());
  uint64_t merged = 0;
  // Whether the weld at `within` leaves every triangle its three corners
  // (target and merged set for it).
  auto weldAt = [&](double within) {
    const std::vector<int64_t> rep =
        core::WeldRepresentatives(near, core::WeldOptions(core::WeldMode::kWithinTolerance, within));
    for (size_t i = 0; i < points.size(); ++i) target[i] = static_cast<uint32_t>(i);
    merged = 0;
    if (rep.size() != openPoints.size()) return true;
    for (size_t i = 0; i < openPoints.size(); ++i) {
      if (rep[i] < 0) continue;
      target[openPoints[i]] = openPoints[static_cast<size_t>(rep[i])];
      ++merged;
    }
    if (merged == 0) return true;
    const size_t collapsed = core::ParallelReduce(
        triangles.size(), size_t{1} << 14, size_t{0},
        [&](size_t begin, size_t end, size_t sum) {
          for (size_t f = begin; f < end; ++f) {
            const Triangle& t = triangles[f];
            const uint32_t a = target[t[0]], b = target[t[1]], c = target[t[2]];
            if (!IsDegenerateTriangle(t) && (a == b || b == c || a == c)) ++sum;
          }
          return sum;
        },
        std::plus<size_t>());
    return collapsed == 0;
  };
  bool settled = false;
  for (double within = kPartScaleWeld * diagonal; within > tolerance && std::isfinite(within); within *= 0.5) {
    if ((settled = weldAt(within))) break;
  }
  if (!settled) weldAt(tolerance);
  if (merged == 0) return 0;
  constexpr uint32_t kUnused = UINT32_MAX;
  std::vector<uint32_t> number(points.size(), kUnused);
  for (Triangle& t : triangles) {
    for (uint32_t& corner : t) {
      corner = target[corner];
      number[corner] = 0;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (number[i] == kUnused) continue;
    number[i] = static_cast<uint32_t>(kept);
    points[kept++] = points[i];
  }
  points.resize(kept);
  for (Triangle& t : triangles) {
    for (uint32_t& corner : t) corner = number[corner];
  }
  return merged;
}

}  // namespace

bool BuildClosedTriangleMesh(const std::vector<Point>& points, const std::vector<Triangle>& triangles,
                             SurfaceMesh& mesh, bool borders, bool* runTwice) {
  if (runTwice != nullptr) *runTwice = false;
  // Half-edge 3f + k of the soup runs from corner k of triangle f to corner
  // k + 1; its position in that order is the order in which adding the
  // triangles one by one meets the edges.
  const size_t n = points.size();
  const size_t m = triangles.size();
  if (m == 0 || n >= UINT32_MAX / 2 || m >= UINT32_MAX / 6) return false;
  const size_t halfedges = 3 * m;
  constexpr size_t kGrain = 1 << 13;
  constexpr uint32_t kNone = UINT32_MAX;
  using Scratch = std::vector<uint32_t, core::UninitialisedAllocator<uint32_t>>;
  // A first look without memory: corners distinct and in range, and (closed
  // only) the directed edges balanced by their reverses (a sum over a key of
  // each edge against the same sum with every edge turned). A part with a
  // border or a turned face fails here, before any table or mesh memory is
  // touched; the sums are exact (modulo 2^64), so the result does not depend
  // on threads.
  struct Balance {
    uint64_t forward = 0, backward = 0;
    bool sound = true;
  };
  auto key = [](uint32_t a, uint32_t b) { return Mix(Mix(a) ^ (static_cast<uint64_t>(b) << 32 | b)); };
  const Balance balance = core::ParallelReduce(
      m, kGrain, Balance{},
      [&](size_t begin, size_t end, Balance sum) {
        for (size_t f = begin; f < end; ++f) {
          const Triangle& t = triangles[f];
          if (t[0] >= n || t[1] >= n || t[2] >= n || IsDegenerateTriangle(t)) sum.sound = false;
          for (int k = 0; k < 3 && sum.sound; ++k) {
            sum.forward += key(t[k], t[(k + 1) % 3]);
            sum.backward += key(t[(k + 1) % 3], t[k]);
          }
        }
        return sum;
      },
      [](Balance x, const Balance& y) {
        x.forward += y.forward;
        x.backward += y.backward;
        x.sound = x.sound && y.sound;
        return x;
      });
  if (!balance.sound || (!borders && balance.forward != balance.backward)) return false;
  auto from = [&](uint32_t he) { return triangles[he / 3][he % 3]; };
  auto to = [&](uint32_t he) { return triangles[he / 3][(he % 3 + 1) % 3]; };
  auto before = [](uint32_t he) { return he - he % 3 + (he % 3 + 2) % 3; };  // the half-edge ending where he starts
  // The mesh's arrays are sized (most of that time is the first touch of
  // their memory, on one thread) while the connectivity is worked out.
  // Closed, the edges are half the half-edges; a border adds one edge per
  // border half-edge, counted below (the mesh grows to it).
  size_t edges = halfedges / 2;
  SurfaceMesh built;
  // `leavingBorder` (with borders): per point, its soup half-edge with no
  // reverse, where the point's open fan starts; `arrivingBorder` the one
  // where it ends.
  Scratch twin, index, arriving, leavingBorder, arrivingBorder;
  std::atomic<bool> sound{borders || (halfedges % 2) == 0}, twice{false};
  core::RunSideBySide(
      [&] {
        ReserveForTriangles(built, n, m);
        built.resize(static_cast<SurfaceMesh::size_type>(n), static_cast<SurfaceMesh::size_type>(halfedges / 2),
                     static_cast<SurfaceMesh::size_type>(m));
      },
      [&] {
        if (!sound.load()) return;
        // The half-edges leaving each point, with the point each one reaches.
        struct Leaving {
          uint32_t to, he;
        };
        std::vector<uint32_t> start;
        std::vector<Leaving> leaving;
        core::BucketInParallel(
            m, n, kGrain,
            [&](size_t f, auto&& emit) {
              const Triangle& t = triangles[f];
              for (uint32_t k = 0; k < 3; ++k) emit(t[k], Leaving{t[(k + 1) % 3], static_cast<uint32_t>(3 * f + k)});
            },
            start, leaving);
        // Each point's half-edges sorted by the point they reach, so that a
        // reverse is found by binary search: a scan of the whole fan would
        // cost the square of a point's degree (a polygon of 65,536 corners
        // fanned about one of them gives that corner 65,534 half-edges).
        auto byEnd = [](const Leaving& x, const Leaving& y) { return x.to != y.to ? x.to < y.to : x.he < y.he; };
        core::ParallelFor(n, kGrain, [&](size_t begin, size_t end) {
          for (size_t v = begin; v < end; ++v) std::sort(leaving.begin() + start[v], leaving.begin() + start[v + 1], byEnd);
        });
        // The half-edges leaving `a` that reach `b`.
        auto runs = [&](uint32_t a, uint32_t b) {
          const auto first = leaving.begin() + start[a], last = leaving.begin() + start[a + 1];
          const auto low = std::lower_bound(first, last, b, [](const Leaving& x, uint32_t to) { return x.to < to; });
          auto high = low;
          while (high != last && high->to == b) ++high;
          return std::make_pair(low, high);
        };
        // Each half-edge's reverse: exactly one for every half-edge means
        // every directed edge once and every edge with two triangles running
        // it opposite ways. With borders a half-edge may have none (kNone),
        // provided no other triangle runs the same way.
        twin.resize(halfedges);
        core::ParallelFor(halfedges, kGrain, [&](size_t begin, size_t end) {
          for (size_t he = begin; he < end; ++he) {
            const uint32_t a = from(static_cast<uint32_t>(he)), b = to(static_cast<uint32_t>(he));
            const auto reverse = runs(b, a);
            const auto reverses = static_cast<uint32_t>(reverse.second - reverse.first);
            const uint32_t found = reverses > 0 ? (reverse.second - 1)->he : kNone;
            bool refused = reverses > 1 || (reverses == 0 && !borders);
            if (reverses == 0 && !refused) {
              const auto same = runs(a, b);
              refused = same.second - same.first > 1;
            }
            if (refused) {
              // With borders only a directed edge given twice is refused
              // here, whichever chunk finds it first.
              sound.store(false, std::memory_order_relaxed);
              if (borders) twice.store(true, std::memory_order_relaxed);
              return;
            }
            twin[he] = found;
          }
        });
        if (!sound.load()) return;
        // A triangle whose three neighbours are one triangle is given in both
        // windings (a closed shell of two faces); the face by face build
        // takes it, the reading must not.
        core::ParallelFor(m, kGrain, [&](size_t begin, size_t end) {
          for (size_t f = begin; f < end; ++f) {
            const uint32_t g = twin[3 * f] / 3;
            if (twin[3 * f] != kNone && twin[3 * f + 1] / 3 == g && twin[3 * f + 2] / 3 == g) {
              sound.store(false, std::memory_order_relaxed);
              return;
            }
          }
        });
        if (!sound.load()) return;
        // Round each point through its triangles: one fan must hold all of
        // them (two cones meeting at a point are refused). The triangle added
        // last closes the fan, and adding it keeps the vertex's half-edge the
        // one that was open there: the last triangle's half-edge ending at
        // the point.
        // A border point's triangles run as one open fan from its one
        // half-edge without a reverse (two are two fans: refused) to the
        // half-edge arriving without one.
        arriving.resize(n);
        if (borders) {
          leavingBorder.resize(n);
          arrivingBorder.resize(n);
        }
        core::ParallelFor(n, kGrain, [&](size_t begin, size_t end) {
          for (size_t v = begin; v < end; ++v) {
            arriving[v] = kNone;
            const uint32_t degree = start[v + 1] - start[v];
            if (borders) {
              leavingBorder[v] = arrivingBorder[v] = kNone;
              uint32_t open = 0;
              for (uint32_t i = start[v]; i < start[v + 1]; ++i) {
                if (twin[leaving[i].he] != kNone) continue;
                ++open;
                leavingBorder[v] = leaving[i].he;
              }
              if (open > 1) {
                sound.store(false, std::memory_order_relaxed);
                return;
              }
              if (open == 1) {
                uint32_t he = leavingBorder[v], steps = 0;
                for (;;) {
                  const uint32_t in = before(he);
                  if (++steps > degree) break;
                  if (twin[in] == kNone) {
                    arrivingBorder[v] = in;
                    break;
                  }
                  he = twin[in];
                }
                if (steps != degree || arrivingBorder[v] == kNone) {
                  sound.store(false, std::memory_order_relaxed);
                  return;
                }
                continue;
              }
            }
            if (degree == 0) continue;  // a point no triangle uses
            const uint32_t first = leaving[start[v]].he;
            uint32_t he = first, last = kNone;
            uint32_t steps = 0;
            do {
              const uint32_t in = before(he);
              if (last == kNone || in > last) last = in;
              he = twin[in];
              if (he == kNone) break;  // a border arriving at a point with none leaving it
            } while (he != first && ++steps < degree);
            if (he != first || steps + 1 != degree) {
              sound.store(false, std::memory_order_relaxed);
              return;
            }
            arriving[v] = last;
          }
        });
        if (!sound.load()) return;
        leaving = {};  // no longer needed: let it go before the next table
        start = {};
        // Edges numbered as they first occur: half-edge he opens its edge
        // when it comes before its reverse. Counted in fixed blocks, so the
        // numbers do not depend on the threads.
        auto opens = [&](size_t he) { return he < twin[he]; };
        const std::vector<size_t> opened = core::CountBeforeChunks(halfedges, kGrain, opens);
        if (borders) {
          edges = opened.back();
        } else if (opened.back() != edges) {
          sound.store(false);
          return;
        }
        // The mesh's half-edge for each soup half-edge: 2e where it opens
        // edge e, 2e + 1 on its reverse.
        index.resize(halfedges);
        core::ForEachChunk(halfedges, kGrain, [&](size_t begin, size_t end, size_t k) {
          auto edge = static_cast<uint32_t>(opened[k]);
          for (size_t he = begin; he < end; ++he)
            if (opens(he)) index[he] = 2 * edge++;
        });
        core::ParallelFor(halfedges, kGrain, [&](size_t begin, size_t end) {
          for (size_t he = begin; he < end; ++he) {
            if (twin[he] < he) index[he] = index[twin[he]] + 1;
          }
        });
      });
  if (!sound.load()) {
    if (runTwice != nullptr) *runTwice = twice.load();
    return false;
  }
  if (built.num_edges() != edges) {
    built.resize(static_cast<SurfaceMesh::size_type>(n), static_cast<SurfaceMesh::size_type>(edges),
                 static_cast<SurfaceMesh::size_type>(m));
  }
  using V = SurfaceMesh::Vertex_index;
  using H = SurfaceMesh::Halfedge_index;
  using F = SurfaceMesh::Face_index;
  core::ParallelFor(n, kGrain, [&](size_t begin, size_t end) {
    for (size_t v = begin; v < end; ++v) {
      const V vertex(static_cast<SurfaceMesh::size_type>(v));
      built.point(vertex) = points[v];
      if (arriving[v] != kNone) built.set_halfedge(vertex, H(index[arriving[v]]));
      // The border half-edge ending at a border point (the reverse of the
      // one leaving it without a triangle across).
      if (borders && leavingBorder[v] != kNone) built.set_halfedge(vertex, H(index[leavingBorder[v]] + 1));
    }
  });
  core::ParallelFor(m, kGrain, [&](size_t begin, size_t end) {
    for (size_t f = begin; f < end; ++f) {
      const F face(static_cast<SurfaceMesh::size_type>(f));
      for (uint32_t k = 0; k < 3; ++k) {
        const H h(index[3 * f + k]);
        built.set_target(h, V(triangles[f][(k + 1) % 3]));
        built.set_face(h, face);
        built.set_next(h, H(index[3 * f + (k + 1) % 3]));
      }
      built.set_halfedge(face, H(index[3 * f + 2]));
    }
  });
  // Border half-edges: the reverse of a soup half-edge a -> b without a
  // triangle across runs b -> a, with no face, and is followed by the border
  // half-edge leaving a, the reverse of the one arriving at a without a
  // triangle across. Each is the next of exactly one, so the links (and the
  // previous links they set) never collide.
  if (borders && 2 * edges != halfedges) {
    core::ParallelFor(halfedges, kGrain, [&](size_t begin, size_t end) {
      for (size_t he = begin; he < end; ++he) {
        if (twin[he] != kNone) continue;
        const uint32_t a = from(static_cast<uint32_t>(he));
        const H border(index[he] + 1);
        built.set_target(border, V(a));
        built.set_face(border, SurfaceMesh::null_face());
        built.set_next(border, H(index[arrivingBorder[a]] + 1));
      }
    });
  }
  // As emptying the mesh and adding to it would leave it: only the garbage
  // policy is the caller's.
  built.set_recycle_garbage(mesh.does_recycle_garbage());
  mesh = std::move(built);
  return true;
}

Status ReadSurfaceMeshCounted(const std::string& path, SurfaceMesh& mesh, SoupLoadCounts& counts, bool snapToGrid,
                              const std::function<void(const std::vector<Point>&)>& pointsMerged) {
  counts = SoupLoadCounts{};
  std::vector<Point> points;
  std::vector<Triangle> triangles;
  if (const Status code = ReadMergedTriangles(path, points, triangles); code != kOk) return code;
  const size_t before = triangles.size();
  triangles.erase(std::remove_if(triangles.begin(), triangles.end(), IsDegenerateTriangle), triangles.end());
  counts.degenerateDropped = before - triangles.size();
  if (!snapToGrid) {
    if (pointsMerged) pointsMerged(points);
    // A sound closed part, the common case, is built as it is.
    const bool clean = BuildIfClean(points, triangles, mesh);
    if (clean && IsClosed(mesh)) {
      counts.reversedFaces.assign(mesh.number_of_faces(), 0);
      return kOk;
    }
    counts.cornersWelded = WeldOpenCorners(points, triangles, counts.nonManifoldEdges);
    if (counts.cornersWelded == 0 && clean) {
      counts.reversedFaces.assign(mesh.number_of_faces(), 0);
      return kOk;
    }
    const size_t welded = triangles.size();
    triangles.erase(std::remove_if(triangles.begin(), triangles.end(), IsDegenerateTriangle), triangles.end());
    counts.degenerateDropped += welded - triangles.size();
    BuildTriangles(points, triangles, mesh, counts, counts.cornersWelded != 0);
    return kOk;
  }
  SnapToGrid(points);
  std::vector<Polygon> polygons;
  polygons.reserve(triangles.size());
  for (const Triangle& t : triangles) polygons.emplace_back(t.begin(), t.end());
  triangles = {};
  OrientAndBuild(points, polygons, mesh, counts);
  return kOk;
}

void TriangleSoupToMesh(std::vector<Point> points, std::vector<std::array<uint32_t, 3>> triangles, SurfaceMesh& mesh) {
  {
    std::vector<Point> kept;
    MergeEqualPoints(points.size(), [&](size_t i) { return points[i]; }, triangles, kept);
    points = std::move(kept);
  }
  triangles.erase(std::remove_if(triangles.begin(), triangles.end(), IsDegenerateTriangle), triangles.end());
  SoupLoadCounts counts;
  if (triangles.empty()) {
    mesh.clear();
    return;
  }
  BuildTriangles(points, triangles, mesh, counts);
}

int32_t LoadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, bool snapToGrid) {
  SoupLoadCounts counts;
  if (ReadSurfaceMeshCounted(path, mesh, counts, snapToGrid) != 0) return 0;
  return counts.reoriented;
}

}  // namespace model_ops

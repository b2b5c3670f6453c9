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

// BuildClosedTriangleMesh building in `built`, which is moved into `mesh` on
// success (and left an empty mesh). A refused soup leaves `built` sized for
// it, every element as constructed: the room the next build of the same
// part (oriented, or with points split) takes without touching fresh memory.
// `known`, when given, is BalanceOf these triangles.
// A first look at a soup without memory: `sound` when every corner is in
// range and no triangle repeats one, `balanced` when besides the directed
// edges are balanced by their reverses (a sum over a key of each edge against
// the same sum with every edge turned), as they are in a closed part
// consistently wound. A part with a border or a turned face is not balanced;
// the sums are exact (modulo 2^64), so the result does not depend on threads.
struct SoupBalance {
  bool sound = false, balanced = false;
};
SoupBalance BalanceOf(size_t n, const std::vector<Triangle>& triangles);

bool BuildTriangleMeshIn(const std::vector<Point>& points, const std::vector<Triangle>& triangles, SurfaceMesh& mesh,
                         bool borders, bool* runTwice, SurfaceMesh& built, const SoupBalance* known = nullptr);

// The mesh's arrays sized for m triangles over n points as a closed part
// has them (the edges half the half-edges); most of the time is the first
// touch of their memory, on one thread.
void SizeForTriangles(SurfaceMesh& mesh, size_t n, size_t m) {
  ReserveForTriangles(mesh, n, m);
  mesh.resize(static_cast<SurfaceMesh::size_type>(n), static_cast<SurfaceMesh::size_type>(3 * m / 2),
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
bool BuildIfClean(const std::vector<Point>& points, const std::vector<Triangle>& polygons, SurfaceMesh& mesh,
                  SurfaceMesh& room, const SoupBalance* known = nullptr) {
  const size_t m = polygons.size();
  if (m == 0 || points.size() > UINT32_MAX) return false;
  // A manifold part, closed or with borders (the flat build gives the mesh
  // the face by face one would), or anything else, face by face; a directed
  // edge given twice (turned faces) fails that at its second face.
  bool runTwice = false;
  if (!BuildTriangleMeshIn(points, polygons, mesh, true, &runTwice, room, known)) {
    mesh.clear();
    if (runTwice) return false;
    room = SurfaceMesh();  // not kept beside the mesh built face by face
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

// The half-edges of a triangle soup grouped by undirected edge (3p + k runs
// from corner k of triangle p to corner k + 1): per lower end point, its
// half-edges as (upper end << 32 | half-edge), ascending, so that each edge's
// half-edges are one run, in half-edge order. Built once for the passes over
// one soup (the open corners, the crowded edges, the orientation); valid
// while the soup's corners do not change.
class SoupEdges {
 public:
  SoupEdges(size_t pointCount, const std::vector<Triangle>& triangles) {
    const size_t m = triangles.size();
    core::BucketInParallel(
        m, pointCount, kGrain,
        [&](size_t f, auto&& emit) {
          const Triangle& t = triangles[f];
          for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t a = t[k], b = t[(k + 1) % 3];
            emit(std::min(a, b), static_cast<uint64_t>(std::max(a, b)) << 32 | (3 * f + k));
          }
        },
        start_, entries_);
    core::ParallelFor(pointCount, kGrain, [&](size_t begin, size_t end) {
      for (size_t v = begin; v < end; ++v) std::sort(entries_.begin() + start_[v], entries_.begin() + start_[v + 1]);
    });
    struct Most {
      size_t onOneEdge = 0;
      bool twice = false;
    };
    const Most most = core::ParallelReduce(
        pointCount, kGrain, Most{},
        [&](size_t begin, size_t end, Most sum) {
          ForRunsOf(begin, end, [&](const uint64_t* run, size_t count) {
            sum.onOneEdge = std::max(sum.onOneEdge, count);
            if (count > 1 && !sum.twice) {
              // Half-edges leaving the lower end run one way, the rest the other.
              size_t fromLow = 0;
              for (size_t i = 0; i < count; ++i) {
                const uint32_t he = HalfEdge(run[i]);
                const Triangle& t = triangles[he / 3];
                fromLow += t[he % 3] < t[(he % 3 + 1) % 3] ? 1 : 0;
              }
              sum.twice = fromLow > 1 || count - fromLow > 1;
            }
            return true;
          });
          return sum;
        },
        [](Most x, const Most& y) {
          x.onOneEdge = std::max(x.onOneEdge, y.onOneEdge);
          x.twice = x.twice || y.twice;
          return x;
        });
    most_ = most.onOneEdge;
    twice_ = most.twice;
  }

  static uint32_t HalfEdge(uint64_t entry) { return static_cast<uint32_t>(entry); }

  // The most half-edges on one edge.
  size_t MostOnOneEdge() const { return most_; }

  // Whether some directed edge is run by more than one triangle (a turned
  // face beside its neighbours, or a triangle given twice).
  bool RunsAnEdgeTwice() const { return twice_; }

  // onEdge(run, count) for every edge in the order of its lower, then upper
  // end point, stopping (and returning false) as soon as onEdge does.
  template <typename OnEdge>
  bool ForEach(OnEdge&& onEdge) const {
    return ForRunsOf(0, start_.size() - 1, onEdge);
  }

  // onEdge(run, count) for every edge, the lower end points in fixed chunks
  // on any thread (onEdge must only touch what its edge owns); false when
  // onEdge returned false for some edge.
  template <typename OnEdge>
  bool ForEachInParallel(const OnEdge& onEdge) const {
    std::atomic<bool> all{true};
    core::ParallelFor(start_.size() - 1, kGrain, [&](size_t begin, size_t end) {
      if (!all.load(std::memory_order_relaxed)) return;
      if (!ForRunsOf(begin, end, onEdge)) all.store(false, std::memory_order_relaxed);
    });
    return all.load();
  }

 private:
  static constexpr size_t kGrain = 1 << 12;

  template <typename OnEdge>
  bool ForRunsOf(size_t fromPoint, size_t toPoint, OnEdge&& onEdge) const {
    const uint64_t* entries = entries_.data();
    for (size_t v = fromPoint; v < toPoint; ++v) {
      const uint64_t* end = entries + start_[v + 1];
      for (const uint64_t* run = entries + start_[v]; run != end;) {
        const uint64_t* stop = run + 1;
        while (stop != end && (*stop >> 32) == (*run >> 32)) ++stop;
        if (!onEdge(run, static_cast<size_t>(stop - run))) return false;
        run = stop;
      }
    }
    return true;
  }

  std::vector<uint32_t> start_;
  std::vector<uint64_t> entries_;
  size_t most_ = 0;
  bool twice_ = false;
};

bool OrientOverEdges(std::vector<Point>& points, std::vector<Triangle>& triangles, std::vector<char>& flipped,
                     const SoupEdges& edges);


}  // namespace

// The walk is the one of core_io::OrientPolygonSoup (from the lowest
// unreached triangle, the triangle across each edge is turned to match the
// one reached first); with at most two triangles on an edge and no conflict
// its result does not depend on the order of the walk, so it is the same.
// The fans are those its duplication of singular vertices walks: with every
// edge of two triangles running opposite ways once oriented, a fan is the set
// of corners on the point joined across shared edges.
bool OrientTriangleSoupFlat(std::vector<Point>& points, std::vector<Triangle>& triangles, std::vector<char>& flipped) {
  if (3 * triangles.size() >= UINT32_MAX) return false;
  const SoupEdges edges(points.size(), triangles);
  return OrientOverEdges(points, triangles, flipped, edges);
}

namespace {

bool OrientOverEdges(std::vector<Point>& points, std::vector<Triangle>& triangles, std::vector<char>& flipped,
                     const SoupEdges& edges) {
  const size_t pointCount = points.size();
  const size_t m = triangles.size();
  const size_t halfedges = 3 * m;
  if (halfedges >= UINT32_MAX) return false;
  constexpr uint32_t kNone = UINT32_MAX;
  constexpr size_t kGrain = 1 << 14;
  // The half-edge across each half-edge; more than two on one edge is left
  // to the general orientation.
  if (edges.MostOnOneEdge() > 2) return false;
  std::vector<uint32_t, core::UninitialisedAllocator<uint32_t>> across(halfedges);
  core::ParallelFor(halfedges, kGrain, [&](size_t begin, size_t end) {
    std::fill(across.begin() + begin, across.begin() + end, kNone);
  });
  edges.ForEachInParallel([&](const uint64_t* run, size_t count) {
    if (count == 2) {
      across[SoupEdges::HalfEdge(run[0])] = SoupEdges::HalfEdge(run[1]);
      across[SoupEdges::HalfEdge(run[1])] = SoupEdges::HalfEdge(run[0]);
    }
    return true;
  });
  // A triangle whose three edges all lead to one other triangle repeats it.
  const bool repeats = core::ParallelReduce(
      m, kGrain, false,
      [&](size_t begin, size_t end, bool found) {
        for (size_t p = begin; p < end && !found; ++p) {
          const uint32_t q = across[3 * p] / 3;
          found = across[3 * p] != kNone && across[3 * p + 1] != kNone && across[3 * p + 2] != kNone &&
                  across[3 * p + 1] / 3 == q && across[3 * p + 2] / 3 == q;
        }
        return found;
      },
      [](bool x, bool y) { return x || y; });
  if (repeats) return false;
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
  // whose corners fall in more than one fan is split. Mostly a point has one
  // fan, which a walk round it from its lowest corner shows by meeting all of
  // its corners (each point on its own, in parallel); only the others are
  // taken apart fan by fan.
  std::vector<uint32_t> degree(pointCount, 0), lowest(pointCount, kNone);
  for (uint32_t c = 0; c < halfedges; ++c) {
    const uint32_t v = triangles[c / 3][c % 3];
    if (degree[v]++ == 0) lowest[v] = c;
  }
  auto cornerAt = [&](uint32_t p, uint32_t v) {
    const Triangle& t = triangles[p];
    return 3 * p + (t[0] == v ? 0u : t[1] == v ? 1u : 2u);
  };
  // The half-edges of a corner's triangle at its point: leaving the point
  // and arriving at it.
  auto leaving = [](uint32_t c) { return c; };
  auto arriving = [](uint32_t c) { return c - c % 3 + (c % 3 + 2) % 3; };
  std::vector<uint8_t> severalFans(pointCount, 0);
  const size_t splitPoints = core::ParallelReduce(
      pointCount, kGrain, size_t{0},
      [&](size_t begin, size_t end, size_t sum) {
        for (size_t v = begin; v < end; ++v) {
          if (degree[v] == 0) continue;
          const uint32_t start = lowest[v];
          uint32_t met = 1;
          bool closed = false;
          for (const uint32_t first : {leaving(start), arriving(start)}) {
            for (uint32_t he = first; met <= degree[v];) {
              const uint32_t o = across[he];
              if (o == kNone) break;
              const uint32_t c = cornerAt(o / 3, static_cast<uint32_t>(v));
              if (c == start) {
                closed = true;
                break;
              }
              ++met;
              he = o == leaving(c) ? arriving(c) : leaving(c);
            }
            if (closed) break;
          }
          if (met != degree[v]) {
            severalFans[v] = 1;
            ++sum;
          }
        }
        return sum;
      },
      std::plus<size_t>());
  degree = {};
  lowest = {};
  if (splitPoints != 0) {
    // The corners of those points, by point, then corner.
    std::vector<std::pair<uint32_t, uint32_t>> corners;
    for (uint32_t c = 0; c < halfedges; ++c) {
      const uint32_t v = triangles[c / 3][c % 3];
      if (severalFans[v] != 0) corners.emplace_back(v, c);
    }
    std::sort(corners.begin(), corners.end());
    // Per corner there, its fan's place among its point's fans (0: the
    // first); a fan is named by its lowest corner, so a point's fans come in
    // the order of their lowest triangle, the order in which the general
    // road's walk over each point's triangles finds them.
    std::vector<uint32_t> fanOf(corners.size());
    std::vector<uint32_t> parent;
    size_t copies = 0;
    for (size_t from = 0; from < corners.size();) {
      const uint32_t v = corners[from].first;
      size_t to = from;
      while (to < corners.size() && corners[to].first == v) ++to;
      const auto count = static_cast<uint32_t>(to - from);
      auto placeOf = [&](uint32_t c) {
        return static_cast<uint32_t>(
            std::lower_bound(corners.begin() + from, corners.begin() + to, std::make_pair(v, c)) -
            corners.begin() - from);
      };
      parent.resize(count);
      for (uint32_t i = 0; i < count; ++i) parent[i] = i;
      auto find = [&](uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
      };
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = corners[from + i].second;
        for (const uint32_t he : {leaving(c), arriving(c)}) {
          if (across[he] == kNone) continue;
          uint32_t x = find(i), y = find(placeOf(cornerAt(across[he] / 3, v)));
          if (x == y) continue;
          if (y < x) std::swap(x, y);
          parent[y] = x;  // the lowest corner names the fan
        }
      }
      uint32_t fans = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t root = find(i);
        fanOf[from + i] = root == i ? fans++ : fanOf[from + root];
      }
      copies += fans - 1;
      from = to;
    }
    if (pointCount + copies >= UINT32_MAX / 2) {
      flipped.clear();
      return false;
    }
    // A point's first fan keeps it; each later one gets a copy, numbered
    // after the points in the order of the point, then of the fan (the
    // general road appends them so).
    points.reserve(pointCount + copies);
    uint32_t firstCopy = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
      const auto [v, c] = corners[i];
      if (i == 0 || corners[i - 1].first != v) firstCopy = static_cast<uint32_t>(points.size());
      if (fanOf[i] == 0) continue;
      const uint32_t copy = firstCopy + fanOf[i] - 1;
      if (copy == points.size()) points.push_back(points[v]);
      triangles[c / 3][c % 3] = copy;
    }
  }
  core::ParallelFor(m, kGrain, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      if (flipped[p] != 0) std::reverse(triangles[p].begin(), triangles[p].end());
    }
  });
  return true;
}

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
bool SplitPartsAtCrowdedEdges(std::vector<Point>& points, std::vector<Triangle>& triangles, const SoupEdges& edges) {
  const size_t m = triangles.size();
  if (3 * m >= UINT32_MAX || edges.MostOnOneEdge() <= 2) return false;
  core::DisjointSets sets(m);
  auto find = [&](uint32_t f) { return sets.Find(f); };
  auto join = [&](uint32_t a, uint32_t b) { sets.Join(a, b); };
  bool crowded = false;
  std::vector<uint32_t> order;
  auto he = [](uint64_t entry) { return SoupEdges::HalfEdge(entry); };
  const bool paired = edges.ForEach([&](const uint64_t* run, size_t count) {
    if (count <= 2) {
      if (count == 2) join(he(run[0]) / 3, he(run[1]) / 3);
      return true;
    }
    crowded = true;
    if (count % 2 != 0) return false;
    const uint32_t first = he(run[0]);
    const Triangle& t0 = triangles[first / 3];
    const uint32_t a = std::min(t0[first % 3], t0[(first % 3 + 1) % 3]);
    const uint32_t b = std::max(t0[first % 3], t0[(first % 3 + 1) % 3]);
    auto forward = [&](uint32_t he) { return triangles[he / 3][he % 3] == a; };
    auto apex = [&](uint32_t he) { return points[triangles[he / 3][(he % 3 + 2) % 3]]; };
    const Point& pa = points[a];
    const Point& pb = points[b];
    const Point ref = apex(first);
    if (CGAL::collinear(pa, pb, ref)) return false;
    // 0 for angles in [0, pi) from the reference side, 1 for [pi, 2 pi).
    auto half = [&](const Point& c) {
      const CGAL::Orientation o = CGAL::orientation(pa, pb, ref, c);
      if (o == CGAL::POSITIVE) return 0;
      if (o == CGAL::NEGATIVE) return 1;
      return CGAL::coplanar_orientation(pa, pb, ref, c) == CGAL::POSITIVE ? 0 : 1;
    };
    order.resize(count);
    for (size_t i = 0; i < count; ++i) {
      order[i] = he(run[i]);
      if (CGAL::collinear(pa, pb, apex(order[i]))) return false;
    }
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
// oriented over the flat edge table, else by the general road. `edges`, when
// given, is the table of these triangles; `room` is a mesh sized by a refused
// build of the same part, or empty.
void BuildTriangles(std::vector<Point>& points, std::vector<Triangle>& triangles, SurfaceMesh& mesh,
                    SoupLoadCounts& counts, bool tryClean, std::unique_ptr<SoupEdges> edges, SurfaceMesh& room) {
  const bool indexable = 3 * triangles.size() < UINT32_MAX;
  if (indexable && edges == nullptr) edges = std::make_unique<SoupEdges>(points.size(), triangles);
  if (indexable && SplitPartsAtCrowdedEdges(points, triangles, *edges)) {
    tryClean = true;
    edges.reset();  // the corners moved
  }
  if (tryClean && BuildIfClean(points, triangles, mesh, room)) {
    counts.reversedFaces.assign(mesh.number_of_faces(), 0);
    return;
  }
  std::vector<char> flipped;
  if (indexable && edges == nullptr) edges = std::make_unique<SoupEdges>(points.size(), triangles);
  const bool oriented = indexable && !triangles.empty() && OrientOverEdges(points, triangles, flipped, *edges);
  edges.reset();
  if (oriented) {
    const auto turned = static_cast<int32_t>(std::count(flipped.begin(), flipped.end(), char{1}));
    // The soup-to-mesh conversion's own steps (every point a vertex in order,
    // then each triangle by the Euler face insertion) without its room for 2
    // edges per face; a manifold part (turned faces of a solid, the common
    // case) takes the flat build, which gives the same mesh.
    if (!BuildTriangleMeshIn(points, triangles, mesh, true, nullptr, room)) {
      room = SurfaceMesh();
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
  room = SurfaceMesh();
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

uint64_t WeldOpenCorners(std::vector<Point>& points, std::vector<Triangle>& triangles, uint64_t& nonManifoldEdges,
                         const SoupEdges& edges) {
  std::vector<std::atomic<uint8_t>> open(points.size());
  std::atomic<uint64_t> crowded{0};
  edges.ForEachInParallel([&](const uint64_t* run, size_t count) {
    if (count > 2) crowded.fetch_add(1, std::memory_order_relaxed);
    if (count == 1) {
      const uint32_t he = SoupEdges::HalfEdge(run[0]);
      const Triangle& t = triangles[he / 3];
      open[t[he % 3]].store(1, std::memory_order_relaxed);
      open[t[(he % 3 + 1) % 3]].store(1, std::memory_order_relaxed);
    }
    return true;
  });
  nonManifoldEdges = crowded.load();
  std::vector<uint32_t> openPoints;
  for (size_t i = 0; i < points.size(); ++i) {
    if (open[i].load(std::memory_order_relaxed) != 0) openPoints.push_back(static_cast<uint32_t>(i));
  }
  std::vector<std::atomic<uint8_t>>().swap(open);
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
  SurfaceMesh room;
  return BuildTriangleMeshIn(points, triangles, mesh, borders, runTwice, room);
}

namespace {

SoupBalance BalanceOf(size_t n, const std::vector<Triangle>& triangles) {
  struct Sums {
    uint64_t forward = 0, backward = 0;
    bool sound = true;
  };
  auto key = [](uint32_t a, uint32_t b) { return Mix(Mix(a) ^ (static_cast<uint64_t>(b) << 32 | b)); };
  const Sums sums = core::ParallelReduce(
      triangles.size(), size_t{1} << 13, Sums{},
      [&](size_t begin, size_t end, Sums sum) {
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
      [](Sums x, const Sums& y) {
        x.forward += y.forward;
        x.backward += y.backward;
        x.sound = x.sound && y.sound;
        return x;
      });
  return SoupBalance{sums.sound, sums.sound && sums.forward == sums.backward};
}

bool BuildTriangleMeshIn(const std::vector<Point>& points, const std::vector<Triangle>& triangles, SurfaceMesh& mesh,
                         bool borders, bool* runTwice, SurfaceMesh& built, const SoupBalance* known) {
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
  const SoupBalance balance = known != nullptr ? *known : BalanceOf(n, triangles);
  if (!balance.sound || (!borders && !balance.balanced)) return false;
  auto from = [&](uint32_t he) { return triangles[he / 3][he % 3]; };
  auto to = [&](uint32_t he) { return triangles[he / 3][(he % 3 + 1) % 3]; };
  auto before = [](uint32_t he) { return he - he % 3 + (he % 3 + 2) % 3; };  // the half-edge ending where he starts
  // The mesh's arrays are sized (most of that time is the first touch of
  // their memory, on one thread) while the connectivity is worked out.
  // Closed, the edges are half the half-edges; a border adds one edge per
  // border half-edge, counted below (the mesh grows to it).
  size_t edges = halfedges / 2;
  // `leavingBorder` (with borders): per point, its soup half-edge with no
  // reverse, where the point's open fan starts; `arrivingBorder` the one
  // where it ends.
  Scratch twin, index, arriving, leavingBorder, arrivingBorder;
  std::atomic<bool> sound{borders || (halfedges % 2) == 0}, twice{false};
  core::RunSideBySide(
      [&] { SizeForTriangles(built, n, m); },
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
  built = SurfaceMesh();  // a moved-from mesh is no room for another build
  return true;
}

}  // namespace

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
    // A sound closed part, the common case, is built as it is. A refused
    // build leaves its sized arrays in `room` for the build after the
    // orientation.
    SurfaceMesh room;
    // A part with a border or a turned face needs the edge table below in
    // any case; when it shows a directed edge run twice, the flat build would
    // refuse the part only after its tables and the mesh's arrays were made.
    // The next flat build takes the room whichever way the part goes, so its
    // edges and faces are sized meanwhile; its vertices wait for the build,
    // which knows how many the orientation's split adds (growing them past
    // the room would leave twice the room they need).
    const SoupBalance balance = BalanceOf(points.size(), triangles);
    std::unique_ptr<SoupEdges> edges;
    if (balance.sound && !balance.balanced && points.size() < UINT32_MAX / 2 &&
        triangles.size() < UINT32_MAX / 6) {
      core::RunSideBySide([&] { SizeForTriangles(room, 0, triangles.size()); },
                          [&] { edges = std::make_unique<SoupEdges>(points.size(), triangles); });
    }
    bool clean = false;
    if (edges != nullptr && edges->RunsAnEdgeTwice()) {
      mesh.clear();
    } else {
      clean = BuildIfClean(points, triangles, mesh, room, &balance);
    }
    if (clean && IsClosed(mesh)) {
      counts.reversedFaces.assign(mesh.number_of_faces(), 0);
      return kOk;
    }
    if (edges == nullptr) edges = std::make_unique<SoupEdges>(points.size(), triangles);
    counts.cornersWelded = WeldOpenCorners(points, triangles, counts.nonManifoldEdges, *edges);
    if (counts.cornersWelded == 0 && clean) {
      counts.reversedFaces.assign(mesh.number_of_faces(), 0);
      return kOk;
    }
    if (counts.cornersWelded != 0) {
      edges.reset();  // the corners moved
      const size_t welded = triangles.size();
      triangles.erase(std::remove_if(triangles.begin(), triangles.end(), IsDegenerateTriangle), triangles.end());
      counts.degenerateDropped += welded - triangles.size();
    }
    BuildTriangles(points, triangles, mesh, counts, counts.cornersWelded != 0, std::move(edges), room);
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
  SurfaceMesh room;
  BuildTriangles(points, triangles, mesh, counts, true, nullptr, room);
}

int32_t LoadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, bool snapToGrid) {
  SoupLoadCounts counts;
  if (ReadSurfaceMeshCounted(path, mesh, counts, snapToGrid) != 0) return 0;
  return counts.reoriented;
}

}  // namespace model_ops

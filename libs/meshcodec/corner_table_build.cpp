// Draco builds a corner table for every mesh it encodes, on one thread, and the
// three steps of CornerTable::Init were about a quarter of writing a support
// mesh. libdraco.so reaches these member functions through its dynamic symbol
// table, so the definitions here serve every call in a process that loads this
// library first (as with the entropy estimate).
//
// Each step leaves exactly the table Draco's own leaves, because the Edgebreaker
// output depends on it:
//  - opposite corners: a half-edge pairs with the earliest still unpaired
//    half-edge of the same edge running the other way whose face's third vertex
//    differs; same-direction half-edges never pair. That rule only involves the
//    half-edges of one edge, so edges are grouped by their lower vertex and the
//    groups are paired in parallel, each in corner order.
//  - non-manifold edges: the library's sweep changes nothing unless some vertex
//    fan (the corners one vertex reaches by swinging) meets one neighbour
//    vertex twice. The fans are checked in parallel; only if one does is the
//    order-dependent sweep run, as the library runs it.
//  - vertex corners: a vertex's first fan is the one holding its lowest corner,
//    and every further fan becomes a new vertex numbered in the order of the
//    fans' lowest corners. First fans are walked in parallel, the rest in corner
//    order.
// The parallel paths rely on the table being what the opposite-corner step
// leaves (every link mutual, joining reversed copies of one edge, no link on a
// degenerate face); a table that is not gets the sequential definitions.

#include <draco/mesh/corner_table.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

static_assert(sizeof(draco::VertexIndex) == sizeof(uint32_t) && sizeof(draco::CornerIndex) == sizeof(uint32_t),
              "index types are read as their 32-bit values");

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Faces or vertices per task: below a few thousand the scheduling costs more
// than the work.
constexpr uint32_t kFaceGrain = 8192;
constexpr uint32_t kVertexGrain = 4096;

inline uint32_t NextCorner(uint32_t c) { return c % 3 == 2 ? c - 2 : c + 1; }
inline uint32_t PrevCorner(uint32_t c) { return c % 3 == 0 ? c + 2 : c - 1; }

inline bool Degenerate(const uint32_t *map, uint32_t f) {
  const uint32_t a = map[3 * f], b = map[3 * f + 1], c = map[3 * f + 2];
  return a == b || a == c || b == c;
}

// Read-only view of a table's corner-to-vertex and opposite arrays.
struct Links {
  const uint32_t *map;
  const uint32_t *opp;
  uint32_t num_corners;

  uint32_t SwingLeft(uint32_t c) const {
    const uint32_t o = opp[NextCorner(c)];
    return o == kNone ? kNone : NextCorner(o);
  }
  uint32_t SwingRight(uint32_t c) const {
    const uint32_t o = opp[PrevCorner(c)];
    return o == kNone ? kNone : PrevCorner(o);
  }
  // The same swings from corner x of vertex v, checking the link crossed: it
  // must be mutual and join the two reversed half-edges of one edge, as pairing
  // leaves it. kNone at an open edge; *bad set (and kNone) on any other link.
  // Checked swings never leave v, and left and right undo each other.
  uint32_t CheckedLeft(uint32_t x, uint32_t v, bool *bad) const {
    const uint32_t n = NextCorner(x), o = opp[n];
    if (o == kNone) return kNone;
    if (o >= num_corners || opp[o] != n || map[NextCorner(o)] != v || map[PrevCorner(o)] != map[NextCorner(n)]) {
      *bad = true;
      return kNone;
    }
    return NextCorner(o);
  }
  uint32_t CheckedRight(uint32_t x, uint32_t v, bool *bad) const {
    const uint32_t p = PrevCorner(x), o = opp[p];
    if (o == kNone) return kNone;
    if (o >= num_corners || opp[o] != p || map[PrevCorner(o)] != v || map[NextCorner(o)] != map[NextCorner(x)]) {
      *bad = true;
      return kNone;
    }
    return PrevCorner(o);
  }
};

struct FaceScan {
  bool ok = true;            // degenerate faces carry no link, vertices below the bound
  uint32_t max_vertex = 0;   // largest vertex of a non-degenerate face
  uint32_t fan_corners = 0;  // corners of non-degenerate faces
};

FaceScan ScanFaces(const Links &t, uint32_t vertex_bound) {
  return tbb::parallel_reduce(
      tbb::blocked_range<uint32_t>(0, t.num_corners / 3, kFaceGrain), FaceScan{},
      [&](const tbb::blocked_range<uint32_t> &r, FaceScan a) {
        for (uint32_t f = r.begin(); f != r.end(); ++f) {
          const uint32_t *v = t.map + 3 * f;
          if (Degenerate(t.map, f)) {
            a.ok &= t.opp[3 * f] == kNone && t.opp[3 * f + 1] == kNone && t.opp[3 * f + 2] == kNone;
            continue;
          }
          a.fan_corners += 3;
          const uint32_t high = std::max(v[0], std::max(v[1], v[2]));
          a.max_vertex = std::max(a.max_vertex, high);
          a.ok &= high < vertex_bound;
        }
        return a;
      },
      [](FaceScan a, const FaceScan &b) {
        a.ok &= b.ok;
        a.max_vertex = std::max(a.max_vertex, b.max_vertex);
        a.fan_corners += b.fan_corners;
        return a;
      });
}

// For every vertex its lowest corner on a non-degenerate face (kNone if none).
// Every such vertex must be below num_vertices.
std::unique_ptr<uint32_t[]> LowestCorners(const Links &t, uint32_t num_vertices) {
  std::unique_ptr<uint32_t[]> lowest(new uint32_t[num_vertices]);
  std::fill_n(lowest.get(), num_vertices, kNone);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, t.num_corners / 3, kFaceGrain),
                    [&](const tbb::blocked_range<uint32_t> &r) {
                      for (uint32_t f = r.begin(); f != r.end(); ++f) {
                        if (Degenerate(t.map, f)) continue;
                        for (uint32_t c = 3 * f; c < 3 * f + 3; ++c) {
                          uint32_t *slot = &lowest[t.map[c]];
                          uint32_t seen = __atomic_load_n(slot, __ATOMIC_RELAXED);
                          while (c < seen && !__atomic_compare_exchange_n(slot, &seen, c, true, __ATOMIC_RELAXED,
                                                                         __ATOMIC_RELAXED)) {
                          }
                        }
                      }
                    });
  return lowest;
}

struct Fan {
  uint32_t leftmost = kNone;  // left-most corner; for a closed fan the one whose left swing is the start
  bool open = false;
  uint32_t size = 0;
};

// Walks the fan of corner c with checked swings, left from c and then, if it
// opens, right from c; marks its corners in visited and passes each to visit.
// False on a link pairing cannot have left.
template <typename Visit>
bool WalkFan(const Links &t, uint32_t c, uint8_t *visited, Visit &&visit, Fan *fan) {
  const uint32_t v = t.map[c];
  bool bad = false;
  uint32_t at = c;
  while (true) {
    visited[at] = 1;
    visit(at);
    ++fan->size;
    fan->leftmost = at;
    at = t.CheckedLeft(at, v, &bad);
    if (at == kNone || at == c) break;
  }
  if (bad) return false;
  if (at == kNone) {
    fan->open = true;
    for (at = t.CheckedRight(c, v, &bad); at != kNone; at = t.CheckedRight(at, v, &bad)) {
      visited[at] = 1;
      visit(at);
      ++fan->size;
    }
  }
  return !bad;
}

// Whether the fan of corner c meets one neighbour vertex twice: the far ends of
// its edges, which for an open fan include the left edge of its left-most
// corner. The library's edge sweep changes a fan only if it does. Sets *bad on
// a link pairing cannot have left.
bool FanRepeatsNeighbour(const Links &t, uint32_t c, uint8_t *visited, uint32_t *size, bool *bad) {
  uint32_t local[16];
  std::vector<uint32_t> spill;
  uint32_t count = 0;
  auto add = [&](uint32_t v) {
    if (count < 16) {
      local[count] = v;
    } else {
      if (count == 16) spill.assign(local, local + 16);
      spill.push_back(v);
    }
    ++count;
  };
  Fan fan;
  if (!WalkFan(t, c, visited, [&](uint32_t x) { add(t.map[NextCorner(x)]); }, &fan)) {
    *bad = true;
    return false;
  }
  if (fan.open) add(t.map[PrevCorner(fan.leftmost)]);
  *size += fan.size;
  if (count <= 16) {
    for (uint32_t i = 1; i < count; ++i) {
      for (uint32_t j = 0; j < i; ++j) {
        if (local[i] == local[j]) return true;
      }
    }
    return false;
  }
  std::sort(spill.begin(), spill.end());
  return std::adjacent_find(spill.begin(), spill.end()) != spill.end();
}

}  // namespace

namespace draco {

__attribute__((visibility("default"))) bool CornerTable::ComputeOppositeCorners(int *num_vertices) {
  if (num_vertices == nullptr) return false;
  opposite_corners_.resize(num_corners(), kInvalidCornerIndex);
  const uint32_t n = static_cast<uint32_t>(num_corners());
  if (n == 0) {
    *num_vertices = 0;
    return true;
  }
  const uint32_t *map = reinterpret_cast<const uint32_t *>(corner_to_vertex_map_.data());
  uint32_t *opp = reinterpret_cast<uint32_t *>(&opposite_corners_[CornerIndex(0)]);
  const uint32_t num_faces = n / 3;

  // The vertex count is one past the largest vertex of any face, degenerate
  // ones included; half-edges of degenerate faces take no part.
  struct Scan {
    uint32_t max = 0;
    uint32_t degenerate = 0;
    uint32_t half_edges = 0;
  };
  const Scan scan = tbb::parallel_reduce(
      tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain), Scan{},
      [&](const tbb::blocked_range<uint32_t> &r, Scan s) {
        for (uint32_t f = r.begin(); f != r.end(); ++f) {
          for (uint32_t c = 3 * f; c < 3 * f + 3; ++c) s.max = std::max(s.max, map[c]);
          if (Degenerate(map, f)) {
            ++s.degenerate;
          } else {
            s.half_edges += 3;
          }
        }
        return s;
      },
      [](Scan a, const Scan &b) {
        a.max = std::max(a.max, b.max);
        a.degenerate += b.degenerate;
        a.half_edges += b.half_edges;
        return a;
      });
  // A vertex index this large cannot index a vertex array.
  if (scan.max >= static_cast<uint32_t>(std::numeric_limits<int>::max())) return false;
  const uint32_t nv = scan.max + 1;
  num_degenerated_faces_ += static_cast<int>(scan.degenerate);

  // Half-edges bucketed by the lower vertex of their edge. Each entry holds the
  // higher vertex in its top 32 bits, then the corner opposite the half-edge and
  // one bit set when the half-edge runs from the higher vertex to the lower:
  // sorting a bucket groups an edge's half-edges in corner order.
  std::unique_ptr<uint32_t[]> bucket_end(new uint32_t[nv]());
  std::unique_ptr<uint64_t[]> entries(new uint64_t[scan.half_edges]);
  auto for_each_half_edge = [&](auto &&visit) {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain),
                      [&](const tbb::blocked_range<uint32_t> &r) {
                        for (uint32_t f = r.begin(); f != r.end(); ++f) {
                          if (Degenerate(map, f)) continue;
                          for (uint32_t c = 3 * f; c < 3 * f + 3; ++c) {
                            const uint32_t source = map[NextCorner(c)], sink = map[PrevCorner(c)];
                            visit(c, source, sink);
                          }
                        }
                      });
  };
  for_each_half_edge([&](uint32_t, uint32_t source, uint32_t sink) {
    __atomic_fetch_add(&bucket_end[std::min(source, sink)], 1u, __ATOMIC_RELAXED);
  });
  uint32_t offset = 0;
  for (uint32_t v = 0; v < nv; ++v) {
    const uint32_t count = bucket_end[v];
    bucket_end[v] = offset;
    offset += count;
  }
  // Filling advances each bucket's start to its end.
  for_each_half_edge([&](uint32_t c, uint32_t source, uint32_t sink) {
    const bool down = source > sink;
    const uint32_t low = down ? sink : source, high = down ? source : sink;
    const uint32_t slot = __atomic_fetch_add(&bucket_end[low], 1u, __ATOMIC_RELAXED);
    entries[slot] = (static_cast<uint64_t>(high) << 32) | (static_cast<uint64_t>(c) << 1) | (down ? 1u : 0u);
  });

  auto corner_of = [](uint64_t e) { return static_cast<uint32_t>(e) >> 1; };
  auto high_of = [](uint64_t e) { return static_cast<uint32_t>(e >> 32); };
  // Pairs the half-edges of one edge, given in corner order: each takes the
  // earliest unpaired one running the other way whose face has another third
  // vertex.
  auto pair_edge = [&](uint64_t *run, uint32_t length) {
    if (length == 2) {
      const uint32_t a = corner_of(run[0]), b = corner_of(run[1]);
      if (((run[0] ^ run[1]) & 1u) != 0 && map[a] != map[b]) {
        opp[a] = b;
        opp[b] = a;
      }
      return;
    }
    std::vector<bool> paired(length, false);
    for (uint32_t i = 1; i < length; ++i) {
      const uint32_t c = corner_of(run[i]);
      for (uint32_t j = 0; j < i; ++j) {
        if (paired[j] || ((run[i] ^ run[j]) & 1u) == 0) continue;
        const uint32_t other = corner_of(run[j]);
        if (map[other] == map[c]) continue;
        opp[c] = other;
        opp[other] = c;
        paired[i] = paired[j] = true;
        break;
      }
    }
  };
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, nv, kVertexGrain), [&](const tbb::blocked_range<uint32_t> &r) {
    for (uint32_t v = r.begin(); v != r.end(); ++v) {
      uint64_t *begin = entries.get() + (v == 0 ? 0 : bucket_end[v - 1]);
      uint64_t *end = entries.get() + bucket_end[v];
      if (end - begin < 2) continue;
      if (end - begin <= 16) {
        for (uint64_t *i = begin + 1; i < end; ++i) {
          const uint64_t e = *i;
          uint64_t *j = i;
          for (; j > begin && *(j - 1) > e; --j) *j = *(j - 1);
          *j = e;
        }
      } else {
        std::sort(begin, end);
      }
      for (uint64_t *run = begin; run < end;) {
        uint64_t *stop = run + 1;
        while (stop < end && high_of(*stop) == high_of(*run)) ++stop;
        if (stop - run > 1) pair_edge(run, static_cast<uint32_t>(stop - run));
        run = stop;
      }
    }
  });
  *num_vertices = static_cast<int>(nv);
  return true;
}

__attribute__((visibility("default"))) bool CornerTable::BreakNonManifoldEdges() {
  const uint32_t n = static_cast<uint32_t>(num_corners());
  if (n == 0) return true;
  const Links t{reinterpret_cast<const uint32_t *>(corner_to_vertex_map_.data()),
                reinterpret_cast<const uint32_t *>(opposite_corners_.data()), n};
  const FaceScan scan = ScanFaces(t, std::numeric_limits<int>::max());
  bool sweep_needed = !scan.ok;
  if (!sweep_needed && scan.fan_corners > 0) {
    const uint32_t nv = scan.max_vertex + 1;
    const std::unique_ptr<uint32_t[]> lowest = LowestCorners(t, nv);
    std::vector<uint8_t> visited(n, 0);
    std::atomic<bool> repeat{false}, bad{false};
    const uint32_t walked = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(0, nv, kVertexGrain), 0u,
        [&](const tbb::blocked_range<uint32_t> &r, uint32_t size) {
          bool local_bad = false;
          for (uint32_t v = r.begin(); v != r.end() && !local_bad; ++v) {
            if (lowest[v] != kNone && FanRepeatsNeighbour(t, lowest[v], visited.data(), &size, &local_bad)) {
              repeat.store(true, std::memory_order_relaxed);
            }
          }
          if (local_bad) bad.store(true, std::memory_order_relaxed);
          return size;
        },
        [](uint32_t a, uint32_t b) { return a + b; });
    sweep_needed = repeat.load() || bad.load();
    // Vertices with more than one fan: the fans not walked yet.
    if (!sweep_needed && walked != scan.fan_corners) {
      uint32_t size = 0;
      bool local_bad = false;
      for (uint32_t c = 0; c < n && !sweep_needed; ++c) {
        if (visited[c] || Degenerate(t.map, c / 3)) continue;
        sweep_needed = FanRepeatsNeighbour(t, c, visited.data(), &size, &local_bad) || local_bad;
      }
    }
  }
  if (!sweep_needed) return true;

  // The library's sweep: walk each fan from its left-most unvisited corner and
  // cut both links of an edge met a second time, then sweep again until a
  // sweep cuts nothing. Which links are cut depends on this order.
  std::vector<bool> visited(n, false);
  std::vector<std::pair<VertexIndex, CornerIndex>> neighbours;
  bool cut = false;
  do {
    cut = false;
    for (CornerIndex c(0); c < static_cast<uint32_t>(n); ++c) {
      if (visited[c.value()]) continue;
      neighbours.clear();
      CornerIndex first = c;
      CornerIndex at = c;
      for (CornerIndex left = SwingLeft(at); left != c && left != kInvalidCornerIndex && !visited[left.value()];
           left = SwingLeft(at)) {
        at = left;
      }
      first = at;
      do {
        visited[at.value()] = true;
        const CornerIndex ahead = Next(at);
        const VertexIndex ahead_vertex = corner_to_vertex_map_[ahead];
        const CornerIndex edge = Previous(at);
        bool cut_here = false;
        for (const auto &seen : neighbours) {
          if (seen.first != ahead_vertex) continue;
          const CornerIndex across = Opposite(edge);
          if (across == seen.second) continue;  // the fan closes here
          const CornerIndex seen_across = Opposite(seen.second);
          if (across != kInvalidCornerIndex) SetOppositeCorner(across, kInvalidCornerIndex);
          if (seen_across != kInvalidCornerIndex) SetOppositeCorner(seen_across, kInvalidCornerIndex);
          SetOppositeCorner(edge, kInvalidCornerIndex);
          SetOppositeCorner(seen.second, kInvalidCornerIndex);
          cut_here = true;
          break;
        }
        if (cut_here) {
          cut = true;
          break;
        }
        neighbours.emplace_back(corner_to_vertex_map_[Previous(at)], ahead);
        at = SwingRight(at);
      } while (at != first && at != kInvalidCornerIndex);
    }
  } while (cut);
  return true;
}

__attribute__((visibility("default"))) bool CornerTable::ComputeVertexCorners(int num_vertices) {
  if (num_vertices < 0) return false;
  num_original_vertices_ = num_vertices;
  vertex_corners_.resize(num_vertices, kInvalidCornerIndex);
  const uint32_t n = static_cast<uint32_t>(num_corners());
  const uint32_t nv = static_cast<uint32_t>(num_vertices);
  const Links t{reinterpret_cast<const uint32_t *>(corner_to_vertex_map_.data()),
                reinterpret_cast<const uint32_t *>(opposite_corners_.data()), n};
  // A vertex's first fan keeps the vertex; its left-most corner, or for a
  // closed fan the corner before the lowest one, becomes the vertex corner.
  // Every further fan, in the order of its lowest corner, becomes a new vertex.
  // False, with only first fans' vertex corners written (which the sequential
  // build writes again), when the table is not as pairing leaves it.
  auto parallel_build = [&]() {
    const FaceScan scan = ScanFaces(t, nv);
    if (!scan.ok) return false;
    const std::unique_ptr<uint32_t[]> lowest = LowestCorners(t, nv);
    std::vector<uint8_t> visited(n, 0);
    uint32_t *corners = nv == 0 ? nullptr : reinterpret_cast<uint32_t *>(&vertex_corners_[VertexIndex(0)]);
    struct Count {
      uint32_t walked = 0;
      uint32_t isolated = 0;
      bool bad = false;
    };
    const Count count = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(0, nv, kVertexGrain), Count{},
        [&](const tbb::blocked_range<uint32_t> &r, Count s) {
          for (uint32_t v = r.begin(); v != r.end() && !s.bad; ++v) {
            if (lowest[v] == kNone) {
              ++s.isolated;
              continue;
            }
            Fan fan;
            s.bad = !WalkFan(t, lowest[v], visited.data(), [](uint32_t) {}, &fan);
            corners[v] = fan.leftmost;
            s.walked += fan.size;
          }
          return s;
        },
        [](Count a, const Count &b) { return Count{a.walked + b.walked, a.isolated + b.isolated, a.bad || b.bad}; });
    if (count.bad) return false;
    std::vector<std::pair<uint32_t, uint32_t>> further;  // lowest corner, left-most corner
    for (uint32_t c = 0; c < n && count.walked != scan.fan_corners; ++c) {
      if (visited[c] || Degenerate(t.map, c / 3)) continue;
      Fan fan;
      if (!WalkFan(t, c, visited.data(), [](uint32_t) {}, &fan)) return false;
      further.emplace_back(c, fan.leftmost);
    }
    num_isolated_vertices_ = static_cast<int>(count.isolated);
    uint32_t *map = reinterpret_cast<uint32_t *>(&corner_to_vertex_map_[CornerIndex(0)]);
    for (const auto &[c, leftmost] : further) {
      const uint32_t v = static_cast<uint32_t>(num_vertices++);
      non_manifold_vertex_parents_.push_back(VertexIndex(map[c]));
      vertex_corners_.push_back(CornerIndex(leftmost));
      uint32_t at = c;
      do {
        map[at] = v;
        at = t.SwingLeft(at);
      } while (at != kNone && at != c);
      if (at == kNone) {
        for (at = t.SwingRight(c); at != kNone; at = t.SwingRight(at)) map[at] = v;
      }
    }
    return true;
  };
  if (n > 0 && parallel_build()) return true;

  // Sequential: fans in the order of their lowest corner; a fan of a vertex
  // met before becomes a new vertex.
  std::vector<bool> visited_vertices(num_vertices, false);
  std::vector<bool> visited_corners(n, false);
  for (FaceIndex f(0); f < static_cast<uint32_t>(num_faces()); ++f) {
    if (IsDegenerated(f)) continue;
    for (int k = 0; k < 3; ++k) {
      const CornerIndex c = FirstCorner(f) + k;
      if (visited_corners[c.value()]) continue;
      VertexIndex v = corner_to_vertex_map_[c];
      if (v.value() >= visited_vertices.size()) return false;
      const bool split = visited_vertices[v.value()];
      if (split) {
        vertex_corners_.push_back(kInvalidCornerIndex);
        non_manifold_vertex_parents_.push_back(v);
        visited_vertices.push_back(false);
        v = VertexIndex(num_vertices++);
      }
      visited_vertices[v.value()] = true;
      CornerIndex at = c;
      while (at != kInvalidCornerIndex) {
        visited_corners[at.value()] = true;
        vertex_corners_[v] = at;
        if (split) corner_to_vertex_map_[at] = v;
        at = SwingLeft(at);
        if (at == c) break;
      }
      if (at == kInvalidCornerIndex) {
        for (at = SwingRight(c); at != kInvalidCornerIndex; at = SwingRight(at)) {
          visited_corners[at.value()] = true;
          if (split) corner_to_vertex_map_[at] = v;
        }
      }
    }
  }
  num_isolated_vertices_ =
      static_cast<int>(std::count(visited_vertices.begin(), visited_vertices.end(), false));
  return true;
}

}  // namespace draco

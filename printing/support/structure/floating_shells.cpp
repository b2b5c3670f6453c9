#include "printing/support/structure/floating_shells.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>

#include "core/base/disjoint_sets.h"
#include "core/base/parallel.h"
#include "core/spatial/solid_point_query.h"

namespace printing {

namespace {

using V3 = core::_Vector3<double>;

// Union-find over vertices joined from many threads at once: a root is linked
// under a smaller root by one compare-and-swap, so links only ever point to
// smaller vertices and every root ends as the smallest vertex of its set,
// whatever the order of the joins.
class ConcurrentUnionFind {
 public:
  explicit ConcurrentUnionFind(std::size_t n) : parent_(new std::atomic<uint32_t>[n]) {
    core::ParallelFor(n, 4096, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) parent_[i].store(static_cast<uint32_t>(i), std::memory_order_relaxed);
    });
  }
  uint32_t Find(uint32_t a) const {
    for (;;) {
      uint32_t p = parent_[a].load(std::memory_order_relaxed);
      if (p == a) return a;
      const uint32_t g = parent_[p].load(std::memory_order_relaxed);
      // Path halving: g is an ancestor of a as well.
      if (g != p) parent_[a].compare_exchange_weak(p, g, std::memory_order_relaxed);
      a = g;
    }
  }
  void Join(uint32_t a, uint32_t b) {
    for (;;) {
      a = Find(a), b = Find(b);
      if (a == b) return;
      if (a < b) std::swap(a, b);
      uint32_t expected = a;
      if (parent_[a].compare_exchange_strong(expected, b, std::memory_order_acq_rel)) return;
    }
  }

 private:
  std::unique_ptr<std::atomic<uint32_t>[]> parent_;
};

struct Box {
  V3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL};
  V3 hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  void Add(const V3& p) {
    lo = V3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
    hi = V3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
  }
  bool Holds(const V3& p, double t) const {
    return p.x >= lo.x - t && p.x <= hi.x + t && p.y >= lo.y - t && p.y <= hi.y + t && p.z >= lo.z - t && p.z <= hi.z + t;
  }
};

// The items i < n grouped by key(i) < keys (SIZE_MAX leaves an item out),
// each group in item order: group k is order[start[k], start[k + 1]). Counted
// and placed in parallel over fixed chunks of items, so the result never
// depends on the threads.
template <typename Key>
std::vector<uint32_t> GroupByKey(std::size_t n, std::size_t keys, Key&& key, std::vector<std::size_t>& start) {
  constexpr std::size_t kChunk = 16384;
  std::size_t chunk = kChunk, chunks = (n + kChunk - 1) / kChunk;
  // Per chunk and key one counter: with very many keys, one chunk instead.
  if (chunks * keys > (std::size_t{1} << 22)) chunk = n, chunks = n > 0 ? 1 : 0;
  std::vector<std::size_t> place(chunks * keys, 0);
  auto overChunks = [&](auto&& body) {
    core::ParallelFor(
        chunks, 1,
        [&](std::size_t cb, std::size_t ce) {
          for (std::size_t c = cb; c < ce; ++c) body(c, c * chunk, std::min(n, (c + 1) * chunk));
        },
        2);
  };
  overChunks([&](std::size_t c, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::size_t k = key(i);
      if (k != SIZE_MAX) ++place[c * keys + k];
    }
  });
  start.assign(keys + 1, 0);
  std::size_t total = 0;
  for (std::size_t k = 0; k < keys; ++k) {
    start[k] = total;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t count = place[c * keys + k];
      place[c * keys + k] = total;
      total += count;
    }
  }
  start[keys] = total;
  std::vector<uint32_t> order(total);
  overChunks([&](std::size_t c, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::size_t k = key(i);
      if (k != SIZE_MAX) order[place[c * keys + k]++] = static_cast<uint32_t>(i);
    }
  });
  return order;
}

// The x and y range, widened by the touch distance, of a run of consecutive
// faces of a shell's face list (always kept when a corner is not finite).
struct ChunkBox {
  double xlo, xhi, ylo, yhi;
  bool always;
};
constexpr std::size_t kChunkFaces = 32;  // one bit each in a mask

// The faces of the list that can answer a query of core::InsideOrNear for
// any of `points`, in list order: a face tests a point against its surface
// only within its box widened by `touch` (`touch` >= 0), and counts it as
// crossed only within its x and y range, so a face is kept when a finite
// point lies in its x and y range widened by `touch`. The query gives every
// point the same answer on these faces as on the whole list. Chunks of
// kChunkFaces faces are passed over by their boxes first; `boxes` holds
// them, made on the first call for the list.
std::vector<uint32_t> FacesNearPoints(const std::vector<V3>& vertices, const int32_t* corners, const uint32_t* list,
                                      std::size_t count, const std::vector<V3>& points, double touch,
                                      std::vector<ChunkBox>& boxes) {
  const std::size_t chunks = (count + kChunkFaces - 1) / kChunkFaces;
  if (boxes.size() != chunks) {
    boxes.resize(chunks);
    core::ParallelFor(chunks, 64, [&](std::size_t b, std::size_t e) {
      for (std::size_t c = b; c < e; ++c) {
        double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
        bool finite = true;
        for (std::size_t k = c * kChunkFaces, end = std::min(count, k + kChunkFaces); k < end; ++k)
          for (int j = 0; j < 3; ++j) {
            const V3& p = vertices[static_cast<std::size_t>(corners[3 * std::size_t{list[k]} + j])];
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
            xlo = std::min(xlo, p.x), xhi = std::max(xhi, p.x), ylo = std::min(ylo, p.y), yhi = std::max(yhi, p.y);
          }
        boxes[c] = {xlo - touch, xhi + touch, ylo - touch, yhi + touch, !finite};
      }
    }, 1024);
  }
  // The points by x, to find those in a chunk's x range; the query answers 0
  // for a point that is not finite, whatever the faces.
  std::vector<std::pair<double, double>> byX;
  byX.reserve(points.size());
  for (const V3& p : points)
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) byX.emplace_back(p.x, p.y);
  std::sort(byX.begin(), byX.end());
  // Per chunk, a bit per face: whether a point lies in its widened box. The
  // box is the query's own, computed the same way.
  std::vector<uint32_t> keep(chunks, 0);
  core::ParallelFor(chunks, 64, [&](std::size_t b, std::size_t e) {
    std::vector<std::pair<double, double>> inChunk;
    for (std::size_t c = b; c < e; ++c) {
      const ChunkBox& box = boxes[c];
      const std::size_t first = c * kChunkFaces, end = std::min(count, first + kChunkFaces);
      if (box.always) {
        keep[c] = end - first == 32 ? 0xffffffffu : (uint32_t{1} << (end - first)) - 1;
        continue;
      }
      inChunk.clear();
      for (auto it = std::lower_bound(byX.begin(), byX.end(), std::make_pair(box.xlo, -HUGE_VAL));
           it != byX.end() && it->first <= box.xhi; ++it)
        if (it->second >= box.ylo && it->second <= box.yhi) inChunk.push_back(*it);
      if (inChunk.empty()) continue;
      uint32_t bits = 0;
      for (std::size_t k = first; k < end; ++k) {
        const std::size_t f = 3 * std::size_t{list[k]};
        const V3 &pa = vertices[static_cast<std::size_t>(corners[f])], &pb = vertices[static_cast<std::size_t>(corners[f + 1])],
                 &pc = vertices[static_cast<std::size_t>(corners[f + 2])];
        const double xlo = std::min({pa.x, pb.x, pc.x}) - touch, xhi = std::max({pa.x, pb.x, pc.x}) + touch;
        const double ylo = std::min({pa.y, pb.y, pc.y}) - touch, yhi = std::max({pa.y, pb.y, pc.y}) + touch;
        for (const auto& [x, y] : inChunk)
          if (x >= xlo && x <= xhi && y >= ylo && y <= yhi) {
            bits |= uint32_t{1} << (k - first);
            break;
          }
      }
      keep[c] = bits;
    }
  }, 1024);
  std::vector<uint32_t> out;
  for (std::size_t c = 0; c < chunks; ++c)
    for (uint32_t bits = keep[c]; bits != 0; bits &= bits - 1)
      out.push_back(list[c * kChunkFaces + static_cast<std::size_t>(__builtin_ctz(bits))]);
  return out;
}

// Shells with more faces run their own faces in parallel (the query splits
// faces into chunks of this size); smaller ones are tested side by side.
constexpr std::size_t kLargeShellFaces = 4096;

}  // namespace

FloatingShellResult DropFloatingShells(core::Mesh& mesh, double groundZ, const core::Mesh* part, double touch,
                                       const std::vector<V3>& landings, const std::vector<V3>& anchors, double reach,
                                       double tolerance) {
  FloatingShellResult result;
  const auto& vertices = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const std::size_t nv = vertices.size();
  if (faces.empty()) return result;

  // Shells: vertices joined by faces, joined in parallel. A vertex is used
  // when any entry of the face list names it.
  const std::size_t nf = faces.size() / 3;
  std::vector<uint32_t> root(nv);
  std::vector<uint8_t> used(nv);
  {
    ConcurrentUnionFind shells(nv);
    std::unique_ptr<std::atomic<uint8_t>[]> named(new std::atomic<uint8_t>[nv]);
    core::ParallelFor(nv, 4096, [&](std::size_t b, std::size_t e) {
      for (std::size_t v = b; v < e; ++v) named[v].store(0, std::memory_order_relaxed);
    });
    core::ParallelFor(nf, 4096, [&](std::size_t b, std::size_t e) {
      for (std::size_t f = b; f < e; ++f) {
        const uint32_t a = static_cast<uint32_t>(faces[3 * f]), c1 = static_cast<uint32_t>(faces[3 * f + 1]),
                       c2 = static_cast<uint32_t>(faces[3 * f + 2]);
        shells.Join(a, c1);
        shells.Join(a, c2);
        named[a].store(1, std::memory_order_relaxed);
        named[c1].store(1, std::memory_order_relaxed);
        named[c2].store(1, std::memory_order_relaxed);
      }
    });
    for (std::size_t i = 3 * nf; i < faces.size(); ++i) named[static_cast<std::size_t>(faces[i])].store(1);
    core::ParallelFor(nv, 4096, [&](std::size_t b, std::size_t e) {
      for (std::size_t v = b; v < e; ++v) {
        root[v] = shells.Find(static_cast<uint32_t>(v));
        used[v] = named[v].load(std::memory_order_relaxed);
      }
    });
  }
  // Shells are numbered in the order of their first vertex. Every vertex of
  // a shell of more than one is used, so its first vertex is its root (the
  // smallest): the ids follow the used roots in vertex order, counted per
  // fixed block of vertices and then handed out block by block.
  std::vector<std::size_t> shellOf(nv, SIZE_MAX);
  constexpr std::size_t kVertexBlock = 16384;
  const std::size_t vertexBlocks = (nv + kVertexBlock - 1) / kVertexBlock;
  std::vector<std::size_t> firstId(vertexBlocks + 1, 0);
  auto overVertexBlocks = [&](auto&& body) {
    core::ParallelFor(
        vertexBlocks, 1,
        [&](std::size_t bb, std::size_t be) {
          for (std::size_t k = bb; k < be; ++k) body(k, k * kVertexBlock, std::min(nv, (k + 1) * kVertexBlock));
        },
        2);
  };
  overVertexBlocks([&](std::size_t k, std::size_t b, std::size_t e) {
    std::size_t count = 0;
    for (std::size_t v = b; v < e; ++v) count += used[v] && root[v] == v;
    firstId[k + 1] = count;
  });
  for (std::size_t k = 0; k < vertexBlocks; ++k) firstId[k + 1] += firstId[k];
  const std::size_t ns = firstId[vertexBlocks];
  overVertexBlocks([&](std::size_t k, std::size_t b, std::size_t e) {
    std::size_t id = firstId[k];
    for (std::size_t v = b; v < e; ++v)
      if (used[v] && root[v] == v) shellOf[v] = id++;
  });
  // Every root has its id from the pass before.
  overVertexBlocks([&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v)
      if (used[v] && root[v] != v) shellOf[v] = shellOf[root[v]];
  });
  // Per shell, its vertices, in mesh order, and its box.
  std::vector<std::size_t> vertexStart;
  const std::vector<uint32_t> shellVertices =
      GroupByKey(nv, ns, [&](std::size_t v) { return used[v] ? shellOf[v] : SIZE_MAX; }, vertexStart);
  std::vector<Box> boxes(ns);
  core::ParallelFor(
      ns, 1,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t s = b; s < e; ++s)
          for (std::size_t k = vertexStart[s]; k < vertexStart[s + 1]; ++k) boxes[s].Add(vertices[shellVertices[k]]);
      },
      2);

  // Groups: shells that hold together, found among the pairs whose widened
  // boxes overlap by a sweep along x. Against a known part surface a pair
  // holds together only when a vertex of one lies inside or within `touch`
  // of the other (boxes alone chain every support on a part into one group);
  // otherwise overlapping boxes are enough.
  // A shell that reaches the base holds up its whole group, so a pair of two
  // such shells decides nothing and is never tested.
  std::vector<uint8_t> standing(ns, 0);
  for (std::size_t s = 0; s < ns; ++s) standing[s] = boxes[s].lo.z <= groundZ + tolerance ? 1 : 0;
  core::DisjointSets groups(ns);
  std::vector<std::size_t> order(ns);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return boxes[a].lo.x < boxes[b].lo.x || (boxes[a].lo.x == boxes[b].lo.x && a < b);
  });
  // Per shell, the shells whose boxes overlap its own.
  std::vector<std::vector<std::size_t>> neighbours(part ? ns : 0);
  for (std::size_t i = 0; i < ns; ++i) {
    const Box& a = boxes[order[i]];
    for (std::size_t j = i + 1; j < ns; ++j) {
      const Box& b = boxes[order[j]];
      if (b.lo.x > a.hi.x + 2 * tolerance) break;
      if (!(b.lo.y <= a.hi.y + 2 * tolerance && a.lo.y <= b.hi.y + 2 * tolerance && b.lo.z <= a.hi.z + 2 * tolerance &&
            a.lo.z <= b.hi.z + 2 * tolerance))
        continue;
      if (!part) {
        groups.Join(order[i], order[j]);
        continue;
      }
      if (standing[order[i]] && standing[order[j]]) continue;
      neighbours[order[i]].push_back(order[j]);
      neighbours[order[j]].push_back(order[i]);
    }
  }
  if (part) {
    // Per shell, its faces, in mesh order.
    std::vector<std::size_t> faceStart;
    const std::vector<uint32_t> shellFaces = GroupByKey(
        faces.size() / 3, ns, [&](std::size_t f) { return shellOf[static_cast<std::size_t>(faces[3 * f])]; },
        faceStart);
    // Shells whose group already stands on the base: a pair of two of them
    // decides nothing.
    std::vector<uint8_t> held(ns, 0);
    auto updateHeld = [&]() {
      for (std::size_t s = 0; s < ns; ++s)
        if (standing[s]) held[groups.Find(s)] = 1;
    };
    auto open = [&](std::size_t a, std::size_t b) {
      const std::size_t ra = groups.Find(a), rb = groups.Find(b);
      return ra != rb && !(held[ra] && held[rb]);
    };
    // Tests, per shell b, the vertices in b's box of each neighbour a that
    // passes `from` (all of them, or with `lowestOnly` its lowest one: the
    // end of a support that dips into the next piece) against b in one
    // batch, and joins the pairs that hit. Large shells (the scaffold) run
    // their own faces in parallel; the many small ones run side by side.
    // Each answer depends on its pair alone, so the hits depend neither on
    // the batching nor on the threads; a pair left out joins two groups that
    // both stand already, or one group with itself.
    // Per large shell, the boxes of its face chunks, made when it is first
    // tested (on the calling thread).
    std::vector<std::vector<ChunkBox>> chunkBoxes(ns);
    auto testShells = [&](auto&& from, bool lowestOnly) {
      std::vector<std::size_t> targets;
      std::vector<std::vector<std::size_t>> sources;
      for (std::size_t b = 0; b < ns; ++b) {
        std::vector<std::size_t> list;
        for (std::size_t a : neighbours[b])
          if (from(a) && open(a, b)) list.push_back(a);
        if (list.empty()) continue;
        targets.push_back(b);
        sources.push_back(std::move(list));
      }
      std::vector<std::vector<std::size_t>> hits(targets.size());
      auto test = [&](std::size_t t) {
        const std::size_t b = targets[t];
        const Box& box = boxes[b];
        std::vector<V3> points;
        std::vector<std::size_t> source;
        for (std::size_t a : sources[t]) {
          std::size_t lowest = SIZE_MAX;
          for (std::size_t k = vertexStart[a]; k < vertexStart[a + 1]; ++k) {
            const V3& p = vertices[shellVertices[k]];
            if (!box.Holds(p, touch)) continue;
            if (lowestOnly) {
              if (lowest == SIZE_MAX || p.z < vertices[lowest].z) lowest = shellVertices[k];
              continue;
            }
            points.push_back(p);
            source.push_back(a);
          }
          if (lowest != SIZE_MAX) {
            points.push_back(vertices[lowest]);
            source.push_back(a);
          }
        }
        const uint32_t* shellFaceList = shellFaces.data() + faceStart[b];
        const std::size_t shellFaceCount = faceStart[b + 1] - faceStart[b];
        if (shellFaceCount <= kLargeShellFaces || !(touch >= 0)) {
          const std::vector<uint8_t> touching =
              core::InsideOrNear(vertices, faces.data(), shellFaceList, shellFaceCount, points, touch);
          for (std::size_t i = 0; i < points.size(); ++i)
            if (touching[i] && (hits[t].empty() || hits[t].back() != source[i])) hits[t].push_back(source[i]);
          return;
        }
        const std::vector<uint32_t> near = FacesNearPoints(vertices, faces.data(), shellFaceList, shellFaceCount,
                                                           points, touch, chunkBoxes[b]);
        const std::vector<uint8_t> touching =
            core::InsideOrNear(vertices, faces.data(), near.data(), near.size(), points, touch);
        for (std::size_t i = 0; i < points.size(); ++i)
          if (touching[i] && (hits[t].empty() || hits[t].back() != source[i])) hits[t].push_back(source[i]);
      };
      std::vector<std::size_t> small;
      for (std::size_t t = 0; t < targets.size(); ++t) {
        if (faceStart[targets[t] + 1] - faceStart[targets[t]] > kLargeShellFaces) test(t);
        else small.push_back(t);
      }
      core::ParallelFor(
          small.size(), 1,
          [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) test(small[i]);
          },
          2);
      for (std::size_t t = 0; t < targets.size(); ++t)
        for (std::size_t a : hits[t]) groups.Join(a, targets[t]);
      updateHeld();
    };
    // First the shells off the base against every neighbour, by their lowest
    // vertex and then whole: most supports end inside the scaffold, and then
    // the scaffold's own vertices need no test. Last, for the groups still
    // off the base, the vertices of the shells on the base.
    updateHeld();
    auto offBase = [&](std::size_t a) { return !standing[a]; };
    testShells(offBase, true);
    testShells(offBase, false);
    testShells([&](std::size_t a) { return standing[a] != 0; }, false);
  }
  std::vector<double> groupLow(ns, HUGE_VAL);
  for (std::size_t s = 0; s < ns; ++s) {
    double& low = groupLow[groups.Find(s)];
    low = std::min(low, boxes[s].lo.z);
  }
  std::vector<uint8_t> grounded(ns, 0);
  for (std::size_t s = 0; s < ns; ++s)
    if (groups.Find(s) == s && groupLow[s] <= groundZ + tolerance) grounded[s] = 1;
  if (part) {
    // The foot of each group still in question must touch the part itself:
    // a landing found on a coarser model of it may stop short of the surface.
    std::vector<V3> feet;
    std::vector<std::size_t> footGroup;
    for (std::size_t v = 0; v < nv; ++v) {
      if (!used[v]) continue;
      const std::size_t g = groups.Find(shellOf[v]);
      if (grounded[g] || vertices[v].z > groupLow[g] + tolerance) continue;
      feet.push_back(vertices[v]);
      footGroup.push_back(g);
    }
    const std::vector<uint8_t> touching = core::InsideOrNear(*part, feet, touch);
    for (std::size_t i = 0; i < feet.size(); ++i)
      if (touching[i]) grounded[footGroup[i]] = 1;
  } else {
    for (std::size_t s = 0; s < ns; ++s) {
      bool held = false;
      for (std::size_t l = 0; !held && l < landings.size(); ++l) held = boxes[s].Holds(landings[l], tolerance);
      if (held) grounded[groups.Find(s)] = 1;
    }
  }
  auto floating = [&](std::size_t shell) { return !grounded[groups.Find(shell)]; };

  std::vector<uint8_t> droppedShell(ns, 0);
  for (std::size_t s = 0; s < ns; ++s) {
    droppedShell[s] = floating(s) ? 1 : 0;
    result.droppedShells += droppedShell[s];
  }
  if (result.droppedShells == 0) return result;

  // Anchors go with the shell of their nearest vertex (the lowest-numbered
  // one among equally near vertices). Only shells whose box lies within
  // `reach` of the anchor can hold it; the margin keeps rounding at the box
  // edge from leaving out a vertex at exactly `reach`.
  const double margin = reach * (1 + 1e-9) + 1e-9;
  std::vector<uint8_t> cut(anchors.size(), 0);
  core::ParallelFor(
      anchors.size(), 1,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t a = b; a < e; ++a) {
          bool near = false;
          for (std::size_t s = 0; !near && s < ns; ++s) near = droppedShell[s] && boxes[s].Holds(anchors[a], reach);
          if (!near) continue;
          const double limit = reach * reach;
          double best = HUGE_VAL;
          std::size_t bestVertex = SIZE_MAX;
          for (std::size_t s = 0; s < ns; ++s) {
            if (!boxes[s].Holds(anchors[a], margin)) continue;
            for (std::size_t k = vertexStart[s]; k < vertexStart[s + 1]; ++k) {
              const std::size_t v = shellVertices[k];
              const V3 d = vertices[v] - anchors[a];
              const double d2 = d.x * d.x + d.y * d.y + d.z * d.z;
              if (d2 <= limit && (d2 < best || (d2 == best && v < bestVertex))) {
                best = d2;
                bestVertex = v;
              }
            }
          }
          cut[a] = bestVertex != SIZE_MAX && droppedShell[shellOf[bestVertex]] ? 1 : 0;
        }
      },
      2);
  for (std::size_t a = 0; a < anchors.size(); ++a)
    if (cut[a]) result.cutAnchors.push_back(a);

  std::vector<int32_t> drop;
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3)
    if (droppedShell[shellOf[static_cast<std::size_t>(faces[f])]]) drop.push_back(static_cast<int32_t>(f / 3));
  if (drop.size() * 3 == faces.size()) {
    mesh = core::Mesh();
  } else {
    mesh.RemoveFaces(drop, false);
  }
  return result;
}

}  // namespace printing

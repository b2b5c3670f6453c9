#include "core/geometry/qem_simplifier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "core/base/parallel.h"

namespace core {
namespace QEM {

namespace {
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
}  // namespace

void* PairBlockPool::Allocate(std::size_t bytes) {
  if (bytes > kBlock) return ::operator new(bytes);
  if (!freeList) {
    constexpr std::size_t kBlocksPerChunk = 4096;
    // new[] of bytes is aligned for any fundamental type, and so is every
    // block at a multiple of 128 bytes from its start.
    chunks.emplace_back(new unsigned char[kBlock * kBlocksPerChunk]);
    unsigned char* base = chunks.back().get();
    for (std::size_t i = kBlocksPerChunk; i-- > 0;) {
      Node* n = reinterpret_cast<Node*>(base + i * kBlock);
      n->next = freeList;
      freeList = n;
    }
  }
  Node* n = freeList;
  freeList = n->next;
  return n;
}

void PairBlockPool::Release(void* p, std::size_t bytes) {
  if (bytes > kBlock) {
    ::operator delete(p);
    return;
  }
  Node* n = static_cast<Node*>(p);
  n->next = freeList;
  freeList = n;
}

CSimplifier::~CSimplifier() {
  // Pairs refer to each other only through the vertices' lists and the heap;
  // dropping both releases every pair and its result vertex.
  queue.Clear();
  for (auto& v : vertices) v.pairs.clear();
}

void CSimplifier::PairQueue::Clear() {
  heap.clear();
  for (auto& p : store) p->slot = -1;
  store.clear();
}

CSimplifier& CSimplifier::operator=(const CSimplifier& other) {
  if (this == &other) return *this;
  vertices = other.vertices;
  faces = other.faces;
  source = other.source;
  for (auto& v : vertices) {
    for (CFace*& f : v.faces) f = &faces[f - other.faces.data()];
  }
  return *this;
}

void CSimplifier::LoadMesh(Mesh* mesh, bool lockBoundary, const std::vector<int32_t>* fixed) {
  vertices.clear();
  faces.clear();
  if (!mesh) return;
  source = mesh;
  const int32_t nv = mesh->GetVertexCount();
  const std::size_t nf = mesh->GetFaceCount();
  vertices.resize(static_cast<std::size_t>(nv));
  for (int32_t i = 0; i < nv; ++i) {
    CVertex& v = vertices[i];
    v.position = mesh->GetVertex(i);
    v.index = i;
    v.alive = true;
  }
  faces.resize(nf);
  const auto& mf = mesh->GetFaces();
  int32_t alive = 0;
  for (std::size_t n = 0; n < nf; ++n) {
    CFace& f = faces[n];
    f.index = static_cast<int32_t>(n);
    bool inRange = true;
    for (int k = 0; k < 3; ++k) {
      f.corners[k] = mf[3 * n + k];
      if (f.corners[k] < 0 || f.corners[k] >= nv) inRange = false;
    }
    if (!inRange) {
      // A face naming a missing vertex cannot take part: keep it dead and
      // unlisted so that no test ever reads its corners.
      f.corners[0] = f.corners[1] = f.corners[2] = -1;
      continue;
    }
    f.alive = true;
    ++alive;
    for (int k = 0; k < 3; ++k) vertices[f.corners[k]].AddFace(&f);
  }
  if (lockBoundary) LockBoundary();
  if (fixed) {
    for (int32_t i : *fixed)
      if (i >= 0 && i < nv) vertices[i].fixed = true;
  }
  faceCount = alive;
  sourceFacesValid = alive == static_cast<int32_t>(nf);
  // Every plane first (each face on its own), then each vertex sums its
  // faces' planes in its own list order: the same sums as one vertex after
  // the other, at any thread count.
  ParallelFor(faces.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) faces[n].ComputePlane(vertices);
  });
  ParallelFor(vertices.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) vertices[i].SumPlaneQuadrics();
  });
}

void CSimplifier::LockBoundary() {
  std::vector<std::pair<int32_t, int32_t>> counts;  // neighbour, faces holding it
  for (auto& v : vertices) {
    if (!v.alive || v.fixed) continue;
    counts.clear();
    for (const CFace* f : v.faces) {
      if (!f->alive) continue;
      for (int k = 0; k < 3; ++k) {
        const int32_t c = f->corners[k];
        if (c == v.index) continue;
        auto it = std::find_if(counts.begin(), counts.end(),
                               [c](const std::pair<int32_t, int32_t>& e) { return e.first == c; });
        if (it == counts.end())
          counts.emplace_back(c, 1);
        else
          ++it->second;
      }
    }
    for (const auto& e : counts) {
      if (e.second <= 1) {
        v.fixed = true;
        vertices[e.first].fixed = true;
      }
    }
  }
}

void CSimplifier::PairQueue::Push(std::shared_ptr<CPair> pair) {
  const double cost = pair->cost;
  const uint32_t version = pair->version;
  if (pair->slot < 0) {
    pair->slot = static_cast<int32_t>(store.size());
    store.push_back(pair);
  }
  heap.push_back({cost, version, static_cast<uint32_t>(pair->slot)});
  std::size_t i = heap.size() - 1;
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!(heap[parent].cost > heap[i].cost)) break;
    std::swap(heap[parent], heap[i]);
    i = parent;
  }
}

std::shared_ptr<CPair> CSimplifier::PairQueue::Pop() {
  CPair* const root = store[heap[0].slot].get();
  // An entry left behind by a re-priced pair is stale: report it invalid.
  const bool stale = heap[0].version != root->version;
  const std::size_t n = heap.size();
  std::size_t hole = 0;
  // Move the hole down along the cheaper children to a leaf.
  for (;;) {
    const std::size_t left = 2 * hole + 1;
    if (left >= n) break;
    std::size_t child = left;
    const std::size_t right = left + 1;
    if (right < n && heap[left].cost > heap[right].cost) child = right;
    heap[hole] = std::move(heap[child]);
    hole = child;
  }
  const std::size_t last = n - 1;
  if (hole != last) {
    heap[hole] = std::move(heap[last]);
    std::size_t i = hole;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!(heap[parent].cost > heap[i].cost)) break;
      std::swap(heap[parent], heap[i]);
      i = parent;
    }
  }
  heap.pop_back();
  if (stale) return nullptr;
  return store[root->slot];
}

void CSimplifier::BuildPairs(double distance, double costBound) {
  if (distance == 0.0)
    BuildEdgePairs(costBound);
  else
    BuildProximityPairs(distance, costBound);
}

void CSimplifier::BuildEdgePairs(double costBound) {
  if (!source) return;
  std::vector<Mesh::Edge> ownEdges;
  const std::vector<Mesh::Edge>* edges = &ownEdges;
  if (sourceFacesValid && !facesEdited) {
    if (!source->HasAdjacency()) source->BuildAdjacency(false, false);
    edges = &source->GetEdges();
  } else {
    // The mesh names missing vertices and cannot build its adjacency: take
    // the edges of the loaded faces in the same order of first appearance.
    absl::flat_hash_set<uint64_t> seen;
    for (const CFace& f : faces) {
      if (!f.alive) continue;
      for (int k = 0; k < 3; ++k) {
        const int32_t a = std::min(f.corners[k], f.corners[(k + 1) % 3]);
        const int32_t b = std::max(f.corners[k], f.corners[(k + 1) % 3]);
        if (seen.insert((static_cast<uint64_t>(a) << 32) | static_cast<uint32_t>(b)).second)
          ownEdges.emplace_back(a, b);
      }
    }
  }
  const int32_t nv = static_cast<int32_t>(vertices.size());
  // Pricing reads only the vertices and writes only its own pair, so it runs
  // in parallel; the pairs then enter the lists and the heap in edge order,
  // as they would one at a time.
  std::vector<CPair> probes(edges->size());
  ParallelFor(edges->size(), 2048, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& e = (*edges)[i];
      if (e.first < 0 || e.second < 0 || e.first >= nv || e.second >= nv) continue;
      probes[i] = CPair(e.first, e.second);
      probes[i].Evaluate(vertices);
    }
  });
  queue.heap.reserve(queue.heap.size() + edges->size());
  for (std::size_t i = 0; i < edges->size(); ++i) {
    CPair& probe = probes[i];
    if (probe.first < 0) continue;
    if (!(probe.cost > -1.0 && probe.cost < costBound)) continue;
    const auto& e = (*edges)[i];
    auto pair = std::allocate_shared<CPair>(PairAllocator<CPair>(&pairPool), std::move(probe));
    vertices[e.first].pairs.push_back(pair);
    vertices[e.second].pairs.push_back(pair);
    PushPair(std::move(pair));
  }
}

int32_t CSimplifier::Simplify(int32_t target, double& callerBound,
                              std::vector<CCollapseRecord>* history, CSimplifier* replayTarget,
                              double distance) {
  if (vertices.empty() || faces.empty()) return 1;
  bound = callerBound;
  if (queue.heap.empty()) BuildPairs(distance, bound);
  callerBound = 0;
  return Drain(queue, target, bound, callerBound, faceCount, history, replayTarget) ? 0 : 2;
}

bool CSimplifier::Drain(PairQueue& q, int32_t target, double costBound, double& taken, int32_t& count,
                        std::vector<CCollapseRecord>* history, CSimplifier* replayTarget) {
  while (count > target) {
    if (q.heap.empty()) {
      q.Clear();
      return false;
    }
    std::shared_ptr<CPair> p = q.Pop();
    if (!p || !p->valid) continue;
    p->valid = false;
    if (p->cost > costBound) {
      q.Clear();
      continue;
    }
    if (p->cost < -kTiny) continue;
    if (p->cost > taken) taken = p->cost;
    const int32_t u = p->first, w = p->second;
    if (u < 0 || w < 0 || !p->result) continue;
    if (!vertices[u].alive || !vertices[w].alive) continue;
    if (!MayCollapse(*p)) continue;
    count -= Collapse(q, p, history, replayTarget);
  }
  return true;
}

bool CSimplifier::MayCollapse(const CPair& pair) const {
  const int32_t u = pair.first, w = pair.second;
  const CVertex& A = vertices[u];
  const CVertex& B = vertices[w];
  const _Vector3<double>& q = pair.result->position;
  bool flip = false;
  bool outside = false;

  // Test 1: B's faces. A face that keeps its corners except w must not turn
  // over; a face on the pair must leave its third vertex other faces.
  for (const CFace* f : B.faces) {
    if (!f->alive) continue;
    if (!f->HasCorner(u)) {
      outside = true;
      if (f->NormalWithMovedCorner(w, q, vertices).Dot(f->normal) < 0) flip = true;
      continue;
    }
    int32_t t = -1;
    for (int k = 0; k < 3; ++k)
      if (f->corners[k] != u && f->corners[k] != w) t = f->corners[k];
    // A face with repeated corners has no third vertex to lose.
    if (t < 0) continue;
    bool onlyPairFaces = true;
    for (const CFace* g : vertices[t].faces) {
      if (!g->alive) continue;
      for (int k = 0; k < 3; ++k) {
        const int32_t c = g->corners[k];
        if (c != t && c != u && c != w) {
          onlyPairFaces = false;
          break;
        }
      }
      if (!onlyPairFaces) break;
    }
    if (onlyPairFaces) return false;
  }

  // Test 2: an isolated patch of faces that all hold both ends.
  if (!outside) {
    bool allHoldW = true;
    for (const CFace* g : A.faces) {
      if (g->alive && !g->HasCorner(w)) {
        allHoldW = false;
        break;
      }
    }
    if (allHoldW) return false;
  }

  // Test 4: the ends may share no neighbour other than the third corners of
  // the faces on the pair; merging them would give an edge of four faces.
  {
    thread_local std::vector<int32_t> aroundU, opposite;
    aroundU.clear();
    opposite.clear();
    for (const CFace* g : A.faces) {
      if (!g->alive) continue;
      const bool onPair = g->HasCorner(w);
      for (int32_t c : g->corners) {
        if (c == u || c == w) continue;
        (onPair ? opposite : aroundU).push_back(c);
      }
    }
    for (const CFace* h : B.faces) {
      if (!h->alive || h->HasCorner(u)) continue;
      for (int32_t c : h->corners) {
        if (c == w) continue;
        if (std::find(opposite.begin(), opposite.end(), c) != opposite.end()) continue;
        if (std::find(aroundU.begin(), aroundU.end(), c) != aroundU.end()) return false;
      }
    }
  }

  // Test 3: A's faces without w must not coincide with one of B's faces
  // after the merge, nor turn over.
  for (const CFace* g : A.faces) {
    if (!g->alive || g->HasCorner(w)) continue;
    int32_t gx = -1, gy = -1;
    for (int k = 0; k < 3; ++k) {
      if (g->corners[k] == u) continue;
      if (gx < 0) gx = g->corners[k]; else gy = g->corners[k];
    }
    for (const CFace* h : B.faces) {
      if (!h->alive || h->HasCorner(u)) continue;
      int32_t hx = -1, hy = -1;
      for (int k = 0; k < 3; ++k) {
        if (h->corners[k] == w) continue;
        if (hx < 0) hx = h->corners[k]; else hy = h->corners[k];
      }
      if ((hx == gx && hy == gy) || (hx == gy && hy == gx)) return false;
    }
    if (g->NormalWithMovedCorner(u, q, vertices).Dot(g->normal) < 0) flip = true;
  }
  return !flip;
}

int32_t CSimplifier::Collapse(PairQueue& q, const std::shared_ptr<CPair>& pair,
                              std::vector<CCollapseRecord>* history, CSimplifier* replayTarget) {
  const int32_t u = pair->first, w = pair->second;
  CVertex& A = vertices[u];
  CVertex& B = vertices[w];
  const bool keepRecord = history || replayTarget;
  CCollapseRecord record;
  record.first = u;
  record.second = w;
  record.kept = A.index;
  record.oldFirst = A.position;
  record.oldSecond = B.position;
  A.position = pair->result->position;
  A.quadric = pair->result->quadric;
  record.newPosition = A.position;

  int32_t removedCount = 0;
  for (CFace* f : B.faces) {
    if (!f->alive) continue;
    if (f->HasCorner(u)) {
      f->alive = false;
      if (keepRecord) record.removed.push_back(f->index);
      ++removedCount;
    } else {
      if (keepRecord) record.changed.push_back(f->index);
      A.AddFace(f);
      for (int k = 0; k < 3; ++k) {
        if (f->corners[k] == w) {
          f->corners[k] = A.index;
          break;
        }
      }
    }
  }
  // Faces that died leave every list, so that lists stay as short as the
  // live fan: the refusal tests walk them on every pop, and a vertex that
  // absorbed many collapses would otherwise drag all its dead faces along.
  // The live faces keep their order.
  for (CFace* f : B.faces) {
    if (f->alive || !f->HasCorner(u)) continue;
    for (int k = 0; k < 3; ++k) {
      const int32_t t = f->corners[k];
      if (t == u || t == w) continue;
      auto& list = vertices[t].faces;
      auto it = std::find(list.begin(), list.end(), f);
      if (it != list.end()) list.erase(it);
    }
  }
  A.faces.erase(std::remove_if(A.faces.begin(), A.faces.end(), [](const CFace* f) { return !f->alive; }),
                A.faces.end());
  for (CFace* f : A.faces) f->UpdateNormal(vertices);

  for (auto& r : B.pairs) {
    if (!r->valid) continue;
    if (r->first == B.index)
      r->first = A.index;
    else
      r->second = A.index;
    A.pairs.push_back(r);
  }
  B.pairs.clear();
  B.alive = false;

  if (replayTarget) replayTarget->Replay(record, false);
  if (history) history->push_back(std::move(record));

  // Re-price every pair of the kept vertex. A pair whose cost changes gets a
  // new version and a new heap entry; its older entries are skipped when
  // popped, so the heap never sees a cost change under an entry. A's and B's
  // lists both hold a pair to each shared neighbour; only the first per
  // neighbour is kept, so lists and heap do not fill up with twins as
  // collapses accumulate.
  // The neighbours met so far are few (a vertex's fan): a short list serves,
  // and keeps the scratch per thread for the block runs.
  thread_local std::vector<int32_t> seen;
  thread_local std::vector<std::shared_ptr<CPair>> kept;
  seen.clear();
  kept.clear();
  for (auto& r : A.pairs) {
    if (!r->valid) continue;
    int32_t other = -1;
    if (r->first == u || r->first == w) {
      r->first = A.index;
      other = r->second;
    } else if (r->second == u || r->second == w) {
      r->second = A.index;
      other = r->first;
    }
    if (other < 0) continue;
    if (other == A.index) {  // a pair folded onto the kept vertex itself
      r->valid = false;
      continue;
    }
    if (std::find(seen.begin(), seen.end(), other) != seen.end()) {
      r->valid = false;
      auto& list = vertices[other].pairs;
      auto it = std::find(list.begin(), list.end(), r);
      if (it != list.end()) list.erase(it);
      continue;
    }
    seen.push_back(other);
    r->Evaluate(vertices);
    if (r->cost > -kTiny) {
      ++r->version;
      q.Push(r);
      kept.push_back(r);
    } else {
      r->valid = false;
    }
  }
  A.pairs.swap(kept);
  kept.clear();
  return removedCount;
}

void CSimplifier::WriteBack(Mesh& mesh) const {
  if (faceCount == 0 || vertices.empty()) return;
  mesh.Clear();
  std::vector<int32_t> remap(vertices.size(), -1);
  int32_t next = 0;
  mesh.ReserveVertices(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    if (!vertices[i].alive) continue;
    remap[i] = next++;
    mesh.AddVertex(vertices[i].position);
  }
  mesh.ReserveFaces(static_cast<std::size_t>(faceCount));
  for (const CFace& f : faces) {
    if (!f.alive) continue;
    mesh.AddFace(remap[f.corners[0]], remap[f.corners[1]], remap[f.corners[2]]);
  }
  mesh.ComputeFaceNormals(true, false);
}

}  // namespace QEM
}  // namespace core

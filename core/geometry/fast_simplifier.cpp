/*
 * Simplifies a triangle mesh by collapsing its cheapest edge over and over. Build copies the mesh
 * into vertex, face and edge records, sums plane quadrics at the vertices and prices the edges
 * into the heap. Run pops the root, tests it, and either merges its larger end into its smaller
 * one or parks it; WriteBack renumbers what survives. Records, heap, parked counts and the cached
 * neighbour set describe one state, so Collapse changes them in a fixed order and re-prices the
 * touched edges last.
 */
#include "core/geometry/fast_simplifier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/base/logger.h"
#include "core/base/status.h"
#include "core/math/dense_solver.h"

namespace core {
namespace QEM {

namespace {

constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
constexpr double kPiTruncated = 3.1415926535897;
constexpr double kBoundaryWeight = 100.0;
constexpr double kSingularTolerance = 1e-8;
constexpr float kFlatError = 1e-12f;
// Cosine-like bound of the flip test, kept in single precision.
constexpr double kFlipFactor = static_cast<double>(0.01f);

// Rounds up to a power of two, never below 32: 41 gives 64. The 64-bit loop cannot wrap, and the
// cap keeps the result within 32 bits.
uint32_t NextPowerOfTwo(uint64_t n) {
  uint64_t p = 32;
  while (p < n) p <<= 1;
  return static_cast<uint32_t>(std::min<uint64_t>(p, 0xFFFFFFFEull));
}

// Neighbour lists hold a dozen entries or so: insertion sort beats std::sort.
void SortSmall(std::vector<int32_t>& v) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    const int32_t x = v[i];
    std::size_t j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

// Entries common to two ascending lists.
template <typename T>
std::size_t CountShared(const std::vector<T>& x, const std::vector<T>& y) {
  // Merge walk, so unsorted input would miss matches. Duplicates pair off one for one: {3, 3, 5}
  // and {3, 5} share 2.
  std::size_t shared = 0;
  auto i = x.begin(), j = y.begin();
  while (i != x.end() && j != y.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return shared;
}

}  // namespace

// ---------------------------------------------------------------------------
// Indexed heap

void CIndexedHeap::Reset() {
  // The old entries stay in the array but lie beyond count; only the positions must be wiped,
  // because Contains reads them.
  count = 0;
  std::fill(position.begin(), position.end(), kAbsent);
}

void CIndexedHeap::Resize(uint32_t n) {
  count = 0;
  entries.assign(n, Entry{0.0f, 0});
  if (n == 0) entries.shrink_to_fit();
  cost.assign(n, 0.0f);
  position.assign(n, kAbsent);
}

void CIndexedHeap::SiftUp(uint32_t place) {
  // The moving entry is held aside while dearer parents drop into the gap, and is written once at
  // the end. Place keeps position in step with each move.
  const Entry e = entries[place];
  while (place > 0) {
    const uint32_t parent = (place - 1) / 2;
    if (!(entries[parent].cost > e.cost)) break;
    Place(place, entries[parent]);
    place = parent;
  }
  Place(place, e);
}

void CIndexedHeap::SiftDown(uint32_t place) {
  const Entry e = entries[place];
  for (;;) {
    uint32_t child = 2 * place + 1;
    if (child >= count) break;
    const uint32_t right = child + 1;
    // On equal costs the right child is taken.
    if (right < count && !(entries[child].cost < entries[right].cost)) child = right;
    if (!(e.cost > entries[child].cost)) break;
    Place(place, entries[child]);
    place = child;
  }
  Place(place, e);
}

// The id must not be in the heap yet: a second entry would leave the first without a position. Ids
// beyond the arrays are allowed, since a collapse can create edges after Resize.
void CIndexedHeap::Push(uint32_t id, float c) {
  if (count == entries.size())
    entries.resize(count <= 16 ? 32 : 2 * static_cast<std::size_t>(count));
  if (id >= position.size()) {
    const uint32_t n = NextPowerOfTwo(static_cast<uint64_t>(id) + 1);
    cost.resize(n, 0.0f);
    position.resize(n, kAbsent);
  }
  cost[id] = c;
  Place(count, Entry{c, id});
  ++count;
  SiftUp(count - 1);
}

// The id must be in the heap, as an absent one would index entries with kAbsent; UpdateEdge and
// Park check Contains first. One comparison with the parent picks the direction, and SiftDown
// changes nothing if the entry already fits.
void CIndexedHeap::Update(uint32_t id, float c) {
  cost[id] = c;
  const uint32_t place = position[id];
  entries[place].cost = c;
  if (place > 0 && entries[(place - 1) / 2].cost > c)
    SiftUp(place);
  else
    SiftDown(place);
}

void CIndexedHeap::Remove(uint32_t id) {
  const uint32_t place = position[id];
  const Entry last = entries[count - 1];
  --count;
  position[id] = kAbsent;
  // When the removed entry was itself the last, placing it again would mark the id as present.
  if (place == count) return;
  Place(place, last);
  // The last entry may come from another branch, so it can belong above or below the gap. The
  // removed cost lies between those of the gap's parent and children: a dearer filler can only
  // need to sink, any other only to rise.
  if (last.cost > cost[id])
    SiftDown(place);
  else
    SiftUp(place);
}

// The heap must not be empty. The id is marked absent before the last entry moves to the root, and
// with a single entry nothing is placed back.
uint32_t CIndexedHeap::Pop() {
  const uint32_t id = entries[0].id;
  const Entry last = entries[count - 1];
  --count;
  position[id] = kAbsent;
  if (count > 0) {
    Place(0, last);
    if (count >= 2) SiftDown(0);
  }
  return id;
}

// ---------------------------------------------------------------------------
// Build

void CFastSimplifier::Reset() {
  vertices.clear();
  faces.clear();
  edges.clear();
  vertexEdges.clear();
  quadrics.clear();
  // Swapping with an empty map gives the memory of a large table back, whereas clear is enough for
  // a small one.
  if (edgeMap.capacity() >= 128)
    absl::flat_hash_map<uint64_t, int32_t>().swap(edgeMap);
  else
    edgeMap.clear();
  heap.Reset();
  parked.clear();
  parkedAt.clear();
  linkSetEdge = -1;
  faceCount = 0;
  vertexCount = 0;
}

bool CFastSimplifier::Build(Mesh& mesh) {
  Reset();
  const int32_t nv = mesh.GetVertexCount();
  const std::size_t nf = mesh.GetFaceCount();
  if (nv < 2) {
    Singleton<Logger>::Instance().Log("CFastSimplifier::Build", "fewer than two vertices");
    heap.Resize(0);
    return false;
  }
  const auto& mf = mesh.GetFaces();
  // Corners and coordinates are checked before any record is filled, so a refused mesh leaves the
  // state empty and the loops below can index without tests.
  for (int32_t c : mf) {
    if (c < 0 || c >= nv) {
      Singleton<Logger>::Instance().Log("CFastSimplifier::Build", "face names a missing vertex");
      heap.Resize(0);
      return false;
    }
  }
  for (const auto& p : mesh.GetVertices()) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      Singleton<Logger>::Instance().Log("CFastSimplifier::Build", "a vertex is not finite");
      heap.Resize(0);
      return false;
    }
  }
  if (!mesh.HasFaceNormals()) mesh.ComputeFaceNormals(false, false);
  const auto& normals = mesh.GetFaceNormals();

  vertexCount = nv;
  vertices.resize(static_cast<std::size_t>(nv));
  vertexEdges.assign(static_cast<std::size_t>(nv), {});
  for (int32_t i = 0; i < nv; ++i) vertices[i].position = mesh.GetVertex(i);
  faceCount = static_cast<int32_t>(nf);
  faces.resize(nf);
  {
    // One allocation per list: count first.
    std::vector<int32_t> valence(static_cast<std::size_t>(nv), 0);
    // Counts corners, not faces, to match the face lists, where a face using a vertex twice is
    // entered twice.
    for (int32_t c : mf) ++valence[c];
    for (int32_t i = 0; i < nv; ++i) {
      // Slack for the faces a collapse hands over.
      vertices[i].faces.reserve(static_cast<std::size_t>(valence[i]) + 4);
      vertexEdges[i].reserve(static_cast<std::size_t>(valence[i]) + 2);
    }
  }
  for (std::size_t i = 0; i < nf; ++i) {
    for (int k = 0; k < 3; ++k) {
      faces[i].corners[k] = mf[3 * i + k];
      vertices[mf[3 * i + k]].faces.push_back(static_cast<int32_t>(i));
    }
  }

  // Corner-angle weighted vertex normals.
  static const int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  for (std::size_t i = 0; i < nf; ++i) {
    for (int k = 0; k < 3; ++k) {
      const auto& c = vertices[faces[i].corners[k]].position;
      _Vector3<double> u = vertices[faces[i].corners[kOthers[k][0]]].position - c;
      _Vector3<double> v = vertices[faces[i].corners[kOthers[k][1]]].position - c;
      u.Normalize();
      v.Normalize();
      // Weighting by corner angle makes the normal independent of how a flat area is cut: one 90
      // degree corner adds as much as two of 45. Rounding can push the dot product just past 1 or
      // -1, where acos would return NaN, hence the clamped cases.
      const double x = u.Dot(v);
      const double angle = x <= -1 ? kPiTruncated : (x >= 1 ? 0.0 : std::acos(x));
      vertices[faces[i].corners[k]].normal += normals[i] * angle;
    }
  }
  for (auto& v : vertices) v.normal.Normalize();

  // An estimate for reserving only. A cube of 8 vertices and 12 triangles gives min(18, 36) = 18,
  // its exact edge count; a mesh with more edges just makes the containers grow.
  const int64_t reserve = std::min<int64_t>(3 * static_cast<int64_t>(nv) - 6,
                                            3 * static_cast<int64_t>(nf));
  if (reserve > 0) {
    edges.reserve(static_cast<std::size_t>(reserve));
    edgeMap.reserve(static_cast<std::size_t>(reserve));
  }
  for (std::size_t i = 0; i < nf; ++i) {
    const int32_t* c = faces[i].corners;
    const int32_t pairs[3][2] = {{c[0], c[1]}, {c[0], c[2]}, {c[1], c[2]}};
    for (const auto& p : pairs) {
      // Most pairs were met on the neighbouring face: the short edge list of
      // the vertex finds them before the map is consulted.
      int32_t id = LiveEdge(p[0], p[1]);
      if (id < 0 || p[0] == p[1]) id = GetOrAddEdge(p[0], p[1]);
      // The reference is taken after GetOrAddEdge, whose push_back may move the array. The count
      // stops at 0xFFFF, since wrapping to 0 would make a crowded edge look unused.
      CFastEdge& e = edges[id];
      if (e.faceCount < 0xFFFF) ++e.faceCount;
    }
  }
  // The order matters: boundary planes need the final face counts, and edge costs need the
  // finished quadrics and vertex normals.
  ComputeQuadrics(mesh);
  BuildHeap();
  return true;
}

int32_t CFastSimplifier::GetOrAddEdge(int32_t i, int32_t j) {
  // The next free index is offered as the id, so one lookup both finds and inserts. A new edge
  // starts with no faces; the caller sets its count.
  auto [it, inserted] = edgeMap.try_emplace(EdgeKey(i, j), static_cast<int32_t>(edges.size()));
  if (inserted) {
    CFastEdge e;
    e.a = std::min(i, j);
    e.b = std::max(i, j);
    edges.push_back(e);
    vertexEdges[e.a].push_back({it->second, e.b});
    vertexEdges[e.b].push_back({it->second, e.a});
  }
  return it->second;
}

int32_t CFastSimplifier::LiveEdge(int32_t v, int32_t n) const {
  for (const auto& [e, other] : vertexEdges[v])
    if (other == n) return e;
  return core::kNotFound;
}

int32_t CFastSimplifier::FindEdge(int32_t i, int32_t j) const {
  // Removing an edge does not erase its key, so the id found here may name a record marked
  // removed. LiveEdge searches the vertex lists, which drop removed edges.
  auto it = edgeMap.find(EdgeKey(i, j));
  return it == edgeMap.end() ? -1 : it->second;
}

void CFastSimplifier::ComputeQuadrics(const Mesh& mesh) {
  const auto& normals = mesh.GetFaceNormals();
  quadrics.assign(vertices.size(), CQuadric());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const int32_t* c = faces[i].corners;
    const auto& p0 = vertices[c[0]].position;
    const auto& p1 = vertices[c[1]].position;
    const auto& p2 = vertices[c[2]].position;
    const _Vector3<double> centroid((p0.x + p1.x + p2.x) * 0.3333333333333333,
                                    (p0.y + p1.y + p2.y) * 0.3333333333333333,
                                    (p0.z + p1.z + p2.z) * 0.3333333333333333);
    const _Vector3<double>& n = normals[i];
    // The offset puts the plane through the centroid: with normal (0, 0, 1) and a centroid at z =
    // 2 it is -2, so a point at z = 5 evaluates to 3. All three corners receive the same quadric.
    const CQuadric q = CQuadric::FromPlane(n.x, n.y, n.z, -n.Dot(centroid));
    quadrics[c[0]] += q;
    quadrics[c[1]] += q;
    quadrics[c[2]] += q;
  }
  // Boundary edges: a plane through the edge, perpendicular to its face.
  for (const CFastEdge& e : edges) {
    if (e.faceCount != 1) continue;
    // Marking the faces of one end and scanning those of the other finds the face that holds both
    // without comparing lists. The marks are cleared below, or they would give the next edge a
    // wrong face.
    for (int32_t f : vertices[e.a].faces) faces[f].flags |= 2;
    int32_t face = -1;
    for (int32_t f : vertices[e.b].faces) {
      if (faces[f].flags & 2) {
        face = f;
        break;
      }
    }
    if (face >= 0) {
      const auto& pa = vertices[e.a].position;
      const auto& pb = vertices[e.b].position;
      // The cross product lies in the face's plane and points square to the edge. An edge of
      // almost no length has no such direction and adds no plane.
      _Vector3<double> m = (pb - pa).Cross(normals[face]);
      const double len = m.Length();
      if (len >= kTiny) {
        m /= len;
        const double d = -m.Dot((pa + pb) * 0.5);
        const CQuadric q = CQuadric::FromPlane(m.x, m.y, m.z, d) * kBoundaryWeight;
        quadrics[e.a] += q;
        quadrics[e.b] += q;
      }
    }
    for (int32_t f : vertices[e.a].faces) faces[f].flags &= ~int16_t(2);
  }
}

void CFastSimplifier::BuildHeap() {
  // The parked arrays must be zeroed before the first UpdateEdge, which clears the mark through
  // SetParked and would otherwise upset the counts.
  heap.Resize(static_cast<uint32_t>(edges.size()));
  parked.assign(edges.size(), 0);
  parkedAt.assign(vertices.size(), 0);
  for (std::size_t i = 0; i < edges.size(); ++i) UpdateEdge(static_cast<int32_t>(i));
}

_Vector3<double> CFastSimplifier::CollapsePosition(int32_t a, int32_t b) const {
  // If all planes around the edge coincide, as in a flat region, the matrix has rank 1 and no
  // single minimiser exists; the midpoint then stands in.
  const CQuadric q = quadrics[a] + quadrics[b];
  const Solver::SymmetricQuadric s{q.a11, q.a12, q.a13, q.a22, q.a23, q.a33, q.b1, q.b2, q.b3};
  _Vector3<double> p;
  if (Solver::SolveSymmetric3x3(s, p, kSingularTolerance)) return p;
  return (vertices[a].position + vertices[b].position) * 0.5;
}

float CFastSimplifier::EdgeCost(int32_t a, int32_t b, const _Vector3<double>& p) const {
  // Rounding can make a sum near zero slightly negative, so the absolute value is taken.
  const float err = std::fabs(static_cast<float>(quadrics[a].Error(p) + quadrics[b].Error(p)));
  if (err < kFlatError) {
    // Flat region: prefer short edges between vertices with parallel normals.
    const float len2 =
        static_cast<float>((vertices[a].position - vertices[b].position).SquaredLength());
    const float dot = static_cast<float>(vertices[a].normal.Dot(vertices[b].normal));
    // Parallel normals and a length of 2 give 1 / -4 = -0.25, a length of 0.5 gives -4 and so goes
    // first. FLT_EPSILON keeps an edge of zero length from dividing by zero. Flat edges never
    // score above zero, which puts them ahead of those with a real error.
    return std::fabs(dot) / std::min(-FLT_EPSILON, -len2) - err;
  }
  return err;
}

void CFastSimplifier::UpdateEdge(int32_t id) {
  const CFastEdge& e = edges[id];
  if (static_cast<std::size_t>(id) >= parked.size()) parked.resize(edges.size(), 0);
  // Only edges with one or two faces are candidates. One whose count has left that range is taken
  // out of the heap, and returns if a later collapse brings its count back.
  if (e.faceCount == 1 || e.faceCount == 2) {
    const _Vector3<double> p = CollapsePosition(e.a, e.b);
    const float c = EdgeCost(e.a, e.b, p);
    SetParked(id, false);
    if (heap.Contains(static_cast<uint32_t>(id)))
      heap.Update(static_cast<uint32_t>(id), c);
    else
      heap.Push(static_cast<uint32_t>(id), c);
  } else if (heap.Contains(static_cast<uint32_t>(id))) {
    heap.Remove(static_cast<uint32_t>(id));
  }
}

// ---------------------------------------------------------------------------
// Run

void CFastSimplifier::ApplyFixedWeights(const Options& options) {
  if (!options.fixed) return;
  for (int32_t v : *options.fixed) {
    // Indices out of range are skipped. A vertex listed twice is scaled twice: a weight of 10 then
    // acts as 100.
    if (v >= 0 && static_cast<std::size_t>(v) < quadrics.size())
      quadrics[v] *= static_cast<double>(options.weight);
  }
}

void CFastSimplifier::Run(const Options& options) {
  ApplyFixedWeights(options);
  // Both targets are tested before a collapse, not after. An interior edge takes two faces with
  // it, so a run at 11 faces with a target of 10 ends at 9.
  while (!heap.Empty() && faceCount > options.faceTarget && vertexCount > options.vertexTarget) {
    if (heap.TopCost() > options.maxCost) break;
    // A parked root means every edge left was refused and nothing has changed
    // since; retrying would loop for ever when maxCost admits the parked cost.
    if (parked[heap.Top()]) break;
    TryCollapse(static_cast<int32_t>(heap.Pop()));
  }
}

void CFastSimplifier::SetParked(int32_t id, bool on) {
  if (static_cast<std::size_t>(id) >= parked.size()) parked.resize(edges.size(), 0);
  // Setting a mark it already has must change nothing, because parkedAt counts each parked edge
  // once at each end.
  if (parked[id] == static_cast<uint8_t>(on)) return;
  parked[id] = on;
  const int32_t d = on ? 1 : -1;
  parkedAt[edges[id].a] += d;
  parkedAt[edges[id].b] += d;
}

void CFastSimplifier::Park(int32_t id) {
  SetParked(id, true);
  if (heap.Contains(static_cast<uint32_t>(id)))
    heap.Update(static_cast<uint32_t>(id), FLT_MAX);
  else
    heap.Push(static_cast<uint32_t>(id), FLT_MAX);
}

bool CFastSimplifier::TryCollapse(int32_t id) {
  // Each check returns true to refuse. CheckLink leaves the neighbour set that Collapse reuses, so
  // nothing between them may write scratchB or change the mesh. Collapse fails only before its
  // first change, so a refused edge can simply be parked.
  if (!CheckLink(id) && !CheckDuplicateFace(id)) {
    const _Vector3<double> p = CollapsePosition(edges[id].a, edges[id].b);
    if (!CheckFlip(id, p) && Collapse(id, p)) return true;
  }
  Park(id);
  return false;
}

bool CFastSimplifier::CheckDuplicateFace(int32_t id) {
  // The far edges (x, y) of a's faces without b and of b's faces without a:
  // one in both lists means faces (a, x, y) and (b, x, y), which the collapse
  // would lay onto each other (a tetrahedron becomes a flat pillow).
  const int32_t ends[2] = {edges[id].a, edges[id].b};
  std::vector<uint64_t>* lists[2] = {&farEdgesA, &farEdgesB};
  for (int side = 0; side < 2; ++side) {
    const int32_t v = ends[side], other = ends[1 - side];
    auto& list = *lists[side];
    list.clear();
    for (int32_t f : vertices[v].faces) {
      const int32_t* c = faces[f].corners;
      if (c[0] == other || c[1] == other || c[2] == other) continue;
      int32_t x = -1, y = -1;
      for (int k = 0; k < 3; ++k) {
        if (c[k] == v) continue;
        (x < 0 ? x : y) = c[k];
      }
      // EdgeKey ignores the order of the corners, so faces of opposite winding still match: (7, 3)
      // and (3, 7) give one key.
      list.push_back(EdgeKey(x, y));
    }
    std::sort(list.begin(), list.end());
  }
  return CountShared(farEdgesA, farEdgesB) > 0;
}

void CFastSimplifier::NeighbourSet(int32_t v, std::vector<int32_t>& out) const {
  out.clear();
  for (int32_t f : vertices[v].faces) {
    for (int32_t c : faces[f].corners)
      if (c != v) out.push_back(c);
  }
  SortSmall(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool CFastSimplifier::CheckLink(int32_t id) {
  const int32_t a = edges[id].a, b = edges[id].b;
  // The live faces of v holding n are exactly the faces the edge (v, n) counts,
  // so the multiplicity of n among v's corners is that edge's face count: the
  // map need not be consulted per neighbour.
  auto manifoldFan = [this](int32_t v, std::vector<int32_t>& set) {
    set.clear();
    for (int32_t f : vertices[v].faces)
      for (int32_t c : faces[f].corners)
        if (c != v) set.push_back(c);
    SortSmall(set);
    std::size_t out = 0;
    for (std::size_t i = 0; i < set.size();) {
      std::size_t j = i;
      while (j < set.size() && set[j] == set[i]) ++j;
      // A neighbour met more than twice means an edge with over two faces, where the fan is not a
      // surface; the collapse is refused.
      if (j - i > 2) return false;
      set[out++] = set[i];
      i = j;
    }
    set.resize(out);
    return true;
  };
  linkSetEdge = -1;
  if (!manifoldFan(a, scratchA) || !manifoldFan(b, scratchB)) return true;
  linkSetEdge = id;  // scratchB holds b's neighbour set until the next change
  // The shared neighbours should be just the third corners of the edge's own faces. With two faces
  // and shared neighbours {4, 7, 9}, one of them closes a triangle of edges that is no face of
  // this edge, and collapsing would pinch the surface there.
  return CountShared(scratchA, scratchB) > edges[id].faceCount;
}

bool CFastSimplifier::CheckFlip(int32_t id, const _Vector3<double>& p) const {
  const int32_t ends[2] = {edges[id].a, edges[id].b};
  for (int side = 0; side < 2; ++side) {
    const int32_t v = ends[side], other = ends[1 - side];
    const _Vector3<double>& old = vertices[v].position;
    for (int32_t f : vertices[v].faces) {
      const int32_t* c = faces[f].corners;
      if (c[0] == other || c[1] == other || c[2] == other) continue;
      const int k = c[0] == v ? 0 : (c[1] == v ? 1 : 2);
      const _Vector3<double>& x = vertices[c[(k + 1) % 3]].position;
      const _Vector3<double>& y = vertices[c[(k + 2) % 3]].position;
      const _Vector3<double> side_ = y - x;
      const _Vector3<double> nOld = side_.Cross(y - old);
      const _Vector3<double> nNew = side_.Cross(y - p);
      // For equal areas this refuses a turn whose cosine is 0.02 or less, about 89 degrees. With
      // the direction unchanged it still refuses a face that shrinks to about a hundredth of its
      // area or grows about a hundredfold. A face of zero area gives 0 <= 0 and is refused too.
      if (nOld.Dot(nNew) <= kFlipFactor * (nOld.SquaredLength() + nNew.SquaredLength()))
        return true;
    }
  }
  return false;
}

void CFastSimplifier::RemoveEdge(int32_t id) {
  linkSetEdge = -1;
  CFastEdge& e = edges[id];
  if (e.removed) return;
  if (heap.Contains(static_cast<uint32_t>(id))) heap.Remove(static_cast<uint32_t>(id));
  // Must run while the record still names its ends as live, so that the parked counts at both
  // vertices go down with it.
  SetParked(id, false);
  for (int32_t v : {e.a, e.b}) {
    auto& list = vertexEdges[v];
    auto it = std::find_if(list.begin(), list.end(),
                           [id](const std::pair<int32_t, int32_t>& x) { return x.first == id; });
    if (it != list.end()) {
      *it = list.back();
      list.pop_back();
    }
  }
  e.removed = 1;
  e.faceCount = 0;
}

void CFastSimplifier::RemoveVertex(int32_t id) {
  linkSetEdge = -1;
  CFastVertex& v = vertices[id];
  if (v.removed) return;
  v.removed = 1;
  v.faces.clear();
  --vertexCount;
}

void CFastSimplifier::RemoveFace(int32_t id) {
  linkSetEdge = -1;
  CFastFace& f = faces[id];
  if (f.flags & 1) return;
  for (int32_t c : f.corners) {
    auto& list = vertices[c].faces;
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
  }
  // The corners stay readable after removal; Collapse relies on that to find the third corners of
  // the faces it has removed.
  f.flags = 1;
  --faceCount;
}

bool CFastSimplifier::Collapse(int32_t id, const _Vector3<double>& p) {
  const int32_t a = edges[id].a, b = edges[id].b;
  std::vector<int32_t>& S = scratchC;
  S.clear();
  for (int32_t f : vertices[a].faces) {
    const int32_t* c = faces[f].corners;
    if (c[0] == b || c[1] == b || c[2] == b) S.push_back(f);
  }
  // Read before the cache is reset: scratchB is valid only if CheckLink last ran for this very
  // edge. Otherwise the set is rebuilt, and that must happen before b's faces are moved.
  const bool haveNeighbours = linkSetEdge == id;
  linkSetEdge = -1;
  if (S.size() != edges[id].faceCount) return false;
  if (!haveNeighbours) NeighbourSet(b, scratchB);

  auto& bf = vertices[b].faces;
  bf.erase(std::remove_if(bf.begin(), bf.end(),
                          [&S](int32_t f) { return std::find(S.begin(), S.end(), f) != S.end(); }),
           bf.end());
  for (int32_t f : bf) {
    int32_t* c = faces[f].corners;
    for (int k = 0; k < 3; ++k) {
      if (c[k] == b) {
        c[k] = a;
        break;
      }
    }
  }
  // The faces are copied to a before RemoveVertex empties b's list, which bf refers to.
  vertices[a].faces.insert(vertices[a].faces.end(), bf.begin(), bf.end());
  RemoveVertex(b);
  for (int32_t f : S) RemoveFace(f);
  // This set includes a, so the collapsed edge itself goes here along with b's other edges.
  for (int32_t n : scratchB) {
    const int32_t e = LiveEdge(b, n);
    if (e >= 0) RemoveEdge(e);
  }
  auto thirdCorner = [&](int32_t f) {
    for (int32_t c : faces[f].corners)
      if (c != a && c != b) return c;
    return core::kNotFound;
  };
  for (int32_t f : S) {
    const int32_t t = thirdCorner(f);
    // A third corner whose only faces were the removed ones is now isolated and leaves with its
    // edge to a.
    if (t < 0 || !vertices[t].faces.empty()) continue;
    RemoveVertex(t);
    const int32_t e = LiveEdge(a, t);
    if (e >= 0) RemoveEdge(e);
  }
  // Collapsing an edge of a lone triangle ends here: b, the third corner and a all go, and the
  // vertex count drops by three.
  if (vertices[a].faces.empty()) {
    for (int32_t f : S) {
      const int32_t t = thirdCorner(f);
      const int32_t e = t < 0 ? -1 : LiveEdge(a, t);
      if (e >= 0) RemoveEdge(e);
    }
    RemoveVertex(a);
    return true;
  }

  CFastVertex& va = vertices[a];
  va.position = p;
  // The removed record of b still holds its normal and quadric. Adding the quadrics carries the
  // error history on, with planes of faces common to both ends counted twice.
  va.normal = (va.normal + vertices[b].normal) * 0.5;
  va.normal.Normalize();
  quadrics[a] += quadrics[b];

  updateList.clear();
  counted.clear();
  // counted: (neighbour vertex, faces of a holding it), then (edge id, count).
  auto count = [this](int32_t n) {
    for (auto& c : counted) {
      if (c.first == n) {
        if (c.second < 0xFFFF) ++c.second;
        return;
      }
    }
    counted.emplace_back(n, uint16_t(1));
  };
  for (int32_t f : vertices[a].faces) {
    const int32_t* c = faces[f].corners;
    int32_t x, y;
    if (c[0] == a) {
      x = c[2];
      y = c[1];
    } else if (c[1] == a) {
      x = c[0];
      y = c[2];
    } else {
      x = c[1];
      y = c[0];
    }
    // The opposite edge keeps its cost; only a parked one needs re-pricing.
    if (x != y && parkedAt[x] > 0 && parkedAt[y] > 0) {
      // The faces around this edge have changed shape, so a collapse refused earlier may now pass;
      // UpdateEdge lifts the mark and prices it again.
      const int32_t e = LiveEdge(x, y);
      if (e >= 0 && static_cast<std::size_t>(e) < parked.size() && parked[e])
        updateList.push_back(e);
    }
    if (x != a) count(x);
    if (y != a) count(y);
  }
  for (auto& c : counted) {
    const int32_t e = LiveEdge(a, c.first);
    // From here the pair's first member is an edge id, so counting by vertex must be finished. A
    // neighbour that came only from b has no edge to a yet and gets a new one.
    c.first = e >= 0 ? e : GetOrAddEdge(a, c.first);
  }
  // Sorting by id fixes the order of the heap updates, which decides how equal costs are placed.
  std::sort(counted.begin(), counted.end());
  for (const auto& c : counted) {
    edges[c.first].faceCount = c.second;
    updateList.push_back(c.first);
  }
  for (int32_t e : updateList) UpdateEdge(e);
  return true;
}

// ---------------------------------------------------------------------------
// Output

void CFastSimplifier::WriteBack(Mesh& mesh) const {
  mesh.Clear();
  mesh.ReserveVertices(static_cast<std::size_t>(std::max(vertexCount, 0)));
  mesh.ReserveFaces(static_cast<std::size_t>(std::max(faceCount, 0)));
  // Survivors keep their relative order: if vertex 1 of 0 to 3 is gone, vertices 2 and 3 become 1
  // and 2.
  std::vector<int32_t> remap(vertices.size(), -1);
  int32_t next = 0;
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    if (vertices[i].removed) continue;
    remap[i] = next++;
    mesh.AddVertex(vertices[i].position);
  }
  for (const CFastFace& f : faces) {
    if (f.flags & 1) continue;
    const int32_t a = remap[f.corners[0]], b = remap[f.corners[1]], c = remap[f.corners[2]];
    if (a < 0 || b < 0 || c < 0) continue;
    mesh.AddFace(a, b, c);
  }
  mesh.RemoveUnreferencedVertices();
  mesh.UpdateBoundingBox(true);
  mesh.ComputeFaceNormals(true, false);
}

void CFastSimplifier::DumpEdge(int32_t a, int32_t b, const CQuadric& q, const _Vector3<double>& p,
                               bool ok) const {
  // Quadric, position and verdict are printed as passed in; only the end positions come from the
  // records, so both ids must be valid.
  auto& log = Singleton<Logger>::Instance();
  const auto& pa = vertices[a].position;
  const auto& pb = vertices[b].position;
  log.Logf("Edge=<%d , %d>", a, b);
  log.Logf("P0=[%f , %f, %f] | P1 =[%f , %f, %f]", pa.x, pa.y, pa.z, pb.x, pb.y, pb.z);
  log.Logf("QEM=[%f, %f, %f, %f, %f, %f, %f, %f, %f, %f]", q.a11, q.a12, q.a13, q.a22, q.a23,
           q.a33, q.b1, q.b2, q.b3, q.c);
  log.Logf("OptP=[%f , %f , %f]  |  [%s]", p.x, p.y, p.z, ok ? "OK" : "Fail");
}

}  // namespace QEM
}  // namespace core

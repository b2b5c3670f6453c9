/*
 * Holds a triangle mesh as vertex positions plus three corner indices per face, and derives
 * normals, areas, edges, adjacency lists, edge lengths and a bounding box from them. Editing
 * single vertices only sets bits in stale_ and the box flag; the Has tests combine those bits with
 * array sizes to decide whether a derived array is usable. Whole-mesh transforms refresh the
 * arrays that are present straight away, while changes to the face or vertex set drop them through
 * ClearDerivedData. BuildAdjacency numbers the edges and fills the lists that the connectivity
 * queries walk: IsClosed and GetConnectedComponents start it when needed, GetFaceNeighbours
 * expects it done.
 */
#include "core/mesh/mesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"

namespace core {

namespace {

// Cross products and summed normals shorter than this are left unnormalised, so a collapsed face
// never causes a division by zero.
constexpr double kEps = kDegenerateLength;  // 2^-52
constexpr double kPi = 3.1415926535897;     // the literal the system uses for a half turn

// Chunk of faces or vertices handed to one task of a parallel loop.
constexpr std::size_t kGrain = 4096;

// The result is not normalised: its length is twice the face's area and its direction follows the
// corner order by the right-hand rule. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), hence area
// 0.5. A face with two equal corners gives the zero vector.
inline _Vector3<double> FaceCross(const std::vector<_Vector3<double>>& v, const int32_t* f) {
  const _Vector3<double>& p0 = v[f[0]];
  _Vector3<double> a = v[f[1]] - p0;
  _Vector3<double> b = v[f[2]] - p0;
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Box of f(i) for i in [0, n); min and max are exact, so the result does not
// depend on how the range is split.
template <typename PointOf>
BoundingBox BoxOf(std::size_t n, PointOf pointOf) {
  // Small ranges stay serial. From 65536 points on, every chunk grows its own box from the default
  // one and the partial boxes are merged by Union.
  if (n < 65536) {
    BoundingBox box;
    for (std::size_t i = 0; i < n; ++i) box.Grow(pointOf(i));
    return box;
  }
  return ParallelReduce(
      n, kGrain, BoundingBox(),
      [&](std::size_t begin, std::size_t end, BoundingBox box) {
        for (std::size_t i = begin; i < end; ++i) box.Grow(pointOf(i));
        return box;
      },
      [](BoundingBox a, const BoundingBox& b) {
        a.Union(b);
        return a;
      });
}


}  // namespace

// ---------------------------------------------------------------------------
// Construction, copying, clearing

Mesh::Mesh(const Mesh& other)
    : Entity(other),
      vertices(other.vertices),
      faceNormals(other.faceNormals),
      faces(other.faces),
      vertexNormals(other.vertexNormals),
      edges(other.edges),
      edgeFaces(other.edgeFaces),
      faceEdges(other.faceEdges),
      vertexEdges(other.vertexEdges),
      faceAreas(other.faceAreas),
      edgeLengths(other.edgeLengths),
      bbox(other.GetBoundingBox()),
      auxFlags(other.auxFlags),
      faceLabels(other.faceLabels),
      markedFaces(other.markedFaces),
      overhangFaces(other.overhangFaces),
      auxIds(other.auxIds),
      stale_(other.stale_) {}

// The box travels together with its stale flag, so moving never scans vertices. The final Clear()
// leaves the source a valid empty mesh, with its flags reset as well as its arrays released.
Mesh::Mesh(Mesh&& other) noexcept
    : Entity(std::move(other)),
      vertices(std::move(other.vertices)),
      faceNormals(std::move(other.faceNormals)),
      faces(std::move(other.faces)),
      vertexNormals(std::move(other.vertexNormals)),
      edges(std::move(other.edges)),
      edgeFaces(std::move(other.edgeFaces)),
      faceEdges(std::move(other.faceEdges)),
      vertexEdges(std::move(other.vertexEdges)),
      faceAreas(std::move(other.faceAreas)),
      edgeLengths(std::move(other.edgeLengths)),
      bbox(other.bbox),
      auxFlags(std::move(other.auxFlags)),
      faceLabels(std::move(other.faceLabels)),
      markedFaces(std::move(other.markedFaces)),
      overhangFaces(std::move(other.overhangFaces)),
      auxIds(std::move(other.auxIds)),
      stale_(other.stale_),
      bboxStale_(other.bboxStale_.load()) {
  other.Clear();
}

// GetBoundingBox() on the source yields a current box, which is why the flag here can be stored as
// false while stale_ is taken over bit for bit along with the arrays it describes.
Mesh& Mesh::operator=(const Mesh& other) {
  if (this == &other) return *this;
  Entity::operator=(other);
  vertices = other.vertices;
  faceNormals = other.faceNormals;
  faces = other.faces;
  vertexNormals = other.vertexNormals;
  edges = other.edges;
  edgeFaces = other.edgeFaces;
  faceEdges = other.faceEdges;
  vertexEdges = other.vertexEdges;
  faceAreas = other.faceAreas;
  edgeLengths = other.edgeLengths;
  bbox = other.GetBoundingBox();
  bboxStale_.store(false);
  auxFlags = other.auxFlags;
  faceLabels = other.faceLabels;
  markedFaces = other.markedFaces;
  overhangFaces = other.overhangFaces;
  auxIds = other.auxIds;
  stale_ = other.stale_;
  return *this;
}

// Without the self test, the closing other.Clear() would wipe the mesh being assigned. The stale
// flag is copied, not resolved, so a pending box rebuild simply passes to this mesh.
Mesh& Mesh::operator=(Mesh&& other) noexcept {
  if (this == &other) return *this;
  Entity::operator=(std::move(other));
  vertices = std::move(other.vertices);
  faceNormals = std::move(other.faceNormals);
  faces = std::move(other.faces);
  vertexNormals = std::move(other.vertexNormals);
  edges = std::move(other.edges);
  edgeFaces = std::move(other.edgeFaces);
  faceEdges = std::move(other.faceEdges);
  vertexEdges = std::move(other.vertexEdges);
  faceAreas = std::move(other.faceAreas);
  edgeLengths = std::move(other.edgeLengths);
  bbox = other.bbox;
  bboxStale_.store(other.bboxStale_.load());
  auxFlags = std::move(other.auxFlags);
  faceLabels = std::move(other.faceLabels);
  markedFaces = std::move(other.markedFaces);
  overhangFaces = std::move(other.overhangFaces);
  auxIds = std::move(other.auxIds);
  stale_ = other.stale_;
  other.Clear();
  return *this;
}

Mesh::~Mesh() = default;

// The caller owns the returned object. Only positions, faces, face normals and the box are carried
// over; the Entity part starts from its default. Of the stale bits just the face normal one is
// kept, since the others describe arrays the copy does not have.
Mesh* Mesh::Clone() const {
  Mesh* copy = new Mesh();
  copy->vertices = vertices;
  copy->faces = faces;
  copy->faceNormals = faceNormals;
  copy->bbox = GetBoundingBox();
  copy->stale_ = stale_ & kStaleFaceNormals;
  return copy;
}

void Mesh::CopyGeometry(const Mesh& other) {
  if (this == &other) {
    // Copying a mesh onto itself keeps its geometry and drops everything else.
    std::vector<Vector3> v = std::move(vertices);
    std::vector<int32_t> f = std::move(faces);
    std::vector<Vector3> n = std::move(faceNormals);
    BoundingBox box = GetBoundingBox();
    uint8_t stale = stale_ & kStaleFaceNormals;
    Clear();
    vertices = std::move(v);
    faces = std::move(f);
    faceNormals = std::move(n);
    bbox = box;
    stale_ = stale;
    return;
  }
  // Everything this mesh held is released first, so no adjacency, labels or marks from its former
  // faces survive beside the new geometry.
  Clear();
  vertices = other.vertices;
  faces = other.faces;
  faceNormals = other.faceNormals;
  bbox = other.GetBoundingBox();
  stale_ = other.stale_ & kStaleFaceNormals;
}

template <typename T>
static void Release(std::vector<T>& v) {
  // Swapping with a temporary hands the storage back, which clear() would not do because it keeps
  // the capacity.
  std::vector<T>().swap(v);
}
static void Release(FlatLists& lists) { lists.Release(); }

void Mesh::Clear() {
  Release(vertices);
  Release(faceNormals);
  Release(faces);
  Release(vertexNormals);
  Release(edges);
  Release(edgeFaces);
  Release(faceEdges);
  Release(vertexEdges);
  Release(faceAreas);
  Release(edgeLengths);
  Release(auxFlags);
  Release(faceLabels);
  Release(markedFaces);
  Release(overhangFaces);
  Release(auxIds);
  bbox.Reset();
  stale_ = 0;
  bboxStale_.store(false);
}

// ---------------------------------------------------------------------------
// Editing

void Mesh::SetVertex(int32_t index, const Vector3& p) {
  // The old position is saved before the overwrite because the box test below depends on where the
  // vertex was. With a box spanning 0 to 10 on each axis, moving (5,5,5) to (12,5,5) just grows x
  // to 12, whereas moving (10,5,5) to (4,5,5) may shrink the box and marks it stale. The index
  // must be valid.
  const Vector3 old = vertices[index];
  vertices[index] = p;
  stale_ |= kStaleFaceNormals | kStaleFaceAreas | kStaleVertexNormals | kStaleEdgeLengths;
  // A box already marked stale will be recomputed from all vertices, so growing it now would be
  // wasted work.
  if (bboxStale_.load(std::memory_order_relaxed)) return;
  // A vertex strictly inside the box cannot have defined it: growing by the new
  // position keeps the box exact. Otherwise the box may shrink: rebuild lazily.
  if (old.x > bbox.min.x && old.x < bbox.max.x && old.y > bbox.min.y && old.y < bbox.max.y &&
      old.z > bbox.min.z && old.z < bbox.max.z)
    bbox.Grow(p);
  else
    MarkBoundingBoxStale();
}

void Mesh::MoveFaceVertices(const Vector3& direction, const std::vector<int32_t>& faceList,
                            double distance) {
  if (faceList.empty()) return;
  const Vector3 offset = direction * distance;
  // Neighbouring faces share vertices; the flag makes each vertex move once. Two listed triangles
  // with a common edge would otherwise push that edge's two vertices by twice the distance.
  std::vector<char> moved(vertices.size(), 0);
  const std::size_t nf = GetFaceCount();
  for (int32_t f : faceList) {
    // Face numbers outside the mesh are skipped, and a face listed twice has no further effect
    // thanks to the moved flags.
    if (f < 0 || static_cast<std::size_t>(f) >= nf) continue;
    for (int k = 0; k < 3; ++k) {
      int32_t v = faces[3 * static_cast<std::size_t>(f) + k];
      if (!moved[v]) {
        moved[v] = 1;
        vertices[v] += offset;
      }
    }
  }
  InvalidateGeometry();
}

// For changed positions under unchanged faces: edges and their lists still hold, so the adjacency
// bit is left alone.
void Mesh::InvalidateGeometry() {
  stale_ |= kStaleFaceNormals | kStaleFaceAreas | kStaleVertexNormals | kStaleEdgeLengths;
  MarkBoundingBoxStale();
}

// For changed faces or renumbered vertices: everything measured from positions goes stale, and the
// edge lists with it.
void Mesh::InvalidateTopology() {
  InvalidateGeometry();
  stale_ |= kStaleAdjacency;
}

void Mesh::Append(const Mesh& other) { AppendImpl(other, true); }
void Mesh::AppendNoReserve(const Mesh& other) { AppendImpl(other, false); }

void Mesh::AppendImpl(const Mesh& other, bool reserve) {
  // Inserting a vector's own range into itself is not allowed, since growth invalidates the source
  // iterators. A temporary copy supplies the second part instead.
  if (this == &other) {
    Mesh copy(other);
    AppendImpl(copy, reserve);
    return;
  }
  // Face normals stay usable only when both parts had a valid set.
  const bool normalsAligned = HasFaceNormals() && other.HasFaceNormals();
  ClearDerivedData();
  EnsureBoundingBox();
  bbox.Union(other.GetBoundingBox());
  // Taken before the insertion, as it is the new position of the other mesh's vertex 0. With 8
  // vertices here, the other's index 2 becomes 10.
  const int32_t base = static_cast<int32_t>(vertices.size());
  // Reserving gives one allocation per array for a single append. In a long series of appends,
  // exact reservations can reallocate every time, so the other variant leaves growth to the
  // vector.
  if (reserve) {
    vertices.reserve(vertices.size() + other.vertices.size());
    faceNormals.reserve(faceNormals.size() + other.faceNormals.size());
    faces.reserve(faces.size() + other.faces.size());
  }
  vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
  faceNormals.insert(faceNormals.end(), other.faceNormals.begin(), other.faceNormals.end());
  for (int32_t idx : other.faces) faces.push_back(idx + base);
  if (!normalsAligned) stale_ |= kStaleFaceNormals;
}

// ---------------------------------------------------------------------------
// Bounding box

BoundingBox Mesh::ComputeVertexBox() const {
  return BoxOf(vertices.size(), [this](std::size_t i) -> const Vector3& { return vertices[i]; });
}

// Several threads may ask a const mesh for its box at once. The flag is tested again under the
// lock, so those that waited find the work done and leave. The box is written before the release
// store, so a thread that reads false with acquire order also sees the new box.
void Mesh::RebuildStaleBoundingBox() const {
  std::lock_guard<std::mutex> lock(bboxMutex_);
  if (!bboxStale_.load(std::memory_order_acquire)) return;
  bbox = ComputeVertexBox();
  bboxStale_.store(false, std::memory_order_release);
}

// Takes no lock, unlike RebuildStaleBoundingBox, so no other thread may use the box meanwhile.
// Without force it rescans only when the box is stale or invalid.
void Mesh::UpdateBoundingBox(bool force) {
  if (!force && !bboxStale_.load() && bbox.IsValid()) return;
  bbox = ComputeVertexBox();
  bboxStale_.store(false);
}

BoundingBox Mesh::GetBoundingBox(const _Matrix4<double>& m) const {
  if (m.IsIdentity()) return GetBoundingBox();
  // Each vertex is transformed and boxed. Transforming the corners of the stored box would be
  // cheaper but generally gives a looser box under rotation. Neither the mesh nor its stored box
  // changes.
  return BoxOf(vertices.size(), [&](std::size_t i) { return TransformPoint(m, vertices[i]); });
}

// ---------------------------------------------------------------------------
// Transforms

void Mesh::RefreshAfterVertexMove(bool forceFaceNormals, bool withAreas) {
  // Shared last step of the transforms, run once the vertices are final. Arrays that were never
  // built stay absent, except that forceFaceNormals builds face normals anyway.
  bbox = ComputeVertexBox();
  bboxStale_.store(false);
  // Face normals come before vertex normals: ComputeVertexNormals asks for valid face normals
  // without areas, and if it had to compute them itself, it would discard the face areas.
  if (forceFaceNormals || !faceNormals.empty()) ComputeFaceNormals(true, withAreas);
  if (!vertexNormals.empty()) ComputeVertexNormals(true, 0);
  // Edge lengths change with any non-rigid transform; keep them true.
  if (!edgeLengths.empty()) {
    // Lengths can be measured only through an edge list that matches the faces. Without one they
    // are dropped, and HasEdgeLengths then fails on the size test if edges exist.
    if (HasAdjacency())
      ComputeEdgeLengths(true);
    else
      edgeLengths.clear();
  }
}

void Mesh::Transform(const _Matrix4<double>& m) {
  ParallelFor(vertices.size(), kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) vertices[i] = TransformPoint(m, vertices[i]);
  });
  // Areas are recomputed only if they were present; face normals likewise, since they are not
  // forced here.
  RefreshAfterVertexMove(false, !faceAreas.empty());
}

void Mesh::Translate(const Vector3& d) {
  ParallelFor(vertices.size(), kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) vertices[i] += d;
  });
  // Normals, areas and edge lengths do not change under a shift, so nothing is recomputed and the
  // box just moves along. A box marked stale keeps its mark and is rebuilt from the moved vertices
  // later.
  bbox.Translate(d);
}

void Mesh::Scale(double sx, double sy, double sz) {
  // The centre is evaluated before any vertex moves and so stays the fixed point of the scaling.
  ScaleAbout(GetBoundingBox().Center(), sx, sy, sz);
}

void Mesh::ScaleAbout(const Vector3& c, double sx, double sy, double sz) {
  ParallelFor(vertices.size(), kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      Vector3& v = vertices[i];
      // Offsets from c are scaled, so c itself stays put: with c.x = 2 and sx = 2, x = 5 becomes
      // (5 - 2) * 2 + 2 = 8.
      v = {(v.x - c.x) * sx + c.x, (v.y - c.y) * sy + c.y, (v.z - c.z) * sz + c.z};
    }
  });
  // Face normals are always rebuilt here and the areas dropped; a later ComputeFaceNormals with
  // areas brings them back.
  RefreshAfterVertexMove(true, false);
}

void Mesh::Rotate(const _Matrix4<double>& rotation) {
  RotateAbout(rotation, GetBoundingBox().Center());
}

void Mesh::RotateAbout(const _Matrix4<double>& r, const Vector3& c) {
  ParallelFor(vertices.size(), kGrain, [&](std::size_t b, std::size_t e) {
    // The offset from c is rotated and c added back, which makes c the fixed point whatever its
    // distance from the origin.
    for (std::size_t i = b; i < e; ++i) vertices[i] = r.TransformDirection(vertices[i] - c) + c;
  });
  RefreshAfterVertexMove(true, !faceAreas.empty());
}

// ---------------------------------------------------------------------------
// Global measures

double Mesh::GetVolume() const {
  const std::size_t nf = GetFaceCount();
  if (nf == 0) return 0.0;
  const Vector3 c = GetBoundingBox().Center();
  double sum = 0.0;
  for (std::size_t f = 0; f < nf; ++f) {
    const int32_t* idx = &faces[3 * f];
    Vector3 a = vertices[idx[0]] - c, b = vertices[idx[1]] - c, d = vertices[idx[2]] - c;
    sum += a.Dot(b.Cross(d));
  }
  return std::fabs(sum) / 6.0;
}

// Uses the same reference point as GetVolume, so the signed results of groups that split up all
// faces add up to the whole mesh's signed volume, apart from rounding. For an open patch the value
// is the volume between the patch and the box centre. Face numbers are not range-checked and must
// be valid.
double Mesh::GetVolumeOfFaces(const std::vector<int32_t>& faceList, bool isSigned) const {
  if (faceList.empty()) return 0.0;
  const Vector3 c = GetBoundingBox().Center();
  double sum = 0.0;
  for (int32_t f : faceList) {
    const int32_t* idx = &faces[3 * static_cast<std::size_t>(f)];
    Vector3 a = vertices[idx[0]] - c, b = vertices[idx[1]] - c, d = vertices[idx[2]] - c;
    sum += a.Dot(b.Cross(d));
  }
  return isSigned ? sum / 6.0 : std::fabs(sum) / 6.0;
}

Mesh::Vector3 Mesh::GetSurfaceCentroid() const {
  Vector3 weighted(0, 0, 0);
  double total = 0.0;
  const std::size_t nf = GetFaceCount();
  for (std::size_t f = 0; f < nf; ++f) {
    const int32_t* idx = &faces[3 * f];
    // This is twice the area. The factor appears in both the weighted sum and the total, so it
    // cancels in the quotient. At least one face must have a non-zero area for the total to be
    // usable.
    double w = FaceCross(vertices, idx).Length();
    weighted += (vertices[idx[0]] + vertices[idx[1]] + vertices[idx[2]]) * w / 3.0;
    total += w;
  }
  return weighted / total;
}

bool Mesh::IsClosed() {
  if (!HasAdjacency()) BuildAdjacency(false, false);
  // An edge with one face is a border. Edges shared by three or more faces pass, so a true result
  // does not mean each edge has exactly two. A mesh without faces has no edges and returns true.
  for (std::size_t e = 0; e < edgeFaces.size(); ++e)
    if (edgeFaces[e].size() < 2) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Derived data

bool Mesh::HasFaceNormals() const {
  // The bit covers changed positions; the size test covers normals that were never built or belong
  // to another number of faces.
  return !(stale_ & kStaleFaceNormals) && faceNormals.size() == GetFaceCount();
}
bool Mesh::HasFaceAreas() const {
  // Compared with faceNormals, not with the face count, because ComputeFaceNormals fills both
  // arrays in one pass.
  return !(stale_ & kStaleFaceAreas) && faceAreas.size() == faceNormals.size();
}
bool Mesh::HasVertexNormals() const {
  return !(stale_ & kStaleVertexNormals) && vertexNormals.size() == vertices.size();
}
// Only edges is tested, as BuildAdjacency fills all the lists together. A mesh without faces
// therefore never counts as having adjacency.
bool Mesh::HasAdjacency() const { return !(stale_ & kStaleAdjacency) && !edges.empty(); }
bool Mesh::HasEdgeLengths() const {
  return !(stale_ & kStaleEdgeLengths) && edgeLengths.size() == edges.size();
}

// One pass gives both results, since the cross product's length is twice the area: legs 3 and 4 at
// a right angle give length 12 and area 6. A call without areas empties faceAreas even if they
// were valid, unless the early return applies.
void Mesh::ComputeFaceNormals(bool force, bool withAreas) {
  if (!force && HasFaceNormals() && (!withAreas || HasFaceAreas())) return;
  const std::size_t nf = GetFaceCount();
  faceNormals.resize(nf);
  faceAreas.clear();
  if (withAreas) faceAreas.resize(nf);
  ParallelFor(nf, kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f) {
      Vector3 n = FaceCross(vertices, &faces[3 * f]);
      double t = n.Length();
      if (withAreas) {
        faceAreas[f] = t * 0.5;
        if (t > kEps) n *= 1.0 / t;
      } else if (t >= kEps) {
        n *= 1.0 / t;
      }
      faceNormals[f] = n;
    }
  });
  // The area bit is cleared even when no areas were computed; faceAreas is then empty, and on a
  // mesh with faces HasFaceAreas fails on the size test.
  stale_ &= static_cast<uint8_t>(~(kStaleFaceNormals | kStaleFaceAreas));
}

bool Mesh::SumFaceCrossesByVertexBlocks(std::size_t nf) {
  // Every vertex adds the cross products of its faces in face order (twice
  // for a corner repeated in a face), which is what one pass over the faces
  // does. Vertices are split into fixed blocks, and a block's faces all lie
  // between the first and the last face that touches it: each block then runs
  // through that range on its own and adds its vertices' terms in the same
  // order, so the sums are the serial ones bit for bit. Meshes numbered
  // without locality would scan too much; they, and small meshes, take the
  // one pass (false).
  constexpr std::size_t kBlock = 4096;
  const std::size_t nv = vertexNormals.size();
  const std::size_t blocks = (nv + kBlock - 1) / kBlock;
  // Face numbers are stored in 32 bits with the top value as the "none" marker. With nf at the
  // limit, the highest face number is still one below that marker.
  if (nf < (std::size_t{1} << 15) || blocks < 2 || nf > std::numeric_limits<uint32_t>::max() ||
      GetMaxParallelism() <= 1)
    return false;
  constexpr uint32_t kNoFace = std::numeric_limits<uint32_t>::max();
  std::unique_ptr<std::atomic<uint32_t>[]> first(new std::atomic<uint32_t>[blocks]);
  std::unique_ptr<std::atomic<uint32_t>[]> last(new std::atomic<uint32_t>[blocks]);
  for (std::size_t b = 0; b < blocks; ++b) {
    first[b].store(kNoFace, std::memory_order_relaxed);
    last[b].store(0, std::memory_order_relaxed);
  }
  std::atomic<bool> valid{true};
  const int32_t* const fv = faces.data();
  ParallelFor(nf, 1 << 14, [&](std::size_t fb, std::size_t fe) {
    // This chunk's first and last face per block, merged once per block.
    std::vector<uint32_t> lo(blocks, kNoFace), hi(blocks, 0);
    bool ok = true;
    for (std::size_t f = fb; f < fe; ++f)
      for (int k = 0; k < 3; ++k) {
        const int32_t v = fv[3 * f + k];
        if (v < 0 || static_cast<std::size_t>(v) >= nv) {
          ok = false;
          continue;
        }
        const std::size_t b = static_cast<std::size_t>(v) / kBlock;
        // Faces are visited in ascending order, so the first touch of a block is its lowest face
        // in this chunk and the latest touch is its highest.
        if (lo[b] == kNoFace) lo[b] = static_cast<uint32_t>(f);
        hi[b] = static_cast<uint32_t>(f);
      }
    if (!ok) valid.store(false, std::memory_order_relaxed);
    for (std::size_t b = 0; b < blocks; ++b) {
      if (lo[b] == kNoFace) continue;
      uint32_t seen = first[b].load(std::memory_order_relaxed);
      // Atomic minimum: a failed exchange reloads seen, and the loop ends once this chunk's value
      // is stored or no longer lower. The maximum below works the same way. Relaxed order is
      // enough, as the results are used only after the loop has finished.
      while (lo[b] < seen && !first[b].compare_exchange_weak(seen, lo[b], std::memory_order_relaxed)) {
      }
      seen = last[b].load(std::memory_order_relaxed);
      while (hi[b] > seen && !last[b].compare_exchange_weak(seen, hi[b], std::memory_order_relaxed)) {
      }
    }
  });
  // A corner naming no vertex has no place in any block.
  if (!valid.load()) return false;
  std::size_t scanned = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const uint32_t lo = first[b].load(std::memory_order_relaxed);
    if (lo != kNoFace) scanned += last[b].load(std::memory_order_relaxed) - lo + 1;
  }
  // The face ranges may add up to four times the face count. If 250 blocks of a million-face mesh
  // each spanned all faces, the scan would be 250 million faces against a limit of 4 million, and
  // the single pass wins.
  if (scanned > 4 * nf) return false;
  ParallelFor(
      blocks, 1,
      [&](std::size_t bb, std::size_t be) {
        for (std::size_t b = bb; b < be; ++b) {
          const uint32_t lo = first[b].load(std::memory_order_relaxed);
          if (lo == kNoFace) continue;
          const uint32_t hi = last[b].load(std::memory_order_relaxed);
          // The block owns vertices v0 up to but not including v1: with 10000 vertices, block 2
          // covers 8192 to 9999. No other block writes there, so the sums need no locks.
          const int32_t v0 = static_cast<int32_t>(b * kBlock);
          const int32_t v1 = static_cast<int32_t>(std::min(nv, (b + 1) * kBlock));
          for (std::size_t f = lo; f <= hi; ++f) {
            const int32_t* idx = fv + 3 * f;
            const bool in0 = idx[0] >= v0 && idx[0] < v1, in1 = idx[1] >= v0 && idx[1] < v1,
                       in2 = idx[2] >= v0 && idx[2] < v1;
            if (!(in0 || in1 || in2)) continue;
            // A face whose corners lie in two blocks is computed by both, but each block adds it
            // only to its own corners.
            const Vector3 n = FaceCross(vertices, idx);
            if (in0) vertexNormals[idx[0]] += n;
            if (in1) vertexNormals[idx[1]] += n;
            if (in2) vertexNormals[idx[2]] += n;
          }
        }
      },
      2);
  return true;
}

void Mesh::ComputeVertexNormals(bool force, int32_t mode) {
  if (!force && HasVertexNormals()) return;
  // Both ways of summing add to what is there, so the normals must start at zero.
  vertexNormals.assign(vertices.size(), Vector3(0, 0, 0));
  ComputeFaceNormals(false, false);
  const std::size_t nf = std::min(faceNormals.size(), GetFaceCount());
  // Mode 1 weights each unit face normal by the face's angle at the vertex, so cutting a flat face
  // into more triangles does not change its share. Other modes add raw cross products, which
  // weights faces by area.
  if (mode == 1) {
    for (std::size_t f = 0; f < nf; ++f) {
      const int32_t* idx = &faces[3 * f];
      for (int k = 0; k < 3; ++k) {
        const Vector3& p = vertices[idx[k]];
        Vector3 e1 = vertices[idx[(k + 1) % 3]] - p;
        Vector3 e2 = vertices[idx[(k + 2) % 3]] - p;
        // Corner 1 takes (P0 - P1, P2 - P1): the dot product is symmetric, so the
        // order of the two edges does not matter.
        e1.Normalize();
        e2.Normalize();
        double d = e1.Dot(e2);
        // Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos
        // returns NaN; the ends are therefore set directly.
        double angle = d <= -1.0 ? kPi : (d >= 1.0 ? 0.0 : std::acos(d));
        vertexNormals[idx[k]] += faceNormals[f] * angle;
      }
    }
  } else if (!SumFaceCrossesByVertexBlocks(nf)) {
    // The block version returns false only before its first addition, so this pass still starts
    // from zeros.
    for (std::size_t f = 0; f < nf; ++f) {
      const int32_t* idx = &faces[3 * f];
      Vector3 n = FaceCross(vertices, idx);
      vertexNormals[idx[0]] += n;
      vertexNormals[idx[1]] += n;
      vertexNormals[idx[2]] += n;
    }
  }
  ParallelFor(vertexNormals.size(), kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      double len = vertexNormals[i].Length();
      // Vertices without faces, or whose contributions cancel, keep their near-zero sum instead of
      // a unit normal.
      if (len >= kEps) vertexNormals[i] /= len;
    }
  });
  stale_ &= static_cast<uint8_t>(~kStaleVertexNormals);
}

void Mesh::BuildAdjacency(bool force, bool withLengths) {
  // A missing or stale adjacency counts as a forced build, and that also forces the edge lengths
  // below when they are requested.
  if (!HasAdjacency()) force = true;
  if (force) {
    // Corner edge c (face c / 3, corner k = c % 3) joins corner k and corner
    // k + 1 mod 3. Corner edges are bucketed by their smaller vertex and each
    // bucket is sorted ascending; inside a bucket, corner edges with the same
    // larger vertex are one edge, chained in ascending corner order. An edge's
    // id is the rank of its lowest corner edge among all lowest corner edges,
    // which is the numbering of first appearance. Every pass is parallel and
    // writes disjoint outputs, so the result does not depend on the split.
    const std::size_t nf = GetFaceCount();
    const std::size_t nc = 3 * nf;
    const std::size_t nv = vertices.size();
    const int32_t* const fv = faces.data();
    auto cornerEnds = [fv](std::size_t c) {
      const std::size_t k = c % 3;
      // The third corner wraps to the face's first: corner edge 5 of face 1 joins fv[5] and fv[3].
      return std::pair<int32_t, int32_t>(fv[c], fv[k == 2 ? c - 2 : c + 1]);
    };
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

    ParallelScope scope;
    // The old lists are freed before the work arrays are allocated, which lowers the peak memory.
    faceEdges.Release();
    vertexEdges.Release();
    edgeFaces.Release();
    // Corner edges bucketed by their smaller vertex; each bucket is sorted below.
    std::vector<uint32_t> bucketStart;
    std::vector<uint32_t> bucketCorner;
    BucketInParallel(nc, nv, kGrain, [&](std::size_t c, auto&& emit) {
      auto [p, q] = cornerEnds(c);
      // Neighbouring faces usually run along their common edge in opposite directions; bucketing
      // by the smaller end brings both corner edges together. For faces (0,1,2) and (2,1,3),
      // corner edges 1 and 3 both join vertices 1 and 2 and land in bucket 1.
      emit(static_cast<std::size_t>(std::min(p, q)), static_cast<uint32_t>(c));
    }, bucketStart, bucketCorner);

    // firstCorner[c]: the lowest corner edge joining the same two vertices;
    // nextCorner[c]: the next higher one, or kNone. Every corner edge lies in
    // one bucket, whose pass writes both entries: the arrays need no clearing
    // pass of their own first.
    std::unique_ptr<uint32_t[]> firstCorner(new uint32_t[nc]);
    std::unique_ptr<uint32_t[]> nextCorner(new uint32_t[nc]);
    ParallelFor(nv, 1024, [&](std::size_t vb, std::size_t ve) {
      std::vector<uint64_t> keys;
      int32_t hiOf[32];
      for (std::size_t v = vb; v < ve; ++v) {
        const uint32_t s = bucketStart[v], e = bucketStart[v + 1];
        const uint32_t n = e - s;
        uint32_t* const bucket = bucketCorner.data() + s;
        // The limit matches the size of hiOf, which holds the larger vertex of each sorted bucket
        // entry.
        if (n <= 32) {
          // Insertion sort: buckets hold about six corner edges.
          for (uint32_t i = 1; i < n; ++i) {
            const uint32_t c = bucket[i];
            uint32_t j = i;
            for (; j > 0 && bucket[j - 1] > c; --j) bucket[j] = bucket[j - 1];
            bucket[j] = c;
          }
          for (uint32_t i = 0; i < n; ++i) {
            const uint32_t c = bucket[i];
            auto [p, q] = cornerEnds(c);
            const int32_t hi = std::max(p, q);
            hiOf[i] = hi;
            firstCorner[c] = c;
            nextCorner[c] = kNone;
            // Searching backwards finds the nearest earlier match, which is the tail of the chain.
            // From the front it would hit the head and overwrite its link. Matching corners 4, 9
            // and 17 become 4 -> 9 -> 17 -> kNone, all with firstCorner 4.
            for (uint32_t j = i; j-- > 0;) {
              if (hiOf[j] == hi) {
                firstCorner[c] = firstCorner[bucket[j]];
                nextCorner[bucket[j]] = c;
                break;
              }
            }
          }
        } else {
          // High-degree vertex (a fan centre): sort by (larger vertex, corner).
          keys.clear();
          for (uint32_t i = 0; i < n; ++i) {
            const uint32_t c = bucket[i];
            auto [p, q] = cornerEnds(c);
            // The larger vertex sits in the high half and the corner in the low half, so one sort
            // groups equal edges and orders their corners. It also avoids the backward search,
            // whose cost grows with the square of the bucket size.
            keys.push_back((static_cast<uint64_t>(static_cast<uint32_t>(std::max(p, q))) << 32) | c);
          }
          std::sort(keys.begin(), keys.end());
          uint32_t first = 0;
          for (std::size_t i = 0; i < keys.size(); ++i) {
            const uint32_t c = static_cast<uint32_t>(keys[i]);
            const bool sameAsPrevious = i > 0 && (keys[i] >> 32) == (keys[i - 1] >> 32);
            if (sameAsPrevious) {
              nextCorner[static_cast<uint32_t>(keys[i - 1])] = c;
            } else {
              first = c;
            }
            firstCorner[c] = first;
            nextCorner[c] = kNone;
          }
        }
      }
    }, 4096);
    Release(bucketCorner);
    Release(bucketStart);

    // Edge ids: a prefix count of the lowest corner edges over fixed blocks.
    constexpr std::size_t kBlock = 1 << 15;
    const std::size_t blocks = (nc + kBlock - 1) / kBlock;
    std::vector<uint32_t> blockStart(blocks + 1, 0);
    ParallelFor(blocks, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) {
        uint32_t firsts = 0;
        for (std::size_t c = k * kBlock, end = std::min(nc, c + kBlock); c < end; ++c)
          firsts += firstCorner[c] == c;
        blockStart[k + 1] = firsts;
      }
    }, 2);
    // Counts stored one place further on become start ids: blocks with 5, 3 and 4 lowest corner
    // edges give 0, 5, 8, 12, where the last entry is the number of edges.
    for (std::size_t k = 0; k < blocks; ++k) blockStart[k + 1] += blockStart[k];
    const std::size_t ne = blockStart[blocks];

    std::vector<int32_t> edgeOfCorner(nc);
    edges.clear();
    // Old lengths follow the old edge numbering and cannot be kept.
    edgeLengths.clear();
    edges.resize(ne);
    ParallelFor(blocks, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) {
        uint32_t id = blockStart[k];
        for (std::size_t c = k * kBlock, end = std::min(nc, c + kBlock); c < end; ++c) {
          if (firstCorner[c] != c) continue;
          auto [p, q] = cornerEnds(c);
          edgeOfCorner[c] = static_cast<int32_t>(id);
          // Faces (0,1,2) and (2,1,3) give edges (0,1), (1,2), (0,2), (1,3), (2,3). Corner edge 3
          // repeats edge 1, so the per-corner ids end up as 0, 1, 2, 1, 3, 4.
          edges[id++] = Edge(std::min(p, q), std::max(p, q));
        }
      }
    }, 2);
    // A lowest corner edge precedes the others of its edge, and its id is set
    // by the pass above. edgeOfCorner then lists every face's edges in corner
    // order: it becomes faceEdges' values as it is.
    ParallelFor(nc, kGrain, [&](std::size_t b, std::size_t e) {
      for (std::size_t c = b; c < e; ++c)
        if (firstCorner[c] != c) edgeOfCorner[c] = edgeOfCorner[firstCorner[c]];
    });

    // edgeFaces: the faces of the chained corner edges, ascending. The list
    // lengths first (one chain walk per edge), then their prefix sums, then
    // the faces.
    {
      std::vector<uint32_t> start(ne + 1, 0);
      ParallelFor(nc, kGrain, [&](std::size_t b, std::size_t e) {
        for (std::size_t c = b; c < e; ++c) {
          if (firstCorner[c] != c) continue;
          uint32_t length = 0;
          for (uint32_t d = static_cast<uint32_t>(c); d != kNone; d = nextCorner[d]) ++length;
          start[static_cast<std::size_t>(edgeOfCorner[c]) + 1] = length;
        }
      });
      for (std::size_t i = 0; i < ne; ++i) start[i + 1] += start[i];
      // Every corner edge is in exactly one chain, so the lists hold nc entries in total. In the
      // two-triangle example they are {0}, {0,1}, {0}, {1}, {1} with starts 0, 1, 3, 4, 5, 6. A
      // face that uses an edge twice is listed twice.
      std::vector<int32_t> faceOfEdge(nc);
      ParallelFor(nc, kGrain, [&](std::size_t b, std::size_t e) {
        for (std::size_t c = b; c < e; ++c) {
          if (firstCorner[c] != c) continue;
          uint32_t i = start[static_cast<std::size_t>(edgeOfCorner[c])];
          for (uint32_t d = static_cast<uint32_t>(c); d != kNone; d = nextCorner[d])
            faceOfEdge[i++] = static_cast<int32_t>(d / 3);
        }
      });
      edgeFaces = FlatLists(std::move(start), std::move(faceOfEdge));
    }
    nextCorner.reset();
    firstCorner.reset();
    {
      std::vector<uint32_t> start(nf + 1);
      ParallelFor(nf + 1, kGrain, [&](std::size_t b, std::size_t e) {
        // Each face has exactly three edges, so the offsets need no counting.
        for (std::size_t f = b; f < e; ++f) start[f] = static_cast<uint32_t>(3 * f);
      });
      faceEdges = FlatLists(std::move(start), std::move(edgeOfCorner));
    }

    // vertexEdges: every edge at both ends (twice at a vertex joined to itself),
    // ascending by edge id.
    {
      std::vector<uint32_t> start;
      std::vector<int32_t> edgesByVertex;
      BucketInParallel(ne, nv, kGrain, [&](std::size_t i, auto&& emit) {
        emit(static_cast<std::size_t>(edges[i].first), static_cast<int32_t>(i));
        emit(static_cast<std::size_t>(edges[i].second), static_cast<int32_t>(i));
      }, start, edgesByVertex);
      // Sorting makes the order independent of how the bucketing was split among threads.
      ParallelFor(nv, kGrain, [&](std::size_t b, std::size_t e) {
        for (std::size_t v = b; v < e; ++v)
          std::sort(edgesByVertex.data() + start[v], edgesByVertex.data() + start[v + 1]);
      });
      vertexEdges = FlatLists(std::move(start), std::move(edgesByVertex));
    }
    // The length bit can be cleared because edgeLengths is empty now: if there are edges, the size
    // test reports the lengths as missing until they are computed.
    stale_ &= static_cast<uint8_t>(~(kStaleAdjacency | kStaleEdgeLengths));
  }
  if (withLengths) ComputeEdgeLengths(force);
}

// Adds one edge of face f to the lists, reusing an edge that already joins a and b in either
// direction. Searching the list of the smaller end is enough, since every edge is listed at both
// ends.
void Mesh::AddEdgeOfFace(int32_t a, int32_t b, int32_t f) {
  const int32_t lo = std::min(a, b), hi = std::max(a, b);
  const std::size_t need = static_cast<std::size_t>(std::max(a, b)) + 1;
  // Both lists are grown before use, as indexing and Append require the list to exist.
  vertexEdges.Grow(need);
  faceEdges.Grow(static_cast<std::size_t>(f) + 1);
  for (int32_t e : vertexEdges[lo]) {
    if (edges[e].first == lo && edges[e].second == hi) {
      faceEdges.Append(static_cast<std::size_t>(f), e);
      return;
    }
  }
  const int32_t e = static_cast<int32_t>(edges.size());
  edges.emplace_back(lo, hi);
  faceEdges.Append(static_cast<std::size_t>(f), e);
  // The new id is the highest so far, so appending keeps the vertex lists ascending. If a equals b
  // the edge is listed twice there, as in the bulk build.
  vertexEdges.Append(static_cast<std::size_t>(a), e);
  vertexEdges.Append(static_cast<std::size_t>(b), e);
}

void Mesh::ComputeEdgeLengths(bool force) {
  if (!force && HasEdgeLengths()) return;
  edgeLengths.resize(edges.size());
  ParallelFor(edges.size(), kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      edgeLengths[i] = (vertices[edges[i].first] - vertices[edges[i].second]).Length();
  });
  stale_ &= static_cast<uint8_t>(~kStaleEdgeLengths);
}

// Face normals and their stale bit are left alone, so callers must recompute or mark them if the
// faces changed. The other bits can go because their arrays are now empty. Capacity is kept,
// unlike in Clear().
void Mesh::ClearDerivedData() {
  vertexNormals.clear();
  edges.clear();
  edgeFaces.clear();
  faceEdges.clear();
  vertexEdges.clear();
  faceAreas.clear();
  edgeLengths.clear();
  stale_ &= kStaleFaceNormals;
}

// ---------------------------------------------------------------------------
// Face connectivity and removal

void Mesh::GetConnectedComponents(std::vector<std::vector<int32_t>>& components) {
  if (!HasAdjacency()) BuildAdjacency(false, false);
  components.clear();
  const std::size_t nf = std::min(GetFaceCount(), faceEdges.size());
  // The neighbour lists (faces of each edge of a face, in order, the face
  // itself left out) gathered once into flat arrays: one pass in face order
  // reads the adjacency lists with good locality, and the breadth-first walk
  // then jumps around compact memory only.
  std::vector<uint32_t> start(nf + 1, 0);
  std::vector<int32_t> neighbours;
  // Three neighbours per face is exact when every edge has two different faces; edges with more
  // faces make the vector grow.
  neighbours.reserve(3 * nf);
  for (std::size_t c = 0; c < nf; ++c) {
    for (int32_t e : faceEdges[c])
      for (int32_t g : edgeFaces[e])
        if (g != static_cast<int32_t>(c)) neighbours.push_back(g);
    start[c + 1] = static_cast<uint32_t>(neighbours.size());
  }
  std::vector<bool> visited(nf, false);
  std::vector<int32_t> order;  // faces in discovery order; a component is a run of it
  order.reserve(nf);
  std::size_t seed = 0;
  while (true) {
    while (seed < nf && visited[seed]) ++seed;
    if (seed >= nf) break;
    const std::size_t first = order.size();
    visited[seed] = true;
    order.push_back(static_cast<int32_t>(seed));
    // order doubles as the queue: faces appended in the body extend the loop, which is why it
    // compares against the current size on every step.
    for (std::size_t head = first; head < order.size(); ++head) {
      const int32_t c = order[head];
      for (uint32_t k = start[c]; k < start[c + 1]; ++k) {
        const int32_t g = neighbours[k];
        if (visited[g]) continue;
        // Marked when queued, not when visited, so a face reachable over several edges enters the
        // order once.
        visited[g] = true;
        order.push_back(g);
      }
    }
    components.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(first), order.end());
  }
}

// Requires a built adjacency and a valid face number. A face that shares two edges with this one
// appears twice.
void Mesh::GetFaceNeighbours(int32_t face, std::vector<int32_t>& out) const {
  out.clear();
  for (int32_t e : faceEdges[face])
    for (int32_t g : edgeFaces[e])
      if (g != face) out.push_back(g);
}

void Mesh::RemoveFaces(const std::vector<int32_t>& faceList, bool keepVertices) {
  const std::size_t nf = GetFaceCount();
  // Marking first makes duplicates in the list harmless and lets out-of-range numbers be ignored;
  // the remaining faces keep their relative order.
  std::vector<bool> keep(nf, true);
  for (int32_t f : faceList)
    if (f >= 0 && static_cast<std::size_t>(f) < nf) keep[f] = false;
  std::vector<int32_t> kept;
  kept.reserve(faces.size());
  for (std::size_t f = 0; f < nf; ++f)
    if (keep[f]) kept.insert(kept.end(), faces.begin() + 3 * f, faces.begin() + 3 * f + 3);
  faces.swap(kept);
  // Removal shifts the later faces down, so the normals no longer match by position and are
  // rebuilt for the new list.
  ComputeFaceNormals(true, false);
  // Vertex normals and the adjacency described the removed faces too.
  ClearDerivedData();
  // If the vertices stay, the box stays correct too, since it covers all vertices and not just
  // those in use.
  if (!keepVertices) RemoveUnreferencedVertices();
}

void Mesh::RemoveUnreferencedVertices() {
  const std::size_t nv = vertices.size();
  std::vector<int32_t> newIndex(nv, -1);
  for (int32_t v : faces) newIndex[v] = 0;
  std::size_t used = 0;
  // First -1 means unused and 0 used, then each used entry gets its final number. With vertices 0,
  // 2 and 4 of five in use, newIndex becomes 0, -1, 1, -1, 2.
  for (std::size_t v = 0; v < nv; ++v)
    if (newIndex[v] == 0) newIndex[v] = static_cast<int32_t>(used++);
  // Nothing to remove leaves the derived data intact. A mesh without faces keeps all its vertices
  // instead of losing every one.
  if (used == nv || used == 0) return;
  ClearDerivedData();
  std::vector<Vector3> kept;
  kept.reserve(used);
  bbox.Reset();
  for (std::size_t v = 0; v < nv; ++v) {
    if (newIndex[v] < 0) continue;
    kept.push_back(vertices[v]);
    bbox.Grow(vertices[v]);
  }
  bboxStale_.store(false);
  vertices.swap(kept);
  // Every index in faces was marked above, so none maps to -1. Face normals remain valid, as
  // neither the positions nor the corner order changed.
  for (int32_t& v : faces) v = newIndex[v];
}

// Writes three indices per listed face, in list order and with shared vertices repeated. Face
// numbers must be valid.
void Mesh::GetFacesVertexIndices(const std::vector<int32_t>& faceList, std::vector<int32_t>& out) const {
  out.clear();
  out.reserve(3 * faceList.size());
  for (int32_t f : faceList) {
    const std::size_t base = 3 * static_cast<std::size_t>(f);
    out.push_back(faces[base]);
    out.push_back(faces[base + 1]);
    out.push_back(faces[base + 2]);
  }
}

}  // namespace core

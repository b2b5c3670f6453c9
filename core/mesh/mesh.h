// core::Mesh: the indexed triangle mesh on which the whole system works.
//
// Primary data are the vertices and the faces (three vertex indices per face,
// corners 0, 1, 2; the normal follows the right-hand rule). Everything else is
// derived on demand and kept until an edit invalidates it:
//   faceNormals / faceAreas   ComputeFaceNormals
//   vertexNormals             ComputeVertexNormals
//   edges + edgeFaces / faceEdges / vertexEdges   BuildAdjacency
//   edgeLengths               ComputeEdgeLengths
// An empty derived array has not been built. A built array is valid when its
// size matches (face count, vertex count, edge count) and no edit since its
// build has changed what it describes: SetVertex, AddFace, RemoveFaces,
// MoveFaceVertices and the other editors mark what they change, and the next
// non-forced request rebuilds it. Callers that edit the arrays directly through
// the mutable accessors report it with InvalidateGeometry / InvalidateTopology.
//
// The bounding box is stored and kept by the operations that add, move or
// transform vertices; an edit that may shrink it marks it for a lazy rebuild
// on the next GetBoundingBox.
//
// Edges are numbered in order of first appearance over the faces (ascending)
// and, within a face, over its corner edges 0-1, 1-2, 2-0; every user of the
// adjacency lists depends on these orders.
//
// Concurrency: no lock guards the arrays. Builders change the mesh, so a caller
// builds what a parallel loop reads before the loop starts; afterwards any
// number of threads may read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/mesh/flat_lists.h"

namespace core {

class Mesh : public Entity {
 public:
  // An undirected edge: the smaller vertex index first.
  struct Edge {
    int32_t first = 0;
    int32_t second = 0;

    Edge() = default;
    Edge(int32_t a, int32_t b) : first(a), second(b) {}
    int32_t& operator[](int i) { return i == 0 ? first : second; }
    const int32_t& operator[](int i) const { return i == 0 ? first : second; }
    bool HasVertex(int32_t v) const { return first == v || second == v; }
    // The other end; `v` must be an end of the edge.
    int32_t Other(int32_t v) const { return first == v ? second : first; }
    bool operator==(const Edge& o) const { return first == o.first && second == o.second; }
    bool operator!=(const Edge& o) const { return !(*this == o); }
  };

  using Vector3 = _Vector3<double>;
  // Adjacency lists: list i read as GetFaceEdges()[i], a read-only view.
  using IntLists = FlatLists;

  Mesh() = default;
  Mesh(const Mesh& other);
  Mesh(Mesh&& other) noexcept;
  Mesh& operator=(const Mesh& other);
  Mesh& operator=(Mesh&& other) noexcept;
  ~Mesh() override;

  // ---- Entity ----
  int32_t GetType() const override { return kEntityMesh; }
  // Vertices, faces, face normals and the box only; the name stays empty.
  Mesh* Clone() const override;
  // Every vertex through TransformPoint; the box is rebuilt; built face normals
  // (with areas when built), vertex normals and edge lengths are recomputed.
  void Transform(const _Matrix4<double>& m) override;

  // ---- Construction and copying ----
  // Clear, then copy vertices, faces, face normals and the box; the name stays.
  void CopyGeometry(const Mesh& other);
  // Empties every array, releases storage, resets the box; the name stays.
  void Clear();

  // ---- Building and editing ----
  void ReserveVertices(std::size_t n) { vertices.reserve(n); }
  void ReserveFaces(std::size_t n) {
    faceNormals.reserve(n);
    faces.reserve(3 * n);
  }
  void AddVertex(double x, double y, double z) { AddVertex(Vector3(x, y, z)); }
  void AddVertex(const Vector3& p) {
    vertices.push_back(p);
    bbox.Grow(p);
    stale_ |= kStaleVertexNormals | kStaleAdjacency;
  }
  void AddFaceNormal(const Vector3& n) { faceNormals.push_back(n); }
  // Appends the triangle unchecked and returns its face index.
  int32_t AddFace(int32_t a, int32_t b, int32_t c) {
    faces.push_back(a);
    faces.push_back(b);
    faces.push_back(c);
    stale_ |= kStaleVertexNormals | kStaleAdjacency | kStaleEdgeLengths;
    return static_cast<int32_t>(faces.size() / 3 - 1);
  }
  // Moves one vertex; normals, areas and edge lengths become stale, the box is
  // grown or marked for rebuild.
  void SetVertex(int32_t index, const Vector3& p);
  // Moves every vertex used by a listed face once by direction * distance.
  void MoveFaceVertices(const Vector3& direction, const std::vector<int32_t>& faceList,
                        double distance);
  // Appends the other mesh (vertices, face normals, faces shifted by this mesh's
  // vertex count) after clearing this mesh's derived data.
  void Append(const Mesh& other);
  void AppendNoReserve(const Mesh& other);

  // Report edits made directly through the mutable accessors.
  // Positions changed: normals, areas, edge lengths and the box are stale.
  void InvalidateGeometry();
  // Faces or vertex count changed: additionally the adjacency is stale.
  void InvalidateTopology();

  // ---- Counts and accessors (trivial, no computation) ----
  int32_t GetVertexCount() const { return static_cast<int32_t>(vertices.size()); }
  std::size_t GetFaceCount() const { return faces.size() / 3; }
  std::size_t GetEdgeCount() const { return edges.size(); }

  std::vector<Vector3>& GetVertices() { return vertices; }
  const std::vector<Vector3>& GetVertices() const { return vertices; }
  std::vector<int32_t>& GetFaces() { return faces; }
  const std::vector<int32_t>& GetFaces() const { return faces; }
  std::vector<Vector3>& GetFaceNormals() { return faceNormals; }
  const std::vector<Vector3>& GetFaceNormals() const { return faceNormals; }
  std::vector<Vector3>& GetVertexNormals() { return vertexNormals; }
  const std::vector<Vector3>& GetVertexNormals() const { return vertexNormals; }
  std::vector<double>& GetFaceAreas() { return faceAreas; }
  const std::vector<double>& GetFaceAreas() const { return faceAreas; }
  std::vector<double>& GetEdgeLengths() { return edgeLengths; }
  const std::vector<double>& GetEdgeLengths() const { return edgeLengths; }
  const std::vector<Edge>& GetEdges() const { return edges; }
  const IntLists& GetEdgeFaces() const { return edgeFaces; }
  const IntLists& GetFaceEdges() const { return faceEdges; }
  const IntLists& GetVertexEdges() const { return vertexEdges; }

  const Vector3& GetVertex(int32_t v) const { return vertices[v]; }
  // Corner k (0, 1, 2) of face f.
  int32_t GetFaceVertex(std::size_t f, int k) const { return faces[3 * f + k]; }
  const Vector3& GetCorner(std::size_t f, int k) const { return vertices[faces[3 * f + k]]; }

  // The stored box (rebuilt first when an edit marked it).
  BoundingBox& GetBoundingBox() {
    EnsureBoundingBox();
    return bbox;
  }
  const BoundingBox& GetBoundingBox() const {
    EnsureBoundingBox();
    return bbox;
  }
  // The stored box when m is exactly the identity, else the box of the
  // transformed vertices. The mesh is not changed.
  BoundingBox GetBoundingBox(const _Matrix4<double>& m) const;
  // Rebuilds the box from the vertices when forced or when it is not valid.
  void UpdateBoundingBox(bool force);

  // Annotation arrays: stored for the support analysis, never interpreted here.
  std::vector<bool>& GetAuxFlags() { return auxFlags; }
  std::vector<int32_t>& GetFaceLabels() { return faceLabels; }
  std::vector<bool>& GetMarkedFaces() { return markedFaces; }
  std::vector<bool>& GetOverhangFaces() { return overhangFaces; }
  std::vector<int32_t>& GetAuxIds() { return auxIds; }
  const std::vector<bool>& GetAuxFlags() const { return auxFlags; }
  const std::vector<int32_t>& GetFaceLabels() const { return faceLabels; }
  const std::vector<bool>& GetMarkedFaces() const { return markedFaces; }
  const std::vector<bool>& GetOverhangFaces() const { return overhangFaces; }
  const std::vector<int32_t>& GetAuxIds() const { return auxIds; }
  void SetAuxFlags(const std::vector<bool>& v) { if (&v != &auxFlags) auxFlags = v; }
  void SetFaceLabels(const std::vector<int32_t>& v) { if (&v != &faceLabels) faceLabels = v; }
  void SetMarkedFaces(const std::vector<bool>& v) { if (&v != &markedFaces) markedFaces = v; }
  void SetOverhangFaces(const std::vector<bool>& v) { if (&v != &overhangFaces) overhangFaces = v; }
  void SetAuxIds(const std::vector<int32_t>& v) { if (&v != &auxIds) auxIds = v; }

  // ---- In-place transforms ----
  // Adds the offset to every vertex and to the box; nothing else changes.
  void Translate(double dx, double dy, double dz) { Translate(Vector3(dx, dy, dz)); }
  void Translate(const Vector3& d);
  void Scale(double sx, double sy, double sz);  // about the box centre
  // (p - centre) * factor + centre per axis; face normals recomputed (areas
  // dropped), built vertex normals and edge lengths recomputed.
  void ScaleAbout(const Vector3& centre, double sx, double sy, double sz);
  void Rotate(const _Matrix4<double>& rotation);  // about the box centre
  // p -> R (p - centre) + centre with R the upper-left 3x3 block of the matrix.
  void RotateAbout(const _Matrix4<double>& rotation, const Vector3& centre);

  // ---- Global measures ----
  // Enclosed volume (absolute), measured about the box centre; 0 without faces.
  double GetVolume() const;
  // The same sum over the listed faces; signed or absolute.
  double GetVolumeOfFaces(const std::vector<int32_t>& faceList, bool isSigned) const;
  // Area-weighted mean of the triangle centroids (NaN without area).
  Vector3 GetSurfaceCentroid() const;
  // True when every edge has at least two faces (builds the adjacency if needed).
  bool IsClosed();

  // ---- Derived data ----
  bool HasFaceNormals() const;
  bool HasFaceAreas() const;
  bool HasVertexNormals() const;
  bool HasAdjacency() const;
  bool HasEdgeLengths() const;

  // Unit face normals (a degenerate face keeps its raw cross product) and, with
  // areas, half the cross-product length per face.
  void ComputeFaceNormals(bool force, bool withAreas);
  // mode 1: corner-angle weighting; any other value: area weighting.
  void ComputeVertexNormals(bool force, int32_t mode);
  void BuildAdjacency(bool force, bool withLengths);
  // One corner edge (a, b) of face f during BuildAdjacency.
  void AddEdgeOfFace(int32_t a, int32_t b, int32_t f);
  void ComputeEdgeLengths(bool force);
  // Empties vertex normals, adjacency, face areas and edge lengths, keeping
  // capacity; face normals, box, primary data and annotations stay.
  void ClearDerivedData();

  // Edge-connected components, ordered by their smallest face; each starts
  // with that face, the rest in breadth-first order.
  void GetConnectedComponents(std::vector<std::vector<int32_t>>& components);
  // Faces sharing an edge with `face`, not deduplicated; needs the adjacency.
  void GetFaceNeighbours(int32_t face, std::vector<int32_t>& out) const;
  // Removes the listed faces (repeats harmless), recomputes face normals and
  // clears the derived data; unless keepVertices, drops unused vertices.
  void RemoveFaces(const std::vector<int32_t>& faceList, bool keepVertices);
  void RemoveUnreferencedVertices();
  void GetFacesVertexIndices(const std::vector<int32_t>& faceList, std::vector<int32_t>& out) const;

  // ---- Neighbourhood queries (need a built adjacency; -1 means none) ----
  int32_t GetOtherFaceOfEdge(int32_t face, int32_t edge) const;
  void GetVertexFaces(int32_t vertex, std::vector<int32_t>& out) const;
  void GetVertexNeighbours(int32_t vertex, std::vector<int32_t>& out) const;
  void GetVertexRingFaces(int32_t face, std::vector<int32_t>& out) const;
  void GetFaceRing(int32_t face, int32_t rings, std::vector<int32_t>& out) const;
  // Appends (does not clear) the vertices lying exactly on ring `rings`.
  void GetFaceRingVertices(int32_t face, int32_t rings, std::vector<int32_t>& out) const;
  void GetFaceRingBorderLoop(int32_t face, int32_t rings, std::vector<int32_t>& out) const;
  void GetAdjacentEdges(int32_t edge, std::vector<int32_t>& out) const;
  // Builds the adjacency when it is missing.
  void GetRegionBorderFaces(const std::vector<int32_t>& faceList, std::vector<int32_t>& out);
  int32_t GetSharedEdge(int32_t face, int32_t otherFace) const;
  int32_t FindEdge(int32_t v, int32_t w) const;
  int32_t GetOppositeVertex(int32_t face, int32_t edge) const;
  bool FaceHasEdge(int32_t face, int32_t edge) const;
  int32_t GetSharedVertex(int32_t edge, int32_t otherEdge) const;
  int32_t GetSharedFace(int32_t edge, int32_t otherEdge) const;
  int32_t GetThirdEdge(int32_t edge, int32_t otherEdge) const;
  int32_t GetBridgeEdge(int32_t edge, int32_t otherEdge) const;
  bool EdgesCross(int32_t edge, int32_t otherEdge) const;
  // Appends the edges swept turning around the common vertex from `from` to `to`.
  void WalkEdgesAroundVertex(int32_t from, int32_t to, std::vector<int32_t>& out) const;

  // ---- Vertex ray distances (core/spatial/mesh_thickness.cpp) ----
  // Per vertex, the distance along the negated vertex normal to the first hit
  // (0 on a miss); out is resized to the vertex count.
  void ComputeThicknessAlongNormals(std::vector<double>& out);
  // Cone-sampled shape diameter per vertex, appended to out (-1 no hit, NaN
  // no hit inside the median band).
  void ComputeVertexThickness(std::vector<double>& out, int32_t rayCount, double coneAngle,
                              double minDistance);

  // ---- Extraction and markers (core/mesh/mesh_extract.cpp) ----
  // `target` (another mesh) becomes the listed faces with the vertices they use.
  void ExtractFaces(Mesh& target, const std::vector<int32_t>& faceList) const;
  void AppendVertexSpheres(Mesh& target, const std::vector<int32_t>& vertexList, int32_t slices,
                           int32_t stacks, double radius) const;
  void AppendEdgeTubes(Mesh& target, const std::vector<int32_t>& edgeList, int32_t sides,
                       double radius) const;

 private:
  // The area-weighted vertex normal sums of the first nf faces, in parallel;
  // false (nothing added) when the mesh is better summed in one pass.
  bool SumFaceCrossesByVertexBlocks(std::size_t nf);

  enum : uint8_t {
    kStaleFaceNormals = 1,
    kStaleFaceAreas = 2,
    kStaleVertexNormals = 4,
    kStaleAdjacency = 8,
    kStaleEdgeLengths = 16,
  };

  void AppendImpl(const Mesh& other, bool reserve);
  void EnsureBoundingBox() const {
    if (bboxStale_.load(std::memory_order_acquire)) RebuildStaleBoundingBox();
  }
  void RebuildStaleBoundingBox() const;
  void MarkBoundingBoxStale() { bboxStale_.store(true, std::memory_order_release); }
  // The box of the current vertices, computed in parallel for large meshes.
  BoundingBox ComputeVertexBox() const;
  // After a move of every vertex: box, face normals, vertex normals, edge lengths.
  void RefreshAfterVertexMove(bool forceFaceNormals, bool withAreas);
  void CollectFaceRing(int32_t face, int32_t rings, std::vector<int32_t>& out) const;

  std::vector<Vector3> vertices;
  std::vector<Vector3> faceNormals;
  std::vector<int32_t> faces;
  std::vector<Vector3> vertexNormals;
  std::vector<Edge> edges;
  IntLists edgeFaces;
  IntLists faceEdges;
  IntLists vertexEdges;
  std::vector<double> faceAreas;
  std::vector<double> edgeLengths;
  mutable BoundingBox bbox;
  std::vector<bool> auxFlags;
  std::vector<int32_t> faceLabels;
  std::vector<bool> markedFaces;
  std::vector<bool> overhangFaces;
  std::vector<int32_t> auxIds;

  // Derived arrays changed by an edit since their build (kStale* bits).
  uint8_t stale_ = 0;
  // The stored box may be larger than the vertices; rebuilt on next access.
  mutable std::atomic<bool> bboxStale_{false};
  mutable std::mutex bboxMutex_;
};

}  // namespace core

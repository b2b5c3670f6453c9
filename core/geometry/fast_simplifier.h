// core::QEM::CFastSimplifier: the array-based quadric edge-collapse
// simplifier. One record per undirected edge (found through a hash map), edge
// costs as floats in an indexed binary heap, the collapsed vertex at the
// quadric minimiser, boundary edges held by planes weighted 100, and edges of
// zero error (flat regions) ranked by a negative score that prefers short
// edges between vertices with parallel normals.
//
// Use: Build(mesh), Run(options), WriteBack(mesh). Ids of vertices, faces and
// edges never change during a run; removed records keep their markers.
#pragma once

#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/geometry/qem_quadric.h"
#include "core/mesh/mesh.h"

namespace core {
namespace QEM {

struct CFastVertex {
  _Vector3<double> position;
  _Vector3<double> normal;      // unit, corner-angle weighted
  std::vector<int32_t> faces;   // a face using the vertex twice is listed twice
  int16_t removed = 0;
};

struct CFastFace {
  int32_t corners[3] = {0, 0, 0};
  int16_t flags = 0;  // 1: removed; bit value 2: transient mark while building quadrics
};

struct CFastEdge {
  int32_t a = 0;  // smaller vertex index
  int32_t b = 0;  // larger vertex index
  int16_t removed = 0;
  uint16_t faceCount = 0;  // live faces using the edge
};

// Binary min-heap of edge ids keyed by float cost, with each edge's place
// kept so that a changed cost is restored by one sift. Each entry carries a
// copy of its cost, so sifting reads one contiguous array.
class CIndexedHeap {
 public:
  static constexpr uint32_t kAbsent = 0xFFFFFFFFu;

  void Reset();
  // Sizes the cost and position arrays to n (all absent) and the entry array
  // to n slots; the heap becomes empty.
  void Resize(uint32_t n);
  bool Contains(uint32_t id) const { return id < position.size() && position[id] != kAbsent; }
  bool Empty() const { return count == 0; }
  uint32_t Count() const { return count; }
  uint32_t Top() const { return entries[0].id; }
  float TopCost() const { return entries[0].cost; }
  void Push(uint32_t id, float c);
  void Update(uint32_t id, float c);
  void Remove(uint32_t id);
  uint32_t Pop();

 private:
  struct Entry {
    float cost;
    uint32_t id;
  };
  void SiftUp(uint32_t place);
  void SiftDown(uint32_t place);
  void Place(uint32_t place, const Entry& e) {
    entries[place] = e;
    position[e.id] = place;
  }

  uint32_t count = 0;
  std::vector<Entry> entries;     // heap order; capacity = entries.size()
  std::vector<float> cost;        // by edge id
  std::vector<uint32_t> position; // by edge id; kAbsent when not in the heap
};

class CFastSimplifier {
 public:
  struct Options {
    float maxCost = 0;
    int32_t vertexTarget = -1;
    int32_t faceTarget = 0;
    const std::vector<int32_t>* fixed = nullptr;
    float weight = 1.0f;
  };

  // Replaces all state with the mesh's: records, vertex normals, edges,
  // quadrics and the initial heap. False (state empty, one core-log line) for
  // a mesh with fewer than two vertices, a vertex that is not finite or a
  // face naming a missing vertex.
  bool Build(Mesh& mesh);
  void Reset();
  // Collapses the cheapest edge while the heap is not empty, the face and
  // vertex counts are above their targets and the cost is within maxCost.
  // Collapses that would fold two faces onto each other are refused, so a
  // closed mesh stops at a tetrahedron at the least.
  // An edge refused and parked at the largest float cost is not retried before
  // a neighbouring collapse re-prices it, whatever maxCost is.
  void Run(const Options& options);
  void WriteBack(Mesh& mesh) const;

  int32_t GetOrAddEdge(int32_t i, int32_t j);
  void UpdateEdge(int32_t id);
  bool TryCollapse(int32_t id);
  bool CheckLink(int32_t id);
  // True when the collapse would leave two faces on the same three vertices.
  bool CheckDuplicateFace(int32_t id);
  bool CheckFlip(int32_t id, const _Vector3<double>& p) const;
  bool Collapse(int32_t id, const _Vector3<double>& p);
  void RemoveEdge(int32_t id);
  void RemoveVertex(int32_t id);
  void RemoveFace(int32_t id);
  void ApplyFixedWeights(const Options& options);
  // Logs the edge's ends, quadric and position to the core log (diagnostics).
  void DumpEdge(int32_t a, int32_t b, const CQuadric& q, const _Vector3<double>& p, bool ok) const;

  int32_t GetFaceCount() const { return faceCount; }
  int32_t GetVertexCount() const { return vertexCount; }
  const std::vector<CFastVertex>& GetVertices() const { return vertices; }
  const std::vector<CFastFace>& GetFaces() const { return faces; }
  const std::vector<CFastEdge>& GetEdges() const { return edges; }
  const std::vector<CQuadric>& GetQuadrics() const { return quadrics; }
  const CIndexedHeap& GetHeap() const { return heap; }
  // -1 when the map has no edge between the two vertices.
  int32_t FindEdge(int32_t i, int32_t j) const;
  // The collapse position of an edge: the minimiser of the summed quadric, or
  // the midpoint when the system is singular.
  _Vector3<double> CollapsePosition(int32_t a, int32_t b) const;
  float EdgeCost(int32_t a, int32_t b, const _Vector3<double>& p) const;

 private:
  static uint64_t EdgeKey(int32_t i, int32_t j) {
    const uint32_t lo = static_cast<uint32_t>(i < j ? i : j);
    const uint32_t hi = static_cast<uint32_t>(i < j ? j : i);
    return (static_cast<uint64_t>(lo) << 32) | hi;
  }
  void ComputeQuadrics(const Mesh& mesh);
  void BuildHeap();
  // Ascending distinct corners, other than v, of v's faces.
  void NeighbourSet(int32_t v, std::vector<int32_t>& out) const;
  void Park(int32_t id);
  // The live edge between v and n found through v's edge list, or -1.
  int32_t LiveEdge(int32_t v, int32_t n) const;
  void SetParked(int32_t id, bool on);

  std::vector<CFastVertex> vertices;
  std::vector<CFastFace> faces;
  std::vector<CFastEdge> edges;
  // Live edges at each vertex as (edge id, other end), so that a collapse
  // finds them without the map or the edge array.
  std::vector<std::vector<std::pair<int32_t, int32_t>>> vertexEdges;
  std::vector<CQuadric> quadrics;
  absl::flat_hash_map<uint64_t, int32_t> edgeMap;
  CIndexedHeap heap;
  // Edges refused since their cost was last computed.
  std::vector<uint8_t> parked;
  // Parked edges at each vertex: an opposite edge needs re-pricing after a
  // collapse only when both its ends have one.
  std::vector<int32_t> parkedAt;
  int32_t faceCount = 0;
  int32_t vertexCount = 0;

  // Scratch lists reused by the collapse tests. After CheckLink of edge
  // linkSetEdge accepted the fans, scratchB holds its larger end's neighbour
  // set, which the collapse right after reuses.
  std::vector<int32_t> scratchA, scratchB, scratchC;
  std::vector<uint64_t> farEdgesA, farEdgesB;
  int32_t linkSetEdge = -1;
  std::vector<int32_t> updateList;
  std::vector<std::pair<int32_t, uint16_t>> counted;
};

}  // namespace QEM
}  // namespace core

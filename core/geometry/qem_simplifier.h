// core::QEM::CSimplifier: quadric-error simplification by vertex-pair
// collapses taken from a min-heap on cost. A collapse keeps the pair's first
// vertex and removes the second; collapses that would fold a face over, make
// two faces coincide or isolate a patch are refused.
//
// Use: LoadMesh, Simplify (once or repeatedly), WriteBack. Candidate pairs are
// the source mesh's edges (distance 0) or, with a non-zero distance, vertices
// closer than it plus face corners (proximity mode, built once per simplifier).
//
// A run can record its collapses (CCollapseRecord) and replay them onto a
// second simplifier loaded with the same mesh, live or afterwards.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/geometry/qem_quadric.h"
#include "core/mesh/mesh.h"

namespace core {
namespace QEM {

class CSimplifier;

// One performed collapse. The field order is also the order of the text form.
struct CCollapseRecord {
  int32_t first = 0;   // kept vertex (from the pair)
  int32_t second = 0;  // removed vertex
  int32_t kept = 0;    // the kept vertex record's own index
  _Vector3<double> oldFirst, oldSecond, newPosition;
  std::vector<int32_t> removed;  // faces deleted, in the order met
  std::vector<int32_t> changed;  // faces whose corner moved from second to kept
};

// Text form: every item followed by one space, in the stream's current number
// format. A malformed or short text (or a negative list length) leaves the
// record unchanged and sets the stream's fail bit.
std::ostream& operator<<(std::ostream& out, const CCollapseRecord& record);
std::istream& operator>>(std::istream& in, CCollapseRecord& record);

// Uniform grid of vertex indices for the proximity pairs. Cells are handed out
// once each over the grid's life (the cursor is never reset by the simplifier).
class CVertexGrid {
 public:
  void Build(const BoundingBox& box, CSimplifier* owner, double cellSize);
  void Insert(const CVertex& vertex);
  // The next cell's vertex list, or null once every cell was handed out.
  const std::vector<int32_t>* NextCell();
  const std::vector<int32_t>* Cell(int32_t x, int32_t y, int32_t z) const;
  void ResetCursor() { cx = cy = cz = 0; }
  bool CursorPastEnd() const { return !(nx > 0 && ny > 0 && nz > 0) || cx >= nx; }
  // Drops dead vertices from every cell, keeping the others' order.
  void Purge();
  bool IsBuilt() const { return built; }

 private:
  std::size_t CellIndex(int32_t x, int32_t y, int32_t z) const {
    return (static_cast<std::size_t>(x) * ny + y) * nz + z;
  }

  int32_t nx = -1, ny = -1, nz = -1;
  int32_t cx = 0, cy = 0, cz = 0;
  std::vector<std::vector<int32_t>> cells;
  bool built = false;
  BoundingBox box;
  double cellSize = -1.0;
  int32_t largestIndex = -1;
  CSimplifier* owner = nullptr;
};

// A simplifier's state captured for a caller: history, written-back mesh and
// renumbered copies of the records.
struct CSnapshot {
  std::vector<CCollapseRecord> history;
  uint64_t historyCount = 0;
  Mesh mesh;
  std::vector<CVertex> vertices;
  std::vector<CFace> faces;
  int32_t faceCount = 0;
};

// Fixed-size block pool for the pair records and their shared-pointer control
// blocks: every collapse creates and drops about a dozen of them. Blocks return
// to the pool's free list and the memory goes back when the pool dies, so
// every pair must die before its simplifier (none is handed out).
class PairBlockPool {
 public:
  static constexpr std::size_t kBlock = 128;
  PairBlockPool() = default;
  PairBlockPool(const PairBlockPool&) = delete;
  PairBlockPool& operator=(const PairBlockPool&) = delete;

  void* Allocate(std::size_t bytes);
  void Release(void* p, std::size_t bytes);

 private:
  struct Node {
    Node* next;
  };
  std::vector<std::unique_ptr<unsigned char[]>> chunks;
  Node* freeList = nullptr;
};

template <typename T>
struct PairAllocator {
  using value_type = T;
  PairBlockPool* pool;
  explicit PairAllocator(PairBlockPool* p) : pool(p) {}
  template <typename U>
  PairAllocator(const PairAllocator<U>& o) : pool(o.pool) {}
  T* allocate(std::size_t n) { return static_cast<T*>(pool->Allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { pool->Release(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const PairAllocator<U>& o) const { return pool == o.pool; }
  template <typename U>
  bool operator!=(const PairAllocator<U>& o) const { return pool != o.pool; }
};

class CSimplifier {
 public:
  CSimplifier() = default;
  CSimplifier(const CSimplifier&) = delete;
  // Copies vertices, faces and the source; the copy's vertex face lists point
  // at its own faces. Face count, heap, grid and bound are not copied.
  CSimplifier& operator=(const CSimplifier& other);
  ~CSimplifier();

  // Builds the vertex and face records and their quadrics from the mesh. With
  // lockBoundary every vertex on an open boundary edge becomes fixed; listed
  // vertices become fixed too. Faces naming a vertex outside the mesh are
  // loaded dead. A null mesh only empties the records.
  void LoadMesh(Mesh* mesh, bool lockBoundary, const std::vector<int32_t>* fixed);

  // Collapses pairs until faceCount <= target. Returns 1 when nothing is
  // loaded, 0 when the target was reached, 2 when the candidates ran out or the
  // bound stopped the run. On return `bound` holds the largest cost of the
  // valid in-bound pairs taken from the heap (0 when none).
  int32_t Simplify(int32_t target, double& bound, std::vector<CCollapseRecord>* history,
                   CSimplifier* replayTarget, double distance);

  // Replaces the mesh by the alive vertices and faces; untouched when nothing
  // is left (no faces) or nothing was loaded.
  void WriteBack(Mesh& mesh) const;

  // ---- History (qem_history.cpp) ----
  // Applies one record to this simplifier; with fill the record's positions
  // are overwritten by the ones found here.
  void Replay(CCollapseRecord& record, bool fill);
  void ReplayAll(std::vector<CCollapseRecord>& records, bool fill);
  // Applies the records with their recorded new positions; the face count is
  // left as it is.
  void ReplayRecorded(const std::vector<CCollapseRecord>& records);
  int32_t Snapshot(CSnapshot& snapshot, const std::vector<CCollapseRecord>& history) const;
  bool CheckConsistency() const;

  // ---- Proximity mode (qem_proximity.cpp) ----
  void AddFacePairs(const CVertex& vertex, double bound);

  int32_t GetFaceCount() const { return faceCount; }
  const std::vector<CVertex>& GetVertices() const { return vertices; }
  const std::vector<CFace>& GetFaces() const { return faces; }
  std::size_t GetHeapSize() const { return queue.heap.size(); }

 private:
  friend class CVertexGrid;

  // The cost and version a pair had when pushed, and its place in the pair
  // store: 16 bytes, so that the heap of a large mesh stays compact.
  struct HeapEntry {
    double cost;
    uint32_t version;
    uint32_t slot;
  };

  void LockBoundary();
  void BuildPairs(double distance, double bound);
  void BuildEdgePairs(double bound);
  void BuildProximityPairs(double distance, double bound);
  // Binary min-heap on the cost a pair had when pushed. A re-priced pair is
  // pushed again under a new version; entries of older versions are stale and
  // count as invalid when popped.
  struct PairQueue {
    std::vector<HeapEntry> heap;
    // Every pair with an entry on the heap, once each, holding it alive until
    // the heap is cleared.
    std::vector<std::shared_ptr<CPair>> store;
    void Push(std::shared_ptr<CPair> pair);
    // Null for a stale entry.
    std::shared_ptr<CPair> Pop();
    void Clear();
  };

  void PushPair(std::shared_ptr<CPair> pair) { queue.Push(std::move(pair)); }
  // Pops and collapses until `count` <= target; false when the queue ran out
  // (or the bound emptied it). `taken` rises to the largest in-bound cost.
  bool Drain(PairQueue& q, int32_t target, double costBound, double& taken, int32_t& count,
             std::vector<CCollapseRecord>* history, CSimplifier* replayTarget);
  // The refusal tests; true when the collapse may go ahead.
  bool MayCollapse(const CPair& pair) const;
  // Returns the number of faces removed.
  int32_t Collapse(PairQueue& q, const std::shared_ptr<CPair>& pair, std::vector<CCollapseRecord>* history,
                   CSimplifier* replayTarget);

  // First member: it must outlive every pair held by the members below.
  PairBlockPool pairPool;
  int32_t faceCount = 0;
  std::vector<CVertex> vertices;
  std::vector<CFace> faces;
  Mesh* source = nullptr;
  // False when a source face names a missing vertex (its adjacency cannot be built).
  bool sourceFacesValid = true;
  // True once collapses ran outside the queue's own run: pairs are then
  // taken from the loaded faces as they are now, not from the source's edges.
  bool facesEdited = false;
  PairQueue queue;
  CVertexGrid grid;
  double bound = 0;
};

}  // namespace QEM
}  // namespace core

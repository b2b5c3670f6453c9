// Sparse octree over a 2^20 grid that scan-converts triangles into edge marks,
// closes the holes of the marked surface and contours it into a closed,
// manifold mesh (volumetric repair of polygon soups).
//
// Nodes are packed byte records from fixed-size pools, read through memcpy:
//   internal: childMask (u8), leafMask (u8), one 8-byte child address per child;
//   leaf: edgeMarks (u16: bits 0-11 edge marks, 12-14 stored-position flags),
//         signs (u8), then 0-3 floats (positions, later vertex indices).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/straighten/octree/cycle_table.h"
#include "tools/straighten/octree/memory_allocator.h"
#include "tools/straighten/octree/model_reader.h"

namespace octree_repair {

// Results of the repair entries.
enum class RepairStatus {
  kOk = 0,
  kBadDepth,            // depth outside 1..20
  kBadScale,            // scale not in (0, 1]
  kBadInput,            // non-finite point, vertex index out of range, or no extent
  kRingAtMinimalCell,   // a hole ring would have to be patched inside one minimal cell
  kMissingRingCell,     // a ring cell vanished before its bridge
  kFixedCubeTooSmall,   // the fixed cube does not contain the model's cube
  kReadError,           // unreadable or truncated input file
  kBadExtension,        // unknown input or output file extension
  kWriteFailed,         // the output file could not be written
  kNotClosed,           // the surface is not closed, oriented and of positive volume
};

// What one repair did, for the caller's log.
struct RepairLog {
  int64_t droppedTriangles = 0;  // output triangles with a corner lacking a vertex
  int64_t ringsPatched = 0;
  int64_t vertices = 0;
  int64_t triangles = 0;
};

struct AxisProjections;
struct TriangleAxes;

class Octree {
 public:
  // fixedCube 0: the cube is the reader's. Check Status() before Repair().
  Octree(ModelReader* reader, int depth, const float fixedOrigin[3], float componentRatio, float fixedCube);
  ~Octree();
  Octree(const Octree&) = delete;
  Octree& operator=(const Octree&) = delete;

  RepairStatus Status() const { return status_; }

  // Runs every pass once. With no file name and both lists the mesh is appended
  // to the lists (indices from 0 at the first appended point); with a file name
  // it is written as ".ply", ".off" or ".sof". On failure nothing is appended.
  RepairStatus Repair(const char* outputFile, std::vector<RepairPoint>* points, std::vector<RepairFace>* faces);

  const RepairLog& Log() const { return log_; }

  // Grid and tables, read by the passes and by tests.
  int32_t gridSize = 1 << 20;
  int32_t minCellSize = 0;
  int32_t minShift = 0;
  int32_t depth = 0;
  float origin[3] = {0, 0, 0};
  float cubeSize = 0;
  float componentRatio = 1.0f;
  int32_t childCountTable[256];
  int32_t childSlotTable[256][8];
  int32_t childOrderTable[256][8];
  int32_t storedCountTable[8];
  int32_t storedSlotTable[8][3];
  VirtualMemoryAllocator* pools[13] = {};
  uint8_t* root = nullptr;

  // Scan-converts one triangle given in model units. Consecutive calls share
  // the path of the last one: the passes after the scan forget it.
  void AddTriangle(const ReaderTriangle& t);

  // Single passes for inspecting the repair; Repair() never runs them.
  // Scan-converts every triangle of the reader and stops there.
  RepairStatus ScanConvertOnly();
  // Makes the edge marks of neighbouring leaves agree, nothing else.
  void ConsolidateOnly();
  // Unmarks every group of connected marked minimal edges (two edges connect
  // through a leaf that marks both) with fewer edges than the largest group
  // times componentRatio, dropping the positions of unmarked primal edges.
  // Runs between the scan conversion and the ring tracing. Returns the
  // number of groups removed.
  int64_t RemoveSmallComponents();
  // The reader's triangles snapped to the grid as the scan conversion snaps
  // them (grid units), written as an ASCII OFF file whole or not at all;
  // rewinds the reader before and after.
  RepairStatus WriteGridModel(const std::string& path = "model.off");
  // The node pools' use, one line per pool in pool order:
  // "Bytes: <element size> Used: <elements in use> Allocated: <elements>".
  std::string PoolUsage() const;
  // The leaf at a minimal-cell corner, or null.
  const uint8_t* FindLeaf(const int32_t corner[3]) const;

 private:
  struct RingElement {
    int32_t c[3];
    RingElement* next;
  };
  struct RingPath {
    RingElement* head;
    RingElement* tail;
    int32_t length;
    RingPath* next;
  };
  // Where a patch in progress keeps its (possibly replaced) node: lookups inside
  // that cell must start there because the parent still holds the old address.
  struct PatchContext {
    uint8_t** node;
    int32_t c[3];
    int32_t s;
  };

  uint8_t* NewInternal();
  uint8_t* NewLeaf();
  uint8_t* AddChild(uint8_t* node, int index, uint8_t* child, bool leaf);
  uint8_t* InsertTriangle(uint8_t* node, const AxisProjections& proj, const int32_t c[3], int32_t s, int h);
  uint8_t* DescendToSplit(uint8_t* node, const TriangleAxes& t, const int32_t c[3], int32_t s, int h);
  void InsertFromPath(const TriangleAxes& t);
  uint8_t* UpdateLeafEdges(uint8_t* leaf, const AxisProjections& proj);

  void ConsolidateCell(uint8_t* node, bool leaf);
  void ConsolidateFace(uint8_t* n0, bool l0, uint8_t* n1, bool l1, int axis);
  void ConsolidateEdge(uint8_t* const nodes[4], const bool leafs[4], int axis);
  void MarkStoredEdges(uint8_t* node, bool leaf);

  uint8_t* TraceRings(uint8_t* node, const int32_t c[3], int32_t s, int h, RingPath*& open);
  void TraceFace(uint8_t* n0, bool l0, const int32_t c0[3], uint8_t* n1, bool l1, const int32_t c1[3], int32_t s,
                 int axis, RingPath*& connectors);
  void JoinPaths(RingPath*& a, RingPath*& b, RingPath*& c, RingPath*& rings);
  bool JoinTwoPaths(RingPath* p, RingPath* c);

  uint8_t* PatchRings(uint8_t* node, const int32_t c[3], int32_t s, RingPath* rings);
  // Both work on the innermost patch context's node.
  void SplitRing(const int32_t c[3], int32_t s, RingElement* head, int d, RingPath*& below, RingPath*& above);
  void BridgeAcrossPlane(const int32_t c[3], int32_t s, int d, RingElement* f1, RingElement* f2);
  RingElement* RemoveSpikes(RingElement* head);
  void FacePoint(const RingElement* e, int d, int32_t& x, int32_t& y, float& p, float& q) const;
  uint8_t* EnsureLeaf(uint8_t* node, const int32_t c[3], int32_t s, const int32_t target[3]);
  void FlipSharedEdge(const int32_t a[3], const int32_t b[3], float alpha, int stepAxis, int stepSign, int d, int side);
  uint8_t* FlipEdgeMark(uint8_t* leaf, int edge, float alpha);
  // Slot holding the leaf at a minimal corner (inside the patch contexts), or null.
  uint8_t* LeafSlot(const int32_t corner[3]) const;

  void GenerateSigns();
  uint8_t PropagateSigns(uint8_t* node, bool leaf, int start);
  void CountOutput(uint8_t* node, bool leaf, int64_t& vertices, int64_t& triangles) const;
  void EmitVertices(uint8_t* node, bool leaf, const int32_t c[3], int32_t s, std::vector<RepairPoint>& out,
                    int32_t& next);
  void EmitFaces(uint8_t* node, bool leaf, const int32_t c[3], int32_t s, std::vector<RepairFace>& out);
  RepairStatus WriteFile(const std::string& name, const std::vector<RepairPoint>& pts,
                         const std::vector<RepairFace>& faces);
  void WriteSignedOctree(std::FILE* f, uint8_t* node, bool leaf, int h);

  RingElement* NewElement(const int32_t c[3]);
  RingPath* NewPath();

  ModelReader* reader_;
  std::unique_ptr<CycleTable> cycleTable_;
  RepairStatus status_ = RepairStatus::kOk;
  // The first failure of the hole patching (RepairStatus::kOk while it goes on): each
  // step of the ring tracing and patching returns as soon as it is set, and
  // Repair returns it.
  RepairStatus patchStatus_ = RepairStatus::kOk;
  bool Patching() const { return patchStatus_ == RepairStatus::kOk; }
  uint8_t* FailPatch(RepairStatus status, uint8_t* node) {
    if (patchStatus_ == RepairStatus::kOk) patchStatus_ = status;
    return node;
  }
  RepairLog log_;
  uint8_t signTable_[4096] = {};
  std::deque<RingElement> elements_;  // ring storage, freed with the octree
  std::deque<RingPath> paths_;
  std::vector<PatchContext> contexts_;
  // The cells the last triangle descended through from the root, single
  // child by single child, down to the cell where it split (or met a leaf's
  // parent): the next triangle starts at the deepest of them it lies within.
  struct PathStep {
    uint8_t* node;
    int32_t cell[3];
    int child;  // the single child taken, or -1 at the last step
  };
  PathStep path_[21] = {};
  int pathSteps_ = 0;
};

}  // namespace octree_repair

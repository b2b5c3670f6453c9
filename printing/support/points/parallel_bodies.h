// Parallel loop bodies of the support analysis stages.
//
// A stage builds one body, runs it with RunParallelBody over the index range of
// its items and reads the shared result containers afterwards. Copies of a body
// share its containers through std::shared_ptr; the body for index i writes only
// slot i of them, so no lock is taken and the result equals a serial run. Flags
// written by tasks are bytes, never a packed std::vector<bool>, so that tasks of
// neighbouring indices never touch the same storage word.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/parallel.h"
#include "printing/support/points/support_area.h"

namespace printing {

using ByteFlags = std::vector<std::uint8_t>;

// Sets the process-wide maximum parallelism from the record's parallel times
// (values below 2 become 1; the previous value is not restored) and runs
// body over [0, count) with grain 1 under a global control of that limit.
template <typename Body>
void RunParallelBody(const SupportArea& area, int count, const Body& body);

class ParallelEnhancementPoint {
 public:
  ParallelEnhancementPoint(const SupportArea* area, core::Mesh* mesh,
                           std::shared_ptr<std::vector<int>> points,
                           std::shared_ptr<std::vector<IndexList>> faceLists);
  void operator()(const core::IndexRange<int>& range) const;

  const SupportArea* area;
  core::Mesh* mesh;
  std::shared_ptr<std::vector<int>> points;  // a rejected point becomes -1
  std::shared_ptr<std::vector<IndexList>> faceLists;
  std::shared_ptr<std::vector<SupportArea::SupportTrunk>> trunks;
};

class ParallelLowestEdge {
 public:
  ParallelLowestEdge(const SupportArea* area, core::Mesh* mesh,
                     std::shared_ptr<std::vector<core::Mesh::Edge>> chains,
                     std::shared_ptr<std::vector<IndexList>> faceLists);
  void operator()(const core::IndexRange<int>& range) const;

  const SupportArea* area;
  core::Mesh* mesh;
  std::shared_ptr<std::vector<SupportArea::HangingEdgeSupportTrunk>> trunks;
  std::shared_ptr<std::vector<core::Mesh::Edge>> chains;
  std::shared_ptr<std::vector<IndexList>> faceLists;
};

class ParallelFilterEdge {
 public:
  ParallelFilterEdge(const SupportArea* area, core::Mesh* mesh);
  void operator()(const core::IndexRange<int>& range) const;

  const SupportArea* area;
  core::Mesh* mesh;
  // One flag per mesh edge; a kept edge's faces are the mesh's own list.
  std::shared_ptr<ByteFlags> keep;
};

class ParallelFilterFace {
 public:
  // One flag per region (sized by the region list, not by the edge count).
  ParallelFilterFace(const SupportArea* area, core::Mesh* mesh,
                     std::shared_ptr<std::vector<IndexList>> regions);
  void operator()(const core::IndexRange<int>& range) const;

  const SupportArea* area;
  core::Mesh* mesh;
  std::shared_ptr<std::vector<IndexList>> regions;
  std::shared_ptr<ByteFlags> keep;
};

class ParallelCalculateSupportPoints {
 public:
  ParallelCalculateSupportPoints(const SupportArea* area, core::Mesh* mesh,
                                 std::shared_ptr<std::vector<int>> kinds,
                                 const std::vector<IndexList>& regions);
  void operator()(const core::IndexRange<int>& range) const;

  const SupportArea* area;
  core::Mesh* mesh;
  std::shared_ptr<std::vector<IndexList>> regions;  // the body's own copy
  std::shared_ptr<std::vector<SupportArea::SuspendedSurfaceSupportTrunk>> trunks;
  std::shared_ptr<std::vector<int>> kinds;  // 1 suspended surface, 0 auxiliary
  // Region indices by descending face count: index i of the range works on
  // region (*order)[i], so the largest regions start first and no large one
  // is left to run alone at the end.
  std::shared_ptr<std::vector<int>> order;
};

class ParallelFilterEdge2 {
 public:
  ParallelFilterEdge2(const SupportArea* area, core::Mesh* mesh);
  void operator()(const core::IndexRange<int>& range) const;
  // The special edge test of one mesh edge.
  bool IsSpecialEdge(int edge) const;

  const SupportArea* area;
  core::Mesh* mesh;
  std::shared_ptr<ByteFlags> edgeMarks;
};

// The lowest region check: region i is emptied when a walk from its faces,
// staying within two layers above its floor, meets a corner more than 0.0009
// below that floor. The floor is the lowest corner of all the region's faces,
// truncated toward zero to a whole number of layers.
class ParallelLowerSupportPoints {
 public:
  ParallelLowerSupportPoints(const core::Mesh* mesh, std::shared_ptr<std::vector<IndexList>> regions,
                             double layerThickness)
      : mesh(mesh), regions(std::move(regions)), layerThickness(layerThickness) {}
  void operator()(const core::IndexRange<int>& range) const;

  const core::Mesh* mesh;
  std::shared_ptr<std::vector<IndexList>> regions;
  double layerThickness;
};

// Enhancement points per lowest point (ParallelSlicer) or per suspended
// region (ParallelSlicer2): slot i receives the trunk of item i, each index
// with its own scratch mesh; a slot whose band is empty stays a default trunk.
class ParallelSlicer {
 public:
  ParallelSlicer(const SupportArea* area, core::Mesh* mesh, std::shared_ptr<std::vector<int>> points)
      : area(area), mesh(mesh), points(std::move(points)),
        trunks(std::make_shared<std::vector<SupportArea::SuspendedSurfaceSupportTrunk>>(this->points->size())) {}
  void operator()(const core::IndexRange<int>& range) const;

  const SupportArea* area;
  core::Mesh* mesh;
  std::shared_ptr<std::vector<int>> points;
  std::shared_ptr<std::vector<SupportArea::SuspendedSurfaceSupportTrunk>> trunks;
};

class ParallelSlicer2 {
 public:
  ParallelSlicer2(const SupportArea* area, core::Mesh* mesh, std::shared_ptr<std::vector<IndexList>> regions)
      : area(area), mesh(mesh), regions(std::move(regions)),
        trunks(std::make_shared<std::vector<SupportArea::SuspendedSurfaceSupportTrunk>>(this->regions->size())) {}
  void operator()(const core::IndexRange<int>& range) const;

  const SupportArea* area;
  core::Mesh* mesh;
  std::shared_ptr<std::vector<IndexList>> regions;
  std::shared_ptr<std::vector<SupportArea::SuspendedSurfaceSupportTrunk>> trunks;
};

// Enhancement point projection over one trunk kind: for trunk i, drops the
// enhancement points near a boundary edge and projects the others down.
template <typename Trunk>
class ParallelEnhancementPointProjection {
 public:
  ParallelEnhancementPointProjection(const SupportArea* area, core::Mesh* mesh,
                                     std::shared_ptr<std::vector<Trunk>> trunks)
      : area(area), mesh(mesh), trunks(std::move(trunks)) {}
  void operator()(const core::IndexRange<int>& range) const {
    for (int i = range.begin(); i != range.end(); ++i) {
      Trunk& t = (*trunks)[i];
      area->ProjectEnhancementPoints(t.type, t.enhancementHeight, t.enhancementPoints, t.enhancementFeet,
                                     t.enhancementDirections, t.enhancementFaces);
    }
  }

  const SupportArea* area;
  core::Mesh* mesh;
  std::shared_ptr<std::vector<Trunk>> trunks;
};

}  // namespace printing

#include "core/base/parallel.h"
#include "printing/support/points/parallel_bodies_impl.h"

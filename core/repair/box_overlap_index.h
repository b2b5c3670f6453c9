// BoxOverlapIndex: sweep-and-prune index answering which of a fixed list of
// axis-aligned boxes overlap a query box (closed intervals: touching counts).
//
// Per axis the lower and upper bounds of all boxes form one sorted event list;
// a query narrows the candidates axis by axis from the axis of largest spread
// and runs the exact three-axis test once fewer than 11 boxes remain. The
// member Query reuses member working lists (one thread at a time); the
// overload with caller-owned working lists is const.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/mesh/mesh.h"

namespace core {

// The box of face f's three corners.
inline BoundingBox FaceBoundingBox(const Mesh& mesh, std::size_t f) {
  BoundingBox b;
  for (int k = 0; k < 3; ++k) b.Grow(mesh.GetCorner(f, k));
  return b;
}

// The index's own overlap test: closed intervals on all three axes.
inline bool BoxesOverlap(const BoundingBox& a, const BoundingBox& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
         a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// One bound of one box on one axis; kind 0 lower, 1 upper.
struct SweepEvent {
  uint32_t box = 0;
  double coord = 0;
  int32_t kind = 0;
};

class BoxOverlapIndex {
 public:
  BoxOverlapIndex() = default;
  BoxOverlapIndex(const std::vector<BoundingBox>& boxes, uint32_t axisCount);

  // Fills an empty (or cleared) index. Indexes nothing for an empty list or
  // more than 2^31 - 1 boxes; such an index answers every query with false.
  void Build(const std::vector<BoundingBox>& boxes, uint32_t axisCount);
  // True when `out` holds at least one box index: exactly the boxes whose
  // closed extent overlaps the query's on every axis, in the order the last
  // axis processed found them. When an axis finds nothing, `out` is left
  // exactly as it was; when the exact test of the last few boxes finds
  // nothing, `out` ends empty.
  bool Query(const BoundingBox& query, std::vector<int>& out);
  // The same with caller-owned working lists, so that several threads may
  // query one built index at once.
  struct Scratch {
    std::vector<uint32_t> candidates;
    std::vector<uint32_t> results;
  };
  bool Query(const BoundingBox& query, std::vector<int>& out, Scratch& scratch) const;
  void Clear();

  // First position of `positions` whose event sorts after the key (coord, kind);
  // the last position when none does; 2^32 - 1 for an empty list or a bad axis.
  uint32_t FindPosition(const SweepEvent& key, uint32_t axis, const std::vector<uint32_t>& positions) const;

  const std::vector<uint32_t>& GetAxisOrder() const { return axisOrder; }

 private:
  uint32_t axisCount = 0;
  std::vector<uint32_t> axisOrder;
  uint64_t boxCount = 0;
  std::vector<BoundingBox> boxes;
  std::vector<std::vector<SweepEvent>> events;
  std::vector<std::vector<uint32_t>> eventPositions;
  double maxExtent[3] = {0, 0, 0};
  std::vector<uint32_t> allPositions;
  Scratch scratch_;
};

}  // namespace core

// The system calls these by their bare names.
using core::BoxOverlapIndex;
using core::SweepEvent;

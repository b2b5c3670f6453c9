// BoxOverlapIndex: sweep-and-prune index answering which of a fixed list of
// axis-aligned boxes overlap a query box (closed intervals: touching counts).
//
// Per axis the lower and upper bounds of all boxes form one sorted event list;
// a query sweeps the axis of largest spread and runs the exact three-axis
// test on the boxes found there. The member Query reuses member working
// lists (one thread at a time); the overload with a scratch list is const.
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
  // True when `out` holds at least one box index. When nothing overlaps on the
  // first axis tested, `out` is left exactly as it was.
  bool Query(const BoundingBox& query, std::vector<int>& out);
  // The same with a caller-owned working list, so that several threads may
  // query one built index at once.
  bool Query(const BoundingBox& query, std::vector<int>& out, std::vector<uint32_t>& scratch) const;
  void Clear();

  // First position of `positions` whose event sorts after the key (coord, kind);
  // the last position when none does; 2^32 - 1 for an empty list or a bad axis.
  uint32_t FindPosition(const SweepEvent& key, uint32_t axis, const std::vector<uint32_t>& positions) const;

  uint32_t GetAxisCount() const { return axisCount; }
  const std::vector<uint32_t>& GetAxisOrder() const { return axisOrder; }

 private:
  uint32_t axisCount = 0;
  std::vector<uint32_t> axisOrder;
  uint64_t boxCount = 0;
  std::vector<BoundingBox> boxes;
  std::vector<std::vector<SweepEvent>> events;
  std::vector<std::vector<uint32_t>> eventPositions;
  // Per axis and event position, the coordinate of the same box's other bound.
  std::vector<std::vector<double>> partnerCoords;
  // Per event of the sweep axis: the box's bounds on the other two axes
  // (minimum and maximum of the next axis, then of the one after).
  std::vector<std::array<double, 4>> sweepOtherBounds;
  // The lower-bound events of the sweep axis alone, in event order, with the
  // box's upper bound there and its bounds on the other two axes.
  struct LowerBound {
    double lo, hi, o1lo, o1hi, o2lo, o2hi;
    uint32_t box;
  };
  std::vector<LowerBound> lowerBounds;
  double maxExtent[3] = {0, 0, 0};
  std::vector<uint32_t> allPositions;
  std::vector<uint32_t> candidates;
  std::vector<uint32_t> results;
};

}  // namespace core

// The system calls these by their bare names.
using core::BoxOverlapIndex;
using core::SweepEvent;

// Support path segments on the voxel run grid: for one support element (a
// support point or one end of a bridge) a short chain of segments (an
// optional tip into the part, an optional slanted segment, a segment down to
// the target voxel), and the choice of a tip's orientation line.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "printing/support/structure/support_elements.h"
#include "printing/support/structure/voxel_grid/voxel_run_grid.h"

namespace printing {

// What the caller passes for one element end.
struct SupportPathState {
  VoxelIndex3 cellA, cellB;
  VoxelIndex3 startA;  // path start when useFirstPair is set
  VoxelIndex3 startB;  // path start otherwise
  ISupportingElement* element = nullptr;  // not owned; may be null
  double secondWidth = 0.0;  // width of a slanted segment
  double width = 0.0;        // width of every other segment
  bool directSegment = false;
  bool useFirstPair = false;
  SupportEndState end;  // which end of a bridge is being supported

  bool ElementNeedsSupport() const { return element && element->NeedsSupport(end); }
  int32_t CellX() const { return useFirstPair ? cellA.x : cellB.x; }
  const VoxelIndex3& StartCell() const { return useFirstPair ? startA : startB; }
};

// Flag bytes of a segment record.
enum SegmentFlag : int {
  kSegmentAtElement = 4,  // starts at the element (tip side)
  kSegmentSlanted = 6,
  kSegmentBelowSlant = 7,  // vertical segment under a slanted one
  kSegmentOfBridge = 10,
  kSegmentCritical = 11,
};

struct SupportSegmentRecord {
  VoxelIndex3 start, end;
  int32_t linkA = -1, linkB = -1;
  double width = 0.0;
  double sortKey = -1.0;  // records order by it, larger first
  double value2 = -1.0;
  uint8_t flags[13] = {0};
  int32_t index = -1;
  int32_t tipDepth = 0;  // layers by which the start was moved into the part
  int32_t reserved = 0;
  int32_t lineMode = 0;  // 0 none, 1 and 2 the axis lines, 3 (lineA, lineB)
  double lineA = DBL_MAX, lineB = DBL_MAX;
  double scale1 = 1.0, scale2 = 1.0;
  VoxelIndex3 tipCell{-1, -1, -1};
  uint8_t newFlag = 1, flagB = 0, flagC = 0;
  uint8_t narrowFlag = 0;
  int32_t spare1 = 0, spare2 = 0;
  uint8_t tipFlag = 0;
  int32_t spare3 = -1;
  uint8_t spare4[3] = {0, 0, 0};

  // The fields of the text form; doubles equal within 1e-6.
  bool operator==(const SupportSegmentRecord& o) const;
  bool operator!=(const SupportSegmentRecord& o) const { return !(*this == o); }
};

inline bool SortKeyGreater(const SupportSegmentRecord& a, const SupportSegmentRecord& b) {
  return a.sortKey > b.sortKey;
}

// Two unit vectors perpendicular to d (w is d x u, unscaled).
void PerpendicularFrame(const core::_Vector3<double>& d, core::_Vector3<double>& u, core::_Vector3<double>& w);
// Material at the voxel is thin along x or along y: both steps to a free
// voxel (capped at n) below n / 4.
bool IsThinAt(int32_t x, int32_t y, int32_t z, int32_t n, const VoxelRunGrid& grid);
// Fills the record's lineMode, lineA, lineB from the element's custom line or
// the shape of the material around the voxel.
void ChooseTipLine(const ISupportingElement* element, int32_t x, int32_t y, int32_t z, const VoxelRunGrid& grid,
                   int32_t count, const core::_Vector3<double>& direction1, const core::_Vector3<double>& direction2,
                   bool lineFlag, SupportSegmentRecord& record, bool noSearch);

// One record from (target.x, target.y, element layer) to the target; the
// first form also moves the supported bridge end there.
void DirectSegment(const SupportPathState& state, const VoxelIndex3& target, std::vector<SupportSegmentRecord>& out);
void DirectSegmentKeepElement(const SupportPathState& state, const VoxelIndex3& target,
                              std::vector<SupportSegmentRecord>& out);

// The path of the state's element from its start cell to the target (out is
// cleared first). A bridge with directSegment set takes DirectSegment. With a
// bridge or `force`: one segment, or a slanted one and a vertical one when
// the drop exceeds round(horizontal offset * slope) (twoSegments then set);
// otherwise one segment, false when the target is not below the start. The
// grid (optional) lets tips go into the part and choose their line.
bool BuildSupportPath(const SupportPathState& state, const VoxelIndex3& target, std::vector<SupportSegmentRecord>& out,
                      bool force, const VoxelRunGrid* grid, double slope, int32_t defaultDepth,
                      int32_t alternativeDepth, bool chooseLine, bool lineFlag, int32_t lineCount, int32_t tipLength,
                      bool* twoSegments = nullptr);
bool BuildSupportPathSimple(const SupportPathState& state, const VoxelIndex3& target,
                            std::vector<SupportSegmentRecord>& out, double slope, bool force,
                            bool* twoSegments = nullptr);

}  // namespace printing

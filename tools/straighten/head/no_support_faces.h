// Regions of an upright head (+z up, face towards +y, view point at the origin)
// that must carry no supports: the patch facing up or forward, the areas around
// a pair of its holes either side of x = 0, a concave region below the view
// point and small pockets inside the patch.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/straighten/head/head_types.h"

namespace straighten_head {

// A hole of the facing patch: the centre and the largest squared edge length of
// the oriented bounding box of its border points.
struct SideHole {
  Point centre;
  double size;
};

// Left (x < 0) and right (x > 0) holes of the patch, at most two per side.
struct SideHoles {
  std::vector<SideHole> left;
  std::vector<SideHole> right;
};

// Sorts one border loop of the patch into `holes`: a loop of more than four
// points entirely in y > 0 and on one side of x = 0 becomes a record of that
// side while it holds fewer than two.
void AddSideHole(const std::vector<Point>& loop, SideHoles& holes);

// The hole used on each side (null: that side selects nothing): the best
// scoring left/right pair by mirrored direction and size ratio, or a side's
// last record when the other side has none.
std::array<const SideHole*, 2> ChooseSideHoles(const SideHoles& holes);

// Bounding box (min x, max x, min y, max y, min z, max z) of one concave
// component below the view point.
struct LowerRegion {
  uint64_t label;
  std::array<double, 6> box;
  double zmid;
};

// Index into `regions` (ordered by zmid) of the chosen lower region and of its
// mirrored partner (-1 for none); the first is -1 when no region qualifies. A
// region straddling x = 0 and y = 0 with a balanced x extent (ratio strictly
// between 0.92 and 1.08) stands alone; another needs a partner whose box,
// mirrored in x, has a normalised similarity above 0.98, and must straddle y = 0.
std::array<int, 2> ChooseLowerRegion(const std::vector<LowerRegion>& regions);

// Moves the head by F, labels the regions in "f:cc" (1 patch and pockets, 2 and
// 3 the side regions, 4 the lower region) and appends their faces to L in that
// order. Needs the properties of getBjdHeadMatrix on the head.
void SelectNoSupportFaces(HeadMesh& head, const Transform& F, std::vector<uint32_t>& L);

}  // namespace straighten_head

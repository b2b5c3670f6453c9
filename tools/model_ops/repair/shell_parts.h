// Cutting a mesh into parts of intersecting shells, and counting its holes.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/status.h"

namespace model_ops {

// Appends one mesh per group of shells linked by intersections (directly or
// through other shells), and one per shell that intersects nothing, in the
// order of each group's lowest shell index. Needs the "f:CC" labels and
// info.intersectionShip of a shellInfo call with checkIntersectionShip on the
// same mesh; without them no part is produced. The mesh is not changed.
// Returns kOk, or kFailed with `parts` as it was when a face of a shell is not
// a triangle or cannot be added to its part's copy.
Status saveShellsAsParts(SurfaceMesh& mesh, ShellInfo& info, std::vector<SurfaceMesh>& parts);

// The group of every shell of info.intersectionShip: shells linked by
// intersections (directly or through others) share a group; groups are
// numbered in the order of their lowest shell.
std::vector<uint32_t> ShellGroups(const ShellInfo& info);

// One border halfedge of every border cycle, in halfedge index order.
std::vector<SurfaceMesh::Halfedge_index> BorderCycles(const SurfaceMesh& mesh);

// Number of border cycles (holes). With `stitch`, coincident border edges are
// first stitched in place (between cycles, then within each cycle) and the
// borders made simple loops (SplitPinchedBorders).
uint64_t CountBorderCycles(SurfaceMesh& mesh, bool stitch);

}  // namespace model_ops

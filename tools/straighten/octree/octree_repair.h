// Entry points of the volumetric octree repair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/straighten/octree/octree.h"

namespace octree_repair {

// Repairs a triangle mesh (holes, gaps, overlaps, flipped faces) into a closed,
// manifold, outward-oriented mesh and appends it to the output lists, with
// indices counting from 0 at the first appended point. depth 1..20 (leaf edge =
// cube / 2^depth); scale in (0, 1]: the share of the cube's edge the model's
// largest extent fills. On failure nothing is appended.
RepairStatus OctreeRepair(const std::vector<RepairPoint>& points, const std::vector<RepairFace>& faces,
                          std::vector<RepairPoint>& outPoints, std::vector<RepairFace>& outFaces, int32_t depth,
                          float scale, RepairLog* log = nullptr);


}  // namespace octree_repair

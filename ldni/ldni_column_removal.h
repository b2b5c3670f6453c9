// Removal of whole LDNI columns under mesh regions, through plan-view images
// rendered on the LDNI's voxel grid.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "ldni/ldni.h"

namespace core {
class Mesh;

// Empties the columns covered by the minimum-area rectangles of the given
// face regions of `mesh` (the mesh the LDNI was sampled from, at voxelSize).
// True at once for no regions; false when the rasterizer is unusable or the
// rendered image does not match the LDNI's grid.
bool RemoveByContourMask(LDNI& ldni, Mesh& mesh, const Vector3d& voxelSize,
                         const std::vector<std::vector<int32_t>>& regions);
// Empties the columns covered by the projection of the listed faces, cleaned
// of small specks. True at once for no faces.
bool RemoveByProjection(LDNI& ldni, Mesh& mesh, const Vector3d& voxelSize, const std::vector<int>& faces);

}  // namespace core

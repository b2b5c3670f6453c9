// Hollowing a closed mesh through voxels: sample it into an LDNI, shrink the
// solid by the wall thickness, mesh and smooth the shrunk solid, and add it as
// the inner surface (or put it in the mesh's place).
#pragma once

#include <cstdint>

#include "core/base/vector.h"
#include "ldni/ldni.h"

namespace core {
class Mesh;
}

struct VoxelHollowParams {
  double thickness = 0.0;    // wall thickness, mesh units
  double voxelSizeXY = 0.0;
  double voxelSizeZ = 0.0;
  std::int32_t sampleCount = 1;  // sample code of the LDNI generator
  std::int32_t smoothCount = 0;  // smoothing iterations of the inner surface
  bool replaceMesh = false;
};

namespace MeshHollow {
// Refuses a thickness not above the resolution (logged); a resolution <= 0
// becomes a fifth of the thickness.
bool VoxelHollow(core::Mesh& mesh, int sampleCode, int smoothCount, bool replace, double thickness,
                 double resolution);
}  // namespace MeshHollow

// Hollows `mesh` in place; the mesh is unchanged on failure. `shrunk`
// (optional) receives the shrunk solid, `voxelSize` (optional) the voxel size.
bool MeshVoxelHollow(const VoxelHollowParams& params, core::Mesh& mesh, core::LDNI* shrunk, core::Vector3d* voxelSize);

// Meshes one LDNI and smooths it (volume kept on all axes, or on z only).
// False, with `out` emptied, when the meshing fails.
bool LdniToSmoothMesh(const core::LDNI& ldni, const core::Vector3d& voxelSize, core::Mesh& out, int smoothCount,
                      bool zOnly);

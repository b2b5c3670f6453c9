// The cavity and the perforated base board for hollowing a dental model by
// mesh Booleans, and the combination of the three as voxel solids at a tilt.
#pragma once

#include "core/base/vector.h"
#include "ldni/ldni_offset.h"

namespace core {
class Mesh;
}

// cavity := the model shrunk by the wall thickness and carried down through
// its base; baseBoard := a plate at the bottom of the base with hexagonal
// holes of circumradius holeSize on a square lattice of period holeInterval.
// params.distance becomes -|wallThickness|. False when the model cannot be
// voxelised, the hole settings are under one voxel (logged), or the offset fails.
bool GetCavityAndBaseBoard(const core::Mesh& model, core::Mesh& cavity, core::Mesh& baseBoard, LDNIOffsetParams& params,
                           double wallThickness, double baseHeight, double holeSize, double holeInterval);

// Tilts copies of the three meshes about x through the model's centre by
// `angle` (below a right angle), lifts them by the whole layers of
// (height - 5) / voxel z, and combines them as voxel solids: model minus
// cavity, united with the board. `result` (optional) receives the mesh of
// that solid; the inputs are not changed.
bool AssembleHollowModelAtAngle(const core::Mesh& model, const core::Mesh& cavity, const core::Mesh& baseBoard,
                                const core::Vector3d& voxelSize, const double& height, const double& angle,
                                core::Mesh* result);

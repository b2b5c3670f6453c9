// Meshes from groups of faces, and the group of largest enclosed volume.
// Shared by the repair core's small-patch clean-up and the dental base
// operations (which link this library).
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// `destination` gets every vertex of `source` (same indices, none dropped) and
// the faces of the groups in group order; a face listed twice is added twice.
void BuildMeshFromFaceGroups(const Mesh& source, Mesh& destination, const std::vector<const std::vector<int>*>& groups);

// Index of the group with the largest absolute enclosed volume (measured
// about the centre of the mesh's stored box); the first wins ties; 0 when
// there are fewer than two groups.
long LargestVolumeFaceGroup(const Mesh& mesh, const std::vector<std::vector<int>>& groups);

}  // namespace core

// The system calls these by their bare names.
using core::BuildMeshFromFaceGroups;
using core::LargestVolumeFaceGroup;

// In-place clean-up and checks of one mesh: island removal, numeric quality
// checks and the removal of small patches next to added faces.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

class MeshHealing {
 public:
  // Reduces the mesh to its largest edge-connected component (measure 0: most
  // faces; 1: largest absolute enclosed volume). With measure 1 and
  // keepSameOrientation, the other components whose signed volume has the
  // largest one's sign survive too. Otherwise, a ratio strictly between 0 and
  // 1 keeps the components whose measure reaches ratio times the largest's.
  // The mesh stays untouched when nothing is removed. False only with measure
  // 0 when the largest component has no faces.
  static bool RemoveSmallerIslands(Mesh& mesh, bool keepSameOrientation, int measure, double ratio);
};

// Bit set of checks: 1 open-edge length rate (<= 0.01), 2 area-weighted mean
// normal length (<= 0.05), 4 volume over box volume (>= 0.01). The first
// failing check writes one core-log line and the result is false.
bool CheckMeshQuality(Mesh& mesh, int checks);

// Patch groups are faces joined through edges with at most two faces. The
// group of largest volume stays; other groups that touch `addedFaces` lose
// those faces when their area is below `areaLimit` (or the limit is not
// positive); without `addedFaces` only the main group stays. Vertices are not
// compacted. A mesh without faces is left as it is.
void RemoveSmallPatchesNearFaces(Mesh& mesh, const std::vector<int>* addedFaces, double areaLimit);

// True when a listed face, or an edge neighbour of one, is marked.
bool FaceGroupTouchesMarkedFaces(const Mesh& mesh, const std::vector<int>& faces, const std::vector<char>& marks);
// Appends the listed faces whose mark is clear.
void AppendUnmarkedFaces(const std::vector<int>& faces, const std::vector<char>& marks, std::vector<int>& out);

}  // namespace core

// The system calls these by their bare names.
using core::MeshHealing;
using core::CheckMeshQuality;
using core::RemoveSmallPatchesNearFaces;
using core::FaceGroupTouchesMarkedFaces;
using core::AppendUnmarkedFaces;

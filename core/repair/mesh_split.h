// Cutting a closed mesh along the curves where it meets a second mesh, and
// keeping the part on one side of it.
//
// Every face of A that carries intersection records is replaced by polygons
// (its pieces) covering its kept part: a walk along the face boundary and the
// cut chains when the curves reach its edges, closed loops classified against
// B (and bridged into their outer outline when they are holes) when the curves
// stay inside it. Each piece is capped by ear clipping. The uncut faces form
// regions walled in by the cut faces; the corners of cut faces vote for the
// side of the region around them and each region goes by its majority.
// Regions without votes (shells no curve reaches) are kept or removed by a
// point-in-solid test of one of their points against B.
#pragma once

#include <memory>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/repair/mesh_intersection.h"

namespace core {

// mode 0 keeps the part of A outside B, mode 1 the part inside. `out` receives
// A's surviving faces (A's order) followed by the new triangles, which have
// vertices of their own (the result is not welded). Returns false when the
// records of some face could not be walked into closed pieces (inconsistent
// chains); the result is still written, with that face's unfinished piece
// left out. A and B only gain their adjacency.
bool SplitMeshAlongCurves(Mesh& a, Mesh& b, const FaceIntersectionLists& recordsA, int mode,
                          std::shared_ptr<Mesh>& out);

// Bridges the hole into the outer loop: with the first quadrilateral
// (O[i-1], O[i], H[j-1], H[j]) that ear-clips away on the plane of `normal`
// clear of `boundary`, O becomes O[i..], O[..i-1], H[j..], H[..j-1] and H
// becomes that quadrilateral. Without such a bridge both stay unchanged.
void MergeHoleIntoLoop(std::vector<_Vector3<double>>& outer, std::vector<_Vector3<double>>& hole,
                       const _Vector3<double>& normal, const std::vector<_Vector3<double>>& boundary);

}  // namespace core

// The system calls these by their bare names.
using core::SplitMeshAlongCurves;
using core::MergeHoleIntoLoop;

// Booleans of two closed, consistently oriented (outward normals) meshes:
// one intersection of the surfaces, a split of each surface keeping the right
// side of the other, then a weld of coincident vertices at 1.1920928955078125e-06.
//
// Each returns true when the result was written. False leaves the result
// untouched: the surfaces do not meet (including one mesh wholly inside the
// other), a face could not be cut into closed pieces, or the welded result has
// open edges where the inputs had none (a seam that did not close).
#pragma once

#include "core/mesh.h"

namespace core {

bool MeshBooleanUnion(Mesh& a, Mesh& b, Mesh& result);
bool MeshBooleanIntersection(Mesh& a, Mesh& b, Mesh& result);
bool MeshBooleanDifference(Mesh& a, Mesh& b, Mesh& result);

}  // namespace core

// The system calls these by their bare names.
using core::MeshBooleanUnion;
using core::MeshBooleanIntersection;
using core::MeshBooleanDifference;

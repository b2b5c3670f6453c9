// Booleans of two closed, consistently oriented (outward normals) meshes:
// one intersection of the surfaces, a split of each surface keeping the right
// side of the other, then a weld of coincident vertices at 1.1920928955078125e-06.
//
// Shells that no cut curve reaches are kept or dropped by a point-in-solid
// test of one of their points against the other operand.
//
// Each returns true when the result was written. False leaves the result
// untouched: an operand is not a solid (open, non-manifold, inside out, NaN),
// the surfaces do not meet (including one mesh wholly inside the other), a
// face could not be cut into closed pieces, or the welded result is not a
// closed, 2-manifold, outward solid with a volume the operation allows (an
// empty intersection or difference is allowed; an empty union is not).
#pragma once

#include "core/mesh/mesh.h"

namespace core {

bool MeshBooleanUnion(Mesh& a, Mesh& b, Mesh& result);
bool MeshBooleanIntersection(Mesh& a, Mesh& b, Mesh& result);
bool MeshBooleanDifference(Mesh& a, Mesh& b, Mesh& result);

}  // namespace core

// The system calls these by their bare names.
using core::MeshBooleanUnion;
using core::MeshBooleanIntersection;
using core::MeshBooleanDifference;

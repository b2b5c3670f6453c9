// Which points lie inside a closed, consistently oriented mesh.
//
// Each point shoots a ray along +z and sums the crossings of faces above it,
// +1 for a face whose normal points up, -1 for one pointing down: the winding
// number, 1 inside an outward solid (2 inside two nested shells) and 0
// outside. A ray through a shared edge or vertex is settled by a consistent
// tie rule on the projected edges, so every crossing counts exactly once and
// vertical faces need no care. Points on the surface get either answer.
//
// Cost: O(F log P + crossings) for F faces and P points (points sorted by x,
// each face tests only the points within its x range).
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// Winding number of `mesh` about each point (same order as `points`).
std::vector<int> WindingNumbersAlongZ(const Mesh& mesh, const std::vector<_Vector3<double>>& points);

}  // namespace core

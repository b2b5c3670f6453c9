// Which points lie inside a closed, consistently oriented mesh, or near it.
//
// Each point shoots a ray along +z and sums the crossings of faces above it,
// +1 for a face whose normal points up, -1 for one pointing down: the winding
// number, 1 inside an outward solid (2 inside two nested shells) and 0
// outside. A ray through a shared edge or vertex is settled by a consistent
// tie rule on the projected edges, so every crossing counts exactly once and
// vertical faces need no care. Points on the surface get either answer.
//
// Cost: the points are sorted into bands of y, by x within a band; each face
// visits only the points of the bands its y range meets, within its x range.
// The faces run in parallel in fixed chunks; each point's answer depends on
// that point alone, never on the other points or the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// Winding number of `mesh` about each point (same order as `points`).
std::vector<int> WindingNumbersAlongZ(const Mesh& mesh, const std::vector<_Vector3<double>>& points);

// 1 for each point within `touch` of a face of `mesh` (Euclidean, to the
// closed triangle) or with a winding number other than 0, else 0. Points
// with a coordinate that is not finite get 0.
std::vector<uint8_t> InsideOrNear(const Mesh& mesh, const std::vector<_Vector3<double>>& points, double touch);
// The same for `faceCount` faces of a corner list (three indices into
// `vertices` per face): faces faceIndex[0], faceIndex[1], ... of `corners`,
// or its first `faceCount` faces when `faceIndex` is null.
std::vector<uint8_t> InsideOrNear(const std::vector<_Vector3<double>>& vertices, const int32_t* corners,
                                  const uint32_t* faceIndex, std::size_t faceCount,
                                  const std::vector<_Vector3<double>>& points, double touch);

}  // namespace core

// Welds the vertices of a structure mesh that lie within a tolerance of each
// other, looking into the neighbouring cells of a uniform grid as well, so
// that two copies of one point are merged even when rounding noise (about
// 1e-13 from the template turns) puts them on either side of a cell border.
// core::HashTable compares only points whose quantised keys coincide and can
// leave such pairs apart, which would open the seams between joints and tubes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/mesh/mesh.h"

namespace printing {

// Every vertex joins the lowest-numbered earlier representative within
// `tolerance` (Euclidean), else becomes one; representatives keep their
// order. Faces are renumbered; faces that become degenerate are removed with
// their normals. Deterministic for a given vertex order. With `only`, just the
// vertices whose entry is non-zero take part; the others stay as they are.
void WeldCloseVertices(core::Mesh& mesh, double tolerance, const std::vector<uint8_t>* only = nullptr);

}  // namespace printing

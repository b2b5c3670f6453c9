// Local stand-in for the shared solid check: a mesh is a sound solid when it
// has faces, every coordinate is finite, every directed edge has exactly one
// reversed partner (closed, manifold, consistently oriented) and its signed
// volume is positive.
#pragma once

#include "core/mesh.h"

namespace printing {

bool IsSoundSolid(const core::Mesh& mesh);

}  // namespace printing

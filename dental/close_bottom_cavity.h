// Turning a dental model that is hollow and open at the bottom back into a
// closed solid: the cavity's walls and ceiling are removed and every opening
// left is capped (flat on the bottom, laid flat by a minimum box above it).
#pragma once

#include <vector>

namespace core {
class Mesh;
}

// Heights are measured from the lowest point of the label-free model: a wall
// face reaches above minWallHeight; bottomBand is the band above the bottom
// in which faces and vertices stand on it. False only when the base label
// removal fails.
bool CloseBottomCavity(const core::Mesh& input, core::Mesh& output, std::vector<int>* baseFaces, double minWallHeight,
                       double bottomBand);

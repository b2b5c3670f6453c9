// Flat face regions at the top or bottom of meshes, and moving those regions
// of several separately modelled pieces to one common height so that their
// flat tops (or bottoms) end exactly level.
#pragma once

#include <vector>

namespace core {
class Mesh;
}

// The regions of co-normal faces (normal within 0.89 of straight up, or down
// when !upward) whose mean height lies within 0.15 of the mesh's highest (or
// lowest) vertex; slivers below a thousandth of the mean face area join the
// region they connect. `highest` and `lowest` receive the vertex z extremes.
void FindExtremeFlatRegions(core::Mesh& mesh, std::vector<std::vector<int>>& regions, double& highest,
                            double& lowest, bool upward);
// Flattens the top regions of the three upper meshes to their common top and
// the bottom regions of the three lower meshes to their common bottom. False,
// nothing changed, when a region vertex lies beyond the common height.
bool AlignUpperAndLowerFlatRegions(core::Mesh& upper1, core::Mesh& lower1, core::Mesh& upper2, core::Mesh& lower2,
                                   core::Mesh& upper3, core::Mesh& lower3);
// The same for the top (upward) or bottom regions of three meshes.
bool AlignFlatRegionHeights(core::Mesh& mesh1, core::Mesh& mesh2, core::Mesh& mesh3, bool upward);

// Operations on the border loops of a mesh or of a face set. Vertex loops
// repeat their first vertex at the end (a, b, c, a).
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// Adds to `faces` the faces enclosed by every border loop except the outer one
// (the loop with the largest vertex bounding-box volume). Loops are taken from
// `loops` when given and not empty, else from FaceSetBorderLoops. Returns the
// outer loop's index, 0 (and nothing changes) with fewer than two loops.
// Consecutive loop vertices that no mesh edge joins are passed over.
int FillRegionHoles(Mesh& mesh, std::vector<int>& faces, const std::vector<std::vector<int>>* loops);

// Drops every loop vertex whose two loop neighbours a mesh edge joins; an
// open list is closed first. The adjacency must exist.
void ShortcutLoopCorners(const Mesh& mesh, std::vector<int>& loop);

// Moves the vertices of open borders (chains of at least four entries) to the
// midpoints of their border neighbours: with `untilSmooth`, pass after pass
// until no corner is sharper than 60 degrees (at most 1000 passes per chain);
// otherwise `passCount` passes. The ends of chains that do not close stay put.
// Normals are not recomputed.
void SmoothOpenBorders(Mesh& mesh, int untilSmooth, int passCount);

}  // namespace core

// The system calls these by their bare names.
using core::FillRegionHoles;
using core::ShortcutLoopCorners;
using core::SmoothOpenBorders;

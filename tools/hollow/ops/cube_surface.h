#pragma once
// The iso-surface of a sampled field by marching cubes: one vertex per cut
// grid edge and one polygon per separate piece of the surface in each cube.
// Every cube face is cut the same way from both cubes that share it (an
// ambiguous face, with its inside corners on one diagonal, joins them when
// its centre value lies inside), so the polygons of neighbouring cubes meet
// edge to edge. Triangles come from a fan over each polygon whose diagonals
// never join two vertices of one cube face; a polygon with no such fan gets a
// vertex at its centre. About a third of the triangles of the six-tetrahedra
// split, and as many as a dual (one quad per cut edge) extraction gives.

#include <cstdint>
#include <vector>

#include "core/geometry/iso_grid.h"

namespace hollow_ops {

// Samples below `iso` are inside. When the inside does not touch the grid
// boundary the result is closed, edge-manifold and oriented with normals
// from the inside to the outside. `vertices` receives 3 doubles per vertex,
// `triangles` 3 indices per triangle; the output depends only on the input.
void ExtractCubeSurface(const core::IsoGrid& grid, const std::vector<double>& field, double iso,
                        std::vector<double>& vertices, std::vector<std::int32_t>& triangles);

}  // namespace hollow_ops

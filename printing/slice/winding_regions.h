// Solid and empty at one layer of a part with open shells, decided by the
// generalized winding number of all the part's faces rather than by the
// facing of each shell's cut.
#pragma once
#include <functional>
#include <vector>

#include "core/mesh/polyline.h"

namespace printing {

// What the walk and the shells tell of a contour (the flags of
// JoinContourPieces and FillRegionsByWindingNumber); a contour without any
// is a loop of closed surface.
enum ContourFlag : char {
  kOpenEnds = 1,   // the walk ended on the mesh boundary
  kOpenShell = 2,  // a cut of an open shell (a shell with an edge of one face)
};

// Generalized winding number of the faces of part `part` (a core::Polyline
// group) at (x, y) on the current layer plane, in mm. About 1 inside a
// closed outward part, 0 outside, and between where the part is torn.
using PartWinding = std::function<double(int part, double x, double y)>;

// Replaces the contours of every part with a cut of an open shell (flags one
// per contour, in step, ContourFlag bits; such a part has kOpenShell on one)
// by closed contours of its solid. The part's closed loops without flags
// (filled by the non-zero rule), its other contours (each closed by its chord
// when open) and the chords divide the plane into regions; a region is solid
// where |winding| at a point well inside it is at least 1/2. The new contours
// are closed, outer boundaries clockwise and holes counter-clockwise, with
// flag 0; the contours of other parts keep their order and come first.
// Regions thinner than a hundredth of a micron are dropped. Points keep the
// z of the part's first contour.
void FillRegionsByWindingNumber(std::vector<core::Polyline>& contours, std::vector<char>& flags,
                                const PartWinding& winding);

}  // namespace printing

// Joins a hole to the polygon around it by two bridge edges, so that the
// merged outline is one simple polygon; the four bridge end points form the
// bridge quad, which the caller caps beside the merged outline.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"

namespace printing {

using Polygon2D = std::vector<core::_Vector2<double>>;

// `outer` runs counter-clockwise, `hole` the opposite way. A join (m, o) links
// outer vertex m and hole vertex o: the merged outline is O[m..], O[..m-1],
// H[o..], H[..o-1] and the bridge quad O[m-1], O[m], H[o-1], H[o].
//
// Every candidate join is accepted only when the 2D ear clipper clips its
// bridge quad clear of the outer polygon and of the obstacle vertices, so no
// join crosses the outline. With both hints the hinted join is tried first,
// then the search from the outer hint; with only the outer hint the search
// starts there; without it, at vertex 0. Hints outside 1..size-1 mean 0.
//
// On success `outer` becomes the merged outline and `hole` the bridge quad; on
// failure both are unchanged.
bool MergeHoleIntoPolygon(Polygon2D& outer, Polygon2D& hole, const std::vector<Polygon2D>& obstacles,
                          const int32_t* outerHint, const int32_t* holeHint);

}  // namespace printing

using printing::MergeHoleIntoPolygon;

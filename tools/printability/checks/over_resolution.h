// Over-resolution and tilted-edge check: among the feature edges of a placed
// part, the edges shorter than the printer's resolution and the edges that are
// neither close to vertical nor close to horizontal.
//
// Edges are visited in index order, skipping removed ones; an edge's end points
// are P = target(halfedge(e)) and Q = source(halfedge(e)), P first everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/surface_mesh.h"
#include "tools/printability/checks/placement.h"

namespace printability {

// "%f %f %f<separator>%f %f %f" of P and Q (six decimals, no length limit).
std::string FormatEdgeText(const ModelConvert::Point& p, const ModelConvert::Point& q, char separator);

// FindOverResolutionEdges marks feature edges with CGAL's detect_sharp_edges
// at angleThPlane degrees (border edges always; 0 marks every edge, 180 only
// border edges), joins runs of marked edges that continue each other in a
// straight line through a vertex where only they meet (one edge, listed at
// its first piece) and tests each: over-resolution when printerRes > its length, tilted when its angle φ
// to +z lies strictly inside (t, 90 − t) or (90 + t, 180 − t) degrees with
// t = angleThTilt. `edgeList` becomes the compact JSON object
// {"overres_<i>": "P_Q", "tilt_<j>": "P,Q"} (keys in byte order), or "null".
// Returns 0; 1 (counts and text untouched, error line in the tool log) for an
// empty or non-triangle mesh; 2 (likewise) when a bound is not finite. The mesh carries a temporary edge property
// during the call; its geometry is not changed.
// (FindOverResolutionEdges, declared in entry_checks.h.)

// detectOverResolution, the file entry: loads `path` with LoadCgalMesh,
// places it by the 3x4 row-major `matrix` and runs FindOverResolutionEdges. -1 when the mesh cannot be loaded
// or the matrix holds a non-finite number.
// (detectOverResolution, declared in entry_checks.h.)

}  // namespace printability

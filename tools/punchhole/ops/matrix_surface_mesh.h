// Vertex and face matrices to a CGAL surface mesh through the polygon-soup
// repair. Nothing in the punch calls it; it is the soup road for callers that
// hold matrices which may carry duplicated points, repeated indices or
// inconsistently oriented faces.
#pragma once

#include "core/io/surface_mesh.h"
#include "tools/model_ops/status.h"

namespace punch {

// `mesh` is cleared first. One point per row of V, one triangle per row of F;
// a triangle that repeats a vertex index shrinks to that vertex and is
// dropped with the other polygons of fewer than three vertices by CGAL's soup
// repair (duplicate points and polygons merged, isolated points removed).
// The soup is then oriented consistently (singular vertices split) and built
// into `mesh`. Returns kOk; kFailed, with `mesh` left empty, when V is not
// n x 3 with finite coordinates, F is not m x 3, or a face names a missing
// vertex.
model_ops::Status MatricesToSurfaceMesh(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                                        ModelConvert::SurfaceMesh& mesh);

}  // namespace punch

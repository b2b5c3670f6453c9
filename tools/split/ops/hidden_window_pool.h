// Area of a mesh's shadow on the XY plane, measured on a rendered image.
#pragma once

#include <CGAL/Bbox_3.h>

#include "core/io/surface_mesh.h"

namespace split_ops {

// Renders the mesh seen along -Z, opaque white on black, through an
// orthographic camera that frames `box` in X and Y exactly, into an image
// whose longer side has 1440 pixels, and returns covered pixels × pixel area.
//
// The rendering contexts come from a process-wide pool of 16 headless OpenGL
// contexts, created once on first use; each call borrows one and gives it
// back, so up to 16 threads measure at once. A call that finds every context
// busy retries six times, 200 ms apart ("waiting for a idle window" in the
// core log each time), then gives up with 0.
//
// Results: 0 when an X or Y extent is at most 1e-5 (the mesh is kept), when
// no context can be made, when no context became free, or when the image
// would have no row or column; -1 when the OpenGL entry points cannot be
// loaded. Past the flatness test the mesh is emptied, whatever the result.
double HiddenWindowPool(ModelConvert::SurfaceMesh& mesh, const CGAL::Bbox_3& box);

}  // namespace split_ops

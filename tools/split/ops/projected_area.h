// Area of a mesh's shadow on the XY plane, measured on a rendered image.
#pragma once

#include <CGAL/Bbox_3.h>

#include "core/io/surface_mesh.h"

namespace split_ops {

// Renders the faces seen along Z into an image whose longer side has 1440
// pixels and that frames `box` in X and Y exactly, and returns covered pixels
// × pixel area. The process-wide rasterizer draws it (its headless context
// with the GPU flag on, the CPU form otherwise); concurrent callers wait on
// its lock. 0 when an X or Y extent is at most 1e-5 (mesh kept) or the image
// would have no row or column; -1 when no rendering context can be made.
// Past the flatness test the mesh is emptied.
double HiddenWindowPool(ModelConvert::SurfaceMesh& mesh, const CGAL::Bbox_3& box);

}  // namespace split_ops

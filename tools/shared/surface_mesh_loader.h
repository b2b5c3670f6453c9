// Reading a mesh file into a CGAL surface mesh through a cleaned and
// consistently oriented polygon soup.
#pragma once

#include <cstdint>
#include <string>

#include "core/io/surface_mesh.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// Reads `path` into `mesh` and returns the number of polygons whose winding
// the orientation reversed. ".glb", ".gltf" and ".slm" (exact case) go through
// the model conversion reader; every other extension through CGAL's soup
// readers (obj, off, ply, stl, ts; extension case ignored). Equal points are
// merged in every format, polygons that repeat a corner are dropped and
// duplicate polygons merged before the orientation, so a duplicate is never
// counted as reversed. A file that cannot be read, or holds a non-finite
// coordinate, leaves the mesh untouched and returns 0. With snapToGrid every
// coordinate is truncated onto a 0.0001 grid about the centre of the box.
int32_t LoadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, bool snapToGrid = false);

}  // namespace model_ops

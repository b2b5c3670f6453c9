#pragma once
// The CGAL surface mesh of ModelConvert, complete, for code that works on it.

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <cstddef>

#include "core/io/model_convert.h"

namespace ModelConvert {

// Room for a triangle mesh of `vertices` points and `faces` triangles before
// it is built face by face: a closed one has 3/2 edges per face, and the
// margin holds a border of up to one edge in eight faces (more edges make the
// arrays grow once, which doubles them). Reserving 3 edges per face would
// hold twice the half-edges a solid needs for the life of the mesh.
inline void ReserveTriangleMesh(SurfaceMesh& mesh, std::size_t vertices, std::size_t faces) {
  mesh.reserve(static_cast<SurfaceMesh::size_type>(vertices),
               static_cast<SurfaceMesh::size_type>(faces + faces / 2 + faces / 16 + 8),
               static_cast<SurfaceMesh::size_type>(faces));
}

}  // namespace ModelConvert

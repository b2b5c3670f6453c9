#pragma once
// The one converter for each pair of mesh forms that model_convert.h does not
// already convert: the core mesh to and from the vertex/face matrix pair, the
// matrix pair into a CGAL surface mesh, and the core mesh into the codec's
// mesh. Every converter keeps the order of the source: vertex i is row i (or
// entry i), face f is row f, and the corners of a face keep their order, so a
// result written to a file is the same bytes whichever way it was reached.

#include <cstddef>
#include <cstdint>

#include "core/io/model_convert.h"

namespace ModelConvert {

// ---- Core mesh and matrix pair ----

// Appends the rows of V, times `scale`, as vertices and the rows of F, shifted
// by the vertex count the mesh held before the call, as faces. The indices of
// F are not checked.
void AppendVFToMesh(const VertexMatrix& V, const FaceMatrix& F, core::Mesh& mesh, double scale = 1.0);
// The mesh's vertices as the rows of V (n x 3) and its faces as the rows of F
// (m x 3).
void MeshToVF(const core::Mesh& mesh, VertexMatrix& V, FaceMatrix& F);

// ---- Matrix pair into a surface mesh ----

// Adds one vertex per row of V and then the faces of F in row order to
// `mesh`; `refused` counts the faces the mesh cannot take (a repeated vertex,
// an edge or a vertex that would become non-manifold), which are left out.
// core::kBadModel at the first face naming a missing vertex, with the faces
// before it added; otherwise 0.
int AddVFToSurfaceMesh(const VertexMatrix& V, const FaceMatrix& F, SurfaceMesh& mesh, std::size_t& refused);

// ---- Core mesh into the codec's mesh ----

// One POSITION attribute of float x, y, z (the vertex times `scale`) and
// `faceCount` triangles whose corners are `corners` (3 * faceCount vertex
// indices, each below the mesh's vertex count).
DracoMeshPtr MeshToDracoMesh(const core::Mesh& mesh, double scale, const int32_t* corners, std::size_t faceCount);

}  // namespace ModelConvert

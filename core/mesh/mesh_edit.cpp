/*
 * Pushes vertices in place along their normals, then reports the move.
 */
#include "core/mesh/mesh_edit.h"

#include "core/mesh/mesh.h"

namespace core {

void OffsetVerticesAlongNormals(Mesh& mesh, double distance) {
  auto& vertices = mesh.GetVertices();
  if (mesh.GetVertexNormals().size() != vertices.size()) mesh.ComputeVertexNormals(false, 0);
  const auto& normals = mesh.GetVertexNormals();
  for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i] += normals[i] * distance;
  // The loop wrote through the mutable accessor, which marks nothing stale itself.
  mesh.InvalidateGeometry();
}

}  // namespace core

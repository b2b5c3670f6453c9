// Whole-mesh vertex moves. (Moving the vertices of chosen faces is
// core::Mesh::MoveFaceVertices.)
#pragma once

namespace core {

class Mesh;

// Moves every vertex by `distance` along its vertex normal. Existing vertex
// normals are used as they are; missing ones are computed first (area
// weighting). The mesh's derived data and box are marked stale, not rebuilt.
void OffsetVerticesAlongNormals(Mesh& mesh, double distance);

}  // namespace core

// Checks that compare one mesh with another: a symmetric vertex-to-surface
// distance and an equality test within a tolerance.
#pragma once

namespace core {

class Mesh;

// The largest distance from a vertex of either mesh to the surface of the
// other (a Hausdorff distance measured at the vertices); -1 when neither mesh
// has a vertex. A vertex measured against a mesh without faces is skipped.
double MaxVertexSurfaceDistance(const Mesh& a, const Mesh& b);

// True when the meshes have the same vertex count with vertex i of each within
// `tolerance`, matching face normals (1 - cos within the tolerance; a
// degenerate face must face a degenerate one) and face indices that differ by
// at most the tolerance (so any tolerance below 1 needs identical indices).
// Unreferenced vertices take part like any other.
bool MeshesEqual(const Mesh& a, const Mesh& b, double tolerance);

}  // namespace core

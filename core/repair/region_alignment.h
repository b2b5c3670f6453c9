// Coarse-to-fine alignment of two meshes through the centroids of their
// smooth surface regions.
#pragma once

#include <vector>

#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"

namespace core {

// The area-weighted centroids of the smooth regions (cosine 0.95) whose area
// is strictly above leastArea, in region order. Builds face normals, areas and
// adjacency of the mesh when missing.
void CollectRegionCentroids(Mesh& mesh, std::vector<_Vector3<double>>& points, double leastArea);

// With four or more region centroids on both sides: the centroids are aligned
// first, then all vertices; otherwise a plain vertex-to-vertex alignment.
_Matrix4<double> AlignMeshByRegions(_Matrix4<double>& result, Mesh& target, Mesh& source, bool planar,
                                    double* finalError, double leastArea, double threshold);

}  // namespace core

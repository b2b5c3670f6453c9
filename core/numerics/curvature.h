// Local shape measures of a triangle mesh: mixed Voronoi vertex areas and
// principal curvatures with their directions (Rusinkiewicz 2004: per-face
// second fundamental forms fitted to the change of the vertex normals, carried
// into per-vertex frames and averaged with the corner-area weights).
#pragma once

#include <vector>

#include "core/base/vector.h"

namespace core {

class Mesh;

// Splits every triangle among its corners by the perpendicular bisectors of
// its edges (circumcentric regions for acute triangles, clipped ones for
// obtuse) and sums the shares per vertex. Corner areas: one (c0, c1, c2) per face.
void ComputeVertexAreas(const Mesh& mesh, std::vector<double>& vertexAreas,
                        std::vector<_Vector3<double>>& cornerAreas);

// Per vertex the principal curvatures k1, k2 (|k1| >= |k2|) and their unit
// directions d1, d2 (d2 = N x d1). Convex regions have positive curvature for
// outward normals. Computes the vertex normals (area weighting) when missing.
// A vertex of no face keeps zero curvatures.
void ComputeCurvatures(Mesh& mesh, std::vector<double>& k1, std::vector<double>& k2,
                       std::vector<_Vector3<double>>& d1, std::vector<_Vector3<double>>& d2);

}  // namespace core

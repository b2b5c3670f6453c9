// The largest region of faces nearly parallel to its seed face (the flat
// bottom of a model), with its normal and centre.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// Searches the faces of the largest-volume component (all faces for a single
// component) for the region of largest area whose faces have a normal dot
// product above `minNormalDot` with the seed's normal; patches of tiny faces
// (below 0.001 of the mean candidate area) are crossed when a parallel face
// lies beyond. With `direction`, seeds need |normal . direction| >=
// `minDirectionDot`. Writes the region's normal, centre and (optionally)
// faces. False when no face can seed a region; the normal and centre are then
// zero and the face list empty.
bool FaceRegionPipelineForHollowing(Mesh& mesh, _Vector3<double>& normal, _Vector3<double>& centre,
                                    std::vector<int>* faces, const _Vector3<double>* direction,
                                    const std::vector<int>* excluded, double minNormalDot, double minDirectionDot);

// More than four faces: the plane fit of their centroids. Otherwise the
// normalised sum of the unit face normals and the area-weighted centroid (the
// plain centroid mean when the faces have no area; zero for no faces).
void FaceSetMeanNormalAndCentre(Mesh& mesh, const std::vector<int>& faces, _Vector3<double>& normal,
                                _Vector3<double>& centre);

// 0, 1, ..., face count - 1.
void AllFaceIndices(const Mesh& mesh, std::vector<int>& faces);

}  // namespace core

// The system calls these by their bare names.
using core::FaceRegionPipelineForHollowing;
using core::FaceSetMeanNormalAndCentre;
using core::AllFaceIndices;

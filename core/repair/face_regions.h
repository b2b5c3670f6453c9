// Face regions: smooth-region growth, border loops of face sets, and the
// segmentation of a mesh into regions bounded by feature edges.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// Splits `faces` into smooth regions: breadth-first growth from a seed (the
// next listed face above 0.001 of the mesh's mean face area) over neighbours
// whose normal has a dot product above `cosine` with the seed's normal; a
// patch of tiny faces is crossed when it leads to further similar faces.
// Faces outside the list never join a region; every listed face lies in at
// most one region. Builds face normals with areas and the adjacency.
void GrowSmoothFaceRegions(Mesh& mesh, const std::vector<int>& faces, std::vector<std::vector<int>>& regions,
                           double cosine);

// One region of that growth: from `seed` over unvisited neighbours whose
// normal has a dot product above `cosine` with the seed's; a patch of faces
// below `smallArea` joins (and is kept visited) only when it reaches such a
// face, else it is unmarked again. Marks the region in `visited`. Needs face
// normals with areas and the adjacency.
void GrowFaceRegionAcrossSmallFaces(Mesh& mesh, int seed, double cosine, double smallArea, std::vector<char>& visited,
                                    std::vector<int>& region);

// The border of a face set (edges to neighbouring faces outside it) as vertex
// loops chained in mode 1. The adjacency must be built.
void FaceSetBorderLoops(Mesh& mesh, const std::vector<int>& faces, std::vector<std::vector<int>>& loops);

// Position of the vertex list with the largest bounding box (xy area when
// xyOnly, else volume); the first wins ties; -1 for an empty outer list.
int LargestBoundingBoxList(const Mesh& mesh, const std::vector<std::vector<int>>& lists, bool xyOnly);

// Regions bounded by `featureEdges`, ranked by area. dropLargest false: the
// regions bordering a larger or equal centre region (appended to `out`);
// dropLargest without mergeConnected: every region but the largest;
// dropLargest with mergeConnected: connected face groups outside the largest
// region, with plateTest only those shaped like a flat plate. A mesh without
// faces gives an empty result in the dropLargest modes.
void SegmentFaceRegions(Mesh& mesh, const std::vector<int>& featureEdges, std::vector<std::vector<int>>& out,
                        bool dropLargest, bool mergeConnected, bool plateTest, double minSubRegionArea,
                        double maxPlaneDistance, double minGroupArea, int maxSharpTurns);

}  // namespace core

// The system calls these by their bare names.
using core::GrowSmoothFaceRegions;
using core::FaceSetBorderLoops;
using core::LargestBoundingBoxList;
using core::SegmentFaceRegions;

// Face sets shared by the no-support selection: connected labelling, the patch
// facing the ring direction and the mapping of selected faces to the face
// numbers of the head's source file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/straighten/head/head_types.h"

namespace straighten_head {

// (face count, label), larger counts first; equal counts keep insertion order.
using ComponentSizes = std::vector<std::pair<size_t, uint64_t>>;

// Face properties of the head; created with default 0 (false) on first use.
HeadMesh::Property_map<FaceIndex, uint64_t> FaceLabels(HeadMesh& head, const char* name);  // "f:cc", "f:cctemp"
HeadMesh::Property_map<FaceIndex, bool> VisitedFaces(HeadMesh& head);                      // "f:visited"
HeadMesh::Property_map<FaceIndex, Vector> FaceNormals(HeadMesh& head);                     // "f:normals"

// Splits the candidates C, each marked `label` in "f:cctemp" on entry, into
// edge-connected components labelled label, label + 1, ... (in order of their
// first face in C). On return `label` holds the last label given; an empty C
// changes nothing.
void LabelConnectedFaces(HeadMesh& head, const std::vector<FaceIndex>& C, ComponentSizes& sizes, uint64_t& label);

// Appends to L the largest (by the bounding rectangle of its sample points laid
// flat by T) connected patch of faces within about 25.8 degrees of n, and
// labels it 5 in "f:cc". Needs "f:normals" filled.
void SelectFacingPatch(HeadMesh& head, const Vector& n, const Transform& T, std::vector<uint32_t>& L);

// Writes {"faces":[...]} with the source polygon of each face of L (in order,
// repeats kept; faces without an exact match left out), or {"faces":null} when
// none matched. The source points must be in the head's current frame.
void MapFacesToSourceIndices(const HeadMesh& head, const std::vector<ModelConvert::Point>& sourcePoints,
                             const std::vector<std::vector<int>>& sourcePolygons, const std::vector<uint32_t>& L,
                             std::string& text);

}  // namespace straighten_head

// Cutting one mesh set at one layer plane and linking the cut segments into
// oriented contours (outer boundaries clockwise, holes counter-clockwise in
// the XY plane, for a non-zero fill). Points are in mesh coordinates (mm).
#pragma once
#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/polyline.h"

namespace core {
class Mesh;
}

namespace printing {

// One face's crossing of a plane: the two cut points, each keyed by the id of
// the face edge it lies on (neighbouring faces key a shared point alike).
struct LayerSegment {
  int edge[2] = {-1, -1};
  core::_Vector3<double> point[2];
  int face = -1;
};

// Appends the segments of the listed faces at plane height h. edges/faceEdges
// are the group's TriangleList tables; faceMask (may be null) drops faces
// whose entry is false. Faces lying in the plane give nothing.
void IntersectFacesWithPlane(const core::Mesh& mesh, const std::vector<int>& faceList,
                             std::vector<LayerSegment>& out, const std::vector<uint64_t>& edges,
                             const std::vector<int>& faceEdges, const std::vector<bool>* faceMask,
                             float h);

// Links the segments of one layer and set into contours appended to
// `contours`. faceNormals orient the loops; partBounds (model only, may be
// null) holds cumulative edge counts per part and tags each contour with its
// part (core::Polyline group). type (0 model, 1 support, 2 base) and layer
// appear in log lines only. Never throws for bad geometry.
void ContourConstruct(const std::vector<LayerSegment>& segments, std::vector<core::Polyline>& contours,
                      const std::vector<core::_Vector3<double>>& faceNormals, int layer, int type,
                      const std::vector<int>* partBounds);

// Joins the open pieces of one part (core::Polyline group): first those whose
// ends meet within 0.034 mm, then, in turn, those whose ends lie within
// 20.4 mm, undoing a turn that widens the closing gap. Loops come first,
// unchanged; pieces that stay open are kept. Replaces the list's content.
void JoinContourPieces(std::vector<core::Polyline>& contours);

// A cut segment whose ends are keyed by the vertex pair of the cut edge.
struct KeyedSegment {
  uint64_t key[2];
  core::_Vector3<double> point[2];
};

// Chains segments into polylines by shared end keys; a chain ends when it
// returns to its start (closed) or reaches an end without a continuation
// (open). Every segment is used once.
void ChainSegmentsIntoPolylines(const std::vector<KeyedSegment>& segments, std::vector<core::Polyline>& out);

}  // namespace printing

// Cutting one mesh set at one layer plane and linking the cut segments into
// oriented contours (outer boundaries clockwise, holes counter-clockwise in
// the XY plane, for a non-zero fill). Points are in mesh coordinates (mm).
#pragma once
#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/polyline.h"
#include "printing/slice/winding_regions.h"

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
// `contours`, then joins the open pieces (JoinContourPieces), decides the
// solid of the parts with open shells (FillRegionsByWindingNumber) and drops
// the open pieces left inside material (DropOpenPiecesInsideMaterial).
// Segments meet where they share a cut edge; where more than two meet (a
// junction) the walk keeps the face normals on the side they had, and at a
// dead end (a cut edge of one face: the mesh's boundary) it turns back.
// faceNormals orient the loops; partBounds (model only, may be null) holds
// cumulative edge counts per part and tags each contour with its part
// (core::Polyline group). A closed polyline repeats its first point; a loop
// that ends between two junctions carries the user flag (junction flag).
// openShells (model only, may be null): per face, the id of its shell when
// that shell is open, else -1. winding (may be null): the winding number of
// each part's faces on this layer's plane; with it, every part with a cut of
// an open shell gets the closed contours of its solid, whichever way its
// shells face. Without it such cuts stay open pieces.
// On return a contour is closed (IsClosed) when it fills by the non-zero
// rule with the others, open when it adds its own fill and never takes any
// away (see RasterizeLayerSets). type (0 model, 1 support, 2 base) and layer
// appear in log lines only. Never throws for bad geometry.
void ContourConstruct(const std::vector<LayerSegment>& segments, std::vector<core::Polyline>& contours,
                      const std::vector<core::_Vector3<double>>& faceNormals, int layer, int type,
                      const std::vector<int>* partBounds, const std::vector<int>* openShells = nullptr,
                      const PartWinding* winding = nullptr);

// Replaces the walked polylines by the final contours. Loops pass unchanged
// and first; open pieces of one part (core::Polyline group) are joined where
// their ends meet within 0.034 mm, merged where they overlap within 1.02 mm
// (5 mm near both ends), then joined across gaps below 20.4 mm, a turn that
// widens the closing gap being undone; a remaining piece that mostly lies
// along an accepted contour at least its size is dropped as a duplicate.
// flags (may be null): ContourFlag bits, one entry per walked polyline; on
// return one per final contour, the bits of every piece joined into it, and
// each final contour is closed exactly when its entry is 0.
void JoinContourPieces(std::vector<core::Polyline>& contours, std::vector<char>* flags = nullptr);

// Removes every open contour whose points all lie in the material of the
// closed contours of its part: inside them by the non-zero rule, or within
// 0.034 mm of one of their edges. Such a piece (a sheet left inside a solid)
// would add nothing; filled on its own it could only blur the solid's edge.
void DropOpenPiecesInsideMaterial(std::vector<core::Polyline>& contours);

// Compares the points of b with those of a (a k-d tree over a's points;
// distances rounded to float). With `count`: adds to *count the points of b
// within 1.02 mm of a and returns true. Without: at the first point of b
// within 0.034 mm of a stores both indices and returns true; otherwise stores
// the closest pair and returns false (indices untouched when b is empty).
bool NearestPolylinePoints(const core::Polyline& a, const core::Polyline& b, int& indexA, int& indexB,
                           int* count = nullptr);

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

// Section polygon operations shared by the printability checks (the cup check
// and the sectional check): conversions between double and exact polygons,
// containment and overlap tests, removal of regions lying inside other
// regions, collection of contained polygons as holes, the nesting-level
// triangulation of a set of contours and the simplification of long contours.
//
// Sections are kept as double polygons (`SectionPolygon`); every topological
// decision is taken on exact copies with CGAL's regularized Boolean
// operations. Every polygon is checked before an exact operation (at least
// three distinct finite vertices, simple, outer boundaries counter-clockwise,
// holes clockwise, inside their boundary and disjoint): an operation whose
// input fails the check answers as a caught fault does (false, no piece) and
// leaves one line in the tool log. The tests run through SignalJumpGuard, so an
// exception inside CGAL is a `false` answer too.
//
// Candidate pairs are filtered by closed bounding boxes first and always
// visited in position order, so results never depend on the box search's
// internal order.
#pragma once

#include <CGAL/Box_intersection_d/Box_d.h>
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/Polygon_with_holes_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/io/surface_mesh.h"

namespace printability {

using Epick = CGAL::Exact_predicates_inexact_constructions_kernel;
using Epeck = CGAL::Exact_predicates_exact_constructions_kernel;
// A section contour in double coordinates (x, y).
using SectionPolygon = CGAL::Polygon_2<Epick>;
using ExactPolygon = CGAL::Polygon_2<Epeck>;
using ExactPolygonWithHoles = CGAL::Polygon_with_holes_2<Epeck>;
using SurfaceMesh = ModelConvert::SurfaceMesh;

// ---- Conversions (coordinates are carried over exactly / rounded to double) ----

// out := in with exact coordinates, same vertex order.
void toEpeckPolygon(const SectionPolygon& in, ExactPolygon& out);
// out := in with every coordinate rounded to the nearest double.
void toEpickPolygon(const ExactPolygon& in, SectionPolygon& out);
// Append the converted polygons to out (not cleared).
void toEpeckPolygons(const std::vector<SectionPolygon>& in, std::vector<ExactPolygon>& out);
void toEpickPolygons(const std::vector<ExactPolygon>& in, std::vector<SectionPolygon>& out);

// The sectional check's names of the same conversions.
inline void toEpeckPolygonDetectSuddenChange(const SectionPolygon& in, ExactPolygon& out) { toEpeckPolygon(in, out); }
inline void toEpickPolygonDetectSuddenChange(const ExactPolygon& in, SectionPolygon& out) { toEpickPolygon(in, out); }
inline void toEpeckPolygonsDetectSuddenChange(const std::vector<SectionPolygon>& in, std::vector<ExactPolygon>& out) {
  toEpeckPolygons(in, out);
}
inline void ContoursToExact(const std::vector<SectionPolygon>& contours, std::vector<ExactPolygon>& out) {
  toEpeckPolygons(contours, out);
}
// out := the vertices of `polygon` as doubles (replaced, not appended).
inline void PolygonToDoubles(const ExactPolygon& polygon, SectionPolygon& out) { toEpickPolygon(polygon, out); }

// ---- Input checks ----

// At least three distinct vertices, all finite, simple, and of the given
// orientation (CGAL::COUNTERCLOCKWISE for a boundary, CGAL::CLOCKWISE for a hole).
bool IsUsablePolygon(const ExactPolygon& polygon, CGAL::Orientation orientation);
bool IsUsablePolygon(const SectionPolygon& polygon, CGAL::Orientation orientation);
// A usable counter-clockwise boundary whose usable clockwise holes lie inside
// it and are pairwise disjoint (touching at single points allowed, as CGAL does).
bool IsUsablePolygonWithHoles(const ExactPolygonWithHoles& polygon);

// ---- Containment and overlap ----

// True when B lies inside A: the regularized intersection of A and B is one
// piece whose outer boundary equals B (same cyclic vertex sequence, same
// direction). Not symmetric. A clockwise B is never contained.
bool isAContainsB(const SectionPolygon& A, const SectionPolygon& B);
bool isAContainsBDetectSuddenChange(const ExactPolygon& A, const ExactPolygon& B);
// With holes: the intersection is one piece equal to B (boundary and holes).
bool isAContainsBDetectSuddenChange(const ExactPolygonWithHoles& A, const ExactPolygonWithHoles& B);

// True when the interiors of A and B overlap (edge or vertex contact is not an overlap).
bool isAInsectBOutline(const SectionPolygon& A, const SectionPolygon& B);
// The same for two polygons with holes (holes clockwise, in list order).
bool isAInsectBBasintrap(const ExactPolygon& A, const std::vector<ExactPolygon>& holesA, const ExactPolygon& B,
                         const std::vector<ExactPolygon>& holesB);
inline bool isAInsectBDetectSuddenChange(const ExactPolygon& A, const std::vector<ExactPolygon>& holesA,
                                         const ExactPolygon& B, const std::vector<ExactPolygon>& holesB) {
  return isAInsectBBasintrap(A, holesA, B, holesB);
}
// The two overlap tests for polygons that already passed IsUsablePolygon
// (counter-clockwise) / IsUsablePolygonWithHoles, without checking them again:
// for callers that check each section once and test it many times.
bool OutlinesOverlapChecked(const SectionPolygon& A, const SectionPolygon& B);
bool RegionsOverlapChecked(const ExactPolygonWithHoles& A, const ExactPolygonWithHoles& B);
// True when A overlaps B minus its holes; the hole contours are given
// counter-clockwise and reversed here (first vertex kept).
bool isAInsectBWithHoleContours(const SectionPolygon& A, const SectionPolygon& B,
                                const std::vector<SectionPolygon>& holeContours);

// Writes the outer polygon and then every hole, one per line, in CGAL's text
// form (vertex count, then the coordinates). Diagnostic output; failures are silent.
void writePolygonWithHoles(const ExactPolygon& outer, const std::vector<ExactPolygon>& holes, const char* path);

// ---- Region lists ----

// Drops every region that lies inside another region of the same lists
// (outers[k] with holesOf[k], areas[k] kept aligned). Pairs whose boxes
// overlap are judged on the unchanged lists: the larger exact area contains
// the smaller; for equal areas the earlier region is taken as the larger.
void FilterContainedRegions(std::vector<ExactPolygon>& outers, std::vector<std::vector<ExactPolygon>>& holesOf,
                            std::vector<double>& areas);
inline void removeContainedSectionsDetectSuddenChange(std::vector<ExactPolygon>& outers,
                                                      std::vector<std::vector<ExactPolygon>>& holesOf,
                                                      std::vector<double>& areas) {
  FilterContainedRegions(outers, holesOf, areas);
}

// Appends to `out` the clockwise outer boundaries of the union of those
// `polygons` that lie inside `outer` (in position order); union pieces whose
// boundary is not simple are dropped, the pieces' holes ignored.
void CollectRegionHoles(const ExactPolygon& outer, const std::vector<ExactPolygon>& polygons,
                        std::vector<ExactPolygon>& out);
inline void collectContainedHolesDetectSuddenChange(const ExactPolygon& outer,
                                                    const std::vector<ExactPolygon>& polygons,
                                                    std::vector<ExactPolygon>& out) {
  CollectRegionHoles(outer, polygons, out);
}

// ---- Bounding-box pairs ----

// Index pairs (i into `first`, j into `second`) whose closed boxes overlap,
// sorted by (i, j). Empty boxes (xmin > xmax) never overlap anything.
std::vector<std::pair<size_t, size_t>> OverlappingBoxPairs(const std::vector<CGAL::Bbox_2>& first,
                                                           const std::vector<CGAL::Bbox_2>& second);
// Pairs i < j within one list, sorted by (i, j).
std::vector<std::pair<size_t, size_t>> OverlappingBoxPairs(const std::vector<CGAL::Bbox_2>& boxes);
// The box of a polygon's vertices; the empty box for an empty polygon.
CGAL::Bbox_2 BoxOf(const SectionPolygon& polygon);
CGAL::Bbox_2 BoxOf(const ExactPolygon& polygon);

// ---- Nesting-level triangulation ----

struct SectionFaceInfo {
  // -1 until reached; 0 outside every contour, 1 inside one, 2 inside a hole, ...
  int nestingLevel = -1;
  bool InDomain() const { return nestingLevel > 0 && nestingLevel % 2 == 1; }
};
using SectionVertexBase = CGAL::Triangulation_vertex_base_2<Epick>;
using SectionFaceBase =
    CGAL::Constrained_triangulation_face_base_2<Epick, CGAL::Triangulation_face_base_with_info_2<SectionFaceInfo, Epick>>;
using SectionTds = CGAL::Triangulation_data_structure_2<SectionVertexBase, SectionFaceBase>;
// Exact predicates with constructed intersection points, so crossing
// constraints are split instead of refused.
using SectionTriangulation = CGAL::Constrained_Delaunay_triangulation_2<Epick, SectionTds, CGAL::Exact_predicates_tag>;

// Sets every face's nesting level by flooding from the infinite face across
// unconstrained edges, one level more behind each constrained edge.
void markDomains(SectionTriangulation& triangulation);
inline void MarkNestingLevels(SectionTriangulation& triangulation) { markDomains(triangulation); }

// Fills `mesh` (expected empty) with the triangles of odd nesting level of the
// closed contours at height z: the first contour's area minus its islands,
// islands within islands filled again. Vertices are merged by coordinates and
// the faces consistently oriented. Contours with a non-finite vertex are left out.
void triangulateSection(const std::vector<SectionPolygon>& contours, SurfaceMesh& mesh, double z);

// ---- Simplification ----

// Contours of up to 100 vertices are copied; longer ones are simplified as a
// closed curve with Douglas-Peucker at 0.3 % of the perimeter (in single
// precision). `out` is replaced.
void simplifyContour(SectionPolygon& out, const SectionPolygon& in);
SectionPolygon SimplifySectionPolygon(const SectionPolygon& contour);


// ---- Differences, intersections and the overlap callback of the sectional check ----
//
// Every input polygon is checked before an exact operation; an unusable one
// answers as a caught fault does (no piece, no candidate) and leaves a line in
// the tool log. The Boolean work runs through SignalJumpGuard.

// out := the pieces of A minus every B, B by B and piece by piece (a B inside
// A adds a hole, a B across A cuts it in two). With Bs empty A is appended and
// out's earlier entries stay; otherwise out is replaced only when the whole
// operation succeeds, so a failure leaves it as it was.
void getDifference(const ExactPolygonWithHoles& A, const std::vector<ExactPolygonWithHoles>& Bs,
                   std::vector<ExactPolygonWithHoles>& out);

// out := the pieces A shares with each B, concatenated B by B (where two Bs
// overlap inside A, that region comes once per B). Empty Bs give an empty out;
// a failure leaves out as it was.
void getIntersection(const ExactPolygonWithHoles& A, const std::vector<ExactPolygonWithHoles>& Bs,
                     std::vector<ExactPolygonWithHoles>& out);

using SectionBox = CGAL::Box_intersection_d::Box_d<double, 2, CGAL::Box_intersection_d::ID_EXPLICIT>;

// What SectionOverlapCallback reads and fills; every member refers to the
// caller's data.
struct SectionOverlapContext {
  const std::vector<SectionBox>& queryBox;            // one box: the query polygon's
  const std::map<std::size_t, int32_t>& polygonOfBox;  // box id → candidate index
  const ExactPolygon& query;
  const std::vector<ExactPolygon>& candidates;
  std::vector<int32_t>& overlapping;  // receives candidate indices
};

// For one pair of overlapping boxes (one of them the query's): appends the
// candidate's index when its outer boundary and the query's overlap in an
// area (edge or vertex contact is not an overlap).
void SectionOverlapCallback(SectionOverlapContext& context, std::size_t a, std::size_t b);

// The candidates whose boxes overlap the query's (closed boxes) and whose
// outer boundaries overlap it, through CGAL's box intersection and
// SectionOverlapCallback; ascending, each at most once.
std::vector<int32_t> OverlappingSectionPolygons(const ExactPolygon& query, const std::vector<ExactPolygon>& candidates);

}  // namespace printability

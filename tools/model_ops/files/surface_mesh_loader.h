// Reading a mesh file into a CGAL surface mesh through a cleaned and
// consistently oriented polygon soup.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/io/surface_mesh.h"
#include "tools/model_ops/status.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// Reads `path` into `mesh` and returns the number of polygons whose winding
// the orientation reversed. Every format is read by the codec's readers, the
// ones the model conversion reads by (extension case ignored; polygons
// arrive fanned into triangles), so a file is the same mesh to every tool.
// Equal points are merged; in a part that is not closed, the corners of
// edges that only one triangle has are welded to near-coincident ones (the
// mesh readers' weld tolerance), so an unwelded soup reads as the mesh it
// was. Triangles that repeat a corner are dropped and
// duplicate triangles merged before the orientation, so a duplicate is never
// counted as reversed. A file that cannot be read, or holds a non-finite
// coordinate, leaves the mesh untouched and returns 0. With snapToGrid every
// coordinate is truncated onto a 0.0001 grid about the centre of the box.
int32_t LoadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, bool snapToGrid = false);

// A triangle soup (finite points, corners in range) built as the reading
// builds a file: equal points merged, points no triangle uses dropped,
// triangles that repeat a corner dropped, duplicates merged, the soup oriented
// (points split where separate fans meet), the mesh built (emptied first). The
// common case, a consistently oriented manifold soup, takes flat arrays only.
void TriangleSoupToMesh(std::vector<ModelConvert::Point> points, std::vector<std::array<uint32_t, 3>> triangles,
                        SurfaceMesh& mesh);

// The orientation of a triangle soup (corners distinct and in range, equal
// points merged) over flat arrays, for the reading's usual damaged part:
// every edge with at most two triangles, no triangle repeated in either
// winding, and a soup that can be oriented. Each triangle is turned, in
// place, to agree with the lowest triangle of the part it is joined to
// across edges (`flipped` marks the turned ones), and each fan of triangles
// about a point after the one holding the point's lowest triangle gets its
// own copy of the point (two holes meeting at a corner, parts touching at a
// point): copies are appended in the order of the point, then of the fan's
// lowest triangle. Points and triangles come out index for index as
// core_io::OrientPolygonSoup leaves the same soup. False, with nothing
// changed, for any other soup: that one takes the general orientation.
bool OrientTriangleSoupFlat(std::vector<ModelConvert::Point>& points, std::vector<std::array<uint32_t, 3>>& triangles,
                            std::vector<char>& flipped);

// A closed triangle mesh built in flat, parallel passes: every directed edge
// once with its reverse once, each vertex's triangles one fan closing round
// it, no triangle repeated in the opposite winding, corners distinct and in
// range. The result is the mesh adding the triangles one by one in their
// order would build, index for index: vertex i is points[i], face f is
// triangles[f], edges are numbered as they first occur (triangle by
// triangle, corner k to corner k + 1) with the even half-edge running as in
// that first triangle, a face's half-edge is the one ending at its first
// corner and a vertex's the one ending at it in its last triangle; points no
// triangle uses stay isolated vertices. Anything else returns false with the
// mesh untouched. With `borders`, a part with borders is built as well when
// every directed edge occurs once, at most once reversed, and the triangles
// round each border point make one open fan: each border edge gets the next
// edge number after its face's half-edge, its border half-edge follows the
// border on to the point's one border edge leaving it, and a border point's
// half-edge is the border half-edge ending at it (as the face by face build
// leaves them). `runTwice`, when given, is set when the part is refused
// because a directed edge occurs twice (with borders; the face by face
// insertion refuses such a part too).
bool BuildClosedTriangleMesh(const std::vector<ModelConvert::Point>& points,
                             const std::vector<std::array<uint32_t, 3>>& triangles, SurfaceMesh& mesh,
                             bool borders = false, bool* runTwice = nullptr);

// What the reading changed on the way to the mesh.
struct SoupLoadCounts {
  int32_t reoriented = 0;          // polygons whose winding was reversed
  uint64_t duplicatesDropped = 0;  // polygons that repeated another one
  uint64_t degenerateDropped = 0;  // polygons with fewer than three distinct corners
  // Corners of unshared edges merged with a near-coincident one (the weld
  // tolerance of the mesh readers); corners of shared edges never move.
  uint64_t cornersWelded = 0;
  // Edges of the file's triangles (equal points merged) with more than two
  // triangles; counted only for a part that is not a closed clean mesh.
  uint64_t nonManifoldEdges = 0;
  // Per face of the mesh built: 1 where the orientation reversed the polygon.
  std::vector<char> reversedFaces;
  // Per face of the mesh built (empty when there is none): 1 where the input
  // held the triangle in both windings, so that either winding of the face
  // is one the input gave (a duplicate, not a reversal). Such a face is never
  // counted in reversedFaces or reoriented.
  std::vector<char> givenBothWays;
  // Per face of the mesh built (empty when there is none): 1 where the input
  // held the triangle more than once, in either winding: faces that lie on
  // one another in the file.
  std::vector<char> repeatedFaces;
};

// LoadSurfaceMesh with its counts and a result code: 0; for glb, gltf and
// "slm" files the model reader's code; -2 for a file of another format that
// the readers cannot read or that holds no triangle; -7 for a non-finite
// coordinate (checked as read, before equal points are merged: a NaN compares
// equal to every point) or a corner index out of range. On failure the mesh
// is left untouched. `pointsMerged`, when given (and not snapping), is
// called once with the points as merged, before the mesh is built: in the
// common case, a part needing no weld or split, they are the mesh's
// vertices, row for row.
Status ReadSurfaceMeshCounted(const std::string& path, SurfaceMesh& mesh, SoupLoadCounts& counts,
                              bool snapToGrid = false,
                              const std::function<void(const std::vector<ModelConvert::Point>&)>& pointsMerged = {});

}  // namespace model_ops

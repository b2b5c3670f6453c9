// Ear clipping of simple closed outlines.
//
// An outline is closed implicitly (its last point joins its first; the first
// point is not repeated). Outlines that run counter-clockwise (about the
// normal, for the 3D forms) are clipped away completely; clockwise outlines
// get stuck in their first pass.
//
// The 3D forms work on copies of the points turned so that the normal points
// along +z; the normal is used exactly as passed (not normalised), and the mesh
// forms store it unchanged as the normal of every face they make.
//
// None of these routines logs or keeps state between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace core {

// Clips the polygon in its own plane without emitting triangles. Every ear
// must stay clear of the polygon's own edges and vertices, of the boundary
// polygon (its edges and points; edges sharing a point with the ear are
// ignored) and of the obstacle polygons. True when the polygon was clipped
// away. When stuck and `remaining` is given, it receives the surviving outline
// positions and the result is whether their number is at most the limit
// (`limit` when the polygon has at least that many points, else n / 5).
bool TriangulatePolygon2D(const std::vector<_Vector2<double>>& polygon,
                          const std::vector<_Vector2<double>>* boundary, uint32_t limit,
                          std::vector<int>* remaining,
                          const std::vector<std::vector<_Vector2<double>>>* obstacles);

// The same on a 3D loop seen on the plane of `normal`; boundary and obstacle
// loops are projected with the same frame.
bool TriangulateLoopOnPlane(const std::vector<_Vector3<double>>& loop, const _Vector3<double>& normal,
                            const std::vector<_Vector3<double>>* boundary, uint32_t limit,
                            std::vector<int>* remaining,
                            const std::vector<std::vector<_Vector3<double>>>* obstacles);

// Caps the loop: appends its points as vertices (numbered from `vertexCounter`,
// which advances by the loop length whatever the result) and the ear triangles
// with `normal` as face normal. Near-collinear corners (turn value within
// -2^-23..0) are nudged outwards by 2^-23 a bounded number of times. False when
// the clipping got stuck; what was appended stays.
bool TriangulateLoopIntoMesh(Mesh& mesh, const std::vector<_Vector3<double>>& loop,
                             const _Vector3<double>& normal, uint32_t& vertexCounter);

// Caps a loop of existing vertex indices (no nudge, no vertices added).
bool TriangulateIndexLoopIntoMesh(Mesh& mesh, const std::vector<int>& loop,
                                  const _Vector3<double>& normal);

// The rotation that turns `normal` onto +z, with the fixed half-turn about x
// for normals whose z component is -1 or less.
_Matrix4<double> PlaneFrameOfNormal(const _Vector3<double>& normal);

}  // namespace core

// The system calls these by their bare names.
using core::TriangulatePolygon2D;
using core::TriangulateLoopOnPlane;
using core::TriangulateLoopIntoMesh;
using core::TriangulateIndexLoopIntoMesh;

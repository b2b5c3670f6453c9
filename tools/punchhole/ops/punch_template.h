// Hole template preparation: places a hole template mesh once per pose in the
// platform frame, adapts each copy to the part (top on the part's surface,
// optionally the bottom past the material) and joins the copies into the hole
// mesh H and the narrowed plug template mesh G. A top that touches the
// surface, or lies within a micrometre (or a few 22-bit steps of the part's
// box) under or over it, is lifted that far clear of the surface, so that the
// hole starts at the surface and the plug's cap is the part's surface.
//
// Template form relied on: hole axis along local z, one unit high (top at
// z = +0.5, bottom at z = -0.5), every top vertex joined by a side edge to a
// vertex below z = 0, optional cap centre vertices on the axis, the bottom cap
// facing -z.
//
// Poses and the placement matrix: 16 doubles, a 4x4 matrix column by column
// (element 4j + i is row i of column j, translation in 12..14; 3, 7, 11, 15
// are not read). Lengths in the part's units (mm).
//
// Codes: 0; -9 a pose whose axis meets no part triangle or whose surface lies
// deeper than the template reaches; -11 an unusable template (no face, no
// side or centre pair) or pose (non-finite value, zero-length column);
// -12 the union of two poses' copies failed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "core/io/surface_mesh.h"
#include "tools/model_ops/igl_mesh.h"
#include "core/geometry/winding_tree.h"
#include "tools/punchhole/ops/punch_error.h"

namespace punch {

using model_ops::FastWindingNumberBVH;
using model_ops::IglMesh;
using TemplateMesh = ModelConvert::SurfaceMesh;

// Derived once from the template in its own frame.
struct PunchTemplateInfo {
  // (top vertex, bottom vertex) per side edge, in vertex order; the pair of
  // cap centres last when both exist.
  std::vector<std::pair<std::int32_t, std::int32_t>> sidePairs;
  // Faces whose unit normal has z below -0.99, in face order.
  std::vector<std::int32_t> bottomFaces;
  // The distinct bottom vertices of sidePairs, in first-use order: moving the
  // bottom moves each of them once.
  std::vector<std::int32_t> bottomVertices;
};

PunchTemplateInfo MakePunchTemplateInfo(const TemplateMesh& mesh);

// The template file as a mesh, as the surface-mesh reading builds it (soup
// repaired and oriented, every point a vertex, the polygons one by one), but a
// soup of triangles is built in flat passes rather than face by face: the
// face insertion walks a corner's whole fan for each triangle it adds, so one
// large polygon fanned into triangles took seconds to build. The reading's
// code, kOk on success.
model_ops::Status ReadTemplateMesh(const std::string& path, TemplateMesh& mesh, std::string& extras);

// (start, end) distances along a ray at which it enters and leaves material.
struct SolidInterval {
  float start = 0;
  float end = 0;
};

// Sorted by start then end; overlapping or touching intervals joined.
std::vector<SolidInterval> MergeSolidIntervals(std::vector<SolidInterval> intervals);

// How far the template's bottom moves along the punch direction so that the
// hole ends just past the material in which (or above which) its bottom lies;
// s2 is the template's length along its axis. Negative shortens the hole.
double HoleBottomExtension(const std::vector<SolidInterval>& merged, double s2);

// Step of the bottom intersection loop: the material span / 500, at least 0.1.
float HoleBottomStep(const std::vector<SolidInterval>& merged);

// The solid intervals of the ray origin + t d through the part whose tree is
// given (a segment is material when its midpoint's winding number exceeds
// 0.5 in magnitude; material around the origin opens no interval).
std::vector<SolidInterval> RaySolidIntervals(const FastWindingNumberBVH& tree, const Eigen::RowVector3d& origin,
                                             const Eigen::RowVector3d& d);

// Moves the bottom of A and B along d by `step` until none of A's bottom faces
// touches a part triangle of `tree`. `loops` counts the intersection tests
// (start it at 0). Returns kOk, or kFailed once more than 500 tests found
// contact (loops then reads 501).
model_ops::Status ExtendHoleBottom(TemplateMesh& A, TemplateMesh& B, const PunchTemplateInfo& info, int& loops,
                                   double step, const Eigen::RowVector3d& d, const FastWindingNumberBVH& tree);

// The lengths of the first three columns of a pose.
std::array<double, 3> PoseScale(const std::vector<double>& pose);

// True when the pose has 16 finite values and three columns of non-zero length.
bool UsablePose(const std::vector<double>& pose);

// M (part in its own frame) is moved into the platform frame in place and
// `modelTree` is built over it (expansion order 2); H and G must be empty and
// receive the union of the placed hole copies and of the narrowed plug copies.
// `s` is the first pose's column lengths; the narrowing o works across the
// axis. On kNotReached H and G keep the union of the poses before the failing one.
PunchError PreparePunchTemplate(const TemplateMesh& templateMesh, IglMesh& M, IglMesh& H, IglMesh& G,
                                const std::vector<double>& modelMatrix, const std::vector<std::vector<double>>& poses,
                                const std::array<double, 3>& s, bool isTryPunchThrough, float holePlugOffset,
                                FastWindingNumberBVH& modelTree);

}  // namespace punch

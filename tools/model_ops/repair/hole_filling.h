// Hole filling of the repair pipeline: every border cycle is triangulated in
// place (no refinement, no fairing, no vertex moved).
#pragma once

#include <CGAL/Real_timer.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

#include "core/io/surface_mesh.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// Holes longer than this are tried with the planar step only in the first pass.
inline constexpr size_t kLargeHoleEdges = 3000;
// The exhaustive (cubic) search of the second pass is tried only up to this
// hole length; a longer hole that the first pass could not fill stays open.
inline constexpr size_t kExhaustiveMaxEdges = 300;
// Backstop for the exhaustive search (seconds of its cubic phase).
inline constexpr double kExhaustiveTimeLimit = 10.0;

// Thrown by HoleFillingVisitor to end a triangulation.
struct Stop : std::exception {};
struct BadHoleException : std::exception {};

// Follows one hole triangulation: counts the steps of the quadratic and cubic
// phases (nothing is printed) and throws Stop from cubic_step once the cubic
// phase has run longer than `timeLimit` seconds.
class HoleFillingVisitor {
 public:
  explicit HoleFillingVisitor(double timeLimitSeconds) : timeLimit(timeLimitSeconds) {}

  void start_planar_phase() const;
  void end_planar_phase(bool success) const;
  void start_quadratic_phase(std::size_t n) const;
  void quadratic_step() const;
  void end_quadratic_phase(bool success) const;
  void start_cubic_phase(int n) const;
  void cubic_step() const;
  void end_cubic_phase() const;
  void start_refine_phase() const {}
  void end_refine_phase() const {}
  void start_fair_phase() const {}
  void end_fair_phase() const {}

  // The library calls the visitor through a constant reference.
  mutable CGAL::Real_timer timer;
  double timeLimit;
  mutable uint64_t quadraticSteps = 0;
  mutable uint64_t quadraticDone = 0;
  mutable uint64_t quadraticNextReport = 0;
  mutable uint64_t cubicSteps = 0;
  mutable uint64_t cubicDone = 0;
  mutable uint64_t cubicNextReport = 0;
};

// Makes every border loop of `mesh` simple, so that each hole is one loop
// that passes a vertex at most once, whatever order the faces were built in
// and whether the reading gave a pinched point one vertex per fan:
// coincident vertices of one border cycle become one vertex (unless that
// would join two vertices already joined by an edge or sharing a neighbour);
// a cycle that passes a vertex more than once (a rim that a scrap hangs from
// by one corner, a hole whose border touches itself) is cut there into loops
// that each pass it once. Shells that meet at a vertex keep it: they may also
// meet along a crack that the hole filling closes. Faces are neither added nor removed and no point moves.
// Returns the number of border loops.
size_t SplitPinchedBorders(SurfaceMesh& mesh);

// Fills the holes of `mesh`. First pass: holes of at most kLargeHoleEdges edges
// by the search restricted to the 3D Delaunay triangulation, longer ones by the
// planar step; second pass: the holes the first pass could not fill, by the
// Delaunay-restricted then the exhaustive search (up to kExhaustiveMaxEdges,
// under the visitor's time limit). `filled` is set to the number of holes
// filled. With `preprocess` coincident border edges are stitched and duplicated
// border vertices merged first. Holes for which `skip` (when given) answers
// true, called with the hole's border halfedge, are left open and not
// counted. Returns the number of the other holes that both passes left open.
long FillHoles(SurfaceMesh& mesh, int32_t& filled, bool preprocess,
               const std::function<bool(SurfaceMesh::Halfedge_index)>& skip = {});

// How one attempt on a hole ends.
enum class HoleFillResult : int {
  kFilled = 0,  // faces were added
  kNotFilled,   // the searches found no triangulation
  kTimedOut,    // the time limit stopped the exhaustive search (logged)
};

// The second-pass attempt on one hole (border halfedge h): the
// Delaunay-restricted search, then the exhaustive one under a
// HoleFillingVisitor with the given time limit.
HoleFillResult FillComplexHole(SurfaceMesh& mesh, SurfaceMesh::Halfedge_index h, double timeLimitSeconds);

// A hole (from border halfedge h) has at most maxEdges edges and a bounding
// box at most maxDiameter wide along every axis.
bool HoleWithinLimits(SurfaceMesh::Halfedge_index h, const SurfaceMesh& mesh, double maxDiameter, int maxEdges);

}  // namespace model_ops

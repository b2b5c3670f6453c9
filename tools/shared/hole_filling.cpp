#include "tools/shared/hole_filling.h"

#include <CGAL/Polygon_mesh_processing/merge_border_vertices.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <limits>
#include <vector>

#include "tools/shared/shell_parts.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Halfedge = SurfaceMesh::Halfedge_index;
using Face = SurfaceMesh::Face_index;

size_t HoleLength(const SurfaceMesh& mesh, Halfedge h) {
  size_t n = 0;
  Halfedge current = h;
  do {
    if (mesh.is_border(current)) ++n;
    current = mesh.next(current);
  } while (current != h);
  return n;
}

void ProgressStep(uint64_t& done, uint64_t& nextReport, uint64_t steps) {
  const bool due = done == nextReport;
  ++done;
  if (!due) return;
  std::cout << static_cast<double>(done) / static_cast<double>(steps) * 100.0 << "%" << std::endl;
  nextReport += steps / 10;
}

// One triangulation attempt; true when it added at least one face.
template <typename Options>
bool Attempt(SurfaceMesh& mesh, Halfedge h, const Options& options) {
  std::vector<Face> patch;
  try {
    PMP::triangulate_hole(mesh, h, std::back_inserter(patch), options);
  } catch (const Stop&) {
    throw;  // the visitor's time limit is reported by the caller
  } catch (const std::exception&) {
    return false;
  }
  return !patch.empty();
}

}  // namespace

void HoleFillingVisitor::start_planar_phase() const { std::cout << "Start planar phase" << std::endl; }

void HoleFillingVisitor::end_planar_phase(bool success) const {
  std::cout << "End planar phase " << (success ? "(success)" : "(failed)") << std::endl;
}

void HoleFillingVisitor::start_quadratic_phase(std::size_t n) const {
  timer.start();
  quadraticDone = 0;
  quadraticSteps = n;
  quadraticNextReport = n / 10;
  std::cout << "Start quadratic phase with estimated " << n << " steps" << std::endl;
}

void HoleFillingVisitor::quadratic_step() const { ProgressStep(quadraticDone, quadraticNextReport, quadraticSteps); }

void HoleFillingVisitor::end_quadratic_phase(bool success) const {
  timer.stop();
  std::cout << "End quadratic phase " << timer.time() << " sec. " << (success ? "(success)" : "(failed)")
            << std::endl;
  timer.reset();
}

void HoleFillingVisitor::start_cubic_phase(int n) const {
  timer.start();
  cubicSteps = static_cast<uint64_t>(n);
  cubicNextReport = cubicSteps / 10;
  std::cout << "Start cubic phase with " << cubicSteps << " steps" << std::endl;
}

void HoleFillingVisitor::cubic_step() const {
  if (timer.time() > timeLimit) {
    std::cout << "Let's stop here" << std::endl;
    throw Stop();
  }
  ProgressStep(cubicDone, cubicNextReport, cubicSteps);
}

void HoleFillingVisitor::end_cubic_phase() const { std::cout << "End cubic phase " << timer.time() << " sec. " << std::endl; }

int FillComplexHole(SurfaceMesh& mesh, Halfedge h, double timeLimitSeconds) {
  HoleFillingVisitor visitor(timeLimitSeconds);
  try {
    return Attempt(mesh, h,
                   CGAL::parameters::use_delaunay_triangulation(true)
                       .use_2d_constrained_delaunay_triangulation(false)
                       .do_not_use_cubic_algorithm(false)
                       .visitor(visitor))
               ? 1
               : 0;
  } catch (const Stop&) {
    std::cout << "exhaustive hole search stopped after " << timeLimitSeconds << " s" << std::endl;
    return -1;
  }
}

long FillHoles(SurfaceMesh& mesh, int32_t& filled, bool preprocess,
               const std::function<bool(SurfaceMesh::Halfedge_index)>& skip) {
  filled = 0;
  if (preprocess) {
    const std::vector<Halfedge> cycles = BorderCycles(mesh);
    if (!cycles.empty()) PMP::stitch_borders(cycles, mesh);
    for (Halfedge h : BorderCycles(mesh)) PMP::merge_duplicated_vertices_in_boundary_cycle(h, mesh);
  }
  std::vector<Halfedge> holes = BorderCycles(mesh);
  if (skip) holes.erase(std::remove_if(holes.begin(), holes.end(), skip), holes.end());
  std::cout << "hole number is: " << holes.size() << std::endl;
  std::vector<Halfedge> deferred;
  for (Halfedge h : holes) {
    const bool ok =
        HoleLength(mesh, h) <= kLargeHoleEdges
            ? Attempt(mesh, h,
                      CGAL::parameters::use_delaunay_triangulation(true)
                          .use_2d_constrained_delaunay_triangulation(false)
                          .do_not_use_cubic_algorithm(true))
            : Attempt(mesh, h,
                      CGAL::parameters::use_delaunay_triangulation(false)
                          .use_2d_constrained_delaunay_triangulation(true)
                          .do_not_use_cubic_algorithm(true));
    if (ok) {
      ++filled;
    } else {
      deferred.push_back(h);
    }
  }
  int32_t notFilled = 0;
  for (Halfedge h : deferred) {
    // The exhaustive search costs the cube of the hole length.
    const bool ok = HoleLength(mesh, h) <= kExhaustiveMaxEdges && FillComplexHole(mesh, h, kExhaustiveTimeLimit) == 1;
    if (ok) {
      std::cout << "fixed a complex hole\n";
      ++filled;
    } else {
      ++notFilled;
    }
  }
  std::cout << static_cast<uint32_t>(filled) << " holes have been filled,"
            << "cannot filled holes are: " << notFilled << std::endl;
  return 0;
}

bool HoleWithinLimits(Halfedge h, const SurfaceMesh& mesh, double maxDiameter, int maxEdges) {
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -std::numeric_limits<double>::infinity();
  }
  int i = 0;
  Halfedge current = h;
  do {
    if (i >= maxEdges) return false;
    const auto& p = mesh.point(mesh.target(current));
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
      if (hi[k] - lo[k] > maxDiameter) return false;
    }
    ++i;
    current = mesh.next(current);
  } while (current != h);
  return true;
}

}  // namespace model_ops

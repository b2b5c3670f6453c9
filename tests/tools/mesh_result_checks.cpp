/*
 * These helpers pass a test's decoded mesh to CGAL and return a single number, so that a test can
 * compare a tool's output with an independent calculation. One rebuilds a connected surface from
 * loose triangles and counts the face pairs that intersect. The other builds two surfaces exactly
 * as indexed, combines them and measures the result.
 */
#include "tools/mesh_result_checks.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <limits>

namespace tool_checks {

std::size_t CrossingPairs(const Mesh& m) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
  namespace PMP = CGAL::Polygon_mesh_processing;
  std::vector<Kernel::Point_3> points;
  for (Eigen::Index i = 0; i < m.V.rows(); ++i) points.emplace_back(m.V(i, 0), m.V(i, 1), m.V(i, 2));
  std::vector<std::vector<std::size_t>> polygons;
  for (Eigen::Index f = 0; f < m.F.rows(); ++f)
    polygons.push_back({std::size_t(m.F(f, 0)), std::size_t(m.F(f, 1)), std::size_t(m.F(f, 2))});
  // Corners equal in position become one index here; left apart, neighbouring faces would share no
  // edge and their contact would count as an intersection.
  PMP::merge_duplicate_points_in_polygon_soup(points, polygons);
  PMP::orient_polygon_soup(points, polygons);
  SurfaceMesh mesh;
  PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
  std::vector<std::pair<SurfaceMesh::Face_index, SurfaceMesh::Face_index>> pairs;
  PMP::self_intersections(mesh, std::back_inserter(pairs));
  return pairs.size();
}

double BooleanVolume(const Mesh& a, const Mesh& b, Boolean op) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
  namespace PMP = CGAL::Polygon_mesh_processing;
  auto surface = [](const Mesh& m) {
    SurfaceMesh s;
    std::vector<SurfaceMesh::Vertex_index> vs;
    for (Eigen::Index i = 0; i < m.V.rows(); ++i) vs.push_back(s.add_vertex(Kernel::Point_3(m.V(i, 0), m.V(i, 1), m.V(i, 2))));
    // Rows are used as indexed, without welding, so the caller's faces must already share vertex
    // rows along their edges.
    for (Eigen::Index f = 0; f < m.F.rows(); ++f) s.add_face(vs[m.F(f, 0)], vs[m.F(f, 1)], vs[m.F(f, 2)]);
    return s;
  };
  // Corefinement inserts the intersection edges into both operands, so it works on these local
  // copies and leaves `a` and `b` unchanged.
  SurfaceMesh first = surface(a), second = surface(b), result;
  const bool ok = op == Boolean::kUnion ? PMP::corefine_and_compute_union(first, second, result)
                                        : PMP::corefine_and_compute_difference(first, second, result);
  // NaN fails every comparison, so a refused pair cannot pass a tolerance check as a volume of
  // zero would.
  return ok ? CGAL::to_double(PMP::volume(result)) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace tool_checks

/*
 * Turns section polygons into surface meshes: a flat triangulated cap, a cap with walls raised on
 * its border, or a fixed marker triangle. The slab builder serves both region forms: it clears the
 * target, has the cap built and oriented, and adds walls last, because they start from the cap's
 * border edges.
 */
#include "tools/printability/checks/section_meshes.h"

#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/boost/graph/copy_face_graph.h>

namespace printability {

void BuildSectionCap(const std::vector<SectionPolygon>& contours, SurfaceMesh& mesh, int orientation, double z) {
  SurfaceMesh cap;
  triangulateSection(contours, cap, z);
  if (mesh.is_empty()) {
    mesh = std::move(cap);
  } else {
    CGAL::copy_face_graph(cap, mesh);
  }
  for (auto f : mesh.faces()) {
    const auto n = CGAL::Polygon_mesh_processing::compute_face_normal(f, mesh);
    // With orientation −1 and a normal of z = +1 the product is −1, so the mesh is turned; a zero
    // normal never triggers this.
    if (n.z() * orientation < 0) {
      CGAL::Polygon_mesh_processing::reverse_face_orientations(mesh);
      break;
    }
  }
}

void BuildRegionsCap(const std::vector<ExactPolygon>& polygons, SurfaceMesh& mesh, double z) {
  BuildRegionsSlab(polygons, mesh, +1, z, 0.0);
}

void BuildRegionsSlab(const std::vector<ExactPolygon>& polygons, SurfaceMesh& mesh, int orientation, double z,
                      double height) {
  std::vector<SectionPolygon> contours(polygons.size());
  for (size_t i = 0; i < polygons.size(); ++i) PolygonToDoubles(polygons[i], contours[i]);
  mesh.clear();
  BuildSectionCap(contours, mesh, orientation, z);
  if (height == 0.0) return;  // a cap
  const auto up = SurfaceMesh::Point(0, 0, 0) - SurfaceMesh::Point(0, 0, -height);
  // Taken before any wall is added: wall edges get later indices and are border edges too, so a
  // live bound would raise walls on walls without end. A square cap has 5 edges; the diagonal is
  // skipped and 4 walls add 8 vertices and 8 triangles.
  const size_t capEdges = mesh.number_of_edges() + mesh.number_of_removed_edges();
  for (size_t i = 0; i < capEdges; ++i) {
    const SurfaceMesh::Edge_index e(static_cast<SurfaceMesh::size_type>(i));
    if (mesh.is_removed(e) || !mesh.is_border(e)) continue;
    const auto a = mesh.target(mesh.halfedge(e, 0));
    const auto b = mesh.target(mesh.halfedge(e, 1));
    const auto c = mesh.add_vertex(mesh.point(a) + up);
    const auto d = mesh.add_vertex(mesh.point(b) + up);
    // Either side of the edge may be the free one, so a refused face is retried with the opposite
    // winding; the second triangle does the same across b and c.
    if (mesh.add_face(a, b, c) == SurfaceMesh::null_face()) mesh.add_face(b, a, c);
    if (mesh.add_face(c, b, d) == SurfaceMesh::null_face()) mesh.add_face(b, c, d);
  }
}

SurfaceMesh ChangeMarkerMesh() {
  SurfaceMesh marker;
  const auto a = marker.add_vertex({0, 0, -100000000.0});
  const auto b = marker.add_vertex({1, 0, -100000000.0});
  const auto c = marker.add_vertex({0, 1, -100000000.0});
  marker.add_face(a, b, c);
  return marker;
}

}  // namespace printability

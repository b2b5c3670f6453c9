// CGAL corefinement Booleans as the reference for the repair core's Booleans.
#pragma once

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include "core/mesh/mesh.h"

namespace cgal_reference {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

// Core vertex indices carry over in order, so faces that share an index share a vertex here.
// Positions are not welded: coincident duplicate vertices stay apart and leave a border.
inline SurfaceMesh ToSurfaceMesh(const core::Mesh& m) {
  SurfaceMesh out;
  std::vector<SurfaceMesh::Vertex_index> vs;
  for (const auto& p : m.GetVertices()) vs.push_back(out.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
  const auto& f = m.GetFaces();
  // The bound drops an incomplete last triple: 7 indices give two faces.
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) out.add_face(vs[f[i]], vs[f[i + 1]], vs[f[i + 2]]);
  return out;
}

// With ok false the other fields keep their defaults and describe no result.
struct Summary {
  bool ok = false;
  double volume = 0;
  std::size_t components = 0;
  bool closed = false;
};

// Takes a mutable mesh because the component labels are stored in it as a face property.
inline Summary Summarise(SurfaceMesh& m) {
  Summary s;
  s.ok = true;
  s.closed = CGAL::is_closed(m);
  // CGAL's volume requires a closed mesh, so an open one reports 0.
  s.volume = s.closed ? CGAL::Polygon_mesh_processing::volume(m) : 0;
  auto fccmap = m.add_property_map<SurfaceMesh::Face_index, std::size_t>("f:cc").first;
  s.components = CGAL::Polygon_mesh_processing::connected_components(m, fccmap);
  return s;
}

// op: 0 union, 1 intersection, 2 difference (a - b).
inline Summary Boolean(const core::Mesh& a, const core::Mesh& b, int op) {
  // Corefinement refines its input meshes in place, so it works on converted copies and a and b
  // stay unchanged.
  SurfaceMesh ma = ToSurfaceMesh(a), mb = ToSurfaceMesh(b), out;
  namespace PMP = CGAL::Polygon_mesh_processing;
  bool ok = false;
  if (op == 0) ok = PMP::corefine_and_compute_union(ma, mb, out);
  else if (op == 1) ok = PMP::corefine_and_compute_intersection(ma, mb, out);
  else ok = PMP::corefine_and_compute_difference(ma, mb, out);
  Summary s;
  // False means CGAL could not produce the result as a manifold surface.
  if (!ok) return s;
  return Summarise(out);
}

inline Summary Describe(const core::Mesh& m) {
  SurfaceMesh sm = ToSurfaceMesh(m);
  return Summarise(sm);
}

}  // namespace cgal_reference

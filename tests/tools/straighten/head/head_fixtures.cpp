#include "tests/tools/straighten/head/head_fixtures.h"

#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>

namespace head_fixtures {

namespace PMP = CGAL::Polygon_mesh_processing;

void OrientOutward(Mesh& m) {
  if (PMP::volume(m) < 0) PMP::reverse_face_orientations(m);
}

// Icosphere: mirror-symmetric in the three coordinate planes.
Mesh Sphere(double radius, int subdivisions, const Point& centre) {
  const model_ops_test::Mesh sphere =
      model_ops_test::Sphere(radius, subdivisions, Eigen::RowVector3d(centre.x(), centre.y(), centre.z()));
  Mesh m;
  for (Eigen::Index i = 0; i < sphere.V.rows(); ++i) m.add_vertex(Point(sphere.V(i, 0), sphere.V(i, 1), sphere.V(i, 2)));
  for (Eigen::Index i = 0; i < sphere.F.rows(); ++i)
    m.add_face(Mesh::Vertex_index(static_cast<uint32_t>(sphere.F(i, 0))),
               Mesh::Vertex_index(static_cast<uint32_t>(sphere.F(i, 1))),
               Mesh::Vertex_index(static_cast<uint32_t>(sphere.F(i, 2))));
  OrientOutward(m);
  return m;
}

// Closed prism of `sides` sides around the axis from p + t0 d to p + t1 d.
Mesh Cylinder(const Point& p, const Vector& axis, double radius, double t0, double t1, int sides) {
  const auto frame = FrameAround(axis / std::sqrt(axis.squared_length()));
  Mesh m;
  std::vector<Mesh::Vertex_index> lo, hi;
  for (int i = 0; i < sides; ++i) {
    const double a = 2 * M_PI * (i + 0.5) / sides;
    const Vector r = radius * (std::cos(a) * frame[0] + std::sin(a) * frame[1]);
    lo.push_back(m.add_vertex(p + t0 * frame[2] + r));
    hi.push_back(m.add_vertex(p + t1 * frame[2] + r));
  }
  const auto c0 = m.add_vertex(p + t0 * frame[2]);
  const auto c1 = m.add_vertex(p + t1 * frame[2]);
  for (int i = 0; i < sides; ++i) {
    const int j = (i + 1) % sides;
    m.add_face(lo[i], lo[j], hi[j]);
    m.add_face(lo[i], hi[j], hi[i]);
    m.add_face(c0, lo[j], lo[i]);
    m.add_face(c1, hi[i], hi[j]);
  }
  OrientOutward(m);
  return m;
}

// Closed box over [x0, x1] x [y0, y1] x [z0, z1] of the frame whose rows are given.
Mesh FrameBox(const std::array<Vector, 3>& frame, double x0, double x1, double y0, double y1, double z0,
                     double z1) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (int i = 0; i < 8; ++i) {
    const double x = (i & 4) ? x1 : x0, y = (i & 2) ? y1 : y0, z = (i & 1) ? z1 : z0;
    v.push_back(m.add_vertex(Point(0, 0, 0) + x * frame[0] + y * frame[1] + z * frame[2]));
  }
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& q : quads) {
    m.add_face(v[q[0]], v[q[1]], v[q[2]]);
    m.add_face(v[q[0]], v[q[2]], v[q[3]]);
  }
  OrientOutward(m);
  return m;
}

// The hollow head: outer sphere minus the cavity, the ring cut, the neck and
// the eyes. Closed, so that its volume centroid lies in the middle of the head.
// `subdivisions` of the two icospheres set the face count (3: about 2,500);
// the cavity may take its own (a negative count: the same).
Mesh HollowHead(const HeadLayout& layout, int subdivisions, int cavitySubdivisions) {
  Mesh head = Sphere(layout.outer, subdivisions);
  Mesh cavity = Sphere(layout.inner, cavitySubdivisions < 0 ? subdivisions : cavitySubdivisions);
  Mesh out;
  PMP::corefine_and_compute_difference(head, cavity, out);
  head = out;
  auto cut = [&](Mesh cutter) {
    Mesh result;
    PMP::corefine_and_compute_difference(head, cutter, result);
    head = result;
  };
  const auto ringFrame = FrameAround(layout.ringNormal);
  cut(FrameBox(ringFrame, -15, 15, -15, 15, layout.ringDistance, 15));
  cut(Cylinder(Point(0, 0, 0), layout.neck, layout.neckRadius, 5, 15));
  cut(Cylinder(Point(0, 0, 0), layout.eyeLeft, layout.eyeRadius, 5, 15));
  cut(Cylinder(Point(0, 0, 0), layout.eyeRight, layout.eyeRadius, 5, 15));
  return head;
}

// One hollow head per process: the Booleans take a second or two.
const Mesh& CachedHollowHead() {
  static const Mesh head = HollowHead();
  return head;
}

}  // namespace head_fixtures

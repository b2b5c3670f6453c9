// The Boolean on coarse primitives placed against each other: every result
// it calls a solid is free of crossing faces by CGAL's self-intersection test.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_shapes.h"
#include "tests/tools/model_ops/fixtures.h"
#include "tools/model_ops/boolean/sl_boolean.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SM = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
using model_ops::BooleanError;
using Shape = fuzz_shapes::Mesh;

// Whether the mesh, welded exactly, has crossing faces by CGAL: a degenerate
// face, or a pair that CGAL's self-intersection test reports, unless the two
// only touch at a point where shells meet (CGAL's soup orientation gives each
// fan round such a point its own vertex, so the pair shares no vertex there;
// it touches only when neither's edge off the point meets the other).
bool CrossesItself(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  const model_ops_test::Mesh w = model_ops_test::ExactWeld(V, F);
  std::vector<K::Point_3> points;
  for (Eigen::Index i = 0; i < w.V.rows(); ++i) points.emplace_back(w.V(i, 0), w.V(i, 1), w.V(i, 2));
  std::vector<std::array<std::size_t, 3>> polygons;
  for (Eigen::Index f = 0; f < w.F.rows(); ++f)
    polygons.push_back({std::size_t(w.F(f, 0)), std::size_t(w.F(f, 1)), std::size_t(w.F(f, 2))});
  PMP::orient_polygon_soup(points, polygons);
  SM sm;
  PMP::polygon_soup_to_polygon_mesh(points, polygons, sm);
  EXPECT_EQ(sm.number_of_faces(), polygons.size());
  for (const SM::Face_index f : sm.faces())
    if (PMP::is_degenerate_triangle_face(f, sm)) return true;
  std::vector<std::pair<SM::Face_index, SM::Face_index>> pairs;
  PMP::self_intersections(sm, std::back_inserter(pairs));
  auto corners = [&](SM::Face_index f) {
    std::array<SM::Vertex_index, 3> c;
    std::size_t k = 0;
    for (const SM::Vertex_index v : CGAL::vertices_around_face(sm.halfedge(f), sm)) c[k++] = v;
    return c;
  };
  for (const auto& [f, g] : pairs) {
    const auto a = corners(f), b = corners(g);
    int apart = 0, i = 0, j = 0;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        if (a[x] != b[y] && sm.point(a[x]) == sm.point(b[y])) {
          ++apart;
          i = x;
          j = y;
        }
    if (apart != 1) return true;
    auto p = [&](const std::array<SM::Vertex_index, 3>& c, int k) { return sm.point(c[static_cast<std::size_t>(k % 3)]); };
    const K::Triangle_3 ta(p(a, 0), p(a, 1), p(a, 2)), tb(p(b, 0), p(b, 1), p(b, 2));
    if (CGAL::do_intersect(ta, K::Segment_3(p(b, j + 1), p(b, j + 2))) ||
        CGAL::do_intersect(tb, K::Segment_3(p(a, i + 1), p(a, i + 2))))
      return true;
  }
  return false;
}

Shape Turned(Shape m, unsigned rotation) {
  m.V = (m.V * fuzz_shapes::Rotation(rotation, 0).transpose()).eval();
  return m;
}

// m moved by (x, y) and so that its lowest point is at height z.
Shape LowestAt(Shape m, double x, double y, double z) {
  const double low = m.V.col(2).minCoeff();
  m.V.rowwise() += Eigen::RowVector3d(x, y, z - low);
  return m;
}

// Each operation either refuses with its failure code or gives a closed
// result without crossing faces.
void ExpectSolidOrRefused(const Shape& a, const Shape& b) {
  for (const int type : {model_ops::Union, model_ops::Difference, model_ops::Intersection}) {
    SCOPED_TRACE("type " + std::to_string(type));
    Eigen::MatrixXd VA = a.V, VB = b.V, VC;
    Eigen::MatrixXi FC;
    model_ops::FastWindingNumberBVH ta, tb;
    const BooleanError error = model_ops::SlBooleanNoMatrix(VA, a.F, VB, b.F, type, VC, FC, ta, tb);
    if (error == BooleanError::kNotSolid) continue;
    ASSERT_EQ(error, BooleanError::kOk);
    if (FC.rows() == 0) continue;
    EXPECT_TRUE(model_ops_test::ClosedManifold(model_ops_test::ExactWeld(VC, FC).F));
    EXPECT_FALSE(CrossesItself(VC, FC));
  }
}

}  // namespace

// Scenes as the Boolean fuzzer decodes them from its bytes (operation, count,
// then eight bytes per primitive), each a pair of primitives.
TEST(SlBooleanTouching, FuzzerScenes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // A difference of UV spheres of radius 1/4 about one centre, of 4 and 7
      // segments, meeting at the poles and along one meridian: the result's
      // shells touch in points.
      {"spheres about one centre", {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 3, 1, 5, 0, 0}},
      // A union of a UV sphere of 9 segments and a small box inside it,
      // flush with the sphere's top along y: the cut points round so that
      // pieces beside them cross.
      {"box flush inside a sphere", {0, 0, 220, 3, 1, 5, 0, 126, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fuzz_shapes::Bytes in(c.bytes.data(), c.bytes.size());
    in.Next();
    in.Next();
    const Shape a = fuzz_shapes::Primitive(in, nullptr);
    const Shape b = fuzz_shapes::Primitive(in, &a);
    ExpectSolidOrRefused(a, b);
    // The same beside a fine sphere far off, whose many whole faces leave
    // the faces near the cut a small part of the result.
    const model_ops_test::Mesh far = model_ops_test::Sphere(1.0, 4, Eigen::RowVector3d(10, 0, 0));
    Shape both = a;
    both.V.conservativeResize(a.V.rows() + far.V.rows(), 3);
    both.V.bottomRows(far.V.rows()) = far.V;
    both.F.conservativeResize(a.F.rows() + far.F.rows(), 3);
    both.F.bottomRows(far.F.rows()) = far.F.array() + static_cast<int>(a.V.rows());
    ExpectSolidOrRefused(both, b);
  }
}

TEST(SlBooleanTouching, CoarsePrimitivesAgainstABox) {
  const Shape box = fuzz_shapes::Box(0.5, 0.5, 0.5);  // [-1/2, 1/2]^3
  const Shape small = fuzz_shapes::Box(0.25, 0.25, 0.25);
  struct Case {
    const char* name;
    Shape b;
  };
  const Case cases[] = {
      {"face on face, part over the rim", LowestAt(fuzz_shapes::Box(0.25, 0.5, 0.375), 0.375, 0.25, 0.5)},
      {"flush with two faces from inside", LowestAt(small, 0.375, 0.25, 0.0)},
      {"edge on face", LowestAt(Turned(small, 3), 0.1, 0.05, 0.5)},
      {"edge sunk into a face", LowestAt(Turned(small, 3), 0.1, 0.05, 0.4)},
      {"corner on face", LowestAt(Turned(small, 4), 0.1, 0.2, 0.5)},
      {"corner sunk into a face", LowestAt(Turned(small, 4), 0.1, 0.2, 0.4)},
      {"corner on a face's diagonal", LowestAt(Turned(small, 4), 0.2, 0.2, 0.5)},
      {"sphere's pole on a face", LowestAt(fuzz_shapes::Sphere(0.375, 6, 4), 0.0, 0.0, 0.5)},
      {"cylinder's side on a face", LowestAt(Turned(fuzz_shapes::Cylinder(0.25, 0.5, 6), 2), 0.125, 0.0, 0.5)},
      {"cylinder's rim edge sunk into a face",
       LowestAt(Turned(fuzz_shapes::Cylinder(0.25, 0.5, 7), 2), 0.3, 0.25, 0.45)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSolidOrRefused(box, c.b);
  }
}

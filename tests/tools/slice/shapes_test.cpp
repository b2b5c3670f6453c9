/*
 * Checks the vertex and face tables of the cylinder, rectangle and sphere generators on inputs
 * small enough to work out by hand. A shape is constructed, generate() fills its tables, and
 * get_V() and get_F() hand them over; rectangle corners can be read straight after set_corners.
 * Exact rows pin the numbering and winding, while the half-edge and signed-volume checks cover the
 * mesh as a whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "mesh_checks.h"
#include "printing/strut/uv_sphere.h"
#include "printing/support/shapes/cylinder.h"
#include "printing/support/shapes/rectangle.h"

namespace {

using slice_tool_test::ClosedByHalfEdges;
using slice_tool_test::SignedVolume;
using vx::geometries::cylinder;
using vx::geometries::rectangle;
using vx::geometries::uv_sphere;

void ExpectRow(const Eigen::MatrixXd& m, int row, double x, double y, double z) {
  SCOPED_TRACE(row);
  EXPECT_NEAR(m(row, 0), x, 1e-12);
  EXPECT_NEAR(m(row, 1), y, 1e-12);
  EXPECT_NEAR(m(row, 2), z, 1e-12);
}

// Compares position by position, so the same triangle started at another corner (3, 1, 0 for 0, 3,
// 1) fails too.
void ExpectFace(const Eigen::MatrixXi& f, int row, int a, int b, int c) {
  SCOPED_TRACE(row);
  EXPECT_EQ(f(row, 0), a);
  EXPECT_EQ(f(row, 1), b);
  EXPECT_EQ(f(row, 2), c);
}

TEST(Cylinder, ThreeSegmentsWithCaps) {
  cylinder c(3, true, true, 2.0, 1.0);
  c.generate();
  const Eigen::MatrixXd V = c.get_V();
  const Eigen::MatrixXi F = c.get_F();
  // Two rings of 3 plus 2 cap centres give 8 vertices; 6 side and 2 x 3 cap triangles give 12
  // faces. A wrong count stops the test before the rows below are read out of range.
  ASSERT_EQ(V.rows(), 8);
  ASSERT_EQ(F.rows(), 12);
  ExpectRow(V, 0, 1, 0, 1);
  ExpectRow(V, 3, 1, 0, -1);
  ExpectRow(V, 6, 0, 0, -1);
  ExpectRow(V, 7, 0, 0, 1);
  // Rows 0 and 3 are the two halves of the first side quad. The bottom cap runs 4, 3 where the top
  // runs 0, 1, so that its normal points down.
  ExpectFace(F, 0, 0, 3, 1);
  ExpectFace(F, 3, 3, 4, 1);
  ExpectFace(F, 6, 0, 1, 7);
  ExpectFace(F, 9, 4, 3, 6);
  EXPECT_TRUE(ClosedByHalfEdges(F));
  EXPECT_GT(SignedVolume(V, F), 0.0);
}

TEST(Cylinder, CountsAndOrientationByCapsAndSegments) {
  struct Case {
    int segments;
    bool cap1, cap2;
    Eigen::Index vertices, faces;
    bool closed;
  };
  // With n segments: 2n vertices plus one per cap, and 2n faces plus n per cap, so 8 segments and
  // one cap give 17 and 24. Zero segments leave the two centres and no volume to check, hence
  // closed is false.
  const Case cases[] = {{3, true, true, 8, 12, true},   {4, true, true, 10, 16, true}, {16, true, true, 34, 64, true},
                        {8, true, false, 17, 24, false}, {8, false, true, 17, 24, false}, {8, false, false, 16, 16, false},
                        {0, true, true, 2, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.segments * 10 + k.cap1 * 2 + k.cap2);
    cylinder c(k.segments, k.cap1, k.cap2, 3.0, 1.5, 0.5);
    c.generate();
    EXPECT_EQ(c.get_V().rows(), k.vertices);
    EXPECT_EQ(c.get_F().rows(), k.faces);
    if (k.closed) {
      EXPECT_TRUE(ClosedByHalfEdges(c.get_F()));
      EXPECT_GT(SignedVolume(c.get_V(), c.get_F()), 0.0);
    }
  }
  // Four segments: the square's sides are axis-parallel.
  cylinder square(4, true, true, 2.0, 1.0);
  square.generate();
  // The first corner lies at 45 degrees here, not on the x axis as with three segments.
  ExpectRow(square.get_V(), 0, 0.7071067811865476, 0.7071067811865476, 1.0);
  // The two-point form keeps only the distance.
  cylinder twoPoints(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(1, 1, 4), 8, true, true, 1.0, 1.0);
  twoPoints.generate();
  // The points are 3 apart at z = 1 and z = 4, yet the result spans -1.5 to 1.5 about the origin.
  EXPECT_DOUBLE_EQ(twoPoints.get_V().col(2).maxCoeff(), 1.5);
  EXPECT_DOUBLE_EQ(twoPoints.get_V().col(2).minCoeff(), -1.5);
}

TEST(Rectangle, CornersInAnyOrderAndPlanes) {
  const Eigen::Vector3d a(0, 0, 5), b(10, 0, 5), c(10, 4, 5), d(0, 4, 5);
  for (const auto& order : {std::array<Eigen::Vector3d, 4>{a, b, c, d}, std::array<Eigen::Vector3d, 4>{c, a, d, b},
                            std::array<Eigen::Vector3d, 4>{d, c, b, a}}) {
    rectangle r;
    r.set_corners(order[0], order[1], order[2], order[3]);
    EXPECT_EQ(r.get_bl(), a);
    EXPECT_EQ(r.get_br(), b);
    EXPECT_EQ(r.get_tr(), c);
    EXPECT_EQ(r.get_tl(), d);
    EXPECT_DOUBLE_EQ(r.width, 10.0);
    EXPECT_DOUBLE_EQ(r.height, 4.0);
  }
  rectangle xz;
  // All four points share y = -3, so width is measured along x (6 - 1) and height along z (2 -
  // -2).
  xz.set_corners({6, -3, 2}, {1, -3, -2}, {6, -3, -2}, {1, -3, 2});
  EXPECT_EQ(xz.get_bl(), Eigen::Vector3d(1, -3, -2));
  EXPECT_EQ(xz.get_tr(), Eigen::Vector3d(6, -3, 2));
  EXPECT_DOUBLE_EQ(xz.width, 5.0);
  EXPECT_DOUBLE_EQ(xz.height, 4.0);

  // A tilted plane throws and keeps the previous corners; the direction is
  // stored only after a successful set.
  EXPECT_THROW(xz.set_face({0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {0, 1, 1}, {0, 0, 1}), std::invalid_argument);
  EXPECT_EQ(xz.get_bl(), Eigen::Vector3d(1, -3, -2));
  EXPECT_EQ(xz.direction, Eigen::Vector3d(0, 0, 0));

  rectangle centred(4.0, 10.0);
  centred.generate();
  ExpectRow(centred.get_V(), 0, -2, -5, 0);
  ExpectRow(centred.get_V(), 2, 2, 5, 0);
  // Four columns: a rectangle's face is one quad, not two triangles.
  EXPECT_EQ(centred.get_F().cols(), 4);
}

TEST(UvSphere, CountsPolesAndOutwardFaces) {
  uv_sphere s(Eigen::Vector3d::Zero(), 8, 6, 1.0);
  s.generate();
  const Eigen::MatrixXd V = s.get_V();
  const Eigen::MatrixXi F = s.get_F();
  // 8 slices and 6 stacks give 5 inner rings: 8 * 5 + 2 poles = 42 vertices and 2 * 8 * 5 = 80
  // triangles.
  ASSERT_EQ(V.rows(), 42);
  ASSERT_EQ(F.rows(), 80);
  ExpectRow(V, 0, 0, 1, 0);
  ExpectRow(V, 41, 0, -1, 0);
  EXPECT_TRUE(ClosedByHalfEdges(F));
  EXPECT_GT(SignedVolume(V, F), 0.0);
  // The sphere is centred on the origin, so a face points outward when its normal agrees with its
  // own centroid.
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    EXPECT_GT((b - a).cross(c - a).dot((a + b + c) / 3.0), 0.0) << f;
  }

  uv_sphere octahedron(Eigen::Vector3d(1, 2, 3), 4, 2, 1.0);
  octahedron.generate();
  EXPECT_EQ(octahedron.get_V().rows(), 6);
  EXPECT_EQ(octahedron.get_F().rows(), 8);
  EXPECT_DOUBLE_EQ(octahedron.get_V()(0, 1), 3.0);

  uv_sphere poles(Eigen::Vector3d::Zero(), 0, 5, 1.0);
  poles.generate();
  EXPECT_EQ(poles.get_V().rows(), 2);
  EXPECT_EQ(poles.get_F().rows(), 0);
  // Slices without enough stacks cannot be filled: nothing is made.
  uv_sphere flat(Eigen::Vector3d::Zero(), 1, 1, 1.0);
  flat.generate();
  // Not even the poles are made, unlike the case of zero slices above.
  EXPECT_EQ(flat.get_V().rows(), 0);
}

}  // namespace

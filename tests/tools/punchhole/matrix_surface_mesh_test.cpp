// Matrices to surface mesh through the soup repair: a box given as a raw
// soup (every face with its own corners, one face flipped, a repeated face
// and a face with a repeated index) comes out as the closed box; unusable
// matrices leave the mesh empty.
#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/boost/graph/helpers.h>

#include <cmath>

#include "tests/tools/punchhole/punch_fixtures.h"
#include "tools/punchhole/ops/matrix_surface_mesh.h"

namespace {

using ModelConvert::SurfaceMesh;
using punch_fixtures::Box;
using punch_fixtures::Mesh;

// Every face with three points of its own, as a triangle soup file gives them.
Mesh Unwelded(const Mesh& m) {
  Mesh soup;
  soup.V.resize(3 * m.F.rows(), 3);
  soup.F.resize(m.F.rows(), 3);
  for (int f = 0; f < m.F.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      soup.V.row(3 * f + k) = m.V.row(m.F(f, k));
      soup.F(f, k) = 3 * f + k;
    }
  }
  return soup;
}

TEST(MatricesToSurfaceMesh, RepairsASoupIntoTheClosedBox) {
  Mesh soup = Unwelded(Box({0, 0, 0}, {2, 3, 4}));
  std::swap(soup.F(5, 1), soup.F(5, 2));  // one face flipped
  const int faces = static_cast<int>(soup.F.rows());
  soup.F.conservativeResize(faces + 2, 3);
  soup.F.row(faces) = soup.F.row(0);            // a repeated face
  soup.F.row(faces + 1) << 0, 0, 4;             // a face with a repeated index
  SurfaceMesh mesh;
  ASSERT_EQ(punch::MatricesToSurfaceMesh(soup.V, soup.F, mesh), 0);
  EXPECT_EQ(mesh.number_of_vertices(), 8u);
  EXPECT_EQ(mesh.number_of_faces(), 12u);
  EXPECT_TRUE(CGAL::is_closed(mesh));
  EXPECT_TRUE(mesh.is_valid(false));
  EXPECT_NEAR(std::abs(CGAL::Polygon_mesh_processing::volume(mesh)), 24.0, 1e-9);
}

TEST(MatricesToSurfaceMesh, UnusableMatricesLeaveTheMeshEmpty) {
  const Mesh box = Box({0, 0, 0}, {1, 1, 1});
  Mesh badIndex = box, negative = box, notANumber = box, twoColumns = box;
  badIndex.F(3, 2) = 8;
  negative.F(0, 0) = -1;
  notANumber.V(2, 1) = std::nan("");
  twoColumns.V.conservativeResize(8, 2);
  for (const Mesh* m : {&badIndex, &negative, &notANumber, &twoColumns}) {
    SurfaceMesh mesh;
    ASSERT_EQ(punch::MatricesToSurfaceMesh(box.V, box.F, mesh), 0);
    EXPECT_EQ(punch::MatricesToSurfaceMesh(m->V, m->F, mesh), -1);
    EXPECT_EQ(mesh.number_of_vertices() + mesh.number_of_faces(), 0u);
  }
  SurfaceMesh mesh;
  EXPECT_EQ(punch::MatricesToSurfaceMesh(box.V, Eigen::MatrixXi(0, 3), mesh), 0);
  EXPECT_EQ(mesh.number_of_faces(), 0u);
}

}  // namespace

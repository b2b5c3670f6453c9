#include "core/io/mesh_convert.h"

#include <CGAL/boost/graph/helpers.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/base/status.h"
#include "core/io/surface_mesh.h"
#include "core/mesh/mesh.h"
#include "io_test_util.h"

namespace {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;

// The core mesh to matrices and back keeps every vertex row and every face
// row with its corners in order; appending shifts the new faces past the
// vertices already there and scales only the new vertices.
TEST(MeshConvert, CoreMeshAndMatricesKeepTheOrder) {
  const core::Mesh cube = io_test::UnitCube();
  VertexMatrix V;
  FaceMatrix F;
  ModelConvert::MeshToVF(cube, V, F);
  ASSERT_EQ(V.rows(), 8);
  ASSERT_EQ(F.rows(), 12);
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const auto& p = cube.GetVertices()[static_cast<std::size_t>(r)];
    EXPECT_EQ(V.row(r), Eigen::RowVector3d(p.x, p.y, p.z));
  }
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(F(f, k), cube.GetFaces()[static_cast<std::size_t>(3 * f + k)]);

  core::Mesh back;
  ModelConvert::AppendVFToMesh(V, F, back);
  EXPECT_EQ(back.GetVertices(), cube.GetVertices());
  EXPECT_EQ(back.GetFaces(), cube.GetFaces());

  ModelConvert::AppendVFToMesh(V, F, back, 2.0);
  ASSERT_EQ(back.GetVertexCount(), 16);
  ASSERT_EQ(back.GetFaceCount(), 24u);
  for (std::size_t v = 0; v < 8; ++v) EXPECT_EQ(back.GetVertices()[8 + v], cube.GetVertices()[v] * 2.0);
  for (std::size_t c = 0; c < 36; ++c) EXPECT_EQ(back.GetFaces()[36 + c], cube.GetFaces()[c] + 8);
  EXPECT_EQ(back.GetBoundingBox().max.x, 2.0);

  ModelConvert::MeshToVF(core::Mesh(), V, F);
  EXPECT_EQ(V.rows(), 0);
  EXPECT_EQ(F.rows(), 0);
}

// Vertex i of the surface mesh is row i and each face walks the corners of
// its row; faces the mesh refuses are counted and left out, and a face naming
// a missing vertex stops the build with the faces before it kept.
TEST(MeshConvert, MatricesIntoASurfaceMesh) {
  VertexMatrix V;
  FaceMatrix F;
  ModelConvert::MeshToVF(io_test::UnitCube(), V, F);
  struct Case {
    const char* name;
    std::vector<std::array<int, 3>> faces;
    int code;
    std::size_t refused, kept;
  };
  const std::vector<Case> cases = {
      {"closed cube", {}, 0, 0, 12},
      {"repeated vertex", {{0, 2, 1}, {3, 3, 4}}, 0, 1, 1},
      {"edge used twice the same way", {{0, 2, 1}, {0, 2, 3}}, 0, 1, 1},
      {"missing vertex", {{0, 2, 1}, {0, 1, 8}, {4, 5, 6}}, core::kBadModel, 0, 1},
      {"negative index", {{-1, 2, 1}}, core::kBadModel, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceMatrix rows = F;
    if (!c.faces.empty()) {
      rows.resize(static_cast<Eigen::Index>(c.faces.size()), 3);
      for (std::size_t f = 0; f < c.faces.size(); ++f)
        rows.row(static_cast<Eigen::Index>(f)) << c.faces[f][0], c.faces[f][1], c.faces[f][2];
    }
    ModelConvert::SurfaceMesh mesh;
    std::size_t refused = 99;
    EXPECT_EQ(ModelConvert::AddVFToSurfaceMesh(V, rows, mesh, refused), c.code);
    if (c.code == 0) EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(mesh.number_of_faces(), c.kept);
    ASSERT_EQ(mesh.number_of_vertices(), 8u);
    for (Eigen::Index r = 0; r < V.rows(); ++r) {
      const auto& p = mesh.point(ModelConvert::SurfaceMesh::Vertex_index(static_cast<unsigned>(r)));
      EXPECT_EQ(Eigen::RowVector3d(p.x(), p.y(), p.z()), V.row(r));
    }
  }

  ModelConvert::SurfaceMesh mesh;
  std::size_t refused = 0;
  ASSERT_EQ(ModelConvert::AddVFToSurfaceMesh(V, F, mesh, refused), 0);
  EXPECT_TRUE(CGAL::is_closed(mesh));
  Eigen::Index f = 0;
  for (auto face : mesh.faces()) {
    auto h = mesh.halfedge(face);
    for (int k = 0; k < 3; ++k, h = mesh.next(h)) EXPECT_EQ(static_cast<int>(mesh.target(h).idx()), F(f, k));
    ++f;
  }
}

}  // namespace

// Coincident faces and edge-connected pieces.

#include <gtest/gtest.h>

#include "tests/tools/hollow/hollow_fixtures.h"
#include "tools/model_ops/mesh/mesh_pieces.h"

namespace {

using model_ops::IglMesh;

TEST(ResolveDuplicateFaces, OppositeFacesCancelAndASurplusOfOneKeepsOne) {
  struct Case {
    std::vector<std::array<int, 3>> faces;
    std::vector<std::array<int, 3>> expected;
  };
  const Case cases[] = {
      {{{0, 1, 2}, {0, 2, 1}}, {}},
      {{{0, 1, 2}, {1, 2, 0}, {0, 2, 1}}, {{0, 1, 2}}},
      {{{0, 1, 2}, {1, 2, 0}}, {}},              // a surplus of two keeps none
      {{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}}, {}},   // nor of three
      {{{0, 1, 2}, {0, 1, 2}, {0, 2, 1}}, {}},  // an exact repeat counts once
      {{{2, 1, 0}, {3, 1, 2}, {0, 1, 2}, {1, 0, 2}}, {{2, 1, 0}, {3, 1, 2}}},  // net -1: first reversed face
  };
  for (const Case& c : cases) {
    IglMesh mesh;
    mesh.V = Eigen::MatrixXd::Zero(4, 3);
    mesh.F.resize(static_cast<Eigen::Index>(c.faces.size()), 3);
    for (std::size_t i = 0; i < c.faces.size(); ++i)
      mesh.F.row(i) << c.faces[i][0], c.faces[i][1], c.faces[i][2];
    model_ops::ResolveDuplicateFaces(mesh);
    ASSERT_EQ(mesh.F.rows(), static_cast<Eigen::Index>(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(mesh.F.row(i), Eigen::RowVector3i(c.expected[i][0], c.expected[i][1], c.expected[i][2]));
    EXPECT_EQ(mesh.V.rows(), 4);
  }
}

TEST(SplitConnectedPieces, ShellsAndVertexContacts) {
  using namespace hollow_fixtures;
  V3 a, b;
  F3 fa, fb;
  Cube(10, 12, a, fa);
  Cube(0, 1, b, fb);
  IglMesh mesh;
  mesh.V.resize(16, 3);
  mesh.V << b, a;
  mesh.F.resize(24, 3);
  mesh.F << fa.array() + 8, fb;  // face 0 belongs to the second shell's vertices
  auto pieces = model_ops::SplitConnectedPieces(mesh, 0);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].V, a);
  EXPECT_EQ(pieces[0].F, fa);
  EXPECT_EQ(pieces[1].V, b);
  EXPECT_TRUE(ClosedOriented(pieces[1].F));

  // Two triangles meeting at one vertex are two pieces; no faces, no piece.
  IglMesh touch;
  touch.V = Eigen::MatrixXd::Random(5, 3);
  touch.F.resize(2, 3);
  touch.F << 0, 1, 2, 2, 3, 4;
  EXPECT_EQ(model_ops::SplitConnectedPieces(touch, 0).size(), 2u);
  touch.F.resize(0, 3);
  EXPECT_TRUE(model_ops::SplitConnectedPieces(touch, 0).empty());
}

}  // namespace

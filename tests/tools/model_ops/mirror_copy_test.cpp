// MirrorCopy: the linear block of the placement, the mirror and the winding.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "fixtures.h"
#include "tools/model_ops/group/mirror_copy.h"

namespace {

using model_ops_test::Cube;
using model_ops_test::SignedVolume;
using Matrix = std::vector<std::vector<float>>;

// Placements act on row vectors: rows 0 to 2 are the images of the axes, and row 3 would hold the
// translation.
Matrix Identity() { return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}; }

// The three coordinates of row 0 differ in size, so an exchanged or negated axis shows in the
// result. The single face (0, 1, 2) shows the winding.
struct OnePoint {
  ModelConvert::VertexMatrix V = (ModelConvert::VertexMatrix(3, 3) << 1, 2, 3, 0, 0, 0, 5, 5, 5).finished();
  ModelConvert::FaceMatrix F = (ModelConvert::FaceMatrix(1, 3) << 0, 1, 2).finished();
};

TEST(MirrorCopyTest, RefusalsLeaveTheMeshUntouched) {
  const Matrix threeRows = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  // Four rows, but the second has three entries: counting the rows alone would let it through.
  Matrix shortRow = Identity();
  shortRow[1].pop_back();
  constexpr MirrorError kAxis = MirrorError::kBadAxis, kMatrix = MirrorError::kBadMatrix;
  struct Case {
    int axis;
    Matrix matrix;
    MirrorError expected;
  };
  // The last case is wrong in both arguments and expects the axis error, so the axis has to be
  // judged before the matrix. -2 is refused although -1 is a valid axis, meaning no mirror.
  const Case cases[] = {{3, Identity(), kAxis}, {-2, Identity(), kAxis}, {0, threeRows, kMatrix},
                        {0, shortRow, kMatrix}, {5, threeRows, kAxis}};
  for (const Case& c : cases) {
    // MirrorCopy works in place, so each case starts from a new mesh.
    OnePoint mesh;
    const OnePoint before;
    EXPECT_EQ(MirrorCopy(mesh.V, mesh.F, c.axis, c.matrix), c.expected) << c.axis;
    EXPECT_EQ(mesh.V, before.V);
    EXPECT_EQ(mesh.F, before.F);
  }
  // A vertex matrix of two columns is no mesh: refused, not read out of bounds.
  ModelConvert::VertexMatrix flat = ModelConvert::VertexMatrix::Ones(3, 2);
  ModelConvert::FaceMatrix F = OnePoint().F;
  // The three rows keep the face's indices in range, so the column count alone causes the refusal,
  // reported with the same code as a bad placement.
  EXPECT_EQ(MirrorCopy(flat, F, 0, Identity()), kMatrix);
  // At the tool's edge a bad axis is the tool's axis error, a bad matrix an
  // illegal placement.
  EXPECT_EQ(ToStatus(MirrorError::kOk), model_ops::kOk);
  EXPECT_EQ(ToStatus(kAxis), model_ops::kMirrorAxisError);
  EXPECT_EQ(ToStatus(kMatrix), model_ops::kBadModelMatrix);
}

TEST(MirrorCopyTest, TransformAndMirror) {
  Matrix scale2 = Identity();
  for (int k = 0; k < 3; ++k) scale2[k][k] = 2;
  Matrix translated = Identity();
  translated[3] = {10, 20, 30, 1};
  // Rows are the images of the axes: x -> y, y -> -x (a turn about z).
  Matrix turn = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // A placement that is itself a reflection: with the mirror the copy is a
  // proper motion again and keeps its winding; alone it reverses it.
  Matrix flipX = Identity();
  flipX[0][0] = -1;
  struct Case {
    int axis;
    Matrix matrix;
    Eigen::RowVector3d expected;  // image of (1, 2, 3)
    bool swapped;
  };
  // The placement acts first, then the mirror: turn takes (1, 2, 3) to (-2, 1, 3), and axis 0
  // negates x to give (2, 1, 3). The other order would give (-2, -1, 3). The translated case
  // expects no trace of 10, 20, 30.
  const Case cases[] = {
      {0, Identity(), {-1, 2, 3}, true},  {-1, Identity(), {1, 2, 3}, false}, {2, scale2, {2, 4, -6}, true},
      {1, translated, {1, -2, 3}, true},  {0, turn, {2, 1, 3}, true},    {0, flipX, {1, 2, 3}, false},
      {-1, flipX, {-1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    OnePoint mesh;
    EXPECT_EQ(MirrorCopy(mesh.V, mesh.F, c.axis, c.matrix), MirrorError::kOk);
    EXPECT_TRUE(mesh.V.row(0).isApprox(c.expected)) << c.axis << ": " << mesh.V.row(0);
    // Reversing exchanges the last two corners, (0, 1, 2) to (0, 2, 1). It is due when placement
    // and mirror together have a negative determinant.
    EXPECT_EQ(mesh.F(0, 1), c.swapped ? 2 : 1);
    EXPECT_EQ(mesh.F(0, 2), c.swapped ? 1 : 2);
  }
  // (1, 1, 1) under scale 2 and axis 2.
  ModelConvert::VertexMatrix V = ModelConvert::VertexMatrix::Ones(1, 3);
  ModelConvert::FaceMatrix F(0, 3);
  // Without faces the vertices are still transformed.
  EXPECT_EQ(MirrorCopy(V, F, 2, scale2), MirrorError::kOk);
  EXPECT_EQ(V.row(0), Eigen::RowVector3d(2, 2, -2));
}

TEST(MirrorCopyTest, SolidStaysOutwardAndTwiceRestores) {
  for (int axis = 0; axis < 3; ++axis) {
    // Centred at (3, 4, 5) with edge 2, the cube lies wholly on the positive side of each axis, so
    // its mirror image must lie wholly on the negative side.
    auto cube = Cube(2.0, {3, 4, 5});
    ModelConvert::VertexMatrix V = cube.V;
    ModelConvert::FaceMatrix F = cube.F;
    // Starts at -1 so that a 0 afterwards proves the call wrote it.
    int check = -1;
    EXPECT_EQ(MirrorCopy(V, F, axis, Identity(), &check), MirrorError::kOk);
    EXPECT_EQ(check, 0);  // the self-check is clean
    // The sign matters: with the winding left as it was, the volume would be -8.
    EXPECT_NEAR(SignedVolume(V, F), 8.0, 1e-12);
    EXPECT_LT(V.col(axis).maxCoeff(), 0.0);
    EXPECT_EQ(MirrorCopy(V, F, axis, Identity()), MirrorError::kOk);
    // Exact comparison holds because negating a coordinate twice loses nothing and the second
    // corner exchange undoes the first.
    EXPECT_EQ(V, ModelConvert::VertexMatrix(cube.V));
    EXPECT_EQ(F, ModelConvert::FaceMatrix(cube.F));
  }
  // Outward whatever the placement's orientation.
  Matrix flipY = Identity();
  // The determinant is -2, so the unit cube's volume becomes 2. Axis -1 needs the winding
  // reversed, while axes 0 to 2 cancel the reflection and keep it.
  flipY[1][1] = -2;
  for (int axis = -1; axis < 3; ++axis) {
    auto cube = Cube(1.0, {3, 4, 5});
    ModelConvert::VertexMatrix V = cube.V;
    ModelConvert::FaceMatrix F = cube.F;
    EXPECT_EQ(MirrorCopy(V, F, axis, flipY), MirrorError::kOk);
    EXPECT_NEAR(SignedVolume(V, F), 2.0, 1e-12) << axis;
  }
  // An empty mesh with three columns is accepted, and the self-check still reports 0.
  ModelConvert::VertexMatrix V(0, 3);
  ModelConvert::FaceMatrix F(0, 3);
  int check = -1;
  EXPECT_EQ(MirrorCopy(V, F, 1, Identity(), &check), MirrorError::kOk);
  EXPECT_EQ(check, 0);
  EXPECT_EQ(V.rows(), 0);
}

TEST(MirrorCopyTest, FileFormWritesTheMirroredMesh) {
  const auto dir = std::filesystem::temp_directory_path() / ("mirror_copy_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto cube = Cube(2.0, {3, 0, 0});
  const std::string in = (dir / "in.slm").string(), out = (dir / "out.slm").string();
  ASSERT_EQ(ModelConvert::WriteModel(in, cube.V, cube.F, "", false, 6, 22, true), 0);
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  EXPECT_EQ(MirrorCopyFile(in, out, V, F, 0, Identity()), model_ops::kOk);
  ModelConvert::VertexMatrix V2;
  ModelConvert::FaceMatrix F2;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(out, V2, F2, extras, true, false, true), 0);
  // The tolerance is wider than in memory because the file stores rounded positions.
  EXPECT_NEAR(SignedVolume(V2, F2), 8.0, 1e-3);
  // The cube spans x from 2 to 4, so its mirror image spans -4 to -2.
  EXPECT_NEAR(V2.col(0).minCoeff(), -4.0, 1e-3);
  EXPECT_NE(MirrorCopyFile((dir / "missing.slm").string(), out, V, F, 0, Identity()), model_ops::kOk);
  // The input exists here, so the status can only come from the axis.
  EXPECT_EQ(MirrorCopyFile(in, out, V, F, 7, Identity()), model_ops::kMirrorAxisError);
  std::filesystem::remove_all(dir);
}

}  // namespace

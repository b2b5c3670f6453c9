// Model attributes, the model file writer and duplicate-vertex merging.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "model_ops/fixtures.h"
#include "tools/shared/merge_duplicate_vertices.h"
#include "tools/shared/mesh_solid_check.h"
#include "tools/shared/model_file_writer.h"
#include "tools/shared/model_parameter_reader.h"

namespace fs = std::filesystem;
using namespace model_ops_test;

namespace {

// The process id keeps parallel runs apart and the name keeps the tests apart. Leftovers under the
// same path are cleared first, so a file found later was written by this run.
fs::path ScratchDir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("model_ops_" + std::string(name) + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

TEST(ReadModelParameter, CubeAttributesHullAndFailure) {
  const fs::path dir = ScratchDir("attr");
  const Mesh cube = Cube(10.0, {-40, 7, 3});
  // Starts with a foreign key to show that the reader adds to the object it is given instead of
  // replacing it.
  nlohmann::json attrs = {{"keep", 1}};
  const std::string hull = (dir / "hull.slm").string();
  ASSERT_EQ(ReadModelParameter(cube.V, cube.F, hull, attrs), 0);
  EXPECT_DOUBLE_EQ(attrs["length"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(attrs["width"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(attrs["height"].get<double>(), 10);
  EXPECT_NEAR(attrs["totalVolume"].get<double>(), 1000, 1e-9);
  EXPECT_EQ(attrs["keep"], 1);
  // Index 0 of the dump is the opening brace, so the first key's quote stands at index 1.
  EXPECT_EQ(attrs.dump().find("\"height\""), 1u);  // sorted keys: height, keep, length, totalVolume, width
  EXPECT_TRUE(fs::exists(hull));

  // No hull path: no file, attributes still filled; the surface-mesh and file forms agree.
  nlohmann::json plain;
  ASSERT_EQ(ReadModelParameter(cube.V, cube.F, "", plain), 0);
  // Four keys here, as there is no "keep" entry to carry over.
  EXPECT_EQ(plain.size(), 4u);
  ModelConvert::SurfaceMesh sm;
  ASSERT_EQ(ModelConvert::CheckModel(cube.V, cube.F, sm), 0);
  nlohmann::json from_mesh, from_file;
  ASSERT_EQ(ReadModelParameter(sm, "", from_mesh), 0);
  EXPECT_EQ(from_mesh, plain);
  ASSERT_EQ(ReadModelParameter(hull, "", from_file), 0);
  // The hull of a cube has the cube's own extents, so reading the hull file gives 10 again, with a
  // looser tolerance for the trip through the file.
  EXPECT_NEAR(from_file["length"].get<double>(), 10, 1e-4);

  // Failure: -1 and the attributes untouched.
  Mesh bad = cube;
  bad.F(0, 0) = 99;
  // A default json value is null and turns into an object at the first key assigned, so is_null
  // proves that not even one key was written.
  nlohmann::json untouched;
  EXPECT_EQ(ReadModelParameter(bad.V, bad.F, "", untouched), -1);
  EXPECT_TRUE(untouched.is_null());
  EXPECT_EQ(ReadModelParameter((dir / "missing.slm").string(), "", untouched), -1);
  ModelConvert::SurfaceMesh empty;
  // An empty mesh has its own code, distinct from the -1 of a bad index or a missing file.
  EXPECT_EQ(ReadModelParameter(empty, "", untouched), -7);
  EXPECT_TRUE(untouched.is_null());
  fs::remove_all(dir);
}

TEST(WriteModelFile, KeepsFaceOrderInBothForms) {
  const fs::path dir = ScratchDir("write");
  const Mesh sphere = Sphere(2.0, 1);
  // Faces in a scrambled order must come back in that order.
  Eigen::MatrixXi F = sphere.F;
  // Swaps neighbouring rows: 0, 1, 2, 3 becomes 1, 0, 3, 2.
  for (int i = 0; i + 1 < F.rows(); i += 2) F.row(i).swap(F.row(i + 1));
  const std::string path = (dir / "out.slm").string();
  ASSERT_EQ(model_ops::WriteModelFile(path, sphere.V, F, 1, 6, 22), 0);
  Eigen::MatrixXd V2;
  Eigen::MatrixXi F2;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(path, V2, F2, extras, false, false, true), 0);
  ASSERT_EQ(F2.rows(), F.rows());
  // The same face in each row; the compressor may start a face at another corner.
  for (int f = 0; f < F.rows(); ++f) {
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
      double worst = 0;
      for (int k = 0; k < 3; ++k) worst = std::max(worst, (V2.row(F2(f, (k + r) % 3)) - sphere.V.row(F(f, k))).norm());
      best = std::min(best, worst);
    }
    EXPECT_LT(best, 1e-5) << f;
  }
  ModelConvert::SurfaceMesh sm;
  ASSERT_EQ(ModelConvert::CheckModel(sphere.V, sphere.F, sm), 0);
  EXPECT_EQ(model_ops::WriteModelFile((dir / "mesh.stl").string(), sm, 1, 6, 22), 0);
  // The .xyz path is refused with -3, where the .stl path above succeeds.
  EXPECT_EQ(model_ops::WriteModelFile((dir / "mesh.xyz").string(), sphere.V, sphere.F, 1, 6, 22), -3);
  fs::remove_all(dir);
}

TEST(MergeDuplicateVertices, ExactAndToleranceMerges) {
  Eigen::MatrixXd V(5, 3);
  V << 0, 0, 0,  //
      1, 0, 0,   //
      0, 0, 0,   // exact duplicate of 0
      1, 1e-9, 0,  // within 1e-6 of 1
      -0.0, 0, 0;  // -0 equals 0
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 2, 3, 4;
  model_ops::IglMesh exact(V, F);
  model_ops::MergeDuplicateVertices(exact, 0.0);
  // Points 0, 2 and 4 become one, leaving 1 and 3 apart. Numbered by first appearance, old 3
  // becomes 2, so face (2, 3, 4) turns into (0, 2, 0).
  EXPECT_EQ(exact.V.rows(), 3);
  Eigen::MatrixXi expected(2, 3);
  expected << 0, 1, 0, 0, 2, 0;
  EXPECT_EQ(exact.F, expected);
  model_ops::IglMesh tolerant(V, F);
  model_ops::MergeDuplicateVertices(tolerant, 1e-6);
  // Point 3 now joins point 1 as well, so both faces read (0, 1, 0).
  EXPECT_EQ(tolerant.V.rows(), 2);
  expected << 0, 1, 0, 0, 1, 0;
  EXPECT_EQ(tolerant.F, expected);  // faces kept, in order, even when they collapse
}

TEST(IsSolidMesh, ClosedOrientedPositiveOnly) {
  const Mesh cube = Cube(2.0);
  Mesh open = cube;
  // Drops the last of the 12 faces, which leaves a triangular hole; conservativeResize keeps the
  // other rows.
  open.F.conservativeResize(11, 3);
  Mesh flipped = cube;
  // Turns one face over, so its edges run the same way as its neighbours' instead of opposite.
  std::swap(flipped.F(4, 1), flipped.F(4, 2));
  Mesh inverted = cube;
  // Turns every face over: still closed and consistent, but the enclosed volume is negative.
  inverted.F.col(1).swap(inverted.F.col(2));
  Mesh doubled = cube;
  doubled.F.conservativeResize(13, 3);
  // The added row is uninitialised until this copy fills it. The repeated face puts a third face
  // on each of its edges.
  doubled.F.row(12) = cube.F.row(0);
  Mesh nan = cube;
  nan.V(3, 0) = std::nan("");
  // Unwelded copy of the cube: every face with its own corners, closed once
  // equal points are merged.
  Mesh soup;
  soup.V.resize(36, 3);
  soup.F.resize(12, 3);
  for (int f = 0; f < 12; ++f)
    for (int k = 0; k < 3; ++k) {
      soup.V.row(3 * f + k) = cube.V.row(cube.F(f, k));
      soup.F(f, k) = 3 * f + k;
    }
  const std::pair<const Mesh*, bool> cases[] = {{&cube, true},      {&soup, true},    {&open, false},
                                                {&flipped, false},  {&inverted, false}, {&doubled, false},
                                                {&nan, false}};
  for (const auto& [m, solid] : cases) EXPECT_EQ(model_ops::IsSolidMesh(m->V, m->F), solid);
  // A mesh without vertices and faces counts as solid.
  EXPECT_TRUE(model_ops::IsSolidMesh(Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3)));
}

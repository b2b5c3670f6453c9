// Model attributes, the model file writer and duplicate-vertex merging.
#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <cstring>
#include <random>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>

#include <CGAL/boost/graph/helpers.h>
#include <nlohmann/json.hpp>

#include "core/base/parallel.h"
#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "tests/tools/model_ops/fixtures.h"
#include "tools/mesh_result_checks.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/model_parameter_reader.h"

namespace fs = std::filesystem;
using namespace model_ops_test;

namespace {

fs::path ScratchDir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("model_ops_" + std::string(name) + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ReadModelParameter, CubeAttributesHullAndFailure) {
  const fs::path dir = ScratchDir("attr");
  const Mesh cube = Cube(10.0, {-40, 7, 3});
  nlohmann::json attrs = {{"keep", 1}};
  const std::string hull = (dir / "hull.slm").string();
  ASSERT_EQ(ReadModelParameter(cube.V, cube.F, hull, attrs), 0);
  EXPECT_DOUBLE_EQ(attrs["length"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(attrs["width"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(attrs["height"].get<double>(), 10);
  EXPECT_NEAR(attrs["totalVolume"].get<double>(), 1000, 1e-9);
  EXPECT_EQ(attrs["keep"], 1);
  EXPECT_EQ(attrs.dump().find("\"height\""), 1u);  // sorted keys: height, keep, length, totalVolume, width
  EXPECT_TRUE(fs::exists(hull));

  // No hull path: no file, attributes still filled; the surface-mesh and file forms agree.
  nlohmann::json plain;
  ASSERT_EQ(ReadModelParameter(cube.V, cube.F, "", plain), 0);
  EXPECT_EQ(plain.size(), 4u);
  ModelConvert::SurfaceMesh sm;
  ASSERT_EQ(ModelConvert::CheckModel(cube.V, cube.F, sm), 0);
  nlohmann::json from_mesh, from_file;
  ASSERT_EQ(ReadModelParameter(sm, "", from_mesh), 0);
  EXPECT_EQ(from_mesh, plain);
  ASSERT_EQ(ReadModelParameter(hull, "", from_file), 0);
  EXPECT_NEAR(from_file["length"].get<double>(), 10, 1e-4);

  // Failure: -1 and the attributes untouched.
  Mesh bad = cube;
  bad.F(0, 0) = 99;
  nlohmann::json untouched;
  EXPECT_EQ(ReadModelParameter(bad.V, bad.F, "", untouched), -1);
  EXPECT_TRUE(untouched.is_null());
  EXPECT_EQ(ReadModelParameter((dir / "missing.slm").string(), "", untouched), -1);
  ModelConvert::SurfaceMesh empty;
  EXPECT_EQ(ReadModelParameter(empty, "", untouched), -7);
  EXPECT_TRUE(untouched.is_null());
  // A hull file that cannot be written (as on a full disk) is a stream
  // failure, -2, which the tools report as such rather than as a bad model.
  EXPECT_EQ(ReadModelParameter(cube.V, cube.F, (dir / "no/such/folder/hull.slm").string(), untouched), -2);
  EXPECT_TRUE(untouched.is_null());
  fs::remove_all(dir);
}

TEST(WriteModelFile, KeepsFaceOrderInBothForms) {
  const fs::path dir = ScratchDir("write");
  const Mesh sphere = Sphere(2.0, 1);
  // Faces in a scrambled order must come back in that order.
  Eigen::MatrixXi F = sphere.F;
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
  EXPECT_EQ(model_ops::WriteModelFile((dir / "mesh.xyz").string(), sphere.V, sphere.F, 1, 6, 22), -3);
  fs::remove_all(dir);
}

// The quantised positions predicted for a written file are the ones read back,
// to the bit, for an irregular part off the origin.
TEST(PositionsAsWritten, MatchTheFileBitForBit) {
  const fs::path dir = ScratchDir("quantised");
  Mesh sphere = Sphere(37.3, 3, {-120.7, 8.31, 410.2});
  for (Eigen::Index r = 0; r < sphere.V.rows(); ++r) sphere.V.row(r) *= 1 + 1e-3 * std::sin(7.0 * r);
  const std::string path = (dir / "q.slm").string();
  ASSERT_EQ(model_ops::WriteModelFile(path, sphere.V, sphere.F, 1, 6, 22), 0);
  Eigen::MatrixXd back;
  Eigen::MatrixXi backF;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(path, back, backF, extras, false, false, true), 0);
  const Eigen::MatrixXd predicted = model_ops::PositionsAsWritten(sphere.V, sphere.F, 22);
  std::set<std::array<double, 3>> expected, read;
  for (Eigen::Index r = 0; r < predicted.rows(); ++r) expected.insert({predicted(r, 0), predicted(r, 1), predicted(r, 2)});
  for (Eigen::Index r = 0; r < back.rows(); ++r) read.insert({back(r, 0), back(r, 1), back(r, 2)});
  EXPECT_EQ(read, expected);
  EXPECT_GT((predicted - sphere.V).cwiseAbs().maxCoeff(), 0);  // the positions did move
  fs::remove_all(dir);
}

// A cube whose bottom face is a fan around a point 1e-6 from a corner, far
// below the 22-bit step (2.4e-5 here): quantised, two fan faces get two equal
// corners. The plain writer leaves them in the file, which a tool reading the
// faces as stored refuses; the checked writer leaves them out, and a part
// that no clean-up can save is not written at all.
TEST(WriteSolidModelFile, FileReadsBackAsASolid) {
  const fs::path dir = ScratchDir("solid");
  Mesh cube = Box({0, 0, 0}, {100, 100, 100});
  Eigen::MatrixXd V(9, 3);
  V << cube.V, 1e-6, 1e-6, 0;
  Eigen::MatrixXi F(14, 3);
  F << cube.F.bottomRows(10), 8, 1, 0, 8, 3, 1, 8, 2, 3, 8, 0, 2;  // z = 0 as a fan around vertex 8
  ASSERT_TRUE(model_ops::IsSolidMesh(V, F));
  auto read_back = [&](const std::string& path, bool& solid) {
    Eigen::MatrixXd RV;
    Eigen::MatrixXi RF;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(path, RV, RF, extras, false, false, true), 0);
    solid = model_ops::IsSolidMesh(RV, RF);
  };
  const std::string plain = (dir / "plain.slm").string(), checked = (dir / "checked.slm").string();
  bool solid = true;
  // The plain writer refuses such a mesh, or its file is no solid.
  if (model_ops::WriteModelFile(plain, V, F, 1, 6, 22) == 0) {
    read_back(plain, solid);
    EXPECT_FALSE(solid);
  }
  ASSERT_EQ(model_ops::WriteSolidModelFile(checked, V, F, 1, 6, 22), 0);
  read_back(checked, solid);
  EXPECT_TRUE(solid);
  // The rows welded first and encoded beside the crossing search make the
  // file the check followed by the encode makes.
  auto settled_bytes = [&](Eigen::MatrixXd SV, Eigen::MatrixXi SF) {
    EXPECT_TRUE(model_ops::MakeSolidAsWritten(SV, SF, 22));
    const std::string settled = (dir / "settled.slm").string();
    EXPECT_EQ(model_ops::WriteModelFile(settled, SV, SF, 1, 6, 22), 0);
    return ReadBytes(settled);
  };
  EXPECT_EQ(ReadBytes(checked), settled_bytes(V, F));
  // The surface-mesh form does the same.
  ModelConvert::SurfaceMesh sm;
  ASSERT_EQ(ModelConvert::CheckModel(V, F, sm), 0);
  ASSERT_EQ(model_ops::WriteSolidModelFile(checked, sm, 1, 6, 22), 0);
  read_back(checked, solid);
  EXPECT_TRUE(solid);

  // Two cubes 1e-6 apart share no vertex in memory. Quantised, facing sides
  // fall together: two faces of opposite orientation cancel and the file
  // holds one box; an edge that four faces would share is refused.
  auto two_cubes = [](const Eigen::RowVector3d& gap) {
    const Mesh a = Box({0, 0, 0}, {50, 50, 50});
    const Mesh b = Box(Eigen::RowVector3d(50, 0, 0) + gap, Eigen::RowVector3d(100, 50, 50) + gap);
    Mesh both;
    both.V.resize(16, 3);
    both.V << a.V, b.V;
    both.F.resize(24, 3);
    both.F << a.F, b.F.array() + 8;
    return both;
  };
  const Mesh faces = two_cubes({1e-6, 0, 0}), edge = two_cubes({1e-6, 50 + 1e-6, 0});
  ASSERT_TRUE(model_ops::IsSolidMesh(faces.V, faces.F));
  ASSERT_TRUE(model_ops::IsSolidMesh(edge.V, edge.F));
  ASSERT_EQ(model_ops::WriteSolidModelFile(checked, faces.V, faces.F, 1, 6, 22), 0);
  EXPECT_EQ(ReadBytes(checked), settled_bytes(faces.V, faces.F));
  {
    Eigen::MatrixXd RV;
    Eigen::MatrixXi RF;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(checked, RV, RF, extras, false, false, true), 0);
    EXPECT_EQ(RF.rows(), 20);
    EXPECT_TRUE(model_ops::IsSolidMesh(RV, RF));
  }
  const std::string refused = (dir / "refused.slm").string();
  EXPECT_EQ(model_ops::WriteSolidModelFile(refused, edge.V, edge.F, 1, 6, 22), -7);
  EXPECT_FALSE(fs::exists(refused));
  fs::remove_all(dir);
}

// Quantisation can fold wide faces through each other, far from any sliver: a
// box and a smaller box 1e-6 beside it (the step is 2.4e-5) are apart in
// memory, and in the file the smaller box's side would lie in the big box's
// side, overlapping it. The writer moves the corners that come within a step
// or two of a face off it, on the side they lay on, and the file reads back
// with no crossing. A mesh that crossed itself before the write is not refused
// for it. A file of parts, each box a part, may hold parts that touch; as one
// part of such a file the pair is refused (parts are not moved apart).
TEST(WriteSolidModelFile, RefusesFacesTheQuantisationFoldsTogether) {
  const fs::path dir = ScratchDir("crossing");
  const Mesh a = Box({0, 0, 0}, {40, 10, 10});
  auto pair_with = [&](const Eigen::RowVector3d& lo, const Eigen::RowVector3d& hi) {
    const Mesh b = Box(lo, hi);
    Mesh both;
    both.V.resize(16, 3);
    both.V << a.V, b.V;
    both.F.resize(24, 3);
    both.F << a.F, b.F.array() + 8;
    return both;
  };
  const Mesh folded = pair_with({40 + 1e-6, 2, 2}, {100, 8, 8});
  const Mesh apart = pair_with({41, 2, 2}, {100, 8, 8});
  const Mesh crossed = pair_with({39, 2, 2}, {100, 8, 8});
  const std::string path = (dir / "part.slm").string();
  auto crossings = [&](const std::string& file) {
    tool_checks::Mesh m;
    std::string extras;
    EXPECT_EQ(ModelConvert::ReadModel(file, m.V, m.F, extras, false, false, true), 0);
    return tool_checks::CrossingPairs(m);
  };
  struct Case {
    const char* name;
    const Mesh& mesh;
    int status;
  };
  for (const Case& c : {Case{"folded by the file", folded, 0}, Case{"apart", apart, 0},
                        Case{"crossed as given", crossed, 0}}) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    ASSERT_TRUE(model_ops::IsSolidMesh(c.mesh.V, c.mesh.F));
    EXPECT_EQ(model_ops::WriteSolidModelFile(path, c.mesh.V, c.mesh.F, 1, 6, 22), c.status);
    ModelConvert::SurfaceMesh sm;
    ASSERT_EQ(ModelConvert::CheckModel(c.mesh.V, c.mesh.F, sm), 0);
    const std::string surface = (dir / "surface.slm").string();
    fs::remove(surface);
    EXPECT_EQ(model_ops::WriteSolidModelFile(surface, sm, 1, 6, 22), c.status);
    // Handed over, the mesh is let go while it is encoded beside the
    // crossing search; a fold found there still gives the settled file.
    const std::string moved = (dir / "moved.slm").string();
    fs::remove(moved);
    ModelConvert::SurfaceMesh given = sm;
    EXPECT_EQ(model_ops::WriteSolidModelFile(moved, std::move(given), 1, 6, 22), c.status);
    EXPECT_EQ(fs::exists(path), c.status == 0);
    EXPECT_EQ(ReadBytes(moved), ReadBytes(surface));
    // Handed over with its rows already taken, which the caller reads beside
    // the write: the rows are left as they are (copied where the file needs
    // them settled) and the file is the same.
    {
      Eigen::MatrixXd RV;
      Eigen::MatrixXi RF;
      ASSERT_EQ(ModelConvert::SurfaceMeshToVF(sm, RV, RF), 0);
      const Eigen::MatrixXd givenV = RV;
      const Eigen::MatrixXi givenF = RF;
      const std::string withRows = (dir / "with_rows.slm").string();
      fs::remove(withRows);
      ModelConvert::SurfaceMesh handed = sm;
      EXPECT_EQ(model_ops::WriteSolidModelFile(withRows, std::move(handed), RV, RF, 1, 6, 22), c.status);
      EXPECT_EQ(ReadBytes(withRows), ReadBytes(surface));
      EXPECT_TRUE(RV == givenV && RF == givenF);
    }
    // Where the rounding folds nothing, the file is the surface mesh's own
    // encode, though the checked writers encode its rows.
    if (c.mesh.V(8, 0) != 40 + 1e-6) {
      const std::string plain = (dir / "plain.slm").string();
      ASSERT_EQ(model_ops::WriteModelFile(plain, sm, 1, 6, 22), 0);
      EXPECT_EQ(ReadBytes(plain), ReadBytes(surface));
    }
    // The matrix forms encode beside the same search: whether the encode is
    // kept or the check settles the rows first, the file and the rows left
    // are those of the check followed by the encode.
    Eigen::MatrixXd SV = c.mesh.V;
    Eigen::MatrixXi SF = c.mesh.F;
    ASSERT_TRUE(model_ops::MakeSolidAsWritten(SV, SF, 22));
    const std::string settled = (dir / "settled.slm").string(), inPlace = (dir / "in_place.slm").string();
    ASSERT_EQ(model_ops::WriteModelFile(settled, SV, SF, 1, 6, 22), 0);
    EXPECT_EQ(ReadBytes(path), ReadBytes(settled));
    Eigen::MatrixXd IV = c.mesh.V;
    Eigen::MatrixXi IF = c.mesh.F;
    fs::remove(inPlace);
    ASSERT_EQ(model_ops::WriteSolidModelFileInPlace(inPlace, IV, IF, 1, 6, 22), 0);
    EXPECT_EQ(ReadBytes(inPlace), ReadBytes(settled));
    EXPECT_TRUE(IV == SV && IF == SF);
    fs::remove(inPlace);
    ASSERT_EQ(model_ops::WriteModelFileKeepingSolid(inPlace, c.mesh.V, c.mesh.F, std::string(), 1, 6, 22), 0);
    EXPECT_EQ(ReadBytes(inPlace), ReadBytes(settled));
    if (c.mesh.V(8, 0) > 40) {
      EXPECT_EQ(crossings(path), 0u);
      EXPECT_EQ(crossings(surface), 0u);
    }
  }
  // The same boxes as two parts of one file touch, and each part is sound.
  const std::string parts = (dir / "parts.slm").string();
  Eigen::MatrixXd V = folded.V;
  Eigen::MatrixXi F = folded.F;
  std::vector<std::int32_t> starts{0, 12};
  ASSERT_EQ(model_ops::WriteSolidPartsFile(parts, V, F, starts, [](const std::vector<std::int32_t>&) { return std::string(); },
                                           1, 6, 22),
            0);
  EXPECT_EQ(F.rows(), 24);
  // As one part of a parts file, it is refused like the single mesh.
  std::vector<std::int32_t> one{0};
  Eigen::MatrixXd V1 = folded.V;
  Eigen::MatrixXi F1 = folded.F;
  EXPECT_EQ(model_ops::WriteSolidPartsFile(parts, V1, F1, one, [](const std::vector<std::int32_t>&) { return std::string(); },
                                           1, 6, 22),
            -7);
  fs::remove_all(dir);
}
// Above a size the crossing search runs before the encode instead of beside
// it. A mesh that needs nothing is then the surface mesh's own encode; one
// that the rounding folds is settled as the matrix writer settles it, from a
// copy of rows the caller lent.
TEST(WriteSolidModelFile, LargeMeshSearchedFirstWritesTheSameFiles) {
  const fs::path dir = ScratchDir("large");
  auto join = [](const std::vector<Mesh>& parts) {
    Mesh all;
    Eigen::Index rows = 0, faces = 0;
    for (const Mesh& m : parts) rows += m.V.rows(), faces += m.F.rows();
    all.V.resize(rows, 3);
    all.F.resize(faces, 3);
    rows = faces = 0;
    for (const Mesh& m : parts) {
      all.V.middleRows(rows, m.V.rows()) = m.V;
      all.F.middleRows(faces, m.F.rows()) = m.F.array() + static_cast<int>(rows);
      rows += m.V.rows();
      faces += m.F.rows();
    }
    return all;
  };
  const Mesh a = Sphere(10, 7, {200, 0, 0}), b = Sphere(10, 7, {200, 50, 0});
  ASSERT_GT(a.F.rows() + b.F.rows(), Eigen::Index{1} << 19);
  const Mesh box = Box({0, 0, 0}, {40, 10, 10});
  const Mesh clean = join({a, b, box}), folded = join({a, b, box, Box({40 + 1e-6, 2, 2}, {100, 8, 8})});
  for (const Mesh* mesh : {&clean, &folded}) {
    SCOPED_TRACE(mesh == &clean ? "clean" : "folded");
    ASSERT_TRUE(model_ops::IsSolidMesh(mesh->V, mesh->F));
    ModelConvert::SurfaceMesh sm;
    ASSERT_EQ(ModelConvert::CheckModel(mesh->V, mesh->F, sm), 0);
    Eigen::MatrixXd RV;
    Eigen::MatrixXi RF;
    ASSERT_EQ(ModelConvert::SurfaceMeshToVF(sm, RV, RF), 0);
    const Eigen::MatrixXd givenV = RV;
    const Eigen::MatrixXi givenF = RF;
    const std::string withRows = (dir / "with_rows.slm").string(), handed = (dir / "handed.slm").string();
    ModelConvert::SurfaceMesh copy = sm;
    ASSERT_EQ(model_ops::WriteSolidModelFile(withRows, std::move(copy), RV, RF, 1, 6, 22), 0);
    EXPECT_TRUE(RV == givenV && RF == givenF);
    copy = sm;
    ASSERT_EQ(model_ops::WriteSolidModelFile(handed, std::move(copy), 1, 6, 22), 0);
    EXPECT_EQ(ReadBytes(handed), ReadBytes(withRows));
    const std::string expected = (dir / "expected.slm").string();
    if (mesh == &clean) {
      ASSERT_EQ(model_ops::WriteModelFile(expected, sm, 1, 6, 22), 0);
    } else {
      Eigen::MatrixXd SV = RV;
      Eigen::MatrixXi SF = RF;
      ASSERT_TRUE(model_ops::MakeSolidAsWritten(SV, SF, 22));
      // The fold is settled, not written as it is.
      ASSERT_FALSE(SV.rows() == RV.rows() && SF.rows() == RF.rows() && SV == RV && SF == RF);
      ASSERT_EQ(model_ops::WriteModelFile(expected, SV, SF, 1, 6, 22), 0);
    }
    EXPECT_EQ(ReadBytes(withRows), ReadBytes(expected));
  }
  fs::remove_all(dir);
}


// A Boolean's result that the file's rounding folds: it crosses nothing in
// memory, and the writer's first moves off the folds make faces cross at
// their own positions. Those crossings are the writer's, not the part's: the
// file reads back without any, or nothing is written.
TEST(WriteSolidModelFile, CrossingsItsOwnMovesMakeAreNoExcuse) {
  const fs::path dir = ScratchDir("own-moves");
  const Mesh given =
      ReadHexMesh(std::string(RESIN_TEST_DATA_DIR) + "/../tools/model_ops/difference_folded_by_the_writer.txt");
  ASSERT_GT(given.F.rows(), 0);
  ASSERT_TRUE(model_ops::IsSolidMesh(given.V, given.F));
  ASSERT_EQ(tool_checks::CrossingPairs(tool_checks::Mesh{given.V, given.F, {}}), 0u);
  const std::string path = (dir / "part.slm").string();
  const int status = model_ops::WriteSolidModelFile(path, given.V, given.F, 1, 6, 22);
  EXPECT_EQ(fs::exists(path), status == 0);
  if (status == 0) {
    tool_checks::Mesh m;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(path, m.V, m.F, extras, false, false, true), 0);
    EXPECT_TRUE(model_ops::IsSolidMesh(m.V, m.F));
    EXPECT_EQ(tool_checks::CrossingPairs(m), 0u);
  }
  fs::remove_all(dir);
}

// Two boxes that share the side x = 1, each with corners of its own, as the
// repair leaves them (the reader keeps shells that only touch apart; the first
// box's bottom was a hole, closed by the last two faces). Taken as one point,
// the corners of the shared side would be split again by the codec along
// faces of both boxes; the file keeps the mesh's own vertices, and reads back
// closed by directed half-edges.
TEST(WriteSolidModelFile, ShellsThatOnlyTouchKeepCornersOfTheirOwn) {
  const fs::path dir = ScratchDir("touching");
  Eigen::MatrixXd V(16, 3);
  V << -1, -1, 1,  //
      1, -1, 1,  //
      -1, 1, 1,  //
      1, 1, 1,  //
      -1, -1, -1,  //
      1, -1, -1,  //
      -1, 1, -1,  //
      1, 1, -1,  //
      3, -1, -1,  //
      3, 1, -1,  //
      3, -1, 1,  //
      3, 1, 1,  //
      1, 1, -1,  //
      1, -1, 1,  //
      1, -1, -1,  //
      1, 1, 1;
  Eigen::MatrixXi F(24, 3);
  F << 0, 1, 2,  //
      1, 3, 2,  //
      4, 5, 0,  //
      5, 1, 0,  //
      6, 2, 7,  //
      7, 2, 3,  //
      4, 0, 6,  //
      6, 0, 2,  //
      13, 12, 14,  //
      13, 15, 12,  //
      14, 12, 8,  //
      8, 12, 9,  //
      13, 10, 15,  //
      10, 11, 15,  //
      14, 8, 13,  //
      8, 10, 13,  //
      15, 9, 12,  //
      9, 15, 11,  //
      9, 11, 10,  //
      8, 9, 10,  //
      5, 4, 6,  //
      5, 6, 7,  //
      1, 5, 7,  //
      3, 1, 7;
  ModelConvert::SurfaceMesh sm;
  ASSERT_EQ(ModelConvert::CheckModel(V, F, sm), 0);
  ASSERT_TRUE(CGAL::is_closed(sm));
  ASSERT_FALSE(model_ops::IsSolidMesh(V, F));  // at its positions the side is shared
  const std::string path = (dir / "part.slm").string();
  ASSERT_EQ(model_ops::WriteSolidModelFile(path, sm, 1, 6, 22), 0);
  Eigen::MatrixXd RV;
  Eigen::MatrixXi RF;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(path, RV, RF, extras, false, false, true), 0);
  EXPECT_EQ(RV.rows(), 16);
  EXPECT_EQ(RF.rows(), 24);
  EXPECT_TRUE(ClosedManifold(RF));
  fs::remove_all(dir);
}

// A file of parts: the fan cube above (its slivers collapse), a cube 1e-6
// from its side (the facing sides fall together once quantised, but parts
// never cancel or merge across each other) and an open box (no solid as
// given, written as it is). Every solid part reads back as one, the start
// faces and the extras follow the faces written.
TEST(WriteSolidPartsFile, EachSolidPartReadsBackAsOne) {
  const fs::path dir = ScratchDir("parts");
  const Mesh cube = Box({0, 0, 0}, {100, 100, 100});
  const Mesh beside = Box({100 + 1e-6, 0, 0}, {200, 100, 100});
  const Mesh open = Box({300, 0, 0}, {400, 100, 100});
  Eigen::MatrixXd V(25, 3);
  V << cube.V, 1e-6, 1e-6, 0, beside.V, open.V;
  Eigen::MatrixXi F(14 + 12 + 11, 3);
  F << cube.F.bottomRows(10), 8, 1, 0, 8, 3, 1, 8, 2, 3, 8, 0, 2, beside.F.array() + 9,
      open.F.topRows(11).array() + 17;
  std::vector<std::int32_t> starts = {0, 14, 26};
  std::vector<std::int32_t> seen;
  const std::string path = (dir / "group.slm").string();
  ASSERT_EQ(model_ops::WriteSolidPartsFile(
                path, V, F, starts,
                [&](const std::vector<std::int32_t>& s) {
                  seen = s;
                  return nlohmann::json{{"start_faces", s}}.dump();
                },
                1, 0, 22),
            0);
  EXPECT_EQ(starts, (std::vector<std::int32_t>{0, 12, 24}));
  EXPECT_EQ(seen, starts);
  EXPECT_EQ(F.rows(), 35);
  Eigen::MatrixXd RV;
  Eigen::MatrixXi RF;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(path, RV, RF, extras, false, false, true), 0);
  EXPECT_EQ(nlohmann::json::parse(extras)["start_faces"], nlohmann::json(starts));
  ASSERT_EQ(RF.rows(), 35);
  EXPECT_TRUE(model_ops::IsSolidMesh(RV, RF.topRows(12)));
  EXPECT_TRUE(model_ops::IsSolidMesh(RV, RF.middleRows(12, 12)));
  EXPECT_FALSE(model_ops::IsSolidMesh(RV, RF.bottomRows(11)));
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
  EXPECT_EQ(exact.V.rows(), 3);
  Eigen::MatrixXi expected(2, 3);
  expected << 0, 1, 0, 0, 2, 0;
  EXPECT_EQ(exact.F, expected);
  model_ops::IglMesh tolerant(V, F);
  model_ops::MergeDuplicateVertices(tolerant, 1e-6);
  EXPECT_EQ(tolerant.V.rows(), 2);
  expected << 0, 1, 0, 0, 1, 0;
  EXPECT_EQ(tolerant.F, expected);  // faces kept, in order, even when they collapse
}

// Many rows drawn from a few points (with -0, NaN and near neighbours), welded
// exactly and with a tolerance, against the first-equal-row rule checked
// pair by pair.
TEST(MergeDuplicateVertices, ManyRowsMatchBruteForce) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 199);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Eigen::MatrixXd V(3000, 3);
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const int p = pick(random);
    V.row(r) << p % 7 - 3.0, (p / 7) % 5 * 0.25, p / 35 * 1e-3;
    if (p % 50 == 3) V(r, 0) = -0.0;
    if (p % 61 == 5) V(r, 1) = nan;
    if (p % 13 == 2) V(r, 2) += 1e-9 * (r % 3);  // apart exactly, together at 1e-6
  }
  Eigen::MatrixXi F(V.rows() / 3, 3);
  for (Eigen::Index f = 0; f < F.rows(); ++f) F.row(f) << 3 * f, 3 * f + 1, 3 * f + 2;
  for (const double tolerance : {0.0, 1e-6}) {
    SCOPED_TRACE(tolerance);
    auto key = [&](Eigen::Index r, int c) { return tolerance > 0 ? std::round(V(r, c) / tolerance) : V(r, c); };
    auto same = [&](Eigen::Index a, Eigen::Index b) {
      for (int c = 0; c < 3; ++c)
        if (!(key(a, c) == key(b, c))) return false;
      return true;
    };
    // Row r's group is its first equal row; kept rows are numbered in order.
    std::vector<int> number(static_cast<std::size_t>(V.rows()), -1);
    std::vector<Eigen::Index> kept;
    for (Eigen::Index r = 0; r < V.rows(); ++r) {
      Eigen::Index g = r;
      for (Eigen::Index q = 0; q < r; ++q)
        if (same(q, r)) {
          g = q;
          break;
        }
      if (g == r) {
        number[r] = static_cast<int>(kept.size());
        kept.push_back(r);
      } else {
        number[r] = number[g];
      }
    }
    Eigen::MatrixXd W = V;
    Eigen::MatrixXi G = F;
    model_ops::MergeDuplicateVertices(W, G, tolerance);
    ASSERT_EQ(W.rows(), static_cast<Eigen::Index>(kept.size()));
    bool rows_match = true, faces_match = true;
    for (std::size_t k = 0; k < kept.size(); ++k)
      for (int c = 0; c < 3; ++c)
        rows_match = rows_match && (W(k, c) == V(kept[k], c) || (std::isnan(W(k, c)) && std::isnan(V(kept[k], c))));
    for (Eigen::Index f = 0; f < F.rows(); ++f)
      for (int c = 0; c < 3; ++c) faces_match = faces_match && G(f, c) == number[F(f, c)];
    EXPECT_TRUE(rows_match);
    EXPECT_TRUE(faces_match);
  }
}

// Rows over several chunks of the parallel numbering (140,000, drawn from a
// few hundred points with -0 and NaN), welded exactly, against the first
// equal row found through an ordered map of the values (a NaN row equals
// none, -0 equals 0), at 1 and 8 threads.
TEST(MergeDuplicateVertices, ManyChunksOfRowsMatchTheFirstEqualRow) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> pick(0, 299);
  Eigen::MatrixXd V(140000, 3);
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const int p = pick(random);
    V.row(r) << p % 7 - 3.0, (p / 7) % 5 * 0.25, p / 35 * 1e-3;
    if (p % 50 == 3) V(r, 0) = -0.0;
    if (p % 97 == 5) V(r, 1) = std::numeric_limits<double>::quiet_NaN();
  }
  Eigen::MatrixXi F(V.rows() / 3, 3);
  for (Eigen::Index f = 0; f < F.rows(); ++f) F.row(f) << 3 * f + 2, 3 * f, 3 * f + 1;
  std::map<std::array<double, 3>, int> first;
  std::vector<int> number(static_cast<std::size_t>(V.rows()));
  std::vector<Eigen::Index> kept;
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const std::array<double, 3> key = {V(r, 0), V(r, 1), V(r, 2)};
    const bool nan = std::isnan(key[0]) || std::isnan(key[1]) || std::isnan(key[2]);
    const auto found = nan ? first.end() : first.find(key);
    if (found != first.end()) {
      number[static_cast<std::size_t>(r)] = found->second;
      continue;
    }
    number[static_cast<std::size_t>(r)] = static_cast<int>(kept.size());
    if (!nan) first.emplace(key, static_cast<int>(kept.size()));
    kept.push_back(r);
  }
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    core::ParallelScope scope(threads);
    Eigen::MatrixXd W = V;
    Eigen::MatrixXi G = F;
    model_ops::MergeDuplicateVertices(W, G, 0.0);
    ASSERT_EQ(W.rows(), static_cast<Eigen::Index>(kept.size()));
    for (std::size_t k = 0; k < kept.size(); ++k)
      for (int c = 0; c < 3; ++c) {
        const double a = W(static_cast<Eigen::Index>(k), c), b = V(kept[k], c);
        ASSERT_TRUE(std::memcmp(&a, &b, sizeof a) == 0) << "row " << k;
      }
    for (Eigen::Index i = 0; i < F.size(); ++i) ASSERT_EQ(G.data()[i], number[static_cast<std::size_t>(F.data()[i])]) << i;
  }
}

TEST(IsSolidMesh, ClosedOrientedPositiveOnly) {
  const Mesh cube = Cube(2.0);
  Mesh open = cube;
  open.F.conservativeResize(11, 3);
  Mesh flipped = cube;
  std::swap(flipped.F(4, 1), flipped.F(4, 2));
  Mesh inverted = cube;
  inverted.F.col(1).swap(inverted.F.col(2));
  Mesh doubled = cube;
  doubled.F.conservativeResize(13, 3);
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
  EXPECT_TRUE(model_ops::IsSolidMesh(Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3)));
}

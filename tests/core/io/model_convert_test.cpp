#include "core/io/atomic_file.h"
#include "core/io/model_convert.h"

#include <gtest/gtest.h>

#include <CGAL/boost/graph/Euler_operations.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base/parallel.h"
#include "core/io/model_convert_internal.h"
#include "core/io/surface_mesh.h"
#include "core/mesh/mesh.h"
#include "framework/tool_logger.h"
#include "io_test_util.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;

struct Model {
  VertexMatrix V;
  FaceMatrix F;
  std::string extras;
};

int Read(const std::string& path, Model& m, bool merge = false, bool center = false, bool recover = true) {
  m.extras.clear();
  return ModelConvert::ReadModel(path, m.V, m.F, m.extras, merge, center, recover);
}

// The corner positions of each face, in face order, each face starting at its
// smallest corner (the encoder may rotate a face's corners; the winding stays).
std::vector<std::array<double, 9>> Corners(const Model& m) {
  std::vector<std::array<double, 9>> out;
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
    std::array<std::array<double, 3>, 3> p{};
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) p[k][a] = m.V(m.F(f, k), a);
    const int first = static_cast<int>(std::min_element(p.begin(), p.end()) - p.begin());
    std::array<double, 9> c{};
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) c[3 * k + a] = p[(first + k) % 3][a];
    out.push_back(c);
  }
  return out;
}

TEST(ModelConvert, ModelToGlbAndBackRestoresTheFaceOrder) {
  io_test::ScratchDir dir("mc_order");
  for (const std::string& input : {io_test::DataFile("cube.obj"), io_test::DataFile("sample_crown.stl")}) {
    SCOPED_TRACE(input);
    Model original;
    ASSERT_EQ(Read(input, original, false, false, false), 0);
    ModelConvert::SurfaceMesh scratch;
    ASSERT_EQ(ModelConvert::ModelToGlb(input, dir / "m.slm", "", scratch, false, false, true, 6, 0, 22), 0);

    Model restored;
    ASSERT_EQ(Read(dir / "m.slm", restored), 0);
    ASSERT_EQ(restored.F.rows(), original.F.rows());
    const auto a = Corners(original), b = Corners(restored);
    for (size_t f = 0; f < a.size(); ++f)
      for (int i = 0; i < 9; ++i) ASSERT_NEAR(a[f][i], b[f][i], 1e-4) << "face " << f;
    const auto index = nlohmann::json::parse(restored.extras).at("face_index");
    EXPECT_EQ(index.size(), static_cast<size_t>(original.F.rows()));

    // GlbToStl with the face order writes the faces in the original order.
    ASSERT_EQ(ModelConvert::GlbToStl(dir / "m.slm", "", false, true), 0);
    Model stl;
    ASSERT_EQ(Read(dir / "m_recover.stl", stl, false, false, false), 0);
    ASSERT_EQ(stl.F.rows(), original.F.rows());
    const auto c = Corners(stl);
    for (size_t f = 0; f < a.size(); ++f)
      for (int i = 0; i < 9; ++i) ASSERT_NEAR(a[f][i], c[f][i], 1e-4) << "face " << f;
  }
}

TEST(ModelConvert, FaceIndexThatIsNoPermutationIsIgnored) {
  io_test::ScratchDir dir("mc_perm");
  Model cube;
  ASSERT_EQ(Read(io_test::DataFile("cube.obj"), cube), 0);
  // A level-0 file keeps the written order; its extras claim a bad order.
  nlohmann::json extras = {{"face_index", std::vector<int>(12, 0)}};
  ASSERT_EQ(ModelConvert::WriteModel(dir / "bad.slm", cube.V, cube.F, extras.dump(), true, 0, 22, false), 0);
  Model read;
  ASSERT_EQ(Read(dir / "bad.slm", read), 0);
  ASSERT_EQ(read.F.rows(), 12);
  const auto a = Corners(cube), b = Corners(read);
  for (size_t f = 0; f < a.size(); ++f)
    for (int i = 0; i < 9; ++i) ASSERT_NEAR(a[f][i], b[f][i], 1e-4);
}

// The face order of an extras text as a whole parse reads it: the library's
// tree, element by element; or the library's error text.
struct WholeParse {
  std::vector<int> order;
  std::string error;
};

WholeParse ParseWhole(const std::string& extras) {
  WholeParse out;
  try {
    const nlohmann::json parsed = nlohmann::json::parse(extras);
    if (!parsed.is_object() || !parsed.contains("face_index")) return out;
    const nlohmann::json& list = parsed.at("face_index");
    const size_t count = list.is_array() || list.is_object() ? list.size() : list.is_null() ? 0 : 1;
    for (size_t i = 0; i < count; ++i) {
      // A floating-point number beyond int has no int value (the library's
      // conversion is undefined there): it stands for no face.
      const nlohmann::json& v = list[i];
      const bool beyond =
          v.is_number_float() && !(v.get<double>() > -2147483649.0 && v.get<double>() < 2147483648.0);
      out.order.push_back(beyond ? -1 : v.get<int>());
    }
  } catch (const nlohmann::json::exception& e) {
    out.order.clear();
    out.error = e.what();
  }
  return out;
}

TEST(ModelConvert, FaceOrderOfExtrasEqualsTheWholeParse) {
  const char* cases[] = {
      R"({"face_index":[2,0,1]})",
      "{ \"a\" : [1.5, \"]\"] ,\n\"face_index\" :[ 2,\t0 ,\r\n1 ] }",
      R"({"face_index":[]})",
      R"({"s":"\"face_index\":[9]","face_index":[2147483647,-2147483648]})",
      R"({"face\u005findex":[1,0]})",
      R"({"face_index":[1,0],"face_index":[0,1]})",
      R"({"face_index":[1.9,0]})",
      R"({"face_index":[-0,1]})",
      R"({"face_index":[4294967297,1]})",
      R"({"face_index":[1e300]})",
      R"({"face_index":[-1e300,3e9,2147483647.5]})",
      R"({"face_index":[1,"0"]})",
      R"({"face_index":[true,null]})",
      R"({"face_index":{"k":1}})",
      R"({"face_index":{}})",
      R"({"face_index":7})",
      R"({"face_index":null})",
      R"({"other":[1]})",
      R"([1,2])",
      R"({"face_index":[1,2])",
      R"({"face_index":[1,2]}])",
      R"({"face_index":[01]})",
      R"({"face_index":[1],"a":tru})",
  };
  for (const std::string extras : cases) {
    SCOPED_TRACE(extras);
    const WholeParse expected = ParseWhole(extras);
    WholeParse got;
    try {
      got.order = ModelConvert::internal::FaceOrderFromExtras(extras, true);
    } catch (const nlohmann::json::exception& e) {
      got.error = e.what();
    }
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(got.order, expected.order);
    // A list the reader did not read is parsed from the text alike.
    draco_sl::FaceIndexList unread;
    if (expected.error.empty()) {
      EXPECT_EQ(ModelConvert::internal::FaceOrderFromExtras(extras, unread, true), expected.order);
    }
    EXPECT_TRUE(ModelConvert::internal::FaceOrderFromExtras(extras, false).empty());
  }
}

TEST(ModelConvert, ReadOptions) {
  Model crown, merged, centred;
  ASSERT_EQ(Read(io_test::DataFile("sample_crown.stl"), crown), 0);
  ASSERT_EQ(Read(io_test::DataFile("sample_crown.stl"), merged, true), 0);
  EXPECT_EQ(merged.F.rows(), crown.F.rows());
  EXPECT_LT(merged.V.rows(), 3 * crown.F.rows());
  EXPECT_EQ(merged.V.rows(), 48 * 20 + 2);  // the grid and two poles, each once
  // Merged rows are sorted by x, then y, then z.
  for (Eigen::Index r = 1; r < merged.V.rows(); ++r) EXPECT_LE(merged.V(r - 1, 0), merged.V(r, 0));

  ASSERT_EQ(Read(io_test::DataFile("cube.obj"), centred, false, true), 0);
  EXPECT_DOUBLE_EQ(centred.V.col(0).minCoeff(), -0.5);
  EXPECT_DOUBLE_EQ(centred.V.col(2).maxCoeff(), 0.5);

  Model none;
  for (const char* path : {"part", ".stl", "part.", "part.off"}) EXPECT_EQ(Read(path, none), -3) << path;
  EXPECT_LT(Read("/no/such/file.stl", none), 0);
}

TEST(ModelConvert, ModelToGlbArguments) {
  io_test::ScratchDir dir("mc_args");
  const std::string cube = io_test::DataFile("cube.obj");
  ModelConvert::SurfaceMesh s;
  EXPECT_EQ(ModelConvert::ModelToGlb(cube, dir / "x.obj", "", s, false, false, true, 99, 0, 99), -3);
  EXPECT_EQ(ModelConvert::ModelToGlb(cube, dir / "x.slm", "", s, false, false, true, -1, 0, 22), -3);
  EXPECT_EQ(ModelConvert::ModelToGlb(cube, dir / "x.slm", "", s, false, false, true, 11, 0, 22), -3);
  EXPECT_EQ(ModelConvert::ModelToGlb(cube, dir / "x.slm", "", s, false, false, true, 6, 0, 31), -3);
  EXPECT_EQ(dir.FileCount(), 0u);
  EXPECT_EQ(ModelConvert::ModelToGlb(cube, dir / "Part.GLB", "{\"OriginMatrix\":[1]}", s, false, false, false, 0, 1,
                                     30),
            0);
  EXPECT_TRUE(std::filesystem::exists(dir / "Part.GLB"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Part_convert.stl"));
  Model withUserData;
  ASSERT_EQ(Read(dir / "Part.GLB", withUserData), 0);
  EXPECT_EQ(withUserData.extras, "{\"OriginMatrix\":[1]}");

  // A ".glb" input with an empty output path is not converted onto itself.
  const auto before = std::filesystem::file_size(dir / "Part.GLB");
  std::filesystem::copy_file(dir / "Part.GLB", dir / "in.glb");
  ASSERT_EQ(ModelConvert::ModelToGlb(dir / "in.glb", "", "", s, false, false, true, 6, 0, 22), 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "in.glb"), before);
  EXPECT_TRUE(std::filesystem::exists(dir / "in_convert.glb"));
  // An STL input never gets an STL copy.
  ASSERT_EQ(ModelConvert::ModelToGlb(io_test::DataFile("sample_crown.stl"), dir / "crown.slm", "", s, true, false,
                                     true, 6, 1, 22),
            0);
  EXPECT_FALSE(std::filesystem::exists(dir / "crown_convert.stl"));
  // merge_duplicates is honoured: the written mesh has one vertex per position.
  Model crown;
  ASSERT_EQ(Read(dir / "crown.slm", crown), 0);
  EXPECT_EQ(crown.V.rows(), 48 * 20 + 2);
}

TEST(ModelConvert, WriteModelFormatsAndRefusals) {
  io_test::ScratchDir dir("mc_write");
  Model cube;
  ASSERT_EQ(Read(io_test::DataFile("cube.obj"), cube), 0);
  for (const char* name : {"c.stl", "c.obj", "c.ply", "c.glb", "c.slm", "c.STL"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(ModelConvert::WriteModel(dir / name, cube.V, cube.F, "", true, 6, 22, true), 0);
    Model back;
    ASSERT_EQ(Read(dir / name, back, true), 0);
    EXPECT_EQ(back.F.rows(), 12);
  }
  EXPECT_EQ(ModelConvert::WriteModel(dir / "c.step", cube.V, cube.F, "", true, 6, 22, true), -3);
  // OBJ, PLY and STL refuse a missing folder; glb and "slm" create it when
  // its parent exists, as the codec's writer does, but never two levels.
  for (const char* name : {"missing/c.obj", "missing/c.ply", "missing/c.stl", "a/b/c.slm"}) {
    EXPECT_EQ(ModelConvert::WriteModel(dir / name, cube.V, cube.F, "", true, 6, 22, true), -2) << name;
  }
  FaceMatrix bad = cube.F;
  bad(3, 1) = 8;
  EXPECT_EQ(ModelConvert::WriteModel(dir / "bad.stl", cube.V, bad, "", true, 6, 22, true), -7);
  // Only the finished files remain: no temporary file, no created folder.
  EXPECT_EQ(dir.FileCount(), 6u);
  ASSERT_EQ(ModelConvert::WriteModel(dir / "new/c.slm", cube.V, cube.F, "", true, 6, 22, true), 0);
  Model back;
  ASSERT_EQ(Read(dir / "new/c.slm", back, true), 0);
  EXPECT_EQ(back.F.rows(), 12);
}

TEST(ModelConvert, WriteModelFromAMeshMatchesTheMatrices) {
  io_test::ScratchDir dir("mc_write_mesh");
  Model cube;
  ASSERT_EQ(Read(io_test::DataFile("cube.obj"), cube), 0);
  core::Mesh mesh;
  for (Eigen::Index r = 0; r < cube.V.rows(); ++r) mesh.AddVertex(cube.V(r, 0), cube.V(r, 1), cube.V(r, 2));
  for (Eigen::Index f = 0; f < cube.F.rows(); ++f) mesh.AddFace(cube.F(f, 0), cube.F(f, 1), cube.F(f, 2));
  VertexMatrix scaled = cube.V * 2.0;
  const std::string extras = R"({"OriginMatrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]})";
  ASSERT_EQ(ModelConvert::WriteModel(dir / "m.slm", scaled, cube.F, extras, false, 6, 22, false), 0);
  ASSERT_EQ(ModelConvert::WriteModel(dir / "n.slm", mesh, 2.0, extras, 6, 22, false), 0);
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(dir / "n.slm"), bytes(dir / "m.slm"));
  EXPECT_EQ(ModelConvert::WriteModel(dir / "n.step", mesh, 1.0, "", 6, 22, false), -3);
  mesh.AddFace(0, 1, 99);
  EXPECT_EQ(ModelConvert::WriteModel(dir / "bad.slm", mesh, 1.0, "", 6, 22, false), -7);
  EXPECT_EQ(dir.FileCount(), 2u);
}

// The writers with a last check beside the encode: a check that answers no
// leaves no file and no temporary behind, in every format, the old file under
// the name untouched; one that answers yes gives the bytes of the plain
// writer, even when it changes the rows while the encode runs (the codec has
// its own copy by then). The check runs once either way.
TEST(ModelConvert, WriteIfKeepsTheFileOnlyWhenTheCheckSaysSo) {
  io_test::ScratchDir dir("mc_write_if");
  Model cube;
  ASSERT_EQ(Read(io_test::DataFile("cube.obj"), cube), 0);
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ModelConvert::SurfaceMesh sm;
  ASSERT_EQ(ModelConvert::CheckModel(cube.V, cube.F, sm), 0);
  for (const char* ext : {"slm", "glb", "gltf", "stl", "obj", "ply"}) {
    SCOPED_TRACE(ext);
    const std::string plain = dir / (std::string("plain.") + ext), gated = dir / (std::string("gated.") + ext),
                      mesh = dir / (std::string("mesh.") + ext);
    ASSERT_EQ(ModelConvert::WriteModel(plain, cube.V, cube.F, "", true, 6, 22, true), 0);
    for (const bool answer : {false, true}) {
      int calls = 0;
      bool kept = !answer;
      VertexMatrix V = cube.V;
      FaceMatrix F = cube.F;
      auto check = [&] {
        ++calls;
        V.setZero();  // rows changed while they are encoded
        F.setZero();
        return answer;
      };
      ASSERT_EQ(ModelConvert::WriteModelIf(gated, V, F, "", true, 6, 22, true, check, kept), 0);
      EXPECT_EQ(kept, answer);
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(std::filesystem::exists(gated), answer);
      if (answer && std::string(ext) != "gltf") {
        EXPECT_EQ(bytes(gated), bytes(plain));
      }
      calls = 0;
      ModelConvert::SurfaceMesh copy = sm;
      ASSERT_EQ(ModelConvert::WriteSurfaceMeshIf(mesh, copy, &copy, "", true, 6, 22, true,
                                                 [&] { return ++calls, answer; }, kept),
                0);
      EXPECT_EQ(kept, answer);
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(copy.number_of_faces(), 0u);  // let go once the codec had it
      EXPECT_EQ(std::filesystem::exists(mesh), answer);
    }
    // A refused rewrite leaves the file that was there.
    bool kept = true;
    const std::string before = bytes(plain);
    ASSERT_EQ(ModelConvert::WriteModelIf(plain, cube.V * 2.0, cube.F, "", true, 6, 22, true, [] { return false; }, kept),
              0);
    EXPECT_FALSE(kept);
    EXPECT_EQ(bytes(plain), before);
  }
  // Only the finished files: no temporary of a refused write is left.
  std::size_t temporaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(dir / "")))
    temporaries += entry.path().filename().string().rfind(".", 0) == 0 ? 1 : 0;
  EXPECT_EQ(temporaries, 0u);
}

// A run killed while writing leaves its temporary; the next write of the same
// output removes it (temporaries of live processes stay). A link under a dead
// run's name goes as a name (what it points at stays), a folder stays.
TEST(ModelConvert, StaleTemporariesOfTheOutputAreRemoved) {
  io_test::ScratchDir dir("mc_stale");
  Model cube;
  ASSERT_EQ(Read(io_test::DataFile("cube.obj"), cube), 0);
  io_test::ScratchDir outside("mc_stale_outside");
  const std::string victim = outside / "victim.txt";
  std::ofstream(victim) << "keep";
  // A process id that cannot be running (beyond the kernel's pid limit).
  const std::string dead = dir / ".c.tmp99999999_a0B1c2.stl";
  const std::string dead_slm = dir / ".c.tmp99999999_Zz09yY.slm";
  const std::string dead_link = dir / ".c.tmp99999999_LinkTo.slm";
  const std::string dead_folder = dir / ".c.tmp99999999_Folder.stl";
  const std::string live = dir / (".c.tmp" + std::to_string(::getppid()) + "_a0B1c2.stl");
  const std::string other = dir / ".d.tmp99999999_a0B1c2.stl";
  for (const std::string& file : {dead, dead_slm, live, other}) std::ofstream(file) << "partial";
  std::filesystem::create_symlink(victim, dead_link);
  std::filesystem::create_directory(dead_folder);
  ASSERT_EQ(ModelConvert::WriteModel(dir / "c.stl", cube.V, cube.F, "", true, 6, 22, true), 0);
  ASSERT_EQ(ModelConvert::WriteModel(dir / "c.slm", cube.V, cube.F, "", true, 6, 22, true), 0);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_FALSE(std::filesystem::exists(dead_slm));
  EXPECT_FALSE(std::filesystem::is_symlink(dead_link));
  EXPECT_TRUE(std::filesystem::is_directory(dead_folder));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(dir.FileCount(), 5u);  // c.stl, c.slm, the live and the other temporary, the folder
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

// Outputs whose names change from run to run (punchhole's plugs carry a
// stamp) are swept by their names' start: a dead run's temporaries of any
// such name go, with the exact-name rules (live runs, other names, folders
// and links' targets kept).
TEST(ModelConvert, StaleTemporariesOfNamesStartingSoAreRemoved) {
  io_test::ScratchDir dir("mc_stale_prefix");
  const std::string plug = dir / ".hole_plug-5-number_0-since_-1073830316.tmp99999999_59SuDu.slm";
  const std::string hull = dir / ".hole_plug-5-number_1-since_12-hull.tmp99999999_WzBm9E.slm";
  const std::string live = dir / (".hole_plug-5-number_0-since_7.tmp" + std::to_string(::getppid()) + "_a0B1c2.slm");
  const std::string otherStep = dir / ".hole_plug-6-number_0-since_7.tmp99999999_a0B1c2.slm";
  const std::string otherType = dir / ".hole_plug-5-number_0-since_7.tmp99999999_a0B1c2.stl";
  const std::string notTemporary = dir / ".hole_plug-5-number_0-since_7.slm";
  const std::string folder = dir / ".hole_plug-5-number_2-since_7.tmp99999999_Folder.slm";
  for (const std::string& file : {plug, hull, live, otherStep, otherType, notTemporary}) std::ofstream(file) << "partial";
  std::filesystem::create_directory(folder);
  AtomicFile::RemoveStaleTemporariesOf(dir / "", "hole_plug-5-number_", ".slm");
  EXPECT_FALSE(std::filesystem::exists(plug));
  EXPECT_FALSE(std::filesystem::exists(hull));
  for (const std::string& kept : {live, otherStep, otherType, notTemporary, folder})
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

TEST(ModelConvert, CheckModelAndSurfaceMeshRoundTrip) {
  Model cube;
  ASSERT_EQ(Read(io_test::DataFile("cube.obj"), cube), 0);
  ModelConvert::SurfaceMesh mesh;
  ASSERT_EQ(ModelConvert::CheckModel(cube.V, cube.F, mesh), 0);
  EXPECT_EQ(mesh.number_of_faces(), 12u);
  VertexMatrix V;
  FaceMatrix F;
  ASSERT_EQ(ModelConvert::SurfaceMeshToVF(mesh, V, F), 0);
  EXPECT_EQ(V, cube.V);
  EXPECT_EQ(F, cube.F);

  FaceMatrix outOfRange(2, 3);
  outOfRange << 0, 1, 2, 0, 1, 8;
  EXPECT_EQ(ModelConvert::CheckModel(cube.V, outOfRange, mesh), -7);
  EXPECT_EQ(mesh.number_of_faces(), 1u);  // the face before the bad row stays
  FaceMatrix repeated(1, 3);
  repeated << 2, 2, 3;
  EXPECT_EQ(ModelConvert::CheckModel(cube.V, repeated, mesh), 0);
  EXPECT_EQ(mesh.number_of_faces(), 0u);
  EXPECT_EQ(ModelConvert::CheckModel(cube.V, FaceMatrix(0, 3), mesh), -7);
  EXPECT_EQ(ModelConvert::SurfaceMeshToVF(mesh, V, F), -7);

  // With a removed face and vertex the rows of V stay the vertex slots, so the
  // faces keep naming the mesh's own vertex indices.
  ASSERT_EQ(ModelConvert::CheckModel(cube.V, cube.F, mesh), 0);
  const auto first = *mesh.faces().begin();
  mesh.remove_face(first);
  mesh.remove_vertex(*mesh.vertices().begin());
  ASSERT_EQ(ModelConvert::SurfaceMeshToVF(mesh, V, F), 0);
  EXPECT_EQ(V.rows(), cube.V.rows());
  EXPECT_EQ(V, cube.V);
  ASSERT_EQ(F.rows(), cube.F.rows() - 1);
  for (Eigen::Index f = 0; f < F.rows(); ++f) EXPECT_EQ(F.row(f), cube.F.row(f + 1));
}

// A sheet of 2 nx ny faces whose corner positions repeat under other vertex
// numbers (every other vertex of the last column is there twice) and meet the
// signed zero; large enough for the parallel paths.
ModelConvert::SurfaceMesh SeamedGrid(int nx, int ny) {
  ModelConvert::SurfaceMesh mesh;
  using V = ModelConvert::SurfaceMesh::Vertex_index;
  std::vector<V> row;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) row.push_back(mesh.add_vertex(ModelConvert::Point(i == 0 ? -0.0 : i * 0.5, j * 0.25, 0.0)));
  // The column i == nx again, under new vertices: equal positions, other numbers.
  std::vector<V> seam;
  for (int j = 0; j <= ny; ++j) seam.push_back(mesh.add_vertex(ModelConvert::Point(nx * 0.5, j * 0.25, 0.0)));
  auto at = [&](int i, int j) { return i == nx && j % 2 == 1 ? seam[j] : row[j * (nx + 1) + i]; };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      mesh.add_face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      mesh.add_face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  return mesh;
}

// The codec mesh of a surface mesh as the face-by-face soup fill builds it:
// three points per face in face order, equal corner positions merged.
std::unique_ptr<draco_sl::Mesh> FaceByFace(const ModelConvert::SurfaceMesh& mesh) {
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(mesh.number_of_faces()));
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  uint32_t f = 0;
  for (auto face : mesh.faces()) {
    float c[3][3];
    auto h = mesh.halfedge(face);
    for (int k = 0; k < 3; ++k, h = mesh.next(h)) {
      const auto& p = mesh.point(mesh.target(h));
      for (int a = 0; a < 3; ++a) c[k][a] = static_cast<float>(p[a]);
    }
    builder.SetAttributeValuesForFace(att, draco_sl::FaceIndex(f++), c[0], c[1], c[2]);
  }
  return builder.Finalize();
}

// Faces, entries, mapping and element type agree, byte for byte.
bool SameCodecMesh(const draco_sl::Mesh& a, const draco_sl::Mesh& b) {
  if (a.num_faces() != b.num_faces() || a.num_points() != b.num_points() || a.num_attributes() != b.num_attributes())
    return false;
  for (uint32_t f = 0; f < a.num_faces(); ++f)
    if (!(a.face(draco_sl::FaceIndex(f)) == b.face(draco_sl::FaceIndex(f)))) return false;
  for (int i = 0; i < a.num_attributes(); ++i) {
    const draco_sl::PointAttribute &x = *a.attribute(i), &y = *b.attribute(i);
    if (x.size() != y.size() || a.GetAttributeElementType(i) != b.GetAttributeElementType(i)) return false;
    for (uint32_t p = 0; p < a.num_points(); ++p)
      if (x.mapped_index(draco_sl::PointIndex(p)) != y.mapped_index(draco_sl::PointIndex(p))) return false;
    if (x.size() > 0 && std::memcmp(x.GetAddress(draco_sl::AttributeValueIndex(0)),
                                    y.GetAddress(draco_sl::AttributeValueIndex(0)), x.size() * x.byte_stride()) != 0)
      return false;
  }
  return true;
}

// The codec mesh of a surface mesh is the face-by-face fill's at any thread
// count, with removed faces and vertices left in the mesh (the garbage not
// collected), collected, and with none; the file of the holed mesh is the same
// and reads back the same at one thread and at several.
TEST(ModelConvert, SurfaceMeshToCodecMeshIsTheFaceByFaceFill) {
  io_test::ScratchDir dir("mc_surface_fill");
  ModelConvert::SurfaceMesh whole = SeamedGrid(90, 100);
  ModelConvert::SurfaceMesh holed = whole;
  // The two faces of the first corner (their corner vertex goes with them),
  // then a scatter of others.
  for (uint32_t f = 0; f < holed.num_faces(); f = f < 1 ? f + 1 : (f < 7 ? 7 : f + 97))
    CGAL::Euler::remove_face(holed.halfedge(ModelConvert::SurfaceMesh::Face_index(f)), holed);
  ModelConvert::SurfaceMesh collected = holed;
  collected.collect_garbage();
  ASSERT_TRUE(holed.has_garbage());
  ASSERT_GT(holed.number_of_removed_vertices(), 0u);
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string written[2];
  Model back[2];
  for (int pass = 0; pass < 2; ++pass) {
    core::ParallelScope threads(pass == 0 ? 1 : 8);
    for (const ModelConvert::SurfaceMesh* mesh : {&whole, &holed, &collected}) {
      ModelConvert::DracoMeshPtr built;
      ModelConvert::SurfaceMeshToDracoMesh(*mesh, built);
      ASSERT_TRUE(built);
      EXPECT_TRUE(SameCodecMesh(*built, *FaceByFace(*mesh))) << "pass " << pass << ", " << mesh->number_of_faces() << " faces";
    }
    const std::string a = dir / ("holed" + std::to_string(pass) + ".slm");
    ASSERT_EQ(ModelConvert::WriteSurfaceMesh(a, holed, "", true, 6, 22, true), 0);
    written[pass] = bytes(a);
    ASSERT_EQ(Read(a, back[pass]), 0);
    EXPECT_EQ(back[pass].F.rows(), static_cast<Eigen::Index>(holed.number_of_faces()));
  }
  EXPECT_EQ(written[0], written[1]);
  EXPECT_TRUE(back[0].V == back[1].V && back[0].F == back[1].F);
  EXPECT_EQ(Corners(back[0]).size(), holed.number_of_faces());
}

TEST(ModelConvert, ScenesAndComparison) {
  io_test::ScratchDir dir("mc_scene");
  Model cube;
  ASSERT_EQ(Read(io_test::DataFile("cube.obj"), cube), 0);
  ModelConvert::SurfaceMesh a, b, empty;
  ASSERT_EQ(ModelConvert::CheckModel(cube.V, cube.F, a), 0);
  VertexMatrix moved = cube.V;
  moved.col(0).array() += 3.0;
  moved.col(1).array() += 4.0;
  ASSERT_EQ(ModelConvert::CheckModel(moved, cube.F, b), 0);
  ASSERT_EQ(ModelConvert::WriteScene(dir / "scene.slm", {a, empty, b}, "{\"k\":1}", true, 6, 22), 0);
  std::vector<ModelConvert::SurfaceMesh> meshes;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSceneMeshList(dir / "scene.slm", meshes, extras, true, false), 0);
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(extras, "{\"k\":1}");
  EXPECT_EQ(ModelConvert::ReadSceneMeshList(dir / "scene.obj", meshes, extras, true, false), -3);
  EXPECT_EQ(meshes.size(), 2u);

  ASSERT_EQ(ModelConvert::WriteModel(dir / "a.slm", cube.V, cube.F, "", true, 6, 22, true), 0);
  ASSERT_EQ(ModelConvert::WriteModel(dir / "b.slm", moved, cube.F, "", true, 6, 22, true), 0);
  for (int mode : {0, 1, 2, 3}) EXPECT_NEAR(ModelConvert::CompareModels(dir / "a.slm", dir / "a.slm", mode), 0, 1e-6);
  EXPECT_NEAR(ModelConvert::CompareModels(dir / "a.slm", dir / "b.slm", 2), 5.0, 1e-4);
  EXPECT_NEAR(ModelConvert::CompareModels(dir / "a.slm", dir / "b.slm", 3), 5.0, 1e-4);
  EXPECT_LE(ModelConvert::CompareModels(dir / "a.slm", dir / "b.slm", 1), 5.0 + 1e-4);
  EXPECT_EQ(ModelConvert::CompareModels(dir / "a.slm", io_test::DataFile("sample_crown.stl"), 2), -1.0f);
}

// Library code leaves standard output to the program: the console logger that
// a read creates when no tool log exists, and its lines, go to standard error.
// Runs in a child process, since the logger is created once per process.
TEST(ModelConvert, ReadsWithoutAToolLogWriteNothingToStandardOutput) {
  io_test::ScratchDir dir("convert_stdout");
  const std::string out_file = dir / "stdout.txt";
  const std::string err_file = dir / "stderr.txt";
  // An earlier test of this process may have made the logger already.
  const bool fresh_logger = vx_logger::get_logger(false) == nullptr;
  // What this process has buffered (the test framework's lines, fully
  // buffered when its output is a file) would otherwise be flushed by the
  // child into the file it checks.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(2);
    Model m;
    const bool ok = Read(io_test::DataFile("cube.obj"), m) == 0 && Read(dir / "missing.stl", m) != 0;
    std::fflush(nullptr);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::filesystem::file_size(out_file), 0u);
  std::ifstream err(err_file);
  const std::string err_text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  if (fresh_logger)
    EXPECT_NE(err_text.find("Logger not initialized, using console logger with trace level"), std::string::npos);
}

}  // namespace

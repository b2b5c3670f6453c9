// The surface-mesh forms of group files and the group handle's two variants
// that nothing in the tools calls: grouping parts given as meshes or files
// into a group file the handle writes itself, and ungrouping or extracting
// by the record's flag. Expectations: the parts' own geometry and the
// matrices as given (as the group's inverse times them when baked).
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <filesystem>
#include <unistd.h>

#include "core/io/model_convert.h"
#include "tests/tools/model_ops/fixtures.h"
#include "tools/model_ops/group/group_handle.h"
#include "tools/model_ops/group/mesh_group.h"
#include "tests/common/temp_dir.h"

namespace fs = std::filesystem;
using MeshGroup::Matrix4;
using model_ops_test::Mesh;
using model_ops_test::Translation;

namespace {

using Scratch = test_common::TempDir;

ModelConvert::SurfaceMesh ToSurface(const Mesh& m) {
  ModelConvert::SurfaceMesh s;
  EXPECT_EQ(ModelConvert::CheckModel(m.V, m.F, s), 0);
  return s;
}

// Each face's corners, sorted by rows, so parts compare whatever the vertex order.
std::vector<std::vector<double>> Corners(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  std::vector<std::vector<double>> out;
  for (int f = 0; f < F.rows(); ++f) {
    std::vector<double> c;
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) c.push_back(std::round(V(F(f, k), a) * 1e4) / 1e4);
    out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Two parts, a cube and a sphere, apart from each other.
const Mesh& PartA() {
  static const Mesh m = model_ops_test::Cube(2.0, {-3, 0, 0});
  return m;
}
const Mesh& PartB() {
  static const Mesh m = model_ops_test::Sphere(1.0, 1, {3, 0, 0});
  return m;
}

TEST(GroupForms, SurfaceMeshGroupFileRoundTrip) {
  Scratch dir;
  std::vector<ModelConvert::SurfaceMesh> meshes = {ToSurface(PartA()), ToSurface(PartB())};
  const std::vector<Matrix4> matrices = {Translation(1, 2, 3), Translation(-4, 5.25, 0), Translation(0, 0, 9)};
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  const std::string path = dir / "group.slm";
  ASSERT_EQ(MeshGroup::GroupAndSaveIndexed(meshes, V, F, matrices, path), 0);
  EXPECT_EQ(V.rows(), PartA().V.rows() + PartB().V.rows());
  EXPECT_EQ(F.rows(), PartA().F.rows() + PartB().F.rows());

  std::vector<ModelConvert::SurfaceMesh> back;
  std::vector<Matrix4> stored;
  ASSERT_EQ(MeshGroup::ToCgalMeshes(path, back, stored), 0);
  ASSERT_EQ(back.size(), 2u);
  ASSERT_EQ(stored.size(), 3u);  // as given, more than parts
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(stored[i], matrices[i]);
  const Mesh* parts[2] = {&PartA(), &PartB()};
  for (size_t i = 0; i < 2; ++i) {
    Eigen::MatrixXd pv;
    Eigen::MatrixXi pf;
    ModelConvert::SurfaceMeshToVF(back[i], pv, pf);
    EXPECT_EQ(Corners(pv, pf), Corners(parts[i]->V, parts[i]->F)) << "part " << i;
  }

  // A plain mesh file is its own only part; a missing file is the reader's failure.
  const std::string plain = dir / "plain.stl";
  ASSERT_EQ(ModelConvert::WriteModel(plain, PartA().V, PartA().F, "", true, 0, 22, false), 0);
  std::vector<Matrix4> untouched = {Translation(7, 7, 7)};
  ASSERT_EQ(MeshGroup::ToCgalMeshes(plain, back, untouched), 0);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].number_of_faces(), 12u);
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_NE(MeshGroup::ToCgalMeshes(dir / "missing.slm", back, stored), 0);
}

TEST(GroupForms, GroupFromJsonMeshesAndFiles) {
  Scratch dir;
  const std::vector<Matrix4> given = {Translation(10, 0, 0), Translation(14, 2, 0)};
  {
    // From meshes: no bake, the group matrix is the identity and "To_vec" holds the matrices as given.
    GroupHandle handle;
    handle.SetGroupFile(dir / "meshes.slm");
    auto input = std::make_shared<GroupHandle::GroupParams>();
    input->meshes = {ToSurface(PartA()), ToSurface(PartB())};
    input->matrices = given;
    auto out = handle.GroupFromJson(input);
    ASSERT_EQ(out->code, 0);
    EXPECT_TRUE(out->matrix.isIdentity());
    EXPECT_EQ(out->startFaces, (std::vector<std::int32_t>{0, static_cast<std::int32_t>(PartA().F.rows())}));
    std::vector<Eigen::MatrixXd> Vs;
    std::vector<Eigen::MatrixXi> Fs;
    std::vector<Matrix4> stored;
    ASSERT_EQ(MeshGroup::ExtractMeshes(dir / "meshes.slm", Vs, Fs, stored), 0);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[1].isApprox(given[1]));
    EXPECT_EQ(Corners(Vs[1], Fs[1]), Corners(PartB().V, PartB().F));
  }
  {
    // From files: baked, the group sits at the centre of the placed parts'
    // box; in x that runs from the cube's -4 + 10 to the sphere's far side + 14.
    ASSERT_EQ(ModelConvert::WriteModel(dir / "a.stl", PartA().V, PartA().F, "", true, 0, 22, false), 0);
    ASSERT_EQ(ModelConvert::WriteModel(dir / "b.stl", PartB().V, PartB().F, "", true, 0, 22, false), 0);
    GroupHandle handle;
    handle.SetGroupFile(dir / "files.slm");
    auto input = std::make_shared<GroupHandle::GroupParams>();
    input->files = {dir / "a.stl", dir / "b.stl"};
    input->matrices = given;
    auto out = handle.GroupFromJson(input);
    ASSERT_EQ(out->code, 0);
    const double lo = -4 + 10, hi = PartB().V.col(0).maxCoeff() + 14;
    EXPECT_NEAR(out->matrix(0, 3), (lo + hi) / 2, 1e-6);
    std::vector<Eigen::MatrixXd> Vs;
    std::vector<Eigen::MatrixXi> Fs;
    std::vector<Matrix4> stored;
    ASSERT_EQ(MeshGroup::ExtractMeshes(dir / "files.slm", Vs, Fs, stored), 0);
    ASSERT_EQ(stored.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(stored[i].isApprox(out->matrix.inverse() * given[i]));
  }
  {
    // Failures: a file that cannot be read passes the reader's status
    // unchanged; fewer matrices than parts is refused and writes nothing.
    GroupHandle handle;
    handle.SetGroupFile(dir / "never.slm");
    auto missing = std::make_shared<GroupHandle::GroupParams>();
    missing->files = {dir / "a.stl", dir / "missing.stl"};
    missing->matrices = given;
    std::string extras;
    const int readStatus = [&] {
      Eigen::MatrixXd v;
      Eigen::MatrixXi f;
      return ModelConvert::ReadModel(dir / "missing.stl", v, f, extras, true, false, true);
    }();
    ASSERT_NE(readStatus, 0);
    EXPECT_EQ(handle.GroupFromJson(missing)->code, readStatus);
    auto short_ = std::make_shared<GroupHandle::GroupParams>();
    short_->meshes = {ToSurface(PartA()), ToSurface(PartB())};
    short_->matrices = {given[0]};
    EXPECT_EQ(handle.GroupFromJson(short_)->code, -3);
    EXPECT_FALSE(fs::exists(dir / "never.slm"));
  }
}

TEST(GroupForms, UngroupOrExtractByFlag) {
  Scratch dir;
  std::vector<ModelConvert::SurfaceMesh> meshes = {ToSurface(PartA()), ToSurface(PartB())};
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  ASSERT_EQ(MeshGroup::GroupAndSaveIndexed(meshes, V, F, {Translation(1, 0, 0), Translation(0, 1, 0)},
                                           dir / "group.slm"),
            0);
  ASSERT_EQ(ModelConvert::WriteModel(dir / "plain.stl", PartA().V, PartA().F, "", true, 0, 22, false), 0);
  struct Case {
    const char* name;
    std::string path;
    bool extractOnly;
    std::int32_t code;
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {"extract", dir / "group.slm", true, 0, {}},
      {"ungroup", dir / "group.slm", false, 0, {dir / "p0.slm", dir / "p1.slm"}},
      {"extractPlain", dir / "plain.stl", true, -751, {}},
      {"ungroupPlain", dir / "plain.stl", false, -751, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupHandle handle;
    handle.groupParams->files = {dir / "p0.slm", dir / "p1.slm"};
    auto input = std::make_shared<GroupHandle::UnGroupParams>();
    input->path = c.path;
    input->matrix = Matrix4::Identity();
    input->extractOnly = c.extractOnly;
    auto out = handle.UngroupOrExtract(input);
    EXPECT_EQ(out->code, c.code);
    if (c.code == 0) {
      ASSERT_EQ(out->vertices.size(), 2u);
      EXPECT_EQ(out->faces[0].rows(), PartA().F.rows());
      EXPECT_EQ(out->faces[1].rows(), PartB().F.rows());
    }
    for (const std::string& f : {dir / "p0.slm", dir / "p1.slm"}) {
      const bool expected = std::find(c.written.begin(), c.written.end(), f) != c.written.end();
      EXPECT_EQ(fs::exists(f), expected) << f;
      fs::remove(f);
    }
  }
}

}  // namespace

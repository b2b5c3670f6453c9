/*
 * Writes small cubes and a sphere to group files in a scratch directory, reads them back and
 * compares geometry, matrices and status codes. The MeshGroup tests cover the free functions,
 * which join parts into one mesh, describe the split as text under "To_vec" and "start_faces", and
 * cut the mesh up again from that text. The GroupHandle tests build on these: Group stores
 * placements relative to a group matrix, Ungroup applies the group's current matrix to them, and
 * OperateInGroup hands chosen parts to a callback and writes a new group file. Failing calls are
 * also checked for what they leave behind.
 */
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/io/model_convert.h"
#include "tests/tools/model_ops/fixtures.h"
#include "tools/model_ops/group/group_handle.h"
#include "tools/model_ops/group/mesh_group.h"
#include "tools/model_ops/group/model_group.h"
#include "tests/common/temp_dir.h"

namespace fs = std::filesystem;
using namespace model_ops_test;
using MeshGroup::Matrix4;

namespace {

using Scratch = test_common::TempDir;

// Corner coordinates of every face, for comparisons that do not depend on
// the writer's vertex order.
Eigen::MatrixXd FaceCorners(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  // Corner k of face f fills columns 3k to 3k + 2, so the third corner of face 5 is in out(5,
  // 6..8). Face order and the corner a face starts from still matter; only the vertex numbering
  // drops out.
  Eigen::MatrixXd out(F.rows(), 9);
  for (int f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) out.block<1, 3>(f, 3 * k) = V.row(F(f, k));
  return out;
}

}  // namespace

TEST(MeshGroup, GroupAndSaveThenExtractRoundTrip) {
  Scratch dir;
  // An empty part between two solids, and fewer matrices than parts: both
  // come back as given.
  const Mesh cube = Cube(2.0, {-3, 0, 0}), sphere = Sphere(1.0, 1, {3, 0, 0});
  // The empty part keeps its three columns. It adds no faces, so parts 1 and 2 both start at face
  // 12: equal neighbours in the start list are how an empty part survives the round trip.
  std::vector<Eigen::MatrixXd> Vs = {cube.V, Eigen::MatrixXd(0, 3), sphere.V};
  std::vector<Eigen::MatrixXi> Fs = {cube.F, Eigen::MatrixXi(0, 3), sphere.F};
  const std::vector<Matrix4> matrices = {Translation(1, 2, 3), Translation(-4, 5.25, 0)};
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  const std::string path = dir / "group.slm";
  ASSERT_EQ(MeshGroup::GroupAndSave(Vs, Fs, V, F, matrices, path), 0);
  EXPECT_EQ(V.rows(), cube.V.rows() + sphere.V.rows());
  EXPECT_EQ(F.rows(), 12 + sphere.F.rows());
  // Matrices are written column by column: the z translation, row 2 of column 3, is the 15th of
  // the 16 numbers. The comparison is on exact text, so key order and the "1.0" form count too.
  EXPECT_EQ(MeshGroup::GroupDataText({Translation(0, 0, 7)}, {0, 1200}),
            "{\"To_vec\":[[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,7.0,1.0]],\"start_faces\":[0,1200]}");

  std::vector<Eigen::MatrixXd> outV;
  std::vector<Eigen::MatrixXi> outF;
  std::vector<Matrix4> outM;
  ASSERT_EQ(MeshGroup::ExtractMeshes(path, outV, outF, outM), 0);
  ASSERT_EQ(outV.size(), 3u);
  // The matrix list has its own length in the file; it is neither padded nor cut to the three
  // parts.
  ASSERT_EQ(outM.size(), 2u);
  // Exact equality holds because the matrices travel as text, outside the quantization that the
  // vertices go through.
  EXPECT_EQ(outM[0], matrices[0]);
  EXPECT_EQ(outM[1], matrices[1]);
  EXPECT_EQ(outF[1].rows(), 0);
  EXPECT_EQ(outV[1].rows(), 0);
  // Part 1 is skipped because maxCoeff() needs at least one coefficient. The parts span about 8
  // units in x, and 8 / 2^22 is about 2e-6, well inside the 1e-5 tolerance.
  for (int i : {0, 2}) {
    ASSERT_EQ(outF[i].rows(), Fs[i].rows());
    // Same faces in the same order, within the 22-bit quantization.
    EXPECT_LT((FaceCorners(outV[i], outF[i]) - FaceCorners(Vs[i], Fs[i])).cwiseAbs().maxCoeff(), 1e-5);
  }
}

TEST(MeshGroup, MalformedGroupDataGivesMinus8AndTheWholeMesh) {
  Scratch dir;
  const Mesh a = Cube(1.0), b = Cube(1.0, {3, 0, 0});
  Eigen::MatrixXd V(16, 3);
  V << a.V, b.V;
  Eigen::MatrixXi F(24, 3);
  // The faces of b count from its own vertex 0, so they shift by the 8 vertices of a: its corner 0
  // becomes row 8 of V.
  F << a.F, (b.F.array() + 8).matrix();
  const std::string m16 = "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]";
  const std::string m15 = "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0]";
  // Two full matrices with start_faces [0,12] would fit these 24 faces; each text lacks a key or
  // breaks a rule. In the falling list [0,13,12] the fault is the order, not the third start
  // without a matrix, since fewer matrices than parts are accepted.
  const std::string extras[] = {
      "",
      "{\"To_vec\":[" + m16 + "]}",
      "{\"start_faces\":[0,12]}",
      "{\"To_vec\":[" + m16 + "," + m16 + "],\"start_faces\":[1,12]}",   // not from 0
      "{\"To_vec\":[" + m16 + "," + m16 + "],\"start_faces\":[0,13,12]}",  // falls
      "{\"To_vec\":[" + m16 + "," + m16 + "],\"start_faces\":[0,25]}",   // above the face count
      "{\"To_vec\":[" + m16 + "," + m16 + "],\"start_faces\":[0,1.5]}",  // not an integer
      "{\"To_vec\":[" + m16 + "," + m15 + "],\"start_faces\":[0,12]}",   // 15 numbers
      "{\"To_vec\":[" + m16 + ",7],\"start_faces\":[0,12]}",             // not a list
      "{\"To_vec\":[" + m16 + "],\"start_faces\":[]}",
  };
  for (const std::string& text : extras) {
    SCOPED_TRACE(text);
    const std::string path = dir / "bad.slm";
    ASSERT_EQ(ModelConvert::WriteModel(path, V, F, text, true, 0, 22, true), 0);
    std::vector<Eigen::MatrixXd> outV;
    std::vector<Eigen::MatrixXi> outF;
    // A marker value rather than an empty list, so that a list left alone can be told from one
    // that was cleared or filled with an identity.
    std::vector<Matrix4> outM = {Translation(9, 9, 9)};
    // The status is an error, yet the mesh itself is delivered as a single part; a caller that can
    // use an ungrouped mesh finds it in the lists.
    EXPECT_EQ(MeshGroup::ExtractMeshes(path, outV, outF, outM), model_ops::kGroupJsonError);
    ASSERT_EQ(outV.size(), 1u);
    EXPECT_EQ(outF[0].rows(), 24);
    EXPECT_EQ(outM.size(), 1u);
    EXPECT_EQ(outM[0], Translation(9, 9, 9));
  }
  // A file that cannot be read keeps the lists untouched.
  std::vector<Eigen::MatrixXd> outV(2);
  std::vector<Eigen::MatrixXi> outF(2);
  std::vector<Matrix4> outM;
  // Two empty entries serve as the marker here. Unlike bad group data, which replaces the lists
  // with the whole mesh, an unreadable file must leave the size at 2.
  EXPECT_NE(MeshGroup::ExtractMeshes(dir / "missing.slm", outV, outF, outM), 0);
  EXPECT_EQ(outV.size(), 2u);
}

TEST(MeshGroup, BakeCentresNegativePartsAndRefusesZeroColumns) {
  // Both cubes are centred on the origin, spanning -1 to 1 and -0.5 to 0.5. Wholly negative
  // placements expose a box maximum that starts from 0: x would then run from -15 to 0, with its
  // centre at -7.5 instead of -12.
  const Mesh a = Cube(2.0), b = Cube(1.0);
  // Both parts end up at negative coordinates only.
  std::vector<Matrix4> matrices = {Translation(-10, -20, -30), Translation(-14, -21, -30.5)};
  matrices[1].block<3, 3>(0, 0) *= 2.0;  // scaled: the unit cube becomes side 2
  std::vector<Eigen::MatrixXd> Vs = {a.V, b.V};
  const std::vector<Eigen::MatrixXi> Fs = {a.F, b.F};
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Matrix4 G;
  std::vector<std::int32_t> starts;
  ASSERT_EQ(MeshGroup::GroupMeshes(Vs, Fs, matrices, V, F, G, starts, true), 0);
  // Box of the placed parts: x [-15, -9], y [-22, -19], z [-31.5, -29]
  EXPECT_TRUE((G.block<3, 1>(0, 3).isApprox(Eigen::Vector3d(-12, -20.5, -30.25))));
  EXPECT_EQ(starts, (std::vector<std::int32_t>{0, 12}));
  // Group vertices = G^-1 * M * v.
  const Eigen::Vector4d v0(a.V(0, 0), a.V(0, 1), a.V(0, 2), 1.0);
  EXPECT_TRUE((G.inverse() * matrices[0] * v0).head<3>().isApprox(V.row(0).transpose()));
  // The unit cube scaled by 2 also has volume 8. The sign matters as much as the size, since
  // inward faces would count negative.
  EXPECT_NEAR(SignedVolume(V, F), 8.0 + 8.0, 1e-9);

  // A mirroring placement keeps the faces outward; a zero-length column is refused.
  std::vector<Matrix4> mirror = {Translation(0, 0, 0)};
  // A negative determinant turns triangles inside out, so without a change of corner order the
  // volume would come out as -8.
  mirror[0](0, 0) = -1;
  std::vector<Eigen::MatrixXd> one = {a.V};
  ASSERT_EQ(MeshGroup::GroupMeshes(one, {a.F}, mirror, V, F, G, starts, true), 0);
  EXPECT_NEAR(SignedVolume(V, F), 8.0, 1e-9);
  std::vector<Matrix4> flat = {Translation(0, 0, 0)};
  flat[0].col(1).setZero();
  // The list is refilled before each call, so no check depends on what an earlier bake did to it.
  one = {a.V};
  // Emptied on purpose: V still holds the mirrored cube, and the zero row count below shows that
  // the refused call wrote nothing to it.
  V.resize(0, 3);
  EXPECT_EQ(MeshGroup::GroupMeshes(one, {a.F}, flat, V, F, G, starts, true), -3);
  EXPECT_EQ(one[0], a.V);
  EXPECT_EQ(V.rows(), 0);
  // Without bake: identity group matrix, parts copied unchanged, matrices unread.
  one = {a.V};
  ASSERT_EQ(MeshGroup::GroupMeshes(one, {a.F}, {}, V, F, G, starts, false), 0);
  EXPECT_EQ(G, Matrix4::Identity());
  EXPECT_EQ(V, a.V);
}

TEST(GroupHandle, GroupThenUngroupWithMovedMatrix) {
  Scratch dir;
  const Mesh a = Cube(2.0), b = Cube(1.0);
  ASSERT_EQ(ModelConvert::WriteModel(dir / "a.stl", a.V, a.F, "", true, 0, 22, false), 0);
  ASSERT_EQ(ModelConvert::WriteModel(dir / "b.stl", b.V, b.F, "", true, 0, 22, false), 0);
  auto handle = std::make_shared<GroupHandle>();
  auto parts = std::make_shared<GroupHandle::GroupParams>();
  parts->files = {dir / "a.stl", dir / "b.stl"};
  parts->matrices = {Translation(10, 0, 0), Translation(14, 2, 0)};
  // Group writes to the path set here, so it has to be set before the call.
  handle->SetGroupFile(dir / "group.slm");
  auto group = handle->Group(parts);
  ASSERT_EQ(group->code, 0);
  // Placed box: x [9, 14.5], y [-1, 2.5], z [-1, 1]
  EXPECT_TRUE((group->matrix.block<3, 1>(0, 3).isApprox(Eigen::Vector3d(11.75, 0.75, 0))));
  // "To_vec" = (group matrix)^-1 * M
  std::vector<Eigen::MatrixXd> Vs;
  std::vector<Eigen::MatrixXi> Fs;
  std::vector<Matrix4> stored;
  ASSERT_EQ(MeshGroup::ExtractMeshes(dir / "group.slm", Vs, Fs, stored), 0);
  ASSERT_EQ(stored.size(), 2u);
  // Storing placements relative to the group is what lets the parts follow it later: whatever
  // matrix the group has then, multiplying by it gives the new placement.
  EXPECT_TRUE(stored[1].isApprox(group->matrix.inverse() * parts->matrices[1]));

  // The group moved by +5 in x since: every part moves with it.
  auto ungroup = std::make_shared<GroupHandle::UnGroupParams>();
  ungroup->path = dir / "group.slm";
  ungroup->matrix = group->matrix;
  // Adding to the translation column is the same as moving the group after its own placement. The
  // old group matrix cancels out, leaving 10 + 5 = 15 and 14 + 5 = 19 for the parts in x.
  ungroup->matrix(0, 3) += 5;
  // Output names are taken from the handle's own groupParams, not from the ungroup input: one name
  // per part, in part order.
  handle->groupParams->files = {dir / "a_out.slm", dir / "b_out.slm"};
  auto out = handle->Ungroup(ungroup);
  ASSERT_EQ(out->code, 0);
  ASSERT_EQ(out->matrices.size(), 2u);
  EXPECT_TRUE((out->matrices[0].block<3, 1>(0, 3).isApprox(Eigen::Vector3d(15, 0, 0), 1e-5)));
  EXPECT_TRUE((out->matrices[1].block<3, 1>(0, 3).isApprox(Eigen::Vector3d(19, 2, 0), 1e-5)));
  EXPECT_TRUE(fs::exists(dir / "a_out.slm"));
  EXPECT_TRUE(fs::exists(dir / "b_out.slm"));
  EXPECT_LT(out->vertices[1].cwiseAbs().maxCoeff(), 0.5 + 1e-5);  // recentred on its own box

  // Failures: no files, a missing group file, too few output names.
  auto none = std::make_shared<GroupHandle::GroupParams>();
  EXPECT_EQ(handle->Group(none)->code, -1);
  auto missing = std::make_shared<GroupHandle::UnGroupParams>();
  missing->path = dir / "missing.slm";
  missing->matrix = Matrix4::Identity();
  EXPECT_EQ(handle->Ungroup(missing)->code, -2);
  handle->groupParams->files = {dir / "only_one.slm"};
  // The same input succeeded above, so the single name for two parts is the one thing that can
  // fail. The count is checked before the first file is written, as the next line shows.
  EXPECT_EQ(handle->Ungroup(ungroup)->code, -3);
  EXPECT_FALSE(fs::exists(dir / "only_one.slm"));
  // A plain mesh file is no group: -751.
  auto plain = std::make_shared<GroupHandle::UnGroupParams>();
  plain->path = dir / "a.stl";
  plain->matrix = Matrix4::Identity();
  EXPECT_EQ(handle->ExtractMeshes(plain)->code, -751);
}

TEST(GroupHandle, OperateInGroupWithStubOperation) {
  Scratch dir;
  const Mesh a = Cube(2.0), b = Cube(1.0, {4, 0, 0});
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  ASSERT_EQ(MeshGroup::GroupAndSave({a.V, b.V}, {a.F, b.F}, V, F, {Matrix4::Identity(), Matrix4::Identity()},
                                    dir / "group.slm"),
            0);
  // The callback captures both counters by reference: calls shows how often it ran, and changing
  // result later changes what it returns.
  int calls = 0;
  int result = 0;
  // Builds a job that is valid for indices 0 and 1, with one template per index. The refusal cases
  // below each spoil one thing in it.
  auto make_job = [&](std::vector<std::int32_t> indices, const std::string& out) {
    auto job = std::make_shared<vx::group::PunchJobParam>();
    job->type = vx::group::kPunch;
    job->indices = std::move(indices);
    job->groupFile = dir / "group.slm";
    job->outFile = out;
    job->modelMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    job->templates.resize(job->indices.size());
    job->holePlugOffset = 0.25f;
    job->punch = [&](const Eigen::MatrixXd& pv, const Eigen::MatrixXi& pf, Eigen::MatrixXd& rv, Eigen::MatrixXi& rf,
                     std::vector<Eigen::MatrixXd>&, std::vector<Eigen::MatrixXi>&, const std::string&,
                     const std::vector<double>& model, const std::vector<std::vector<double>>&, std::vector<double>&,
                     bool, bool, float plug_offset, float) {
      ++calls;
      EXPECT_EQ(model.size(), 16u);
      EXPECT_EQ(plug_offset, 0.25f);
      rv = pv;
      rv.col(2).array() += 10;  // a visible change
      rf = pf;
      return result;
    };
    return job;
  };
  auto handle = std::make_shared<GroupHandle>();

  // Empty index list: the group is written unchanged.
  EXPECT_EQ(handle->OperateInGroup(make_job({}, dir / "same.slm"))->code, 0);
  EXPECT_EQ(calls, 0);
  std::vector<Eigen::MatrixXd> Vs;
  std::vector<Eigen::MatrixXi> Fs;
  std::vector<Matrix4> Ms;
  ASSERT_EQ(MeshGroup::ExtractMeshes(dir / "same.slm", Vs, Fs, Ms), 0);
  ASSERT_EQ(Vs.size(), 2u);

  // Part 1 operated on: only it moves.
  EXPECT_EQ(handle->OperateInGroup(make_job({1}, dir / "moved.slm"))->code, 0);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(MeshGroup::ExtractMeshes(dir / "moved.slm", Vs, Fs, Ms), 0);
  // Part 1 spans z from -0.5 to 0.5, and the callback lifts it by 10, hence 9.5. Part 0 keeps its
  // lower side at -1.
  EXPECT_NEAR(Vs[1].col(2).minCoeff(), 9.5, 1e-5);
  EXPECT_NEAR(Vs[0].col(2).minCoeff(), -1.0, 1e-5);

  // Refusals and failures write nothing.
  struct Case {
    const char* name;
    std::shared_ptr<vx::group::PunchJobParam> job;
    int code;
  };
  auto short_matrix = make_job({0}, dir / "x1.slm");
  short_matrix->modelMatrix.pop_back();
  auto few_templates = make_job({0, 1}, dir / "x2.slm");
  few_templates->templates.pop_back();
  // The group file does not exist either, so getting -3 rather than a read failure proves that the
  // index is checked first.
  auto negative_before_reading = make_job({-1}, dir / "x3.slm");
  negative_before_reading->groupFile = dir / "missing.slm";
  auto plain = make_job({0}, dir / "x5.slm");
  ASSERT_EQ(ModelConvert::WriteModel(dir / "plain.slm", a.V, a.F, "", true, 0, 22, true), 0);
  plain->groupFile = dir / "plain.slm";
  // Each job has an output name of its own, so a file left by one case could not be mistaken for
  // another's.
  const Case cases[] = {
      {"index not below the part count", make_job({2}, dir / "x0.slm"), -3},
      {"model matrix of 15", short_matrix, -3},
      {"fewer templates than indices", few_templates, -3},
      {"negative index, before reading", negative_before_reading, -3},
      {"no group data", plain, -751},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle->OperateInGroup(c.job)->code, c.code);
    EXPECT_FALSE(fs::exists(c.job->outFile));
  }
  result = -5;
  const int before = calls;
  // Both indices are valid, so a loop that carried on after the error would call the callback
  // twice.
  auto failing = make_job({0, 1}, dir / "failed.slm");
  EXPECT_EQ(handle->OperateInGroup(failing)->code, -5);
  EXPECT_EQ(calls, before + 1);  // stops at the first failure
  EXPECT_FALSE(fs::exists(dir / "failed.slm"));
}

// The file entry, headless picking, the pose from a normal, plug names and
// placement, and the translation of punch codes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/punchhole/punch_fixtures.h"
#include "tools/punchhole/ops/hole_pose.h"
#include "tools/punchhole/ops/hole_punch_handle.h"
#include "tools/punchhole/ops/punch_files.h"
#include "tools/punchhole/ops/punch_viewer.h"
#include "tools/tool_runner.h"

namespace {

using punch::PunchPickEvent;
using punch_fixtures::Mesh;

// Checks the punching entries from the pose maths up to whole files: poses from a normal, from a
// part's first face and from picked rays, the punched part and its plug read back from disk, and
// the names, stamps and status codes around them. A pose is 16 numbers by columns that scale, turn
// and place a template; the file and viewer entries punch with such poses and write the results.
// The last test covers how a request is checked and turned into templates with their poses.
TEST(HolePose, RotationFromNormal) {
  struct Case {
    Eigen::Vector3d n;
    Eigen::Vector3d zImage;
  };
  const Case cases[] = {{{0, 0, 1}, {0, 0, 1}}, {{0, 0, -1}, {0, 0, -1}}, {{1, 0, 0}, {1, 0, 0}}, {{0, 3, 0}, {0, 1, 0}}};
  for (const Case& c : cases) {
    const Eigen::Matrix3d R = punch::RotationFromZ(c.n);
    EXPECT_LT((R * Eigen::Vector3d::UnitZ() - c.zImage).norm(), 1e-12) << c.n.transpose();
    // A determinant of 1 rules out a mirrored frame, which could map z correctly too but would
    // turn the template's faces inside out.
    EXPECT_NEAR(R.determinant(), 1, 1e-12);
  }
  // Straight down: a half turn about x; straight up and zero: identity.
  EXPECT_LT((punch::RotationFromZ({0, 0, -1}) - Eigen::Vector3d(1, -1, -1).asDiagonal().toDenseMatrix()).norm(), 1e-12);
  EXPECT_EQ(punch::RotationFromZ({0, 0, 2}), Eigen::Matrix3d::Identity());
  EXPECT_EQ(punch::RotationFromZ({0, 0, 0}), Eigen::Matrix3d::Identity());
  // The template reaches holeDepth below the point and topExtension above.
  const auto pose = punch::HolePoseOnSurface({1, 2, 3}, {0, 0, 1}, 2.f, 3.f, 1.f);
  // The length is depth 3 plus extension 1, and the centre sits at z = 3 + (1 - 3) / 2 = 2, so the
  // template spans z from 0 to 4 around a surface at 3.
  EXPECT_EQ(pose, (std::vector<double>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, 1, 2, 2, 1}));
}

class PunchFilesTest : public ::testing::Test {
 protected:
  // The 16 sides have to agree with the PolygonArea(1, 16) in the tests, or their volume checks
  // fail.
  void SetUp() override {
    templatePath = dir / "cylinder.slm";
    ASSERT_TRUE(punch_fixtures::WriteMesh(templatePath, punch_fixtures::UnitCylinder(16)));
  }
  tool_runner::TempDir dir;
  std::string templatePath;
};

TEST_F(PunchFilesTest, FileEntry) {
  // The hole sits on the first face of the part as read, its axis along the
  // face's normal into the part, 3 deep.
  const std::string in = dir / "box.slm";
  ASSERT_TRUE(punch_fixtures::WriteMesh(in, punch_fixtures::Box({0, 0, 0}, {20, 20, 20})));
  ASSERT_EQ(punch::PunchHoleFiles(in, dir / "out.slm", dir / "plug.slm", templatePath, false, true, 2, 3, 0, 1),
            punch::PunchError::kOk);
  Eigen::MatrixXd V, V0;
  Eigen::MatrixXi F, F0;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(in, V0, F0, extras, true, false, true), 0);
  const Eigen::Vector3d a = V0.row(F0(0, 0)), b = V0.row(F0(0, 1)), c = V0.row(F0(0, 2));
  const Eigen::Vector3d n = (b - a).cross(c - a).normalized(), g = (a + b + c) / 3;
  ASSERT_EQ(ModelConvert::ReadModel(dir / "out.slm", V, F, extras, true, false, true), 0);
  const core::SolidCheck solid = punch_fixtures::WeldedSolid(V, F, 1e-5);
  EXPECT_TRUE(solid.IsSolid());
  // The box of 20³ = 8000 loses the sixteen-sided section over the depth of 3. The template is 4
  // long, but its 1 of extension lies outside the part and removes nothing.
  EXPECT_NEAR(8000 - solid.signedVolume, punch_fixtures::PolygonArea(1, 16) * 3, 1e-3);
  ASSERT_EQ(ModelConvert::ReadModel(dir / "plug.slm", V, F, extras, true, false, true), 0);
  const Eigen::VectorXd along = V * n;
  EXPECT_NEAR(along.maxCoeff() - along.minCoeff(), 3, 1e-4);
  // The plug's outer end is level with the face, so it keeps nothing of the extension. The cross
  // product below gives its distance from the axis through the face's centre.
  EXPECT_NEAR(along.maxCoeff(), g.dot(n), 1e-4);
  const Eigen::Vector3d centre = (V.colwise().maxCoeff() + V.colwise().minCoeff()).transpose() / 2;
  EXPECT_LT((centre - g).cross(n).norm(), 1e-4);

  // Refusals: oversized offset before any read, a first face without area.
  EXPECT_EQ(punch::PunchHoleFiles(dir / "none.slm", dir / "o.slm", "", templatePath, false, false, 2, 3, 2, 1),
            punch::PunchError::kPlugOffset);
  // A first face on three collinear points has no normal: no pose.
  model_ops::IglMesh collinear;
  collinear.V.resize(3, 3);
  collinear.V << 0, 0, 0, 1, 0, 0, 2, 0, 0;
  collinear.F.resize(1, 3);
  collinear.F << 0, 1, 2;
  // The 7 is a marker: a refusal must leave the caller's vector as it was.
  std::vector<double> pose = {7};
  EXPECT_FALSE(punch::FirstFacePose(collinear, 2, 3, 1, pose));
  EXPECT_EQ(pose, std::vector<double>{7});
  // Facing -z: a half turn about x, the template reaching 3 up into the part.
  collinear.V.row(2) << 0, 1, 0;
  collinear.F << 0, 2, 1;
  ASSERT_TRUE(punch::FirstFacePose(collinear, 2, 3, 1, pose));
  // The template runs from z = -1 outside to z = 3 inside, so its centre is at z = 1. The
  // temporary vector lives until the end of the full expression, long enough for the map on it.
  EXPECT_LT((Eigen::Map<const Eigen::VectorXd>(pose.data(), 16) -
             Eigen::Map<const Eigen::VectorXd>(std::vector<double>{2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -4, 0, 1.0 / 3, 1.0 / 3, 1, 1}.data(), 16))
                .norm(),
            1e-12);
}

TEST_F(PunchFilesTest, PickingEvents) {
  const Mesh box = punch_fixtures::Box({0, 0, 0}, {20, 20, 20});
  const model_ops::IglMesh model(box.V, box.F);
  const Mesh cyl = punch_fixtures::UnitCylinder(16);
  const model_ops::IglMesh tmpl(cyl.V, cyl.F);
  const auto click = [](double x, double y) {
    PunchPickEvent e;
    e.origin = {x, y, 50};
    e.direction = {0, 0, -1};
    return e;
  };
  const auto key = [](int code) {
    PunchPickEvent e;
    e.kind = PunchPickEvent::kKey;
    e.key = code;
    return e;
  };
  punch::PunchPicker picker(model, tmpl, 2, 3, true, 1);
  EXPECT_FALSE(picker.Click({50, 50, 50}, {0, 0, -1}));  // beside the model
  EXPECT_TRUE(picker.Key('D'));                          // D with only the model shown
  EXPECT_EQ(picker.meshSlots(), 1u);
  EXPECT_TRUE(picker.Click({5, 5, 50}, {0, 0, -1}));
  EXPECT_TRUE(picker.Click({15, 5, 50}, {0, 0, -1}));
  // Two picks and one 'd' leave the first: D takes back the latest pick, in upper or lower case.
  // With no pick it leaves the model's slot alone, as the D above shows.
  EXPECT_TRUE(picker.Key('d'));
  ASSERT_EQ(picker.poses().size(), 1u);
  EXPECT_EQ(picker.meshSlots(), 2u);
  // The top at 20 and the offset (1 - 3) / 2 give a centre at 19, and the length of 4 then reaches
  // down to 17, as the next check finds.
  EXPECT_EQ(picker.poses()[0], (std::vector<double>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, 5, 5, 19, 1}));
  EXPECT_NEAR(picker.templateSlots()[0].col(2).minCoeff(), 17, 1e-9);

  // Without the face normal the axis follows the view: a slanted ray gives a
  // slanted axis on the flat top.
  const Eigen::Vector3d slant = Eigen::Vector3d(1, 0, -1).normalized();
  // The ray starts 30 before (10, 10, 20) and so meets the middle of the top. The axis points back
  // along the ray, and the third column carries the length 4, so dividing by 4 leaves a unit
  // vector.
  const auto viewPoses = punch::get_punch_pose(model, tmpl, 2, 3, false, 1, {[&] {
                                                 PunchPickEvent e;
                                                 e.origin = Eigen::Vector3d(10, 10, 20) - 30 * slant;
                                                 e.direction = slant;
                                                 return e;
                                               }()});
  ASSERT_EQ(viewPoses.size(), 1u);
  EXPECT_NEAR(viewPoses[0][8] / 4, -slant.x(), 1e-9);
  EXPECT_NEAR(viewPoses[0][10] / 4, -slant.z(), 1e-9);

  // The viewer entry on the same events punches one hole and writes it;
  // without a pick it refuses with -11.
  const std::string in = dir / "box.slm";
  ASSERT_TRUE(punch_fixtures::WriteMesh(in, box));
  EXPECT_EQ(punch::PunchHoleViewer(in, dir / "v.slm", dir / "vp.slm", templatePath, false, true, 2, 3, 0, 1, true,
                                   {click(5, 5), click(15, 5), key('D')}),
            punch::PunchError::kOk);
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(dir / "v.slm", V, F, extras, true, false, true), 0);
  EXPECT_NEAR(8000 - punch_fixtures::WeldedSolid(V, F, 1e-5).signedVolume, punch_fixtures::PolygonArea(1, 16) * 3, 1e-3);
  EXPECT_TRUE(std::filesystem::exists(dir / "vp.slm"));
  EXPECT_EQ(punch::PunchHoleViewer(in, dir / "w.slm", "", templatePath, false, false, 2, 3, 0, 1, true, {key('D')}),
            punch::PunchError::kBadTransform);
}

TEST(PunchResults, PlugNamesCentringAndCodes) {
  EXPECT_EQ(PlugFileName("7", 0, 5), "hole_plug-7-number_0-since_5.slm");
  // The name keeps the stamp modulo 2^32, so 2^32 + 5 prints as 5.
  EXPECT_EQ(PlugFileName("7", 1, (std::int64_t{1} << 32) + 5), "hole_plug-7-number_1-since_5.slm");
  Eigen::MatrixXd V(2, 3);
  V << 2, 0, -3, 4, 1, -1;
  CenterPlugMesh(V);
  EXPECT_EQ(V, (Eigen::MatrixXd(2, 3) << -1, -0.5, -1, 1, 0.5, 1).finished());

  // Stamps rise within the process and step past names already on disk.
  tool_runner::TempDir dir;
  const std::int64_t a = TakePlugStamp(dir.path(), "7", 2);
  const std::int64_t b = TakePlugStamp(dir.path(), "7", 2);
  EXPECT_GT(b, a);
  // Stamp b + 1 is blocked by a name for the second plug alone, b + 2 by a hull file alone. Either
  // is enough, so the next stamp is at least b + 3.
  std::ofstream(dir / PlugFileName("7", 1, b + 1)) << "x";
  const std::string taken = PlugFileName("7", 0, b + 2);
  std::ofstream(dir / (taken.substr(0, taken.size() - 4) + "-hull.slm")) << "x";
  EXPECT_GE(TakePlugStamp(dir.path(), "7", 2), std::max<std::int64_t>(b + 3, a));

  // Every punch failure, and the codes a reader, writer or the group road passes on.
  using punch::PunchError;
  // PassOn carries a foreign code inside a PunchError: -1, -7 and -8 come out unchanged, while
  // -201 and -751 both become -70. A plug offset and a removed part share -73, so the status
  // cannot tell them apart.
  const std::pair<PunchError, int> codes[] = {{PunchError::kOk, 0},
                                              {PunchError::kNotReached, -72},
                                              {PunchError::kMissesPart, -71},
                                              {PunchError::kBadTransform, -12},
                                              {PunchError::kBooleanFailed, -54},
                                              {PunchError::kPlugOffset, -73},
                                              {PunchError::kPartRemoved, -73},
                                              {punch::PassOn(-1), -1},
                                              {punch::PassOn(-7), -7},
                                              {punch::PassOn(-8), -8},
                                              {punch::PassOn(-201), -70},
                                              {punch::PassOn(-751), -70}};
  for (const auto& [error, code] : codes) EXPECT_EQ(punch::ToStatus(error), code) << static_cast<int>(error);
}

}  // namespace

namespace {

TEST(PunchRequestChecks, CheckPunchFileTable) {
  tool_runner::TempDir dir;
  const std::string part = dir / "part.slm";
  // The content is no model, yet cases with this file are accepted: the check does not refuse an
  // existing input for what it holds.
  std::ofstream(part) << "x";
  using params::punch::OpModel;
  const OpModel plain{-1, {{"a.slm", {1}}, {"b.slm", {2}}}};
  const OpModel grouped{1, {{"c.slm", {3}}}};
  struct Case {
    const char* name;
    std::string input;
    params::MatrixRows rows;
    std::vector<OpModel> jobs;
    int code;  // 0: accepted
  };
  // Four equal rows make a singular matrix, and it passes: the table pins the shape of four rows
  // by four numbers, not the values.
  const params::MatrixRows four(4, std::vector<double>{1, 0, 0, 0});
  const Case cases[] = {
      {"missing input", dir / "none.slm", four, {plain}, -2},
      {"no matrix rows", part, {}, {plain}, -12},
      {"short row", part, {{1, 0, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {plain}, -12},
      {"no job", part, four, {}, -2},
      {"mixed indices", part, four, {plain, grouped}, -2},
      {"plain", part, four, {plain, plain}, 0},
      {"group", part, four, {grouped}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HolePunchHandle handle;
    handle.params = std::make_shared<params::punch::PunchParams>();
    handle.params->partInfo = std::make_shared<params::PartInfo>();
    handle.params->partInfo->inFilePath = c.input;
    handle.params->partInfo->adaptMatrix4 = c.rows;
    handle.params->opModels = c.jobs;
    const vtx::VtxErrorPtr error = handle.CheckPunchFile();
    if (c.code != 0) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, c.code);
      continue;
    }
    ASSERT_FALSE(error);
    EXPECT_EQ(handle.modelMatrix.size(), 16u);
    // A model index of 0 or more makes a group, -1 plain holes. One flag serves the whole request,
    // hence the refusal of mixed indices.
    EXPECT_EQ(handle.isGroupModel, c.jobs.front().modelIndex >= 0);
    ASSERT_EQ(handle.holeTemplates.size(), c.jobs.size());
    // Every hole's pose, and the template of the job's last hole.
    EXPECT_EQ(handle.holeTemplates[0].templatePath, c.jobs[0].subInfoList.back().subPath);
    // The plain job's two entries give two poses but one template, b.slm.
    EXPECT_EQ(handle.holeTemplates[0].poses.size(), c.jobs[0].subInfoList.size());
  }
}

}  // namespace

// The punch on meshes: the transform and offset checks, volumes and
// closedness of the punched part and the plugs, the frames they come back
// in, and the plug pieces.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

#include <tbb/global_control.h>

#include "tests/tools/punchhole/punch_fixtures.h"
#include "tools/punchhole/ops/punch_hole.h"
#include "tools/tool_runner.h"

namespace {

using punch::PunchError;
using punch_fixtures::Mesh;
using punch_fixtures::UprightPose;

constexpr int kSegments = 16;

class PunchHoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    templatePath = dir / "cylinder.slm";
    ASSERT_TRUE(punch_fixtures::WriteMesh(templatePath, punch_fixtures::UnitCylinder(kSegments)));
  }
  struct Run {
    punch::PunchError code = punch::PunchError::kOk;
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    std::vector<Eigen::MatrixXd> plugVs;
    std::vector<Eigen::MatrixXi> plugFs;
    std::vector<double> outMatrix;
  };
  Run Punch(const Mesh& part, const std::vector<std::vector<double>>& poses, bool through, bool plugs,
            float offset = 0, const std::vector<double>& model = punch_fixtures::Identity(), float top = 0) {
    Run r;
    r.code = punch::PunchHoleWithTemplates(part.V, part.F, r.V, r.F, r.plugVs, r.plugFs, templatePath, model, poses,
                                           r.outMatrix, through, plugs, offset, top);
    return r;
  }
  tool_runner::TempDir dir;
  std::string templatePath;
};

TEST_F(PunchHoleTest, TransformAndOffsetChecks) {
  const Mesh cube = punch_fixtures::Box({0, 0, 0}, {20, 20, 20});
  const auto good = UprightPose(2, 3, 1, {10, 10, 20});
  std::vector<double> twelve(punch_fixtures::Identity().begin(), punch_fixtures::Identity().begin() + 12);
  std::vector<double> fifteen(good.begin(), good.begin() + 15);
  struct Case {
    std::vector<double> model;
    std::vector<std::vector<double>> poses;
    float offset;
    std::optional<punch::PunchError> code;  // none: passes the checks (then fails reading the missing template)
  };
  const Case cases[] = {
      {twelve, {good}, 0, PunchError::kBadTransform},
      {punch_fixtures::Identity(), {}, 0, PunchError::kBadTransform},
      {punch_fixtures::Identity(), {good, fifteen}, 0, PunchError::kBadTransform},
      {punch_fixtures::Identity(), {good}, 1.99f, std::nullopt},
      {punch_fixtures::Identity(), {good}, 2.0f, PunchError::kPlugOffset},
      {punch_fixtures::Identity(), {good}, -2.0f, PunchError::kPlugOffset},
      {punch_fixtures::Identity(), {good}, -1.0f, PunchError::kPlugOffset},
      {punch_fixtures::Identity(), {good}, std::nanf(""), PunchError::kPlugOffset},
      // The third column (length 1) is not compared; only the first pose counts.
      {punch_fixtures::Identity(), {good, UprightPose(0.5, 0.5, 1, {0, 0, 0})}, 1.5f, std::nullopt},
  };
  for (const Case& c : cases) {
    Eigen::MatrixXd V = Eigen::MatrixXd::Constant(1, 3, 7.0), PV;
    Eigen::MatrixXi F = Eigen::MatrixXi::Constant(1, 3, 7), PF;
    std::vector<double> outMatrix = {42};
    const PunchError code = punch::PunchHole(cube.V, cube.F, V, F, PV, PF, dir / "missing.slm", c.model, c.poses,
                                             outMatrix, false, true, c.offset);
    if (!c.code) {
      EXPECT_NE(code, PunchError::kOk);
      EXPECT_NE(code, PunchError::kPlugOffset);
    } else {
      EXPECT_EQ(code, *c.code) << c.offset;
    }
    EXPECT_EQ(V(0, 0), 7.0);
    EXPECT_EQ(F(0, 0), 7);
    if (c.code == PunchError::kBadTransform) {
      EXPECT_EQ(outMatrix, std::vector<double>{42});
    } else {
      EXPECT_EQ(outMatrix, c.model);
    }
  }
}

TEST_F(PunchHoleTest, BlindHoleVolumeAndPlug) {
  // Hole radius 2, from z = 22 down to 18: 2 deep into the 20 mm cube.
  const Mesh cube = punch_fixtures::Box({0, 0, 0}, {20, 20, 20});
  const auto pose = UprightPose(4, 4, 4, {10, 10, 20});
  Run r = Punch(cube, {pose}, false, true, 0.5f);
  ASSERT_EQ(r.code, PunchError::kOk);
  const core::SolidCheck solid = punch_fixtures::WeldedSolid(r.V, r.F);
  EXPECT_TRUE(solid.IsSolid());
  EXPECT_NEAR(8000 - solid.signedVolume, punch_fixtures::PolygonArea(2, kSegments) * 2, 1e-6);
  EXPECT_EQ(r.outMatrix, punch_fixtures::Identity());
  // One plug, narrowed by the offset across the axis: radius 0.5 * (4 - 0.5).
  ASSERT_EQ(r.plugVs.size(), 1u);
  const core::SolidCheck plug = punch_fixtures::WeldedSolid(r.plugVs[0], r.plugFs[0]);
  EXPECT_TRUE(plug.IsSolid());
  EXPECT_NEAR(plug.signedVolume, punch_fixtures::PolygonArea(1.75, kSegments) * 2, 1e-6);
  EXPECT_NEAR(r.plugVs[0].col(2).maxCoeff(), 20, 1e-9);  // its top is the part's own surface

  // The top extension has no effect; without plugs the lists are cleared.
  Run s = Punch(cube, {pose}, false, false, 0.5f, punch_fixtures::Identity(), 10);
  ASSERT_EQ(s.code, PunchError::kOk);
  EXPECT_EQ(s.V, r.V);
  EXPECT_EQ(s.F, r.F);
  s.plugVs.resize(3);
  s.plugFs.resize(3);
  const Mesh part = punch_fixtures::Box({0, 0, 0}, {20, 20, 20});
  EXPECT_EQ(punch::PunchHoleWithTemplates(part.V, part.F, s.V, s.F, s.plugVs, s.plugFs, templatePath,
                                          punch_fixtures::Identity(), {pose}, s.outMatrix, false, false, 0.5f, 0),
            PunchError::kOk);
  EXPECT_TRUE(s.plugVs.empty());
}

TEST_F(PunchHoleTest, OverlappingPosesAndThroughHoleOverTwoWalls) {
  const Mesh cube = punch_fixtures::Box({0, 0, 0}, {20, 20, 20});
  Run one = Punch(cube, {UprightPose(4, 4, 4, {10, 10, 20})}, false, false);
  Run two = Punch(cube, {UprightPose(4, 4, 4, {10, 10, 20}), UprightPose(4, 4, 4, {11, 10, 20})}, false, false);
  ASSERT_EQ(one.code, PunchError::kOk);
  ASSERT_EQ(two.code, PunchError::kOk);
  const core::SolidCheck a = punch_fixtures::WeldedSolid(one.V, one.F), b = punch_fixtures::WeldedSolid(two.V, two.F);
  EXPECT_TRUE(b.IsSolid());
  // The union removes more than one hole and less than two.
  EXPECT_LT(b.signedVolume, a.signedVolume - 1);
  EXPECT_GT(b.signedVolume, 8000 - 2 * (8000 - a.signedVolume) + 1);

  // Two slabs, z in [-2, 0] and [-5, -3], punched through from z = 1 with
  // the template's bottom in the second slab: both are pierced and the plug
  // is two pieces, one per slab.
  const Mesh slabs =
      punch_fixtures::Join(punch_fixtures::Box({-10, -10, -2}, {10, 10, 0}), punch_fixtures::Box({-10, -10, -5}, {10, 10, -3}));
  Run through = Punch(slabs, {UprightPose(2, 2, 5, {0, 0, -1.5})}, true, true);
  ASSERT_EQ(through.code, PunchError::kOk);
  EXPECT_TRUE(punch_fixtures::WeldedSolid(through.V, through.F).IsSolid());
  EXPECT_EQ(punch_fixtures::EulerCharacteristic(through.V, through.F), 0);  // two rings
  ASSERT_EQ(through.plugVs.size(), 2u);
  std::set<double> tops = {through.plugVs[0].col(2).maxCoeff(), through.plugVs[1].col(2).maxCoeff()};
  EXPECT_EQ(tops, (std::set<double>{-3, 0}));
  for (size_t k = 0; k < 2; ++k) EXPECT_TRUE(punch_fixtures::WeldedSolid(through.plugVs[k], through.plugFs[k]).IsSolid());
}

// The hole and the plug are cut side by side, each Boolean spread over the
// threads: a round part punched through by two holes, one of them tilted,
// with plugs, gives the same bytes on one thread as on four and sixteen.
TEST_F(PunchHoleTest, SameResultAtAnyThreadCount) {
  Mesh ball = model_ops_test::Sphere(10.0, 3, {0.3, -0.2, 0.1});
  std::vector<double> tilted = UprightPose(3, 3, 30, {-3, 2, 8});
  const double c = std::cos(0.3), s = std::sin(0.3);
  for (int i = 0; i < 3; ++i) {
    const double y = tilted[4 * i + 1], z = tilted[4 * i + 2];
    tilted[4 * i + 1] = c * y - s * z;
    tilted[4 * i + 2] = s * y + c * z;
  }
  const std::vector<std::vector<double>> poses = {UprightPose(4, 4, 30, {4, 1, 8}), tilted};
  auto run = [&](std::size_t threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return Punch(ball, poses, true, true, 0.3f);
  };
  const Run one = run(1);
  ASSERT_EQ(one.code, PunchError::kOk);
  ASSERT_EQ(one.plugVs.size(), 2u);
  EXPECT_TRUE(punch_fixtures::WeldedSolid(one.V, one.F).IsSolid());
  for (std::size_t threads : {4, 16}) {
    const Run many = run(threads);
    ASSERT_EQ(many.code, PunchError::kOk);
    EXPECT_TRUE(many.V.rows() == one.V.rows() &&
                std::memcmp(many.V.data(), one.V.data(), sizeof(double) * one.V.size()) == 0)
        << threads;
    EXPECT_EQ(many.F, one.F) << threads;
    ASSERT_EQ(many.plugVs.size(), one.plugVs.size());
    for (std::size_t k = 0; k < one.plugVs.size(); ++k) {
      EXPECT_TRUE(many.plugVs[k] == one.plugVs[k]) << threads;
      EXPECT_EQ(many.plugFs[k], one.plugFs[k]) << threads;
    }
  }
}

TEST_F(PunchHoleTest, FramesOfPartAndPlug) {
  // Placement: 90 degrees about z, scale 2, shift (10, 0, 0); the part box
  // [0, 5]^3 lands on x in [0, 10], y in [0, 10], z in [0, 10].
  const std::vector<double> placed = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
  // A mirrored placement as well: its faces must stay outward.
  const std::vector<double> mirrored = {-2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
  const Mesh part = punch_fixtures::Box({0, 0, 0}, {5, 5, 5});
  for (const auto& model : {placed, mirrored}) {
    Run r = Punch(part, {UprightPose(2, 2, 4, {5, 5, 10})}, false, true, 0, model);
    ASSERT_EQ(r.code, PunchError::kOk);
    const core::SolidCheck solid = punch_fixtures::WeldedSolid(r.V, r.F);
    EXPECT_TRUE(solid.IsSolid());
    // Part frame: 125 minus the hole (radius 1, depth 2 in platform units) / 8.
    EXPECT_NEAR(solid.signedVolume, 125 - punch_fixtures::PolygonArea(1, kSegments) * 2 / 8, 1e-6);
    // The untouched corners are the input's.
    int corners = 0;
    for (Eigen::Index i = 0; i < r.V.rows(); ++i)
      for (Eigen::Index k = 0; k < part.V.rows(); ++k) corners += (r.V.row(i) - part.V.row(k)).norm() < 1e-9;
    EXPECT_GE(corners, 8);
    // The plug in the platform frame around the hole axis.
    ASSERT_EQ(r.plugVs.size(), 1u);
    EXPECT_NEAR(r.plugVs[0].col(0).maxCoeff() + r.plugVs[0].col(0).minCoeff(), 10, 1e-6);
    EXPECT_NEAR(r.plugVs[0].col(2).minCoeff(), 8, 1e-6);
    EXPECT_NEAR(r.plugVs[0].col(2).maxCoeff(), 10, 1e-6);
  }
}

}  // namespace

namespace {

TEST_F(PunchHoleTest, PlugRimOnFaceDiagonal) {
  // 32 segments: the plug's 45-degree side edges pass exactly through the
  // diagonal edge of the cube's top face; the punch still delivers solids of
  // the right volumes.
  const std::string t32 = dir / "cylinder32.slm";
  ASSERT_TRUE(punch_fixtures::WriteMesh(t32, punch_fixtures::UnitCylinder(32)));
  const Mesh cube = punch_fixtures::Box({0, 0, 0}, {20, 20, 20});
  Run r;
  r.code = punch::PunchHoleWithTemplates(cube.V, cube.F, r.V, r.F, r.plugVs, r.plugFs, t32, punch_fixtures::Identity(),
                                         {UprightPose(4, 4, 4, {10, 10, 20})}, r.outMatrix, false, true, 0.5f, 0);
  ASSERT_EQ(r.code, PunchError::kOk);
  const core::SolidCheck part = punch_fixtures::WeldedSolid(r.V, r.F);
  EXPECT_TRUE(part.IsSolid());
  EXPECT_NEAR(8000 - part.signedVolume, punch_fixtures::PolygonArea(2, 32) * 2, 1e-6);
  ASSERT_EQ(r.plugVs.size(), 1u);
  const core::SolidCheck plug = punch_fixtures::WeldedSolid(r.plugVs[0], r.plugFs[0]);
  EXPECT_TRUE(plug.IsSolid());
  EXPECT_NEAR(plug.signedVolume, punch_fixtures::PolygonArea(1.75, 32) * 2, 1e-6);
}

}  // namespace

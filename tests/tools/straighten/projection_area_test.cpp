// The projection area factor: silhouettes on the GPU and the CPU against the
// exact area of the projected box, and a part far from the origin.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "pose_fixtures.h"
#include "tools/straighten/pose/multi_factor_pose_core.h"
#include "tools/straighten/pose/pose_matrix.h"
#include "tools/straighten/pose/projection_area.h"

namespace {

using namespace straighten_pose;

// Vertices are added in row order, so the face rows can be used as indices unchanged.
core::Mesh ToMesh(const pose_fixtures::Model& m) {
  core::Mesh mesh;
  for (Eigen::Index r = 0; r < m.V.rows(); ++r) mesh.AddVertex(m.V(r, 0), m.V(r, 1), m.V(r, 2));
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) mesh.AddFace(m.F(f, 0), m.F(f, 1), m.F(f, 2));
  return mesh;
}

TEST(ProjectionArea, GpuAndCpuAgreeWithTheExactSilhouetteWithinOnePixelRing) {
  const pose_fixtures::Model box = pose_fixtures::Box({-12, -7, -3}, {12, 7, 3});
  core::Mesh mesh = ToMesh(box);
  // Half the diagonal of the box, sqrt(202) = 14.2. A sphere of this radius holds the box in any
  // rotation, so one image size serves all poses.
  const double radius = std::sqrt(12.0 * 12 + 7 * 7 + 3 * 3);
  const double cell = 2 * radius / kProjectionImageSide;
  std::vector<Eigen::Quaterniond> rotations;
  for (const auto& [i, j] : std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {3, 1}, {5, 7}, {2, 4}})
    rotations.push_back(CandidateRotation(i, j, 15));
  std::vector<double> cpu(rotations.size(), 0.0), gpu(rotations.size(), 0.0);
  // A negative entry on input marks a pose to skip. The slot has to come back as -1, and the
  // comparison below stops before it.
  cpu[4] = gpu[4] = -1;  // does not fit: neither drawn nor changed

  // The switch is shared by the whole process, so its former value is put back for the tests that
  // follow.
  const bool gpuWas = core::IsGpuEnabled();
  core::SetGpuEnabled(false);
  ASSERT_TRUE(ProjectionAreas(mesh, radius, rotations, cpu));
  core::SetGpuEnabled(true);
  ASSERT_TRUE(ProjectionAreas(mesh, radius, rotations, gpu));
  core::SetGpuEnabled(gpuWas);

  EXPECT_EQ(cpu[4], -1);
  EXPECT_EQ(gpu[4], -1);
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<Eigen::Vector2d> projected;
    const Eigen::Matrix3d R = rotations[k].toRotationMatrix();
    // The view is along z, so dropping z projects a vertex. The box is convex, which makes the
    // hull of its projected corners the exact silhouette.
    for (Eigen::Index r = 0; r < box.V.rows(); ++r) projected.push_back((R * box.V.row(r).transpose()).head<2>());
    const auto [exact, perimeter] = pose_fixtures::HullAreaPerimeter(projected);
    // Pixels can be wrong only where the outline crosses them, so the allowed error grows with the
    // perimeter. Unturned, the box has area 24 * 14 = 336 and perimeter 76, which allows 76 *
    // cell.
    const double ring = perimeter * cell;  // one pixel along the outline
    SCOPED_TRACE(k);
    EXPECT_NEAR(cpu[k], exact, ring);
    EXPECT_NEAR(gpu[k], exact, ring);
    EXPECT_NEAR(gpu[k], cpu[k], ring);
  }
  // A sphere radius of 0 measures nothing.
  std::vector<double> none = {0.0, -1.0};
  // Radius 0 would make the pixel size 0. The call still succeeds and leaves both entries as they
  // were.
  ASSERT_TRUE(ProjectionAreas(mesh, 0.0, {rotations[0], rotations[1]}, none));
  EXPECT_EQ(none, (std::vector<double>{0.0, -1.0}));
}

TEST(ProjectionArea, OpenPartsAndSharedDirections) {
  // A box without its top: open, so every face must be drawn.
  pose_fixtures::Model open = pose_fixtures::Box({-12, -7, -3}, {12, 7, 3});
  open.F.middleRows(2, 10) = open.F.bottomRows(10).eval();
  open.F.conservativeResize(10, 3);
  core::Mesh mesh = ToMesh(open);
  const double radius = std::sqrt(12.0 * 12 + 7 * 7 + 3 * 3);
  const double cell = 2 * radius / kProjectionImageSide;
  // Step 15: (i, j) and (12 - i, j + 12) look along the same direction.
  const std::vector<Eigen::Quaterniond> rotations = {CandidateRotation(0, 0, 15), CandidateRotation(12, 12, 15),
                                                     CandidateRotation(2, 3, 15), CandidateRotation(10, 15, 15)};
  std::vector<double> areas(rotations.size(), 0.0);
  const bool gpuWas = core::IsGpuEnabled();
  core::SetGpuEnabled(false);
  ASSERT_TRUE(ProjectionAreas(mesh, radius, rotations, areas));
  core::SetGpuEnabled(gpuWas);
  // Exact equality is meant. The second pose of each pair is the first one turned by 180 degrees
  // about z, which leaves the area unchanged, so a pair must get one and the same value.
  EXPECT_EQ(areas[1], areas[0]);
  EXPECT_EQ(areas[3], areas[2]);
  // Checking the first pose of each pair is enough, since the second was just found equal to it.
  for (std::size_t k = 0; k < rotations.size(); k += 2) {
    std::vector<Eigen::Vector2d> projected;
    const Eigen::Matrix3d R = rotations[k].toRotationMatrix();
    for (Eigen::Index r = 0; r < open.V.rows(); ++r) projected.push_back((R * open.V.row(r).transpose()).head<2>());
    // The hull is still the right measure for the open box: a line of sight through a convex box
    // meets its surface twice, so with one side gone the other crossing still fills the
    // silhouette. Leaving out faces that look away would open holes.
    const auto [exact, perimeter] = pose_fixtures::HullAreaPerimeter(projected);
    EXPECT_NEAR(areas[k], exact, perimeter * cell) << k;
  }
}

TEST(ProjectionArea, PartFarFromTheOriginMeasuresAsAtTheOrigin) {
  pose_fixtures::Model near = pose_fixtures::TShape();
  pose_fixtures::Model far = near;
  far.V.rowwise() += Eigen::RowVector3d(5000, -8000, 3000);
  const bool gpuWas = core::IsGpuEnabled();
  // Both runs use the CPU, so the position of the part is the one thing that differs between them.
  core::SetGpuEnabled(false);
  PoseEvaluation evaluations[2];
  PoseMatrix out[2];
  pose_fixtures::Model* models[2] = {&near, &far};
  for (int k = 0; k < 2; ++k) {
    ModelConvert::VertexMatrix HV(0, 3);
    ModelConvert::FaceMatrix HF(0, 3);
    std::array<double, 3> centre{};
    ASSERT_EQ(MultiFactorPoseCore(models[k]->V, models[k]->F, HV, HF, IdentityPose(), out[k], centre, {0, 0, 0}, 30,
                                  30, {0, 1, 0, 0}, &evaluations[k]),
              PoseError::kOk);
  }
  core::SetGpuEnabled(gpuWas);
  // The sphere holds the centred T: half its 40 x 10 x 40 box diagonal.
  EXPECT_NEAR(evaluations[0].radius, std::sqrt(20.0 * 20 + 5 * 5 + 20 * 20), 1e-9);
  EXPECT_NEAR(evaluations[1].radius, evaluations[0].radius, 1e-9);
  // The area of one pixel, not its side. The shift may tip a few outline pixels by rounding, so up
  // to 4 of them are allowed per pose.
  const double pixel = std::pow(2 * evaluations[0].radius / kProjectionImageSide, 2);
  for (std::size_t i = 0; i < evaluations[0].factors.size(); ++i) {
    EXPECT_NEAR(evaluations[1].factors[i][1], evaluations[0].factors[i][1], 4 * pixel) << i;
  }
  // Small differences in area must not change the decision: the part is turned the same way
  // wherever it lies.
  EXPECT_EQ(evaluations[1].chosen, evaluations[0].chosen);
}

}  // namespace

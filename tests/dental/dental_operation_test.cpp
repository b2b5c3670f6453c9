// Hollowing from the bottom, base fill rates, the cavity and base board.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/base/core_settings.h"
#include "ldni/voxel_object.h"
#include "core/mesh/mesh.h"
#include "core/test_meshes.h"
#include "dental/cavity_base_board.h"
#include "dental/dental_operation.h"
#include "ldni/solid_meshes.h"
#include "ldni/voxel_sets.h"
#include "core/mesh_checks.h"

namespace {

using mesh_checks::SignedVolume;
using mesh_checks::OpenEdges;

using namespace ldni_test;

TEST(DentalOperation, BaseFillRate) {
  LDNI none(3, 3, 3);
  double rate = 0.5;
  EXPECT_FALSE(CheckBaseFillRate(none, 1, rate));
  EXPECT_TRUE(std::isnan(rate));
  LDNI l = FromVoxels(2, 1, 5, {{0, 0, 0}, {1, 0, 3}});
  rate = 0.5;
  EXPECT_FALSE(CheckBaseFillRate(l, 1, rate));  // exactly 0.5 again
  EXPECT_EQ(rate, 0.5);
  rate = 0.2;
  EXPECT_TRUE(CheckBaseFillRate(l, 3, rate));
  EXPECT_EQ(rate, 1.0);
}

// A 6 x 6 block, 4 high, under a pyramid roof with its apex at 6: the flat
// bottom is its largest flat region.
core::Mesh RoofedBlock() {
  core::Mesh m;
  const double xy[4][2] = {{0, 0}, {6, 0}, {6, 6}, {0, 6}};
  for (const auto& p : xy) m.AddVertex(p[0], p[1], 0);
  for (const auto& p : xy) m.AddVertex(p[0], p[1], 4);
  m.AddVertex(3, 3, 6);
  test_meshes::AddFaces(m, {0, 2, 1, 0, 3, 2, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7,
                            4, 5, 8, 5, 6, 8, 6, 7, 8, 7, 4, 8});
  return m;
}

TEST(DentalOperation, HollowFromBottomSurfaceOpensTheBase) {
  core::SetGpuEnabled(false);
  const core::Mesh model = RoofedBlock();
  ASSERT_NEAR(SignedVolume(model), 144.0 + 24.0, 1e-9);
  core::Mesh out;
  ASSERT_TRUE(DentalOperation::HollowFromBottomSurface3(model, out, false, false, false, 1.0, 0.1));
  EXPECT_EQ(OpenEdges(out), 0);
  const double volume = SignedVolume(out);
  EXPECT_GT(volume, 0.0);
  // A cavity of about 4 x 4 x 3 (and a little under the roof) is gone.
  EXPECT_LT(volume, 168.0 - 40.0);
  EXPECT_GT(volume, 168.0 - 80.0);
}

// A dome-topped cylinder (radius 4, wall height 3, 48 sides) on z = 0: a
// round outline, where the sewing runs along curved rims.
core::Mesh DomedCylinder() {
  core::Mesh m;
  const int n = 48, rings = 6;
  const double r = 4, h = 3, pi = 3.14159265358979323846;
  m.AddVertex(0, 0, 0);
  for (int k = 0; k <= rings; ++k) {
    const double t = k == 0 ? 0 : (k - 1) * (pi / 2) / rings;
    const double z = k == 0 ? 0 : h + r * std::sin(t), rr = k == 0 ? r : r * std::cos(t);
    for (int i = 0; i < n; ++i) m.AddVertex(rr * std::cos(2 * pi * i / n) + 0.013, rr * std::sin(2 * pi * i / n) + 0.007, z);
  }
  const int top = static_cast<int>(m.GetVertexCount());
  m.AddVertex(0.013, 0.007, h + r);
  auto ring = [&](int k, int i) { return 1 + k * n + (i % n); };
  for (int i = 0; i < n; ++i) m.AddFace(0, ring(0, i + 1), ring(0, i));
  for (int k = 0; k < rings; ++k)
    for (int i = 0; i < n; ++i) {
      m.AddFace(ring(k, i), ring(k, i + 1), ring(k + 1, i + 1));
      m.AddFace(ring(k, i), ring(k + 1, i + 1), ring(k + 1, i));
    }
  for (int i = 0; i < n; ++i) m.AddFace(ring(rings, i), ring(rings, i + 1), top);
  return m;
}

TEST(DentalOperation, HollowFromBottomSurfaceSewsRoundRims) {
  core::SetGpuEnabled(false);
  const core::Mesh model = DomedCylinder();
  ASSERT_EQ(OpenEdges(model), 0);
  for (double voxel : {0.1, 0.07}) {
    core::Mesh out;
    ASSERT_TRUE(DentalOperation::HollowFromBottomSurface3(model, out, false, false, false, 1.0, voxel)) << voxel;
    EXPECT_EQ(OpenEdges(out), 0) << voxel;
    EXPECT_LT(SignedVolume(out), SignedVolume(model) * 0.7) << voxel;
    EXPECT_GT(SignedVolume(out), 0.0) << voxel;
    ASSERT_TRUE(DentalOperation::HollowFromBottomSurface3(model, out, true, false, false, 1.0, voxel)) << voxel;
    EXPECT_EQ(OpenEdges(out), 0) << "sewn base " << voxel;
  }
}

// A crown: a cusped ball with no flat bottom, so the base finder can only
// offer faces on its sides.
core::Mesh Crown() {
  core::Mesh m = solid_meshes::Sphere({0, 0, 0}, 4.0, 64, 48);
  for (auto& v : m.GetVertices()) {
    const double r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const double theta = std::atan2(v.y, v.x), phi = std::acos(v.z / r);
    v = v * (1.0 + 0.12 * std::sin(4 * theta) * std::sin(3 * phi) * (v.z > 0 ? 1.0 : 0.3));
  }
  m.UpdateBoundingBox(true);
  return m;
}

// Hollowing from the bottom refuses a model it cannot hollow soundly and
// leaves the output untouched: no base at the bottom layer, no closed solid,
// or sizes that place no voxel or sphere.
TEST(DentalOperation, HollowFromBottomSurfaceRefusals) {
  core::SetGpuEnabled(false);
  const core::Mesh block = RoofedBlock();
  core::Mesh open = block;
  open.GetFaces().resize(open.GetFaces().size() - 3);
  core::Mesh triangle;
  triangle.AddVertex(0, 0, 0);
  triangle.AddVertex(1, 0, 0);
  triangle.AddVertex(0, 1, 0);
  triangle.AddFace(0, 1, 2);
  core::Mesh nanVertex = block;
  nanVertex.GetVertices()[8].z = std::nan("");
  const core::Mesh crown = Crown();
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    const core::Mesh* model;
    double wall, voxel;
  };
  const Case cases[] = {
      {"crown without a flat base", &crown, 1.0, 0.1},
      {"open mesh", &open, 1.0, 0.1},
      {"one triangle", &triangle, 0.1, 0.02},
      {"NaN vertex", &nanVertex, 1.0, 0.1},
      {"zero voxel", &block, 1.0, 0.0},
      {"negative voxel", &block, 1.0, -0.1},
      {"NaN wall", &block, nan, 0.1},
      {"infinite wall", &block, inf, 0.1},
      {"huge wall", &block, 1e9, 0.1},
  };
  for (const Case& c : cases) {
    core::Mesh out = test_meshes::UnitCube();
    EXPECT_FALSE(DentalOperation::HollowFromBottomSurface3(*c.model, out, false, false, false, c.wall, c.voxel))
        << c.name;
    EXPECT_EQ(out.GetFaceCount(), 12u) << c.name;
  }
}

TEST(DentalOperation, VoxelHollowFromBottom) {
  core::SetGpuEnabled(false);
  core::Mesh box = test_meshes::Box({0, 0, 0}, {4, 4, 3});
  core::VoxelObject object(&box, {0.1, 0.1, 0.1}, nullptr, nullptr, nullptr, core::Matrix4d(), 1, {1, 1, 1}, false, 1);
  ASSERT_NE(object.GetLDNI(), nullptr);
  const std::int64_t before = object.GetLDNI()->CountVoxels();
  // A fill rate that must exceed 1 never does: unchanged, still true.
  EXPECT_TRUE(DentalOperation::VoxelHollowFromBottom(object, 0.8, 1.0, 0.1, 1.0));
  EXPECT_EQ(object.GetLDNI()->CountVoxels(), before);
  EXPECT_TRUE(DentalOperation::VoxelHollowFromBottom(object, 0.8, 1.0, 0.1, 0.5));
  EXPECT_LT(object.GetLDNI()->CountVoxels(), before);
}

TEST(DentalOperation, VoxelSupportFreeHollowFromBottom) {
  core::SetGpuEnabled(false);
  core::Mesh box = test_meshes::Box({0, 0, 0}, {4, 4, 3});
  core::VoxelObject object(&box, {0.1, 0.1, 0.1}, nullptr, nullptr, nullptr, core::Matrix4d(), 1, {1, 1, 1}, false, 1);
  ASSERT_NE(object.GetLDNI(), nullptr);
  const std::int64_t before = object.GetLDNI()->CountVoxels();
  ASSERT_TRUE(DentalOperation::VoxelSupportFreeHollowFromBottom(object, 0.8, 1.0, 0.3, 0.0));
  EXPECT_LT(object.GetLDNI()->CountVoxels(), before);
  // A non-positive wall thickness is refused, and the refusal is a failure.
  EXPECT_FALSE(DentalOperation::VoxelSupportFreeHollowFromBottom(object, 0.0, 1.0, 0.3, 0.0));
}

TEST(CavityBaseBoard, CavityBoardAndAssembly) {
  core::SetGpuEnabled(false);
  const core::Mesh model = test_meshes::Box({0, 0, 0}, {10, 10, 4});
  core::Mesh cavity, board;
  LDNIOffsetParams params;
  params.voxelSize = {0.2, 0.2, 0.2};
  EXPECT_FALSE(GetCavityAndBaseBoard(model, cavity, board, params, 1.0, 1.0, 1.0, 0.1));  // interval below a voxel
  EXPECT_EQ(params.distance, -1.0);
  ASSERT_TRUE(GetCavityAndBaseBoard(model, cavity, board, params, 1.0, 1.0, 1.0, 3.0));
  EXPECT_GT(cavity.GetFaceCount(), 0u);
  EXPECT_GT(board.GetFaceCount(), 0u);
  // The cavity reaches below the model's base; the board's holes give it more
  // surface than a plain plate.
  cavity.UpdateBoundingBox(true);
  EXPECT_LT(cavity.GetBoundingBox().min.z, 0.0);
  EXPECT_GT(OpenEdges(board) + static_cast<int>(board.GetFaceCount()), 12);

  core::Mesh result;
  EXPECT_FALSE(AssembleHollowModelAtAngle(model, cavity, board, params.voxelSize, 5.0, 1.6, &result));
  ASSERT_TRUE(AssembleHollowModelAtAngle(model, cavity, board, params.voxelSize, 5.0, 0.0, &result));
  EXPECT_GT(result.GetFaceCount(), 0u);
  EXPECT_LT(SignedVolume(result), 400.0);
  EXPECT_EQ(model.GetVertices()[6].z, 4.0);  // inputs untouched
}

// Models with no inside and sizes that size no voxel or sphere are refused
// before anything is allocated, with both outputs untouched.
TEST(CavityBaseBoard, RefusesNonSolidsAndUnusableSizes) {
  core::SetGpuEnabled(false);
  const core::Mesh box = test_meshes::Box({0, 0, 0}, {10, 10, 4});
  const core::Mesh open = test_meshes::OpenBox();
  core::Mesh nanVertex = box;
  nanVertex.GetVertices()[2].x = std::nan("");
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    const core::Mesh* model;
    double wall, voxel;
  };
  const Case cases[] = {{"open box", &open, 0.2, 0.1},     {"NaN vertex", &nanVertex, 1.0, 0.2},
                        {"NaN wall", &box, nan, 0.2},       {"infinite wall", &box, inf, 0.2},
                        {"huge wall", &box, 1e9, 0.2},      {"zero voxel", &box, 1.0, 0.0},
                        {"negative voxel", &box, 1.0, -0.2}, {"wall through the model", &box, 5.0, 0.2}};
  for (const Case& c : cases) {
    core::Mesh cavity = test_meshes::UnitCube(), board = test_meshes::UnitCube();
    LDNIOffsetParams params;
    params.voxelSize = {c.voxel, c.voxel, c.voxel};
    EXPECT_FALSE(GetCavityAndBaseBoard(*c.model, cavity, board, params, c.wall, 1.0, 1.0, 3.0)) << c.name;
    EXPECT_EQ(cavity.GetFaceCount(), 12u) << c.name;
    EXPECT_EQ(board.GetFaceCount(), 12u) << c.name;
  }
}

// The voxel-object entries fail, with the model unchanged, on walls that
// size no sphere.
TEST(DentalOperation, VoxelHollowingRefusesUnusableWalls) {
  core::SetGpuEnabled(false);
  core::Mesh box = test_meshes::Box({0, 0, 0}, {4, 4, 3});
  core::VoxelObject object(&box, {0.1, 0.1, 0.1}, nullptr, nullptr, nullptr, core::Matrix4d(), 1, {1, 1, 1}, false, 1);
  ASSERT_NE(object.GetLDNI(), nullptr);
  const std::int64_t before = object.GetLDNI()->CountVoxels();
  for (double wall : {std::nan(""), std::numeric_limits<double>::infinity(), 1e9}) {
    EXPECT_FALSE(DentalOperation::VoxelHollowFromBottom(object, wall, 1.0, 0.1, 0.5)) << wall;
    EXPECT_FALSE(DentalOperation::VoxelSupportFreeHollowFromBottom(object, wall, 1.0, 0.3, 0.0)) << wall;
    EXPECT_EQ(object.GetLDNI()->CountVoxels(), before) << wall;
  }
}

}  // namespace

// Region centroids and the coarse-to-fine region alignment.
#include <gtest/gtest.h>

#include <cmath>

#include "core/repair/region_alignment.h"
#include "core/test_meshes.h"

namespace {

TEST(RegionAlignment, CubeFaceCentresAndAlignment) {
  core::Mesh cube = test_meshes::Box({-1, -1, -1}, {1, 1, 1});
  std::vector<core::Vector3d> points;
  core::CollectRegionCentroids(cube, points, 1.0);
  ASSERT_EQ(points.size(), 6u);
  for (const auto& p : points) {
    EXPECT_NEAR(std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z), 1.0, 1e-12);
  }
  core::CollectRegionCentroids(cube, points, 4.0);  // each side has area exactly 4
  EXPECT_TRUE(points.empty());

  // A box moved by a small shift is carried back onto the original.
  core::Mesh target = test_meshes::Box({0, 0, 0}, {4, 3, 2});
  core::Mesh source = target;
  core::Matrix4d shift;
  shift.m[12] = 0.3;
  shift.m[13] = -0.2;
  source.Transform(shift);
  core::Matrix4d result;
  double error = -1;
  core::AlignMeshByRegions(result, target, source, false, &error, 0.5, 1e-9);
  const core::Vector3d moved = core::TransformPoint(result, source.GetVertices()[6]);
  EXPECT_NEAR(moved.x, 4.0, 1e-6);
  EXPECT_NEAR(moved.y, 3.0, 1e-6);
  EXPECT_NEAR(moved.z, 2.0, 1e-6);
}

}  // namespace

// The desk viewer's camera without a window: the ray under a window point.

#include <gtest/gtest.h>

#include <cmath>

#include "render/viewer/desk_viewer.h"

namespace {

// The default camera (eye (0, 0, 5) looking down -z, up +y, 45° vertical view
// angle) with a mesh spanning [0, 10] x [0, 6] x [0, 2]: the mesh is centred
// and scaled by 2 / 10. Window point (x, y), y up from the bottom.
TEST(DeskViewer, RayUnderAWindowPointFollowsTheDefaultCamera) {
  desk_viewer::Viewer viewer;
  Eigen::MatrixXd V(2, 3);
  V << 0, 0, 0, 10, 6, 2;
  viewer.AlignCamera(V);
  viewer.viewport = Eigen::Vector4f(0, 0, 1280, 800);
  viewer.UpdateMatrices();

  const double t = std::tan(M_PI / 8), aspect = 1280.0 / 800.0, scale = 0.2;
  const struct {
    double x, y;
  } points[] = {{640, 400}, {700, 440}, {10, 790}, {1279, 0}};
  for (const auto& p : points) {
    Eigen::Vector3d origin, direction;
    viewer.Unproject(p.x, p.y, origin, direction);
    // The ray through the eye and the pixel, in view space, back in model space.
    const Eigen::Vector3d eye = Eigen::Vector3d(0, 0, 5) / scale + Eigen::Vector3d(5, 3, 1);
    const Eigen::Vector3d toward((2 * p.x / 1280 - 1) * t * aspect, (2 * p.y / 800 - 1) * t, -1);
    EXPECT_LT((direction.normalized() - toward.normalized()).norm(), 1e-5) << p.x << ", " << p.y;
    // The origin lies on that ray, on the near plane (1 unit in front of the eye).
    const Eigen::Vector3d onRay = eye + toward / scale;
    EXPECT_LT((origin - onRay).norm(), 1e-3) << p.x << ", " << p.y;
  }
  // The normal matrix's third row points from the scene toward the camera.
  const Eigen::Vector3f back = viewer.NormalMatrix().block<1, 3>(2, 0).transpose().normalized();
  EXPECT_LT((back - Eigen::Vector3f(0, 0, 1)).norm(), 1e-6);
}

TEST(DeskViewer, SlotsAppendSelectAndErase) {
  desk_viewer::Viewer viewer;
  EXPECT_EQ(viewer.data.size(), 1u);
  EXPECT_EQ(viewer.Append(), 1u);
  EXPECT_EQ(viewer.Append(), 2u);
  EXPECT_EQ(viewer.selected, 2u);
  EXPECT_NE(viewer.data[1].id, viewer.data[2].id);
  EXPECT_TRUE(viewer.Erase(2));
  EXPECT_EQ(viewer.selected, 1u);
  EXPECT_FALSE(viewer.Erase(5));
  EXPECT_TRUE(viewer.Erase(1));
  EXPECT_FALSE(viewer.Erase(0));  // the last slot stays
  EXPECT_EQ(viewer.data.size(), 1u);
}

}  // namespace

// Panoramic depth image: size, the seam, saturation, tiny faces and the
// undrawable seam face.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "tools/straighten/head/head_panorama.h"

namespace straighten_head {
namespace {

cv::Mat Draw(const HeadVertices& V, const HeadFaces& F, bool* failed = nullptr) {
  cv::Mat depth = MakePanoramaImage();
  const bool f = RasterizeHeadPanorama(V, F, depth);
  if (failed) *failed = f;
  return depth;
}

int CoveredInColumn(const cv::Mat& depth, int column) { return cv::countNonZero(depth.col(column)); }

TEST(HeadPanorama, ImageSizeAndCornerMapping) {
  const cv::Mat depth = MakePanoramaImage();
  EXPECT_EQ(depth.cols, 629);
  EXPECT_EQ(depth.rows, 314);
  EXPECT_EQ(depth.type(), CV_16UC1);
  // +y is column 0 at the horizon; +x a quarter turn later; depth in thousandths.
  const PanoramaCorner y = ToPanorama(0, 2, 0), x = ToPanorama(3, 0, 0), down = ToPanorama(1, 0, -1e9);
  EXPECT_NEAR(y.u, 0, 1e-9);
  EXPECT_NEAR(y.v, M_PI / 2 / 0.01, 1e-9);
  EXPECT_NEAR(y.r, 2000, 1e-9);
  EXPECT_NEAR(x.u, M_PI / 2 / 0.01, 1e-9);
  EXPECT_NEAR(down.v, M_PI / 0.01, 1e-6);
}

TEST(HeadPanorama, AFaceAcrossTheSeamFillsBothBorderColumns) {
  const HeadVertices V = {{-2, 10, -2}, {2, 10, -2}, {0, 10, 2}};
  bool failed = true;
  const cv::Mat depth = Draw(V, {{0, 1, 2}}, &failed);
  EXPECT_FALSE(failed);
  EXPECT_GT(CoveredInColumn(depth, 0), 0);
  EXPECT_GT(CoveredInColumn(depth, 628), 0);
  EXPECT_EQ(CoveredInColumn(depth, 314), 0);
}

TEST(HeadPanorama, DepthSaturatesAndACoveredPixelNeverReadsZero) {
  struct Case {
    HeadVertices V;
    uint16_t expected;  // the largest value drawn
  };
  const Case cases[] = {
      {{{70, -5, -5}, {70, 5, -5}, {70, 0, 5}}, 65535},  // 70 units: 70000 would wrap to 4464
      {{{10, -1, -1}, {10, 1, -1}, {10, 0, 1}}, 10033},  // plain mean of the distances from the z axis
      // Just beside the z axis: the mean distance truncates to 0.
      {{{0.0005, 0, 0.01}, {0.00035355, -0.00035355, 1}, {0, -0.0005, 1}}, 1},
  };
  for (const Case& c : cases) {
    const cv::Mat depth = Draw(c.V, {{0, 1, 2}});
    double maxValue = 0;
    cv::minMaxLoc(depth, nullptr, &maxValue);
    EXPECT_EQ(maxValue, c.expected);
    EXPECT_GT(cv::countNonZero(depth), 0);
  }
}

TEST(HeadPanorama, FacesWithinOneColumnOrRowDrawNothing) {
  // Both span well under a pixel in one direction.
  const HeadVertices V = {{10, 0, -3}, {10, 0.002, -3}, {10, 0.001, 3}, {10, -3, 0}, {10, 3, 0}, {10, 0, 0.002}};
  const cv::Mat depth = Draw(V, {{0, 1, 2}, {3, 4, 5}});
  EXPECT_EQ(cv::countNonZero(depth), 0);
}

TEST(HeadPanorama, AnEdgeAlongOneMeridianIsNotASeamCrossing) {
  // The first two corners share a column; the midpoint of their edge lands an
  // ulp beside it, which must not send the face down the seam path.
  const HeadVertices V = {{2.628655519930259, -4.5529650100283314, 8.5065080835203997},
                          {1.4762090213846168, -2.5568690803695131, 9.5542256322023835},
                          {0.1457629936661462, -5.0295818061040354, 8.6418782683734197}};
  bool failed = true;
  const cv::Mat depth = Draw(V, {{0, 1, 2}}, &failed);
  EXPECT_FALSE(failed);
  EXPECT_GT(cv::countNonZero(depth), 0);
}

TEST(HeadPanorama, AFaceThatCannotBeSplitAtTheSeamFails) {
  // All corners lie right of the middle column while the edge from the first
  // to the second passes beside the z axis the short way.
  const HeadVertices V = {{0.0004, -10, 0}, {-0.0001, 10, 0}, {-0.0001, 10, 1}, {-2, 10, -2}, {2, 10, -2}, {0, 10, 2}};
  bool failed = false;
  const cv::Mat depth = Draw(V, {{0, 1, 2}, {3, 4, 5}}, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(cv::countNonZero(depth), 0);  // the faces after it are not drawn
}

}  // namespace
}  // namespace straighten_head

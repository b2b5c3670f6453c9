// Equirectangular depth image of a head seen from the origin: one column per
// step of azimuth, one row per step of polar angle from +z. Pixels that no face
// covers stay 0: they are the head's openings.
#pragma once

#include <opencv2/core/mat.hpp>

#include "tools/straighten/head/head_types.h"

namespace straighten_head {

constexpr double kPanoramaStep = 0.01;  // radians per pixel
constexpr int kPanoramaColumns = 629;   // ceil(2 pi / step)
constexpr int kPanoramaRows = 314;      // columns / 2

// Column u (azimuth from +y, clockwise seen from +z), row v (polar angle from
// +z) and depth r (distance from the z axis in thousandths of a model unit).
struct PanoramaCorner {
  double u;
  double v;
  double r;
};

PanoramaCorner ToPanorama(double x, double y, double z);

// An all-zero 16-bit image of panorama size.
cv::Mat MakePanoramaImage();

// Draws every face of F (rows of V) into `depth`, keeping the largest depth per
// pixel. A face crossing the seam at column 0 is drawn on both sides. Returns
// true on failure: a face whose vertices cannot be split across the seam (the
// faces after it are not drawn).
bool RasterizeHeadPanorama(const HeadVertices& V, const HeadFaces& F, cv::Mat& depth);

// Draws one triangle: pixels whose integer (column, row) lie in it or on its
// edges take the mean depth unless they already hold more. Depths saturate at
// 65535, and a covered pixel never reads 0 (0 marks an opening). Triangles
// spanning a single column or row after truncation draw nothing.
void RasterizePanoramaTriangle(cv::Mat& depth, const PanoramaCorner& a, const PanoramaCorner& b,
                               const PanoramaCorner& c);

}  // namespace straighten_head

// CA::CalculateQIndex: the per-layer index value of a layer image.
//
// The raw value q is the number of lit pixels (grey value 128 or more) of the
// image reduced by the scale in both axes; the result q x pixel size² / scale²
// is therefore the lit cross-section area of the layer in mm².
#pragma once

#include <cstdint>

namespace cv {
class Mat;
}

// liblayerkit is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace CA {

struct QIndexParam {
  double pixelSize = 0.0;  // mm per pixel of the full-resolution image
  // Steering values of the index; the lit-area index reads none of them.
  double user1 = 3.0;
  int32_t user2 = 50;
  double user3 = 0.8;
  double user4 = 0.2;
  double user5 = 2.0;
  double user6 = 0.667;
  double user7 = -0.2;
  double scale = 0.125;  // reduction of the image before counting, (0, 1]
  double pixelSizeY = 0.0;  // mm per pixel along y; 0: square pixels
};

// Sets `out` to q x pixelSize x pixelSizeY / scale² when q > 0, else 0;
// returns q > 0. An empty image, a scale outside (0, 1] or a pixel size that
// is not positive and finite give 0.
bool CalculateQIndex(const cv::Mat& grey, const QIndexParam& param, double& out);

}  // namespace CA

#pragma GCC visibility pop

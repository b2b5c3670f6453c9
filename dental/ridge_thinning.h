// The pixel-level pieces of the cavity roof shaping: splitting a component by
// a growth mask and thinning a component to the ridge from which its cavity
// grows downward.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "dental/layer_components.h"

// Keeps in the component the pixels set in the 8-bit mask ([x][y]); the
// others go, in order, to `outside`.
void SplitByMask(LayerComponent& component, const cv::Mat& mask, std::vector<PixelCode>& outside);

// Thins the component's pixels in two alternating sub-passes of fixed removal
// tables until nothing changes. `padded` is the label image with a one-pixel
// border (pixel (x, y) at [x + 1][y + 1]); removed pixels are cleared in it
// and listed in `removed`.
void ThinToRidge(LayerComponent& component, cv::Mat& padded, std::vector<PixelCode>& removed);

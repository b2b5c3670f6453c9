#include "libs/layer/q_index.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace CA {

bool CalculateQIndex(const cv::Mat& grey, const QIndexParam& param, double& out) {
  out = 0.0;
  if (grey.empty() || grey.type() != CV_8UC1) return false;
  const double sizeY = param.pixelSizeY > 0.0 ? param.pixelSizeY : param.pixelSize;
  if (!(param.scale > 0.0 && param.scale <= 1.0) || !(param.pixelSize > 0.0) || !std::isfinite(param.pixelSize) ||
      !std::isfinite(sizeY))
    return false;
  cv::Mat reduced;
  cv::resize(grey, reduced, cv::Size(), param.scale, param.scale, cv::INTER_AREA);
  if (reduced.empty()) return false;
  cv::Mat lit;
  cv::threshold(reduced, lit, 127, 255, cv::THRESH_BINARY);
  const double q = static_cast<double>(cv::countNonZero(lit));
  if (!(q > 0.0)) return false;
  out = q * param.pixelSize * sizeY / (param.scale * param.scale);
  return true;
}

}  // namespace CA

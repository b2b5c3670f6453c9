#include "libs/layer/q_index.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace CA {

namespace {

// Lit cells of the image reduced by an integer factor k (a power of two, both
// sides multiples of k). INTER_AREA then gives each cell the mean of its k x k
// block, rounded to nearest with ties to even (1/k² is exact in float), and
// the cell is lit (128 or more) exactly when 2 x sum >= 255 x k². Counted from
// the block sums directly, without the reduced image. -1 when the image does
// not fit those conditions.
double LitCellsOfWholeBlocks(const cv::Mat& grey, double scale) {
  const double inverse = 1.0 / scale;
  const int k = static_cast<int>(std::lround(inverse));
  if (std::fabs(inverse - k) > 1e-12 || k < 2 || k > 16 || (k & (k - 1)) != 0) return -1.0;
  if (grey.cols % k != 0 || grey.rows % k != 0) return -1.0;
  const long long threshold = 255LL * k * k;
  std::vector<uint16_t> columns(static_cast<size_t>(grey.cols));
  double lit = 0.0;
  for (int y0 = 0; y0 < grey.rows; y0 += k) {
    std::fill(columns.begin(), columns.end(), 0);
    for (int y = y0; y < y0 + k; ++y) {
      const unsigned char* row = grey.ptr<unsigned char>(y);
      for (int x = 0; x < grey.cols; ++x) columns[static_cast<size_t>(x)] += row[x];
    }
    for (int x0 = 0; x0 < grey.cols; x0 += k) {
      long long sum = 0;
      for (int x = x0; x < x0 + k; ++x) sum += columns[static_cast<size_t>(x)];
      if (2 * sum >= threshold) lit += 1.0;
    }
  }
  return lit;
}

}  // namespace

bool CalculateQIndex(const cv::Mat& grey, const QIndexParam& param, double& out) {
  out = 0.0;
  if (grey.empty() || grey.type() != CV_8UC1) return false;
  const double sizeY = param.pixelSizeY > 0.0 ? param.pixelSizeY : param.pixelSize;
  if (!(param.scale > 0.0 && param.scale <= 1.0) || !(param.pixelSize > 0.0) || !std::isfinite(param.pixelSize) ||
      !std::isfinite(sizeY))
    return false;
  double q = LitCellsOfWholeBlocks(grey, param.scale);
  if (q < 0.0) {
    cv::Mat reduced;
    cv::resize(grey, reduced, cv::Size(), param.scale, param.scale, cv::INTER_AREA);
    if (reduced.empty()) return false;
    cv::Mat lit;
    cv::threshold(reduced, lit, 127, 255, cv::THRESH_BINARY);
    q = static_cast<double>(cv::countNonZero(lit));
  }
  if (!(q > 0.0)) return false;
  out = q * param.pixelSize * sizeY / (param.scale * param.scale);
  return true;
}

}  // namespace CA

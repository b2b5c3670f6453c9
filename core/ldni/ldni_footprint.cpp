#include "core/ldni/ldni_footprint.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace core {

void ImageToMat(const Image& image, cv::Mat& matrix) {
  const int w = image.GetWidth(), h = image.GetHeight();
  if (matrix.rows != h || matrix.cols != w || matrix.type() != CV_8UC1) matrix = cv::Mat::zeros(h, w, CV_8UC1);
  if (w <= 0 || h <= 0 || !image.GetData()) return;
  if (image.GetChannels() == 1 && matrix.isContinuous()) {
    std::memcpy(matrix.data, image.GetData(), static_cast<std::size_t>(w) * h);
    return;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) matrix.at<unsigned char>(y, x) = *image.At(x, y);
}

void TopLevelContours(const std::vector<ContourLink>& hierarchy, std::vector<int>& out) {
  out.clear();
  if (hierarchy.empty()) return;
  // A malformed chain that loops back is cut at the first repeat.
  std::vector<bool> seen(hierarchy.size(), false);
  for (int i = 0; i >= 0 && static_cast<std::size_t>(i) < hierarchy.size() && !seen[static_cast<std::size_t>(i)];
       i = hierarchy[static_cast<std::size_t>(i)].next) {
    seen[static_cast<std::size_t>(i)] = true;
    out.push_back(i);
  }
}

bool HasLargeHole(const Image& image, double ratioLimit, double scale, double lengthLimit) {
  cv::Mat mat;
  ImageToMat(image, mat);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> links;
  if (mat.empty()) return false;
  cv::findContours(mat, contours, links, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) return false;
  std::vector<ContourLink> hierarchy(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) hierarchy[i] = {links[i][0], links[i][1], links[i][2], links[i][3]};
  std::vector<int> level0;
  TopLevelContours(hierarchy, level0);
  double total = 0.0;
  for (int i : level0) total += cv::contourArea(contours[static_cast<std::size_t>(i)]);
  double maxArea = 0.0, maxLength = 0.0;
  for (int i : level0) {
    for (int c = hierarchy[static_cast<std::size_t>(i)].firstChild; c >= 0; c = hierarchy[static_cast<std::size_t>(c)].next) {
      const auto& contour = contours[static_cast<std::size_t>(c)];
      maxArea = std::max(maxArea, cv::contourArea(contour));
      const cv::RotatedRect box = cv::minAreaRect(contour);
      maxLength = std::max(maxLength, std::max(box.size.width, box.size.height) * scale);
    }
  }
  if (maxLength > lengthLimit) return true;
  // An outline of zero area has no meaningful hole ratio.
  return total > 0.0 && maxArea / total > ratioLimit;
}

void FloodReachableRuns(RunSet& keep, const std::vector<const LDNI::RangeElement*>& seeds,
                        const RunAdjacency& adjacency) {
  keep.clear();
  std::vector<const LDNI::RangeElement*> stack(seeds.begin(), seeds.end());
  while (!stack.empty()) {
    const LDNI::RangeElement* run = stack.back();
    stack.pop_back();
    if (!keep.insert(run).second) continue;
    auto it = adjacency.find(run);
    if (it == adjacency.end()) continue;
    for (const LDNI::RangeElement* n : it->second)
      if (!keep.contains(n)) stack.push_back(n);
  }
}

void PruneUnreachedRuns(LDNI& ldni, const RunSet& keep, int baseLayer) {
  for (LDNI::RangeElement*& head : ldni.GetElements()) {
    LDNI::RangeElement** link = &head;
    while (LDNI::RangeElement* run = *link) {
      if (keep.contains(run)) {
        link = &run->next;
        continue;
      }
      if (baseLayer >= 1 && run->start == 0) {
        run->end = baseLayer - 1;
        link = &run->next;
        continue;
      }
      *link = run->next;
      LDNI::RangeElement::Free(run);
    }
  }
}

}  // namespace core

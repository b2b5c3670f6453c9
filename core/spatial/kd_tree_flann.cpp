/*
 * Build copies the points into a float matrix and trains the OpenCV index on it; both searches
 * then turn the query into a 1x3 float row and copy the matching result row into the caller's
 * vectors. All state sits in one Impl that Build replaces whole, and the built flag keeps searches
 * away from an index that was never trained.
 */
#include "core/spatial/kd_tree_flann.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/flann.hpp>

namespace core {

struct FlannIndex::Impl {
  // FLANN keeps pointers into the point matrix: it lives as long as the index.
  cv::Mat points;
  // Declared after points, so it is destroyed first, while the matrix it points into still exists.
  cv::flann::Index index;
  int count = 0;
  bool built = false;
};

FlannIndex::FlannIndex() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr can delete Impl only where the type is complete.
FlannIndex::~FlannIndex() = default;

int FlannIndex::GetPointCount() const { return impl_->count; }

void FlannIndex::Build(const std::vector<_Vector3<double>>& points, int trees) {
  impl_ = std::make_unique<Impl>();
  const int n = static_cast<int>(points.size());
  impl_->count = n;
  if (n == 0) return;  // FLANN cannot index an empty set; searches find nothing
  impl_->points.create(n, 3, CV_32F);
  for (int i = 0; i < n; ++i) {
    float* row = impl_->points.ptr<float>(i);
    row[0] = static_cast<float>(points[i].x);
    row[1] = static_cast<float>(points[i].y);
    row[2] = static_cast<float>(points[i].z);
  }
  impl_->index.build(impl_->points, cv::flann::KDTreeIndexParams(std::max(1, trees)),
                     cvflann::FLANN_DIST_L2);
  // Set last: if the index build throws, searches still see an unbuilt index.
  impl_->built = true;
}

int FlannIndex::RadiusSearch(const _Vector3<double>& q, std::vector<int32_t>& indices,
                             std::vector<double>& distances, int checks, double radius) const {
  if (!impl_->built) return 0;
  cv::Mat query = (cv::Mat_<float>(1, 3) << static_cast<float>(q.x), static_cast<float>(q.y),
                   static_cast<float>(q.z));
  cv::Mat idx, dst;
  // The result limit is the point count, so it cuts off no match. A radius of 4.0 reaches points
  // up to 2 units away.
  const int found = impl_->index.radiusSearch(query, idx, dst, radius, impl_->count,
                                              cv::flann::SearchParams(checks, 0, true));
  indices.clear();
  distances.clear();
  // Keeps the reads below inside the columns of idx.
  const int n = std::min(found, idx.cols);
  for (int i = 0; i < n; ++i) {
    indices.push_back(idx.at<int>(0, i));
    distances.push_back(static_cast<double>(dst.at<float>(0, i)));
  }
  return n;
}

void FlannIndex::KnnSearch(const _Vector3<double>& q, int k, std::vector<int32_t>& indices,
                           std::vector<double>& distances, int checks) const {
  indices.clear();
  distances.clear();
  if (!impl_->built || k <= 0) return;
  // Asking for 10 neighbours among 4 points becomes k = 4, so the copy loop reads four columns.
  k = std::min(k, impl_->count);
  cv::Mat query = (cv::Mat_<float>(1, 3) << static_cast<float>(q.x), static_cast<float>(q.y),
                   static_cast<float>(q.z));
  cv::Mat idx, dst;
  impl_->index.knnSearch(query, idx, dst, k, cv::flann::SearchParams(checks, 0, true));
  for (int i = 0; i < k; ++i) {
    indices.push_back(idx.at<int>(0, i));
    distances.push_back(static_cast<double>(dst.at<float>(0, i)));
  }
}

}  // namespace core

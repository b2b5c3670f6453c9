// core::FlannIndex: radius and k-nearest queries over 3D points through an
// OpenCV FLANN randomised k-d forest. Coordinates are indexed in single
// precision; distances are squared Euclidean (FLANN's L2), widened to double.
// The OpenCV index is private to the implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/vector.h"

namespace core {

class FlannIndex {
 public:
  FlannIndex();
  ~FlannIndex();
  FlannIndex(const FlannIndex&) = delete;
  FlannIndex& operator=(const FlannIndex&) = delete;

  // Builds a forest of `trees` randomised k-d trees over the points (replacing
  // any previous index).
  void Build(const std::vector<_Vector3<double>>& points, int trees);

  // Points with squared distance to q within `radius` (FLANN bounds squared
  // distances). Replaces both outputs; returns the count. 0, outputs untouched,
  // before a Build.
  int RadiusSearch(const _Vector3<double>& q, std::vector<int32_t>& indices,
                   std::vector<double>& distances, int checks, double radius) const;
  // The k nearest points, nearest first, with squared distances. Both outputs
  // are emptied first; fewer than k results when the index holds fewer points.
  void KnnSearch(const _Vector3<double>& q, int k, std::vector<int32_t>& indices,
                 std::vector<double>& distances, int checks) const;

  int GetPointCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace core

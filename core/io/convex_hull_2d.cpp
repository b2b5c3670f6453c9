#include "core/io/convex_hull_2d.h"

#include <algorithm>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

namespace core_io {

std::vector<int32_t> ConvexHull2D(const double* xy, std::size_t count) {
  using P2 = CGAL::Epick::Point_2;
  std::vector<std::pair<P2, int32_t>> points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) points.push_back({P2(xy[2 * i], xy[2 * i + 1]), static_cast<int32_t>(i)});
  // Lowest index first among equal points, so that the result does not
  // depend on which copy of a repeated point comes first.
  std::sort(points.begin(), points.end(), [](const auto& p, const auto& q) {
    return p.first < q.first || (p.first == q.first && p.second < q.second);
  });
  points.erase(std::unique(points.begin(), points.end(), [](const auto& p, const auto& q) { return p.first == q.first; }),
               points.end());
  std::vector<int32_t> corners;
  if (points.size() < 3) {
    for (const auto& p : points) corners.push_back(p.second);
    return corners;
  }
  // Lower chain left to right, then upper chain back; a point that makes no
  // left turn is popped, so collinear boundary points never stay.
  std::vector<std::size_t> hull(2 * points.size());
  std::size_t k = 0;
  auto leftTurn = [&](std::size_t a, std::size_t b, std::size_t c) {
    return CGAL::orientation(points[a].first, points[b].first, points[c].first) == CGAL::LEFT_TURN;
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && !leftTurn(hull[k - 2], hull[k - 1], i)) --k;
    hull[k++] = i;
  }
  for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && !leftTurn(hull[k - 2], hull[k - 1], i)) --k;
    hull[k++] = i;
  }
  hull.resize(k - 1);  // the last repeats the first
  corners.reserve(hull.size());
  for (const std::size_t h : hull) corners.push_back(points[h].second);
  return corners;
}

}  // namespace core_io

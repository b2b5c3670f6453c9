// Point set generation and thinning: Poisson disk sets, voxel averaging,
// lattices over face components and polyline resampling.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <random>
#include <set>

#include "printing/support/points/rect_lattice.h"
#include "printing/support/points/support_area.h"

namespace printing {

bool SupportArea::IsCloserThan(const Point3& a, const Point3& b, double r) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy < r * r;
}

bool SupportArea::IsValidPoissonSample(const Point3& c, const std::vector<std::vector<int32_t>>& grid,
                                       const PointList& samples, double W, double H, double r, double cell) {
  if (c.x < 0 || c.x > W || c.y < 0 || c.y > H) return false;
  if (grid.empty()) return true;
  const int gx = static_cast<int>(c.x / cell), gy = static_cast<int>(c.y / cell);
  const int cols = static_cast<int>(grid.size()), rows = static_cast<int>(grid[0].size());
  const int x0 = std::max(gx - 2, 0), x1 = std::min(gx + 2, cols - 1);
  const int y0 = std::max(gy - 2, 0), y1 = std::min(gy + 2, rows - 1);
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) {
      const int32_t i = grid[x][y];
      if (i >= 0 && IsCloserThan(c, samples[static_cast<std::size_t>(i)], r)) return false;
    }
  return true;
}

PointList SupportArea::PoissonDiskSampling(int k, double W, double H, double r) {
  PointList out;
  // A rectangle or distance that is not positive would make an empty or an
  // endless grid.
  if (!(r > 0.0) || !(W > 0.0) || !(H > 0.0) || !std::isfinite(W) || !std::isfinite(H) || !std::isfinite(r))
    return out;
  const double s = r / 1.4142135623730951;
  const double cols = std::ceil(W / s), rows = std::ceil(H / s);
  // The background grid costs one int per cell; refuse grids beyond 2^28 cells.
  if (cols * rows > 268435456.0) return out;
  std::vector<std::vector<int32_t>> grid(static_cast<std::size_t>(cols),
                                         std::vector<int32_t>(static_cast<std::size_t>(rows), -1));
  // The C library's generator, reseeded on every call, so that a call gives
  // the same points whatever was drawn before it. Nothing calls this from a
  // parallel loop, where a shared generator would make the draws interleave.
  std::srand(0);
  PointList active{Point3(W / 2, H / 2, 0)};
  while (!active.empty()) {
    const std::size_t index = static_cast<std::size_t>(std::rand()) % active.size();
    const Point3 p = active[index];
    bool accepted = false;
    for (int a = 0; a < k; ++a) {
      const double theta = static_cast<double>(std::rand() % 360) / 360.0 * 2 * 3.141592654;
      const double rho = static_cast<double>(std::rand() % 1000) / 1000.0 * r + r;
      const Point3 c(p.x + rho * std::sin(theta), p.y + rho * std::cos(theta), p.z);
      if (!IsValidPoissonSample(c, grid, out, W, H, r, s)) continue;
      // A point on the far edge may index one past the grid: it goes into
      // the last cell, which still lies within its 5 x 5 search window.
      const std::size_t gx = std::min(static_cast<std::size_t>(c.x / s), grid.size() - 1);
      const std::size_t gy = std::min(static_cast<std::size_t>(c.y / s), grid[0].size() - 1);
      grid[gx][gy] = static_cast<int32_t>(out.size());
      out.push_back(c);
      active.push_back(c);
      accepted = true;
      break;
    }
    if (!accepted) {
      active[index] = active.back();
      active.pop_back();
    }
  }
  return out;
}

void SupportArea::VoxelGridAverage(const int divisions[3], const PointList& points, PointList& out,
                                   std::vector<std::pair<int32_t, int32_t>>& pairs) {
  if (points.empty()) return;
  Point3 lo(1000000.0, 1000000.0, 1000000.0), hi(-1000000.0, -1000000.0, -1000000.0);
  for (const Point3& p : points) {
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    lo.z = std::min(lo.z, p.z);
    hi.x = std::max(hi.x, p.x);
    hi.y = std::max(hi.y, p.y);
    hi.z = std::max(hi.z, p.z);
  }
  // Cells per unit length; an axis without extent (or a division count that
  // is not positive) has one cell, scale 0.
  auto scale = [](double a, double b, int n) {
    const double g = 1.0 / ((b - a) / n);
    return (n > 0 && std::isfinite(g)) ? g : 0.0;
  };
  const double gx = scale(lo.x, hi.x, divisions[0]), gy = scale(lo.y, hi.y, divisions[1]),
               gz = scale(lo.z, hi.z, divisions[2]);
  const int64_t x0 = static_cast<int64_t>(std::floor(lo.x * gx)), y0 = static_cast<int64_t>(std::floor(lo.y * gy)),
                z0 = static_cast<int64_t>(std::floor(lo.z * gz));
  const int64_t cx = static_cast<int64_t>(std::floor(hi.x * gx)) - x0 + 1;
  const int64_t cy = static_cast<int64_t>(std::floor(hi.y * gy)) - y0 + 1;
  pairs.resize(points.size());
  std::vector<std::pair<int64_t, int32_t>> keyed(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point3& p = points[i];
    const int64_t ix = static_cast<int64_t>(std::floor(p.x * gx)) - x0;
    const int64_t iy = static_cast<int64_t>(std::floor(p.y * gy)) - y0;
    const int64_t iz = static_cast<int64_t>(std::floor(p.z * gz)) - z0;
    keyed[i] = {ix + (iy + iz * cy) * cx, static_cast<int32_t>(i)};
  }
  // Key then index: equal keys keep input order, so the means are reproducible.
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i)
    pairs[i] = {keyed[i].second, static_cast<int32_t>(keyed[i].first)};
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i;
    Point3 sum(0, 0, 0);
    while (j < keyed.size() && keyed[j].first == keyed[i].first) sum = sum + points[keyed[j++].second];
    out.push_back(sum / static_cast<double>(j - i));
    i = j;
  }
}

void SupportArea::ComponentLatticePoints(const IndexList& faces, std::vector<PointList>& points,
                                         std::vector<PointList>& normals, double gap) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  std::set<int> left;
  for (int f : faces)
    if (f >= 0 && static_cast<std::size_t>(f) < m.GetFaceCount()) left.insert(f);
  const double clearance = gap * 0.5;
  std::vector<int32_t> neighbours;
  while (!left.empty()) {
    IndexList component;
    std::deque<int> queue{*left.begin()};
    left.erase(left.begin());
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      component.push_back(f);
      m.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        auto it = left.find(g);
        if (it == left.end()) continue;
        left.erase(it);
        queue.push_back(g);
      }
    }
    double maxX = -1000000.0, minX = 1000000.0, maxY = -1000000.0, minY = 1000000.0;
    for (int f : component)
      for (int k = 0; k < 3; ++k) {
        const Point3& v = m.GetCorner(f, k);
        maxX = std::max(maxX, v.x);
        minX = std::min(minX, v.x);
        maxY = std::max(maxY, v.y);
        minY = std::min(minY, v.y);
      }
    RectLattice lattice;
    lattice.SetBounds(maxX, minX, maxY, minY);
    PointList list;
    lattice.SamplePoints(list, boundarySupportSpacing, internalSupportSpacing, clearance, boundaryOffset);
    normals.emplace_back(list.size(), Point3(0, 0, 0));
    points.push_back(std::move(list));
  }
}

void SupportArea::ResamplePolyline(const PointList& polyline, std::vector<PointList>& out, double spacing) {
  ResampleBoundaryChain({polyline}, out, spacing);
}

}  // namespace printing

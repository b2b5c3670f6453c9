// Enhancement face neighbourhoods: layer-window walks over the faces around a
// support source, and the drivers that pick the window height.
#include <deque>

#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

bool IsDownward(const core::Mesh& m, int f) {
  const auto& normals = m.GetFaceNormals();
  if (static_cast<std::size_t>(f) >= normals.size()) return false;
  return std::acos(-normals[f].z) * 180.0 / detail::kPi10 <= 89.0;
}

// The shared layer-count rule: grow while the walk succeeds and the set
// changes, else shrink to the largest window that works. Returns the faces of
// the chosen window (before the downward filter) and its height.
template <typename Walk>
void ChooseWindow(const core::Mesh& m, double h, double t, Walk walk, IndexList& faces, double& height) {
  IndexList E, saved;
  int L = detail::TruncInt(h / t);
  if (walk(L, E)) {
    saved = E;
    int unchanged = 0;
    while (true) {
      ++L;
      if (!walk(L, E)) break;
      if (E.size() == saved.size()) {
        if (unchanged > 9) break;
        ++unchanged;
      } else {
        unchanged = 0;
        bool above = false;
        for (int f : E) above = above || detail::FaceBottom(m, f) > h;
        if (above) break;
      }
      saved = E;
    }
    height = h;
  } else {
    int lo = 1;
    if (L >= 3) {
      // Binary search for the largest window that works; needs hi >= lo + 2.
      int hi = L, mid = (L + 1) / 2;
      do {
        const bool ok = walk(mid, E);
        saved = E;
        if (ok) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
      } while (lo + 1 != hi);
    }
    // L of 2 or less (a window of at most one layer failed): one 1-layer walk.
    if (walk(lo, E)) {
      saved = E;
      height = (lo - 1) * t;
    } else {
      height = 0.0;
      saved.clear();
    }
  }
  faces.clear();
  for (int f : saved)
    if (IsDownward(m, f)) faces.push_back(f);
}

// Distance in the xy plane from p to the edge ab (single precision, 100 when
// the foot falls exactly on an end).
double XYSegmentDistance(Point3 p, Point3 a, Point3 b) { return SupportArea::PointSegmentDistance(p, a, b, 1); }

}  // namespace

bool SupportArea::CollectFacesNearPoint(const Point3& point, const IndexList& starts, int layers,
                                        IndexList& result) const {
  result.clear();
  if (!mesh) return true;
  const core::Mesh& m = *mesh;
  auto& visited = detail::VisitMarks::Local(m.GetFaceCount());
  std::deque<int> queue;
  const double minZ = detail::SeedWalk(m, visited, starts, queue, result);
  const double t = layerThickness;
  const double z = point.z;
  const double lower = detail::TruncInt(z / t) * t - 0.001;
  const double upper = detail::TruncInt(layers + z / t) * t;
  return detail::WalkLayerWindow(m, visited, queue, lower, upper, minZ - 0.001, z + lowestPointEnhancementHeight,
                                 result);
}

bool SupportArea::FacesWithinHeight(IndexList& starts, int layers, IndexList& result) const {
  result.clear();
  if (!mesh) return false;
  const core::Mesh& m = *mesh;
  auto& visited = detail::VisitMarks::Local(m.GetFaceCount());
  std::deque<int> queue;
  double minZ = 1000000.0, maxZ = -1000000.0;
  for (int f : starts) {
    queue.push_back(f);
    visited.Set(f);
    result.push_back(f);
    minZ = std::min(minZ, detail::FaceBottom(m, f));
    maxZ = std::max(maxZ, detail::FaceTop(m, f));
  }
  const double t = layerThickness;
  const double window = layers * t;
  if (std::fabs(maxZ - minZ) >= window) {
    // The start region is as tall as the window: keep its lower part only.
    queue.clear();
    result.clear();
    for (int f : starts) visited.Clear(f);
    IndexList kept;
    for (int f : starts)
      if (detail::FaceTop(m, f) - minZ <= window) {
        kept.push_back(f);
        queue.push_back(f);
        visited.Set(f);
        result.push_back(f);
      }
    if (kept.empty()) return false;
    starts.swap(kept);
  }
  const double lower = detail::TruncInt(minZ / t) * t - 0.001;
  const double upper = detail::TruncInt((window + minZ) / t + 1.0) * t;
  return detail::WalkLayerWindow(m, visited, queue, lower, upper, minZ - 0.001,
                                 upper + lowestPointEnhancementHeight, result);
}

void SupportArea::EnhancementAdjacentFaces(SupportTrunk& trunk) const {
  trunk.enhancementFaces.clear();
  if (!mesh) return;
  ChooseWindow(
      *mesh, lowestPointEnhancementHeight, layerThickness,
      [&](int L, IndexList& E) { return CollectFacesNearPoint(trunk.topPoint, trunk.faces, L, E); },
      trunk.enhancementFaces, trunk.enhancementHeight);
  DebugWriteFaceList(trunk.faces, "Face");
  DebugWriteFaceList(trunk.enhancementFaces, "EnhancementAdjFaceIndex");
}

void SupportArea::EnhancementAdjacentFacesByAngle(HangingEdgeSupportTrunk& trunk) const {
  trunk.enhancementFaces.clear();
  if (!mesh || trunk.points.empty()) return;
  const Point3 ref = trunk.points.front();
  ChooseWindow(
      *mesh, lowestPointEnhancementHeight, layerThickness,
      [&](int L, IndexList& E) { return CollectFacesNearPoint(ref, trunk.faces, L, E); }, trunk.enhancementFaces,
      trunk.enhancementHeight);
}

void SupportArea::EnhancementHeightFaces(IndexList& starts, IndexList& result, double& height) const {
  result.clear();
  if (!mesh) return;
  ChooseWindow(
      *mesh, lowestPointEnhancementHeight, layerThickness,
      [&](int L, IndexList& E) { return FacesWithinHeight(starts, L, E); }, result, height);
}

namespace {

// Walks from the start faces over downward faces near the points: within the
// enhanced angle (and 89 degrees when `limit89`), bottom at most zm + h, top
// at least zm - h / 4, and an edge within r of a point in xy.
void RadiusWalk(const core::Mesh& m, const PointList& points, const IndexList& starts, double zm, double h,
                double r, double enhancedAngle, bool limit89, IndexList& result) {
  auto& visited = detail::VisitMarks::Local(m.GetFaceCount());
  std::deque<int> queue;
  for (int f : starts) {
    queue.push_back(f);
    visited.Set(f);
    result.push_back(f);
  }
  if (points.empty()) return;
  const auto& normals = m.GetFaceNormals();
  std::vector<int32_t> neighbours;
  while (!queue.empty()) {
    const int f = queue.front();
    queue.pop_front();
    m.GetFaceNeighbours(f, neighbours);
    for (int g : neighbours) {
      if (visited.Test(g)) continue;
      visited.Set(g);
      const double angle = std::acos(-normals[g].z) * 180.0 / detail::kPi10;
      if (!(angle <= enhancedAngle) || (limit89 && !(angle <= 89.0))) continue;
      if (!(detail::FaceBottom(m, g) <= zm + h) || !(detail::FaceTop(m, g) >= zm - 0.25 * h)) continue;
      bool near = false;
      for (int c = 0; c < 3 && !near; ++c)
        for (const Point3& p : points)
          if (r >= XYSegmentDistance(p, m.GetCorner(g, c), m.GetCorner(g, (c + 1) % 3))) {
            near = true;
            break;
          }
      if (!near) continue;
      queue.push_back(g);
      result.push_back(g);
    }
  }
}

}  // namespace

void SupportArea::CollectFacesWithinRadiusOfPoints(const PointList& points, const IndexList& starts,
                                                   IndexList& result) const {
  result.clear();
  if (!mesh) return;
  const double zm = points.empty() ? 0.0 : points[points.size() / 2].z;
  RadiusWalk(*mesh, points, starts, zm, lowestPointEnhancementHeight,
             concentricCirclesNum * lowestPointEnhancementSpacing, enhancedAngle, true, result);
}

void SupportArea::CollectFacesWithinRadius(const Point3& point, const IndexList& starts, IndexList& result) const {
  result.clear();
  if (!mesh) return;
  RadiusWalk(*mesh, PointList{point}, starts, point.z, lowestPointEnhancementHeight,
             concentricCirclesNum * lowestPointEnhancementSpacing, enhancedAngle, false, result);
}

}  // namespace printing

#include "tools/model_ops/repair/second_skins.h"

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/measure.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

#include "core/base/parallel.h"
#include "tools/model_ops/repair/inner_shell.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

// Whether every corner of the faces [begin, end) lies within `wall` of the
// faces in `tree`; `farthest` receives the largest distance met (when all do).
bool CornersWithin(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end, const FaceTree& tree,
                   double wall, double& farthest) {
  std::vector<SurfaceMesh::Vertex_index> corners;
  for (const FaceIndex* f = begin; f != end; ++f) {
    for (auto v : CGAL::vertices_around_face(mesh.halfedge(*f), mesh)) corners.push_back(v);
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  const double limit = wall * wall;
  std::atomic<bool> beyond{false};
  const double largest = core::ParallelReduce(
      corners.size(), 1024, 0.0,
      [&](size_t from, size_t to, double most) {
        for (size_t i = from; i < to && !beyond.load(std::memory_order_relaxed); ++i) {
          const double d = tree.squared_distance(mesh.point(corners[i]));
          if (!(d < limit)) {
            beyond = true;
            break;
          }
          most = std::max(most, d);
        }
        return most;
      },
      [](double a, double b) { return std::max(a, b); });
  if (beyond) return false;
  farthest = std::sqrt(largest);
  return true;
}

}  // namespace

std::vector<SecondSkin> FindSecondSkins(SurfaceMesh& mesh, const std::vector<char>& skip, double wall) {
  const ShellFaces shells = LabelShells(mesh);
  const size_t n = shells.count();
  std::vector<SecondSkin> skins;
  if (n < 2) return skins;
  auto first = [&](size_t k) { return shells.faces.data() + shells.offsets[k]; };
  auto last = [&](size_t k) { return shells.faces.data() + shells.offsets[k + 1]; };
  std::vector<CGAL::Bbox_3> box(n);
  std::vector<double> area(n, 0.0);
  core::ParallelFor(n, 1, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) {
      for (const FaceIndex* f = first(k); f != last(k); ++f) {
        box[k] += PMP::face_bbox(*f, mesh);
        area[k] += PMP::face_area(*f, mesh);
      }
    }
  });
  auto usable = [&](size_t k) {
    if (k < skip.size() && skip[k] != 0) return false;
    const CGAL::Bbox_3& b = box[k];
    const double dx = b.xmax() - b.xmin(), dy = b.ymax() - b.ymin(), dz = b.zmax() - b.zmin();
    return std::sqrt(dx * dx + dy * dy + dz * dz) >= 10.0 * wall;
  };
  // Two scans of one surface have boxes within a wall of each other on every side.
  auto boxesAgree = [&](size_t a, size_t b) {
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(box[a].min(i) - box[b].min(i)) >= wall || std::fabs(box[a].max(i) - box[b].max(i)) >= wall)
        return false;
    }
    return true;
  };
  // The usable shells by the low x of their boxes: only those within a wall
  // of each other there are compared.
  std::vector<size_t> byLowX;
  for (size_t k = 0; k < n; ++k) {
    if (usable(k)) byLowX.push_back(k);
  }
  std::sort(byLowX.begin(), byLowX.end(), [&](size_t a, size_t b) {
    return box[a].xmin() < box[b].xmin() || (box[a].xmin() == box[b].xmin() && a < b);
  });
  std::vector<char> isSkin(n, 0);
  std::vector<char> kept(n, 0);
  for (size_t k = 0; k < n; ++k) {
    if (!usable(k)) continue;
    // The candidates that would keep k as their second skin, largest first.
    std::vector<size_t> candidates;
    const auto from = std::lower_bound(byLowX.begin(), byLowX.end(), box[k].xmin() - wall,
                                       [&](size_t j, double x) { return box[j].xmin() < x; });
    for (auto it = from; it != byLowX.end() && box[*it].xmin() < box[k].xmin() + wall; ++it) {
      const size_t j = *it;
      if (j == k || isSkin[j] || !boxesAgree(j, k)) continue;
      if (area[j] > area[k] || (area[j] == area[k] && j < k)) candidates.push_back(j);
    }
    if (candidates.empty()) continue;
    std::sort(candidates.begin(), candidates.end(),
              [&](size_t a, size_t b) { return area[a] > area[b] || (area[a] == area[b] && a < b); });
    FaceTree own(first(k), last(k), mesh);
    own.accelerate_distance_queries();
    for (size_t j : candidates) {
      FaceTree other(first(j), last(j), mesh);
      other.accelerate_distance_queries();
      double there = 0.0, back = 0.0;
      if (!CornersWithin(mesh, first(k), last(k), other, wall, there)) continue;
      if (!CornersWithin(mesh, first(j), last(j), own, wall, back)) continue;
      isSkin[k] = 1;
      kept[j] = 1;
      skins.push_back({static_cast<uint32_t>(k), static_cast<uint32_t>(j), std::max(there, back), *first(k)});
      break;
    }
  }
  // A shell kept for one skin and found a skin of another later stays kept.
  skins.erase(std::remove_if(skins.begin(), skins.end(), [&](const SecondSkin& s) { return kept[s.shell] != 0; }),
              skins.end());
  return skins;
}

}  // namespace model_ops

/*
 * Answers yes-or-no questions about points by casting vertical rays through ray trees and looking
 * at the distinct hit distances. A build call must come before the queries: until then the query
 * pointers are null, and a null tree yields no hits.
 */
#include "core/spatial/vertical_ray_tester.h"

#include <algorithm>
#include <vector>

namespace core {

namespace {

const _Vector3<double> kDown(0, 0, -1);
const _Vector3<double> kUp(0, 0, 1);
constexpr double kSurfaceProbeLift = 0.05;

// Distances of every hit, reduced to distinct values (exact equality), ascending:
// a ray through an edge shared by two faces counts once.
std::vector<double> DistinctHits(const MeshRayTree* tree, const _Vector3<double>& origin,
                                 const _Vector3<double>& dir) {
  std::vector<double> distances;
  std::vector<int32_t> faces;
  if (tree) tree->RayCastDistances(origin, dir, distances, faces);
  std::sort(distances.begin(), distances.end());
  distances.erase(std::unique(distances.begin(), distances.end()), distances.end());
  return distances;
}

}  // namespace

bool VerticalRayTester::BuildBoth() {
  treeA.Build(meshA);
  treeB.Build(meshB);
  queryA = &treeA;
  queryB = &treeB;
  return true;
}

// Leaves queryB alone. If BuildBoth never ran, Test then sees mesh B as empty and is decided by
// mesh A, which needs at least three distinct hits below.
bool VerticalRayTester::BuildFirst() {
  treeA.Build(meshA);
  queryA = &treeA;
  return true;
}

bool VerticalRayTester::HasHitBelow(const _Vector3<double>& p) const {
  return !DistinctHits(queryA, p, kDown).empty();
}

bool VerticalRayTester::Test(const _Vector3<double>& p) const {
  const std::vector<double> below = DistinctHits(queryB, p, kDown);
  const std::vector<double> above = DistinctHits(queryB, p, kUp);
  if (below.empty() && above.size() != 1) return DistinctHits(queryA, p, kDown).size() > 2;
  return true;
}

bool SurfaceBelowTester::Build() {
  tree.Build(mesh);
  query = &tree;
  return true;
}

// The lifted start means a surface 0.03 above p still counts. Negative distances are ignored.
bool SurfaceBelowTester::HasSurfaceBelow(const _Vector3<double>& p) const {
  const std::vector<double> hits = DistinctHits(query, {p.x, p.y, p.z + kSurfaceProbeLift}, kDown);
  return std::any_of(hits.begin(), hits.end(), [](double d) { return d >= 0.0; });
}

}  // namespace core

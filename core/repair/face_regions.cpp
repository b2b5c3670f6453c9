/*
 * Splits a surface into face regions, either by likeness to a seed normal or by walls of feature
 * edges, and extracts their border loops. SegmentFaceRegions floods between feature edges, then
 * outputs neighbours of large regions, all regions but the largest, or merged groups that
 * PlateTest may reject. PlateTest in turn uses FaceSetBorderLoops and GrowSmoothFaceRegions, which
 * relies on GrowFaceRegionAcrossSmallFaces. That last one reads areas and normals without
 * computing them, so its callers prepare the mesh first.
 */
#include "core/repair/face_regions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

#include "core/base/status.h"
#include "core/math/dense_solver.h"
#include "core/math/geometry_helpers.h"
#include "core/repair/feature_edges.h"

namespace core {
namespace {

using V3 = _Vector3<double>;
constexpr double kUnitFloor = 2.220446049250313e-16;
constexpr double kSmallFaceFraction = 0.001;

struct AreaRecord {
  int id;
  double area;
};

bool PlateTest(Mesh& mesh, const std::vector<int>& F, const V3& S, double minSubRegionArea, double maxPlaneDistance,
               double minGroupArea, int maxSharpTurns) {
  // S sums the normals of the surrounding faces that touch the group. When they cancel, or none
  // was met, there is no direction to fit against and the group is accepted without further tests.
  if (S.Length() < kUnitFloor) return true;
  const auto& areas = mesh.GetFaceAreas();
  double total = 0;
  for (int f : F) total += areas[f];
  if (minGroupArea > 0 && minGroupArea > total) return false;
  std::vector<std::vector<int>> loops;
  FaceSetBorderLoops(mesh, F, loops);
  std::vector<V3> mids;
  int turns = 0;
  for (const auto& loop : loops) {
    if (loop.size() < 3) continue;
    V3 prev;
    for (std::size_t k = 0; k + 1 < loop.size(); ++k) {
      const V3& p = mesh.GetVertex(loop[k]);
      const V3& q = mesh.GetVertex(loop[k + 1]);
      mids.push_back((p + q) * 0.5);
      V3 e = q - p;
      const double len = e.Length();
      if (k == 0) {
        prev = len < kUnitFloor ? e : e / len;
        continue;
      }
      if (len < kUnitFloor) continue;
      e /= len;
      // A dot product below -0.1 is a bend of more than about 96 degrees, so square corners (0)
      // are not counted. The bend from the last edge back to the first is not compared.
      if (prev.Dot(e) < -0.1) ++turns;
      prev = e;
    }
  }
  if (turns > maxSharpTurns) return false;
  if (mids.size() >= 5) {
    const int rows = static_cast<int>(mids.size()) + 1;
    Solver::DenseMatrix A(rows, 4);
    Solver::DenseVector b(rows);
    for (int r = 0; r + 1 < rows; ++r) {
      A(r, 0) = mids[r].x;
      A(r, 1) = mids[r].y;
      A(r, 2) = mids[r].z;
      A(r, 3) = 1;
    }
    const V3 s = S / S.Length();
    // An all-zero plane would satisfy the midpoint rows perfectly. This extra row asks for normal
    // . s = 1, which rules that out and fixes the scale; five midpoints give 6 rows for 4
    // unknowns.
    A(rows - 1, 0) = s.x;
    A(rows - 1, 1) = s.y;
    A(rows - 1, 2) = s.z;
    b[rows - 1] = 1;
    Solver::Solve(A, b);
    for (const V3& m : mids)
      if (PointPlaneDistance(m, b[0], b[1], b[2], b[3]) > maxPlaneDistance) return false;
  }
  std::vector<std::vector<int>> subs;
  // 0.99 keeps faces within about 8 degrees of their seed's normal, so the two broad sides of a
  // plate fall into separate regions.
  GrowSmoothFaceRegions(mesh, F, subs, 0.99);
  if (subs.empty()) return false;
  struct Sub {
    double area;
    V3 normal;
  };
  std::vector<Sub> recs;
  const auto& normals = mesh.GetFaceNormals();
  for (const auto& sr : subs) {
    if (sr.size() <= 1) continue;
    Sub s{0, V3()};
    for (int f : sr) {
      s.area += areas[f];
      s.normal += normals[f];
    }
    const double len = s.normal.Length();
    if (len < kUnitFloor) continue;
    s.normal /= len;
    recs.push_back(s);
  }
  std::stable_sort(recs.begin(), recs.end(), [](const Sub& a, const Sub& b) { return a.area > b.area; });
  const double floorArea = std::max(0.0, minSubRegionArea);
  recs.erase(std::remove_if(recs.begin(), recs.end(), [&](const Sub& s) { return !(s.area > floorArea); }),
             recs.end());
  // The group passes when two remaining sub-regions face away from each other: below -0.9 means
  // more than about 154 degrees apart.
  for (std::size_t i = 0; i < recs.size(); ++i)
    for (std::size_t j = i + 1; j < recs.size(); ++j)
      if (recs[i].normal.Dot(recs[j].normal) < -0.9) return true;
  return false;
}

}  // namespace

// Faces are compared with the seed's normal, not their neighbour's, so a gently curving surface
// cannot drift away from the seed direction. `visited` is shared between calls: faces already set
// are off limits, and those taken stay set.
void GrowFaceRegionAcrossSmallFaces(Mesh& mesh, int seed, double cosine, double smallArea, std::vector<char>& visited,
                                    std::vector<int>& region) {
  const auto& areas = mesh.GetFaceAreas();
  const auto& normals = mesh.GetFaceNormals();
  std::deque<int> queue, patchQueue;
  std::vector<int> nb, nb2, patch;
  region.assign(1, seed);
  visited[seed] = 1;
  queue.assign(1, seed);
  const V3 ns = normals[seed];
  while (!queue.empty()) {
    const int g = queue.front();
    queue.pop_front();
    mesh.GetFaceNeighbours(g, nb);
    for (int w : nb) {
      if (visited[w]) continue;
      if (ns.Dot(normals[w]) > cosine) {
        visited[w] = 1;
        queue.push_back(w);
        region.push_back(w);
      } else if (areas[w] < smallArea) {
        // A small face that points elsewhere starts a trial patch. Small faces are flooded
        // whatever their normal, and the patch joins only if it reaches a larger parallel face not
        // yet visited.
        patch.assign(1, w);
        visited[w] = 1;
        patchQueue.assign(1, w);
        bool connected = false;
        while (!patchQueue.empty()) {
          const int x = patchQueue.front();
          patchQueue.pop_front();
          mesh.GetFaceNeighbours(x, nb2);
          for (int k : nb2) {
            if (visited[k]) continue;
            if (areas[k] < smallArea) {
              visited[k] = 1;
              patchQueue.push_back(k);
              patch.push_back(k);
            } else if (ns.Dot(normals[k]) > cosine) {
              region.push_back(k);
              visited[k] = 1;
              queue.push_back(k);
              connected = true;
            }
          }
        }
        // Flags of a patch that led nowhere are cleared, so its faces stay available to later
        // patches and regions.
        if (connected) region.insert(region.end(), patch.begin(), patch.end());
        else
          for (int p : patch) visited[p] = 0;
      }
    }
  }
}

void GrowSmoothFaceRegions(Mesh& mesh, const std::vector<int>& faces, std::vector<std::vector<int>>& regions,
                           double cosine) {
  mesh.ComputeFaceNormals(false, true);
  mesh.BuildAdjacency(false, false);
  regions.clear();
  const std::size_t nf = mesh.GetFaceCount();
  const auto& areas = mesh.GetFaceAreas();
  // All faces start closed and only the listed ones are opened, so growth cannot leave the list.
  std::vector<char> visited(nf, 1);
  for (int f : faces)
    if (f >= 0 && static_cast<std::size_t>(f) < nf) visited[f] = 0;
  double sum = 0;
  for (double a : areas) sum += a;
  // The mean is taken over the whole mesh, not over `faces`. Faces at or below the limit never
  // seed, so the regions need not cover the whole list.
  const double limit = areas.empty() ? 0 : kSmallFaceFraction * sum / static_cast<double>(areas.size());
  for (int seed : faces) {
    if (seed < 0 || static_cast<std::size_t>(seed) >= nf || visited[seed] || !(areas[seed] > limit)) continue;
    std::vector<int> region;
    GrowFaceRegionAcrossSmallFaces(mesh, seed, cosine, limit, visited, region);
    regions.push_back(std::move(region));
  }
}

void FaceSetBorderLoops(Mesh& mesh, const std::vector<int>& faces, std::vector<std::vector<int>>& loops) {
  const std::size_t nf = mesh.GetFaceCount();
  std::vector<char> member(nf, 0);
  for (int f : faces)
    if (f >= 0 && static_cast<std::size_t>(f) < nf) member[f] = 1;
  std::vector<int> border, nb;
  for (int f : faces) {
    if (f < 0 || static_cast<std::size_t>(f) >= nf) continue;
    mesh.GetFaceNeighbours(f, nb);
    for (int b : nb) {
      // An edge counts when the neighbour across it lies outside the set, so rim edges of an open
      // mesh, having no neighbour, are not part of the loops.
      if (member[b]) continue;
      const int e = mesh.GetSharedEdge(f, b);
      if (e >= 0) border.push_back(e);
    }
  }
  BuildEdgeChains(mesh, border, loops, 1);
}

int LargestBoundingBoxList(const Mesh& mesh, const std::vector<std::vector<int>>& lists, bool xyOnly) {
  if (lists.empty()) return core::kNotFound;
  int best = -1;
  double bestMeasure = -1;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // An empty list has no extent: measured as minus infinity, never chosen.
    double measure = -HUGE_VAL;
    if (!lists[i].empty()) {
      BoundingBox b;
      for (int v : lists[i]) b.Grow(mesh.GetVertex(v));
      const V3 s = b.Size();
      measure = xyOnly ? s.x * s.y : s.x * s.y * s.z;
    }
    // Starting from -1 lets a flat list of measure 0 win, and the strict comparison keeps the
    // first of equals. No lists at all gives kNotFound; nothing but empty lists gives -1.
    if (measure > bestMeasure) {
      bestMeasure = measure;
      best = static_cast<int>(i);
    }
  }
  return best;
}

void SegmentFaceRegions(Mesh& mesh, const std::vector<int>& featureEdges, std::vector<std::vector<int>>& out,
                        bool dropLargest, bool mergeConnected, bool plateTest, double minSubRegionArea,
                        double maxPlaneDistance, double minGroupArea, int maxSharpTurns) {
  mesh.BuildAdjacency(false, false);
  mesh.ComputeFaceNormals(false, true);
  const std::size_t nf = mesh.GetFaceCount();
  const std::size_t ne = mesh.GetEdgeCount();
  std::vector<char> feature(ne, 0);
  for (int e : featureEdges)
    if (e >= 0 && static_cast<std::size_t>(e) < ne) feature[e] = 1;
  const auto& faceEdges = mesh.GetFaceEdges();
  const auto& edgeFaces = mesh.GetEdgeFaces();
  const auto& areas = mesh.GetFaceAreas();
  std::vector<int> id(nf, -1);
  std::vector<std::vector<int>> regions;
  std::vector<AreaRecord> records;
  std::deque<int> queue;
  for (std::size_t f0 = 0; f0 < nf; ++f0) {
    if (id[f0] != -1) continue;
    const int rid = static_cast<int>(regions.size());
    std::vector<int> faces{static_cast<int>(f0)};
    id[f0] = rid;
    queue.assign(1, static_cast<int>(f0));
    double area = areas[f0];
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      for (int e : faceEdges[f]) {
        // A feature edge blocks only the step across itself: two faces beside it still share a
        // region when another path joins them.
        if (feature[e]) continue;
        for (int g : edgeFaces[e])
          if (id[g] == -1) {
            id[g] = rid;
            queue.push_back(g);
            faces.push_back(g);
            area += areas[g];
          }
      }
    }
    regions.push_back(std::move(faces));
    records.push_back({rid, area});
  }
  // Equal areas keep their id order, so the lowest id counts as the largest.
  std::stable_sort(records.begin(), records.end(),
                   [](const AreaRecord& a, const AreaRecord& b) { return a.area > b.area; });
  std::vector<int> nb;
  // This mode appends to `out` without clearing it. Regions are taken by falling area and output
  // their neighbours, not themselves: with a largest region A touching B and C, B and C are output
  // and then skipped, and A is left out.
  if (!dropLargest) {
    std::vector<char> emitted(regions.size(), 0);
    for (const AreaRecord& r : records) {
      if (emitted[r.id]) continue;
      for (int f : regions[r.id]) {
        mesh.GetFaceNeighbours(f, nb);
        for (int g : nb) {
          const int q = id[g];
          if (q == r.id || emitted[q]) continue;
          emitted[q] = 1;
          out.push_back(regions[q]);
        }
      }
    }
    return;
  }
  out.clear();
  if (records.empty()) return;
  const int largest = records.front().id;
  if (!mergeConnected) {
    regions.erase(regions.begin() + largest);
    out.swap(regions);
    return;
  }
  // 0 is unassigned, 1 is in the group being built, 2 is finished or the largest region, which no
  // group may enter.
  std::vector<int> state(regions.size(), 0);
  state[largest] = 2;
  std::vector<char> visited(nf, 0);
  const auto& normals = mesh.GetFaceNormals();
  for (std::size_t r = 0; r < regions.size(); ++r) {
    if (state[r] != 0) continue;
    const int first = regions[r].front();
    std::vector<int> group{first};
    std::vector<int> groupRegions{static_cast<int>(r)};
    visited[first] = 1;
    state[r] = 1;
    queue.assign(1, first);
    V3 S;
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      mesh.GetFaceNeighbours(f, nb);
      for (int g : nb) {
        if (visited[g]) continue;
        const int q = id[g];
        if (state[q] == 1) {
          queue.push_back(g);
          group.push_back(g);
        } else if (state[q] == 0) {
          queue.push_back(g);
          groupRegions.push_back(q);
          group.push_back(g);
          state[q] = 1;
        } else if (plateTest) {
          // Marking the face visited below adds its normal once, even when several group faces
          // border it.
          S += normals[g];
        }
        visited[g] = 1;
      }
    }
    for (int q : groupRegions) state[q] = 2;
    if (!plateTest || PlateTest(mesh, group, S, minSubRegionArea, maxPlaneDistance, minGroupArea, maxSharpTurns))
      out.push_back(std::move(group));
  }
}

}  // namespace core

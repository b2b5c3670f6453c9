/*
 * Collects the faces of smooth regions that start near a given base height, leaving out those that
 * point down, and returns them either as one list or as two clusters. Both BaseFaceFinder methods
 * draw on CandidateFaces and write their output only on success. ClusterBaseFaces joins candidates
 * into connected groups, merges groups whose boxes lie close together, and then checks size, area
 * and position of the two largest clusters against the mesh's bounding box.
 */
#include "dental/base_face_finder.h"

#include <algorithm>
#include <cfloat>
#include <set>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/mesh/mesh.h"
#include "core/repair/face_regions.h"
#include "core/repair/feature_edges.h"

namespace {

// Faces of the smooth regions whose lowest vertex lies in [baseZ - 10, baseZ + 1],
// leaving out faces that point down.
std::vector<int> CandidateFaces(core::Mesh& mesh, double baseZ) {
  std::vector<int> edges;
  core::DetectFeatureEdges(mesh, edges, 0.2, 0.01, 0.4, 0.9);
  std::vector<std::vector<int>> regions;
  core::SegmentFaceRegions(mesh, edges, regions, true, true, false, 0.005, 0.5, 0.4, 10);
  // Swapping with an empty vector gives the edge list's memory back at once, which clear would not
  // do.
  std::vector<int>().swap(edges);
  mesh.ComputeFaceNormals(false, false);
  const auto& normals = mesh.GetFaceNormals();
  std::vector<int> candidates;
  for (const auto& region : regions) {
    double lo, hi;
    FaceListZRange(mesh, region, lo, hi);
    // With baseZ = 5 a region is kept when its lowest vertex lies between -5 and 6. An empty
    // region reports DBL_MAX as its lowest z and is skipped here.
    if (lo > baseZ + 1 || lo < baseZ - 10) continue;
    for (int f : region) {
      // The small negative limit keeps vertical walls, including those leaning down by up to about
      // 3 degrees.
      if (!(normals[static_cast<std::size_t>(f)].z < -0.05)) candidates.push_back(f);
    }
  }
  return candidates;
}

}  // namespace

// An empty list leaves minZ at DBL_MAX and maxZ at -DBL_MAX, so callers can recognise it by minZ >
// maxZ.
void FaceListZRange(const core::Mesh& mesh, const std::vector<int>& faces, double& minZ, double& maxZ) {
  minZ = DBL_MAX;
  maxZ = -DBL_MAX;
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  for (int face : faces) {
    for (int k = 0; k < 3; ++k) {
      const double z = v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3 + k])].z;
      minZ = std::min(minZ, z);
      maxZ = std::max(maxZ, z);
    }
  }
}

void FaceListBox(const core::Mesh& mesh, const std::vector<int>& faces, double (&box)[6]) {
  for (int k = 0; k < 3; ++k) {
    box[k] = DBL_MAX;
    box[k + 3] = -DBL_MAX;
  }
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  for (int face : faces) {
    for (int c = 0; c < 3; ++c) {
      const auto& p = v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3 + c])];
      for (int k = 0; k < 3; ++k) {
        box[k] = std::min(box[k], p[k]);
        box[k + 3] = std::max(box[k + 3], p[k]);
      }
    }
  }
}

// The margin is 5 percent of the mesh's width, but at least 1.5: a width of 60 gives 3, a width of
// 20 gives 1.5. The mesh's bounding box must be current, which ClusterBaseFaces ensures before
// calling. The high y side has no flag.
int BorderTouchFlags(const core::ClusterItem& c, core::Mesh& mesh) {
  const auto& b = mesh.GetBoundingBox();
  const double mx = std::max(1.5, 0.05 * (b.max.x - b.min.x));
  const double my = std::max(1.5, 0.05 * (b.max.y - b.min.y));
  int flags = 0;
  if (b.min.x <= c.box[0] && c.box[0] < b.min.x + mx) flags |= LowX;
  if (b.max.x - mx < c.box[3] && c.box[3] <= b.max.x) flags |= HighX;
  if (b.min.y <= c.box[1] && c.box[1] < b.min.y + my) flags |= LowY;
  return flags;
}

bool BaseFaceFinder::FindBackstandFaces(core::Mesh& mesh, std::vector<int>& out, double baseZ) {
  std::vector<int> candidates = CandidateFaces(mesh, baseZ);
  core::Singleton<core::Logger>::Instance().Logf("Backstand Faces: %d", static_cast<int>(candidates.size()));
  // At least 81 candidates are needed here, whereas ClusterBaseFaces already accepts 80.
  if (candidates.size() <= 80) return false;
  out = std::move(candidates);
  return true;
}

bool BaseFaceFinder::ClusterBaseFaces(core::Mesh& mesh, std::vector<std::vector<int>>& out, double baseZ) {
  const std::vector<int> candidates = CandidateFaces(mesh, baseZ);
  if (candidates.size() < 80) return false;

  // Connected groups of candidates, seeded from the smallest remaining index.
  std::set<int> remaining(candidates.begin(), candidates.end());
  std::vector<bool> visited(mesh.GetFaceCount(), false);
  std::vector<std::vector<int>> groups;
  std::vector<int> neighbours;
  while (!remaining.empty()) {
    std::vector<int> group, stack{*remaining.begin()};
    visited[static_cast<std::size_t>(stack.back())] = true;
    while (!stack.empty()) {
      const int f = stack.back();
      stack.pop_back();
      group.push_back(f);
      remaining.erase(f);
      mesh.GetFaceNeighbours(f, neighbours);
      for (int n : neighbours) {
        // Growth stays inside the candidate set, so two candidate areas joined only through other
        // faces become separate groups.
        if (n < 0 || visited[static_cast<std::size_t>(n)] || !remaining.count(n)) continue;
        visited[static_cast<std::size_t>(n)] = true;
        stack.push_back(n);
      }
    }
    groups.push_back(std::move(group));
  }

  std::vector<core::ClusterItem> clusters;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    core::ClusterItem c;
    FaceListBox(mesh, groups[g], c.box);
    // Members are indices into groups, which therefore must not be reordered before the faces are
    // gathered at the end.
    c.members = {static_cast<int>(g)};
    c.count = groups[g].size();
    clusters.push_back(std::move(c));
  }
  // Merge clusters whose XY boxes come within 10 of each other until a pass
  // merges nothing.
  for (;;) {
    std::vector<core::ClusterItem> merged;
    for (const core::ClusterItem& a : clusters) {
      bool met = false;
      for (core::ClusterItem& b : merged) {
        // Height plays no part. Boxes ending at x = 20 and starting at x = 30 still meet; a start
        // at 31 does not.
        const bool meets = b.box[0] - 10 <= a.box[3] && a.box[0] - 10 <= b.box[3] && b.box[1] - 10 <= a.box[4] &&
                           a.box[1] - 10 <= b.box[4];
        if (!meets) continue;
        // The search goes on after a match, so a cluster near several merged ones joins each of
        // them. Their boxes then overlap and the next pass unites them, with the shared faces
        // counted repeatedly.
        met = true;
        for (int k = 0; k < 3; ++k) {
          b.box[k] = std::min(b.box[k], a.box[k]);
          b.box[k + 3] = std::max(b.box[k + 3], a.box[k + 3]);
        }
        b.members.insert(b.members.end(), a.members.begin(), a.members.end());
        b.count += a.count;
      }
      if (!met) merged.push_back(a);
    }
    const bool reduced = merged.size() < clusters.size();
    clusters = std::move(merged);
    if (!reduced) break;
  }
  std::sort(clusters.begin(), clusters.end(), core::ClusterItem::Greater);
  if (clusters.size() < 2) return false;
  const core::ClusterItem& c0 = clusters[0];
  const core::ClusterItem& c1 = clusters[1];
  if (c0.count < 8 || c1.count < 8) return false;
  auto extent = [](const core::ClusterItem& c) { return std::max(c.box[3] - c.box[0], c.box[4] - c.box[1]); };
  if (extent(c0) < 3.0 || extent(c1) < 3.0) return false;
  mesh.UpdateBoundingBox(false);
  const auto& b = mesh.GetBoundingBox();
  // A cluster may cover at most 30 percent of the mesh's XY box, capped at 700: a 40 by 50 box
  // allows 600, a 60 by 50 box 700 instead of 900.
  const double limit = std::min(700.0, 0.3 * (b.max.x - b.min.x) * (b.max.y - b.min.y));
  auto area = [](const core::ClusterItem& c) { return (c.box[3] - c.box[0]) * (c.box[4] - c.box[1]); };
  if (area(c0) > limit || area(c1) > limit) return false;
  const int m0 = BorderTouchFlags(c0, mesh), m1 = BorderTouchFlags(c1, mesh);
  // Accepted are two clusters that both reach the low y side, one at low y clear of an x side that
  // the other reaches, or a pair that together reaches both x sides. Flags LowY and LowX pass;
  // LowY|LowX with LowX fails, since both sit at the same side.
  const bool accepted = ((m0 & LowY) && (m1 & LowY)) || ((m0 & LowY) && !(m0 & LowX) && (m1 & LowX)) ||
                        ((m0 & LowY) && !(m0 & HighX) && (m1 & HighX)) ||
                        ((m1 & LowY) && !(m1 & LowX) && (m0 & LowX)) ||
                        ((m1 & LowY) && !(m1 & HighX) && (m0 & HighX)) || (((m0 | m1) & (LowX | HighX)) == (LowX | HighX));
  if (!accepted) return false;
  out.clear();
  for (const core::ClusterItem* c : {&c0, &c1}) {
    std::vector<int> faces;
    for (int g : c->members) faces.insert(faces.end(), groups[static_cast<std::size_t>(g)].begin(), groups[static_cast<std::size_t>(g)].end());
    out.push_back(std::move(faces));
  }
  return true;
}

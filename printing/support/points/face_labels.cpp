// Face labels and the small-region flood fills.
#include <deque>

#include "core/base/status.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// Grows regions over the analysed mesh and collects the small ones.
// Flags: 0 not placed, 2 visited (region not small), 1 member of a small region.
template <typename FaceTest, typename EdgeTest, typename IsSmall>
void CollectSmallRegions(const core::Mesh& m, FaceTest faceTest, EdgeTest edgeCrossable, IsSmall isSmall,
                         std::vector<std::vector<int>>& regions) {
  const int n = static_cast<int>(m.GetFaceCount());
  std::vector<char> flags(n, 0);
  std::vector<int> collected;
  const auto& faceEdges = m.GetFaceEdges();
  const auto& areas = m.GetFaceAreas();
  int s = 0;
  while (true) {
    // Seeds are not tested here. One that fails faceTest is dropped when popped, which leaves its
    // region empty.
    const int seed = SupportArea::FindNextUnvisitedFace(s, flags);
    if (seed < 0) break;
    std::deque<int> queue{seed};
    std::vector<int> region;
    double area = 0.0;
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      // Faces are flagged when popped, not when queued, so one may be queued several times through
      // different edges. This check discards the repeats, which keeps the area from being counted
      // twice.
      if (flags[f] != 0 || !faceTest(f)) continue;
      flags[f] = 2;
      region.push_back(f);
      if (static_cast<std::size_t>(f) < areas.size()) area += areas[f];
      if (static_cast<std::size_t>(f) >= faceEdges.size()) continue;
      for (int e : faceEdges[f]) {
        if (!edgeCrossable(e)) continue;
        const int g = m.GetOtherFaceOfEdge(f, e);
        if (g >= 0 && flags[g] == 0) queue.push_back(g);
      }
    }
    if (!region.empty() && isSmall(area, static_cast<int>(region.size()))) {
      for (int f : region) flags[f] = 1;
      collected.insert(collected.end(), region.begin(), region.end());
    }
    // A seed that failed faceTest still has flag 0, so resuming at the seed itself would find it
    // again forever.
    s = seed + 1;
  }
  // All small regions are merged into one list, so each call adds exactly one entry, empty if
  // nothing was small.
  regions.push_back(std::move(collected));
}

}  // namespace

void SupportArea::ResetFaceLabels() {
  if (!mesh) return;
  mesh->SetFaceLabels(std::vector<int32_t>(mesh->GetFaceCount(), 0));
}

// A negative start counts as 0. With flags {2, 1, 0} a start of 0 returns 2, while a start of 3 is
// past the end and returns kNotFound, which the flood fill recognises as a value below zero.
int SupportArea::FindNextUnvisitedFace(int start, const std::vector<char>& flags) {
  const int size = static_cast<int>(flags.size());
  if (start < 0) start = 0;
  for (int i = start; i < size; ++i)
    if (flags[i] == 0) return i;
  return core::kNotFound;
}

// Without a mesh an empty list is still added, so the caller gets one new entry either way.
void SupportArea::CollectSmallOverhangRegions(std::vector<std::vector<int>>& regions) const {
  if (!mesh) {
    regions.emplace_back();
    return;
  }
  const auto& over = mesh->GetOverhangFaces();
  CollectSmallRegions(
      *mesh, [&](int f) { return detail::FlagAt(over, f); }, [](int) { return true; },
      [](double area, int) { return area < MinRegionArea; }, regions);
}

void SupportArea::MarkSharpEdges(std::vector<bool>& edgeMarks) const {
  edgeMarks.assign(mesh ? mesh->GetEdgeCount() : 0, false);
  if (!mesh) return;
  const auto& edgeFaces = mesh->GetEdgeFaces();
  const auto& normals = mesh->GetFaceNormals();
  PointList ends;
  for (std::size_t e = 0; e < edgeMarks.size(); ++e) {
    // Border edges and edges with more than two faces have no single pair of normals to compare,
    // so they stay unmarked.
    if (e >= edgeFaces.size() || edgeFaces[e].size() != 2) continue;
    const double d = normals[edgeFaces[e][0]].Dot(normals[edgeFaces[e][1]]);
    // For unit normals the dot product is the cosine of the angle between them: 1 for coplanar
    // faces, 0 for a right angle. Taking the absolute value means only closeness to a right angle
    // counts, not the direction of the fold.
    if (std::fabs(d) < SharpEdgeCosLimit) {
      edgeMarks[e] = true;
      ends.push_back(mesh->GetVertex(mesh->GetEdges()[e].first));
      ends.push_back(mesh->GetVertex(mesh->GetEdges()[e].second));
    }
  }
  DebugWritePointList(ends, "vertexEdgeVector");
}

// Marked edges act as walls, so a region is a patch of faces joined across unmarked edges.
void SupportArea::CollectSmallSharpRegions(const std::vector<bool>& edgeMarks,
                                           std::vector<std::vector<int>>& regions) const {
  if (!mesh) {
    regions.emplace_back();
    return;
  }
  CollectSmallRegions(
      *mesh, [](int) { return true; }, [&](int e) { return !detail::FlagAt(edgeMarks, e); },
      [](double area, int count) {
        // Below two thirds of MinRegionArea a region is small whatever its face count; between
        // that and the full value it also needs more than MinRegionFaceCount faces. If the limit
        // were 3, an area of 1.9 would pass alone and 2.5 would depend on the count.
        return (area < MinRegionArea && count > MinRegionFaceCount) || area < MinRegionArea / 1.5;
      },
      regions);
}

// The regions are found on the analysed mesh but removed from `target` by index, so both must
// number their faces alike.
void SupportArea::RemoveSmallSharpRegions(core::Mesh& target) const {
  std::vector<bool> marks;
  MarkSharpEdges(marks);
  std::vector<std::vector<int>> regions;
  CollectSmallSharpRegions(marks, regions);
  target.SetFaceLabels(std::vector<int32_t>(target.GetFaceCount(), 0));
  // The flags turn the region lists into one ascending list without duplicates.
  std::vector<bool> drop(target.GetFaceCount(), false);
  for (const auto& r : regions)
    for (int f : r)
      if (f >= 0 && static_cast<std::size_t>(f) < drop.size()) drop[f] = true;
  std::vector<int32_t> list;
  for (std::size_t f = 0; f < drop.size(); ++f)
    if (drop[f]) list.push_back(static_cast<int32_t>(f));
  target.RemoveFaces(list, false);
  // The face count has changed, so the labels are built again at the new size.
  target.SetFaceLabels(std::vector<int32_t>(target.GetFaceCount(), 0));
}

}  // namespace printing

// Whole-model sampling stages: the excluder filter, the thin-wall and
// overhang close-and-sample stages and the auxiliary regions. The per-region
// support calculation lives in region_support.cpp.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <deque>
#include <memory>
#include <typeinfo>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "dental/support_excluder_builders.h"
#include "printing/support/points/auto_support_points.h"
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"
#include "printing/support/structure/no_support_region_filter.h"

namespace printing {

namespace {

std::string Seconds(std::clock_t from, std::clock_t to) {
  return std::to_string(double(to - from) / CLOCKS_PER_SEC);
}

}  // namespace

void SupportArea::FilterByExcluders() {
  core::Logger::Write("excluders = " + std::to_string(0));
  ExcluderList excluders;
  if (mesh) DentalOperation::AddObbSupExcluder(mesh, excluders);
  core::Logger::Write("excluders = " + std::to_string(excluders.size()));
  FilterByExcluders(excluders);
}

void SupportArea::FilterByExcluders(const ExcluderList& excluders) {
  if (excluders.empty()) return;
  // The mesh's excluder list always opens with its oriented boxes.
  if (!dynamic_cast<const ObbSupExcluder*>(excluders.front().get())) throw std::bad_cast();
  std::vector<AnchorPoint> anchors(lowestPointTrunks.size()), kept, removed;
  for (std::size_t i = 0; i < anchors.size(); ++i) anchors[i].SetPosition(lowestPointTrunks[i].topPoint);
  NoSupportRegionFilter filter;
  if (mesh) filter.AddMesh(mesh);
  filter.AddExcluders(excluders);
  filter.Filter(anchors, kept, removed);
  // Each removed anchor takes the first trunk at its position, so duplicates
  // of one top point go one per anchor.
  constexpr double kSameTop = 0.0001;
  for (const AnchorPoint& r : removed) {
    const auto it = std::find_if(lowestPointTrunks.begin(), lowestPointTrunks.end(), [&](const SupportTrunk& t) {
      return (t.topPoint - r.Position()).Length() <= kSameTop;
    });
    if (it != lowestPointTrunks.end()) lowestPointTrunks.erase(it);
  }
}

void SupportArea::FindAuxiliaryRegions(std::vector<IndexList>& regions) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const int n = static_cast<int>(m.GetFaceCount());
  const std::vector<bool>& overhang = m.GetOverhangFaces();
  const std::vector<bool>& marked = m.GetMarkedFaces();
  std::vector<bool> visited(static_cast<std::size_t>(n), false);
  // Only unmarked overhang faces are ever walked from.
  detail::FaceNeighbourTable table;
  table.Build(m, [&](int f) { return detail::FlagAt(overhang, f) && !detail::FlagAt(marked, f); });
  for (int f = 0; f < n; ++f) {
    if (!detail::FlagAt(overhang, f) || detail::FlagAt(marked, f) || visited[f]) continue;
    // Breadth first: the region list is the queue, read from `head`.
    IndexList region;
    visited[f] = true;
    region.push_back(f);
    for (std::size_t head = 0; head < region.size(); ++head) {
      const int g = region[head];
      for (const int32_t* h = table.Begin(g); h != table.End(g); ++h) {
        if (*h < 0 || *h >= n || visited[*h] || detail::FlagAt(marked, *h)) continue;
        visited[*h] = true;
        if (detail::FlagAt(overhang, *h)) region.push_back(*h);
      }
    }
    regions.push_back(std::move(region));
  }
}

void SupportArea::MarkAuxiliaryFace() {
  const std::clock_t t0 = std::clock();
  std::vector<IndexList> regions;
  FindAuxiliaryRegions(regions);
  const std::clock_t t1 = std::clock();
  core::Logger::Write("MarkAuxiliaryFace " + Seconds(t0, t1) + " s");
  if (bDebugDump) {
    IndexList all;
    for (const IndexList& r : regions) all.insert(all.end(), r.begin(), r.end());
    DebugWriteFaceList(all, "Auxiliary regionsetList3D");
  }
  auto kinds = std::make_shared<std::vector<int>>(regions.size(), 0);
  ParallelCalculateSupportPoints body(this, mesh, kinds, regions);
  core::Logger::Write("Auxiliary area = " + std::to_string(regions.size()));
  RunParallelBody(*this, static_cast<int>(regions.size()), body);
  enhancementTrunks.insert(enhancementTrunks.end(), body.trunks->begin(), body.trunks->end());
  core::Logger::Write("ParallelCalculateSupportPoints " + Seconds(t1, std::clock()) + " s");
}

void SupportArea::CollectRegionVertices(std::vector<IndexList>& out) const {
  IndexList all;
  if (!mesh) {
    out.push_back(all);
    return;
  }
  const core::Mesh& m = *mesh;
  const int n = static_cast<int>(m.GetFaceCount());
  const std::vector<bool>& overhang = m.GetOverhangFaces();
  const std::vector<double>& areas = m.GetFaceAreas();
  std::vector<bool> visited(static_cast<std::size_t>(n), false);
  std::vector<int32_t> neighbours;
  std::deque<int> queue;
  for (int f = 0; f < n; ++f) {
    if (!detail::FlagAt(overhang, f) || visited[f]) continue;
    IndexList region;
    double area = 0.0;
    visited[f] = true;
    queue.push_back(f);
    while (!queue.empty()) {
      const int g = queue.front();
      queue.pop_front();
      region.push_back(g);
      area += static_cast<std::size_t>(g) < areas.size() ? areas[g] : FaceArea(m, g);
      m.GetFaceNeighbours(g, neighbours);
      for (int h : neighbours) {
        if (h < 0 || h >= n || visited[h] || !detail::FlagAt(overhang, h)) continue;
        visited[h] = true;
        queue.push_back(h);
      }
    }
    if (area < MinRegionArea) all.insert(all.end(), region.begin(), region.end());
  }
  out.push_back(std::move(all));
}

namespace {

// Two growth steps by vertex rings out of the faces of `current` that lie in
// small overhang regions: a ring face g joins when mayGrow(g), and set(g,
// true) records it. Then the erosion: a grown face whose edge neighbours all
// pass inSet joins `candidates`; the others are cleared with set(g, false)
// after the whole pass, so every test sees the set as the growth left it.
template <typename MayGrow, typename Set, typename InSet>
void GrowAndErode(const core::Mesh& m, const std::vector<bool>& small, IndexList current, IndexList& candidates,
                  MayGrow mayGrow, Set set, InSet inSet) {
  const int nf = static_cast<int>(m.GetFaceCount());
  IndexList next, grown, fringe;
  std::vector<int32_t> ring;
  for (int step = 0; step < 2; ++step) {
    for (int f : current) {
      if (!small[f]) continue;
      m.GetVertexRingFaces(f, ring);
      for (int g : ring) {
        if (g < 0 || g >= nf || !mayGrow(g)) continue;
        set(g, true);
        grown.push_back(g);
        next.push_back(g);
      }
    }
    current.clear();
    current.swap(next);
  }
  for (int g : grown) {
    m.GetFaceNeighbours(g, ring);
    bool all = true;
    for (int h : ring)
      if (!inSet(h)) all = false;
    (all ? candidates : fringe).push_back(g);
  }
  for (int g : fringe) set(g, false);
}

// Walks `candidates`: each face whose bit in `open` is still set starts an
// edge-connected region over set bits (clearing them). Faces tilted
// criticalAngle + 3 degrees or more leave the region; a region of at least
// MinRegionArea goes to the lowest-face sampler.
void SampleClosedRegions(SupportArea& area, const core::Mesh& m, const IndexList& candidates,
                         std::vector<bool>& open, bool thinWall, double cellSize) {
  const auto& fn = m.GetFaceNormals();
  const std::vector<double>& areas = m.GetFaceAreas();
  const double limit = area.GetCriticalAngle() + 3.0;
  std::vector<int32_t> ring;
  std::deque<int> queue;
  for (int start : candidates) {
    if (!open[start]) continue;
    open[start] = false;
    IndexList region{start};
    queue.push_back(start);
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      m.GetFaceNeighbours(f, ring);
      for (int h : ring) {
        if (!detail::FlagAt(open, h)) continue;
        open[h] = false;
        region.push_back(h);
        queue.push_back(h);
      }
    }
    region.erase(std::remove_if(region.begin(), region.end(),
                                [&](int f) {
                                  return std::fabs(std::acos(-fn[f].z)) / 3.141592654 * 180.0 >= limit;
                                }),
                 region.end());
    double total = 0.0;
    for (int f : region)
      total += static_cast<std::size_t>(f) < areas.size() ? areas[f] : SupportArea::FaceArea(m, f);
    if (total >= MinRegionArea) {
      area.DebugWriteFaces(region, "termpMesh1_Region4");
      PointList scratch;
      area.LocalLowestFaces(region, scratch, thinWall, false, cellSize);
    }
  }
}

}  // namespace

void detail::VertexThickness(const core::Mesh& m, const core::MeshRayTree& tree, std::vector<double>& thickness,
                             const std::vector<bool>* only) {
  const int nv = m.GetVertexCount();
  thickness.assign(static_cast<std::size_t>(nv), 0.0);
  const auto& normals = m.GetVertexNormals();
  core::ParallelScope scope;
  core::ParallelForInScope(static_cast<std::size_t>(std::max(nv, 0)), 1, [&](std::size_t begin, std::size_t end) {
    for (int v = static_cast<int>(begin); v != static_cast<int>(end); ++v) {
      if (static_cast<std::size_t>(v) >= normals.size() || (only && !(*only)[v])) continue;
      const Point3 dir = normals[v] * -1.0;
      if (!(dir.Length() >= kTiny)) continue;
      double d = DBL_MAX;
      if (tree.RayCast(m.GetVertex(v), dir, d, 1.1920928955078125e-07)) thickness[v] = d;
    }
  });
}

void SupportArea::WholeModelThinWallSampling(double cellSize) {
  if (thinWallThickness == 0.0 || !mesh) return;
  core::Mesh& m = *mesh;
  const int nv = m.GetVertexCount();
  const int nf = static_cast<int>(m.GetFaceCount());
  if (nv == 0 || nf == 0) return;
  // Vertex thickness along the inward vertex normals (0 when nothing is hit).
  std::vector<double> thickness(static_cast<std::size_t>(nv), 0.0);
  if (rayTree) {
    // Only the corners of faces that face down within the critical angle can
    // make a seed; the other vertices are never read.
    const double c = std::cos(criticalAngle * 3.1415926535897 / 180.0);
    const auto& normals = m.GetFaceNormals();
    const auto& corners = m.GetFaces();
    std::vector<bool> needed(static_cast<std::size_t>(nv), false);
    for (int f = 0; f < nf && static_cast<std::size_t>(f) < normals.size(); ++f)
      if (normals[f].z < -c)
        for (int k = 0; k < 3; ++k) needed[corners[3 * f + k]] = true;
    detail::VertexThickness(m, *rayTree, thickness, &needed);
  } else {
    m.ComputeThicknessAlongNormals(thickness);
  }
  // Seeds: thin faces facing down within the critical angle.
  const double c = std::cos(criticalAngle * 3.1415926535897 / 180.0);
  const auto& fn = m.GetFaceNormals();
  const auto& faces = m.GetFaces();
  std::vector<bool> marks(static_cast<std::size_t>(nf), false);
  IndexList candidates, current;
  for (int f = 0; f < nf; ++f) {
    const double mean = (thickness[faces[3 * f]] + thickness[faces[3 * f + 1]] + thickness[faces[3 * f + 2]]) / 3;
    if (mean < thinWallThickness && static_cast<std::size_t>(f) < fn.size() && fn[f].z < -c) {
      candidates.push_back(f);
      current.push_back(f);
      marks[f] = true;
    }
  }
  if (candidates.empty()) {
    DebugWriteFaces(candidates, "candidateFaces");
    return;
  }
  // Growth out of the small overhang regions only.
  std::vector<bool> small(static_cast<std::size_t>(nf), false);
  {
    std::vector<IndexList> lists;
    CollectRegionVertices(lists);
    for (const IndexList& l : lists)
      for (int f : l) small[f] = true;
  }
  // Erosion: a grown face stays when all its edge neighbours are marked.
  GrowAndErode(
      m, small, std::move(current), candidates, [&](int g) { return !marks[g]; },
      [&](int g, bool on) { marks[g] = on; }, [&](int h) { return detail::FlagAt(marks, h); });
  DebugWriteFaces(candidates, "candidateFaces");
  // Regions over the marked faces.
  SampleClosedRegions(*this, m, candidates, marks, true, cellSize);
}

void SupportArea::WholeModelOverhangSampling(double cellSize) {
  if (!mesh) return;
  core::Mesh& m = *mesh;
  const int nf = static_cast<int>(m.GetFaceCount());
  if (nf == 0) return;
  detail::StageClock clock;
  std::vector<bool> overhang = m.GetOverhangFaces();
  overhang.resize(static_cast<std::size_t>(nf), false);
  const std::vector<bool> earlier = m.GetMarkedFaces();
  auto markedBefore = [&](int f) { return detail::FlagAt(earlier, f); };
  std::vector<bool> small(static_cast<std::size_t>(nf), false);
  {
    std::vector<IndexList> lists;
    CollectRegionVertices(lists);
    for (const IndexList& l : lists)
      for (int f : l) small[f] = true;
    DebugWriteFaceMesh(small, "termpMesh1_Region1");
  }
  clock.Line("ExtractSmallCompFaces ");
  std::vector<bool> marks(static_cast<std::size_t>(nf), false);
  IndexList candidates, current;
  for (int f = 0; f < nf; ++f)
    if (overhang[f] && !markedBefore(f)) {
      candidates.push_back(f);
      current.push_back(f);
      marks[f] = true;
    }
  DebugWriteFaces(candidates, "termpMesh1_Region2");
  GrowAndErode(
      m, small, std::move(current), candidates,
      [&](int g) { return !overhang[g] && !marks[g] && !markedBefore(g); },
      [&](int g, bool on) { marks[g] = overhang[g] = on; },
      [&](int h) { return detail::FlagAt(overhang, h) && detail::FlagAt(marks, h) && !markedBefore(h); });
  DebugWriteFaces(candidates, "termpMesh1_Region3");
  clock.Line("erodedRollBackFace ");
  // Regions over every overhang face, those of the earlier stages included.
  SampleClosedRegions(*this, m, candidates, overhang, false, cellSize);
}

}  // namespace printing

// Overhang faces (faces within the critical angle of straight down) and the
// joining of collinear hanging-edge candidates into chains.
#include <cstdint>
#include <deque>

#include "core/base/parallel.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// The sign depends on the order of the two vertices, so callers compare directions by the absolute
// value of their dot product.
Point3 Direction(const core::Mesh& m, int a, int b) { return detail::UnitOrRaw(m.GetVertex(b) - m.GetVertex(a)); }

// Puts the lower vertex index first, so an edge has one form whichever way it was joined.
core::Mesh::Edge Ordered(int a, int b) { return a < b ? core::Mesh::Edge(a, b) : core::Mesh::Edge(b, a); }

// The chain (a, b) joined with edge (p, q) at a shared end; false when they
// share no end.
bool JoinAtEnd(int a, int b, int p, int q, core::Mesh::Edge& out) {
  // The shared vertex drops out and the two outer ends remain: (2, 5) with (5, 9) gives (2, 9).
  // out is written only when a shared end is found.
  if (a == p) out = Ordered(q, b);
  else if (a == q) out = Ordered(p, b);
  else if (b == p) out = Ordered(a, q);
  else if (b == q) out = Ordered(a, p);
  else return false;
  return true;
}

}  // namespace

// Tests the tilt of a face against the given angle, where 0 degrees is straight down. Faces
// labelled 1 are left out when bExcludeRegions is set, and a face without a normal is never an
// overhang.
bool SupportArea::IsOverhangFace(const std::vector<int32_t>& labels, const PointList& normals, int face,
                                 double angle) const {
  if (!labels.empty() && bExcludeRegions && static_cast<std::size_t>(face) < labels.size() && labels[face] == 1)
    return false;
  if (static_cast<std::size_t>(face) >= normals.size()) return false;
  const double c = std::fabs(detail::DegreesFromDown(normals[face]));
  // The limit adds a tolerance of 0.501 degrees, so 45 admits tilts up to 45.501. From 90 on it is
  // fixed at 90.301, but the second test below still keeps out tilts of 89.5 and more, and with
  // them vertical walls.
  const double limit = angle >= 90.0 ? 90.301 : angle + 0.5 + 0.001;
  return c <= limit && c < 89.5;  // NaN fails both
}

// Stores the overhang flags in the mesh and appends the face indices in ascending order.
// overhangFaces is not cleared first, so a list that already holds entries keeps them.
void SupportArea::FindOverhangFaces(core::Mesh& target, std::vector<int>& overhangFaces) const {
  const int n = static_cast<int>(target.GetFaceCount());
  // vector<bool> packs neighbouring flags into shared storage, so threads must not write it at the
  // same time; it is filled in the serial loop after the parallel test.
  std::vector<bool> bits(n, false);
  const auto& labels = target.GetFaceLabels();
  const auto& normals = target.GetFaceNormals();
  // The per-face test (an arc cosine each) runs in parallel into bytes; the
  // list and the bits follow in face order.
  std::vector<std::uint8_t> overhang(static_cast<std::size_t>(n), 0);
  core::SetMaxParallelism(parallelTimes);
  core::ParallelFor(static_cast<std::size_t>(n), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f)
      overhang[f] = IsOverhangFace(labels, normals, static_cast<int>(f), criticalAngle) ? 1 : 0;
  });
  for (int f = 0; f < n; ++f) {
    if (overhang[static_cast<std::size_t>(f)]) {
      overhangFaces.push_back(f);
      bits[f] = true;
    }
  }
  target.SetOverhangFaces(bits);
}

// Joins candidate edges that touch and run in line into chains by a flood over adjacent mesh
// edges. Entry i of edges, edgeIndices and faceLists describes the same candidate. On return
// mergedEdges and faceLists are replaced and match chain by chain.
void SupportArea::FindConnectedEdges(const std::vector<core::Mesh::Edge>& edges, const IndexList& edgeIndices,
                                     std::vector<core::Mesh::Edge>& mergedEdges,
                                     std::vector<IndexList>& faceLists) const {
  std::vector<core::Mesh::Edge> merged;
  std::vector<IndexList> lists;
  // The shortest of the three lists sets the count, so surplus entries are ignored. With no mesh
  // or no candidates both outputs come back empty.
  const std::size_t k = std::min(edges.size(), std::min(edgeIndices.size(), faceLists.size()));
  if (!mesh || k == 0) {
    mergedEdges.swap(merged);
    faceLists.swap(lists);
    return;
  }
  const core::Mesh& m = *mesh;
  const std::size_t E = m.GetEdgeCount();
  std::vector<bool> candidate(E, false), taken(E, false), visited(E, false);
  // Face lists are looked up by mesh edge index, because the flood meets edges by that index and
  // not by their place in the input. If an edge index occurs twice, the later list stands here.
  std::vector<IndexList> table(E);
  for (std::size_t i = 0; i < k; ++i) {
    const int e = edgeIndices[i];
    if (e < 0 || static_cast<std::size_t>(e) >= E) continue;
    candidate[e] = true;
    table[e] = faceLists[i];
  }
  std::deque<int> queue;
  std::vector<int32_t> adjacent;
  for (std::size_t o = 0; o < k; ++o) {
    const int e = edgeIndices[o];
    // An edge already absorbed by an earlier chain does not start another one.
    if (e < 0 || static_cast<std::size_t>(e) >= E || visited[e]) continue;
    visited[e] = taken[e] = true;
    int a = edges[o].first, b = edges[o].second;
    IndexList chainFaces = faceLists[o];
    queue.push_back(e);
    while (!queue.empty()) {
      const int g = queue.front();
      queue.pop_front();
      m.GetAdjacentEdges(g, adjacent);
      for (int h : adjacent) {
        if (visited[h]) continue;
        // An edge that is no candidate can never join, so marking it visited spares later chains
        // the check.
        if (!candidate[h]) {
          visited[h] = true;
          continue;
        }
        const int p = m.GetEdges()[h].first, q = m.GetEdges()[h].second;
        // The chain direction is taken anew from a and b, since these ends move as the chain
        // grows. The 0.999 bound allows a deviation of about 2.6 degrees in either sense.
        const Point3 u = Direction(m, a, b), w = Direction(m, p, q);
        // A candidate running another way stays free: it starts a chain of
        // its own when the outer loop reaches it, so it keeps its supports.
        if (std::fabs(u.Dot(w)) < 0.999) continue;
        visited[h] = taken[h] = true;
        core::Mesh::Edge joined;
        // If the edge shares neither current end of the chain, a and b stay as they are, but the
        // edge is still queued and its faces are still added.
        if (JoinAtEnd(a, b, p, q, joined)) {
          a = joined.first;
          b = joined.second;
        }
        queue.push_back(h);
        chainFaces.insert(chainFaces.end(), table[h].begin(), table[h].end());
      }
    }
    merged.emplace_back(a, b);
    lists.push_back(std::move(chainFaces));
  }
  mergedEdges.swap(merged);
  faceLists.swap(lists);
}

// Joins in-line edges that share an end until no pair is left. edges and faceLists shrink in
// place, and result receives a copy of the remaining edges; without a mesh it is a plain copy of
// the input.
void SupportArea::MergeParallelEdgesPairwise(std::vector<core::Mesh::Edge>& edges,
                                             std::vector<core::Mesh::Edge>& result,
                                             std::vector<IndexList>& faceLists) const {
  if (!mesh) {
    result = edges;
    return;
  }
  const core::Mesh& m = *mesh;
  // Missing face lists are filled up with empty ones, so that indexing and erasing by edge
  // position stays in range.
  if (faceLists.size() < edges.size()) faceLists.resize(edges.size());
  std::size_t a = 0;
  while (a < edges.size()) {
    const Point3 u = Direction(m, edges[a].first, edges[a].second);
    bool joined = false;
    for (std::size_t j = a + 1; j < edges.size(); ++j) {
      const Point3 w = Direction(m, edges[j].first, edges[j].second);
      core::Mesh::Edge out;
      if (std::fabs(u.Dot(w)) >= 0.999 &&
          JoinAtEnd(edges[a].first, edges[a].second, edges[j].first, edges[j].second, out)) {
        edges[a] = out;
        edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(j));
        // The list is moved out before the erase shifts the later entries down; erasing first
        // would lose it.
        IndexList absorbed = std::move(faceLists[j]);
        faceLists.erase(faceLists.begin() + static_cast<std::ptrdiff_t>(j));
        faceLists[a].insert(faceLists[a].end(), absorbed.begin(), absorbed.end());
        joined = true;
        break;
      }
    }
    // A join restarts the scan, because the longer edge may now touch one that was passed over.
    // For (1, 2), (3, 4), (2, 3) in one line, the first pass gives (1, 3) and the second joins (3,
    // 4) to (1, 4). Each join removes an edge, so the loop ends.
    a = joined ? 0 : a + 1;
  }
  result = edges;
}

void SupportArea::DebugMergeParallelEdges(std::vector<core::Mesh::Edge>& edges,
                                          std::vector<core::Mesh::Edge>& result,
                                          std::vector<IndexList>& faceLists) const {
  // The input has to be dumped before the merge, which alters edges in place. The merge itself
  // runs with or without debug output.
  if (bDebugDump && mesh) {
    PointList pts;
    for (const auto& e : edges) {
      pts.push_back(mesh->GetVertex(e.first));
      pts.push_back(mesh->GetVertex(e.second));
    }
    DebugWritePointList(pts, "PointList");
  }
  MergeParallelEdgesPairwise(edges, result, faceLists);
  if (bDebugDump && mesh)
    for (std::size_t i = 0; i < result.size(); ++i)
      DebugWritePointList({mesh->GetVertex(result[i].first), mesh->GetVertex(result[i].second)},
                          "TempPointList2_" + std::to_string(i));
}

}  // namespace printing

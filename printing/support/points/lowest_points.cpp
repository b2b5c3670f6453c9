// Local lowest points: vertices lower than all their neighbours whose normal
// does not point up, each turned into a projected lowest-point trunk.
#include <algorithm>
#include <cstdint>

#include "core/base/parallel.h"
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

void SupportArea::FindLocalLowestPoints(IndexList& points, std::vector<IndexList>& faceLists) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const int V = m.GetVertexCount();
  const std::size_t F = m.GetFaceCount();
  std::vector<std::uint8_t> visited(V, 0), candidate(V, 0), excluded(V, 0), used(V, 0);
  const auto& marked = m.GetMarkedFaces();
  IndexList markedList;
  for (std::size_t f = 0; f < F; ++f) {
    for (int c = 0; c < 3; ++c) used[m.GetFaceVertex(f, c)] = true;
    if (detail::FlagAt(marked, static_cast<int>(f))) {
      for (int c = 0; c < 3; ++c) visited[m.GetFaceVertex(f, c)] = true;
      markedList.push_back(static_cast<int>(f));
    }
  }
  DebugWriteFaceList(markedList, "faceTest");
  for (int e : hangingEdges) {
    if (e < 0 || static_cast<std::size_t>(e) >= m.GetEdgeCount()) continue;
    excluded[m.GetEdges()[e].first] = true;
    excluded[m.GetEdges()[e].second] = true;
  }
  // Angle-weighted vertex normals. The corner angles (the costly part) are
  // computed in parallel into per-corner slots and summed in face order, so
  // the normals do not depend on the thread count. Faces go in blocks, so the
  // slots stay a fixed size whatever the mesh.
  PointList vn(V, Point3(0, 0, 0));
  const auto& normals = m.GetFaceNormals();
  const std::size_t FN = std::min(F, normals.size());
  constexpr std::size_t kAngleBlock = std::size_t(1) << 16;
  std::vector<double> angles(3 * std::min(FN, kAngleBlock));
  core::SetMaxParallelism(parallelTimes);
  for (std::size_t first = 0; first < FN; first += kAngleBlock) {
    const std::size_t count = std::min(kAngleBlock, FN - first);
    core::ParallelFor(count, 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::size_t f = first + i;
        for (int c = 0; c < 3; ++c)
          angles[3 * i + c] = CornerAngle(m.GetCorner(f, c), m.GetCorner(f, (c + 1) % 3), m.GetCorner(f, (c + 2) % 3));
      }
    });
    for (std::size_t i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) vn[m.GetFaceVertex(first + i, c)] += normals[first + i] * angles[3 * i + c];
  }
  for (Point3& n : vn) n.Normalize();

  std::vector<int32_t> nb;
  for (int i = 0; i < V; ++i) {
    // A vertex that no face uses is no part of the surface to support.
    if (visited[i] || !used[i]) continue;
    visited[i] = true;
    m.GetVertexNeighbours(i, nb);
    if (nb.empty()) {
      candidate[i] = true;
      continue;
    }
    if (-vn[i].z < 0.0) continue;  // dot with (0, 0, -1) negative: the normal points up
    const double zi = m.GetVertex(i).z;
    bool failed = false;
    for (int f : nb) {
      if (zi > m.GetVertex(f).z) {
        candidate[i] = false;
        failed = true;
      } else {
        candidate[f] = false;
        visited[f] = true;
      }
    }
    if (!failed) candidate[i] = true;
  }
  std::vector<int32_t> vf;
  for (int i = 0; i < V; ++i) {
    if (!candidate[i] || excluded[i]) continue;
    m.GetVertexFaces(i, vf);
    bool noSupport = false;
    if (!bIgnoreNoSupportFaces)
      for (int f : vf) noSupport = noSupport || detail::FlagAt(noSupportFaceFlags, f);
    if (noSupport) continue;
    points.push_back(i);
    faceLists.emplace_back(vf.begin(), vf.end());
  }
}

void SupportArea::MarkLowestPoint() {
  detail::StageClock clock;
  IndexList points;
  std::vector<IndexList> faceLists;
  FindLocalLowestPoints(points, faceLists);
  clock.Line("MarkLowestPoint ");
  core::Logger::Write("Points = " + std::to_string(points.size()));
  auto sharedPoints = std::make_shared<std::vector<int>>(points);
  auto sharedFaces = std::make_shared<std::vector<IndexList>>(faceLists);
  ParallelEnhancementPoint body(this, mesh, sharedPoints, sharedFaces);
  RunParallelBody(*this, static_cast<int>(sharedPoints->size()), body);
  // A rejected point is marked -1 in the point list and leaves a default trunk
  // in its slot; both leave by that marker, so a real trunk whose top point
  // lies at the origin survives.
  lowestPoints.clear();
  lowestPointTrunks.clear();
  for (std::size_t i = 0; i < sharedPoints->size(); ++i) {
    if ((*sharedPoints)[i] < 0) continue;
    lowestPoints.push_back((*sharedPoints)[i]);
    lowestPointTrunks.push_back(std::move((*body.trunks)[i]));
  }
}

}  // namespace printing

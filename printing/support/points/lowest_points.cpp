// Local lowest points: vertices lower than all their neighbours whose normal
// does not point up, each turned into a projected lowest-point trunk.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

void SupportArea::FindLocalLowestPoints(IndexList& points, std::vector<IndexList>& faceLists) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const int V = m.GetVertexCount();
  const std::size_t F = m.GetFaceCount();
  if (V <= 0) return;
  const std::size_t NV = static_cast<std::size_t>(V);
  const auto& marked = m.GetMarkedFaces();
  if (bDebugDump) {
    IndexList markedList;
    for (std::size_t f = 0; f < F; ++f)
      if (detail::FlagAt(marked, static_cast<int>(f))) markedList.push_back(static_cast<int>(f));
    DebugWriteFaceList(markedList, "faceTest");
  }
  core::SetMaxParallelism(parallelTimes);
  constexpr std::size_t kGrain = 4096;

  // The corners of each vertex in ascending corner order, so that every
  // per-vertex sum below adds in face order whatever the thread count.
  std::vector<uint32_t> start;
  std::vector<uint32_t> cornersByVertex;
  core::BucketInParallel(F, NV, kGrain, [&](std::size_t f, auto&& emit) {
    for (int c = 0; c < 3; ++c)
      emit(static_cast<std::size_t>(m.GetFaceVertex(f, c)), static_cast<uint32_t>(3 * f + c));
  }, start, cornersByVertex);

  // Per vertex: used by a face, on a marked face, and whether its
  // angle-weighted normal (summed in face order) does not point up. The last
  // two (the arc cosines are most of the cost) are settled only for the
  // vertices that need them: those no neighbour lies below, and the few the
  // walk below asks about.
  enum : uint8_t { kUsed = 1, kMarked = 2, kNormalDown = 4, kLocalLow = 8, kTieBelow = 16, kSettled = 32 };
  std::vector<uint8_t> state(NV, 0);
  std::vector<uint8_t> excluded(NV, 0);
  for (int e : hangingEdges) {
    if (e < 0 || static_cast<std::size_t>(e) >= m.GetEdgeCount()) continue;
    excluded[m.GetEdges()[e].first] = true;
    excluded[m.GetEdges()[e].second] = true;
  }
  const auto& normals = m.GetFaceNormals();
  const std::size_t FN = std::min(F, normals.size());
  // Touches only v's own corner slots and state entry.
  auto settle = [&](std::size_t v) {
    if (state[v] & kSettled) return;
    uint32_t* const first = cornersByVertex.data() + start[v];
    uint32_t* const last = cornersByVertex.data() + start[v + 1];
    std::sort(first, last);
    uint8_t s = kSettled;
    Point3 n(0, 0, 0);
    for (const uint32_t* k = first; k != last; ++k) {
      const std::size_t f = *k / 3;
      const int c = static_cast<int>(*k % 3);
      if (detail::FlagAt(marked, static_cast<int>(f))) s |= kMarked;
      if (f < FN)
        n += normals[f] * CornerAngle(m.GetCorner(f, c), m.GetCorner(f, (c + 1) % 3), m.GetCorner(f, (c + 2) % 3));
    }
    n.Normalize();
    if (!(-n.z < 0.0)) s |= kNormalDown;
    state[v] |= s;
  };
  core::ParallelFor(NV, kGrain, [&](std::size_t b, std::size_t e) {
    std::vector<int32_t> nb;
    for (std::size_t v = b; v < e; ++v) {
      if (start[v] == start[v + 1]) continue;
      state[v] = kUsed;
      // A vertex lower than or level with all its neighbours; a level
      // neighbour of lower index may have claimed it in the walk below.
      const int i = static_cast<int>(v);
      m.GetVertexNeighbours(i, nb);
      const double zi = m.GetVertex(i).z;
      bool low = true, tie = false;
      for (int j : nb) {
        const double zj = m.GetVertex(j).z;
        if (zi > zj) {
          low = false;
          break;
        }
        if (j < i && zj <= zi) tie = true;
      }
      if (!low) continue;
      settle(v);
      if (!nb.empty() && !(state[v] & kNormalDown)) continue;
      state[v] |= tie ? kLocalLow | kTieBelow : kLocalLow;
    }
  });

  // The walk in vertex order: a vertex is taken unless it lies on a marked
  // face or a taken neighbour of lower index whose normal does not point up
  // is not above it; a taken vertex with no lower neighbour is a candidate.
  // Only level neighbours can make that differ from the local test, so the
  // walk is replayed just for those, each vertex resolved once.
  enum : uint8_t { kUnknown = 0, kTaken = 1, kSkipped = 2 };
  std::vector<uint8_t> taken;
  std::vector<int32_t> stack, nb;
  auto resolve = [&](int root) {
    if (taken.empty()) taken.assign(NV, kUnknown);
    stack.assign(1, root);
    while (!stack.empty()) {
      const int v = stack.back();
      if (taken[v] != kUnknown) {
        stack.pop_back();
        continue;
      }
      if (state[v] & kUsed) settle(v);
      if (!(state[v] & kUsed) || (state[v] & kMarked)) {
        taken[v] = kSkipped;
        stack.pop_back();
        continue;
      }
      m.GetVertexNeighbours(v, nb);
      const double zv = m.GetVertex(v).z;
      bool claimed = false, pending = false;
      for (int j : nb)
        if (j < v && m.GetVertex(j).z <= zv) {
          settle(j);
          if ((state[j] & kNormalDown) && taken[j] == kTaken) claimed = true;
        }
      if (!claimed)
        for (int j : nb)
          if (j < v && m.GetVertex(j).z <= zv && (state[j] & kNormalDown) && taken[j] == kUnknown) {
            stack.push_back(j);
            pending = true;
          }
      if (claimed || !pending) {
        taken[v] = claimed ? kSkipped : kTaken;
        stack.pop_back();
      }
    }
  };

  std::vector<int32_t> vf;
  for (int i = 0; i < V; ++i) {
    const uint8_t s = state[i];
    if (!(s & kLocalLow) || (s & kMarked) || excluded[i]) continue;
    if (s & kTieBelow) {
      resolve(i);
      if (taken[i] != kTaken) continue;
    }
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

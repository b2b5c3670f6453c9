// Suspended surfaces: connected patches that look straight down and are a
// local lowest surface, each turned into one suspended-surface trunk.
#include <cstdint>

#include "core/base/parallel.h"

#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

// Finds patches of nearly downward-facing faces and turns them into suspended-surface trunks.
// Candidate faces are flagged in parallel, joined across shared edges into regions, and filtered
// by ParallelFilterFace. MarkSuspendedFace then drops regions touching faces already marked on the
// mesh, replaces the marks with the remaining regions, and lets ParallelCalculateSupportPoints
// build the trunks from them.
void SupportArea::FindSuspendedRegions(std::vector<IndexList>& regions) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const int F = static_cast<int>(m.GetFaceCount());
  const auto& normals = m.GetFaceNormals();
  const auto& areas = m.GetFaceAreas();
  // Candidate flags per face in parallel (bytes: neighbouring faces never
  // share a word), listed in face order afterwards.
  std::vector<std::uint8_t> isCandidate(static_cast<std::size_t>(F), 0);
  core::SetMaxParallelism(parallelTimes);
  core::ParallelFor(static_cast<std::size_t>(F), 4096, [&](std::size_t begin, std::size_t end) {
    for (int f = static_cast<int>(begin); f < static_cast<int>(end); ++f) {
      const Point3 n = static_cast<std::size_t>(f) < normals.size() ? normals[f] : Point3(0, 0, 0);
      const double a = static_cast<std::size_t>(f) < areas.size() ? areas[f] : 0.0;
      // For a unit normal this is the cosine of its angle from straight down: 1 faces down, 0 is
      // vertical.
      const double d = (0.0 * n.x + 0.0 * n.y) - n.z;
      bool take;
      if (n.Length() < 0.0001) {
        take = true;
      } else if (a < 0.0001 && d >= 0.9) {
        take = true;
      } else {
        // The tighter limit wins: criticalAngle 5 allows 5.5 degrees, while 45 still allows only
        // 10.
        const double angle = detail::ToDegrees(std::acos(d));
        // NaN (d a hair above 1 on a straight-down face) compares false: a candidate.
        take = !(angle > 10.0) && !(angle > criticalAngle + 0.5);
      }
      if (take) isCandidate[static_cast<std::size_t>(f)] = 1;
    }
  });
  IndexList candidates;
  for (int f = 0; f < F; ++f)
    if (isCandidate[static_cast<std::size_t>(f)]) candidates.push_back(f);
  detail::FaceNeighbourTable table;
  table.Build(m, [&](int f) { return isCandidate[static_cast<std::size_t>(f)] != 0; });
  std::vector<bool> visited(F, false);
  std::vector<IndexList> found;
  for (int c : candidates) {
    if (visited[c]) continue;
    // Breadth first: the region list is the queue, read from `head`.
    IndexList region{c};
    visited[c] = true;
    for (std::size_t head = 0; head < region.size(); ++head) {
      const int f = region[head];
      // A candidate's row also lists neighbours that are not candidates, hence the flag test.
      for (const int32_t* g = table.Begin(f); g != table.End(f); ++g)
        if (isCandidate[static_cast<std::size_t>(*g)] && !visited[*g]) {
          visited[*g] = true;
          region.push_back(*g);
        }
    }
    found.push_back(std::move(region));
  }
  // The body works on a copy, so `found` stays intact and its indices match the keep flags.
  auto shared = std::make_shared<std::vector<IndexList>>(found);
  ParallelFilterFace body(this, mesh, shared);
  RunParallelBody(*this, static_cast<int>(found.size()), body);
  regions.clear();
  for (std::size_t i = 0; i < found.size(); ++i)
    if ((*body.keep)[i]) regions.push_back(std::move(found[i]));
}

// Old marks are read before being replaced, so a region found again by a second call is dropped
// unless the marks were reset in between.
void SupportArea::MarkSuspendedFace() {
  if (!mesh) return;
  core::Mesh& m = *mesh;
  detail::StageClock clock;
  std::vector<IndexList> regions;
  FindSuspendedRegions(regions);
  clock.Line("MarkSuspendedFace ");
  std::vector<bool> marks = m.GetMarkedFaces();
  // Gives faces beyond the stored marks a clear flag, so indexing by face number stays in range.
  marks.resize(m.GetFaceCount(), false);
  std::vector<IndexList> kept;
  for (IndexList& r : regions) {
    bool touched = false;
    for (int f : r) touched = touched || marks[f];
    if (!touched) kept.push_back(std::move(r));
  }
  std::fill(marks.begin(), marks.end(), false);
  IndexList all;
  for (const IndexList& r : kept)
    for (int f : r) {
      marks[f] = true;
      all.push_back(f);
    }
  m.SetMarkedFaces(marks);
  suspendedRegions = kept;
  DebugWriteFaceList(all, "lower regionsetList3D");
  clock.Line("regionsetList1D_3 ");
  auto kinds = std::make_shared<std::vector<int>>(kept.size(), 1);
  ParallelCalculateSupportPoints body(this, mesh, kinds, kept);
  core::Logger::Write("Faces = " + std::to_string(kept.size()));
  RunParallelBody(*this, static_cast<int>(kept.size()), body);
  // Replaces the earlier trunks rather than adding to them.
  suspendedSurfaceTrunks = *body.trunks;
}

}  // namespace printing

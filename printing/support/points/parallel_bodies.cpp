// Per-range operations of the parallel stage bodies. Each index writes only
// its own slot of the shared containers.
#include "printing/support/points/parallel_bodies.h"

#include <algorithm>
#include <numeric>

#include "printing/support/points/support_internal.h"

namespace printing {

// The parameter has been moved from by the time the trunks are sized, hence this->points. Members
// are initialised in the order the class declares them, so points must be declared before trunks.
ParallelEnhancementPoint::ParallelEnhancementPoint(const SupportArea* area, core::Mesh* mesh,
                                                   std::shared_ptr<std::vector<int>> points,
                                                   std::shared_ptr<std::vector<IndexList>> faceLists)
    : area(area),
      mesh(mesh),
      points(std::move(points)),
      faceLists(std::move(faceLists)),
      trunks(std::make_shared<std::vector<SupportArea::SupportTrunk>>(this->points->size())) {}

// Turns each lowest vertex into a trunk in the slot of the same index. A failed test overwrites
// the vertex with -1 and leaves a default trunk, and MarkLowestPoint drops both by that marker.
void ParallelEnhancementPoint::operator()(const core::IndexRange<int>& range) const {
  std::vector<int32_t> vertexFaces;
  IndexList scratch;
  for (int i = range.begin(); i != range.end(); ++i) {
    // The index is read before it may be replaced by -1, so an entry must be processed once only;
    // a second pass would look up vertex -1.
    const int v = (*points)[i];
    const Point3 c = mesh->GetVertex(v);
    mesh->GetVertexFaces(v, vertexFaces);
    const IndexList starts(vertexFaces.begin(), vertexFaces.end());
    if (!area->CollectFacesNearPoint(c, starts, area->GetLayerCount(), scratch)) {
      (*points)[i] = -1;
      continue;
    }
    SupportArea::SupportTrunk trunk;
    trunk.topPoint = c;
    trunk.type = 0;
    trunk.faces = (*faceLists)[i];
    if (!area->ProjectLowestPointTrunk(trunk)) {
      (*points)[i] = -1;
      continue;
    }
    if (area->GetLowestPointEnhancement()) {
      // The enhancement faces have to be gathered first, since the boundary sampling takes them as
      // input.
      area->EnhancementAdjacentFaces(trunk);
      area->SampleOverhangBoundary(trunk.topPoint, trunk.enhancementFaces, trunk.enhancementPoints);
    }
    (*trunks)[i] = std::move(trunk);
  }
}

// Here the size is read from the parameter chains, which is emptied when the member takes it over.
// The class must therefore declare trunks before chains.
ParallelLowestEdge::ParallelLowestEdge(const SupportArea* area, core::Mesh* mesh,
                                       std::shared_ptr<std::vector<core::Mesh::Edge>> chains,
                                       std::shared_ptr<std::vector<IndexList>> faceLists)
    : area(area),
      mesh(mesh),
      trunks(std::make_shared<std::vector<SupportArea::HangingEdgeSupportTrunk>>(chains->size())),
      chains(std::move(chains)),
      faceLists(std::move(faceLists)) {}

// Places support points along each hanging-edge chain and projects them as one trunk. Slot c of
// trunks belongs to chain c.
void ParallelLowestEdge::operator()(const core::IndexRange<int>& range) const {
  const double offset = area->GetBoundaryOffset();
  const double enhSpacing = area->GetLowestPointEnhancementSpacing();
  for (int c = range.begin(); c != range.end(); ++c) {
    const Point3 P = mesh->GetVertex((*chains)[c].first);
    const Point3 Q = mesh->GetVertex((*chains)[c].second);
    const double L = (Q - P).Length();
    SupportArea::HangingEdgeSupportTrunk trunk;
    // An edge too short to be trimmed at both ends and still leave one enhancement spacing gets a
    // single point at its middle. With an offset of 1 and a spacing of 3, that holds for lengths
    // up to 5.
    if (L <= 2.0 * offset + enhSpacing) {
      trunk.points.push_back((P + Q) / 2.0);
    } else {
      // Dividing by a length near zero would give infinite or NaN coordinates, so such an edge
      // keeps its raw difference.
      const Point3 d = L < detail::kTiny ? Q - P : (Q - P) / L;
      const Point3 P1 = P + d * offset, Q1 = Q - d * offset;
      const double s = area->GetLowestPointEnhancement() ? enhSpacing : area->GetInternalSupportSpacing();
      // Rounding up keeps the gaps no wider than s: a trimmed length of 10 with s = 3 gives 4
      // steps, hence 5 points 2.5 apart.
      const double steps = std::ceil((Q1 - P1).Length() / s);
      // A spacing of 0 or below cannot divide the edge: its two trimmed ends stand.
      const int m = steps >= 1.0 && steps < 1e6 ? static_cast<int>(steps) : 1;
      // Both ends are included, so m steps make m + 1 points. The weights are exactly 1 and 0 at
      // either end, which puts the outer points on P1 and Q1.
      for (int j = 0; j <= m; ++j) trunk.points.push_back(P1 * (double(m - j) / m) + Q1 * (double(j) / m));
    }
    trunk.type = 1;
    trunk.faces = (*faceLists)[c];
    // A chain that cannot be projected leaves the default trunk in its slot. No marker is set, so
    // a reader of trunks has to recognise it by its lack of points.
    if (!area->ProjectHangingEdgeTrunk(trunk)) continue;
    if (area->GetLowestPointEnhancement()) {
      area->EnhancementAdjacentFacesByAngle(trunk);
      core::BoundingBox box;
      area->SampleBoundaryPoints(box, trunk.points, trunk.enhancementFaces, trunk.enhancementPoints, 0.0, nullptr);
    }
    (*trunks)[c] = std::move(trunk);
  }
}

ParallelFilterEdge::ParallelFilterEdge(const SupportArea* area, core::Mesh* mesh)
    : area(area),
      mesh(mesh),
      keep(std::make_shared<ByteFlags>(mesh->GetEdgeCount(), 0)) {}

// An edge is kept when it is at least 0.2 long, counts as a hanging-edge candidate and passes
// FilterLowestEdge. The flags start at 0, so leaving the loop body early at any of these tests
// means rejection.
void ParallelFilterEdge::operator()(const core::IndexRange<int>& range) const {
  IndexList scratch;
  for (int i = range.begin(); i != range.end(); ++i) {
    const core::Mesh::Edge& e = mesh->GetEdges()[i];
    if ((mesh->GetVertex(e.second) - mesh->GetVertex(e.first)).Length() < 0.2) continue;
    (*keep)[i] = 0;
    if (!area->IsHangingEdgeCandidate(i)) continue;
    const auto F = mesh->GetEdgeFaces()[i];
    if (!area->FilterLowestEdge(e, F, area->GetLayerCount(), scratch)) continue;
    (*keep)[i] = 1;
  }
}

// As with the points above, the flags are sized from the member because the parameter has already
// been moved from; regions must be declared before keep.
ParallelFilterFace::ParallelFilterFace(const SupportArea* area, core::Mesh* mesh,
                                       std::shared_ptr<std::vector<IndexList>> regions)
    : area(area), mesh(mesh), regions(std::move(regions)), keep(std::make_shared<ByteFlags>(this->regions->size(), 0)) {}

// Flags a region with 1 unless FacesWithinHeight refuses it. The face list that call leaves in
// scratch is not used.
void ParallelFilterFace::operator()(const core::IndexRange<int>& range) const {
  IndexList scratch;
  for (int i = range.begin(); i != range.end(); ++i) {
    (*keep)[i] = 1;
    // The test may narrow its start list; the caller's regions stay whole.
    IndexList region = (*regions)[i];
    if (!area->FacesWithinHeight(region, area->GetLayerCount(), scratch)) (*keep)[i] = 0;
  }
}

// Copies the region list, so the body does not depend on the caller's vector afterwards, and
// prepares a processing order by region size.
ParallelCalculateSupportPoints::ParallelCalculateSupportPoints(const SupportArea* area, core::Mesh* mesh,
                                                               std::shared_ptr<std::vector<int>> kinds,
                                                               const std::vector<IndexList>& regionList)
    : area(area),
      mesh(mesh),
      regions(std::make_shared<std::vector<IndexList>>(regionList)),
      trunks(std::make_shared<std::vector<SupportArea::SuspendedSurfaceSupportTrunk>>(regionList.size())),
      kinds(std::move(kinds)),
      order(std::make_shared<std::vector<int>>(regionList.size())) {
  std::iota(order->begin(), order->end(), 0);
  // Larger regions come first, and the stable sort leaves equal sizes in index order, so the order
  // is the same on each run. Sizes 3, 9, 9, 1 give the order 1, 2, 0, 3.
  std::stable_sort(order->begin(), order->end(),
                   [&](int a, int b) { return regionList[a].size() > regionList[b].size(); });
}

// The range counts ranks in the sorted order, not regions. Since order is a permutation, two ranks
// never share a region, and results are stored by region index whatever the order of work.
void ParallelCalculateSupportPoints::operator()(const core::IndexRange<int>& range) const {
  for (int rank = range.begin(); rank != range.end(); ++rank) {
    const int i = (*order)[rank];
    // An empty region keeps its default trunk, so trunks still lines up with the region list.
    if ((*regions)[i].empty()) continue;
    // A region beyond the end of kinds is treated as kind 1.
    const int kind = static_cast<std::size_t>(i) < kinds->size() ? (*kinds)[i] : 1;
    (*trunks)[i] = area->CalculateRegionSupport((*regions)[i], kind, regions->size());
  }
}

ParallelFilterEdge2::ParallelFilterEdge2(const SupportArea* area, core::Mesh* mesh)
    : area(area), mesh(mesh), edgeMarks(std::make_shared<ByteFlags>(mesh->GetEdgeCount(), 0)) {}

void ParallelFilterEdge2::operator()(const core::IndexRange<int>& range) const {
  for (int i = range.begin(); i != range.end(); ++i) (*edgeMarks)[i] = IsSpecialEdge(i) ? 1 : 0;
}

// Recognises a nearly level edge where two downward-leaning faces meet in a ridge: the faces must
// tilt within the critical range, differ enough in direction and have no corner below the edge.
// Edges with fewer than two faces fail at once.
bool ParallelFilterEdge2::IsSpecialEdge(int i) const {
  const core::Mesh& m = *mesh;
  const auto F = m.GetEdgeFaces()[i];
  const std::size_t n = F.size();
  if (n < 2) return false;
  const auto& labels = m.GetFaceLabels();
  auto label = [&](int f) { return static_cast<std::size_t>(f) < labels.size() ? labels[f] : 0; };
  if (label(F[0]) == 1 || label(F[1]) == 1) return false;
  const double CA = area->GetCriticalAngle();
  const auto& normals = m.GetFaceNormals();
  const auto& areas = m.GetFaceAreas();
  const auto& marked = m.GetMarkedFaces();
  const int e0 = m.GetEdges()[i].first, e1 = m.GetEdges()[i].second;
  const Point3 E0 = m.GetVertex(e0), E1 = m.GetVertex(e1);
  auto clampAcosDeg = [](double x) { return detail::ToDegrees(std::acos(std::max(-1.0, std::min(1.0, x)))); };
  std::vector<int32_t> neighbours;
  // A face passes without a look at its neighbours if its area is at least 0.1 and its normal z is
  // not below -0.9. A smaller or almost straight-down face passes only if its neighbours all point
  // down; one neighbour with normal z 0.2 fails it.
  auto neighbourOk = [&](int f) {
    const double a = static_cast<std::size_t>(f) < areas.size() ? areas[f] : 0.0;
    if (!(a < 0.1 || normals[f].z + 1.0 < 0.1)) return true;
    m.GetFaceNeighbours(f, neighbours);
    for (int g : neighbours)
      if (normals[g].z >= 0.0) return false;
    return true;
  };
  auto cornerOk = [&](int f) {
    // The corner off the edge: third, then second, then first. A face with
    // all corners on the edge has none and fails.
    for (int c = 2; c >= 0; --c) {
      const int v = m.GetFaceVertex(f, c);
      if (v == e0 || v == e1) continue;
      const double z = m.GetVertex(v).z;
      return !(z < E0.z) && !(z < E1.z);
    }
    return false;
  };
  // Two faces form one pair, and going round would test it twice. With more faces the pairs wrap:
  // three give (0, 1), (1, 2) and (2, 0), and one failing pair rejects the edge.
  const std::size_t pairs = n == 2 ? 1 : n;
  for (std::size_t k = 0; k < pairs; ++k) {
    const int a = F[k], b = F[(k + 1) % n];
    // The tests of a pair are one conjunction; the neighbour walk, the only
    // costly one, runs last.
    if (detail::FlagAt(marked, a) || detail::FlagAt(marked, b)) return false;
    const Point3 na = normals[a], nb = normals[b];
    const double between = clampAcosDeg(na.Dot(nb));
    // With a critical angle of 45 the normals must be at least 90 degrees apart, so a flat or
    // shallow fold does not count.
    if (!(between < 180.0 && between >= 2.0 * CA)) return false;
    const double da = clampAcosDeg(-na.z), db = clampAcosDeg(-nb.z);
    if (!(da >= CA && da <= 180.0 - CA) || !(db >= CA && db <= 180.0 - CA)) return false;
    const double ca = std::max(-1.0, std::min(1.0, -na.z)), cb = std::max(-1.0, std::min(1.0, -nb.z));
    // The tilt range above reaches past 90 degrees; this cuts it to faces that truly lean down.
    // With a critical angle of 30, tilts from 30 to just under 90 remain.
    if (!(ca > 0.0 && cb > 0.0)) return false;
    if (!cornerOk(a) || !cornerOk(b)) return false;
    if (!neighbourOk(a) || !neighbourOk(b)) return false;
  }
  const Point3 d = detail::UnitOrRaw(E1 - E0);
  // The slope of the edge is the angle between its direction and the horizontal part of that
  // direction. A direction of (0.8, 0, 0.6) gives about 37 degrees and fails the limit of 10. For
  // a vertical edge the horizontal part is near zero and is not normalised, so the angle comes out
  // near 90 and the edge fails as well.
  const double hl = std::sqrt(d.x * d.x + d.y * d.y);
  const Point3 u = hl < detail::kTiny ? Point3(d.x, d.y, 0) : Point3(d.x / hl, d.y / hl, 0);
  const double elevation = detail::ToDegrees(std::acos(std::max(-1.0, std::min(1.0, d.Dot(u)))));
  return elevation >= 0.0 && elevation <= 10.0;
}

}  // namespace printing

// Special edges: nearly horizontal downward ridges between steep faces (keels)
// that no overhang test catches; supported by points along the edge.
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// P, n - 1 evenly spaced inner points with n = floor(L / 0.1), then Q (so Q
// twice for n >= 1).
void SampleEdge(const Point3& P, const Point3& Q, PointList& out) {
  out.push_back(P);
  // An edge 0.35 long gives n = 3: P, the points at 1/3 and 2/3, then Q from the loop's last step
  // and Q once more.
  const double steps = std::floor((Q - P).Length() / 0.1);
  // Comparing first keeps the cast inside the int range; a larger or NaN count gives n = 0, so
  // just P and Q are stored.
  const int n = steps < 1e7 ? static_cast<int>(steps) : 0;
  for (int j = 1; j <= n; ++j) out.push_back(P * (double(n - j) / n) + Q * (double(j) / n));
  out.push_back(Q);
}


// One type-5 trunk over the points, each standing on the nearest surface
// below it (the tree reports hits unsorted) or on the platform.
SupportArea::SuspendedSurfaceSupportTrunk PointsTrunk(const SupportArea& area, const PointList& points) {
  SupportArea::SuspendedSurfaceSupportTrunk trunk;
  PointList hits;
  IndexList faces;
  std::vector<double> dist;
  for (const Point3& p : points) {
    Point3 foot(p.x, p.y, 0.0);
    if (area.CastVertical(0, p, hits, faces)) {
      SupportArea::DistancesToPoints(p, hits, faces, dist);
      foot = hits.front();
    }
    // The four lists grow together because MergeSupportClassification pairs them by index and
    // stops at the first point without a foot or direction.
    trunk.points.push_back(p);
    trunk.feet.push_back(foot);
    trunk.directions.emplace_back(0, 0, -1);
    trunk.pointFlags.push_back(false);
  }
  trunk.type = 5;
  return trunk;
}

}  // namespace

void SupportArea::FindSpecialEdges() {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  ParallelFilterEdge2 body(this, mesh);
  RunParallelBody(*this, static_cast<int>(m.GetEdgeCount()), body);
  const ByteFlags& bits = *body.edgeMarks;
  PointList points;
  std::vector<int32_t> adjacent;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (!bits[i]) continue;
    m.GetAdjacentEdges(static_cast<int>(i), adjacent);
    bool neighbourSpecial = false;
    for (int e : adjacent) neighbourSpecial = neighbourSpecial || bits[e];
    const Point3 P = m.GetVertex(m.GetEdges()[i].first), Q = m.GetVertex(m.GetEdges()[i].second);
    // A marked edge with no marked neighbour must be at least the internal spacing long: at the
    // default 4.0, one of 3.9 is dropped. A short edge touching another marked one stays, as the
    // two can form a longer ridge.
    if (!neighbourSpecial && (Q - P).Length() < internalSupportSpacing) continue;
    SampleEdge(P, Q, points);
  }
  DebugWritePoints(points, "edgePoints");
  ThinPointsBySpacing(points, internalSupportSpacing / enhancedAreaFilterSpacing);
  if (points.empty()) return;
  suspendedSurfaceTrunks.push_back(PointsTrunk(*this, points));
}

// Tests the edges one by one on the calling thread. Unlike FindSpecialEdges it sets no minimum
// length for an isolated edge, so short ones are sampled too.
void SupportArea::FindSpecialEdgesSequential() {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const auto& normals = m.GetFaceNormals();
  const auto& areas = m.GetFaceAreas();
  const auto& labels = m.GetFaceLabels();
  const auto& marked = m.GetMarkedFaces();
  auto label = [&](int f) { return static_cast<std::size_t>(f) < labels.size() ? labels[f] : 0; };
  std::vector<int32_t> neighbours;
  auto smallNextToUp = [&](int f) {
    const double a = static_cast<std::size_t>(f) < areas.size() ? areas[f] : 0.0;
    // Despite the name, a large face also gets through when its normal z is below -0.9, within
    // about 26 degrees of straight down. A missing area counts as 0 and so as small.
    if (!(a < 0.1 || normals[f].z + 1.0 < 0.1)) return false;
    m.GetFaceNeighbours(f, neighbours);
    for (int g : neighbours)
      if (normals[g].z >= 0.0) return true;
    return false;
  };
  PointList points;
  for (std::size_t i = 0; i < m.GetEdgeCount(); ++i) {
    const auto F = m.GetEdgeFaces()[i];
    const std::size_t n = F.size();
    if (n < 2 || label(F[0]) == 1 || label(F[1]) == 1) continue;
    bool ok = true;
    for (std::size_t k = 0; k < n && ok; ++k) {
      // Pairs wrap round: two faces give (0, 1) and (1, 0), three give (0, 1), (1, 2), (2, 0), so
      // a passing edge has had all its faces tested.
      const int a = F[k], b = F[(k + 1) % n];
      if (smallNextToUp(a) || smallNextToUp(b)) ok = false;
      else if (detail::FlagAt(marked, a) || detail::FlagAt(marked, b)) ok = false;
      else if (!(std::max(-1.0, std::min(1.0, -normals[a].z)) > 0.0 && std::max(-1.0, std::min(1.0, -normals[b].z)) > 0.0))
        ok = false;
    }
    if (!ok) continue;
    const Point3 P = m.GetVertex(m.GetEdges()[i].first), Q = m.GetVertex(m.GetEdges()[i].second);
    const Point3 d = detail::UnitOrRaw(Q - P);
    // For a unit direction h is the cosine of the slope against the horizontal, whichever end
    // comes first. A rise of 1 over 10 gives h = 0.995 and 5.7 degrees, accepted; 1 over 5 gives
    // 11.3, rejected.
    const double h = std::sqrt(d.x * d.x + d.y * d.y);
    const double elevation = detail::ToDegrees(std::acos(std::min(1.0, h < detail::kTiny ? d.x * d.x + d.y * d.y : h)));
    if (elevation >= 0.0 && elevation <= 10.0) SampleEdge(P, Q, points);
  }
  DebugWritePoints(points, "edgePoints");
  ThinPointsBySpacing(points, internalSupportSpacing / enhancedAreaFilterSpacing);
  // Unlike the parallel stage, an empty trunk is appended as well.
  suspendedSurfaceTrunks.push_back(PointsTrunk(*this, points));
}

void SupportArea::DebugWriteDownFacingFaces() {
  if (!mesh || !bDebugDump) return;
  IndexList list;
  const auto& normals = mesh->GetFaceNormals();
  for (std::size_t f = 0; f < normals.size(); ++f) {
    if (!(normals[f].z < 0.0)) continue;
    const double a = detail::ToDegrees(std::acos(-normals[f].z));
    if (a >= 0.0 && a < 20.0) list.push_back(static_cast<int>(f));
  }
  DebugWriteFaceList(list, "faceList");
}

// Expects unit vectors, since the dot product is taken as the cosine. With a limit of 10 the
// result turns true at 10.501 degrees.
bool SupportArea::IsAngleBeyond(const Point3& a, const Point3& b, double limit) {
  return std::fabs(detail::ToDegrees(std::acos(a.Dot(b)))) >= (limit + 0.5) + 0.001;
}

}  // namespace printing

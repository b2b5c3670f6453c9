// Sharp upper rims (boundary edges) and the boundary edge flags of the
// FindBoundaryEdge stage.
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {
// The fold is the angle between the two face normals. For normals (0, 0, 1) and (1, 0, 0), d is 0
// and the angle 90, so the pair passes; two faces that both point down fail however sharp the fold
// is.
bool FoldPasses(const Point3& na, const Point3& nb) {
  const double d = na.x * nb.x + na.y * nb.y + na.z * nb.z;
  // Not clamped: a cosine carried outside [-1, 1] gives NaN and fails.
  return detail::ToDegrees(std::acos(d)) >= 89.0 && (na.z >= 0.0 || nb.z >= 0.0);
}
}  // namespace

// Appends to boundaryEdges without clearing it, so a second call adds the same edges again.
void SupportArea::FindBoundaryEdges() {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const auto& edgeFaces = m.GetEdgeFaces();
  const auto& normals = m.GetFaceNormals();
  const auto& lengths = m.GetEdgeLengths();
  const std::size_t E = std::min(m.GetEdgeCount(), edgeFaces.size());
  for (std::size_t i = 0; i < E; ++i) {
    const auto F = edgeFaces[i];
    if (F.size() < 2) continue;
    if (!(i < lengths.size() && lengths[i] > lowestPointEnhancementSpacing)) continue;
    const std::size_t k = F.size();
    // Two faces make one pair, which the wrap-around would otherwise test twice. With three faces
    // the pairs are 0-1, 1-2 and 2-0.
    const std::size_t pairs = k == 2 ? 1 : k;
    for (std::size_t j = 0; j < pairs; ++j) {
      if (FoldPasses(normals[F[j]], normals[F[(j + 1) % k]])) {
        boundaryEdges.push_back(m.GetEdges()[i]);
        break;
      }
    }
  }
}

void SupportArea::FlagBoundaryEdges() {
  boundaryEdgeFlags.assign(mesh ? mesh->GetEdgeCount() : 0, false);
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const auto& edgeFaces = m.GetEdgeFaces();
  const auto& over = m.GetOverhangFaces();
  for (std::size_t i = 0; i < boundaryEdgeFlags.size() && i < edgeFaces.size(); ++i) {
    const auto F = edgeFaces[i];
    bool anyOverhang = false;
    for (int f : F) anyOverhang = anyOverhang || detail::FlagAt(over, f);
    if (!anyOverhang) continue;
    const Point3 A = m.GetVertex(m.GetEdges()[i].first);
    const Point3 B = m.GetVertex(m.GetEdges()[i].second);
    const Point3 u = detail::UnitOrRaw(B - A);
    for (int f : F) {
      if (detail::FlagAt(over, f)) continue;
      Point3 P(0, 0, 0);
      for (int c = 0; c < 3; ++c) {
        const Point3& v = m.GetCorner(f, c);
        if ((v - A).Length() > 0.05 && (v - B).Length() > 0.05) {
          P = v;
          break;
        }
      }
      // Height of the edge line where P projects onto it. With A.z = 10, u.z = 0.8 and a
      // projection of 5 along u, h is 14. Only a face whose far corner lies below that height goes
      // on to the ray test.
      const double h = A.z + (P - A).Dot(u) * u.z;
      if (P.z >= h) continue;
      Point3 centroid = (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0;
      if (IsSupportedBelow(centroid)) {
        boundaryEdgeFlags[i] = true;
        break;
      }
    }
  }
}

// Lowers p by 0.1 in place unless the first cast already finds a hit within 0.1. The caller
// therefore passes a local centroid and must not reuse it as the true centre afterwards.
bool SupportArea::IsSupportedBelow(Point3& p) {
  const double d = boundaryEdgeOffset;
  PointList hits;
  IndexList faces;
  std::vector<double> dist;
  if (CastVertical(0, p, hits, faces)) {
    DistancesToPoints(p, hits, faces, dist);
    if (!dist.empty() && dist[0] < 0.1) return true;
  }
  p.z -= 0.1;
  const Point3 probes[4] = {Point3(p.x - d, p.y, p.z), Point3(p.x + d, p.y, p.z), Point3(p.x, p.y - d, p.z),
                            Point3(p.x, p.y + d, p.z)};
  for (const Point3& q : probes) {
    if (!CastVertical(0, q, hits, faces)) continue;
    DistancesToPoints(q, hits, faces, dist);
    if (!hits.empty() && (hits[0] - p).Length() < d) return true;
    if (hits.size() % 2 == 1) return true;  // q lies inside the part
  }
  return false;
}

}  // namespace printing

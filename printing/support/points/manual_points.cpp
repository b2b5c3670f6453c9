// Hand-placed support points, the skeleton point filters and the cut of a
// region image along boundary edges.
#include <deque>

#include "render/rasterizer.h"
#include "render/voxel_line.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// All hits of a ray beyond `minT`, nearest first, equal neighbours reduced.
bool SortedHits(const core::MeshRayTree* tree, const Point3& o, const Point3& d, double minT,
                std::vector<double>& dist, IndexList& faces) {
  // Both lists are emptied before the first return, so a failed cast cannot leave hits of the
  // previous ray behind in the caller's reused buffers.
  dist.clear();
  faces.clear();
  if (!tree || tree->Empty()) return false;
  std::vector<int32_t> fs;
  if (!tree->RayCastAll(o, d, dist, fs, minT)) return false;
  faces.assign(fs.begin(), fs.end());
  // The sort carries the face indices along with the distances, so faces[0] stays the face hit at
  // dist[0]. Callers read both at index 0, which the final test guards by returning false on an
  // empty list.
  SupportArea::SortDistancesWithIndices(dist, faces);
  return !dist.empty();
}

}  // namespace

// Keeps the input points that lie close to the surface, finds a foot for each and appends one
// trunk of type 5 per kept point. The trunks are added to lowestPointTrunks, which MarkLowestPoint
// clears, so a later call of that method discards them.
void SupportArea::SupportPointLower(const PointList& input) {
  if (!mesh || input.empty()) return;
  const auto& normals = mesh->GetFaceNormals();
  static const Point3 kProbes[6] = {Point3(0, 0, -1), Point3(0, 0, 1),  Point3(-1, 0, 0),
                                    Point3(1, 0, 0),  Point3(0, -1, 0), Point3(0, 1, 0)};
  PointList accepted, directions, feet;
  std::vector<double> dist;
  IndexList faces;
  // A point is accepted when one of the six axis rays meets the mesh closer than 0.3. The probes
  // run in order, down first and then up, and the first that qualifies supplies the direction; the
  // break keeps a point in a corner from being accepted twice.
  for (const Point3& p : input)
    for (const Point3& d : kProbes)
      if (SortedHits(rayTree, p, d, 0.0, dist, faces) && dist[0] < 0.3) {
        accepted.push_back(p);
        // A face without a stored normal still pushes a default vector, because accepted and
        // directions must stay index for index in step.
        directions.push_back(static_cast<std::size_t>(faces[0]) < normals.size() ? normals[faces[0]] : Point3());
        break;
      }
  DebugWritePointList(accepted, "SupportPoint1");
  for (const Point3& p : accepted) {
    // The minimum distance of 0.01 steps over the surface the point itself rests on; otherwise
    // that face could be taken as the ground below.
    if (SortedHits(rayTree, p, Point3(0, 0, -1), 0.01, dist, faces)) {
      // A face that points up is a floor the trunk can stand on: a point at z 12 with a hit 5
      // below gets its foot at z 7. With a face that does not point up, the foot stays at the
      // point and the trunk has no length.
      const bool up = static_cast<std::size_t>(faces[0]) < normals.size() && normals[faces[0]].z > 0.0;
      feet.push_back(up ? Point3(p.x, p.y, p.z - dist[0]) : p);
    } else {
      // With nothing below, the foot goes to the plane z = 0.
      feet.emplace_back(p.x, p.y, 0.0);
    }
  }
  DebugWritePointList(feet, "SupportPointLower");
  for (std::size_t j = 0; j < accepted.size(); ++j) {
    SupportTrunk t;
    t.topPoint = accepted[j];
    t.footPoint = feet[j];
    t.direction = directions[j];
    t.type = 5;
    lowestPointTrunks.push_back(t);
  }
}

// Drops a skeleton point when a vertical cast from one of four places around it, shifted sideways
// by boundaryOffset and lowered by 0.1, meets an odd number of faces. On a closed mesh an odd
// count means the cast started inside the solid, so the point is too close to a wall.
void SupportArea::FilterSkeletonPointsBySideProbes() {
  const double a = boundaryOffset;
  const Point3 offsets[4] = {Point3(-a, 0, 0), Point3(a, 0, 0), Point3(0, -a, 0), Point3(0, a, 0)};
  std::vector<bool> drop(supportPoints.size(), false);
  PointList hits;
  IndexList faces;
  for (std::size_t i = 0; i < supportPoints.size(); ++i) {
    // Points whose keep flag is already off are not probed and are not flagged for removal here.
    if (!supportPoints[i].keep) continue;
    const Point3 q = supportPoints[i].topPoint - Point3(0, 0, 0.1);
    for (const Point3& o : offsets)
      if (CastVertical(1, q + o, hits, faces) && faces.size() % 2 == 1) {
        drop[i] = true;
        break;
      }
  }
  detail::RemoveFlagged(supportPoints, drop);
}

// Same flag-then-remove scheme as the side probes, but the verdict comes from IsNearLowerWall with
// boundaryOffset as the reach.
void SupportArea::FilterSkeletonLinePoints() {
  std::vector<bool> drop(supportPoints.size(), false);
  PointList kept;
  for (std::size_t i = 0; i < supportPoints.size(); ++i) {
    if (!supportPoints[i].keep) continue;
    if (IsNearLowerWall(supportPoints[i].topPoint, boundaryOffset)) drop[i] = true;
    else kept.push_back(supportPoints[i].topPoint);
  }
  DebugWritePointList(kept, "skeletonLinePoint");
  detail::RemoveFlagged(supportPoints, drop);
}

// Ray and triangle test by the Möller-Trumbore method, accepting both sides of the face. t is
// written only on a hit and may be negative, since hits behind the origin count too; callers that
// care about direction must check its sign.
bool SupportArea::RayHitsFace(int face, const Point3& o, const Point3& d, double& t) const {
  const Point3 A = mesh->GetCorner(face, 0), B = mesh->GetCorner(face, 1), C = mesh->GetCorner(face, 2);
  const Point3 e1 = B - A, e2 = C - A;
  const Point3 p = d.Cross(e2);
  double det = e1.Dot(p);
  if (std::fabs(det) < detail::kTiny) return false;
  Point3 s = o - A;
  // Flipping det and s together makes det positive, so u and v can be compared with det directly
  // and the division is left to t. With det -2 the valid range of u becomes 0 to 2.
  if (det < 0) {
    det = -det;
    s = A - o;
  }
  const double u = s.Dot(p);
  if (u < 0 || u > det) return false;
  const Point3 q = s.Cross(e1);
  const double v = d.Dot(q);
  if (v < 0 || u + v > det) return false;
  t = e2.Dot(q) / det;
  return true;
}

// Distance from a point to a triangle: the distance to its plane if the perpendicular through p
// lands inside the triangle, otherwise the smallest distance to its edges and corners.
double SupportArea::PointFaceDistance(const Point3& p, int face) const {
  const Point3 n = mesh->GetFaceNormals()[face];
  const Point3 A = mesh->GetCorner(face, 0);
  const double plane = std::fabs(n.Dot(p - A));
  double t;
  if (RayHitsFace(face, p, n, t) || RayHitsFace(face, p, -n, t)) return plane;
  double best = 1000000.0;
  for (int k = 0; k < 3; ++k) {
    Point3 q = p, u = mesh->GetCorner(face, k), v = mesh->GetCorner(face, (k + 1) % 3);
    best = std::min(best, PointSegmentDistance(q, u, v, 0));
  }
  for (int k = 0; k < 3; ++k) best = std::min(best, (p - mesh->GetCorner(face, k)).Length());
  return best;
}

// Tells whether a wall reaching below P stands within r of it. The search starts at the face met
// by a vertical cast from 0.3 below P and spreads over neighbouring faces; without such a start
// face the answer is false.
bool SupportArea::IsNearLowerWall(const Point3& P, double r) const {
  if (!mesh) return false;
  const core::Mesh& m = *mesh;
  const Point3 Q = P - Point3(0, 0, 0.3);
  PointList hits;
  IndexList faces;
  std::vector<double> dist;
  if (!CastVertical(1, Q, hits, faces)) return false;
  DistancesToPoints(Q, hits, faces, dist);
  const int F = faces[0];
  const auto& normals = m.GetFaceNormals();
  auto& marked = detail::VisitMarks::Local(m.GetFaceCount());
  marked.Set(F);
  std::deque<int> queue{F};
  std::vector<int32_t> nb, nb2;
  while (!queue.empty()) {
    const int f = queue.front();
    queue.pop_front();
    m.GetFaceNeighbours(f, nb);
    for (int g : nb) {
      if (marked.Test(g)) continue;
      marked.Set(g);
      const double angle = std::fabs(std::acos(normals[g].Dot(normals[F])) * 180.0 / detail::kPi10);
      // Steepness is measured against the start face, not the vertical: normals at 90 degrees go
      // on to the ray test, normals at 60 do not. The negated comparison also lets a NaN angle
      // through, which acos yields when rounding pushes the dot product past 1.
      if (!(angle < 80.0)) {
        for (int k = 0; k < 8; ++k) {
          const double a = k * 45.0 / 180.0 * detail::kPi10;
          double t;
          // Eight horizontal rays, 45 degrees apart, look for the wall at the height of P. The
          // lower bound of 0.1 rejects hits behind P, which RayHitsFace reports with negative t,
          // and hits practically at P.
          if (!RayHitsFace(g, P, Point3(std::cos(a), std::sin(a), 0), t) || !(t > 0.1 && t <= r)) continue;
          m.GetFaceNeighbours(g, nb2);
          for (int h : nb2)
            for (int c = 0; c < 3; ++c)
              if (m.GetCorner(h, c).z < P.z - 0.3) return true;
        }
      }
      // A face beyond 1.5 * r has been tested but is not expanded, which bounds the flood: with r
      // = 2, spreading stops at faces 3 or more away.
      if (PointFaceDistance(P, g) < 1.5 * r) queue.push_back(g);
    }
  }
  return false;
}

// Collects the faces within n vertex rings by widening the result for n - 1 by one ring per face.
// The list comes back sorted and free of duplicates, and empty when n is below 1.
void SupportArea::FaceRingNeighbourhood(int face, int n, IndexList& out) const {
  out.clear();
  if (!mesh || n < 1) return;
  std::vector<int32_t> ring;
  if (n == 1) {
    mesh->GetVertexRingFaces(face, ring);
    out.assign(ring.begin(), ring.end());
  } else {
    IndexList inner;
    FaceRingNeighbourhood(face, n - 1, inner);
    out = inner;
    for (int f : inner) {
      mesh->GetVertexRingFaces(f, ring);
      out.insert(out.end(), ring.begin(), ring.end());
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Blanks the pixels of a region image that lie near boundary edges. Boundary edges of the given
// faces seed groups, and each group is drawn as a widened line whose pixels are cleared from the
// label.
void SupportArea::CutRegionImageAlongBoundaryEdges(core::Image& label, const Point3& boxMin, const Point3& boxMax,
                                                   const IndexList& faces, double cell) const {
  if (!mesh || !(cell > 0.0)) return;
  const core::Mesh& m = *mesh;
  const std::size_t E = m.GetEdgeCount();
  std::vector<bool> seen(E, false), taken(E, false);
  IndexList candidates;
  for (int f : faces) {
    if (f < 0 || static_cast<std::size_t>(f) >= m.GetFaceEdges().size()) continue;
    for (int e : m.GetFaceEdges()[f]) {
      if (seen[e]) continue;
      seen[e] = true;
      if (detail::FlagAt(boundaryEdgeFlags, e)) candidates.push_back(e);
    }
  }
  if (candidates.empty()) return;
  std::vector<IndexList> groups;
  std::vector<int32_t> adjacent;
  for (int e : candidates) {
    IndexList group{e};
    taken[e] = true;
    std::deque<int> queue{e};
    while (!queue.empty()) {
      const int g = queue.front();
      queue.pop_front();
      m.GetAdjacentEdges(g, adjacent);
      // The flood follows flagged edges over the whole mesh, so a group can run past the faces
      // passed in.
      for (int h : adjacent)
        if (!taken[h] && detail::FlagAt(boundaryEdgeFlags, h)) {
          taken[h] = true;
          group.push_back(h);
          queue.push_back(h);
        }
    }
    groups.push_back(std::move(group));
  }
  const core::BoundingBox box(boxMin, boxMax);
  // The offset is a length and OffsetRegion is given pixels: an offset of 1.0 with cells of 0.25
  // gives a radius of 4.
  const int radius = detail::TruncInt(boundaryEdgeOffset / cell);
  for (const IndexList& group : groups) {
    PointList pts;
    for (int e : group) pts.push_back(m.GetVertex(m.GetEdges()[e].first));
    pts.push_back(m.GetVertex(m.GetEdges()[group.back()].second));
    IndexList idx;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i) idx.push_back(i);
    idx.push_back(0);
    core::Image lines;
    core::DrawPolylineImage(pts, idx, lines, &box, cell);
    lines.OffsetRegion(radius, false);
    // The line image gets its size from the box and the cell, so it may differ from the label; the
    // smaller extent keeps both lookups in range.
    const int W = std::min(lines.GetWidth(), label.GetWidth()), H = std::min(lines.GetHeight(), label.GetHeight());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (*lines.At(x, y) == 255 && *label.At(x, y) == 255) label.SetValue(x, y, 0);
  }
}

void SupportArea::CutRegionImageAlongBoundaryEdges(core::Image& label, const Point3& boxMin, const Point3& boxMax,
                                                   const IndexList& faces) const {
  CutRegionImageAlongBoundaryEdges(label, boxMin, boxMax, faces, supportResolution);
}

}  // namespace printing

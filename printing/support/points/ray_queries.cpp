/*
 * Finds where lines and segments cross a mesh and turns the crossings into support spans. The
 * segment and line queries loop over the faces and hand each to IntersectRayTriangle, whose t
 * counts in multiples of the direction's length, so a segment passes p1 - p0 and reads 0..1 as its
 * own extent. CastSupportRayPairs takes its hits from the tree instead, orders them by distance
 * and then edits that list pair by pair. Results go out through reference arguments, and the lists
 * of hits and spans are appended to, not cleared.
 */
#include "printing/support/points/ray_queries.h"

#include <cmath>
#include <map>

#include "printing/support/points/support_internal.h"

namespace printing {

bool IntersectRayTriangle(const Point3& o, const Point3& d, const Point3& A, const Point3& B, const Point3& C,
                          double& t, double& u, double& w) {
  const Point3 e1 = B - A, e2 = C - A;
  const Point3 q = d.Cross(e2);
  const double det = e1.Dot(q);
  // The negated comparison also turns away a NaN determinant. det grows with the lengths of d and
  // of both edges, so the cutoff is not a pure angle: a unit d striking a right triangle with legs
  // of 1e-5 head-on gives 1e-10 and counts as no hit.
  if (!(std::fabs(det) >= 1e-8)) return false;
  const Point3 s = o - A;
  u = s.Dot(q) / det;
  if (u < -1e-8 || u > 1.00000001) return false;
  const Point3 r = s.Cross(e1);
  w = d.Dot(r) / det;
  if (w < 0.0 || u + w > 1.0) return false;
  t = e2.Dot(r) / det;
  return true;
}

bool IntersectRayFace(const core::Mesh& mesh, int f, const Point3& o, const Point3& d, double& t) {
  if (f < 0 || static_cast<std::size_t>(f) >= mesh.GetFaceCount()) return false;
  const Point3 &A = mesh.GetCorner(f, 0), &B = mesh.GetCorner(f, 1), &C = mesh.GetCorner(f, 2);
  const Point3 e1 = B - A, e2 = C - A;
  const Point3 q = d.Cross(e2);
  double det = e1.Dot(q);
  Point3 s = o - A;
  // Flipping det and s together leaves the ratios u/det, w/det and t unchanged, so one set of
  // comparisons against a positive det serves both sides of the face, and the division waits until
  // a hit is certain.
  if (det < 0.0) {
    det = -det;
    s = A - o;
  }
  if (!(det >= detail::kTiny)) return false;
  const double u = s.Dot(q);
  if (u < 0.0 || u > det) return false;
  const Point3 r = s.Cross(e1);
  const double w = d.Dot(r);
  if (w < 0.0 || u + w > det) return false;
  t = e2.Dot(r) / det;
  return true;
}

bool SegmentHitsMeshSkippingStart(const core::Mesh& mesh, const Point3& p0, const Point3& p1, bool skipStart) {
  const Point3 d = p1 - p0;
  // t is a fraction of the segment, so the skipped start grows with its length: on a segment 10
  // long, hits within the first 2 are ignored. Without skipping, the small negative bound lets a
  // start point lying on a face count as a hit.
  const double lower = skipStart ? 0.2 : -1e-6;
  double t, u, w;
  for (std::size_t f = 0; f < mesh.GetFaceCount(); ++f)
    if (IntersectRayTriangle(p0, d, mesh.GetCorner(f, 0), mesh.GetCorner(f, 1), mesh.GetCorner(f, 2), t, u, w) &&
        t > lower && t < 1.000001)
      return true;
  return false;
}

bool SegmentHitsMesh(const core::Mesh& mesh, const Point3& p0, const Point3& p1) {
  return SegmentHitsMeshSkippingStart(mesh, p0, p1, false);
}

bool FaceAndNeighbourMarked(const core::Mesh& mesh, int f, const std::vector<bool>& marked) {
  if (f < 0 || !detail::FlagAt(marked, f)) return false;
  std::vector<int32_t> nb;
  mesh.GetFaceNeighbours(f, nb);
  for (int g : nb)
    if (g >= 0 && detail::FlagAt(marked, g)) return true;
  return false;
}

void CastLinesThroughFaces(const core::Mesh& mesh, const PointList& points, const Point3& d,
                           std::vector<PointList>& hitPoints, std::vector<PointList>& hitNormals,
                           bool onlyOverhangFaces) {
  const auto& overhang = mesh.GetOverhangFaces();
  const auto& normals = mesh.GetFaceNormals();
  for (const Point3& p : points) {
    std::map<double, std::pair<Point3, Point3>> hits;  // ascending t; the first face of a t stays
    double t, u, w;
    for (std::size_t f = 0; f < mesh.GetFaceCount(); ++f) {
      if (onlyOverhangFaces && !detail::FlagAt(overhang, static_cast<int>(f))) continue;
      if (!IntersectRayTriangle(p, d, mesh.GetCorner(f, 0), mesh.GetCorner(f, 1), mesh.GetCorner(f, 2), t, u, w))
        continue;
      const Point3 n = f < normals.size() ? normals[f] : Point3(0, 0, 0);
      // Two faces meeting at an edge give one hit only when their t values are identical; values
      // that differ by rounding stay as two.
      hits.emplace(t, std::make_pair(p + d * t, n));
    }
    PointList pts, ns;
    for (const auto& h : hits) {
      pts.push_back(h.second.first);
      ns.push_back(h.second.second);
    }
    // Pushed even when empty, so that entry i belongs to points[i] if the lists came in empty.
    hitPoints.push_back(std::move(pts));
    hitNormals.push_back(std::move(ns));
  }
}

namespace {

// A vector shorter than kTiny is returned as it is, which avoids dividing by zero. In
// AlignedWithEdge a zero vector has a dot product of 0 with each edge and matches none, but a hit
// exactly on a corner is still found from the other two corners.
Point3 UnitOrSelf(const Point3& v) {
  const double l = v.Length();
  return l < detail::kTiny ? v : v / l;
}

bool AlignedWithEdge(const core::Mesh& mesh, int f, const Point3& hit) {
  for (int c = 0; c < 3; ++c) {
    const Point3 a = UnitOrSelf(hit - mesh.GetCorner(f, c));
    for (int e = 0; e < 3; ++e) {
      const Point3 edge = UnitOrSelf(mesh.GetCorner(f, (e + 1) % 3) - mesh.GetCorner(f, e));
      if (std::fabs(std::fabs(a.Dot(edge)) - 1.0) <= 1e-6) return true;
    }
  }
  return false;
}

}  // namespace

void CastSupportRayPairs(const core::Mesh& mesh, const core::MeshRayTree& tree, PointList& points,
                         const PointList& pointDirections, const Point3& d, std::vector<PointList>& spanPoints,
                         std::vector<PointList>& spanDirections) {
  // The caller's list itself is changed, so a second call with it starts the rays 2 lower than
  // first given.
  for (Point3& p : points) p.z -= 1.0;
  const auto& normals = mesh.GetFaceNormals();
  const auto& overhang = mesh.GetOverhangFaces();
  std::vector<double> dist;
  std::vector<int32_t> faces, nb;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point3& p = points[i];
    // A point without hits adds no span list, so the output does not line up with points by index.
    if (!tree.RayCastAll(p, d, dist, faces, 0.001) || dist.empty()) continue;
    // Near-duplicate hits: a later hit within 1e-6 of a kept one goes.
    std::vector<bool> gone(dist.size(), false);
    // A dropped hit drops no others: distances 5, 5 + 0.8e-6 and 5 + 1.6e-6 leave the first and
    // the third.
    for (std::size_t a = 0; a < dist.size(); ++a) {
      if (gone[a]) continue;
      for (std::size_t b = a + 1; b < dist.size(); ++b)
        if (!gone[b] && std::fabs(dist[b] - dist[a]) < 1e-6) gone[b] = true;
    }
    std::map<double, std::pair<Point3, Point3>> byDistance;
    std::map<double, int> faceByDistance;
    const Point3 given = i < pointDirections.size() ? pointDirections[i] : Point3(0, 0, 0);
    for (std::size_t k = 0; k < dist.size(); ++k) {
      if (gone[k]) continue;
      const int f = faces[k];
      const Point3 hit = p + d * dist[k];
      Point3 dir = given;
      // An exactly zero direction stands for none given. The face normal then takes its place, or
      // straight down for a hit on an edge.
      if (dir == Point3(0, 0, 0))
        dir = AlignedWithEdge(mesh, f, hit) ? Point3(0, 0, -1)
                                            : (static_cast<std::size_t>(f) < normals.size() ? normals[f] : dir);
      // The face is stored only when the distance is new, which keeps the keys of both maps the
      // same.
      if (byDistance.emplace(dist[k], std::make_pair(hit, dir)).second) faceByDistance.emplace(dist[k], f);
    }
    if (byDistance.empty()) continue;
    PointList pos, dirs;
    std::vector<int> fs;
    // The platform point under the nearest hit goes in front, so the list alternates foot, top,
    // foot, top, with tops at odd indexes. Its face is -1 because it lies on none.
    pos.push_back(Point3(byDistance.begin()->second.first.x, byDistance.begin()->second.first.y, 0.0));
    dirs.push_back(Point3(0, 0, 0));
    fs.push_back(-1);
    for (const auto& h : byDistance) {
      pos.push_back(h.second.first);
      dirs.push_back(h.second.second);
      fs.push_back(faceByDistance[h.first]);
    }
    auto keepsPair = [&](int f) {
      if (f < 0 || !detail::FlagAt(overhang, f)) return false;
      mesh.GetFaceNeighbours(f, nb);
      for (int g : nb)
        if (g >= 0 && detail::FlagAt(overhang, g)) return true;
      return false;
    };
    // k is a top and k - 1 its foot. Erasing a pair moves the later points down, so k must stay
    // where it is: from foot, a, b, c with a refused, b and c remain and c is tested next.
    std::size_t k = 1;
    while (k < pos.size()) {
      if (keepsPair(fs[k])) {
        k += 2;
        continue;
      }
      const auto first = static_cast<std::ptrdiff_t>(k - 1), last = static_cast<std::ptrdiff_t>(k + 1);
      pos.erase(pos.begin() + first, pos.begin() + last);
      dirs.erase(dirs.begin() + first, dirs.begin() + last);
      fs.erase(fs.begin() + first, fs.begin() + last);
    }
    // After an even number of hits the last point has no partner and is stored with the rest, so a
    // list can have an odd length.
    if (!pos.empty()) {
      spanPoints.push_back(std::move(pos));
      spanDirections.push_back(std::move(dirs));
    }
  }
}

}  // namespace printing

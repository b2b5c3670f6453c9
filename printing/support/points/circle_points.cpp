// Ring and grid points around centres and lowest-point trunks, face rings,
// and small measures used by the samplers.
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// Angles run counterclockwise from +x in the XY plane and z stays at the centre's height, so 90
// degrees gives (c.x, c.y + r, c.z).
Point3 RingPoint(const Point3& c, double r, double degrees) {
  const double a = degrees / 180.0 * detail::kPi10;
  return Point3(c.x + r * std::cos(a), c.y + r * std::sin(a), c.z);
}

// Moller-Trumbore parameter of the line p + t dir through face f; false when
// the line misses or the face is degenerate for it.
bool LineFaceParameter(const core::Mesh& m, int f, const Point3& p, const Point3& dir, double& t) {
  const Point3 a = m.GetCorner(f, 0), b = m.GetCorner(f, 1), c = m.GetCorner(f, 2);
  const Point3 e1 = b - a, e2 = c - a;
  const Point3 h = dir.Cross(e2);
  const double det = e1.Dot(h);
  // The determinant vanishes when the line runs parallel to the face or the face has no area;
  // leaving here keeps the division below finite.
  if (std::fabs(det) < detail::kTiny) return false;
  const double inv = 1.0 / det;
  const Point3 s = p - a;
  const double u = s.Dot(h) * inv;
  // u and v are the weights of corners b and c. The bounds are inclusive, so a line through a
  // shared edge can count for both faces.
  if (u < 0.0 || u > 1.0) return false;
  const Point3 q = s.Cross(e1);
  const double v = dir.Dot(q) * inv;
  if (v < 0.0 || u + v > 1.0) return false;
  t = e2.Dot(q) * inv;
  return true;
}

}  // namespace

namespace {

// Only the upper end of t is limited. A face behind the point gives a negative t and also counts,
// so the test is for a line rather than a ray. The distance is in units of the length of
// direction.
bool HitsListedFace(const core::Mesh& target, const Point3& p, const IndexList& faces, const Point3& direction,
                    double distance) {
  for (int f : faces) {
    double t;
    if (f >= 0 && static_cast<std::size_t>(f) < target.GetFaceCount() &&
        LineFaceParameter(target, f, p, direction, t) && t <= distance)
      return true;
  }
  return false;
}

}  // namespace

void SupportArea::KeepPointsHittingFaces(const core::Mesh& target, PointList& points, const IndexList& faces,
                                         const Point3& direction, double distance) {
  // Compacts in place: w never passes r, so no unread point is overwritten, and the survivors keep
  // their order.
  std::size_t w = 0;
  for (std::size_t r = 0; r < points.size(); ++r)
    if (HitsListedFace(target, points[r], faces, direction, distance)) points[w++] = points[r];
  points.resize(w);
}

void SupportArea::KeepPointsHittingFacesByCopy(const core::Mesh& target, PointList& points, const IndexList& faces,
                                               const Point3& direction, double distance) {
  PointList kept;
  for (const Point3& p : points)
    if (HitsListedFace(target, p, faces, direction, distance)) kept.push_back(p);
  points.swap(kept);
}

// Appends to out without clearing it, in ascending face order. Calls for several start faces can
// therefore list a face twice, which does not change the result of a hit test.
void SupportArea::CollectFaceRings(const core::Mesh& target, IndexList& out, int start, int n, int k) {
  if (start < 0 || start >= n || static_cast<std::size_t>(n) > target.GetFaceCount()) return;
  std::vector<int> flags(n, 0);
  MarkFaceRings(target, start, k, flags);
  for (int f = 0; f < n; ++f)
    if (flags[f] > 0) out.push_back(f);
}

// Breadth-first walk over face neighbours. A flag of 0 means unreached, 1 reached and 2 expanded,
// so the outermost ring still holds 1 and callers must test for > 0. With k = 0 only the start
// face is marked.
void SupportArea::MarkFaceRings(const core::Mesh& target, int start, int k, std::vector<int>& flags) {
  std::fill(flags.begin(), flags.end(), 0);
  if (start < 0 || static_cast<std::size_t>(start) >= flags.size()) return;
  flags[start] = 1;
  IndexList frontier{start};
  std::vector<int32_t> neighbours;
  for (int step = 0; step < k; ++step) {
    IndexList next;
    for (int f : frontier) {
      if (flags[f] != 1) continue;
      target.GetFaceNeighbours(f, neighbours);
      flags[f] = 2;
      for (int g : neighbours)
        if (static_cast<std::size_t>(g) < flags.size() && flags[g] == 0) {
          flags[g] = 1;
          next.push_back(g);
        }
    }
    frontier.swap(next);
  }
}

void SupportArea::PointsAroundCircleCenter(const core::Mesh& target, PointList& points, PointList& directions,
                                           const IndexList& centreFaces, const Point3& centre, double d,
                                           double reach) const {
  PointList R;
  // D starts one entry ahead of R and is not filtered with it, so D[k] below stays in range. The
  // first surviving point gets the downward direction and the later ones get zero.
  PointList D{Point3(0, 0, -1)};
  const int rings = detail::TruncInt(concentricCirclesNum);
  for (int i = 0; i < rings && static_cast<std::size_t>(i) < circlePointCounts.size(); ++i) {
    const int n = circlePointCounts[i];
    if (n <= 0) continue;
    // Here d acts as a diameter step: d = 4 gives radii 2, 4, 6.
    const double r = (i + 1) * d * 0.5;
    for (int j = 0; j < n; ++j) {
      R.push_back(RingPoint(centre, r, j * 360.0 / n));
      D.emplace_back(0, 0, 0);
    }
  }
  // Testing only faces within three neighbour steps of the centre faces drops ring points that lie
  // over some other part of the model.
  IndexList F;
  for (int f : centreFaces) CollectFaceRings(target, F, f, static_cast<int>(target.GetFaceCount()), 3);
  DebugWritePointList(R, "adjPointAroundCircleCenterTemp");
  KeepPointsHittingFaces(target, R, F, Point3(0, 0, 1), reach);
  for (std::size_t k = 0; k < R.size(); ++k) {
    points.push_back(R[k]);
    directions.push_back(D[k]);
  }
}

// Offers the centre plus rings of 12, 15, 18 and 21 points at radii c to 4c, 67 candidates in all.
// The centre must pass the same hit test as the rest.
void SupportArea::CentreAndRingPoints(const core::Mesh& target, PointList& points, const IndexList& centreFaces,
                                      const Point3& centre, double c, double reach) const {
  PointList P{centre};
  for (int i = 0; i < 4; ++i) {
    const int n = 12 + 3 * i;
    for (int j = 0; j < n; ++j) P.push_back(RingPoint(centre, (i + 1) * c, j * 360.0 / n));
  }
  IndexList F;
  for (int f : centreFaces) CollectFaceRings(target, F, f, static_cast<int>(target.GetFaceCount()), 3);
  if (bDebugDump) {
    PointList corners;
    for (int f : F)
      for (int k = 0; k < 3; ++k) corners.push_back(target.GetCorner(f, k));
    DebugWritePointList(corners, "pointList");
    DebugWritePointList(P, "adjPointAroundCircleCenter");
  }
  KeepPointsHittingFaces(target, P, F, Point3(0, 0, 1), reach);
  points.insert(points.end(), P.begin(), P.end());
}

void SupportArea::AddTrunkEnhancementPoints(const PointList& existing, double s) {
  PointList all;
  const int N = detail::TruncInt(concentricCirclesNum);
  // Candidates are compared with the existing list only, not with points added during this call.
  auto offer = [&](SupportTrunk& t, const Point3& p) {
    for (const Point3& e : existing)
      if ((e - p).Length() < 0.1) return;
    t.enhancementPoints.push_back(p);
    t.enhancementDirections.emplace_back(0, 0, 0);
  };
  for (SupportTrunk& t : lowestPointTrunks) {
    // The unsigned cast makes negative types large, so just types 0, 1 and 2 go on.
    if (static_cast<uint32_t>(t.type) > 2u) continue;
    const Point3 c = t.topPoint;
    for (int index = 0; index < N; ++index) {
      if (circleMode == 1) {
        const int n = static_cast<std::size_t>(index) < circlePointCounts.size() ? circlePointCounts[index] : 0;
        for (int j = 0; j < n; ++j) offer(t, RingPoint(c, (index + 1) * s, j * 360.0 / n));
      } else if (index == N - 1) {
        // The grid is laid once, on the last index, where g equals 2N + 1. For N = 3 that is 7 by
        // 7 points with offsets from -3s to 3s, the trunk top included.
        const int g = 3 + 2 * index;
        for (int a = 0; a < g; ++a)
          for (int b = 0; b < g; ++b) offer(t, Point3(c.x + (a - N) * s, c.y + (b - N) * s, c.z));
      }
    }
    all.insert(all.end(), t.enhancementPoints.begin(), t.enhancementPoints.end());
  }
  DebugWritePointList(all, "adjList");
}

// Heron's formula: sides 3, 4, 5 give h = 6 and sqrt(6 * 3 * 2 * 1) = 6. Corners that are
// collinear or coincide fail the strict triangle inequality and give -1, so callers must not add
// up results unchecked.
double SupportArea::TriangleArea(const Point3& p1, const Point3& p2, const Point3& p3) {
  const double c = (p1 - p2).Length(), a = (p2 - p3).Length(), b = (p3 - p1).Length();
  if (b + c > a && a + c > b && c < a + b) {
    const double h = (a + b + c) / 2;
    return std::sqrt(h * (h - a) * (h - b) * (h - c));
  }
  return -1.0;
}

double SupportArea::FaceArea(const core::Mesh& target, int face) {
  return TriangleArea(target.GetCorner(face, 0), target.GetCorner(face, 1), target.GetCorner(face, 2));
}

double SupportArea::PointSegmentDistance(Point3& p, Point3& a, Point3& b, int flatten) {
  // Flattening writes through the references, so the caller's own three points lose their z.
  if (flatten) p.z = a.z = b.z = 0.0;
  const Point3 ab = b - a;
  const float t = static_cast<float>((p - a).Dot(ab) / ab.SquaredLength());
  double d;
  if (t > 0.0f && t < 1.0f) d = (p - (a + ab * static_cast<double>(t))).Length();
  else if (t < 0.0f) d = (p - a).Length();
  else if (t > 1.0f) d = (b - p).Length();
  else d = 100.0;
  return static_cast<float>(d);
}

}  // namespace printing

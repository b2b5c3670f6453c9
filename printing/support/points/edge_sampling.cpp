// Support positions along edges (points and lowest-point trunks), and the
// sphere-shell and fence samplers of enhancement points.
#include <algorithm>

#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// P, the n = floor(L / 0.1) points j / n of the way to Q (the last is Q), then Q.
void SampleSegment(const Point3& p, const Point3& q, PointList& out) {
  // A segment 0.35 long gives n = 3: P, the points at one and two thirds, then Q twice. One
  // shorter than 0.1 gives just P and Q.
  out.push_back(p);
  const double steps = std::floor((q - p).Length() / 0.1);
  // The limit keeps the cast to int in range; an infinite or NaN length falls back to the two
  // ends.
  const int n = steps < 1e7 ? static_cast<int>(steps) : 0;
  for (int j = 1; j <= n; ++j) out.push_back(q * (double(j) / n) + p * (double(n - j) / n));
  out.push_back(q);
}

// Fences stop when no point can be lifted; this caps the count for faces that
// reach arbitrarily far.
constexpr int kMaxFences = 1000;

}  // namespace

void SupportArea::SampleEdgePoints(const IndexList& edges, PointList& out) const {
  PointList pts;
  if (mesh)
    for (int e : edges) {
      if (e < 0 || static_cast<std::size_t>(e) >= mesh->GetEdgeCount()) continue;
      const auto& edge = mesh->GetEdges()[e];
      SampleSegment(mesh->GetVertex(edge.first), mesh->GetVertex(edge.second), pts);
    }
  // The spacing is chosen by the enhancement switch and then scaled down by the filter divisor
  // before thinning, which also has to deal with the repeated end points from SampleSegment.
  const double s = bLowestPointEnhancement ? lowestPointEnhancementSpacing : internalSupportSpacing;
  ThinPointsBySpacing(pts, s / enhancedAreaFilterSpacing);
  // Replaces whatever out held, even when there is no mesh, unlike the shell and fence samplers,
  // which append.
  out.swap(pts);
}

void SupportArea::BuildEdgeTrunks(const std::vector<core::Mesh::Edge>& edges, int trimMode,
                                  const std::vector<IndexList>& faceLists) {
  if (!mesh) return;
  const double B = boundaryOffset;
  // Trim mode 1 shortens the start of the edge, 2 the end and 3 both; other values leave the full
  // length.
  const double R = (trimMode == 1 || trimMode == 3) ? B : 0.0;
  const double S = (trimMode == 2 || trimMode == 3) ? B : 0.0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Point3 P0 = mesh->GetVertex(edges[i].first), P1 = mesh->GetVertex(edges[i].second);
    const double L = (P1 - P0).Length();
    PointList tops;
    // A short edge gets a single trunk at its middle. With an offset of 1 and a spacing of 3, that
    // covers lengths up to 5, whatever the trim mode.
    if (L <= 2 * B + lowestPointEnhancementSpacing) {
      tops.push_back((P0 + P1) * 0.5);
    } else {
      const Point3 u = L < detail::kTiny ? P1 - P0 : (P1 - P0) / L;
      const Point3 a = P0 + u * R, b = P1 - u * S;
      // Rounding up keeps the gaps at or below the spacing: 10 units at spacing 4 give three gaps
      // of 3.33 and four trunks. The fallback of 1 guards the division by n and the cast.
      const double w = std::ceil((b - a).Length() / internalSupportSpacing);
      const int n = w >= 1.0 && w < 1e6 ? static_cast<int>(w) : 1;
      for (int j = 0; j <= n; ++j) tops.push_back(b * (double(j) / n) + a * (double(n - j) / n));
    }
    for (const Point3& top : tops) {
      SupportTrunk t;
      t.topPoint = top;
      t.footPoint = Point3(0, 0, 0);
      t.direction = Point3(0, 0, -1);
      t.type = 1;
      // faceLists runs parallel to edges but may be shorter. The faces must be set before the next
      // call, which takes them as input.
      if (i < faceLists.size()) t.faces = faceLists[i];
      CollectFacesWithinRadius(t.topPoint, t.faces, t.enhancementFaces);
      lowestPointTrunks.push_back(t);
    }
  }
}

bool SupportArea::SphereFaceIntersection(int face, const Point3& c, PointList& out, double r) const {
  out.clear();
  if (!mesh || face < 0 || static_cast<std::size_t>(face) >= mesh->GetFaceCount()) return false;
  const Point3 A = mesh->GetCorner(face, 0), B = mesh->GetCorner(face, 1), C = mesh->GetCorner(face, 2);
  const Point3 e1 = B - A, e2 = C - A;
  const double q = e1.SquaredLength();
  // q divides both roots below; the negated test also rejects NaN.
  if (!(q > 0.0)) return false;
  for (int i = 0; i <= 1000; ++i) {
    const double M = i * 0.001;
    const Point3 D = A + e2 * M - c;
    const double b = 2.0 * e1.Dot(D);
    const double cc = D.SquaredLength() - r * r;
    const double disc = b * b - 4.0 * q * cc;
    if (disc < 0.0) continue;
    const double X = std::sqrt(disc);
    for (double S : {(X - b) / (2 * q), (-b - X) / (2 * q)})
      if (S >= 0.0 && S <= 1.0 && M + S <= 1.0) out.push_back(A * (1 - S - M) + B * S + C * M);
  }
  const double top = c.z + lowestPointEnhancementHeight;
  out.erase(std::remove_if(out.begin(), out.end(), [&](const Point3& p) { return p.z > top; }), out.end());
  return !out.empty();
}

void SupportArea::SampleSphereShells(const Point3& c, const IndexList& faces, PointList& out) const {
  const double s = lowestPointEnhancementSpacing;
  // A zero spacing would keep the radius at 0, so the endless loop below relies on this check.
  if (faces.empty() || !(s > 0.0) || !std::isfinite(s)) return;
  for (int k = 1;; ++k) {
    std::vector<PointList> pieces;
    PointList piece;
    for (int f : faces)
      if (SphereFaceIntersection(f, c, piece, k * s)) pieces.emplace_back(piece.begin(), piece.end());
    auto meet = [](const Point3& a, const Point3& b) { return (a - b).Length() < 0.1; };
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      std::size_t q = p + 1;
      while (q < pieces.size()) {
        PointList& P = pieces[p];
        const PointList& Q = pieces[q];
        PointList joined;
        // Each of the four cases reverses Q where needed so that the touching ends become
        // neighbours and the chain keeps one running direction.
        if (meet(Q.front(), P.front())) {
          joined.insert(joined.end(), Q.rbegin(), Q.rend());
          joined.insert(joined.end(), P.begin(), P.end());
        } else if (meet(Q.back(), P.front())) {
          joined.insert(joined.end(), Q.begin(), Q.end());
          joined.insert(joined.end(), P.begin(), P.end());
        } else if (meet(Q.front(), P.back())) {
          joined.insert(joined.end(), P.begin(), P.end());
          joined.insert(joined.end(), Q.begin(), Q.end());
        } else if (meet(Q.back(), P.back())) {
          joined.insert(joined.end(), P.begin(), P.end());
          joined.insert(joined.end(), Q.rbegin(), Q.rend());
        } else {
          ++q;
          continue;
        }
        // q is greater than p, so the erase leaves P valid but ends the life of Q. q is not
        // advanced, because the next piece has moved into its place.
        P.swap(joined);
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(q));
      }
    }
    std::vector<PointList> picked;
    ResampleBoundaryChain(pieces, picked, s);
    for (const PointList& l : picked) out.insert(out.end(), l.begin(), l.end());
    DebugWritePoints(out, "boundaryPoint" + std::to_string(k));
    // Radii grow by s each turn, so they outgrow any finite set of faces, and the first shell
    // without a piece ends the search.
    if (pieces.empty()) break;
  }
}

// Walks a rectangle around the plan view of the segment, k spacings out, at the height of P0. Only
// the first and last points of E matter. For a level segment of length 3s and k = 1, n is 6 and
// the walk gives 16 points.
void SupportArea::FenceAroundSegment(const PointList& E, int k, PointList& out) const {
  if (E.empty() || k < 1) return;
  const double s = lowestPointEnhancementSpacing;
  const Point3 P0 = E.front(), P1 = E.back();
  Point3 u(P0.x - P1.x, P0.y - P1.y, 0.0);
  u.Normalize();
  Point3 w(u.y, -u.x, 0.0);
  w.Normalize();
  const double L = (P0 - P1).Length() / s;
  if (!(L < 1e6)) return;
  // L is truncated and one step added, so for a level segment the far side lies more than k and at
  // most k + 1 spacings past P1.
  const int n = 2 * k + static_cast<int>(L) + 1;
  Point3 run = P0;
  // run carries over from one call to the next, so the order of the five legs forms the outline.
  auto steps = [&](int count, const Point3& d) {
    for (int i = 0; i < count; ++i) {
      run += d * s;
      out.emplace_back(run.x, run.y, P0.z);
    }
  };
  run += u * (k * s);
  out.emplace_back(run.x, run.y, P0.z);
  steps(k, w);
  steps(n, -u);
  steps(std::max(2 * k, 1), -w);
  steps(n, u);
  // One step fewer than the first leg, so the starting point is not repeated.
  steps(k - 1, w);
}

bool SupportArea::LiftFencePoints(const PointList& E, const IndexList& faces, PointList& fence, double a) const {
  PointList kept, pairs;
  static const PointList kNoNormals;
  const PointList& normals = mesh ? mesh->GetFaceNormals() : kNoNormals;
  for (const Point3& P : fence) {
    int anchor = -1;
    for (int i = static_cast<int>(E.size()) - 1; i >= 0 && anchor < 0; --i)
      if (std::fabs((P - E[i]).Length() - a) <= 0.2 * a) anchor = i;
    if (anchor < 0 || !rayTree || rayTree->Empty()) continue;
    const Point3 q = E[anchor];
    const double fx = P.x - q.x, fy = P.y - q.y, dz = P.z - q.z;
    const double rho = (P - q).Length();
    Point3 O = P;
    bool lifted = false;
    // Swings the target up an arc around the anchor in 10 degree steps, from the fence point
    // towards a spot rho straight above the anchor, and casts a ray at each step.
    for (int g = 1; g <= 9 && !lifted; ++g) {
      const double th = 10.0 * g / 180.0 * detail::kPi10;
      const Point3 T(q.x + std::cos(th) * fx, q.y + std::cos(th) * fy, q.z + std::cos(th) * dz + std::sin(th) * rho);
      const Point3 dir = detail::UnitOrRaw(T - O);
      std::vector<double> ts;
      std::vector<int32_t> fs;
      if (!rayTree->RayCastAll(O, dir, ts, fs, 0.001)) continue;
      std::vector<double> d(ts.begin(), ts.end());
      IndexList ids(fs.begin(), fs.end());
      SortDistancesWithIndices(d, ids);
      int hit = -1;
      // Hits on faces outside the given list are passed over, so the ray can go through them to a
      // listed face.
      for (std::size_t h = 0; h < ids.size() && hit < 0; ++h)
        if (std::find(faces.begin(), faces.end(), ids[h]) != faces.end()) hit = static_cast<int>(h);
      if (hit < 0) continue;
      // The origin moves to the hit even if the checks below refuse it, so the next step continues
      // from there.
      O = O + dir * d[hit];
      const int f = ids[hit];
      // Accepts only a face that does not point upwards, within the height limit above the anchor.
      // Without face normals nothing is lifted.
      lifted = static_cast<std::size_t>(f) < normals.size() && normals[f].z <= 0.0 &&
               O.z - q.z <= lowestPointEnhancementHeight;
    }
    if (!lifted) continue;
    pairs.push_back(P);
    pairs.push_back(q);
    kept.push_back(O);
  }
  DebugWritePoints(pairs, "startEndPoint");
  // The fence now holds lifted positions in place of the flat ones; an empty result tells
  // SampleEdgeFences to stop.
  fence.swap(kept);
  return !fence.empty();
}

void SupportArea::SampleEdgeFences(const PointList& E, const IndexList& faces, PointList& out) const {
  PointList tested;
  const double s = lowestPointEnhancementSpacing;
  if (s > 0.0 && std::isfinite(s))
    for (int k = 1; k <= kMaxFences; ++k) {
      PointList fence;
      FenceAroundSegment(E, k, fence);
      // Recorded before lifting, since LiftFencePoints replaces the contents of fence.
      tested.insert(tested.end(), fence.begin(), fence.end());
      // The distance k * s must match the offset used by FenceAroundSegment, or no anchor would be
      // found. An empty E gives an empty fence and ends the loop on the first turn.
      if (!LiftFencePoints(E, faces, fence, k * s)) break;
      out.insert(out.end(), fence.begin(), fence.end());
    }
  DebugWritePoints(out, "boundaryPointboundaryPoint");
  DebugWritePoints(tested, "boundaryPointTestboundaryPointTest");
}

}  // namespace printing

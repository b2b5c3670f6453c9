/*
 * Finds cylinders whose radius is close to one of the given radii, by fitting smooth face regions
 * and by fitting circles to loops of edges. DetectCylinders first searches the regions, then walks
 * the right-angle creases, and turns to border loops of large smooth surfaces only if both found
 * nothing. A final series of stricter region searches runs when nothing was found or when the
 * caller asks for an exhaustive search. Every result passes MatchesRadius and AddCylinderIfNew,
 * and a face list is added only along with its cylinder, so both lists stay parallel.
 */
#include "core/repair/cylinder_detection.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/numerics/fitting.h"
#include "core/math/geometry_helpers.h"
#include "core/repair/face_region_plane.h"
#include "core/repair/face_regions.h"

namespace core {
namespace {

using V3 = _Vector3<double>;
constexpr double kUnitFloor = 2.220446049250313e-16;
constexpr std::size_t kMinRegionFaces = 11;

// An empty radius list matches nothing, so the detection then finds no cylinder at all.
bool MatchesRadius(const std::vector<double>& radii, double r, double tolerance) {
  for (double t : radii)
    if (std::fabs(r - t) < tolerance) return true;
  return false;
}

// An edge too short to have a direction takes the fallback, which avoids a division by a length
// near zero.
V3 EdgeDirection(const Mesh& m, int e, const V3& fallback) {
  const auto& E = m.GetEdges()[e];
  V3 d = m.GetVertex(E.second) - m.GetVertex(E.first);
  const double len = d.Length();
  if (len < kUnitFloor) return fallback;
  return d / len;
}

}  // namespace

// The origin limit is 100 times the tolerance. With 0.01, cylinders are the same if their radii
// differ by less than 0.01, their origins by less than 1 and their axes by less than about 8
// degrees, ignoring sign. Origins are compared as points, so two cylinders far apart on one axis
// both stay. The first one found is kept unchanged.
bool AddCylinderIfNew(std::vector<Cylinder>& cylinders, const Cylinder& c, double tolerance) {
  for (const Cylinder& q : cylinders)
    if (std::fabs(q.radius - c.radius) < tolerance &&
        (q.origin - c.origin).SquaredLength() < tolerance * tolerance * 10000 &&
        std::fabs(q.axis.Dot(c.axis)) > 1 - tolerance)
      return false;
  cylinders.push_back(c);
  return true;
}

void FindCylindricalRegions(Mesh& mesh, const std::vector<double>& radii, std::vector<Cylinder>& cylinders,
                            std::vector<std::vector<int>>* faceLists, double tolerance, double minNormalDot) {
  cylinders.clear();
  if (faceLists) faceLists->clear();
  const std::size_t nf = mesh.GetFaceCount();
  if (nf == 0) return;
  mesh.ComputeFaceNormals(false, true);
  mesh.BuildAdjacency(false, false);
  const auto& normals = mesh.GetFaceNormals();
  // The visited flags last for the whole search and put each face in exactly one region; the
  // claimed flags are working state for one region and are reset after its test.
  std::vector<char> visited(nf, 0), claimed(nf, 0);
  std::deque<int> queue;
  std::vector<int> nb, claims, front, next;
  for (std::size_t seed = 0; seed < nf; ++seed) {
    if (visited[seed]) continue;
    visited[seed] = 1;
    std::vector<int> region{static_cast<int>(seed)};
    queue.assign(1, static_cast<int>(seed));
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      mesh.GetFaceNeighbours(f, nb);
      // Compares neighbours, not the seed, so a region can follow a curved wall all the way round.
      for (int g : nb)
        if (!visited[g] && normals[g].Dot(normals[f]) > minNormalDot) {
          visited[g] = 1;
          region.push_back(g);
          queue.push_back(g);
        }
    }
    if (region.size() < kMinRegionFaces) continue;
    Cylinder cyl;
    cyl.origin = V3();
    cyl.axis = V3();
    cyl.radius = -1.0;
    const double err = Fitter::FitCylinderToRegion(mesh, region, cyl);
    // Written as a negated comparison so that a NaN error is rejected as well.
    if (!(err < 20 * tolerance) || !MatchesRadius(radii, cyl.radius, tolerance)) continue;
    // A thinner cylinder on the same axis tests whether the core is free: if a nearby face outside
    // the region reaches into it, for example a cap closing the end, the region is rejected.
    Cylinder probe = cyl;
    probe.radius = cyl.radius * 0.5;
    claims.clear();
    for (int f : region) {
      if (!claimed[f]) claims.push_back(f);
      claimed[f] = 1;
    }
    front = region;
    bool rejected = false;
    // Two passes check two rings of faces around the region: first its direct neighbours, then
    // theirs.
    for (int pass = 0; pass < 2 && !rejected; ++pass) {
      next.clear();
      for (int f : front) {
        mesh.GetFaceNeighbours(f, nb);
        for (int g : nb) {
          if (claimed[g]) continue;
          for (int k = 0; k < 3 && !rejected; ++k) rejected = probe.Contains(mesh.GetCorner(g, k));
          if (rejected) break;
          claimed[g] = 1;
          claims.push_back(g);
          next.push_back(g);
        }
        if (rejected) break;
      }
      front.swap(next);
    }
    // Clearing only the recorded faces avoids resetting the whole array for each region, and it
    // must happen before the rejection exit.
    for (int f : claims) claimed[f] = 0;
    if (rejected) continue;
    if (AddCylinderIfNew(cylinders, cyl, tolerance) && faceLists) faceLists->push_back(region);
  }
}

void FitCylinderToRimLoop(Mesh& mesh, const std::vector<V3>& points, double planeLimit,
                          const std::vector<double>& radii, std::vector<Cylinder>& cylinders,
                          const std::vector<int>& rimEdges, double tolerance, std::vector<std::vector<int>>* faceLists) {
  if (points.size() < 3) return;
  V3 normal, centroid;
  const double residual = Fitter::FitPlane(points, normal, centroid);
  // Rejects a failed fit (negative), a NaN and a loop that is not flat enough.
  if (!(residual >= 0 && residual < planeLimit)) return;
  double R[9];
  RotationBetween(R, normal, V3(0, 0, 1));
  std::vector<_Vector2<double>> flat;
  flat.reserve(points.size());
  V3 sum;
  for (const V3& p : points) {
    // Working relative to the centroid keeps the coordinates small for the fit; it is added back
    // when the origin is computed.
    const V3 q = RotatePoint(R, p - centroid);
    flat.emplace_back(q.x, q.y);
    sum += q;
  }
  const double n = static_cast<double>(points.size());
  // The mean of the flattened points is the starting guess for the circle fit.
  _Vector2<double> start(sum.x / n, sum.y / n), centre;
  double radius = 0;
  const double fit = Fitter::FitCircle2D(flat, centre, radius, &start);
  if (!(fit >= 0) || fit > tolerance) return;
  if (!MatchesRadius(radii, radius, tolerance)) return;
  Cylinder cyl;
  cyl.origin = RotatePointBack(R, V3(centre.x, centre.y, sum.z / n)) + centroid;
  cyl.axis = normal;
  cyl.radius = radius;
  if (!AddCylinderIfNew(cylinders, cyl, tolerance) || !faceLists) return;
  std::vector<int> wall;
  if (!rimEdges.empty()) {
    mesh.ComputeFaceNormals(false, true);
    mesh.BuildAdjacency(false, false);
    const auto& normals = mesh.GetFaceNormals();
    const auto& edgeFaces = mesh.GetEdgeFaces();
    const std::size_t nf = mesh.GetFaceCount();
    std::vector<char> visited(nf, 0);
    // Compares squared distances: with radius 5, a face centre 4.9 from the axis deviates by
    // |24.01 - 25| = 0.99, not by 0.1.
    auto deviation = [&](int f) {
      const V3 c = (mesh.GetCorner(f, 0) + mesh.GetCorner(f, 1) + mesh.GetCorner(f, 2)) / 3.0;
      const V3 foot = ProjectPointOnLine(c, cyl.origin, cyl.axis);
      return std::fabs((c - foot).SquaredLength() - radius * radius);
    };
    std::deque<int> queue;
    double maxDev = 0, maxDot = 0;
    for (int e : rimEdges) {
      // Of the faces at a rim edge, the wall is the one whose normal is most nearly perpendicular
      // to the axis; the surface around the opening has a normal almost along it.
      int best = -1;
      double bestDot = 0;
      for (int f : edgeFaces[e]) {
        const double d = std::fabs(normals[f].Dot(cyl.axis));
        if (best < 0 || d < bestDot) {
          best = f;
          bestDot = d;
        }
      }
      if (best < 0 || visited[best]) continue;
      visited[best] = 1;
      wall.push_back(best);
      queue.push_back(best);
      maxDev = std::max(maxDev, deviation(best));
      maxDot = std::max(maxDot, bestDot);
    }
    // The limits come from the worst starting face, so all rim edges must be handled before growth
    // begins. They stay fixed from then on, so a face rejected once never needs a second test.
    const double dotLimit = maxDot + tolerance;
    const double devLimit = maxDev + tolerance;
    std::vector<int> nb;
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      mesh.GetFaceNeighbours(f, nb);
      for (int g : nb) {
        if (visited[g]) continue;
        visited[g] = 1;
        if (std::fabs(normals[g].Dot(cyl.axis)) <= dotLimit && deviation(g) <= devLimit) {
          wall.push_back(g);
          queue.push_back(g);
        }
      }
    }
  }
  // One list per added cylinder keeps the face lists aligned with it.
  faceLists->push_back(std::move(wall));
}

void DetectCylinders(Mesh& mesh, const std::vector<double>& radii, std::vector<Cylinder>& cylinders,
                     std::vector<std::vector<int>>* faceLists, int exhaustive, double tolerance) {
  mesh.BuildAdjacency(false, false);
  mesh.ComputeFaceNormals(false, true);
  // Only the low 8 bits count: 1 turns the exhaustive search on, while 256 leaves it off.
  const bool all = (exhaustive & 0xff) != 0;
  FindCylindricalRegions(mesh, radii, cylinders, faceLists, tolerance, 0.2);

  const auto& edges = mesh.GetEdges();
  const auto& edgeFaces = mesh.GetEdgeFaces();
  const auto& vertexEdges = mesh.GetVertexEdges();
  const auto& normals = mesh.GetFaceNormals();
  std::vector<char> crease(edges.size(), 0);
  std::vector<int> creaseList;
  for (std::size_t e = 0; e < edges.size(); ++e)
    if (edgeFaces[e].size() >= 2 && std::fabs(normals[edgeFaces[e][0]].Dot(normals[edgeFaces[e][1]])) < 0.05) {
      crease[e] = 1;
      creaseList.push_back(static_cast<int>(e));
    }
  // Shared by all walks, so a vertex contributes its point to one rim only.
  std::vector<char> used(static_cast<std::size_t>(mesh.GetVertexCount()), 0);
  const double planeLimit = 0.1 * tolerance;
  for (int e0 : creaseList) {
    if (!crease[e0]) continue;
    crease[e0] = 0;
    std::vector<V3> points;
    std::vector<int> rim{e0};
    // Each queued edge carries its own direction, so the bend is measured between adjacent edges
    // and not against the start of the rim.
    std::deque<std::pair<V3, int>> queue{{EdgeDirection(mesh, e0, V3()), e0}};
    while (!queue.empty()) {
      const V3 d = queue.front().first;
      const int e = queue.front().second;
      queue.pop_front();
      const int a = edges[e].first, b = edges[e].second;
      for (int v : {a, b}) {
        if (used[v]) continue;
        for (int f : vertexEdges[v]) {
          if (!crease[f]) continue;
          const V3 g = EdgeDirection(mesh, f, d);
          double s = g.Dot(d);
          // Stored directions run from first to second vertex. If both edges start, or both end,
          // at v, a straight continuation has opposite directions and a dot product near -1, so
          // the sign is turned before the test.
          if ((v == a && edges[f].first == a) || (v == b && edges[f].second == b)) s = -s;
          // Allows a bend of up to about 37 degrees: a 12-sided rim turns by 30 (cosine 0.87) and
          // is followed, an 8-sided one turns by 45 (0.71) and is not.
          if (s > 0.8) {
            queue.push_back({g, f});
            crease[f] = 0;
            rim.push_back(f);
          }
        }
        points.push_back(mesh.GetVertex(v));
        used[v] = 1;
      }
    }
    if (points.size() > 10)
      FitCylinderToRimLoop(mesh, points, planeLimit, radii, cylinders, faceLists ? rim : std::vector<int>(),
                           tolerance, faceLists);
  }
  if (!cylinders.empty() && !all) return;
  if (cylinders.empty()) {
    std::vector<int> allFaces;
    AllFaceIndices(mesh, allFaces);
    std::vector<std::vector<int>> regions, loops;
    GrowSmoothFaceRegions(mesh, allFaces, regions, 0.99);
    const auto& areas = mesh.GetFaceAreas();
    for (const auto& region : regions) {
      double area = 0;
      for (int f : region) area += areas[f];
      if (!(area > 10.0)) continue;
      FaceSetBorderLoops(mesh, region, loops);
      if (loops.size() < 2) continue;
      for (const auto& loop : loops) {
        std::vector<V3> points;
        for (int v : loop) points.push_back(mesh.GetVertex(v));
        std::vector<int> rim;
        if (faceLists)
          for (std::size_t k = 0; k < loop.size(); ++k) {
            // The modulo joins the last vertex to the first, closing the loop; pairs without an
            // edge are left out.
            const int e = mesh.FindEdge(loop[k], loop[(k + 1) % loop.size()]);
            if (e >= 0) rim.push_back(e);
          }
        // Border loops may be five times less flat than creases, but circle and radius must fit
        // twice as closely. For a tolerance of 0.1 all three limits become 0.05.
        FitCylinderToRimLoop(mesh, points, planeLimit * 5, radii, cylinders, rim, 0.5 * tolerance, faceLists);
      }
    }
    if (!cylinders.empty() && !all) return;
  }
  // Higher limits split the surface into smaller regions, which can separate a wall that had
  // merged with its surroundings. Results are not combined: a run replaces everything found so
  // far, and only if it has strictly more cylinders. It needs its own lists because the search
  // clears its outputs.
  for (double mnd : {0.30000000000000004, 0.4, 0.5, 0.6, 0.7}) {
    std::vector<Cylinder> scratch;
    std::vector<std::vector<int>> scratchFaces;
    FindCylindricalRegions(mesh, radii, scratch, faceLists ? &scratchFaces : nullptr, tolerance, mnd);
    if (scratch.size() > cylinders.size()) {
      cylinders.swap(scratch);
      if (faceLists) faceLists->swap(scratchFaces);
    }
  }
}

}  // namespace core

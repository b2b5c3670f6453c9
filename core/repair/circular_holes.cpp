/*
 * Finds round holes by marking edges whose two faces meet at nearly a right angle, growing the
 * smooth surface on either side of them, sorting out the surfaces that curve around an opening and
 * fitting a circle to the vertices of each. FindCircularHoles runs these stages in order on its
 * own copy of the mesh, because they recompute normals and adjacency on the mesh they are given.
 * Regions and axes travel as parallel lists, where entry i of one belongs to entry i of the other.
 * Border loops of large smooth surfaces are tried only when the first stage yields no rim edge.
 */
#include "core/repair/circular_holes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>

#include "core/numerics/fitting.h"
#include "core/repair/face_region_plane.h"
#include "core/repair/face_regions.h"
#include "core/repair/mesh_healing.h"

namespace core {
namespace {

using V2 = _Vector2<double>;
using V3 = _Vector3<double>;

V3 Centroid(const Mesh& m, int f) { return (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0; }

// The sign follows the stored vertex order and says nothing about a walking direction, so the rim
// test compares absolute dot products.
V3 EdgeDir(const Mesh& m, int e) {
  const auto& E = m.GetEdges()[e];
  return (m.GetVertex(E.second) - m.GetVertex(E.first)).Normalized();
}

// Each stage that reads normals, areas or edge tables calls this first, so it can also be run
// alone on a mesh that has none of them yet.
void Prepare(Mesh& mesh) {
  mesh.ComputeFaceNormals(false, true);
  mesh.BuildAdjacency(false, false);
}

// Circle fit of points rotated so that `axis` is +z; centre back in 3D.
double FitAlongAxis(const std::vector<V3>& pts, const V3& axis, HoleCircle& circle) {
  double R[9];
  RotationBetween(R, axis, V3(0, 0, 1));
  std::vector<V2> flat;
  // The 2D fit knows nothing of the position along the axis, so the mean rotated height supplies
  // the third coordinate of the centre.
  double h = 0;
  for (const V3& p : pts) {
    const V3 q = RotatePoint(R, p);
    flat.emplace_back(q.x, q.y);
    h += q.z;
  }
  // Both callers pass at least 3 points, so the divisor is never zero.
  h /= static_cast<double>(pts.size());
  V2 c;
  double r = 0;
  // A degenerate fit still overwrites the circle, with radius 0, but returns the largest double;
  // callers must check the error before using the circle.
  const double err = FitCircleKasa2D(flat, c, r);
  circle.centre = RotatePointBack(R, V3(c.x, c.y, h));
  circle.axis = axis;
  circle.radius = r;
  return err;
}

}  // namespace

// Flood fill over marked edges: a mark means "qualifies and not yet in a group" and is cleared the
// moment an edge joins one, so no edge appears twice.
void FindRightAngleRimEdges(Mesh& mesh, std::vector<int64_t>& rimEdges, std::vector<std::vector<int>>& rimGroups,
                            int minRimEdges, double perpendicularTolerance) {
  Prepare(mesh);
  rimEdges.clear();
  rimGroups.clear();
  const auto& edges = mesh.GetEdges();
  const auto& edgeFaces = mesh.GetEdgeFaces();
  const auto& vertexEdges = mesh.GetVertexEdges();
  const auto& normals = mesh.GetFaceNormals();
  std::vector<char> marked(edges.size(), 0);
  std::vector<int> selection;
  // A border edge has one face and cannot qualify; on an edge with more than two faces the first
  // two decide. With a tolerance of 0.05 the normals may be between about 87.1 and 92.9 degrees
  // apart.
  for (std::size_t e = 0; e < edges.size(); ++e)
    if (edgeFaces[e].size() >= 2 &&
        std::fabs(normals[edgeFaces[e][0]].Dot(normals[edgeFaces[e][1]])) <= perpendicularTolerance) {
      marked[e] = 1;
      selection.push_back(static_cast<int>(e));
    }
  // Shared by all groups. The first visit to a vertex takes every marked edge there, so a second
  // visit could find nothing and is skipped.
  std::vector<char> visited(static_cast<std::size_t>(mesh.GetVertexCount()), 0);
  std::deque<int> queue;
  for (int e0 : selection) {
    if (!marked[e0]) continue;
    marked[e0] = 0;
    std::vector<int> group{e0};
    queue.assign(1, e0);
    while (!queue.empty()) {
      const int e = queue.front();
      queue.pop_front();
      for (int v : {edges[e].first, edges[e].second}) {
        if (visited[v]) continue;
        // Here f is an edge index, not a face.
        for (int f : vertexEdges[v])
          if (marked[f]) {
            marked[f] = 0;
            group.push_back(f);
            queue.push_back(f);
          }
        visited[v] = 1;
      }
    }
    if (static_cast<int>(group.size()) < minRimEdges) continue;
    // A rectangular outline only gives cosines near 0 or 1 against its first edge and is dropped.
    // In a regular 20-sided rim the edge two steps on is turned by 36 degrees, cosine 0.81, which
    // lies between 0.1 and 0.9 and proves a curve.
    const V3 d0 = EdgeDir(mesh, group[0]);
    bool curved = false;
    for (std::size_t k = 1; k < group.size() && !curved; ++k) {
      const double c = std::fabs(d0.Dot(EdgeDir(mesh, group[k])));
      curved = c > 0.1 && c < 0.9;
    }
    if (!curved) continue;
    rimGroups.push_back(std::move(group));
  }
  for (const auto& g : rimGroups)
    for (int e : g) rimEdges.push_back(e);
}

void GrowRimSideRegions(Mesh& mesh, const std::vector<std::vector<int>>& rimGroups,
                        std::vector<std::vector<int>>& regions, std::vector<V3>& axes, double perpendicularTolerance,
                        double smoothCosine) {
  Prepare(mesh);
  const auto& edgeFaces = mesh.GetEdgeFaces();
  const auto& normals = mesh.GetFaceNormals();
  // Shared by all rim edges: the first edge of a wall claims everything reachable from it, and
  // later edges on the same wall then find their face used and add no region.
  std::vector<char> used(mesh.GetFaceCount(), 0);
  std::deque<int> queue;
  std::vector<int> nb;
  // Smoothness is checked from face to face, but perpendicularity against one fixed normal. A wall
  // can therefore turn fully around a hole, at up to about 18 degrees per step for a cosine of
  // 0.95, yet cannot bend over into the surface around the opening.
  auto grow = [&](std::vector<int>& side, const V3& other) {
    queue.assign(side.begin(), side.end());
    while (!queue.empty()) {
      const int c = queue.front();
      queue.pop_front();
      mesh.GetFaceNeighbours(c, nb);
      for (int t : nb)
        if (!used[t] && std::fabs(normals[t].Dot(other)) < perpendicularTolerance &&
            normals[t].Dot(normals[c]) > smoothCosine) {
          used[t] = 1;
          side.push_back(t);
          queue.push_back(t);
        }
    }
  };
  for (const auto& group : rimGroups)
    for (int e : group) {
      if (edgeFaces[e].size() < 2) continue;
      const int f = edgeFaces[e][0], g = edgeFaces[e][1];
      const V3 nA = normals[f], nB = normals[g];
      std::vector<int> sideA, sideB;
      // Both faces are claimed before either side grows, so side A cannot swallow the starting
      // face of side B.
      if (!used[f]) {
        used[f] = 1;
        sideA.push_back(f);
      }
      if (!used[g]) {
        used[g] = 1;
        sideB.push_back(g);
      }
      // Either face may be the wall, so both roles are tried. For a hole in a flat plate, one side
      // becomes the wall with the plate normal as axis; the other becomes the plate itself, which
      // SelectHoleWallRegions later drops as flat.
      grow(sideA, nB);
      grow(sideB, nA);
      if (!sideA.empty()) {
        regions.push_back(std::move(sideA));
        axes.push_back(nB);
      }
      if (!sideB.empty()) {
        regions.push_back(std::move(sideB));
        axes.push_back(nA);
      }
    }
}

void RefineHoleWallRegion(Mesh& mesh, std::vector<int>& faces, double minFaceArea, double patchCosine,
                          double minPatchFaces, double lowPatchFraction, double highPatchFraction) {
  Prepare(mesh);
  const auto& areas = mesh.GetFaceAreas();
  const auto& normals = mesh.GetFaceNormals();
  std::vector<char> marked(mesh.GetFaceCount(), 0);
  // Tiny faces are only left unmarked; the patches below still grow over the full list, so these
  // faces count towards patch sizes.
  for (int f : faces)
    if (areas[f] >= minFaceArea) marked[f] = 1;
  std::vector<std::vector<int>> patches;
  GrowSmoothFaceRegions(mesh, faces, patches, patchCosine);
  const double n = static_cast<double>(faces.size());
  // With 30, 0.01 and 0.12 as the last arguments, a region of 2000 faces gets lower = max(30, 20)
  // = 30 and upper = max(120, 240) = 240. Smaller patches stay, larger ones go as flat areas, and
  // those between are tested against the pool.
  const double lower = std::max(minPatchFaces, lowPatchFraction * n);
  const double upper = std::max(4 * minPatchFaces, highPatchFraction * n);
  std::vector<int> pool;
  std::vector<const std::vector<int>*> middle;
  for (const auto& p : patches) {
    const double count = static_cast<double>(p.size());
    if (count < lower) {
      pool.insert(pool.end(), p.begin(), p.end());
    } else if (count > upper) {
      for (int f : p) marked[f] = 0;
    } else {
      pool.insert(pool.end(), p.begin(), p.end());
      // The pointers stay valid because patches is not changed after this loop.
      middle.push_back(&p);
    }
  }
  // A middle patch is dropped when its centre lies behind the plane of even one pool face by more
  // than about 10 degrees, as the sine of that angle is 0.18. The pool is not reduced when a patch
  // goes, so the order of the patches does not affect the result.
  for (const std::vector<int>* p : middle) {
    V3 c;
    for (int f : *p) c += Centroid(mesh, f);
    c /= static_cast<double>(p->size());
    for (int f : pool) {
      const V3 d = (c - mesh.GetCorner(f, 0)).Normalized();
      if (d.Dot(normals[f]) < -0.18) {
        for (int g : *p) marked[g] = 0;
        break;
      }
    }
  }
  std::vector<int> kept;
  for (int f : faces)
    if (marked[f]) kept.push_back(f);
  faces.swap(kept);
}

void SelectHoleWallRegions(Mesh& mesh, std::vector<std::vector<int>>& regions, std::vector<V3>& axes,
                           double minWallFaces, double minWallArea, double patchCosine) {
  Prepare(mesh);
  const auto& normals = mesh.GetFaceNormals();
  const auto& areas = mesh.GetFaceAreas();
  std::vector<std::vector<int>> keptRegions;
  std::vector<V3> keptAxes;
  for (std::size_t i = 0; i < regions.size() && i < axes.size(); ++i) {
    std::vector<int>& r = regions[i];
    if (r.empty() || static_cast<double>(r.size()) < minWallFaces) continue;
    const V3 m = normals[r[0]];
    // A first face without a usable unit normal cannot serve as reference, so the flatness test is
    // skipped for it. Otherwise some normal must differ from it by more than about 26 degrees.
    if (m.SquaredLength() >= 0.9) {
      bool turned = false;
      for (std::size_t k = 1; k < r.size() && !turned; ++k) turned = normals[r[k]].Dot(m) < 0.9;
      if (!turned) continue;
    }
    V3 C;
    for (int f : r) C += Centroid(mesh, f);
    C /= static_cast<double>(r.size());
    // In a hole the normals point towards the middle of the region; on the outside of a peg they
    // point away, and a single such face rejects the region.
    bool concave = true;
    for (int f : r)
      if ((C - Centroid(mesh, f)).Normalized().Dot(normals[f]) < 0) {
        concave = false;
        break;
      }
    if (!concave) continue;
    double area = 0;
    for (int f : r) area += areas[f];
    if (area < minWallArea) continue;
    // The face limit is a thousandth of the mean face area: 100 faces with a total area of 50 give
    // 0.0005. Refinement may empty the region; it is still kept here, and the circle fit then
    // fails for want of points.
    RefineHoleWallRegion(mesh, r, 0.001 * area / static_cast<double>(r.size()), patchCosine, 30, 0.01, 0.12);
    keptRegions.push_back(std::move(r));
    keptAxes.push_back(axes[i]);
  }
  regions.swap(keptRegions);
  axes.swap(keptAxes);
}

// Least squares on x*x + y*y + D*x + E*y + F = 0, which is linear in D, E and F and needs no
// starting guess. For the points (1,0), (-1,0), (0,1), (0,-1) it gives D = E = 0 and F = -4/4 =
// -1, hence centre (0,0) and radius 1.
double FitCircleKasa2D(const std::vector<V2>& pts, V2& centre, double& radius) {
  if (pts.size() < 3) return DBL_MAX;
  centre = V2();
  radius = 0;
  const double n = static_cast<double>(pts.size());
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sxxx = 0, syyy = 0, sxyy = 0, sxxy = 0;
  for (const V2& p : pts) {
    sx += p.x;
    sy += p.y;
    sxx += p.x * p.x;
    syy += p.y * p.y;
    sxy += p.x * p.y;
    sxxx += p.x * p.x * p.x;
    syyy += p.y * p.y * p.y;
    sxyy += p.x * p.y * p.y;
    sxxy += p.x * p.x * p.y;
  }
  const double sz = sxx + syy;
  // Sums taken about the mean remove F from the system, leaving two equations for D and E.
  const double cxx = sxx - sx * sx / n, cyy = syy - sy * sy / n, cxy = sxy - sx * sy / n;
  const double cxz = sxxx + sxyy - sx * sz / n, cyz = sxxy + syyy - sy * sz / n;
  const double det = cxx * cyy - cxy * cxy;
  // Collinear or coincident points determine no circle. The outputs have already been reset to
  // zero here.
  if (det == 0 || !std::isfinite(det)) return DBL_MAX;
  const double D = (-cxz * cyy + cyz * cxy) / det;
  const double E = (-cyz * cxx + cxz * cxy) / det;
  const double F = -(sz + D * sx + E * sy) / n;
  centre = V2(-D / 2, -E / 2);
  // Rounding can push the value slightly below zero, which would make the root NaN.
  radius = std::sqrt(std::max(0.0, D * D / 4 + E * E / 4 - F));
  double err = 0;
  for (const V2& p : pts) err = std::max(err, std::fabs((p - centre).Length() - radius));
  return err;
}

double FitCircleToFaceSet(Mesh& mesh, const std::vector<int>& faces, const V3& axis, HoleCircle& circle) {
  mesh.BuildAdjacency(false, false);
  // Each vertex enters once; otherwise vertices shared by many faces would pull the fit towards
  // densely meshed parts.
  std::vector<char> seen(static_cast<std::size_t>(mesh.GetVertexCount()), 0);
  std::vector<V3> pts;
  for (int f : faces)
    for (int k = 0; k < 3; ++k) {
      const int v = mesh.GetFaceVertex(f, k);
      if (seen[v]) continue;
      seen[v] = 1;
      pts.push_back(mesh.GetVertex(v));
    }
  if (pts.size() < 3) return DBL_MAX;
  return FitAlongAxis(pts, axis, circle);
}

bool AddOrMergeCircle(std::vector<HoleCircle>& circles, std::vector<std::vector<int>>* faceGroups,
                      const HoleCircle& cand, const std::vector<int>& candFaces, std::vector<double>& fitErrors,
                      double candError, double maxCentreDistance2, double minAxisCosine, double maxRadiusDifference) {
  // The first match wins, not the closest. The axis test ignores sign, so fits from the two ends
  // of one through hole can match; the centre limit is a squared distance.
  for (std::size_t i = 0; i < circles.size(); ++i) {
    const HoleCircle& c = circles[i];
    if (std::fabs(c.radius - cand.radius) < maxRadiusDifference &&
        (c.centre - cand.centre).SquaredLength() < maxCentreDistance2 &&
        std::fabs(c.axis.Dot(cand.axis)) > minAxisCosine) {
      // The faces join the group whichever circle is kept, and duplicates are not removed.
      if (faceGroups && i < faceGroups->size())
        (*faceGroups)[i].insert((*faceGroups)[i].end(), candFaces.begin(), candFaces.end());
      if (i < fitErrors.size() && fitErrors[i] > candError) {
        circles[i] = cand;
        fitErrors[i] = candError;
      }
      return false;
    }
  }
  circles.push_back(cand);
  // Pads a short error list, or trims a long one, so that the candidate's error lands at the index
  // of its circle. Padding with minus infinity protects the earlier circles from replacement.
  fitErrors.resize(circles.size() - 1, -std::numeric_limits<double>::infinity());
  fitErrors.push_back(candError);
  if (faceGroups) faceGroups->push_back(candFaces);
  return true;
}

void FindCircularHoles(const Mesh& mesh, const std::vector<double>& wantedRadii, std::vector<HoleCircle>& circles,
                       std::vector<std::vector<int>>* faceGroups, double tolerance) {
  Mesh work;
  work.CopyGeometry(mesh);
  MeshHealing::RemoveSmallerIslands(work, false, 1, -1);
  const bool hadCircles = !circles.empty();
  std::vector<int64_t> rimEdges;
  std::vector<std::vector<int>> rimGroups;
  FindRightAngleRimEdges(work, rimEdges, rimGroups, 20, 0.05);
  if (!rimEdges.empty()) {
    std::vector<std::vector<int>> regions;
    std::vector<V3> axes;
    GrowRimSideRegions(work, rimGroups, regions, axes, 0.05, 0.95);
    if (regions.empty()) return;
    SelectHoleWallRegions(work, regions, axes, 50, 5, 0.9999);
    // Circles present on entry have no fit error of their own: they are
    // never replaced by a candidate.
    std::vector<double> errors(circles.size(), -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      HoleCircle cand;
      cand.radius = -1;
      const double err = FitCircleToFaceSet(work, regions[i], axes[i], cand);
      // Failed fits return the largest double and are dropped here too.
      if (err > 5 * tolerance || cand.radius > 10) continue;
      // Merges centres less than 1 apart, axes within about 18 degrees and radii less than 0.08
      // apart.
      AddOrMergeCircle(circles, faceGroups, cand, regions[i], errors, err, 1.0, 0.95, 0.08);
    }
    // The radius filter also covers circles that were present on entry.
    if (!wantedRadii.empty()) {
      std::vector<HoleCircle> keptCircles;
      std::vector<std::vector<int>> keptGroups;
      for (std::size_t i = 0; i < circles.size(); ++i) {
        bool wanted = false;
        for (double r : wantedRadii) wanted = wanted || std::fabs(circles[i].radius - r) < tolerance;
        if (!wanted) continue;
        keptCircles.push_back(circles[i]);
        if (faceGroups && i < faceGroups->size()) keptGroups.push_back((*faceGroups)[i]);
      }
      circles.swap(keptCircles);
      if (faceGroups) faceGroups->swap(keptGroups);
    }
    return;
  }
  if (hadCircles) return;
  std::vector<int> all;
  AllFaceIndices(work, all);
  std::vector<std::vector<int>> regions, loops;
  GrowSmoothFaceRegions(work, all, regions, 0.995);
  const auto& areas = work.GetFaceAreas();
  const auto& normals = work.GetFaceNormals();
  for (const auto& region : regions) {
    if (region.size() < 1000) continue;
    double area = 0;
    for (int f : region) area += areas[f];
    if (!(area > 30)) continue;
    FaceSetBorderLoops(work, region, loops);
    // A surface with an opening has at least two border loops, the outer edge and the opening.
    if (loops.size() < 2) continue;
    for (const auto& loop : loops) {
      if (loop.size() < 50) continue;
      std::vector<V3> pts;
      for (int v : loop) pts.push_back(work.GetVertex(v));
      V3 n, point;
      if (Fitter::FitPlane(pts, n, point) < 0) continue;
      // The sign of a fitted plane normal is arbitrary, and the shift of the centre below depends
      // on it, so it is aligned with the surface.
      if (n.Dot(normals[region[0]]) < 0) n = -n;
      HoleCircle c;
      const double err = FitAlongAxis(pts, n, c);
      if (err > 4 * tolerance) continue;
      c.centre = c.centre - n * 5.0;
      c.radius -= 0.28;
      circles.push_back(c);
      // A region with several accepted loops is stored once per circle, which keeps the groups
      // parallel to the circles.
      if (faceGroups) faceGroups->push_back(region);
    }
  }
}

}  // namespace core

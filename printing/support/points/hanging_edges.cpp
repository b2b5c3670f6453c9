// Hanging edges: horizontal downward creases with no lower surface close by,
// joined into chains and turned into rows of supports.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>

#include "core/base/status.h"
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {
constexpr double kDownTolerance = 9.999999999999999e-05;  // the double one step below 1e-4
// Most steps one region edge is sampled with.
constexpr double kMaxEdgeSamples = 1.0e6;

// The corner of face f that is not an end of edge (p, q); -1 when none.
int OffEdgeVertex(const core::Mesh& m, int f, int p, int q) {
  for (int c = 0; c < 3; ++c) {
    const int v = m.GetFaceVertex(f, c);
    if (v != p && v != q) return v;
  }
  return core::kNotFound;
}
}  // namespace

// Reads the mesh without a null test, so callers must have checked it, as FindLocalLowestEdge
// does.
bool SupportArea::IsHangingEdgeCandidate(int edge) const {
  const core::Mesh& m = *mesh;
  const auto F = m.GetEdgeFaces()[edge];
  const std::size_t n = F.size();
  if (n < 2) return false;
  const auto& labels = m.GetFaceLabels();
  // The label list may be shorter than the face list; a face beyond its end counts as label 0,
  // which is not excluded.
  auto label = [&](int f) { return static_cast<std::size_t>(f) < labels.size() ? labels[f] : 0; };
  if (label(F[0]) == 1 || label(F[1]) == 1) return false;
  const int pi = m.GetEdges()[edge].first, qi = m.GetEdges()[edge].second;
  const Point3 P = m.GetVertex(pi), Q = m.GetVertex(qi);
  const auto& normals = m.GetFaceNormals();
  const auto& marked = m.GetMarkedFaces();
  bool passed = false;
  // An edge with two faces examines only (f0, f1): the reversed pair gives the same answer.
  const std::size_t pairs = n == 2 ? 1 : n;
  // Pairs run cyclically round the edge: three faces give (F0, F1), (F1, F2) and (F2, F0).
  for (std::size_t j = 1; j <= pairs; ++j) {
    const int a = F[j - 1], b = F[j % n];
    // A flagged face in the first pair rejects the edge, because nothing has passed yet; in a
    // later pair it ends the loop with the success already earned.
    if (!bIgnoreNoSupportFaces &&
        (detail::FlagAt(noSupportFaceFlags, a) || detail::FlagAt(noSupportFaceFlags, b)))
      return passed;
    // The summed normals must point downward. Normals (0.8, 0, -0.6) and (-0.8, 0, -0.6) add up to
    // (0, 0, -1.2), which becomes (0, 0, -1) and passes.
    const Point3 s = detail::UnitOrRaw(normals[a] + normals[b]);
    if (-s.z <= kDownTolerance) return false;
    // An edge bordering a face that points almost exactly down is the rim of a flat area rather
    // than a crease.
    if (std::fabs(-normals[a].z - 1.0) <= kDownTolerance || std::fabs(-normals[b].z - 1.0) <= kDownTolerance)
      return false;
    // Marks are set by FindLocalLowestFaceRegions and, with bLocalLowerPointFace, by
    // CompleteHangingEdges, so edges on faces claimed by an earlier pass drop out here. The order
    // of the passes therefore changes the result.
    if (detail::FlagAt(marked, a) || detail::FlagAt(marked, b)) return false;
    // The corner opposite the edge must lie strictly above both ends, which makes the edge the
    // lowest line of that face.
    auto rises = [&](int f) {
      const int w = OffEdgeVertex(m, f, pi, qi);
      return w >= 0 && m.GetVertex(w).z > P.z && m.GetVertex(w).z > Q.z;
    };
    // Needed for the first pair only: in later pairs, a is the b that the previous round already
    // tested.
    if (!passed && !rises(a)) return false;
    if (!rises(b)) return false;
    const Point3 d = detail::UnitOrRaw(Q - P);
    const double h = std::sqrt(d.x * d.x + d.y * d.y);
    const double value = h < detail::kTiny ? d.x * d.x + d.y * d.y : h;
    // The horizontal part of a unit direction is the cosine of its slope, so this allows about
    // 0.08 degrees, or a rise of roughly 0.014 over a length of 10.
    if (value < 0.999999) return false;
    passed = true;
  }
  return true;
}

// Tests the edge by a walk over faces inside a height window. It divides by layerThickness, which
// must not be zero.
bool SupportArea::FilterLowestEdge(const core::Mesh::Edge& edge, core::FlatLists::View faces, int layers,
                                   IndexList& result) const {
  result.clear();
  if (!mesh) return false;
  const core::Mesh& m = *mesh;
  auto& visited = detail::VisitMarks::Local(m.GetFaceCount());
  std::deque<int> queue;
  // Has to run first: the marks, queue and result it is given are the ones WalkLayerWindow carries
  // on with.
  const double minZ = detail::SeedWalk(m, visited, faces, queue, result);
  const double t = layerThickness;
  const double z0 = m.GetVertex(edge.first).z, z1 = m.GetVertex(edge.second).z;
  // The window runs from the layer plane under the lower end to `layers` planes above the upper
  // end's layer. With t = 0.2, layers = 5 and both ends at 1.1, hi = 0.2 * 10 = 2.0 and lo = 0.2 *
  // 5 - 0.001 = 0.999.
  const double hi = t * detail::TruncInt(layers + std::max(z0, z1) / t);
  const double lo = t * detail::TruncInt(std::min(z0, z1) / t) - 0.001;
  return detail::WalkLayerWindow(m, visited, queue, lo, hi, minZ - 0.001, z0 + lowestPointEnhancementHeight, result);
}

// Filters the edges through a parallel body, then gathers the kept ones serially in index order,
// so the accepted lists do not depend on which edge was handled first.
void SupportArea::CalculateEdgeSurface(PointList& endPoints) {
  if (!mesh) return;
  core::Mesh& m = *mesh;
  detail::StageClock clock;
  ParallelFilterEdge filter(this, mesh);
  RunParallelBody(*this, static_cast<int>(m.GetEdgeCount()), filter);
  std::vector<core::Mesh::Edge> acceptedEdges;
  IndexList acceptedIndices;
  std::vector<IndexList> acceptedFaces;
  for (std::size_t e = 0; e < filter.keep->size(); ++e) {
    if (!(*filter.keep)[e]) continue;
    // The three accepted lists are filled in step; entry k of each refers to the same edge, and
    // CompleteHangingEdges relies on that.
    acceptedIndices.push_back(static_cast<int>(e));
    const auto faces = m.GetEdgeFaces()[e];
    acceptedFaces.emplace_back(faces.begin(), faces.end());
    acceptedEdges.push_back(m.GetEdges()[e]);
  }
  clock.Line("CalculateEdgeSurface ");
  CompleteHangingEdges(acceptedEdges, acceptedIndices, acceptedFaces, endPoints, clock.Last(), false);
}

// Serial counterpart of CalculateEdgeSurface. The local crease test runs first, so the costlier
// layer walk is spent on its survivors alone.
void SupportArea::FindLocalLowestEdge(PointList& endPoints) {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const std::clock_t start = std::clock();
  std::vector<core::Mesh::Edge> acceptedEdges;
  IndexList acceptedIndices;
  std::vector<IndexList> acceptedFaces;
  IndexList scratch;
  const int E = static_cast<int>(m.GetEdgeCount());
  for (int e = 0; e < E; ++e) {
    if (!IsHangingEdgeCandidate(e)) continue;
    const core::Mesh::Edge& edge = m.GetEdges()[e];
    const auto F = m.GetEdgeFaces()[e];
    if (!FilterLowestEdge(edge, F, layerCount, scratch)) continue;
    acceptedIndices.push_back(e);
    acceptedFaces.emplace_back(F.begin(), F.end());
    acceptedEdges.push_back(edge);
  }
  CompleteHangingEdges(acceptedEdges, acceptedIndices, acceptedFaces, endPoints, start, true);
}

void SupportArea::CompleteHangingEdges(const std::vector<core::Mesh::Edge>& acceptedEdges,
                                       const IndexList& acceptedIndices, std::vector<IndexList>& acceptedFaces,
                                       PointList& endPoints, std::clock_t start, bool singleReading) {
  core::Mesh& m = *mesh;
  detail::StageClock clock;
  clock.SetLast(start);
  hangingEdges.insert(hangingEdges.end(), acceptedIndices.begin(), acceptedIndices.end());

  // Faces along the edges: grow over neighbours within 2 degrees of straight down.
  const std::size_t F = m.GetFaceCount();
  // Shared by all edges: a face gathered or turned down while growing from one edge is not looked
  // at again from another. The edge's own faces enter its list regardless.
  std::vector<bool> visited(F, false);
  std::vector<IndexList> collection;
  const auto& normals = m.GetFaceNormals();
  std::vector<int32_t> neighbours;
  for (std::size_t k = 0; k < acceptedEdges.size(); ++k) {
    const auto full = m.GetEdgeFaces()[acceptedIndices[k]];
    IndexList list(full.begin(), full.end());
    std::deque<int> queue;
    for (std::size_t s = 0; s < 2 && s < full.size(); ++s) {
      queue.push_back(full[s]);
      visited[full[s]] = true;
    }
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      m.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        if (visited[g]) continue;
        visited[g] = true;
        if (detail::DegreesFromDown(normals[g]) <= 2.0) {
          queue.push_back(g);
          list.push_back(g);
        }
      }
    }
    collection.push_back(std::move(list));
  }
  if (bLocalLowerPointFace) {
    // Works on a resized copy and writes it back, so marks from earlier passes are kept and the
    // indexing below stays in range.
    std::vector<bool> marks = m.GetMarkedFaces();
    marks.resize(F, false);
    for (const IndexList& l : collection)
      for (int f : l) marks[f] = true;
    m.SetMarkedFaces(marks);
  }
  clock.Line("FindLocalLowestEdge ");
  if (singleReading) clock.SetLast(start);

  auto chains = std::make_shared<std::vector<core::Mesh::Edge>>();
  FindConnectedEdges(acceptedEdges, acceptedIndices, *chains, acceptedFaces);
  clock.Line("FindConnectedEdge ");
  if (singleReading) core::Logger::Write("Edge = " + std::to_string(chains->size()));
  // Copied after FindConnectedEdges has run, so it carries whatever that call left in
  // acceptedFaces.
  auto chainFaces = std::make_shared<std::vector<IndexList>>(acceptedFaces);
  ParallelLowestEdge body(this, mesh, chains, chainFaces);
  RunParallelBody(*this, static_cast<int>(chains->size()), body);
  // Replaces the trunks of an earlier run, whereas hangingEdges above is appended to.
  hangingEdgeTrunks = *body.trunks;
  // Goes over the single accepted edges, not the chains, so a vertex shared by two of them is
  // added twice.
  for (const core::Mesh::Edge& e : acceptedEdges) {
    endPoints.push_back(m.GetVertex(e.first));
    endPoints.push_back(m.GetVertex(e.second));
  }
}

void SupportArea::SampleRegionLowestEdges(const std::vector<IndexList>& regions, std::vector<PointList>& points,
                                          std::vector<PointList>& directions) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const auto& labels = m.GetFaceLabels();
  const auto& faceEdges = m.GetFaceEdges();
  const int faceCount = static_cast<int>(m.GetFaceCount());
  auto usable = [&](int f) {
    return f >= 0 && f < faceCount && !(static_cast<std::size_t>(f) < labels.size() && labels[f] == 1);
  };
  // True when no neighbour of v other than `other` lies as low as v.
  std::vector<int32_t> around;
  // Equal height counts as low: if a third vertex lies level with v, v fails. `other` is left out
  // because the far end of a nearly level edge may be just as low.
  auto lowest = [&](int v, int other) {
    m.GetVertexNeighbours(v, around);
    const double z = m.GetVertex(v).z;
    for (int w : around)
      if (w != other && m.GetVertex(w).z <= z) return false;
    return true;
  };
  std::vector<core::Mesh::Edge> found;  // kept over all regions
  std::vector<int32_t> neighbours;
  for (const IndexList& region : regions) {
    for (int f : region) {
      if (!usable(f) || static_cast<std::size_t>(f) >= faceEdges.size()) continue;
      m.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        if (!usable(g) || static_cast<std::size_t>(g) >= faceEdges.size()) continue;
        for (int e : faceEdges[f]) {
          // Looks for the edge that f and its neighbour g have in common.
          if (std::find(faceEdges[g].begin(), faceEdges[g].end(), e) == faceEdges[g].end()) continue;
          const int p0 = m.GetEdges()[e].first, p1 = m.GetEdges()[e].second;
          const double z0 = m.GetVertex(p0).z, z1 = m.GetVertex(p1).z;
          const int of = OffEdgeVertex(m, f, p0, p1), og = OffEdgeVertex(m, g, p0, p1);
          const double zf = of >= 0 ? m.GetVertex(of).z : 0.0, zg = og >= 0 ? m.GetVertex(og).z : 0.0;
          // Both ends must lie below the opposite corners of both faces. The break gives up on
          // this pair of faces only; the next neighbour is still examined.
          if (!(z0 < zf && z1 < zg && z0 < zg && z1 < zf)) break;
          if (!lowest(p0, p1) || !lowest(p1, p0)) break;
          const Point3 d = detail::UnitOrRaw(m.GetVertex(p1) - m.GetVertex(p0));
          // For a unit direction the horizontal length is the cosine of the slope: (0.8, 0, 0.6)
          // gives about 36.9 degrees. Capping at 1.0 keeps a rounding excess from turning acos
          // into NaN.
          const double elevation = detail::ToDegrees(std::acos(std::min(1.0, std::hypot(d.x, d.y))));
          if (elevation < criticalAngle) {
            found.emplace_back(p0, p1);
            break;
          }
        }
      }
    }
    PointList pts, dirs;
    for (const core::Mesh::Edge& e : found) {
      const Point3 a = m.GetVertex(e.first), b = m.GetVertex(e.second);
      // A spacing that cannot step leaves the two ends; a tiny one is capped
      // so that one edge cannot exhaust memory.
      double k = boundarySupportSpacing > 0.0 ? std::ceil((b - a).Length() / boundarySupportSpacing) : 1.0;
      // Catches a zero-length edge, whose quotient is 0, and NaN; the sampling below divides by
      // the step count.
      if (!(k >= 1.0)) k = 1.0;
      const int steps = static_cast<int>(std::min(k, kMaxEdgeSamples));
      // Both ends are included: length 10 at spacing 3 gives 4 steps and 5 points, 2.5 apart.
      for (int i = 0; i <= steps; ++i) {
        pts.push_back(a * double(steps - i) / double(steps) + b * double(i) / double(steps));
        dirs.emplace_back(0.0, 0.0, -1.0);
      }
    }
    // Pushed even when empty, so that entry i of both outputs belongs to region i.
    points.push_back(std::move(pts));
    directions.push_back(std::move(dirs));
  }
}

}  // namespace printing

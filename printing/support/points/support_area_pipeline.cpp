// The staged support area pipeline and its enhancement point projection.
#include <algorithm>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "render/rasterizer.h"
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// Tests readiness first, so a rasterizer that is already up is not initialised again. On false the
// callers go on without it: the pipeline builds no column grid, and GenerateCoarseLDNI returns
// with the voxel model untouched.
bool PrepareRasterizer() {
  auto& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  return r.IsReady() || r.EnsureInit(false, true);
}

template <typename Trunk>
void Project(SupportArea& area, core::Mesh* mesh, std::vector<Trunk>& trunks) {
  // The trunks are moved, not copied, into storage that the parallel body co-owns through the
  // shared pointer. Until they are moved back after the run, the caller's vector must not be read.
  auto shared = std::make_shared<std::vector<Trunk>>(std::move(trunks));
  ParallelEnhancementPointProjection<Trunk> body(&area, mesh, shared);
  RunParallelBody(area, static_cast<int>(shared->size()), body);
  trunks = std::move(*shared);
}

}  // namespace

// Filters the points and, for types 0 to 2, moves them onto an enhancement face. Each continue in
// the loop drops one point. Survivors are pushed to the three kept lists together, so index i in
// points, feet and normalsOut means the same support; all three are cleared together when there is
// no face to project onto.
void SupportArea::ProjectEnhancementPoints(int type, double adjacentHeight, PointList& points, PointList& feet,
                                           PointList& normalsOut, const IndexList& enhancementFaces) const {
  if (enhancementFaces.empty() || !mesh) {
    points.clear();
    feet.clear();
    normalsOut.clear();
    return;
  }
  DebugWritePoints(points, "adjPointUp");
  DebugWriteFaceRegions(enhancementFaces, "EnhancementAdjFaceIndex");
  const auto& normals = mesh->GetFaceNormals();
  PointList kept, keptFeet, keptNormals;
  PointList hits;
  IndexList faces;
  std::vector<double> dist;
  for (const Point3& P : points) {
    // Points of any type other than 0, 1 and 2 are not projected: they keep their position and a
    // zero normal, but still go through the edge and foot tests below.
    Point3 Q = P, N(0, 0, 0);
    if (type == 0 || type == 1 || type == 2) {
      const bool hit = kdtreeIntersect ? ProjectPointDown(true, P, hits, faces, enhancementFaces)
                                       : ProjectPointDownGrid(true, P, hits, faces, enhancementFaces);
      if (!hit) continue;
      DistancesToPoints(P, hits, faces, dist);
      int chosen = -1;
      // Takes the first hit in list order that qualifies, not the nearest. With adjacentHeight 3
      // and distances 5, 2 and 1, all on enhancement faces, the first is too far and the second is
      // chosen, although the third is closer.
      for (std::size_t k = 0; k < faces.size(); ++k)
        if (std::find(enhancementFaces.begin(), enhancementFaces.end(), faces[k]) != enhancementFaces.end() &&
            dist[k] <= adjacentHeight) {
          chosen = static_cast<int>(k);
          break;
        }
      if (chosen < 0) continue;
      const int f = faces[chosen];
      const Point3 H = hits[chosen];
      // A second limit, on the vertical move alone: with lowestPointEnhancementHeight 2, a hit 2.4
      // above or below the point passes and one 2.6 away drops it.
      if (std::fabs(H.z - P.z) > lowestPointEnhancementHeight + 0.5) continue;
      if (!bIgnoreNoSupportFaces && detail::FlagAt(noSupportFaceFlags, f)) continue;
      // The cast turns a negative index into a huge one, so a single comparison rejects both ends
      // of the range. The normal must point downwards; the negated test also drops a normal whose
      // z is NaN.
      if (static_cast<std::size_t>(f) >= normals.size() || !(normals[f].z < 0.0)) continue;
      Q = H;
      N = normals[f];
    }
    bool nearEdge = false;
    for (const core::Mesh::Edge& e : boundaryEdges) {
      Point3 q = Q, a = mesh->GetVertex(e.first), b = mesh->GetVertex(e.second);
      const double d = PointSegmentDistance(q, a, b, 0);
      // Only nine tenths of the offset counts: with boundaryOffset 1, a point 0.85 from an edge is
      // dropped and one 0.95 away is kept. One edge that is too close is enough, so the search
      // stops there.
      if (0.9 * boundaryOffset > d) {
        nearEdge = true;
        break;
      }
    }
    if (nearEdge) continue;
    // The foot starts on the plane z = 0 straight below or above the point and stays there when
    // the cast hits nothing. The cast reuses hits and faces, which is why the chosen hit and its
    // normal were copied out as values before.
    Point3 F(Q.x, Q.y, 0.0);
    if (CastVertical(0, Q, hits, faces)) {
      DistancesToPoints(Q, hits, faces, dist);
      // A foot may rest only on a face that points upwards. When the first hit is any other face
      // the point is dropped, not lowered to the plane.
      if (static_cast<std::size_t>(faces[0]) >= normals.size() || !(normals[faces[0]].z > 0.0)) continue;
      F = hits[0];
    }
    // Drops supports of practically no length, such as a point at z = 0 with nothing hit below it,
    // whose foot is the point itself.
    if (!((Q - F).Length() > 0.001)) continue;
    kept.push_back(Q);
    keptFeet.push_back(F);
    keptNormals.push_back(N);
  }
  // The swap waits until the end because the loop still reads points; whatever feet and normalsOut
  // held on entry is replaced.
  points.swap(kept);
  feet.swap(keptFeet);
  normalsOut.swap(keptNormals);
}

void SupportArea::LowestPointProjection(std::vector<SupportTrunk>& trunks) { Project(*this, mesh, trunks); }
void SupportArea::HangingEdgeProjection(std::vector<HangingEdgeSupportTrunk>& trunks) { Project(*this, mesh, trunks); }
void SupportArea::SuspendedSurfaceProjection(std::vector<SuspendedSurfaceSupportTrunk>& trunks) {
  Project(*this, mesh, trunks);
}

// Takes the bound mesh from derived data to filtered candidates. The stages hand their results on
// through the area's members and the mesh's marks, not through return values, so their order
// matters. Without a mesh nothing changes, not even the stored tree.
void SupportArea::SupportAreaPipeline(core::MeshRayTree* tree) {
  if (!mesh) return;
  core::Mesh& m = *mesh;
  detail::StageClock clock;
  // 1. Derived data, each built only when missing. The normals come first:
  // the column grid below may ask for vertex normals, and then finds them.
  m.ComputeFaceNormals(false, true);
  m.ComputeVertexNormals(false, 0);
  // 3. The face column grid replaces the tree when kd-tree intersect is off.
  // On the CPU it reads only the vertices, faces and box, which nothing below
  // changes, so it is built by a second task while the edges are: neither
  // result depends on the other or on which thread makes it. A GPU context
  // belongs to this thread, so the GPU form stays here. Declared before the
  // task group, whose destructor waits for the task should anything throw.
  auto buildGrid = [this, &m] {
    // The identity transform keeps the grid in the mesh's own coordinates, with cells of
    // supportResolution in x and y and 0.05 in z. It writes ldni, so nothing may read ldni before
    // the wait below.
    core::_Matrix4<double> identity;
    auto& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
    r.GenVoxelGShell(m, ldni, core::_Vector3<double>(supportResolution, supportResolution, 0.05), identity, nullptr);
  };
  // With kd-tree intersect on, the short circuit leaves the rasterizer alone.
  const bool columnGrid = !kdtreeIntersect && PrepareRasterizer();
  core::TaskGroup gridTask;
  if (columnGrid) {
    if (core::IsGpuEnabled()) buildGrid();
    else gridTask.Run(buildGrid);
  }
  m.BuildAdjacency(false, false);
  m.ComputeEdgeLengths(false);
  clock.Line("GenerateEdgeAndAdjacency ");
  // Has to come before any stage that casts through the grid. When the grid was built by the task,
  // the time logged next is only what was still left after the edges were done.
  gridTask.Wait();
  if (!kdtreeIntersect) clock.Line("GenerateLDNI ");
  // 2.
  const double resolution = supportResolution;
  rayTree = tree;
  // 4.
  clock.Restart();
  // These flags are members, not local copies, so they stay off for later runs on the same area
  // until they are set again.
  if (bSimpleMode) {
    bAuxiliaryFace = false;
    bLowestPointEnhancement = false;
  }
  ResetFaceLabels();
  clock.Line("Mark Label ");
  // 5.
  {
    std::vector<int> overhang;
    FindOverhangFaces(m, overhang);
  }
  clock.Line("isPlane Supported ");
  // 6-8.
  m.SetMarkedFaces(std::vector<bool>(m.GetFaceCount(), false));
  if (bBoundaryEdge) {
    // Flagging needs an offset smaller than the edge offset: 1 against 1.5 flags the edges, while
    // 2 against 1.5 turns the option off in the member itself.
    if (boundaryOffset >= boundaryEdgeOffset) bBoundaryEdge = false;
    else FlagBoundaryEdges();
  }
  if (bLowestPointEnhancement) FindBoundaryEdges();
  clock.Line("FindBoundaryEdge ");
  // 9-11.
  if (bHangingEdge) {
    PointList ends;
    CalculateEdgeSurface(ends);
  }
  clock.Line("Local Lowest Edge ");
  if (bLocalLowerPointFace) MarkSuspendedFace();
  clock.Line("Local Lowest Face ");
  if (bLocalLowestPoint) MarkLowestPoint();
  clock.Line("Local Lowest Point ");
  // 12-14.
  FindSpecialEdges();
  clock.Line("FindSpecialEdges ");
  FilterLowestPoints();
  clock.Line("FilterLowestPoints ");
  core::Logger::Write("LowestPointSupportTrunkList " + std::to_string(lowestPointTrunks.size()));
  core::Logger::Write("HangingEdgeSupportTrunkList " + std::to_string(hangingEdgeTrunks.size()));
  core::Logger::Write("SuspendedSurfaceSupportTrunkList " + std::to_string(suspendedSurfaceTrunks.size()));
  // 15-16. Enhancement section.
  long long enhancementCount = 0;
  if (bLowestPointEnhancement) {
    // Pruning comes before the projections, so that they receive trunks whose face lists hold
    // unmarked faces only. The order of the remaining faces is kept, which matters where the first
    // match wins.
    const std::vector<bool> marked = m.GetMarkedFaces();
    auto prune = [&](IndexList& faces) {
      faces.erase(std::remove_if(faces.begin(), faces.end(), [&](int f) { return detail::FlagAt(marked, f); }),
                  faces.end());
    };
    for (auto& t : lowestPointTrunks) {
      prune(t.enhancementFaces);
      // Counted before the projections run, so the logged total also includes points that they go
      // on to drop.
      enhancementCount += static_cast<long long>(t.enhancementPoints.size());
    }
    for (auto& t : hangingEdgeTrunks) {
      prune(t.enhancementFaces);
      enhancementCount += static_cast<long long>(t.enhancementPoints.size());
    }
    for (auto& t : suspendedSurfaceTrunks) {
      prune(t.enhancementFaces);
      enhancementCount += static_cast<long long>(t.enhancementPoints.size());
    }
    clock.Line("EnhancementAdjFaceIndex delete ");
    const std::clock_t sectionStart = clock.Last();
    core::Logger::Write("LowestPointProjection");
    LowestPointProjection(lowestPointTrunks);
    core::Logger::Write("HangingEdgeProjection");
    HangingEdgeProjection(hangingEdgeTrunks);
    core::Logger::Write("SuspendedSurfaceProjection");
    SuspendedSurfaceProjection(suspendedSurfaceTrunks);
    // Sets the clock back to the start of the section, so that the next line covers all three
    // projections together.
    clock.SetLast(sectionStart);
  }
  clock.Line("EnhancedPointProjection ");
  core::Logger::Write("EnhancementNum " + std::to_string(enhancementCount));
  // 17. Steps that do no work keep their lines.
  clock.Line("bLowestPointEnhancement1 ");
  clock.Line("WholeModelSpecialPointSampling1 ");
  clock.Line("WholeModelSpecialPointSampling2 ");
  // 18-24.
  WholeModelThinWallSampling(resolution);
  clock.Line("WholeModelThinWallSampling ");
  if (bAuxiliaryFace) {
    MarkAuxiliaryFace();
    clock.Line("WholeModelUniformSampling5 ");
  }
  // The trunks become candidates here; the filters that follow work on candidates and so cannot
  // run earlier.
  MergeSupportClassification();
  clock.Line("MergeSupportClassification ");
  CalculateMaximumNormalDirection(maxNormalAngle);
  clock.Line("CalculateMaximumNormalDirection ");
  FilterHighVertices();
  clock.Line("FilterHighVertices ");
  // Has no log line of its own, so its time is counted in the line of the next filter.
  if (bExcludeRegions) FilterByExcluders();
  FilterSmallVertices();
  clock.Line("FilterSmallVertices ");
  FilterAllVertices();
  // Runs after the filters, so whatever it adds does not pass through them.
  FillSparseRegions();
  clock.Line("FilterAllVertices ");
}

// Writes the same ldni member as the pipeline's column grid, so whichever ran last determines the
// cell size: here 2.0 on every axis.
void SupportArea::GenerateCoarseLDNI() {
  if (!mesh || !PrepareRasterizer()) return;
  core::_Matrix4<double> identity;
  core::SingletonAllowOtherInstance<core::Rasterizer>::Instance().GenVoxelGShell(
      *mesh, ldni, core::_Vector3<double>(2.0, 2.0, 2.0), identity, nullptr);
}

// Prepares only the derived data and lowers the points; labels, column grid and sampling are left
// out. The caller still has to merge the resulting trunks into candidates.
void SupportArea::ProcessManualSupportPoints(core::MeshRayTree* tree, const PointList& points) {
  if (!mesh) return;
  mesh->BuildAdjacency(false, false);
  mesh->ComputeFaceNormals(false, true);
  mesh->ComputeVertexNormals(false, 0);
  // Stored before the test for an empty list, so the area holds the caller's tree even when there
  // is nothing to lower.
  rayTree = tree;
  if (points.empty()) return;
  DebugWritePointList(points, "ManualSupportPoint");
  SupportPointLower(points);
  FilterHighVertices();
}

}  // namespace printing

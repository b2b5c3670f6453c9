// Enhancement points on the down-facing band just above a support feature
// (a lowest point or a suspended region), their drivers, and special
// surfaces.
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "core/geometry/mesh_z_slicer.h"
#include "core/base/logger.h"
#include "core/io/mesh_weld.h"
#include "render/rasterizer.h"
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

constexpr double kBandHeight = 0.5;
constexpr double kWeldTolerance = 1.1920928955078125e-07;
constexpr double kCentroidMatch = 0.001;
// Bound on the projection image of one band (pixels).
constexpr double kMaxBandPixels = 64.0 * 1024 * 1024;

// An instance that is already ready is used as it is, and EnsureInit runs only when it is not. A
// false result means no image can be made, so BandEnhancementPoints goes on without samples.
bool RasterizerReady() {
  auto& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  return r.IsReady() || r.EnsureInit(false, true);
}

Point3 Centroid(const core::Mesh& m, int f) { return (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0; }

// For each centroid of `band`, whether some centroid of `cut` lies strictly
// closer than kCentroidMatch (a window over the x-sorted cut centroids).
std::vector<bool> MatchCentroids(const PointList& band, PointList cut) {
  // The list is taken by value, so sorting it leaves the caller's order alone. The order by x is
  // what lets lower_bound find the start of each window.
  std::sort(cut.begin(), cut.end(), [](const Point3& a, const Point3& b) { return a.x < b.x; });
  std::vector<bool> out(band.size(), false);
  for (std::size_t i = 0; i < band.size(); ++i) {
    const Point3& c = band[i];
    auto it = std::lower_bound(cut.begin(), cut.end(), c.x - kCentroidMatch,
                               [](const Point3& p, double x) { return p.x < x; });
    // Only centroids whose x is within the tolerance get the full distance test. For c.x = 5 the
    // scan covers 4.999 to 5.001 and stops at the first centroid beyond that.
    for (; it != cut.end() && it->x <= c.x + kCentroidMatch; ++it)
      if ((*it - c).Length() < kCentroidMatch) {
        out[i] = true;
        break;
      }
  }
  return out;
}

}  // namespace

// The feature is the region when one is given, and the vertex is then ignored; otherwise it is the
// single vertex. The result is false, with `out` untouched, when there is no mesh, the vertex is
// out of range or no face survives the angle test. True does not promise points: `out` may receive
// empty lists.
bool SupportArea::BandEnhancementPoints(const IndexList* region, int vertex, core::Mesh& scratch, bool criticalTest,
                                        SuspendedSurfaceSupportTrunk& out) const {
  if (!mesh) return false;
  const core::Mesh& m = *mesh;
  const int nf = static_cast<int>(m.GetFaceCount());
  const std::vector<bool>& marked = m.GetMarkedFaces();
  // Feature heights.
  double zLow = 1000000.0, zHigh = 0.0;
  if (region) {
    for (int f : *region) {
      if (f < 0 || f >= nf) continue;
      zLow = std::min(zLow, detail::FaceBottom(m, f));
      zHigh = std::max(zHigh, detail::FaceTop(m, f));
    }
  } else {
    if (vertex < 0 || vertex >= m.GetVertexCount()) return false;
    zLow = zHigh = m.GetVertex(vertex).z;
  }
  const double zTop = zHigh + kBandHeight;
  // Band collection, breadth first.
  std::vector<bool> visited(static_cast<std::size_t>(nf), false);
  IndexList band;
  std::deque<int> queue;
  std::vector<int32_t> neighbours;
  // A face belongs to the band when no corner lies below zLow and at least one is at or below
  // zTop. With zLow 10 and zTop 10.5, corner heights 10, 10.4 and 12 pass, while 9.9, 10 and 10
  // fail on the first corner and 10.6, 11 and 12 fail because all three are above.
  auto qualifies = [&](int g) {
    int above = 0;
    for (int k = 0; k < 3; ++k) {
      const double z = m.GetCorner(g, k).z;
      if (z < zLow) return false;
      if (z > zTop) ++above;
    }
    return above < 3;
  };
  auto run = [&]() {
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      // A marked face is left out of the band but its neighbours are still visited, so the walk
      // can pass through marked areas to faces behind them.
      if (!detail::FlagAt(marked, f)) band.push_back(f);
      m.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        if (g < 0 || g >= nf || visited[g]) continue;
        // Set before the height test, so a face that fails is not tested again from another
        // neighbour. Start faces enter the queue without that test.
        visited[g] = true;
        if (qualifies(g)) queue.push_back(g);
      }
    }
  };
  if (region) {
    for (int f : *region) {
      if (f < 0 || f >= nf || visited[f]) continue;
      visited[f] = true;
      queue.push_back(f);
      // The queue is drained after each start face. Region faces reached by an earlier walk are
      // already visited and are skipped, so no face enters the band twice.
      run();
    }
  } else {
    m.GetVertexFaces(vertex, neighbours);
    const std::vector<int32_t> around = neighbours;
    for (int f : around)
      if (f >= 0 && f < nf && !visited[f]) {
        visited[f] = true;
        queue.push_back(f);
      }
    run();
  }
  // The band as a welded soup.
  scratch.Clear();
  // Each face adds its own three vertices, so face k uses 3k to 3k + 2; face 2 uses 6, 7 and 8.
  for (std::size_t k = 0; k < band.size(); ++k) {
    for (int c = 0; c < 3; ++c) scratch.AddVertex(m.GetCorner(band[k], c));
    const int b = static_cast<int>(3 * k);
    scratch.AddFace(b, b + 1, b + 2);
  }
  if (scratch.GetFaceCount() > 0) {
    // Without the weld, neighbouring faces would share no vertices, because each was added with
    // separate corners.
    core::WeldVertices(scratch, core::WeldOptions(core::WeldMode::kQuantisedKeys, kWeldTolerance));
  }
  // Cut at the band top, keeping the part below; a failed cut keeps the band.
  if (scratch.GetFaceCount() > 0) {
    MeshZSlicer slicer;
    slicer.CutAtZ(scratch, 0, zTop);
  }
  // Angle test.
  scratch.ComputeFaceNormals(true, true);
  {
    const auto& n = scratch.GetFaceNormals();
    // The angle is measured from straight down: 0 for a face looking down, 90 for a vertical wall.
    // The critical test keeps a face exactly at the limit, while the plain test drops one at
    // exactly 90, so walls go.
    const double limit = criticalTest ? criticalAngle : 90.0;
    std::vector<int32_t> remove;
    for (int f = 0; f < static_cast<int>(scratch.GetFaceCount()); ++f) {
      const double a = detail::ToDegrees(std::acos(-n[f].z));
      if (criticalTest ? a > limit : a >= limit) remove.push_back(f);
    }
    if (!remove.empty()) scratch.RemoveFaces(remove, false);
  }
  if (region) DebugWriteFaces(*region, "lowestFace");
  const int sf = static_cast<int>(scratch.GetFaceCount());
  // Leaving here keeps `out` as the caller passed it, since it is written only at the end.
  if (sf == 0) return false;
  // Projection of the band along z.
  PointList samples;
  {
    const core::BoundingBox bb = scratch.GetBoundingBox();
    const double r = supportResolution;
    // Computed in floating point so that a huge band cannot overflow an integer before the size
    // check. A 20 by 10 box at resolution 0.1 gives 201 * 101 = 20301 pixels.
    const double pixels = ((bb.max.x - bb.min.x) / r + 1) * ((bb.max.y - bb.min.y) / r + 1);
    core::Image image;
    std::vector<int> faceList(static_cast<std::size_t>(sf));
    for (int f = 0; f < sf; ++f) faceList[f] = f;
    // The size tests come first, so the rasterizer is not started for a band that cannot be
    // projected. If a condition fails, the samples stay empty and the method still ends with true.
    if (r > 0.0 && pixels < kMaxBandPixels && RasterizerReady()) {
      auto& raster = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
      if (raster.GenerateProjectedImage(scratch, bb.min, bb.max, image, core::_Vector3<double>(r, r, r), &faceList,
                                        core::_Matrix4<double>()) &&
          image.GetWidth() > 0 && image.GetHeight() > 0) {
        // Skeleton samples.
        image.Thinning();
        std::vector<std::vector<int64_t>> chains;
        TraceBoundaryPixels(image, chains);
        SampleBoundaryChain(core::BoundingBox(bb.min.x, bb.min.y, 0.0, bb.max.x, bb.max.y, 0.0), chains, samples,
                            0, internalSupportSpacing, r);
      }
    }
  }
  if (region) DebugWritePointList(samples, "boundarysPoints");
  // Band faces that came through the cut and the angle test unchanged.
  std::vector<bool> bandFlag(static_cast<std::size_t>(nf), false);
  {
    PointList cut, own;
    cut.reserve(static_cast<std::size_t>(sf));
    for (int f = 0; f < sf; ++f) cut.push_back(Centroid(scratch, f));
    for (int f : band) own.push_back(Centroid(m, f));
    // Removing faces changes the numbering in `scratch`, so faces are matched back to the mesh by
    // centroid. A face clipped at the top falls out: corner heights 10, 10 and 12 have their
    // centroid at 10.67, but with zTop 10.5 every remaining piece lies at or below 10.5.
    const std::vector<bool> hit = MatchCentroids(own, std::move(cut));
    for (std::size_t k = 0; k < band.size(); ++k)
      if (hit[k]) bandFlag[band[k]] = true;
  }
  // Lifting onto the band; feet on the nearest surface below.
  SuspendedSurfaceSupportTrunk t;
  PointList hits;
  IndexList faces;
  std::vector<double> dist;
  const auto& normals = m.GetFaceNormals();
  for (const Point3& s : samples) {
    if (!CastVertical(1, s, hits, faces)) continue;
    DistancesToPoints(s, hits, faces, dist);
    if (hits.empty()) continue;
    // Only the first hit is considered. If it is marked or not an unchanged band face, the sample
    // is dropped and later hits are not tried.
    const int f = faces[0];
    if (f < 0 || f >= nf || detail::FlagAt(marked, f) || !bandFlag[f]) continue;
    const Point3 P = hits[0];
    // With no surface below, the foot stays at z = 0 directly under the point.
    Point3 foot(P.x, P.y, 0.0);
    PointList below;
    IndexList belowFaces;
    if (CastVertical(0, P, below, belowFaces)) {
      DistancesToPoints(P, below, belowFaces, dist);
      if (!below.empty()) foot = below[0];
    }
    // The four lists grow together, so one index addresses the same support in each of them.
    t.points.push_back(P);
    t.feet.push_back(foot);
    t.directions.push_back(static_cast<std::size_t>(f) < normals.size() ? normals[f] : Point3(0, 0, -1));
    t.pointFlags.push_back(true);
  }
  if (region) DebugWritePointList(t.points, "UpPoint");
  out.points = std::move(t.points);
  out.feet = std::move(t.feet);
  out.directions = std::move(t.directions);
  out.pointFlags = std::move(t.pointFlags);
  // Set even when no sample could be lifted, so a trunk of this type may hold no points.
  out.type = 5;
  return true;
}

// Uses the 90 degree limit and appends to the shared enhancementTrunks, but only when the band
// gave a result.
void SupportArea::CalculateEnhancementPoints(int vertex, core::Mesh& scratch) {
  SuspendedSurfaceSupportTrunk t;
  if (BandEnhancementPoints(nullptr, vertex, scratch, false, t)) enhancementTrunks.push_back(std::move(t));
}

void SupportArea::CalculateEnhancementPoints2(const IndexList& region, core::Mesh& scratch) {
  SuspendedSurfaceSupportTrunk t;
  if (BandEnhancementPoints(&region, -1, scratch, false, t)) enhancementTrunks.push_back(std::move(t));
}

// Uses criticalAngle as the limit and writes to the caller's trunk instead of a member. The return
// value is dropped, so after a failure the trunk simply keeps its former content.
void SupportArea::EnhancementPointsForTrunk(int vertex, core::Mesh& scratch, SuspendedSurfaceSupportTrunk& out) const {
  BandEnhancementPoints(nullptr, vertex, scratch, true, out);
}

void SupportArea::EnhancementPointsForTrunk2(const IndexList& region, core::Mesh& scratch,
                                             SuspendedSurfaceSupportTrunk& out) const {
  BandEnhancementPoints(&region, -1, scratch, true, out);
}

// Index i reads entry i of the input and writes only slot i of the trunks, so separate ranges do
// not write to the same trunk. The readiness result is not needed here, because
// BandEnhancementPoints asks again before projecting.
void ParallelSlicer::operator()(const core::IndexRange<int>& range) const {
  RasterizerReady();
  for (int i = range.begin(); i != range.end(); ++i) {
    // A new mesh for each index, so nothing carries over between bands or is shared between
    // ranges.
    core::Mesh scratch;
    area->EnhancementPointsForTrunk((*points)[i], scratch, (*trunks)[i]);
  }
}

void ParallelSlicer2::operator()(const core::IndexRange<int>& range) const {
  RasterizerReady();
  for (int i = range.begin(); i != range.end(); ++i) {
    core::Mesh scratch;
    area->EnhancementPointsForTrunk2((*regions)[i], scratch, (*trunks)[i]);
  }
}

// One scratch mesh serves all features in turn, vertices first and regions after. Bands without a
// result add no trunk here.
void SupportArea::GenerateEnhancementPoints() {
  core::Mesh scratch;
  for (int v : lowestPoints) {
    scratch.Clear();
    CalculateEnhancementPoints(v, scratch);
  }
  for (const IndexList& r : suspendedRegions) {
    scratch.Clear();
    CalculateEnhancementPoints2(r, scratch);
  }
}

void SupportArea::ParallelGenerateEnhancementPoints() {
  // Every slot is appended in index order; one whose band was empty stays a
  // default trunk (no points, type 0), which the classification merge skips.
  auto append = [&](const std::vector<SuspendedSurfaceSupportTrunk>& slots) {
    enhancementTrunks.insert(enhancementTrunks.end(), slots.begin(), slots.end());
  };
  // The body works on its own copy of the list, and its trunks may be appended only after
  // RunParallelBody has filled them. Points go in before regions, the same order as in
  // GenerateEnhancementPoints.
  ParallelSlicer points(this, mesh, std::make_shared<std::vector<int>>(lowestPoints));
  RunParallelBody(*this, static_cast<int>(points.points->size()), points);
  append(*points.trunks);
  ParallelSlicer2 regions(this, mesh, std::make_shared<std::vector<IndexList>>(suspendedRegions));
  RunParallelBody(*this, static_cast<int>(regions.regions->size()), regions);
  append(*regions.trunks);
}

// Groups special faces into connected regions and appends them to `regions`, which is not cleared
// first. Faces with almost no normal or area count as special, as do down-facing ones that are
// level or span little height.
void SupportArea::CalculateSpecialSurface(std::vector<IndexList>& regions) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  const int nf = static_cast<int>(m.GetFaceCount());
  const std::vector<bool>& marked = m.GetMarkedFaces();
  const auto& normals = m.GetFaceNormals();
  const auto& areas = m.GetFaceAreas();
  IndexList special;
  std::vector<bool> isSpecial(static_cast<std::size_t>(nf), false);
  for (int i = 0; i < nf; ++i) {
    if (detail::FlagAt(marked, i)) continue;
    // A missing normal becomes a zero vector, which the length test below turns into a special
    // face.
    const Point3 n = static_cast<std::size_t>(i) < normals.size() ? normals[i] : Point3(0, 0, 0);
    bool s;
    if (n.Length() < 0.0001) {
      s = true;
    } else if ((static_cast<std::size_t>(i) < areas.size() ? areas[i] : FaceArea(m, i)) < 0.001) {
      s = true;
    } else {
      const double a = detail::ToDegrees(std::acos(-n.z));
      const double z0 = m.GetCorner(i, 0).z, z1 = m.GetCorner(i, 1).z, z2 = m.GetCorner(i, 2).z;
      const double h = std::max(std::fabs(z0 - z2), std::max(std::fabs(z2 - z1), std::fabs(z1 - z0)));
      // A face at 45 degrees spanning 0.3 in z is ordinary, but one spanning 0.1 is special. At
      // angle 0 the face is special whatever its span, and from 90 upwards it is not.
      if (a > 0 && a < 90 && h > 0.2) s = false;
      else if (a >= 90) s = false;
      else s = true;
    }
    if (s) {
      special.push_back(i);
      isSpecial[i] = true;
    }
  }
  if (special.empty()) return;
  std::vector<bool> visited(static_cast<std::size_t>(nf), false);
  std::vector<int32_t> neighbours;
  std::deque<int> queue;
  // Each special face not yet visited starts a new region. Marking faces as they are queued keeps
  // each one in exactly one region.
  for (int s : special) {
    if (visited[s]) continue;
    IndexList region;
    visited[s] = true;
    queue.push_back(s);
    while (!queue.empty()) {
      const int l = queue.front();
      queue.pop_front();
      region.push_back(l);
      m.GetFaceNeighbours(l, neighbours);
      for (int g : neighbours) {
        if (g < 0 || g >= nf || !isSpecial[g] || visited[g]) continue;
        visited[g] = true;
        queue.push_back(g);
      }
    }
    regions.push_back(std::move(region));
  }
  DebugWriteFaces(special, "specialFace");
  core::Logger::Write("CalculateSpecialSurface = " + std::to_string(regions.size()));
}

}  // namespace printing

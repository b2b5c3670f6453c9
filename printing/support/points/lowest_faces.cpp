// Local lowest faces: supports spread ring by ring over the projection of a
// face region that hangs lower than its surroundings.
#include <deque>

#include "render/rasterizer.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// A pixel is packed with y in the high 32 bits and x in the low 32: 8589934597 is 2 * 2^32 + 5, so
// y = 2 and x = 5. Going through uint32_t keeps the sign bit of x.
int32_t PixelX(int64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p & 0xffffffff)); }
int32_t PixelY(int64_t p) { return static_cast<int32_t>(p >> 32); }

// Keeps, in order, the points at least `d` (in xy) from every earlier kept point.
void ThinXY(PointList& pts, double d) {
  // Dropped points do not block later ones: with d = 0.8 and x at 0, 0.5 and 1.0, the middle one
  // goes and 1.0 stays. The cost grows with the square of the point count.
  PointList kept;
  for (const Point3& p : pts) {
    bool close = false;
    for (const Point3& k : kept) close = close || std::hypot(p.x - k.x, p.y - k.y) < d;
    if (!close) kept.push_back(p);
  }
  pts.swap(kept);
}

// Bound on the projection image of one region (pixels).
constexpr double kMaxProjectionPixels = 64.0 * 1024 * 1024;

}  // namespace

// Projects the region to an image with pixel size p, places points along its shrinking outlines,
// then casts rays up to find the tops and down to find the feet. `out` is not cleared, and the ray
// stage goes over all of its points.
void SupportArea::LocalLowestFaces(const IndexList& faces, PointList& out, bool fixedSpacing,
                                   bool enhancementSpacing, double p) {
  if (!mesh || faces.empty() || !(p > 0.0)) return;
  core::Mesh& m = *mesh;
  double s1, s2, o;
  // fixedSpacing wins over the enhancement spacing, which needs both the member flag and the
  // argument.
  if (fixedSpacing) {
    s1 = s2 = o = thinWallSupportSpacing;
  } else if (bLowestPointEnhancement && enhancementSpacing) {
    s1 = s2 = o = lowestPointEnhancementSpacing;
  } else {
    s1 = internalSupportSpacing;
    s2 = boundarySupportSpacing;
    o = currentSupportSpacing;
  }
  // Spacings become whole pixel steps, rounded down: 2.05 at p = 0.1 gives 20.
  const int q1 = detail::TruncInt(s1 / p), q2 = detail::TruncInt(s2 / p), qo = detail::TruncInt(o / p);
  const int qb = detail::TruncInt(boundaryOffset / p);
  // Both steps must be at least one pixel; a smaller spacing cannot walk a ring.
  if (q1 < 1 || q2 < 1) return;
  const core::BoundingBox& bb = m.GetBoundingBox();
  // Computed in double so that a huge box cannot overflow an integer. It measures the whole mesh,
  // not the region: 800 by 800 at p = 0.1 gives about 64.0 million pixels and passes, 820 by 820
  // gives about 67.3 million and does not.
  const double pixels = ((bb.max.x - bb.min.x) / p + 1) * ((bb.max.y - bb.min.y) / p + 1);
  if (!(pixels < kMaxProjectionPixels)) return;

  auto& raster = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!raster.IsReady() && !raster.EnsureInit(false, true)) return;
  core::Image W;
  const std::vector<int> faceList(faces.begin(), faces.end());
  if (!raster.GenerateLDNI(m, W, core::_Vector3<double>(p, p, p), &faceList, core::_Matrix4<double>()) ||
      W.GetWidth() <= 0 || W.GetHeight() <= 0)
    return;
  // The thinned copy must be taken before W is shrunk, since it holds the centre lines of the full
  // shape.
  core::Image S(W);
  S.Thinning();
  std::vector<std::vector<int64_t>> chains;
  DumpProjectionImages(W, chains, q2, "test0");
  W.OffsetRegion(-qb, false);
  // Puts the centre lines back after shrinking. A strip 3 pixels wide would vanish under an offset
  // of 5 and get no points; this way its middle line remains.
  for (int y = 0; y < W.GetHeight() && y < S.GetHeight(); ++y)
    for (int x = 0; x < W.GetWidth() && x < S.GetWidth(); ++x)
      if (*S.At(x, y) == 255) W.SetValue(x, y, 255);

  const double x0 = bb.min.x, y0 = bb.min.y;
  auto world = [&](int64_t px) { return Point3(x0 + PixelX(px) * p, y0 + PixelY(px) * p, 0.0); };
  TraceBoundaryPixels(W, chains);
  DumpProjectionImages2(W, chains, q2, "test3");
  DumpProjectionImages(W, chains, q2, "test1");
  PointList ring;
  for (const auto& chain : chains) {
    const int n = static_cast<int>(chain.size());
    if (n == 0) continue;
    // A chain too short for one full step gets a single point in its middle: 15 pixels with q2 =
    // 20 gives index 7.
    if ((n - 1) / q2 == 0) {
      ring.push_back(world(chain[(n - 1) / 2]));
    } else {
      for (int i = 0; i < n; i += q2) ring.push_back(world(chain[i]));
      // Adds the chain's last pixel when the steps do not land on it: 50 pixels at step 20 give 0,
      // 20, 40 and then 49, while 41 pixels end on 40 by themselves.
      if ((n - 1) % q2 != 0) ring.push_back(world(chain[n - 1]));
    }
  }
  if (!enhancementSpacing) ThinXY(ring, 0.8 * s2);
  out.insert(out.end(), ring.begin(), ring.end());
  DebugWritePointList(out, "centers3D1");
  // Shrinks once more by the current spacing before the inner rings start, which sets the gap
  // between the boundary points and the first inner ring.
  W.OffsetRegion(-qo, false);
  DumpProjectionImages(W, chains, q1, "test2");
  // Each ring shrinks the image by q1 >= 1 pixels, so the rings end; the cap
  // holds even if tracing's closing step regrew a pixel.
  const int maxRing = 4 + W.GetWidth() + W.GetHeight();
  // Starts at 3 because the dumps above used test0 to test3; the first ring is written as test4.
  for (int k = 3; k < maxRing;) {
    TraceBoundaryPixels(W, chains);
    ++k;
    DumpProjectionImages2(W, chains, q1, "test" + std::to_string(k));
    DumpProjectionImages(W, chains, q1, "test" + std::to_string(k));
    std::size_t count = 0;
    for (const auto& c : chains) count += c.size();
    // No outline pixels left means the shape is used up.
    if (count == 0) break;
    ring.clear();
    for (const auto& chain : chains)
      for (std::size_t i = 0; i < chain.size(); i += static_cast<std::size_t>(q1)) ring.push_back(world(chain[i]));
    // Thins within one ring only; distances to points of earlier rings are not compared.
    ThinXY(ring, 0.8 * s1);
    out.insert(out.end(), ring.begin(), ring.end());
    W.OffsetRegion(-q1, false);
  }

  // Top points on the region faces above, then feet below.
  const auto& normals = m.GetFaceNormals();
  const auto& marked = m.GetMarkedFaces();
  PointList tops, dirs;
  std::vector<bool> flags;
  for (const Point3& c : out) {
    std::vector<double> ts;
    std::vector<int32_t> fs;
    if (!rayTree || !rayTree->RayCastAll(c, Point3(0, 0, 1), ts, fs, 0.0)) continue;
    for (std::size_t h = 0; h < ts.size(); ++h) {
      if (std::find(faces.begin(), faces.end(), fs[h]) == faces.end()) continue;
      const bool isMarked = detail::FlagAt(marked, fs[h]);
      // Without bAuxiliaryFace only marked faces give tops, so the marks must be in place before
      // this method runs, as FindLocalLowestFaceRegions arranges.
      if (!bAuxiliaryFace && !isMarked) continue;
      tops.emplace_back(c.x, c.y, c.z + ts[h]);
      dirs.push_back(normals[fs[h]]);
      flags.push_back(isMarked);
    }
  }
  // A ray through an edge shared by two region faces can hit both at the same height. The first
  // top is kept and later ones within 0.0001 are flagged.
  std::vector<bool> dup(tops.size(), false);
  for (std::size_t i = 0; i < tops.size(); ++i) {
    if (dup[i]) continue;
    for (std::size_t j = i + 1; j < tops.size(); ++j)
      if (!dup[j] && (tops[i] - tops[j]).Length() < 0.0001) dup[j] = true;
  }
  // The three lists are parallel and must be pruned with the same flags, or tops would be paired
  // with the wrong direction and mark.
  detail::RemoveFlagged(tops, dup);
  detail::RemoveFlagged(dirs, dup);
  detail::RemoveFlagged(flags, dup);
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const Point3 t = tops[i];
    Point3 foot(t.x, t.y, 0.0);
    std::vector<double> ts;
    std::vector<int32_t> fs;
    // rayTree needs no test here: tops is non-empty only if the tree was there for the upward
    // casts.
    if (rayTree->RayCastAll(t, Point3(0, 0, -1), ts, fs, 0.01)) {
      const std::size_t nearest = std::min_element(ts.begin(), ts.end()) - ts.begin();
      // The nearest surface below carries the foot only if it faces up. Otherwise the foot is set
      // to the top itself, and the length test below discards the support. With no hit the foot
      // stays at z = 0.
      foot = normals[fs[nearest]].z > 0.0 ? Point3(t.x, t.y, t.z - ts[nearest]) : t;
    }
    if (!((t - foot).Length() >= 0.001)) continue;
    SupportTrunk trunk;
    trunk.topPoint = t;
    trunk.footPoint = foot;
    trunk.direction = dirs[i];
    trunk.type = flags[i] ? 2 : 5;
    if (flags[i]) trunk.faces = faces;
    lowestPointTrunks.push_back(std::move(trunk));
  }
}

// Works in three passes: grow all regions, mark their faces, then place supports. The marks have
// to precede the last pass because LocalLowestFaces reads them.
void SupportArea::FindLocalLowestFaceRegions(double pixelSize) {
  if (!mesh) return;
  core::Mesh& m = *mesh;
  // Region growth depends on face neighbours, so adjacency is built here if there are no edges
  // yet.
  if (m.GetEdgeCount() == 0) m.BuildAdjacency(false, false);
  const std::size_t F = m.GetFaceCount();
  std::vector<bool> taken(F, false);
  std::vector<IndexList> regions;
  IndexList seeds;
  const auto& normals = m.GetFaceNormals();
  for (std::size_t f = 0; f < F; ++f) {
    if (taken[f]) continue;
    const double down = -normals[f].z;
    core::Logger::Write("Local Lowest Face cnt " + std::to_string(down));
    if (down < 1.0 - cosineTolerance) continue;
    seeds.push_back(static_cast<int>(f));
    DebugWriteFaces(seeds, "deletefacelist4");
    IndexList region;
    // On failure the growth restores `taken`, so the faces it tried can still seed or join another
    // region; the partial region is just dumped. A single-face region is not kept, though its face
    // stays taken.
    if (CollectLowestFaceRegion(static_cast<int>(f), taken, region)) {
      if (region.size() >= 2) regions.push_back(std::move(region));
    } else {
      DebugWriteFaces(region, "region");
    }
  }
  std::vector<bool> marks = m.GetMarkedFaces();
  marks.resize(F, false);
  for (const IndexList& r : regions)
    for (int f : r) marks[f] = true;
  m.SetMarkedFaces(marks);
  for (std::size_t j = 0; j < regions.size(); ++j) DebugWriteFaces(regions[j], "face" + std::to_string(j));
  const auto& areas = m.GetFaceAreas();
  for (std::size_t j = 0; j < regions.size(); ++j) {
    double area = 0.0;
    Point3 c(0, 0, 0);
    for (int f : regions[j]) {
      area += static_cast<std::size_t>(f) < areas.size() ? areas[f] : 0.0;
      c += (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0;
    }
    c /= static_cast<double>(regions[j].size());
    // A region up to and including MinRegionArea gets one support at the plain mean of its face
    // centres, not weighted by area. Larger ones go through the ring layout.
    if (area >= 0.0 && area <= MinRegionArea) {
      SupportTrunk t;
      t.topPoint = c;
      t.direction = Point3(0, 0, -1);
      t.type = 2;
      t.faces = regions[j];
      lowestPointTrunks.push_back(std::move(t));
    } else {
      PointList pts;
      LocalLowestFaces(regions[j], pts, false, true, pixelSize);
      DebugWritePointList(pts, "centers3D_" + std::to_string(j));
    }
  }
}

void SupportArea::FindStraightDownRegions(std::vector<IndexList>& out) {
  std::vector<IndexList> regions;
  if (mesh) {
    core::Mesh& m = *mesh;
    if (m.GetEdgeCount() == 0) m.BuildAdjacency(false, false);
    const std::size_t F = m.GetFaceCount();
    const auto& normals = m.GetFaceNormals();
    const auto& labels = m.GetFaceLabels();
    std::vector<bool> visited(F, false);
    std::vector<int32_t> nb;
    for (std::size_t i = 0; i < F; ++i) {
      if (visited[i]) continue;
      IndexList region{static_cast<int>(i)};
      visited[i] = true;
      std::deque<int> queue{static_cast<int>(i)};
      while (!queue.empty()) {
        const int f = queue.front();
        queue.pop_front();
        m.GetFaceNeighbours(f, nb);
        for (int g : nb) {
          if (visited[g]) continue;
          // Set before the test, so a neighbour that fails it is neither retried nor used as a
          // later seed.
          visited[g] = true;
          const bool excluded = static_cast<std::size_t>(g) < labels.size() && labels[g] == 1;
          // For unit normals a difference of 0.001 is a tilt of about 0.06 degrees.
          if ((normals[g] - Point3(0, 0, -1)).Length() > 0.001 || excluded) continue;
          region.push_back(g);
          queue.push_back(g);
        }
      }
      if (region.size() >= 2) regions.push_back(std::move(region));
    }
    const auto& areas = m.GetFaceAreas();
    PointList hits;
    IndexList hitFaces;
    std::vector<double> dist;
    for (const IndexList& r : regions) {
      double area = 0.0;
      Point3 c(0, 0, 0);
      for (int f : r) {
        area += static_cast<std::size_t>(f) < areas.size() ? areas[f] : 0.0;
        c += (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0;
      }
      c /= static_cast<double>(r.size());
      // Larger regions, and those whose area is NaN, get no trunk here but are still handed back
      // through `out`.
      if (!(area >= 0.0) || area > MinRegionArea) continue;
      SupportTrunk t;
      t.topPoint = c;
      t.direction = Point3(0, 0, -1);
      t.type = 2;
      if (CastVerticalRay(0, c, hits, hitFaces)) {
        DistancesToPoints(c, hits, hitFaces, dist);
        // Index 0 of hitFaces and dist is read after DistancesToPoints has run, and both must
        // describe the same hit. If that surface does not face up, the region gets no trunk.
        if (!(normals[hitFaces[0]].z > 0.0)) continue;
        t.footPoint = Point3(c.x, c.y, c.z - dist[0]);
      } else {
        t.footPoint = Point3(c.x, c.y, 0.0);
      }
      lowestPointTrunks.push_back(std::move(t));
    }
  }
  // Replaces the caller's list; with no mesh it ends up empty.
  out.swap(regions);
}

// Follows the faces in list order and gathers level overhang faces into runs, so the order of each
// region's list affects the points.
void SupportArea::FlatRunSupportPoints(const std::vector<IndexList>& regions, std::vector<PointList>& points,
                                       std::vector<PointList>& directions, std::vector<IndexList>& faceLists) const {
  for (const IndexList& region : regions) {
    PointList pts, dirs;
    IndexList regionFaces;
    if (mesh) {
      const core::Mesh& m = *mesh;
      const auto& labels = m.GetFaceLabels();
      const auto& over = m.GetOverhangFaces();
      const auto& areas = m.GetFaceAreas();
      IndexList run;
      auto close = [&]() {
        if (run.empty()) return;
        double area = 0.0;
        Point3 c(0, 0, 0);
        for (int f : run) {
          area += static_cast<std::size_t>(f) < areas.size() ? areas[f] : 0.0;
          c += (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0;
        }
        // A run gives a point only when it is small: 3 faces with area 4 qualify, while 6 faces or
        // an area of 10 do not.
        if (run.size() <= 5 && area > 0.0 && area < 10.0) {
          pts.push_back(c / static_cast<double>(run.size()));
          dirs.emplace_back(0, 0, -1);
          regionFaces.insert(regionFaces.end(), run.begin(), run.end());
        }
        run.clear();
      };
      for (int f : region) {
        const bool excluded = static_cast<std::size_t>(f) < labels.size() && labels[f] == 1;
        if (excluded || !detail::FlagAt(over, f)) {
          // An excluded or non-overhang face ends the current run.
          close();
          continue;
        }
        const double z0 = m.GetCorner(f, 0).z;
        // Heights are compared exactly. A sloped overhang face is skipped without ending the run,
        // so level faces on both sides of it are averaged together.
        if (m.GetCorner(f, 1).z == z0 && m.GetCorner(f, 2).z == z0) run.push_back(f);
      }
    }
    // One entry per region goes into each of the three outputs, even when empty, which keeps their
    // indices aligned with `regions`.
    points.push_back(std::move(pts));
    directions.push_back(std::move(dirs));
    faceLists.push_back(std::move(regionFaces));
  }
}

}  // namespace printing

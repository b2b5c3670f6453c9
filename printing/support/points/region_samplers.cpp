// Region samplers: ring walks over region projections (with trunks, over the
// overhang faces, over a given mesh), silhouette cell sampling, thin-wall
// cells, vertex-region lattices, Poisson sets and voxel centroids, and the
// outline projection cells.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

#include "render/rasterizer.h"
#include "printing/support/points/rect_lattice.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

using Chain = std::vector<int64_t>;

int PX(int64_t p) { return core::PackedX(static_cast<core::PackedPixel>(p)); }
int PY(int64_t p) { return core::PackedY(static_cast<core::PackedPixel>(p)); }

// Bound on one projection image (pixels): larger grids are refused.
constexpr double kMaxPixels = 64.0 * 1024 * 1024;

// Sets up the shared rasterizer only if it is not ready yet. The result can be null: the trunk
// sampler then goes on with the points it was given, while the skeleton sampler returns without
// any.
core::Rasterizer* ReadyRasterizer() {
  auto& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  return (r.IsReady() || r.EnsureInit(false, true)) ? &r : nullptr;
}

// c is tested before it divides, and doubles keep the product from overflowing. A 100 by 100 area
// at c = 0.02 needs about 25 million pixels and passes; at c = 0.01 it needs about 100 million and
// is refused.
bool PixelCountOk(double w, double h, double c) { return c > 0.0 && (w / c + 1) * (h / c + 1) < kMaxPixels; }

// The pixel grid of a sampler: pixel (i, j) is (x0 + i c, y0 + j c, 0).
struct Grid {
  double x0, y0, c;
  Point3 At(int i, int j) const { return Point3(x0 + i * c, y0 + j * c, 0.0); }
};

// End-keeping rule: a chain of at most s pixels gives its middle pixel; a
// longer one every s-th pixel and its last.
void SampleEndKeeping(const std::vector<Chain>& chains, int s, const Grid& g, PointList& out) {
  // With s = 4 a chain of 4 gives index 1, a chain of 9 gives 0, 4 and 8, and a chain of 10 gives
  // 0, 4, 8 and 9. s must be at least 1, or the loop would not advance.
  for (const Chain& ch : chains) {
    const int k = static_cast<int>(ch.size());
    if (k == 0) continue;
    if (k <= s) {
      const int64_t p = ch[static_cast<std::size_t>((k - 1) / 2)];
      out.push_back(g.At(PX(p), PY(p)));
      continue;
    }
    for (int i = 0; i < k; i += s) out.push_back(g.At(PX(ch[i]), PY(ch[i])));
    if ((k - 1) % s != 0) out.push_back(g.At(PX(ch.back()), PY(ch.back())));
  }
}

// Plain rule: every s-th pixel.
void SamplePlain(const std::vector<Chain>& chains, int s, const Grid& g, PointList& out) {
  // A chain shorter than s still gives its first pixel, and the tail after the last full step gets
  // no point. Here too s must be positive.
  for (const Chain& ch : chains)
    for (std::size_t i = 0; i < ch.size(); i += static_cast<std::size_t>(s)) out.push_back(g.At(PX(ch[i]), PY(ch[i])));
}

// Drops every point closer than d to an earlier kept point.
void ThinAt(PointList& pts, double d) {
  // The order of the points decides which survive: with d = 1, points at 0, 0.6 and 1.2 on a line
  // keep 0 and 1.2, as a dropped point drops nothing itself. The cost grows with the square of the
  // count, so this suits single rings rather than whole regions.
  std::vector<bool> drop(pts.size(), false);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (drop[i]) continue;
    for (std::size_t j = i + 1; j < pts.size(); ++j)
      if (!drop[j] && (pts[j] - pts[i]).Length() < d) drop[j] = true;
  }
  detail::RemoveFlagged(pts, drop);
}

// Settings of one RingWalk. s1, d1 and m1 belong to the first ring, s2, d2 and m2 to each later
// one: the sampling step in pixels, the thinning distance in model units and the number of pixels
// the image shrinks afterwards.
struct WalkParams {
  bool endKeeping;
  int s1;
  double d1;
  int m1;
  int s2;
  double d2;
  int m2;
};

// Sampling of chains by the walk's rule.
void SampleRule(bool endKeeping, const std::vector<Chain>& chains, int s, const Grid& g, PointList& out) {
  if (endKeeping) SampleEndKeeping(chains, s, g, out);
  else SamplePlain(chains, s, g, out);
}

}  // namespace

namespace {

// The offset ring walk: the first ring from `chains`, then ring after ring
// traced from the shrinking image until a trace finds nothing. Steps and
// shrinks are at least one pixel, so the walk ends.
template <typename FirstDone, typename LaterTraced>
void RingWalk(core::Image& image, std::vector<Chain>& chains, const WalkParams& w, const Grid& g, PointList& out,
              FirstDone firstDone, LaterTraced laterTraced) {
  // Each ring is collected apart from out, so thinning compares points within one ring only.
  // Points of neighbouring rings, or those already in out, are not tested against each other.
  PointList ring;
  SampleRule(w.endKeeping, chains, w.s1, g, ring);
  ThinAt(ring, w.d1);
  out.insert(out.end(), ring.begin(), ring.end());
  // A negative offset shrinks the region. firstDone comes after it and so sees the image from
  // which the second ring will be traced.
  image.OffsetRegion(-w.m1, false);
  firstDone();
  // Each pass erodes by at least one pixel; the image empties within
  // max(width, height) passes.
  const int limit = std::max(image.GetWidth(), image.GetHeight()) + 2;
  for (int pass = 0; pass < limit; ++pass) {
    SupportArea::TraceBoundaryPixels(image, chains);
    if (chains.empty()) break;
    // Called before the next shrink, so the image still matches the chains handed over.
    laterTraced(chains);
    ring.clear();
    SampleRule(w.endKeeping, chains, w.s2, g, ring);
    ThinAt(ring, w.d2);
    out.insert(out.end(), ring.begin(), ring.end());
    image.OffsetRegion(-w.m2, false);
  }
}

}  // namespace

// Works in stages: project the listed faces to an image, walk rings over it, lift the points
// straight up onto the listed faces, merge repeats, look for a foot below each and build the
// trunks. Neither output list is cleared, and points already present on entry are lifted together
// with the new ones.
void SupportArea::SampleRegionRingTrunks(const IndexList& facesIn, PointList& points,
                                         std::vector<SupportTrunk>& trunks, bool thinWall, bool regionMode,
                                         double c, bool altType) const {
  if (!mesh || !rayTree || !(c > 0.0) || !std::isfinite(c)) return;
  core::Mesh& m = *mesh;
  const int nf = static_cast<int>(m.GetFaceCount());
  IndexList faces;
  for (int f : facesIn)
    if (f >= 0 && f < nf) faces.push_back(f);
  // Spacings and pixel steps; the steps that divide or walk are at least
  // one pixel.
  const double lo = thinWall ? thinWallSupportSpacing : internalSupportSpacing;
  const double hi = thinWall ? thinWallSupportSpacing : boundarySupportSpacing;
  const double ringSpacing = thinWall ? thinWallSupportSpacing : currentSupportSpacing;
  const int b = std::max(1, detail::TruncInt(hi / c));
  // The centre line is sampled at half the ring step, but never below one pixel.
  const int half = std::max(1, b / 2);
  const int n = std::max(1, detail::TruncInt(lo / c));
  const int o = std::max(0, detail::TruncInt(boundaryOffset / c));
  // Region mode splits the offset: o = 5 shrinks by 2 before the centre line is traced and by the
  // other 3 afterwards. In the other mode the first part is 0 and the later shrink takes the whole
  // of o.
  const int halfOffset = regionMode ? o / 2 : 0;
  const int r = std::max(0, detail::TruncInt(ringSpacing / c));
  const core::BoundingBox& box = m.GetBoundingBox();
  const Grid grid{box.min.x, box.min.y, c};
  const auto& fn = m.GetFaceNormals();
  std::vector<double> dist;
  std::vector<int32_t> hitFaces;
  PointList centres;
  // Projection.
  core::Image I;
  core::Rasterizer* raster = nullptr;
  // A refused grid leaves raster null. No rings are made then, but the lifting further down still
  // runs for points that came in.
  if (!faces.empty() && PixelCountOk(box.max.x - box.min.x, box.max.y - box.min.y, c)) raster = ReadyRasterizer();
  if (raster && raster->GenerateLDNI(m, I, core::_Vector3<double>(c, c, c), &faces, core::_Matrix4<double>()) &&
      I.GetWidth() > 0 && I.GetHeight() > 0) {
    core::Image S(I);
    std::vector<Chain> chains;
    IndexList sorted = faces;
    // binary_search needs ascending order, and the faces may arrive in any.
    std::sort(sorted.begin(), sorted.end());
    // Centre line, lifted onto the nearest listed face above.
    if (regionMode) {
      S.Thinning();
      I.OffsetRegion(-halfOffset, false);
      TraceBoundaryPixels(I, chains);
      PointList raw;
      SampleEndKeeping(chains, half, grid, raw);
      for (std::size_t e = 0; e < raw.size(); ++e) {
        rayTree->RayCastAll(raw[e], Point3(0, 0, 1), dist, hitFaces, 0.0);
        double best = DBL_MAX;
        PointList hitPoints;
        for (std::size_t k = 0; k < dist.size(); ++k) {
          hitPoints.push_back(raw[e] + Point3(0, 0, dist[k]));
          // Only listed faces count, even if others are nearer: an unlisted hit at 2 and listed
          // hits at 5 and 9 give best = 5. A ray that meets no listed face leaves DBL_MAX and adds
          // no centre.
          if (std::binary_search(sorted.begin(), sorted.end(), hitFaces[k]) && dist[k] < best) best = dist[k];
        }
        DebugWriteFaces(IndexList(hitFaces.begin(), hitFaces.end()), "facesTemp" + std::to_string(e));
        DebugWritePointList(hitPoints, "pLTemp");
        if (best != DBL_MAX) centres.emplace_back(raw[e].x, raw[e].y, raw[e].z + best);
      }
    }
    // The image shrunk by the whole boundary offset.
    DumpProjectionImages(I, chains, n, "test0");
    // Must come before the skeleton is painted back, because a shrink afterwards would wear the
    // thin lines away again.
    I.OffsetRegion(-(o - halfOffset), false);
    // The skeleton keeps narrow parts of the region.
    if (regionMode)
      for (int x = 0; x < std::min(S.GetWidth(), I.GetWidth()); ++x)
        for (int y = 0; y < std::min(S.GetHeight(), I.GetHeight()); ++y)
          if (*S.At(x, y) == 255) I.SetValue(x, y, 255);
    // First ring.
    TraceBoundaryPixels(I, chains);
    TrimOpenPixelChains(chains, o, regionMode);
    DumpProjectionImages(I, chains, n, "test1");
    DumpProjectionImages2(I, chains, n, "test3");
    if (bDebugDump) {
      PointList all;
      for (const Chain& ch : chains)
        for (int64_t p : ch) all.push_back(grid.At(PX(p), PY(p)));
      DebugWritePointList(all, "TmepCenters3D222");
    }
    // Ring walk.
    int counter = 3;
    // The first ring is thinned at half the boundary spacing and followed by a shrink of r pixels.
    // Later rings are still sampled every b pixels; only their thinning and their shrink follow
    // the internal spacing.
    RingWalk(
        I, chains, WalkParams{true, b, 0.5 * hi, r, b, 0.8 * lo, n}, grid, points,
        [&] { DumpProjectionImages(I, chains, n, "test2"); },
        [&](const std::vector<Chain>& ch) {
          ++counter;
          DumpProjectionImages2(I, ch, n, "test" + std::to_string(counter));
          DumpProjectionImages(I, ch, n, "test" + std::to_string(counter));
        });
    DebugWritePointList(points, "centers3D1");
  }
  // Small regions grow by two rings of edge neighbours.
  const auto& areas = m.GetFaceAreas();
  double area = 0.0;
  // Falls back to computing the area when the mesh's stored list is too short for the face.
  for (int f : faces) area += static_cast<std::size_t>(f) < areas.size() ? areas[f] : FaceArea(m, f);
  // Comes after the ring walk, so the change of faces does not move any sampled point. It affects
  // which hits are accepted below, the lowest height and the faces stored in the trunks.
  if (area < MinRegionArea) {
    std::vector<int32_t> nb;
    for (int pass = 0; pass < 2; ++pass) {
      IndexList grown;
      for (int f : faces) {
        m.GetFaceNeighbours(f, nb);
        grown.insert(grown.end(), nb.begin(), nb.end());
      }
      SortUniqueIndices(grown);
      faces.swap(grown);
    }
  }
  IndexList sorted = faces;
  std::sort(sorted.begin(), sorted.end());
  // Lifting: one upper point per accepted layer above each point.
  PointList upper, normals;
  for (std::size_t e = 0; e < points.size(); ++e) {
    const Point3 p = points[e];
    if (!rayTree->RayCastAll(p, Point3(0, 0, 1), dist, hitFaces, 0.0)) continue;
    if (bDebugDump) {
      PointList hp;
      for (double t : dist) hp.push_back(p + Point3(0, 0, t));
      DebugWriteFaces(IndexList(hitFaces.begin(), hitFaces.end()), "facesTemp" + std::to_string(e));
      DebugWritePointList(hp, "pLTemp");
    }
    for (std::size_t k = 0; k < dist.size(); ++k) {
      // A point can give several upper points: listed faces at heights 3 and 8 above it give two.
      // Outside region mode hits are accepted only while bAuxiliaryFace is set, so without it no
      // trunks result.
      if (!std::binary_search(sorted.begin(), sorted.end(), hitFaces[k]) || !(regionMode || bAuxiliaryFace)) continue;
      upper.emplace_back(p.x, p.y, p.z + dist[k]);
      normals.push_back(fn[hitFaces[k]]);
      DebugWritePointList(upper, "centersUpList" + std::to_string(e));
    }
  }
  // Merge repeats.
  std::vector<bool> drop(upper.size(), false);
  // A ray through an edge shared by two faces can hit both at the same height. The earlier hit
  // stays, and with it the normal that becomes the trunk's direction.
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (drop[i]) continue;
    for (std::size_t j = i + 1; j < upper.size(); ++j)
      if (!drop[j] && (upper[j] - upper[i]).Length() < 0.0001) drop[j] = true;
  }
  // The same flags strip both lists, which keeps normals[i] belonging to upper[i].
  detail::RemoveFlagged(upper, drop);
  detail::RemoveFlagged(normals, drop);
  // Feet on the nearest surface below; inside the part the foot is the point itself.
  PointList feet;
  for (const Point3& u : upper) {
    // With nothing below, the foot rests on the platform at z = 0.
    Point3 foot(u.x, u.y, 0.0);
    if (rayTree->RayCastAll(u, Point3(0, 0, -1), dist, hitFaces, 0.01) && !dist.empty()) {
      std::size_t best = 0;
      for (std::size_t k = 1; k < dist.size(); ++k)
        if (dist[k] < dist[best]) best = k;
      // A surface facing up can carry the foot: from z = 12 with a hit 5 below, the foot is at 7.
      // Any other surface means there is material under u, and the zero length set here makes the
      // trunk loop pass over the point.
      foot = fn[hitFaces[best]].z > 0.0 ? Point3(u.x, u.y, u.z - dist[best]) : u;
    }
    feet.push_back(foot);
  }
  DebugWritePointList(upper, "centersUpList");
  // Without faces the start value stays, but then no hit was accepted and no trunk reads it.
  double lowest = 1000000.0;
  if (regionMode)
    for (int f : faces) lowest = std::min(lowest, detail::FaceBottom(m, f));
  // Trunks.
  for (std::size_t i = 0; i < upper.size(); ++i) {
    // Besides points with material below, this skips those that already lie on the platform or on
    // the surface beneath them.
    if ((upper[i] - feet[i]).Length() < 0.001) continue;
    SupportTrunk t;
    t.topPoint = upper[i];
    t.footPoint = feet[i];
    t.direction = normals[i];
    if (regionMode) {
      // Type 2 trunks also carry the region: its faces, its lowest height and the centre points,
      // assigned anew for each trunk. Types 4 and 5 leave these fields at their defaults.
      t.type = 2;
      t.faces = faces;
      t.extraValue2 = lowest;
      t.extraPoints = centres;
      if (bLowestPointEnhancement) CollectFacesWithinRadius(t.topPoint, t.faces, t.enhancementFaces);
    } else {
      t.type = altType ? 4 : 5;
    }
    trunks.push_back(std::move(t));
  }
}

namespace {

// Skeleton points then rings over the projection of `faces` of `target`
// within the box of their corners; pixels placed from `origin`.
void SkeletonAndRings(const SupportArea& area, core::Mesh& target, const IndexList& faces, const Grid& grid,
                      double boundarySpacing, double internalSpacing, double offset, PointList& points,
                      const std::string& folder, bool debug) {
  // Cleared before the checks, so refused input leaves an empty list and not the caller's old
  // points.
  points.clear();
  const double c = grid.c;
  if (!(c > 0.0) || !std::isfinite(c) || faces.empty()) return;
  const int b = std::max(1, detail::TruncInt(boundarySpacing / c));
  const int n = std::max(1, detail::TruncInt(internalSpacing / c));
  const int o = std::max(0, detail::TruncInt(offset / c));
  // The box starts reversed so that the corners of the listed faces shape it; it covers those
  // faces alone, not the whole mesh.
  Point3 lo(1000000.0, 1000000.0, 1000000.0), hi(-1000000.0, -1000000.0, -1000000.0);
  for (int f : faces)
    for (int k = 0; k < 3; ++k) {
      const Point3& v = target.GetCorner(f, k);
      lo = Point3(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
      hi = Point3(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
    }
  if (!PixelCountOk(hi.x - lo.x, hi.y - lo.y, c)) return;
  core::Rasterizer* raster = ReadyRasterizer();
  core::Image I;
  if (!raster ||
      !raster->GenerateProjectedImage(target, lo, hi, I, core::_Vector3<double>(c, c, c), &faces,
                                      core::_Matrix4<double>()) ||
      I.GetWidth() <= 0 || I.GetHeight() <= 0)
    return;
  if (debug) detail::WriteDebugImage(folder + "test1.png", I);
  // The skeleton is taken from a copy because the rings below need the full region, shrunk by the
  // offset instead.
  core::Image S(I);
  S.Thinning();
  if (debug) detail::WriteDebugImage(folder + "test22.png", S);
  std::vector<Chain> chains;
  SupportArea::TraceBoundaryPixels(S, chains);
  // These points go in first and are not thinned. As RingWalk thins each ring by itself, a ring
  // point may lie close to one of them.
  SamplePlain(chains, b, grid, points);
  area.DebugWritePointList(points, "TmepCenters");
  area.DebugWritePointList(points, "centers3D");
  I.OffsetRegion(-o, false);
  if (debug) detail::WriteDebugImage(folder + "test2.png", I);
  SupportArea::TraceBoundaryPixels(I, chains);
  int counter = 3;
  // Thinning at 0.8 of the spacing leaves room for rounding down to whole pixels: a spacing of 1
  // at c = 0.3 gives steps of 3 pixels, or 0.9, which still pass. Unlike in the trunk sampler,
  // later rings are sampled at the internal step as well as shrunk by it.
  RingWalk(
      I, chains, WalkParams{false, b, 0.8 * boundarySpacing, b, n, 0.8 * internalSpacing, n}, grid, points,
      [&] {
        area.DebugWritePointList(points, "centers3D1");
        if (debug) detail::WriteDebugImage(folder + "test3.png", I);
      },
      [&](const std::vector<Chain>&) {
        ++counter;
        if (debug) detail::WriteDebugImage(folder + "test" + std::to_string(counter) + ".png", I);
      });
  area.DebugWritePointList(points, "centers3D2");
}

}  // namespace

void SupportArea::SampleOverhangRings(PointList& points, double cellSize) const {
  points.clear();
  if (!mesh) return;
  core::Mesh& m = *mesh;
  const std::vector<bool>& overhang = m.GetOverhangFaces();
  IndexList faces;
  // Serves only the debug output; the projection works from the index list.
  std::vector<bool> keep(m.GetFaceCount(), false);
  for (int f = 0; f < static_cast<int>(m.GetFaceCount()); ++f)
    if (detail::FlagAt(overhang, f)) {
      faces.push_back(f);
      keep[f] = true;
    }
  if (bDebugDump) WriteFaceSubset(keep, debugFolder + "Support2.stl");
  const core::BoundingBox& box = m.GetBoundingBox();
  SkeletonAndRings(*this, m, faces, Grid{box.min.x, box.min.y, cellSize}, boundarySupportSpacing,
                   internalSupportSpacing, boundaryOffset, points, debugFolder, bDebugDump);
}

// Lists each face of target, so the rings follow the outline of the whole body seen along z.
// Spacings and offset come from this object, but its own mesh is not needed. A target without
// faces gives no points.
void SupportArea::SampleSilhouetteRings(core::Mesh& target, PointList& points, double cellSize) const {
  points.clear();
  IndexList faces(target.GetFaceCount());
  for (std::size_t f = 0; f < faces.size(); ++f) faces[f] = static_cast<int>(f);
  const core::BoundingBox& box = target.GetBoundingBox();
  SkeletonAndRings(*this, target, faces, Grid{box.min.x, box.min.y, cellSize}, boundarySupportSpacing,
                   internalSupportSpacing, boundaryOffset, points, debugFolder, bDebugDump);
}

}  // namespace printing

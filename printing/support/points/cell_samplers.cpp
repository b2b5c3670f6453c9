// Cell samplers: silhouette cells cut by lattice-spaced pixel lines (of the
// analysed mesh, of a given mesh, of thin-wall regions), lattices, Poisson
// sets and voxel centroids over vertex regions, and the outline projection
// cells around lattice ring points.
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

// Largest image rendered here, 67,108,864 pixels or 8192 x 8192. The product is compared as a
// double before rendering, so a tiny cell size cannot overflow an integer.
constexpr double kMaxPixels = 64.0 * 1024 * 1024;

// The rasterizer is a shared instance that is initialised on first use. A null result means it
// could not be set up, and the callers then give up without adding points.
core::Rasterizer* ReadyRasterizer() {
  auto& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  return (r.IsReady() || r.EnsureInit(false, true)) ? &r : nullptr;
}

struct XYBounds {
  // The starting values are inverted, so a mesh without vertices has a negative width and Inset
  // returns 0 for it. For a width of 5 and an inset of 3, 5 < 6 also gives 0.
  double minX = 1000000.0, maxX = -1000000.0, minY = 1000000.0, maxY = -1000000.0;
  explicit XYBounds(const core::Mesh& m) {
    for (const Point3& v : m.GetVertices()) {
      minX = std::min(minX, v.x);
      maxX = std::max(maxX, v.x);
      minY = std::min(minY, v.y);
      maxY = std::max(maxY, v.y);
    }
  }
  // The inset, or 0 when the rectangle is narrower than twice it.
  double Inset(double d) const { return (maxX - minX < 2 * d || maxY - minY < 2 * d) ? 0.0 : d; }
};

// Cell counts of the inset rectangle: the outer lines at spacing s1, the
// inner ones at s2 (quotients truncated toward zero).
struct CellCounts {
  // The k values are the raw quotients and the n values are the same raised to at least 1. Both
  // are kept because DrawCutLines divides by n but needs k to know that fewer than two cells
  // fitted. For W = 25, s1 = 10 and s2 = 5: kx = 2, nx = 2, kx2 = (25 - 20) / 5 = 1 and nx2 = 1.
  int kx, ky, nx, ny, kx2, ky2, nx2, ny2;
  CellCounts(double W, double H, double s1, double s2) {
    kx = detail::TruncInt(W / s1);
    ky = detail::TruncInt(H / s1);
    nx = kx < 2 ? 1 : kx;
    ny = ky < 2 ? 1 : ky;
    kx2 = detail::TruncInt((W - 2 * s1) / s2);
    ky2 = detail::TruncInt((H - 2 * s1) / s2);
    nx2 = kx2 < 2 ? 1 : kx2;
    ny2 = ky2 < 2 ? 1 : ky2;
  }
};

// The six groups of cut lines (value 0); `after(g)` runs after group g (1..6).
template <typename After>
void DrawCutLines(core::Image& I, const CellCounts& k, After after) {
  const int w = I.GetWidth(), h = I.GetHeight();
  // Rows and columns outside the image are dropped here, so the callers below need no range checks
  // of their own.
  auto row = [&](long long y) {
    if (y < 0 || y >= h) return;
    for (int x = 0; x < w; ++x) I.SetValue(x, static_cast<int>(y), 0);
  };
  auto col = [&](long long x) {
    if (x < 0 || x >= w) return;
    for (int y = 0; y < h; ++y) I.SetValue(static_cast<int>(x), y, 0);
  };
  // With fewer than two cells the step is one pixel short of the full size, which puts the line on
  // the last column instead of just past it: w = 100 and kx = 0 give nx = 1 and stepX = 99.
  const long long stepX = w / k.nx - (k.kx < 2 ? 1 : 0), stepY = h / k.ny - (k.ky < 2 ? 1 : 0);
  // The band between the two outer lines is split into nx2 cells. For w = 100, nx = 4 and nx2 = 5
  // the outer lines are at 25 and 75, innerX is 50 / 5 = 10, and the inner lines fall at 35, 45,
  // 55 and 65. When nx is 1 this step is negative, but for positive spacings the same narrow width
  // also makes nx2 equal to 1, so no inner line is drawn.
  const long long innerX = (w - 2LL * (w / k.nx)) / k.nx2 - (k.kx2 < 2 ? 1 : 0);
  const long long innerY = (h - 2LL * (h / k.ny)) / k.ny2 - (k.ky2 < 2 ? 1 : 0);
  row(stepY);
  after(1);
  col(stepX);
  after(2);
  row((k.ny - 1LL) * stepY);
  after(3);
  col((k.nx - 1LL) * stepX);
  after(4);
  // Beyond the image size the lines leave the image (or repeat); stop there.
  for (long long m = 1; m < k.ny2 && m <= h; ++m) row(stepY + m * innerY);
  after(5);
  for (long long m = 1; m < k.nx2 && m <= w; ++m) col(stepX + m * innerX);
  after(6);
}

struct Piece {
  double x, y;
  std::size_t size;
};

// Centroids of the 8-connected pieces of `I` (consumed); `keep(piece pixels)`
// decides whether a piece yields its centroid, which then clears its pixel
// in `copy`.
template <typename Keep>
std::vector<Piece> PieceCentroids(core::Image& I, core::Image& copy, Keep keep) {
  std::vector<core::PixelList> regions;
  I.ConnectedRegions(regions);
  std::vector<Piece> out;
  for (const core::PixelList& r : regions) {
    // The filter runs before this piece's own centroid is cleared in `copy`, so a filter that
    // reads `copy` still finds the marks inside the piece.
    if (r.empty() || !keep(r)) continue;
    double sx = 0, sy = 0;
    for (core::PackedPixel p : r) {
      sx += core::PackedX(p);
      sy += core::PackedY(p);
    }
    // Plain mean of the pixel indices. Pixels (2,3), (3,3), (4,3) and (3,4) give (3, 3.25), and
    // the pixel cleared in `copy` is (3, 3).
    const Piece piece{sx / r.size(), sy / r.size(), r.size()};
    copy.SetValue(static_cast<int>(std::floor(piece.x)), static_cast<int>(std::floor(piece.y)), 0);
    out.push_back(piece);
  }
  return out;
}

// Leaves `I` usable only when it returns true; a missing rasterizer, an oversized image, a failed
// projection and an empty image all end in false.
bool RenderSilhouette(core::Mesh& target, core::Image& I, double c) {
  core::Rasterizer* raster = ReadyRasterizer();
  if (!raster) return false;
  const core::BoundingBox& bb = target.GetBoundingBox();
  // Written as a negated comparison so that a NaN width is rejected as well. A box of 200 x 100 at
  // c = 0.05 is estimated as 4001 x 2001, about 8 million pixels, and passes.
  if (!((bb.max.x - bb.min.x) / c + 1 > 0) || ((bb.max.x - bb.min.x) / c + 1) * ((bb.max.y - bb.min.y) / c + 1) >= kMaxPixels)
    return false;
  if (!raster->GenerateProjectedImage(target, I, nullptr, core::_Matrix4<double>(), nullptr, c, -DBL_MAX, DBL_MAX) ||
      I.GetWidth() <= 0 || I.GetHeight() <= 0)
    return false;
  // The callers turn column x into min.x + x * c, which holds for the flipped image, so the flip
  // has to come before any mark, cut line or centroid.
  I.FlipHorizontal();
  return true;
}

}  // namespace

namespace {

// Lattice plus silhouette cells of `target` at inset d (see SampleSilhouetteCells).
void SilhouetteCells(const SupportArea& area, core::Mesh& target, PointList& points, double c, double d,
                     const std::string& folder, bool debug) {
  // Points already in `points` are kept. They are marked in the image together with the new
  // lattice points, so a cell that holds an earlier point gets no second one.
  if (!(c > 0.0) || !std::isfinite(c) || target.GetFaceCount() == 0) return;
  const XYBounds r(target);
  if (!area.GetCellSamplingOnly())
    RectLattice(r.maxX, r.minX, r.maxY, r.minY)
        .SamplePoints(points, area.GetBoundarySupportSpacing(), area.GetInternalSupportSpacing(), 0.0, d);
  const double s = area.GetInternalSupportSpacing();
  // Outer and inner cut lines share the internal spacing here, whereas SampleThinWallCells spaces
  // its outer lines by the boundary spacing.
  const CellCounts k((r.maxX - d) - (r.minX + d), (r.maxY - d) - (r.minY + d), s, s);
  core::Image I;
  if (!RenderSilhouette(target, I, c)) return;
  auto dump = [&](const char* name) {
    if (debug) detail::WriteDebugImage(folder + name, I);
  };
  dump("test1111.png");
  // Each point becomes a pixel of value 224, the value the piece filter below looks for. The marks
  // go in before the cut lines, so a mark under a line is overwritten with 0 and blocks no cell. A
  // mark on empty background forms a piece of its own, which the filter rejects.
  for (const Point3& p : points) {
    const double fx = (p.x - r.minX) / c, fy = (p.y - r.minY) / c;
    // Stated as a negated range test so that NaN coordinates are skipped before the integer casts.
    if (!(fx >= 0 && fy >= 0 && fx < I.GetWidth() && fy < I.GetHeight())) continue;
    I.SetValue(static_cast<int>(fx), static_cast<int>(fy), 224);
  }
  dump("test31.png");
  static const char* kGroups[] = {"", "test21.png", "test22.png", "test23.png", "test24.png", "test25.png", "test26.png"};
  DrawCutLines(I, k, [&](int g) { dump(kGroups[g]); });
  dump("test2.png");
  // PieceCentroids consumes I, so the filter reads the marks from this copy, which also receives
  // the cleared centroid pixels.
  core::Image S(I);
  const std::vector<Piece> pieces = PieceCentroids(I, S, [&](const core::PixelList& px) {
    for (core::PackedPixel p : px)
      if (*S.At(core::PackedX(p), core::PackedY(p)) == 224) return false;
    return true;
  });
  if (debug) detail::WriteDebugImage(folder + "test3.png", S);
  const core::BoundingBox& bb = target.GetBoundingBox();
  // Piece coordinates are pixel indices: with bb.min.x = 5 and c = 0.1, a centroid at 10.5 becomes
  // 6.05. The height is set to 0.
  for (const Piece& p : pieces) points.emplace_back(bb.min.x + p.x * c, bb.min.y + p.y * c, 0.0);
}

}  // namespace

// Stores the reduced inset in boundaryOffset, so once a narrow mesh has set it to 0 it stays 0 for
// later calls on this object. SampleMeshSilhouetteCells computes its inset locally and leaves the
// member alone.
void SupportArea::SampleSilhouetteCells(PointList& points, double cellSize) {
  if (!mesh) return;
  // A part too narrow for the boundary offset leaves the record without one.
  boundaryOffset = XYBounds(*mesh).Inset(boundaryOffset);
  SilhouetteCells(*this, *mesh, points, cellSize, boundaryOffset, debugFolder, bDebugDump);
}

void SupportArea::SampleMeshSilhouetteCells(core::Mesh& target, PointList& points, double cellSize) const {
  // Half of manualDriverParameter widens the inset: 2 with a boundaryOffset of 1 gives 2, and a
  // target only 3 wide falls back to 0 because 3 < 4.
  const double d = XYBounds(target).Inset(0.5 * manualDriverParameter + boundaryOffset);
  SilhouetteCells(*this, target, points, cellSize, d, debugFolder, bDebugDump);
}

namespace {

// The thin down-facing wall regions: seeds thinner than `limit` grown by two
// vertex rings, the fringe removed, closed by edge walks; up-facing faces
// dropped. `region(k, faces)` receives each with its 1-based candidate position.
template <typename Region>
void ThinWallRegions(const core::Mesh& m, const std::vector<double>& thickness, double limit, Region region) {
  // `thickness` is indexed by vertex, so it must have an entry for each vertex of the mesh.
  const int nf = static_cast<int>(m.GetFaceCount());
  const auto& fn = m.GetFaceNormals();
  const auto& faces = m.GetFaces();
  // The flags serve three stages in turn: they mark seeds and grown faces, then lose the fringe,
  // and finally act as the not-yet-visited marks of the walk, which clears them.
  std::vector<bool> flags(static_cast<std::size_t>(nf), false);
  IndexList candidates, frontier, next, grown, fringe;
  for (int f = 0; f < nf; ++f) {
    const double t = (thickness[faces[3 * f]] + thickness[faces[3 * f + 1]] + thickness[faces[3 * f + 2]]) / 3;
    // The face thickness is the mean over its corners: 0.4, 0.6 and 1.1 give 0.7, a seed for a
    // limit of 0.8. A face whose normal has z = 0 is no seed, though the growth below can still
    // add it.
    if (limit > t && static_cast<std::size_t>(f) < fn.size() && fn[f].z < -4.669059937421394e-14) {
      flags[f] = true;
      candidates.push_back(f);
      frontier.push_back(f);
    }
  }
  std::vector<int32_t> ring;
  // The first pass grows from the seeds and the second only from the faces the first one added.
  // `grown` collects both, while the seeds stay out of it and so can never be removed as fringe.
  for (int pass = 0; pass < 2; ++pass) {
    for (int f : frontier) {
      m.GetVertexRingFaces(f, ring);
      for (int g : ring) {
        if (g < 0 || g >= nf || flags[g]) continue;
        flags[g] = true;
        grown.push_back(g);
        next.push_back(g);
      }
    }
    frontier.clear();
    frontier.swap(next);
  }
  // A grown face with an unflagged neighbour is fringe. The flags are left unchanged until this
  // loop is done, so the result does not depend on the order of the faces and just one layer is
  // peeled off.
  for (int a : grown) {
    m.GetFaceNeighbours(a, ring);
    bool open = false;
    for (int g : ring)
      if (!detail::FlagAt(flags, g)) open = true;
    (open ? fringe : candidates).push_back(a);
  }
  for (int a : fringe) flags[a] = false;
  std::deque<int> queue;
  // Seeds come first in `candidates`, followed by the grown faces that survived. A candidate
  // already taken by an earlier walk is skipped but still uses up its position, so the numbers
  // given to `region` can have gaps.
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const int start = candidates[k];
    if (!flags[start]) continue;
    flags[start] = false;
    IndexList list{start};
    queue.push_back(start);
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      m.GetFaceNeighbours(f, ring);
      for (int g : ring) {
        if (!detail::FlagAt(flags, g)) continue;
        // Cleared when the face is queued, not when it is taken out, so a face reached from two
        // sides enters the list once.
        flags[g] = false;
        list.push_back(g);
        queue.push_back(g);
      }
    }
    // Up-facing faces are removed only after the walk, because they may be the link between two
    // down-facing parts of one region. Faces with z = 0 stay.
    list.erase(std::remove_if(list.begin(), list.end(), [&](int f) { return fn[f].z > 0; }), list.end());
    region(static_cast<int>(k + 1), list);
  }
}

// The region's projection at the support resolution, eroded then dilated.
bool RegionImage(core::Mesh& m, const IndexList& faces, double res, int erosion, int dilation, core::Image& I) {
  core::Rasterizer* raster = ReadyRasterizer();
  const core::BoundingBox& bb = m.GetBoundingBox();
  // The size is estimated from the box of the whole mesh, not from that of the region's faces.
  if (!raster || !(res > 0.0) || ((bb.max.x - bb.min.x) / res + 1) * ((bb.max.y - bb.min.y) / res + 1) >= kMaxPixels)
    return false;
  const std::vector<int> list(faces.begin(), faces.end());
  if (!raster->GenerateLDNI(m, I, core::_Vector3<double>(res, res, res), &list, core::_Matrix4<double>()) ||
      I.GetWidth() <= 0 || I.GetHeight() <= 0)
    return false;
  // Eroding first removes specks too thin to survive, and the dilation cannot bring them back. In
  // the reverse order they would be thickened instead.
  if (erosion > 0) I.OffsetRegion(-erosion, true);
  if (dilation > 0) I.OffsetRegion(dilation, true);
  return true;
}

}  // namespace

// Handles each region on its own: project it, cut it with lines, take the centroids of the pieces,
// merge close ones, and cast a ray from each that is left to find its place on the surface.
void SupportArea::SampleThinWallCells(PointList& hits, PointList& lowerPoints, PointList& directions) {
  if (!mesh || mesh->GetFaceCount() == 0) return;
  core::Mesh& m = *mesh;
  const XYBounds r(m);
  // A part too narrow for the boundary offset leaves the record without one.
  boundaryOffset = r.Inset(boundaryOffset);
  const double o = boundaryOffset;
  // The counts come from the rectangle of the whole mesh and are shared by all regions, so the
  // regions are not given a grid of their own.
  const CellCounts k((r.maxX - o) - (r.minX + o), (r.maxY - o) - (r.minY + o), boundarySupportSpacing,
                     internalSupportSpacing);
  m.BuildAdjacency(false, false);
  std::vector<double> thickness;
  m.ComputeThicknessAlongNormals(thickness);
  // Pads a short result so that the lookup by vertex stays in range; a padded vertex has thickness
  // 0 and so counts as thin.
  thickness.resize(static_cast<std::size_t>(m.GetVertexCount()), 0.0);
  const double res = supportResolution;
  const double merge = 0.5 * boundarySupportSpacing;
  ThinWallRegions(m, thickness, thinWallThickness, [&](int pos, const IndexList& faces) {
    core::Image I;
    if (!RegionImage(m, faces, res, thinWallErosion, thinWallDilation, I)) return;
    const std::string tag = std::to_string(pos) + ".png";
    if (bDebugDump) detail::WriteDebugImage(debugFolder + "PNG/" + tag, I);
    DrawCutLines(I, k, [](int) {});
    core::Image copy(I);
    std::vector<Piece> pieces = PieceCentroids(I, copy, [](const core::PixelList&) { return true; });
    if (bDebugDump) detail::WriteDebugImage(debugFolder + "PNG1/" + tag, copy);
    const core::BoundingBox& bb = m.GetBoundingBox();
    PointList samples;
    std::vector<std::size_t> sizes;
    for (const Piece& p : pieces) {
      samples.emplace_back(bb.min.x + res * p.x, bb.min.y + res * p.y, 0.0);
      sizes.push_back(p.size);
    }
    // Of two close samples the one with the larger piece stays (the earlier on a tie).
    for (std::size_t i = 0; i < samples.size(); ++i) {
      for (std::size_t j = i + 1; j < samples.size();) {
        // With merge = 2, two samples 1.5 apart with pieces of 30 and 50 pixels lose the first
        // one. The next sample then slides into position i, so j restarts at i + 1 to compare the
        // newcomer with all that follow.
        if ((samples[i] - samples[j]).Length() < merge) {
          if (sizes[i] >= sizes[j]) {
            samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(j));
            sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(j));
            // No increment here, since the erase has moved the next sample into position j.
            continue;
          }
          samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(i));
          sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(i));
          j = i + 1;
          if (i >= samples.size()) break;
          continue;
        }
        ++j;
      }
    }
    // Without a ray tree the region still gets its debug images but adds no hits.
    if (!rayTree) return;
    const std::vector<int32_t> list(faces.begin(), faces.end());
    // The samples lie at z = 0 and the ray goes straight up, with only this region's faces passed
    // to the search.
    for (const Point3& p : samples) rayTree->FindLowestHit(p, Point3(0, 0, 1), list, hits, lowerPoints, directions);
  });
}

// Finds regions the way SampleThinWallCells does but produces no points: its results are the debug
// images and the updated boundaryOffset.
void SupportArea::RenderThinWallRegions() {
  if (thinWallThickness == 0.0 || !mesh || mesh->GetFaceCount() == 0) return;
  core::Mesh& m = *mesh;
  boundaryOffset = XYBounds(m).Inset(boundaryOffset);
  std::vector<double> thickness(static_cast<std::size_t>(m.GetVertexCount()), 0.0);
  // Without a ray tree the thickness stays 0 throughout, so for a positive limit each face that
  // points down enough becomes a seed.
  if (rayTree) detail::VertexThickness(m, *rayTree, thickness);
  ThinWallRegions(m, thickness, thinWallThickness, [&](int pos, const IndexList& faces) {
    core::Image I;
    if (!RegionImage(m, faces, supportResolution, thinWallErosion, thinWallDilation, I)) return;
    if (bDebugDump) detail::WriteDebugImage(debugFolder + "PNG/" + std::to_string(pos) + ".png", I);
  });
}

namespace {

struct VertexRect {
  double minX = 1000000.0, maxX = -1000000.0, minY = 1000000.0, maxY = -1000000.0;
  // Reads the vertices without a range check, so the region must have passed through ValidVertices
  // first. An empty region leaves the bounds inverted, which is why the callers test for that.
  VertexRect(const core::Mesh& m, const IndexList& region) {
    for (int v : region) {
      const Point3& p = m.GetVertex(v);
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  }
};

// Regions without a valid vertex yield nothing (two empty lists).
IndexList ValidVertices(const core::Mesh& m, const IndexList& region) {
  IndexList out;
  for (int v : region)
    if (v >= 0 && v < m.GetVertexCount()) out.push_back(v);
  return out;
}

void AppendWithZeroNormals(PointList pts, std::vector<PointList>& points, std::vector<PointList>& normals) {
  // Gives each point a zero normal so that both lists keep the same length and order. It must be
  // sized before `pts` is moved away.
  normals.emplace_back(pts.size(), Point3(0, 0, 0));
  points.push_back(std::move(pts));
}

}  // namespace

// Adds one list per region, even an empty one, so a region's position is the same in the input and
// in the lists added here.
void SupportArea::SampleRegionLattice(const std::vector<IndexList>& regions, std::vector<PointList>& points,
                                      std::vector<PointList>& normals, bool singleSpacing) const {
  if (!mesh) return;
  for (const IndexList& raw : regions) {
    const IndexList region = ValidVertices(*mesh, raw);
    PointList pts;
    if (!region.empty()) {
      const VertexRect r(*mesh, region);
      const double A = singleSpacing ? internalSupportSpacing : boundarySupportSpacing;
      RectLattice(r.maxX, r.minX, r.maxY, r.minY).SamplePoints(pts, A, internalSupportSpacing, 0.0, boundaryOffset);
    }
    AppendWithZeroNormals(std::move(pts), points, normals);
  }
  // Of coincident points in one list the last stays; normals follow.
  normals.resize(points.size());
  // Runs over all lists in `points`, including those the caller had put there before the call.
  for (std::size_t L = 0; L < points.size(); ++L) {
    PointList& pts = points[L];
    PointList& nrm = normals[L];
    nrm.resize(pts.size(), Point3(0, 0, 0));
    // Of three coincident points, the first is dropped because of the second and the second
    // because of the third, so only the third stays. Flags are collected first and then applied to
    // both lists, which keeps each normal with its point.
    std::vector<bool> drop(pts.size(), false);
    for (std::size_t i = 0; i < pts.size(); ++i)
      for (std::size_t j = i + 1; j < pts.size() && !drop[i]; ++j)
        if ((pts[j] - pts[i]).Length() < 1e-6) drop[i] = true;
    detail::RemoveFlagged(pts, drop);
    detail::RemoveFlagged(nrm, drop);
  }
}

void SupportArea::SampleRegionPoissonDisk(const std::vector<IndexList>& regions, int attempts,
                                          std::vector<PointList>& points, std::vector<PointList>& normals,
                                          double radius) const {
  if (!mesh) return;
  for (const IndexList& raw : regions) {
    const IndexList region = ValidVertices(*mesh, raw);
    PointList kept;
    if (!region.empty()) {
      const VertexRect r(*mesh, region);
      // The samples are relative to the rectangle's lower corner, so the vertices are shifted by
      // it for the comparison and the kept samples are shifted back.
      for (const Point3& s : PoissonDiskSampling(attempts, r.maxX - r.minX, r.maxY - r.minY, radius)) {
        bool near = false;
        for (int v : region) {
          const Point3& p = mesh->GetVertex(v);
          // Nearness is measured in xy to the region's vertices with a fixed limit of 1.0,
          // whatever the radius. With r.minX = 10, a vertex at x = 12 and a sample at 1.4 differ
          // by 0.6 in x; if y allows it, the sample is kept at x = 11.4.
          if (std::hypot(s.x - (p.x - r.minX), s.y - (p.y - r.minY)) < 1.0) {
            near = true;
            break;
          }
        }
        if (near) kept.emplace_back(s.x + r.minX, s.y + r.minY, s.z);
      }
    }
    AppendWithZeroNormals(std::move(kept), points, normals);
  }
}

void SupportArea::SampleRegionVoxelCentroids(const std::vector<IndexList>& regions, const int divisions[3],
                                             std::vector<PointList>& points, std::vector<PointList>& normals) const {
  if (!mesh) return;
  for (const IndexList& raw : regions) {
    const IndexList region = ValidVertices(*mesh, raw);
    PointList in, out;
    for (int v : region) in.push_back(mesh->GetVertex(v));
    std::vector<std::pair<int32_t, int32_t>> pairs(in.size());
    // Each pair starts with the vertex's position in `in`, not its mesh index, and -1. The list is
    // built anew for each region because the positions restart at 0.
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {static_cast<int32_t>(i), -1};
    VoxelGridAverage(divisions, in, out, pairs);
    AppendWithZeroNormals(std::move(out), points, normals);
  }
}

// Draws a zero outline around each lattice point into the silhouette, which splits it into pieces,
// and appends the centroid of each piece at height 0.
void SupportArea::SampleOutlineProjectionCells(PointList& points, double c) const {
  if (!mesh || mesh->GetFaceCount() == 0 || !(c > 0.0) || !std::isfinite(c)) return;
  core::Mesh& m = *mesh;
  const XYBounds r(m);
  const double b = boundarySupportSpacing, s = internalSupportSpacing;
  std::vector<RectLattice::RowList> rings;
  RectLattice(r.maxX, r.minX, r.maxY, r.minY).SampleRings(rings, b, s, 0.0, boundaryOffset);
  if (bDebugDump) {
    PointList all;
    for (const auto& ring : rings)
      for (const auto& row : ring) all.insert(all.end(), row.begin(), row.end());
    DebugWritePointList(all, "OutlineProjectionSampleList");
  }
  core::Image I;
  if (!RenderSilhouette(m, I, c)) return;
  if (bDebugDump) detail::WriteDebugImage(debugFolder + "test1.png", I);
  // Half cell sizes in pixels for the boundary and the internal spacing. With b = 4 and c = 0.5, Y
  // is 8 / 2 = 4 and the outline runs from px - 3 to px + 3, just inside half the spacing.
  const int Y = detail::TruncInt(b / c) / 2, W = detail::TruncInt(s / c) / 2;
  // Gaps between the outermost and the second ring; 0 when the rings are too
  // small to measure them.
  long long Vx = 0, Vy = 0;
  if (rings.size() >= 2 && !rings[0].empty() && !rings[1].empty()) {
    const auto& outer = rings[0];
    const auto& second = rings[1];
    if (outer.back().size() >= 2 && !second.back().empty()) {
      // What remains between the two rings after both half cells. For rings 20 pixels apart with Y
      // = 4 and W = 3, Vy is 20 - 3 - 2 - 1 = 14: the stretched cell reaches 2 + 14 = 16, and the
      // outer cell begins right after it at 20 - 3 = 17.
      const double y1 = second.back().front().y, y0 = outer.back()[1].y;
      Vy = static_cast<long long>(std::fabs(y1 - y0) / c - (Y - 1) - (W - 1) - 1);
    }
    if (outer.size() >= 2 && !outer[1].empty() && !second.front().empty()) {
      const double x1 = second.front().back().x, x0 = outer[1].back().x;
      Vx = static_cast<long long>(std::fabs(x1 - x0) / c - (Y - 1) - (W - 1) - 1);
    }
  }
  const int w = I.GetWidth(), h = I.GetHeight();
  auto clampX = [&](long long x) { return static_cast<int>(std::min<long long>(std::max<long long>(x, 0), w - 1)); };
  auto clampY = [&](long long y) { return static_cast<int>(std::min<long long>(std::max<long long>(y, 0), h - 1)); };
  // Sides beyond the image are clamped to its edge, so a cell that is partly outside still gets a
  // closed outline.
  auto outline = [&](long long px, long long py, long long cx0, long long cx1, long long ry0, long long ry1) {
    // The clamped outline spans at most the image.
    const int ya = clampY(py + ry0), yb = clampY(py + ry1), xa = clampX(px + cx0), xb = clampX(px + cx1);
    for (int y = std::min(ya, yb); y <= std::max(ya, yb); ++y) {
      I.SetValue(xa, y, 0);
      I.SetValue(xb, y, 0);
    }
    for (int x = std::min(xa, xb); x <= std::max(xa, xb); ++x) {
      I.SetValue(x, ya, 0);
      I.SetValue(x, yb, 0);
    }
  };
  for (std::size_t ri = 0; ri < rings.size(); ++ri) {
    const auto& ring = rings[ri];
    for (std::size_t rw = 0; rw < ring.size(); ++rw) {
      const auto& row = ring[rw];
      const bool firstRow = rw == 0, lastRow = rw + 1 == ring.size();
      for (std::size_t pi = 0; pi < row.size(); ++pi) {
        const double fx = (row[pi].x - r.minX) / c, fy = (row[pi].y - r.minY) / c;
        // Rejects NaN and huge values before the integer casts.
        if (!(std::fabs(fx) < 2147483647.0 && std::fabs(fy) < 2147483647.0)) continue;
        const long long px = static_cast<long long>(fx), py = static_cast<long long>(fy);
        const bool firstPt = pi == 0, lastPt = pi + 1 == row.size();
        if (ri == 0) {
          if (Y >= 1) outline(px, py, 1 - Y, Y - 1, 1 - Y, Y - 1);
          continue;
        }
        if (ri >= 2) {
          if (W >= 1) outline(px, py, 1 - W, W - 1, 1 - W, W - 1);
          continue;
        }
        // Second ring: cells stretched out to the outermost ring.
        const bool stretchX = lastPt && !firstPt;
        // In a ring with a single row, only its first point counts as top; the others are treated
        // as the last row and stretch by Vy instead.
        const bool topRows = firstRow && !(lastRow && !firstPt);
        // The first point of a row and the top rows reach out by the boundary half cell Y, while
        // the last point and the last row reach out by the measured gaps Vx and Vy.
        const long long cx0 = firstPt ? 1 - Y : 1 - W;
        const long long cx1 = stretchX ? W - 1 + Vx : W - 1;
        const long long ry0 = topRows ? 1 - Y : 1 - W;
        const long long ry1 = !topRows && lastRow ? W - 1 + Vy : W - 1;
        // Tests that each span starts no later than it ends, for instance when a negative Vx has
        // used it up. This has to happen here because `outline` orders its ends itself and would
        // draw a reversed span too.
        const bool colsOk = firstPt ? 1 - Y < W : (stretchX ? W - 1 + Vx >= 1 - W : W >= 1);
        const bool rowsOk = topRows ? 1 - Y < W : (lastRow ? W - 1 + Vy >= 1 - W : W >= 1);
        if (colsOk && rowsOk) outline(px, py, cx0, cx1, ry0, ry1);
      }
    }
  }
  if (bDebugDump) detail::WriteDebugImage(debugFolder + "test2.png", I);
  core::Image copy(I);
  // No piece is filtered out, so the insides of the outlined cells yield centroids as well as the
  // areas left between them.
  const std::vector<Piece> pieces = PieceCentroids(I, copy, [](const core::PixelList&) { return true; });
  if (bDebugDump) detail::WriteDebugImage(debugFolder + "test3.png", copy);
  const core::BoundingBox& bb = m.GetBoundingBox();
  for (const Piece& p : pieces) points.emplace_back(bb.min.x + c * p.x, bb.min.y + c * p.y, 0.0);
  DebugWritePointList(points, "centers3D");
}

}  // namespace printing

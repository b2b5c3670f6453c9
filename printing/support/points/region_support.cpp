// Support points of one face region: the triage between no point, a single
// point and the full ring calculation, and that calculation (rings inset from
// the region's projected outline, lifted onto its underside, thinned and
// projected down to their feet).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"
#include "render/rasterizer.h"
#include "render/voxel_line.h"

namespace printing {

namespace {

// Fixed tuning of the region calculation (mm, mm² or counts).
constexpr double kSmallSuspendedArea = 0.05;
constexpr std::size_t kManyRegionCount = 1000;
constexpr double kEnhancementMarginFactor = 4.0;
constexpr double kRingClearanceFactor = 0.6;
constexpr double kEdgeSampleStep = 0.1;
constexpr double kFootTolerance = 0.001;
constexpr double kGrowthArea = 2.0;
constexpr double kGrowthReach = 0.8;
constexpr double kNoLowest = 1000000.0;
// The one ring spacing of the alternate-spacing form.
constexpr double kAlternateSpacing = 2.0;
// Bound on one region image (pixels); a larger image is not rendered.
constexpr double kMaxRegionPixels = 64.0 * 1024 * 1024;
// Sample step (mm) of the underside coverage fill, and the most samples one
// region takes (a larger region is sampled coarser).
constexpr double kCoverageStep = 0.5;
constexpr double kMaxCoverageSamples = 4.0 * 1024 * 1024;

using Chains = std::vector<std::vector<int64_t>>;

Point3 Centroid(const core::Mesh& m, int f) {
  return (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0;
}

bool ValidFace(const core::Mesh& m, int f) { return f >= 0 && static_cast<std::size_t>(f) < m.GetFaceCount(); }

// One sampled or lifted ring: its points, their normals and its centre flag.
struct Ring {
  PointList points;
  PointList normals;
  bool centre = false;
};

// Removes the flagged entries of a ring, keeping the order of the others.
void RemoveMarked(Ring& r, const std::vector<bool>& marks) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < r.points.size(); ++i) {
    if (marks[i]) continue;
    r.points[w] = r.points[i];
    r.normals[w] = r.normals[i];
    ++w;
  }
  r.points.resize(w);
  r.normals.resize(w);
}

// A copy of a ring pass's previous image, thinned by a second task while the
// pass traces its own image: the pass needs that thinning when its image has
// emptied or its ring jumped, which only the trace tells. Thinning is a pure
// function of the image, so the pass sees the same skeleton either way; a
// thinning the pass did not need is waited for with the object.
class ThinningAhead {
 public:
  explicit ThinningAhead(const core::Image& image) : thinned(image) {
    group.Run([this] { thinned.Thinning(); });
  }
  ThinningAhead(const ThinningAhead&) = delete;
  ThinningAhead& operator=(const ThinningAhead&) = delete;
  const core::Image& Get() {
    group.Wait();
    return thinned;
  }

 private:
  core::Image thinned;
  core::TaskGroup group;  // last: its destructor waits before `thinned` goes
};

// Regions of fewer faces work out their per-face terms and box serially.
constexpr std::size_t kParallelRegionFaces = 8192;

// Below this many pixels a thinning costs less than handing it to a task.
constexpr long long kThinAheadPixels = 1 << 15;

// Points bucketed in cubes of the query distance, so that a "closer than d"
// query reads 27 buckets instead of the whole list. Only looked up, never
// iterated, so the hash order cannot reach a result.
class PointGrid {
 public:
  explicit PointGrid(double d) : d(d), usable(d > 0.0 && std::isfinite(d)) {}
  void Add(const Point3& p) {
    if (usable) buckets[Key(Cell(p.x), Cell(p.y), Cell(p.z))].push_back(p);
  }
  bool AnyCloser(const Point3& p) const {
    if (!usable) return false;  // nothing is closer than a distance of 0 or below
    const int64_t cx = Cell(p.x), cy = Cell(p.y), cz = Cell(p.z);
    for (int64_t x = cx - 1; x <= cx + 1; ++x)
      for (int64_t y = cy - 1; y <= cy + 1; ++y)
        for (int64_t z = cz - 1; z <= cz + 1; ++z) {
          auto it = buckets.find(Key(x, y, z));
          if (it == buckets.end()) continue;
          for (const Point3& q : it->second)
            if ((p - q).Length() < d) return true;
        }
    return false;
  }

 private:
  int64_t Cell(double v) const {
    const double c = std::floor(v / d);
    return c > -1e15 && c < 1e15 ? static_cast<int64_t>(c) : 0;
  }
  static uint64_t Key(int64_t x, int64_t y, int64_t z) {
    return (static_cast<uint64_t>(x) * 73856093u) ^ (static_cast<uint64_t>(y) * 19349663u) ^
           (static_cast<uint64_t>(z) * 83492791u);
  }
  double d;
  bool usable;
  std::unordered_map<uint64_t, PointList> buckets;
};

}  // namespace

void detail::SortUniqueFaces(std::vector<int>& faces, std::size_t faceCount) {
  // The bits cost a pass over faceCount / 64 words; a sort costs about
  // log2(n) passes over the list. Below some thousands of entries, or with
  // many more faces than entries, the sort is the cheaper.
  const bool bits = faces.size() >= 4096 && faceCount / 64 <= 4 * faces.size();
  if (!bits) {
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    return;
  }
  std::vector<uint64_t> set((faceCount + 63) / 64, 0);
  for (int f : faces) set[static_cast<std::size_t>(f) >> 6] |= uint64_t{1} << (static_cast<unsigned>(f) & 63);
  faces.clear();
  for (std::size_t w = 0; w < set.size(); ++w)
    for (uint64_t word = set[w]; word != 0; word &= word - 1)
      faces.push_back(static_cast<int>(64 * w + static_cast<std::size_t>(__builtin_ctzll(word))));
}

double SupportArea::DistanceToEdge(const Point3& p, int e) const {
  const auto& edge = mesh->GetEdges()[e];
  Point3 q = p, a = mesh->GetVertex(edge.first), b = mesh->GetVertex(edge.second);
  const double end = std::min((p - a).Length(), (p - b).Length());
  // The segment distance gives 100 where the foot falls exactly on an end (or
  // the edge has no length); the end distance is the true one there, and
  // never shorter than the foot distance elsewhere.
  return static_cast<float>(std::min(PointSegmentDistance(q, a, b, 0), end));
}

SupportArea::SuspendedSurfaceSupportTrunk SupportArea::CalculateRegionSupport(const IndexList& region, int kind,
                                                                              std::size_t regionCount) const {
  SuspendedSurfaceSupportTrunk result;
  if (!mesh || region.empty()) return result;
  const core::Mesh& m = *mesh;
  const auto& normals = m.GetFaceNormals();
  const auto& areas = m.GetFaceAreas();
  const double acceptCos = std::cos((criticalAngle + 1.0) * detail::kPi10 / 180.0);
  // Per face: whether it may carry a point, its area, its centroid and
  // whether it looks down within the critical angle. Independent per face, so
  // a large region works them out in parallel; the sums below stay in region
  // order.
  struct FaceTerms {
    bool accepted;
    bool down;
    double area;
    Point3 centroid;
  };
  std::vector<FaceTerms> terms(region.size());
  auto termsOf = [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const int f = region[i];
      FaceTerms& t = terms[i];
      t.accepted = false;
      if (!ValidFace(m, f) || static_cast<std::size_t>(f) >= normals.size()) continue;
      const Point3 n = normals[f];
      const double d = -n.z;
      if (d < acceptCos && kind == 0) continue;
      if (n.z > 0.0) continue;
      if (!bIgnoreNoSupportFaces && detail::FlagAt(noSupportFaceFlags, f) && kind >= 0) continue;
      t.accepted = true;
      t.area = static_cast<std::size_t>(f) < areas.size() ? areas[f] : FaceArea(m, f);
      t.centroid = Centroid(m, f);
      t.down = detail::ToDegrees(std::acos(std::max(-1.0, std::min(1.0, d)))) < criticalAngle + 0.001;
    }
  };
  core::ParallelFor(region.size(), 4096, termsOf, kParallelRegionFaces);
  double total = 0.0, down = 0.0;
  PointList centroids;
  Point3 sum(0, 0, 0);
  for (const FaceTerms& t : terms) {
    if (!t.accepted) continue;
    total += t.area;
    centroids.push_back(t.centroid);
    sum = sum + t.centroid;
    if (t.down) down += t.area;
  }
  // A region none of whose faces may carry a point gets nothing (rather than a
  // point at the origin).
  if (centroids.empty()) return result;
  // The reference point is the mean centroid of the accepted faces.
  const Point3 reference = sum / static_cast<double>(centroids.size());
  Point3 chosen = centroids.front();
  double best = 1000000.0;
  for (const Point3& c : centroids) {
    const double d = (c - reference).Length();
    if (d < best) {
      best = d;
      chosen = c;
    }
  }
  const double T = std::max(4.0 * boundaryOffset * boundaryOffset, minAuxiliarySurfaceArea);
  if (down >= 0.0 && down <= T && kind <= 0) return result;
  const bool single = (total >= 0.0 && total <= 2.0 * T && kind <= 0) ||
                      (total >= 0.0 && total <= kSmallSuspendedArea && kind > 0) ||
                      (total >= 0.0 && total <= 20.0 * kSmallSuspendedArea && kind > 0 && total > 0.5 &&
                       regionCount > kManyRegionCount);
  if (!single) {
    PointList ringPoints;
    CalculateRegionSupportPoints(region, ringPoints, result, IndexList(), false, supportResolution, kind == 1);
    return result;
  }
  // With the boundary edge switch, a point nearer than the clearance to a
  // marked edge of the region is no place for a support.
  if (bBoundaryEdge) {
    const auto& faceEdges = m.GetFaceEdges();
    for (int f : region) {
      if (!ValidFace(m, f) || static_cast<std::size_t>(f) >= faceEdges.size()) continue;
      for (int e : faceEdges[f])
        if (detail::FlagAt(boundaryEdgeFlags, e) && boundaryEdgeOffset > DistanceToEdge(chosen, e)) return result;
    }
  }
  SuspendedSurfaceSupportTrunk trunk;
  trunk.points.push_back(chosen);
  trunk.faces = region;
  if (!ProjectSuspendedSurfaceTrunk(trunk, kind != 0) || trunk.points.empty()) return result;
  if (kind < 1) {
    trunk.type = 5;
  } else {
    trunk.type = 2;
    trunk.extraValue2 = kNoLowest;
    if (bLowestPointEnhancement) {
      IndexList starts = trunk.faces;
      EnhancementHeightFaces(starts, trunk.enhancementFaces, trunk.enhancementHeight);
      SampleOverhangBoundary(reference, trunk.enhancementFaces, trunk.enhancementPoints);
    }
  }
  trunk.pointFlags.assign(trunk.points.size(), true);
  return trunk;
}

void SupportArea::CalculateRegionSupportPoints(const IndexList& region, PointList& ringPoints,
                                               SuspendedSurfaceSupportTrunk& trunk, const IndexList& boundaryEdges,
                                               bool alternateSpacing, double pixelSize, bool suspended) const {
  if (!mesh || region.empty() || !(pixelSize > 0.0) || !std::isfinite(pixelSize)) return;
  core::Mesh& m = *mesh;
  const auto& normals = m.GetFaceNormals();
  const auto& areas = m.GetFaceAreas();
  IndexList F;
  for (int f : region)
    if (ValidFace(m, f)) F.push_back(f);
  if (F.empty()) return;

  // 1. Bounds and cell.
  // Minimum and maximum are exact and order-free: a parallel reduction over
  // a large region gives the serial box.
  auto boxOf = [&](std::size_t b, std::size_t e, core::BoundingBox into) {
    for (std::size_t i = b; i < e; ++i)
      for (int k = 0; k < 3; ++k) {
        const Point3& v = m.GetCorner(static_cast<std::size_t>(F[i]), k);
        into.min = Point3(std::min(into.min.x, v.x), std::min(into.min.y, v.y), std::min(into.min.z, v.z));
        into.max = Point3(std::max(into.max.x, v.x), std::max(into.max.y, v.y), std::max(into.max.z, v.z));
      }
    return into;
  };
  core::BoundingBox box;
  box.min = Point3(DBL_MAX, DBL_MAX, DBL_MAX);
  box.max = Point3(-DBL_MAX, -DBL_MAX, -DBL_MAX);
  if (F.size() < kParallelRegionFaces) {
    box = boxOf(0, F.size(), box);
  } else {
    box = core::ParallelReduce(
        F.size(), 4096, box,
        [&](std::size_t begin, std::size_t end, core::BoundingBox into) {
          return boxOf(begin, end, into);
        },
        [](core::BoundingBox a, const core::BoundingBox& b) {
          a.min = Point3(std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z));
          a.max = Point3(std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z));
          return a;
        });
  }
  if (suspended) {
    const double margin = kEnhancementMarginFactor * lowestPointEnhancementSpacing;
    box.min.x -= margin;
    box.min.y -= margin;
    box.max.x += margin;
    box.max.y += margin;
  }
  const double footprint = (box.max.y - box.min.y) * (box.max.x - box.min.x);
  const bool large = footprint >= largeRegionArea;
  const bool veryLarge = footprint > 4.0 * largeRegionArea;
  const double cell = large ? 2.0 * pixelSize : pixelSize;
  const double pixels = ((box.max.x - box.min.x) / cell + 1.0) * ((box.max.y - box.min.y) / cell + 1.0);
  if (!(pixels < kMaxRegionPixels)) {
    core::Logger::Write("region image too large: " + std::to_string(pixels) + " pixels");
    return;
  }

  // 2. Spacings.
  double sIn = internalSupportSpacing, sB = boundarySupportSpacing, e = currentSupportSpacing;
  if (suspended && bLowestPointEnhancement) sIn = sB = e = lowestPointEnhancementSpacing;
  if (alternateSpacing) sIn = sB = e = kAlternateSpacing;
  if (!boundaryEdges.empty()) e = edgeRegionSpacing - boundaryOffset;

  // 3. Region image (CPU form: lock-free, called from several tasks at once).
  core::Image image;
  {
    const std::vector<int> faceList(F.begin(), F.end());
    if (!core::Rasterizer::GenerateProjectedImageInBoxCpu(m, box.min, box.max, image, Point3(cell, cell, cell),
                                                          &faceList, core::_Matrix4<double>()) ||
        image.GetWidth() <= 0 || image.GetHeight() <= 0)
      image = core::Image();
  }
  const bool hasPixels = image.GetWidth() > 0 && image.CountNonZero() > 0;

  // 4. Edge-sampling fallback of a region seen edge-on.
  PointList fallback;
  core::Image polyline;
  if (suspended && !hasPixels) {
    for (int f : F)
      for (int k = 0; k < 3; ++k) {
        const Point3 v0 = m.GetCorner(f, k), v1 = m.GetCorner(f, (k + 1) % 3);
        fallback.push_back(v0);
        const int steps = detail::TruncInt(std::floor((v1 - v0).Length() / kEdgeSampleStep));
        for (int j = 1; j <= steps; ++j)
          fallback.push_back(v1 * (double(j) / steps) + v0 * (double(steps - j) / steps));
        fallback.push_back(v1);
      }
    if (enhancedAreaFilterSpacing > 0.0) ThinPointsBySpacing(fallback, sIn / enhancedAreaFilterSpacing);
    std::vector<int> indices;
    for (std::size_t i = 0; i < fallback.size(); ++i) indices.push_back(static_cast<int>(i));
    indices.push_back(0);
    indices.push_back(0);
    if (!fallback.empty()) core::DrawPolylineImage(fallback, indices, polyline, &box, pixelSize);
    DebugWritePointList(fallback, "edgeSamplingPoints");
  }

  // The region as rendered (or the fallback outline): the image the
  // enhancement samples over.
  const core::Image regionImage = fallback.empty() ? image : polyline;
  std::vector<Ring> rings;
  if (hasPixels) {
    // 5. Boundary ring (and the skeleton ring of the parts the inset removes).
    core::Image copy(image);
    if (bBoundaryEdge) CutRegionImageAlongBoundaryEdges(copy, box.min, box.max, F, cell);
    const int b = detail::TruncInt(boundaryOffset / cell);
    image.OffsetRegion(-b, false);
    if (bBoundaryEdge)
      for (int y = 0; y < copy.GetHeight() && y < image.GetHeight(); ++y)
        for (int x = 0; x < copy.GetWidth() && x < image.GetWidth(); ++x)
          if (*copy.At(x, y) == 0) image.SetValue(x, y, 0);
    Chains chains;
    // The skeleton ring (the parts of the region the inset removes) needs
    // only the inset image as it is now; it is built by a second task while
    // the boundary and inner rings are traced, and goes first in the lists.
    // Declared before the task group, whose destructor waits for the task
    // should anything below throw.
    Ring skeleton;
    const std::size_t skeletonAt = ringPoints.size();
    core::TaskGroup skeletonTask;
    if (!large) {
      skeleton.centre = true;
      skeletonTask.Run([&, inset = core::Image(image)] {
        copy.Thinning();
        for (int y = 0; y < copy.GetHeight() && y < inset.GetHeight(); ++y)
          for (int x = 0; x < copy.GetWidth() && x < inset.GetWidth(); ++x)
            if (*inset.At(x, y) == 255) copy.SetValue(x, y, 0);
        Chains skeletonChains;
        TraceBoundaryPixels(copy, skeletonChains);
        SampleBoundaryChain(box, skeletonChains, skeleton.points, 0, sB, cell);
      });
      TraceBoundaryPixels(image, chains);
    } else {
      TraceBoundaryPixels2(image, chains);
    }
    if (suspended) TrimOpenPixelChains(chains, b, true);
    Ring boundary;
    if (large)
      SampleBoundaryChain2(box, chains, boundary.points, 0, sB, cell);
    else
      SampleBoundaryChain(box, chains, boundary.points, 0, sB, cell);
    ringPoints.insert(ringPoints.end(), boundary.points.begin(), boundary.points.end());
    rings.push_back(std::move(boundary));

    // 6. Inner rings until an inset empties the image. An inset of 0 pixels
    // would never empty it, so each inset removes at least one pixel.
    core::Image previous(image);
    // One per pass, kept to the end of the walk so that a thinning no pass
    // needed never holds the walk up.
    std::vector<std::unique_ptr<ThinningAhead>> ahead;
    const bool thinAhead =
        !veryLarge && static_cast<long long>(image.GetWidth()) * image.GetHeight() >= kThinAheadPixels;
    if (thinAhead) ahead.push_back(std::make_unique<ThinningAhead>(previous));
    const int ke = std::max(1, detail::TruncInt(e / cell));
    const int kin = std::max(1, detail::TruncInt(sIn / cell));
    image.OffsetRegion(-ke, false);
    for (int pass = 1;; ++pass) {
      const int r = pass == 1 ? ke : kin;
      const std::function<const core::Image&()> thinned = [&]() -> const core::Image& { return ahead.back()->Get(); };
      const bool vanished =
          veryLarge ? SampleRegionBoundary2(image, chains)
                    : SampleRegionBoundary(box.min.x, box.min.y, image, previous, chains, r, cell,
                                           thinAhead ? &thinned : nullptr);
      Ring ring;
      ring.centre = vanished;
      const double spacing = pass == 1 && !boundaryEdges.empty() ? sB : sIn;
      if (large)
        SampleBoundaryChain2(box, chains, ring.points, 0, spacing, cell);
      else
        SampleBoundaryChain(box, chains, ring.points, 0, spacing, cell);
      ringPoints.insert(ringPoints.end(), ring.points.begin(), ring.points.end());
      rings.push_back(std::move(ring));
      if (vanished) break;
      previous = image;
      if (thinAhead) ahead.push_back(std::make_unique<ThinningAhead>(previous));
      image.OffsetRegion(-kin, false);
    }
    skeletonTask.Wait();
    if (!large) {
      ringPoints.insert(ringPoints.begin() + static_cast<std::ptrdiff_t>(skeletonAt), skeleton.points.begin(),
                        skeleton.points.end());
      rings.insert(rings.begin(), std::move(skeleton));
    }
  }

  // 7. Small regions grow twice by their edge neighbours. The working list
  // stays sorted and free of duplicates, so its growth is linear.
  {
    double sum = 0.0;
    for (int f : F) sum += static_cast<std::size_t>(f) < areas.size() ? areas[f] : FaceArea(m, f);
    if (sum < kGrowthArea) {
      IndexList collected;
      std::vector<int32_t> nb;
      for (int step = 0; step < 2; ++step) {
        for (int f : F) {
          m.GetFaceNeighbours(f, nb);
          for (int g : nb)
            if (ValidFace(m, g)) collected.push_back(g);
        }
        detail::SortUniqueFaces(collected, m.GetFaceCount());
        F = collected;
      }
    }
  }

  // 8. Lifting the rings onto the region's underside.
  std::vector<Ring> lifted;
  if (!fallback.empty() && suspended) {
    Ring r;
    r.points = fallback;
    r.normals.assign(fallback.size(), Point3(0, 0, -1));
    r.centre = true;
    lifted.push_back(std::move(r));
  } else {
    const double liftCos = std::cos((criticalAngle + 0.5) * detail::kPi10 / 180.0);
    std::vector<char> inF(m.GetFaceCount(), 0);
    for (int f : F) inF[f] = 1;
    PointList hits;
    IndexList hitFaces;
    std::vector<double> dist;
    std::vector<int32_t> nb;
    const double h = cell / 2.0;
    const Point3 offsets[9] = {Point3(0, 0, 0),  Point3(h, 0, 0),   Point3(-h, 0, 0),
                               Point3(0, h, 0),  Point3(0, -h, 0),  Point3(h, h, 0),
                               Point3(-h, h, 0), Point3(-h, -h, 0), Point3(h, -h, 0)};
    for (const Ring& ring : rings) {
      Ring out;
      out.centre = ring.centre;
      for (int o = 0; o < 9; ++o) {
        for (const Point3& p0 : ring.points) {
          const Point3 p = p0 + offsets[o];
          if (!CastVertical(1, p, hits, hitFaces)) continue;
          DistancesToPoints(p, hits, hitFaces, dist);
          if (hitFaces.empty()) continue;
          const int h0 = hitFaces[0];
          if (!F.empty() && ValidFace(m, h0) && !inF[h0]) {
            // Only whether some corner of F lies within the reach matters, so
            // the search stops at the first one.
            const Point3 c = Centroid(m, h0);
            bool near = false;
            for (std::size_t i = 0; i < F.size() && !near; ++i)
              for (int k = 0; k < 3; ++k) near = near || (c - m.GetCorner(F[i], k)).Length() < kGrowthReach;
            if (near) {
              F.push_back(h0);
              inF[h0] = 1;
              m.GetFaceNeighbours(h0, nb);
              for (int g : nb)
                if (ValidFace(m, g) && !inF[g]) {
                  F.push_back(g);
                  inF[g] = 1;
                }
            }
          }
          for (std::size_t k = 0; k < hitFaces.size(); ++k) {
            const int g = hitFaces[k];
            if (!ValidFace(m, g) || !inF[g] || static_cast<std::size_t>(g) >= normals.size()) continue;
            const Point3 n = normals[g];
            if (-n.z < liftCos || n.z > 0.0) continue;
            if (!bIgnoreNoSupportFaces && detail::FlagAt(noSupportFaceFlags, g)) continue;
            if (!bAuxiliaryFace && !suspended) continue;
            out.points.push_back(hits[k]);
            out.normals.push_back(n);
          }
        }
        if (!out.points.empty() || !suspended) break;
      }
      lifted.push_back(std::move(out));
    }
  }

  // 10. Points of the first ring near a listed edge go; so do points of the
  // second ring that crowd the first.
  if (!boundaryEdges.empty() && !lifted.empty()) {
    Ring& first = lifted[0];
    const double reach = (edgeRegionSpacing + boundaryOffset) * 0.5;
    std::vector<bool> marks(first.points.size(), false);
    for (int e : boundaryEdges) {
      if (e < 0 || static_cast<std::size_t>(e) >= m.GetEdgeCount()) continue;
      for (std::size_t i = 0; i < first.points.size(); ++i)
        if (!marks[i] && reach >= DistanceToEdge(first.points[i], e)) marks[i] = true;
    }
    RemoveMarked(first, marks);
    if (lifted.size() > 1 && !first.points.empty()) {
      PointGrid near(enhancedAreaFilterSpacing);
      for (const Point3& q : first.points) near.Add(q);
      Ring& second = lifted[1];
      marks.assign(second.points.size(), false);
      for (std::size_t i = 0; i < second.points.size(); ++i) marks[i] = near.AnyCloser(second.points[i]);
      RemoveMarked(second, marks);
    }
  }

  // 11. Ring clearance.
  const std::size_t R = lifted.size();
  if (R > 1) {
    std::vector<std::vector<bool>> marks(R);
    for (std::size_t a = 0; a < R; ++a) marks[a].assign(lifted[a].points.size(), false);
    for (std::size_t b = 1; b + 1 < R; ++b) {
      if (lifted[b].centre) continue;
      PointGrid ringB(kRingClearanceFactor * sB);
      for (const Point3& q : lifted[b].points) ringB.Add(q);
      for (std::size_t a = 0; a < b; ++a) {
        if (!lifted[a].centre) continue;
        for (std::size_t i = 0; i < lifted[a].points.size(); ++i)
          if (!marks[a][i] && ringB.AnyCloser(lifted[a].points[i])) marks[a][i] = true;
      }
    }
    if (lifted[R - 1].centre) {
      PointGrid last(kRingClearanceFactor * sIn);
      for (const Point3& q : lifted[R - 1].points) last.Add(q);
      for (std::size_t a = 0; a + 1 < R; ++a)
        for (std::size_t i = 0; i < lifted[a].points.size(); ++i)
          if (last.AnyCloser(lifted[a].points[i])) marks[a][i] = true;
    }
    for (std::size_t a = 0; a + 1 < R; ++a) RemoveMarked(lifted[a], marks[a]);
  }

  // 12. Flatten.
  PointList points, pointNormals;
  std::vector<bool> flags;
  for (const Ring& r : lifted)
    for (std::size_t i = 0; i < r.points.size(); ++i) {
      points.push_back(r.points[i]);
      pointNormals.push_back(r.normals[i]);
      flags.push_back(r.centre);
    }
  DebugWritePointList(points, "liftedRingPoints");

  // 13. Minimum spacing, in list order.
  {
    const double dmin = suspended ? minimumLowestPointSpacing : 0.0001;
    // A point stays when no earlier kept point lies closer than dmin: the
    // same result as removing, for each kept point in order, the later ones
    // near it.
    std::vector<bool> removed(points.size(), false);
    PointGrid kept(dmin);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (kept.AnyCloser(points[i])) removed[i] = true;
      else kept.Add(points[i]);
    }
    std::size_t w = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (removed[i]) continue;
      points[w] = points[i];
      pointNormals[w] = pointNormals[i];
      flags[w] = flags[i];
      ++w;
    }
    points.resize(w);
    pointNormals.resize(w);
    flags.resize(w);
  }

  // 14 and 15. Foot points and the trunk.
  double zLow = kNoLowest;
  if (suspended)
    for (int f : F)
      for (int k = 0; k < 3; ++k) zLow = std::min(zLow, m.GetCorner(f, k).z);
  PointList hits;
  IndexList hitFaces;
  std::vector<double> dist;
  bool any = false;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point3& P = points[k];
    Point3 foot(P.x, P.y, 0.0);
    if (CastVertical(0, P, hits, hitFaces)) {
      DistancesToPoints(P, hits, hitFaces, dist);
      if (!hitFaces.empty()) {
        const int g = hitFaces[0];
        const bool up = static_cast<std::size_t>(g) < normals.size() && normals[g].z > 0.0;
        foot = up ? hits[0] : P;
      }
    }
    if ((P - foot).Length() < kFootTolerance) continue;
    trunk.points.push_back(P);
    trunk.feet.push_back(foot);
    trunk.directions.push_back(pointNormals[k]);
    trunk.pointFlags.push_back(flags[k]);
    any = true;
  }
  if (!any) return;
  trunk.faces = F;
  trunk.extraValue2 = zLow;
  trunk.type = suspended ? 2 : 5;

  // 16. Lowest point enhancement of a suspended region.
  if (suspended && bLowestPointEnhancement) {
    IndexList starts = trunk.faces;
    EnhancementHeightFaces(starts, trunk.enhancementFaces, trunk.enhancementHeight);
    DebugWriteFaces(trunk.enhancementFaces, "EnhancementAdjFaceIndex");
    core::Image M(regionImage);
    core::BoundingBox b2 = box;
    SampleBoundaryPoints(b2, trunk.points, trunk.enhancementFaces, trunk.enhancementPoints, cell,
                         M.GetWidth() > 0 ? &M : nullptr);
    DebugWritePointList(trunk.enhancementPoints, "adjPointUp" + std::to_string(trunk.points.size()));
  }
}

void SupportArea::FillSparseRegions() {
  if (!mesh || mesh->GetFaceCount() == 0) return;
  core::Mesh& m = *mesh;
  const auto& normals = m.GetFaceNormals();
  const auto& areas = m.GetFaceAreas();
  const double reach = std::max(internalSupportSpacing, boundarySupportSpacing);
  const double liftCos = std::cos((criticalAngle + 0.5) * detail::kPi10 / 180.0);
  const int faceCount = static_cast<int>(m.GetFaceCount());
  std::vector<char> down(static_cast<std::size_t>(faceCount), 0);
  for (int g = 0; g < faceCount; ++g) {
    if (static_cast<std::size_t>(g) >= normals.size()) break;
    const Point3 n = normals[g];
    down[g] = -n.z >= liftCos && n.z <= 0.0 && (bIgnoreNoSupportFaces || !detail::FlagAt(noSupportFaceFlags, g));
  }
  // A connected downward region no larger than the least area the region
  // rule supports gets no point here either.
  const double leastArea = std::max(4.0 * boundaryOffset * boundaryOffset, minAuxiliarySurfaceArea);
  std::vector<int32_t> regionOf(static_cast<std::size_t>(faceCount), -1);
  std::vector<double> regionArea;
  {
    std::vector<int32_t> stack, nb;
    for (int f = 0; f < faceCount; ++f) {
      if (!down[f] || regionOf[f] >= 0) continue;
      const int32_t r = static_cast<int32_t>(regionArea.size());
      double sum = 0.0;
      regionOf[f] = r;
      stack.assign(1, f);
      while (!stack.empty()) {
        const int g = stack.back();
        stack.pop_back();
        sum += static_cast<std::size_t>(g) < areas.size() ? areas[g] : FaceArea(m, g);
        m.GetFaceNeighbours(g, nb);
        for (int h : nb)
          if (ValidFace(m, h) && down[h] && regionOf[h] < 0) {
            regionOf[h] = r;
            stack.push_back(h);
          }
      }
      regionArea.push_back(sum);
    }
  }
  auto carries = [&](int g) { return ValidFace(m, g) && down[g] && regionArea[regionOf[g]] > leastArea; };
  PointList existing;
  for (const SupportCandidate& c : supportPoints) existing.push_back(c.topPoint);
  PointList added, addedNormals;
  FillSparseUnderside(m.GetBoundingBox(), carries, reach, existing, added, addedNormals);
  // Feet as the region points get them: the part below when it faces up,
  // else the platform; a point on the platform or too short is no support.
  PointList hits;
  IndexList hitFaces;
  std::vector<double> dist;
  for (std::size_t k = 0; k < added.size(); ++k) {
    const Point3& P = added[k];
    Point3 foot(P.x, P.y, 0.0);
    if (CastVertical(0, P, hits, hitFaces)) {
      DistancesToPoints(P, hits, hitFaces, dist);
      if (!hitFaces.empty()) {
        const int g = hitFaces[0];
        if (static_cast<std::size_t>(g) >= normals.size() || !(normals[g].z > 0.0)) continue;
        foot = hits[0];
      }
    }
    if (P.z <= 0.0 || (P - foot).Length() < std::max(kFootTolerance, minSupportLength)) continue;
    SupportCandidate c;
    c.topPoint = P;
    c.footPoint = foot;
    c.direction = addedNormals[k];
    c.type = 2;
    c.keep = false;
    supportPoints.push_back(c);
  }
}

void SupportArea::FillSparseUnderside(const core::BoundingBox& box, const std::function<bool(int)>& carries,
                                      double reach, const PointList& existing, PointList& added,
                                      PointList& addedNormals) const {
  if (!mesh || !(reach > 0.0) || !std::isfinite(reach)) return;
  const double w = box.max.x - box.min.x, h = box.max.y - box.min.y;
  if (!(w >= 0.0) || !(h >= 0.0) || !std::isfinite(w * h)) return;
  const double step = std::max(std::min(kCoverageStep, reach / 8.0), std::sqrt(w * h / kMaxCoverageSamples));
  const std::size_t nx = static_cast<std::size_t>(w / step) + 2, ny = static_cast<std::size_t>(h / step) + 2;
  // A sample this close to a point brings the whole of its cell within reach.
  const double covered = reach - step;
  if (!(covered > 0.0)) return;
  const auto& faceNormals = mesh->GetFaceNormals();

  // The lowest point of the faces above each sample, if any.
  struct Sample {
    bool on = false;
    Point3 point, normal;
  };
  std::vector<Sample> samples(nx * ny);
  core::ParallelFor(
      ny, 1,
      [&](std::size_t b, std::size_t e) {
        PointList hits;
        IndexList hitFaces;
        for (std::size_t j = b; j < e; ++j)
          for (std::size_t i = 0; i < nx; ++i) {
            const Point3 from(box.min.x + i * step, box.min.y + j * step, box.min.z - 1.0);
            if (!CastVertical(1, from, hits, hitFaces)) continue;
            Sample& s = samples[j * nx + i];
            for (std::size_t k = 0; k < hitFaces.size() && k < hits.size(); ++k) {
              if (!carries(hitFaces[k]) || (s.on && hits[k].z >= s.point.z)) continue;
              s.on = true;
              s.point = hits[k];
              s.normal = faceNormals[hitFaces[k]];
            }
          }
      },
      64);

  auto on = [&](std::size_t i, std::size_t j, long long di, long long dj) {
    const long long x = static_cast<long long>(i) + di, y = static_cast<long long>(j) + dj;
    return x >= 0 && y >= 0 && x < static_cast<long long>(nx) && y < static_cast<long long>(ny) &&
           samples[static_cast<std::size_t>(y) * nx + static_cast<std::size_t>(x)].on;
  };
  // A sample with samples the boundary offset away on all four sides stands
  // that far inside the faces.
  const long long inset = static_cast<long long>(std::ceil(std::max(0.0, boundaryOffset) / step));
  auto inside = [&](std::size_t i, std::size_t j) {
    return on(i, j, 0, 0) && on(i, j, inset, 0) && on(i, j, -inset, 0) && on(i, j, 0, inset) && on(i, j, 0, -inset);
  };

  PointGrid near(covered);
  for (const Point3& p : existing) near.Add(p);
  const long long window = static_cast<long long>(covered / step);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const Sample& s = samples[j * nx + i];
      if (!s.on || near.AnyCloser(s.point)) continue;
      const Sample* best = &s;
      double bestDistance = DBL_MAX;
      for (long long dj = -window; dj <= window; ++dj)
        for (long long di = -window; di <= window; ++di) {
          if (!on(i, j, di, dj)) continue;
          const std::size_t x = static_cast<std::size_t>(static_cast<long long>(i) + di);
          const std::size_t y = static_cast<std::size_t>(static_cast<long long>(j) + dj);
          const Sample& c = samples[y * nx + x];
          const double d = (c.point - s.point).Length();
          if (d < covered && d < bestDistance && inside(x, y)) {
            best = &c;
            bestDistance = d;
          }
        }
      near.Add(best->point);
      added.push_back(best->point);
      addedNormals.push_back(best->normal);
    }
}

}  // namespace printing

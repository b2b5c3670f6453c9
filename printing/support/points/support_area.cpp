// The record itself: construction, the setters that do more than store, the
// per-part mesh binding and the reset between parts.
#include "printing/support/points/support_area.h"

#include "printing/support/points/support_internal.h"

namespace printing {

SupportArea::SupportArea() = default;

SupportArea::~SupportArea() { ClearTrunks(); }

void SupportArea::SetCirclePointCounts(const std::vector<int>& counts) {
  if (&counts != &circlePointCounts) circlePointCounts = counts;
  if (circlePointCounts.empty()) return;
  // Uses concentricCirclesNum as it stands now, so that has to be set first. With 4 circles, {6,
  // 8} becomes {6, 8, 8, 8}; a longer list gives a negative count and keeps its length.
  const int missing = detail::TruncInt(concentricCirclesNum - double(circlePointCounts.size()));
  const int last = circlePointCounts.back();
  for (int i = 0; i < missing; ++i) circlePointCounts.push_back(last);
}

void SupportArea::SetLayerCount(double v) { layerCount = detail::TruncInt(v); }

void SupportArea::SetMaxIterations(double v) { maxIterations = detail::TruncInt(v); }

void SupportArea::SetSpareCount2(double v) { spareCount2 = detail::TruncInt(v); }

void SupportArea::SetMesh(core::Mesh* m) {
  mesh = m;
  const int n = m ? static_cast<int>(m->GetFaceCount()) : 0;
  // Replaces the old bits, so flags of the previous mesh do not carry over; a null mesh leaves the
  // vector empty.
  noSupportFaceFlags.assign(n, false);
  // An index that names no face of this mesh (a stale or foreign face file)
  // is skipped rather than written out of range.
  for (int f : noSupportFaces)
    if (f >= 0 && f < n) noSupportFaceFlags[f] = true;
}

// Keeps the settings, the mesh pointer and the part meshes. The no-support face list is an input
// but goes too, so it has to be set again before the next SetMesh.
void SupportArea::ClearResults() {
  supportPoints.clear();
  while (!lowestPointTrunks.empty()) lowestPointTrunks.pop_back();
  while (!hangingEdgeTrunks.empty()) hangingEdgeTrunks.pop_back();
  while (!suspendedSurfaceTrunks.empty()) suspendedSurfaceTrunks.pop_back();
  while (!enhancementTrunks.empty()) enhancementTrunks.pop_back();
  lowestPoints.clear();
  suspendedRegions.clear();
  boundaryEdges.clear();
  hangingEdges.clear();
  noSupportFaces.clear();
  noSupportFaceFlags.clear();
  boundaryEdgeFlags.clear();
  // The tree belongs to the caller, but its contents are emptied here as well, so it must be
  // filled again before further casts.
  if (rayTree) rayTree->Clear();
  rayTree = nullptr;
}

void SupportArea::ClearTrunks() {
  while (!enhancementTrunks.empty()) enhancementTrunks.pop_back();
  while (!suspendedSurfaceTrunks.empty()) suspendedSurfaceTrunks.pop_back();
  while (!hangingEdgeTrunks.empty()) hangingEdgeTrunks.pop_back();
  while (!lowestPointTrunks.empty()) lowestPointTrunks.pop_back();
  // Swapping with an empty temporary hands over the buffer, which is freed at the end of the
  // statement; popping the elements alone keeps the capacity.
  std::vector<SuspendedSurfaceSupportTrunk>().swap(enhancementTrunks);
  std::vector<SuspendedSurfaceSupportTrunk>().swap(suspendedSurfaceTrunks);
  std::vector<HangingEdgeSupportTrunk>().swap(hangingEdgeTrunks);
  std::vector<SupportTrunk>().swap(lowestPointTrunks);
  std::vector<SupportCandidate>().swap(supportPoints);
}

// Flattens the trunk lists into supportPoints: lowest points, hanging edges, suspended surfaces,
// then enhancement trunks. Candidates are appended to those already there, and the trunk lists are
// emptied at the end, so a second call adds no duplicates.
void SupportArea::MergeSupportClassification() {
  auto add = [this](const Point3& top, const Point3& foot, const Point3& dir, int type, bool keep) {
    SupportCandidate c;
    c.topPoint = top;
    c.footPoint = foot;
    c.direction = dir;
    c.type = type;
    c.keep = keep;
    supportPoints.push_back(c);
  };
  // Enhancement feet and directions exist only for projected points; an
  // unprojected enhancement point (enhancement section off) stands on itself.
  auto addEnhancement = [&](const HangingEdgeSupportTrunk& t, int type) {
    for (std::size_t i = 0; i < t.enhancementPoints.size(); ++i) {
      const Point3& p = t.enhancementPoints[i];
      add(p, i < t.enhancementFeet.size() ? t.enhancementFeet[i] : p,
          i < t.enhancementDirections.size() ? t.enhancementDirections[i] : Point3(0, 0, -1), type,
          false);
    }
  };
  for (const SupportTrunk& t : lowestPointTrunks) {
    add(t.topPoint, t.footPoint, t.direction, t.type, false);
    for (std::size_t i = 0; i < t.enhancementPoints.size(); ++i) {
      const Point3& p = t.enhancementPoints[i];
      add(p, i < t.enhancementFeet.size() ? t.enhancementFeet[i] : p,
          i < t.enhancementDirections.size() ? t.enhancementDirections[i] : Point3(0, 0, -1), 3,
          false);
    }
  }
  // Points without a foot (never projected) cannot stand; they are skipped.
  auto addPoints = [&](const HangingEdgeSupportTrunk& t, const std::vector<bool>* flags) {
    for (std::size_t i = 0; i < t.points.size(); ++i) {
      // The lists are filled in step, so the first gap ends the usable part: 5 points with 3 feet
      // give 3 candidates.
      if (i >= t.feet.size() || i >= t.directions.size()) break;
      add(t.points[i], t.feet[i], t.directions[i], t.type,
          flags && i < flags->size() ? bool((*flags)[i]) : false);
    }
  };
  for (const HangingEdgeSupportTrunk& t : hangingEdgeTrunks) {
    if (t.points.empty()) continue;
    addPoints(t, nullptr);
    addEnhancement(t, 6);
  }
  for (const SuspendedSurfaceSupportTrunk& t : suspendedSurfaceTrunks) {
    // An empty trunk, such as FindSpecialEdgesSequential can append, is passed over together with
    // its enhancement points.
    if (t.points.empty()) continue;
    addPoints(t, &t.pointFlags);
    addEnhancement(t, 7);
  }
  for (const SuspendedSurfaceSupportTrunk& t : enhancementTrunks) {
    if (t.points.empty()) continue;
    addPoints(t, &t.pointFlags);
  }
  while (!lowestPointTrunks.empty()) lowestPointTrunks.pop_back();
  while (!hangingEdgeTrunks.empty()) hangingEdgeTrunks.pop_back();
  while (!suspendedSurfaceTrunks.empty()) suspendedSurfaceTrunks.pop_back();
  while (!enhancementTrunks.empty()) enhancementTrunks.pop_back();
}

void SupportArea::CalculateMaximumNormalDirection(double limitAngle) {
  const double c = std::cos(limitAngle * detail::kPi10 / 180.0);
  const double c2 = c * c;
  const double s2 = 1.0 - c2;
  for (SupportCandidate& cand : supportPoints) {
    Point3& d = cand.direction;
    const double a = std::fabs(std::acos(-d.z) * 180.0 / detail::kPi10);
    if (!(a > std::fabs(limitAngle))) continue;
    const double h2 = d.x * d.x + d.y * d.y;
    // A limit of 0 (s2 = 0) tilts everything straight down instead of dividing by 0.
    const double v = s2 > 0.0 ? std::sqrt(c2 * h2 / s2) : 1.0;
    // v is the vertical part that puts the unchanged horizontal part at the limit angle; dividing
    // both by n restores unit length.
    const double n = std::sqrt(v * v + h2);
    if (s2 <= 0.0) {
      d = Point3(0, 0, -1);
      continue;
    }
    if (n < detail::kTiny) {
      d.z = -v;
      continue;
    }
    d = Point3(d.x / n, d.y / n, -v / n);
  }
}

void SupportArea::FilterHighVertices() {
  std::size_t w = 0;
  for (std::size_t r = 0; r < supportPoints.size(); ++r) {
    const SupportCandidate& c = supportPoints[r];
    if (c.topPoint.z <= 0.0 || c.footPoint.z < 0.0) continue;
    // w never passes r, so compacting in place overwrites no candidate still to be read and keeps
    // the order.
    supportPoints[w++] = c;
  }
  supportPoints.resize(w);
}

}  // namespace printing

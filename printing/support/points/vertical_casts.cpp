// Vertical ray casts against the analysed mesh (ray-cast tree or face column
// grid) and the projections of trunks down onto the part or the platform.
#include <unordered_set>

#include "core/base/logger.h"
#include "core/math/geometry_helpers.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// Round half away from zero (0.49999999999999994 keeps x.5 - ulp from rounding up).
int RoundHalfAway(double v) {
  return detail::TruncInt(v + (v < 0 ? -0.49999999999999994 : 0.49999999999999994));
}

// A linear scan, run once per hit face, so long face lists make the upward searches slower.
bool Contains(const IndexList& list, int f) { return std::find(list.begin(), list.end(), f) != list.end(); }

// Rounding can push the dot product of two unit vectors just past 1 or -1, where std::acos returns
// NaN, so such inputs get the end value instead. A NaN input fails both tests and stays NaN.
double SafeAcosImpl(double x) {
  if (x <= -1.0) return 3.1415926535897;
  if (x >= 1.0) return 0.0;
  return std::acos(x);
}

// Foot of a downward projection from p: the nearest hit when its face looks
// up, the platform below p when nothing is hit; false when the nearest face
// below does not face up.
bool FootBelow(const SupportArea& area, const core::Mesh& m, const Point3& p, Point3& foot) {
  PointList hits;
  IndexList faces;
  std::vector<double> dist;
  if (area.CastVertical(0, p, hits, faces)) {
    // Index 0 is taken below as the nearest hit, which relies on this call leaving hits and faces
    // in matching order, nearest first.
    SupportArea::DistancesToPoints(p, hits, faces, dist);
    const auto& normals = m.GetFaceNormals();
    if (hits.empty() || static_cast<std::size_t>(faces[0]) >= normals.size() || !(normals[faces[0]].z > 0.0))
      return false;
    foot = hits[0];
    return true;
  }
  foot = Point3(p.x, p.y, 0.0);
  return true;
}

template <typename Trunk>
void RemovePointAt(Trunk& t, std::size_t i) {
  t.points.erase(t.points.begin() + static_cast<std::ptrdiff_t>(i));
}
// Overload resolution prefers this non-template version for suspended surface trunks, whose
// pointFlags run parallel to points and must lose the same index. The flag list may be shorter
// than the points, hence the bounds test.
void RemovePointAt(SupportArea::SuspendedSurfaceSupportTrunk& t, std::size_t i) {
  t.points.erase(t.points.begin() + static_cast<std::ptrdiff_t>(i));
  if (i < t.pointFlags.size()) t.pointFlags.erase(t.pointFlags.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

double SafeAcos(double x) { return SafeAcosImpl(x); }

double CornerAngle(const Point3& apex, const Point3& a, const Point3& b) {
  return SafeAcosImpl(detail::UnitOrRaw(a - apex).Dot(detail::UnitOrRaw(b - apex)));
}

// Direction 0 casts down, any other value up. hits[i] and faces[i] belong together, keep the order
// in which the tree reports them, and are empty whenever this returns false.
bool SupportArea::CastVerticalRay(int direction, const Point3& p, PointList& hits, IndexList& faces) const {
  hits.clear();
  faces.clear();
  if (!rayTree || rayTree->Empty()) return false;
  const Point3 dir = direction == 0 ? Point3(0, 0, -1) : Point3(0, 0, 1);
  // Down: hits more than 0.01 below p. Up: hits from 0.001 below p on; the ray
  // starts there with tolerance 0, so that the tree's box test (which looks
  // ahead of the origin only) cannot miss a face just below the start.
  const Point3 origin = direction == 0 ? p : Point3(p.x, p.y, p.z - 0.001);
  const double minT = direction == 0 ? 0.01 : 0.0;
  std::vector<double> ts;
  std::vector<int32_t> fs;
  if (!rayTree->RayCastAll(origin, dir, ts, fs, minT)) return false;
  // The tree reports a face once per leaf it sits in; keep its first report.
  std::unordered_set<int32_t> seen;
  for (std::size_t i = 0; i < ts.size() && i < fs.size(); ++i) {
    if (!seen.insert(fs[i]).second) continue;
    hits.emplace_back(p.x, p.y, origin.z + dir.z * ts[i]);
    faces.push_back(fs[i]);
  }
  return !hits.empty();
}

// Looks up the one grid column nearest to p and filters its stored faces by depth layer, 0.05 per
// layer. Hits therefore lie on the grid node, not at p.x and p.y: with a resolution of 0.2 and
// origin 0, x = 0.5 rounds 2.5 to column 3 and the hit gets x = 0.6.
bool SupportArea::CastVerticalRayGrid(int direction, const Point3& p, PointList& hits, IndexList& faces) const {
  hits.clear();
  faces.clear();
  const double r = supportResolution;
  const int cols = ldni.size[0], rows = ldni.size[1], layers = ldni.size[2];
  if (!(r > 0.0) || cols <= 0 || rows <= 0) return false;
  const int col = RoundHalfAway((p.x - ldni.origin[0]) / r);
  const int row = RoundHalfAway((p.y - ldni.origin[1]) / r);
  if (col < 0 || col >= cols || row < 0 || row >= rows) return false;
  const int layer = RoundHalfAway((p.z - ldni.origin[2]) / 0.05);
  if (direction != 0 ? layer >= layers : layer < 0) return false;
  const std::size_t pixel = static_cast<std::size_t>(row) * cols + col;
  const auto& buf = ldni.gSurfles;
  if (pixel >= buf.counts.size() || pixel >= buf.offsets.size()) return false;
  // Downward hits must lie below the layer of p.z - 0.1, which keeps the surface p rests on from
  // becoming its own foot. With origin 0 and p.z = 1, layer is 20 and below is 18: down accepts
  // layers up to 17 (z = 0.85), up accepts 20 and above.
  const int below = RoundHalfAway((p.z - 0.1 - ldni.origin[2]) / 0.05);
  const core::GSurfle* s = buf.Begin(pixel);
  for (std::uint32_t k = 0; k < buf.counts[pixel]; ++k) {
    const int l = s[k].Depth();
    if (direction != 0 ? l < layer : l >= below) continue;
    hits.emplace_back(ldni.origin[0] + col * r, ldni.origin[1] + row * r, ldni.origin[2] + l * 0.05);
    faces.push_back(static_cast<int>(s[k].triangle));
  }
  return !hits.empty();
}

bool SupportArea::CastVertical(int direction, const Point3& p, PointList& hits, IndexList& faces) const {
  return kdtreeIntersect ? CastVerticalRay(direction, p, hits, faces) : CastVerticalRayGrid(direction, p, hits, faces);
}

namespace {
// Casts up from p, then from points around it, and stops at the first cast that meets a face in
// faceList. Each cast replaces the lists, so hits and faces belong to the last offset tried, and
// true means that this cast hit something, listed or not.
template <typename Cast>
bool SearchUp(const SupportArea& area, double r, int offsets, const Point3& p, PointList& hits, IndexList& faces,
              const IndexList& faceList, Cast cast) {
  const double h = r / 2;
  // Entry 0 is p itself, 1 to 8 the ring at half the resolution, 9 to 16 the ring at the full one,
  // so offsets may be at most 17.
  const double off[17][2] = {{0, 0},  {h, 0},  {-h, 0}, {0, h},  {0, -h}, {h, h},  {-h, h}, {-h, -h}, {h, -h},
                             {r, 0},  {-r, 0}, {0, r},  {0, -r}, {r, r},  {-r, r}, {-r, -r}, {r, -r}};
  std::vector<double> dist;
  for (int i = 0; i < offsets; ++i) {
    const Point3 q(p.x + off[i][0], p.y + off[i][1], p.z);
    if (cast(area, q, hits, faces)) {
      SupportArea::DistancesToPoints(q, hits, faces, dist);
      bool found = false;
      for (int f : faces) found = found || Contains(faceList, f);
      if (found) break;
    }
  }
  return !hits.empty();
}
}  // namespace

// Without search this casts down from p and ignores faceList. With search it looks upwards from up
// to 17 offsets for a listed face. Either way it uses the ray tree, whatever kdtreeIntersect says.
bool SupportArea::ProjectPointDown(bool search, const Point3& p, PointList& hits, IndexList& faces,
                                   const IndexList& faceList) const {
  if (!search) return CastVerticalRay(0, p, hits, faces);
  return SearchUp(*this, supportResolution, 17, p, hits, faces, faceList,
                  [](const SupportArea& a, const Point3& q, PointList& h, IndexList& f) {
                    return a.CastVerticalRay(1, q, h, f);
                  });
}

bool SupportArea::ProjectPointDownGrid(bool search, const Point3& p, PointList& hits, IndexList& faces,
                                       const IndexList& faceList) const {
  if (!search) return CastVerticalRayGrid(0, p, hits, faces);
  return SearchUp(*this, supportResolution, 9, p, hits, faces, faceList,
                  [](const SupportArea& a, const Point3& q, PointList& h, IndexList& f) {
                    return a.CastVerticalRayGrid(1, q, h, f);
                  });
}

// Gives the position in hits of the first listed face above p: faces {7, 3, 9} with the list {9,
// 3} yield 1. An empty list accepts the first hit. On false, index is left untouched, though hits
// and faces may be filled.
bool SupportArea::FindListedFaceAbove(const Point3& p, PointList& hits, IndexList& faces, const IndexList& faceList,
                                      int& index) const {
  if (!CastVertical(1, p, hits, faces)) return false;
  std::vector<double> dist;
  DistancesToPoints(p, hits, faces, dist);
  if (faceList.empty()) {
    index = 0;
    return true;
  }
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (Contains(faceList, faces[i])) {
      index = static_cast<int>(i);
      return true;
    }
  return false;
}

bool SupportArea::ProjectLowestPointTrunk(SupportTrunk& trunk) const {
  if (!mesh) return false;
  const Point3 p = trunk.topPoint;
  Point3 foot;
  if (!FootBelow(*this, *mesh, p, foot)) return false;
  if (!((p - foot).Length() > 0.001)) return false;
  trunk.topPoint = p;
  trunk.footPoint = foot;
  trunk.direction = Point3(0, 0, -1);
  return true;
}

// Rebuilds feet and directions so that index i in both matches points[i], and removes points
// without a usable foot. False means that no point is left, or that there is no mesh.
bool SupportArea::ProjectHangingEdgeTrunk(HangingEdgeSupportTrunk& trunk) const {
  if (!mesh || trunk.points.empty()) return false;
  trunk.feet.clear();
  trunk.directions.clear();
  std::size_t i = 0;
  while (i < trunk.points.size()) {
    const Point3 p = trunk.points[i];
    Point3 foot;
    if (FootBelow(*this, *mesh, p, foot) && (p - foot).Length() > 0.001) {
      trunk.feet.push_back(foot);
      trunk.directions.emplace_back(0, 0, -1);
      ++i;
    } else {
      RemovePointAt(trunk, i);
    }
  }
  return !trunk.points.empty();
}

// With straightDown the points are projected as they are. Otherwise each is first lifted onto the
// face above it, and that face's normal becomes its direction; the foot is still sought vertically
// below.
bool SupportArea::ProjectSuspendedSurfaceTrunk(SuspendedSurfaceSupportTrunk& trunk, bool straightDown) const {
  if (!mesh || trunk.points.empty()) return false;
  trunk.feet.clear();
  trunk.directions.clear();
  // The normal must lie within criticalAngle of straight down: at 60 degrees the limit is 0.5, so
  // n.z = -0.7 passes and -0.4 drops the point.
  const double limit = std::cos(criticalAngle * detail::kPi10 / 180.0);
  const auto& normals = mesh->GetFaceNormals();
  PointList hits;
  IndexList faces;
  std::vector<double> dist;
  std::size_t i = 0;
  while (i < trunk.points.size()) {
    Point3 p = trunk.points[i];
    Point3 dir(0, 0, -1);
    if (!straightDown) {
      if (!CastVertical(1, p, hits, faces)) {
        RemovePointAt(trunk, i);
        continue;
      }
      DistancesToPoints(p, hits, faces, dist);
      const Point3 n = static_cast<std::size_t>(faces[0]) < normals.size() ? normals[faces[0]] : Point3(0, 0, 0);
      if (!(n.z < 0.0 && -n.z > limit)) {
        RemovePointAt(trunk, i);
        continue;
      }
      p = hits[0];
      dir = n;
    }
    Point3 foot;
    if (FootBelow(*this, *mesh, p, foot) && (p - foot).Length() > 0.001) {
      trunk.points[i] = p;
      trunk.feet.push_back(foot);
      trunk.directions.push_back(dir);
      ++i;
    } else {
      RemovePointAt(trunk, i);
    }
  }
  return !trunk.points.empty();
}

// Appends one entry per group to each output, empty ones included, so the new entries stay aligned
// with groups even without a mesh. The outputs are not cleared first.
void SupportArea::CollectRegionLowestVertices(const std::vector<IndexList>& groups, std::vector<PointList>& points,
                                              std::vector<PointList>& directions,
                                              std::vector<IndexList>& vertices) const {
  std::vector<int32_t> nb;
  const auto& labels = mesh ? mesh->GetFaceLabels() : std::vector<int32_t>();
  for (const IndexList& g : groups) {
    PointList pts, dirs;
    IndexList vs;
    if (mesh) {
      for (int v : g) {
        if (v < 0 || v >= mesh->GetVertexCount()) continue;
        const double z = mesh->GetVertex(v).z;
        mesh->GetVertexNeighbours(v, nb);
        bool lowest = true;
        // A neighbour at equal height already disqualifies v, so a flat bottom yields no vertex; a
        // vertex without neighbours counts as lowest.
        for (int n : nb) lowest = lowest && !(z >= mesh->GetVertex(n).z);
        if (!lowest) continue;
        bool excluded = false;
        for (int e : mesh->GetVertexEdges()[v])
          for (int f : mesh->GetEdgeFaces()[e])
            excluded = excluded || (static_cast<std::size_t>(f) < labels.size() && labels[f] == 1);
        if (excluded) continue;
        pts.push_back(mesh->GetVertex(v));
        dirs.emplace_back(0, 0, -1);
        vs.push_back(v);
      }
    }
    points.push_back(std::move(pts));
    directions.push_back(std::move(dirs));
    vertices.push_back(std::move(vs));
  }
}

// Adds a trunk for each group vertex that passes the height, normal and face tests and finds a
// foot. Trunks from earlier calls stay, and a vertex listed in two groups is added twice.
void SupportArea::MarkRegionLowestPoints(const std::vector<IndexList>& groups) {
  if (!mesh) return;
  core::Mesh& m = *mesh;
  const int V = m.GetVertexCount();
  const auto& normals = m.GetFaceNormals();
  PointList vn(V, Point3(0, 0, 0));
  for (std::size_t f = 0; f < m.GetFaceCount() && f < normals.size(); ++f)
    for (int c = 0; c < 3; ++c) {
      const int v = m.GetFaceVertex(f, c);
      // Weighting by corner angle keeps the vertex normal independent of how a flat face is split:
      // two 45 degree corners count as much as one of 90.
      vn[v] += normals[f] * CornerAngle(m.GetCorner(f, c), m.GetCorner(f, (c + 1) % 3), m.GetCorner(f, (c + 2) % 3));
    }
  for (Point3& n : vn) n.Normalize();
  core::Logger::Write("regionsetIndex = " + std::to_string(groups.size()));
  const auto& labels = m.GetFaceLabels();
  const auto& marked = m.GetMarkedFaces();
  std::vector<int32_t> nb, vf;
  for (const IndexList& g : groups)
    for (int v : g) {
      if (v < 0 || v >= V) continue;
      const double z = m.GetVertex(v).z;
      m.GetVertexNeighbours(v, nb);
      bool ok = true;
      for (int n : nb) {
        const double nz = m.GetVertex(n).z;
        ok = ok && std::fabs(z - nz) >= heightTolerance && z < nz;
      }
      if (!ok) continue;
      m.GetVertexFaces(v, vf);
      // The bottom of a pit is also lower than its neighbours, but its normal points up and it
      // rests on material below.
      bool excluded = vn[v].z > 0.0;
      for (int f : vf)
        excluded = excluded || (static_cast<std::size_t>(f) < labels.size() && labels[f] == 1) || detail::FlagAt(marked, f);
      if (excluded) continue;
      SupportTrunk t;
      t.topPoint = m.GetVertex(v);
      t.faces.assign(vf.begin(), vf.end());
      if (!ProjectLowestPointTrunk(t)) continue;
      if (bLowestPointEnhancement) {
        CollectFacesWithinRadius(t.topPoint, t.faces, t.enhancementFaces);
        core::BoundingBox box = m.GetBoundingBox();
        SampleBoundaryPoints(box, PointList{t.topPoint}, t.enhancementFaces, t.enhancementPoints, 0.0, nullptr);
      }
      lowestPointTrunks.push_back(t);
    }
}

}  // namespace printing

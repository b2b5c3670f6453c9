/*
 * Turns pairs of an upper and a lower point into support struts, each a slanted tip section, a
 * bend and a vertical column, described as a stack of rings and stitched into triangles.
 * MeshDownwardSupports sends the accepted pairs to BuildBody, which makes the rings, shrinks the
 * body while the part is in its way, relocates the column if it is still blocked, and emits the
 * result. Bodies already placed are obstacles for later ones, so input order affects the outcome.
 * A body's levels, rings and ringList describe the same geometry and must change together.
 */
#include "printing/support/base/support_body_mesher.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>

#include "core/io/stl_file_handler.h"

namespace printing {
namespace {

constexpr double kPi = 3.141592654;
constexpr double kSqrt10 = 3.1622776601683795;
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
const BodyPoint kDown(0.0, 0.0, -1.0);
constexpr int kMaxSegments = 1 << 12;

double Rad(double deg) { return deg * kPi / 180.0; }

// A vector shorter than kTiny comes back unchanged, so a zero segment gives a zero direction
// rather than NaN.
BodyPoint Unit(const BodyPoint& v) {
  const double len = v.Length();
  return len < kTiny ? v : v / len;
}

BodyPoint Mid(const BodyPoint& a, const BodyPoint& b) { return (a + b) * 0.5; }

// Scales a ring about its centre (all three coordinates).
BodyRing ScaledAbout(const BodyRing& ring, const BodyPoint& c, double s) {
  BodyRing out(ring);
  for (BodyPoint& p : out) p = c + (p - c) * s;
  return out;
}

}  // namespace

void SupportBody::UpdateBox() {
  // Start from the widest range so that a body lying wholly below zero on an
  // axis gets its true maximum.
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
  double hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (const BodyRing& ring : ringList)
    for (const BodyPoint& p : ring)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
  for (int a = 0; a < 3; ++a) {
    box[2 * a] = static_cast<float>(lo[a]);
    box[2 * a + 1] = static_cast<float>(hi[a]);
  }
}

// One box's lower end must lie within the other's range on each axis. Boxes that only touch count
// as overlapping, such as [0, 1] and [1, 2].
bool BoxesOverlap(const std::array<float, 6>& a, const std::array<float, 6>& b) {
  for (int k = 0; k < 3; ++k) {
    const float amin = a[2 * k], amax = a[2 * k + 1], bmin = b[2 * k], bmax = b[2 * k + 1];
    const bool ok = (amin >= bmin && amin <= bmax) || (bmin >= amin && bmin <= amax);
    if (!ok) return false;
  }
  return true;
}

// Sorts an index list so that faces follow their distances, then keeps one entry per distinct
// distance. The stable sort lets the first of equal hits win: distances 3, 1, 3 with faces 7, 8, 9
// become 1, 3 with 8, 7. A distance without a face gets -1.
void SortHits(std::vector<double>& distances, std::vector<int32_t>& faces) {
  std::vector<std::size_t> order(distances.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return distances[a] < distances[b]; });
  std::vector<double> d;
  std::vector<int32_t> f;
  for (std::size_t i : order) {
    if (!d.empty() && distances[i] == d.back()) continue;
    d.push_back(distances[i]);
    f.push_back(i < faces.size() ? faces[i] : -1);
  }
  distances.swap(d);
  faces.swap(f);
}

// Turns the rings about centre by the rotation that takes straight down to dir, then adds offset.
// dir is normalised in place, and EmitBody relies on that when it multiplies body.direction by a
// length.
void RotateRingsToDirection(BodyRingList& rings, const BodyPoint& centre, BodyPoint& dir,
                            const BodyPoint& offset) {
  if (dir.Length() >= kTiny) dir = dir / dir.Length();
  // The angle from (0, 0, -1) to dir has cosine -dir.z; the clamp keeps a rounding excess over 1
  // from making acos return NaN. The axis is down x dir = (dir.y, -dir.x, 0), which vanishes for a
  // dir straight down, where the angle is 0 and the points keep their places.
  const double theta = std::acos(std::max(-1.0, std::min(1.0, -dir.z)));
  BodyPoint k(dir.y, -dir.x, 0.0);
  if (k.Length() >= kTiny) k = k / k.Length();
  const double c = std::cos(theta), s = std::sin(theta), t = 1.0 - c;
  for (BodyRing& ring : rings)
    for (BodyPoint& pt : ring) {
      const BodyPoint p = pt - centre;
      // Rodrigues: c p + s (k x p) + t k (k . p)
      const BodyPoint r = p * c + k.Cross(p) * s + k * (t * k.Dot(p));
      pt = r + offset + centre;
    }
}

void MakePerpendicularCircle(const BodyPoint& c, BodyPoint& n, double r,
                             std::vector<BodyPoint>& points) {
  if (n.Length() >= kTiny) n = n / n.Length();
  // Two unit vectors spanning the plane perpendicular to n.
  BodyPoint e1, e2;
  // With n.y == 0 a perpendicular can be written down directly: n along (3, 0, 4) gives e1 = (1,
  // 0, -0.75) * 0.8 = (0.8, 0, -0.6), whose dot product with n is zero.
  if (n.y == 0.0 && n.z != 0.0) {
    e2 = BodyPoint(0, 1, 0);
    e1 = BodyPoint(1, 0, -n.x / n.z) * (std::fabs(n.z) / std::sqrt(n.x * n.x + n.z * n.z));
  } else if (n.y == 0.0) {
    e1 = BodyPoint(0, 0, 1);
    e2 = BodyPoint(0, 1, 0);
  } else {
    e1 = Unit(n.Cross(BodyPoint(0, 0, 1)));
    e2 = Unit(n.Cross(e1));
  }
  for (int i = 0; i < 12; ++i) {
    const double a = Rad(i * 30.0);
    points.push_back(c + e1 * (r * std::sin(a)) + e2 * (r * std::cos(a)));
  }
  std::reverse(points.begin(), points.end());
}

// Thresholds and diameters are each sorted on their own, so they pair up by rank and not by the
// order passed in.
void SupportBodyMesher::SetHeightSteps(const std::vector<double>& v) {
  p_.lengthThresholds = v;
  std::sort(p_.lengthThresholds.begin(), p_.lengthThresholds.end());
}

void SupportBodyMesher::SetStepDiameters(const std::vector<double>& v) {
  p_.lengthScales = v;
  std::sort(p_.lengthScales.begin(), p_.lengthScales.end());
}

// Kind 1 needs 12 because its cross section has 12 corners, and MeshTube adds a foot only when
// segmentCount equals the ring size. Kinds other than 0, 1 and 2 leave segmentCount as it was.
void SupportBodyMesher::SetKind(int k) {
  p_.mode = k;
  if (k == 0) p_.segmentCount = 8;
  if (k == 1 || k == 2) p_.segmentCount = 12;
}

// Takes the diameter of the first threshold not below the height difference. With thresholds 10,
// 20 and diameters 1, 2, 3, a height of 15 gives 2, and 25 falls through to the last diameter, 3.
// Without diameters the result is 0.
double SupportBodyMesher::DiameterForHeight(double a, double b, double* out) const {
  const double h = std::fabs(a - b);
  const std::vector<double>& steps = p_.lengthThresholds;
  const std::vector<double>& dias = p_.lengthScales;
  double d = dias.empty() ? 0.0 : dias.back();
  for (std::size_t i = 0; i < steps.size() && i < dias.size(); ++i)
    if (steps[i] >= h) {
      d = dias[i];
      break;
    }
  if (out) *out = d;
  return d;
}

// ---------------------------------------------------------------- debug dumps

void SupportBodyMesher::DumpPoints(const std::string& name, const BodyRing& points) const {
  if (!p_.debugDump) return;
  DumpRings(name, BodyRingList{points});
}

void SupportBodyMesher::DumpRings(const std::string& name, const BodyRingList& rings) const {
  if (!p_.debugDump) return;
  core::Mesh m;
  for (const BodyRing& r : rings)
    for (const BodyPoint& p : r) {
      const int32_t i = m.GetVertexCount();
      m.AddVertex(p);
      // STL holds only triangles, so a point is written as a degenerate one with all corners on
      // it.
      m.AddFace(i, i, i);
    }
  DumpMesh(name, m);
}

void SupportBodyMesher::DumpMesh(const std::string& name, const core::Mesh& mesh) const {
  if (!p_.debugDump) return;
  core::STLFileHandler stl;
  stl.Write((std::filesystem::path(debugDir_) / (name + ".stl")).wstring(), mesh);
}

void SupportBodyMesher::DumpMeshWithoutFaces(const std::string& name, core::Mesh& mesh,
                                             std::vector<int32_t> faces) const {
  if (!p_.debugDump) return;
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  mesh.RemoveFaces(faces, false);
  DumpMesh(name, mesh);
}

// ---------------------------------------------------------------- rings

void SupportBodyMesher::AppendSectionRing(const BodyPoint& c, BodyRingList& ringList,
                                          double D) const {
  BodyRing ring;
  if (p_.mode == 1) {
    // The cross has arms of width w reaching 1.5 w from the centre. Its outer corners (w/2, 3w/2)
    // lie at w * sqrt(10) / 2, so w = D / sqrt(10) puts them on the circle of diameter D; D =
    // 3.162 gives w = 1. A positive fixedDiameter is used as w directly.
    const double w = p_.fixedDiameter > 0.0 ? p_.fixedDiameter : D / kSqrt10;
    const double e = w / 2.0, a = 1.5 * w;
    // Counter-clockwise seen from above, like the circle below, as MeshTube's winding requires.
    // EmitBody also relies on the order: points 0, 1 and 6, 7 are the two ends of the arm along y.
    const double xy[12][2] = {{e, a},   {-e, a},  {-e, e}, {-a, e}, {-a, -e}, {-e, -e},
                              {-e, -a}, {e, -a},  {e, -e}, {a, -e}, {a, e},   {e, e}};
    for (const auto& q : xy) ring.emplace_back(c.x + q[0], c.y + q[1], c.z);
  } else {
    for (int i = 0; i < p_.segmentCount; ++i) {
      const double ang = Rad(i * 360.0 / p_.segmentCount);
      ring.emplace_back(c.x + D / 2.0 * std::cos(ang), c.y + D / 2.0 * std::sin(ang), c.z);
    }
  }
  ringList.push_back(std::move(ring));
}

void SupportBodyMesher::MakeSectionRing(const BodyPoint& centre, BodyRing& ring,
                                        BodyRingList& ringList, double D) const {
  SupportBodyMesher plain(*this);
  if (p_.mode == 1) plain.p_.fixedDiameter = -1.0;  // width always D / sqrt(10) here
  plain.AppendSectionRing(centre, ringList, D);
  ring = ringList.back();
}

// Stacks the rings from top to bottom. The levels are both input and output: they come back turned
// about level1 together with their rings, and L is moved to lie under the turned level2.
void SupportBodyMesher::MakeBodyRings(BodyPoint& level0, BodyPoint& level1, BodyPoint& level2,
                                      BodyPoint& level4, BodyPoint& L, double D_up,
                                      double& D_low, BodyPoint& dir, BodyRingList& rings) const {
  rings.clear();
  D_low = DiameterForHeight(level1.z, L.z);
  AppendSectionRing(level0, rings, D_up);
  AppendSectionRing(level1, rings, D_up);
  AppendSectionRing(level2, rings, D_low);
  RotateRingsToDirection(rings, level1, dir);
  BodyRingList levels{{level0, level1, level2}};
  RotateRingsToDirection(levels, level1, dir);
  level0 = levels[0][0];
  level1 = levels[0][1];
  level2 = levels[0][2];
  // level2 gets a second, horizontal ring: the first is tilted with the tip section, while the
  // column needs a level start.
  AppendSectionRing(level2, rings, D_low);
  L.x = level2.x;
  L.y = level2.y;
  // An L on the platform (z = 0) stays there. Otherwise the end is found again by casting down
  // from the new level2, since the sideways shift may put a different surface, or none, below it.
  if (L.z != 0.0) {
    bool hit = false;
    const double d = NearestHit(p_.rayTree, level2, kDown, 0.0, hit);
    L.z = hit ? std::max(0.0, level2.z - d) : 0.0;
  }
  level4 = Mid(level2, L);
  // Rings closer than 0.001 are left out, so the list can end short of six, which BuildBody
  // rejects.
  if ((level4 - level2).Length() >= 0.001) {
    AppendSectionRing(level4, rings, D_low);
    if ((L - level4).Length() >= 0.001) AppendSectionRing(L, rings, D_low);
  }
}

// Like MakeBodyRings, but level4, L and D_low are taken as given, with no ray cast. With
// useTipPoint the tilted ring at level2 is replaced by a horizontal one rather than followed by
// it, so the list holds at most five rings.
void SupportBodyMesher::MakeBodyRingsFixed(BodyPoint& level0, BodyPoint& level1,
                                           BodyPoint& level2, const BodyPoint& level4,
                                           const BodyPoint& L, double D_up, double D_low,
                                           BodyPoint& dir, BodyRing& ring0, BodyRing& ring1,
                                           BodyRing& ring2, BodyRing& ring4, BodyRing& ring5,
                                           BodyRingList& rings) const {
  rings.clear();
  MakeSectionRing(level0, ring0, rings, D_up);
  MakeSectionRing(level1, ring1, rings, D_up);
  MakeSectionRing(level2, ring2, rings, D_low);
  RotateRingsToDirection(rings, level1, dir);
  BodyRingList levels{{level0, level1, level2}};
  RotateRingsToDirection(levels, level1, dir);
  level0 = levels[0][0];
  level1 = levels[0][1];
  level2 = levels[0][2];
  if (p_.useTipPoint) {
    BodyRingList flat;
    MakeSectionRing(level2, ring2, flat, D_low);
    rings[2] = ring2;
  }
  if ((level4 - level2).Length() >= 0.001) {
    MakeSectionRing(level4, ring4, rings, D_low);
    if ((L - level4).Length() >= 0.001) MakeSectionRing(L, ring5, rings, D_low);
  }
}

// ---------------------------------------------------------------- tubes

void SupportBodyMesher::MeshTube(core::Mesh& mesh, const BodyRingList& ringList,
                                 int32_t& counter, bool withFoot, double D) const {
  // Stitches neighbouring rings into a tube and closes both ends with fans. Rings must run from
  // top to bottom, counter-clockwise seen from above, for the faces to point outwards. counter
  // must equal the mesh's vertex count on entry, because each triangle adds three vertices of its
  // own and indexes them from counter.
  BodyRingList rings(ringList);
  if (rings.empty() || rings.front().empty()) return;
  // A last ring off the platform gets one more ring, of diameter D and heightMargin lower, so that
  // the strut runs on past its end level.
  if (withFoot && rings.back().front().z != 0.0) {
    BodyPoint c(0, 0, 0);
    for (const BodyPoint& p : rings.back()) c += p;
    c = c / static_cast<double>(rings.back().size());
    BodyRing foot;
    for (int i = 0; i < p_.segmentCount; ++i) {
      const double ang = Rad(i * 360.0 / p_.segmentCount);
      foot.emplace_back(c.x + D / 2.0 * std::cos(ang), c.y + D / 2.0 * std::sin(ang),
                        c.z - p_.heightMargin);
    }
    // A foot of another size than the rings cannot be stitched.
    if (foot.size() == rings.back().size()) rings.push_back(std::move(foot));
  }
  const std::size_t n = rings.front().size(), m = rings.size();
  for (const BodyRing& r : rings)
    if (r.size() != n) return;  // unequal rings cannot form a closed tube
  auto tri = [&](const BodyPoint& a, const BodyPoint& b, const BodyPoint& c, bool reversed) {
    mesh.AddVertex(a);
    mesh.AddVertex(b);
    mesh.AddVertex(c);
    if (reversed)
      mesh.AddFace(counter + 2, counter + 1, counter);
    else
      mesh.AddFace(counter, counter + 1, counter + 2);
    counter += 3;
  };
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t d = (c + 1) % n;
    for (std::size_t j = 0; j + 1 < m; ++j) tri(rings[j][c], rings[j][d], rings[j + 1][d], true);
    for (std::size_t k = 1; k < m; ++k) tri(rings[k][d], rings[k][c], rings[k - 1][c], true);
  }
  BodyPoint top(0, 0, 0), bottom(0, 0, 0);
  for (std::size_t i = 0; i < n; ++i) {
    top += rings.front()[i];
    bottom += rings.back()[i];
  }
  top = top / static_cast<double>(n);
  bottom = bottom / static_cast<double>(n);
  for (std::size_t j = 0; j < n; ++j)
    tri(rings.front()[j], rings.front()[(j + 1) % n], top, false);
  for (std::size_t j = 0; j < n; ++j)
    tri(rings.back()[j], rings.back()[(j + 1) % n], bottom, true);
}

void SupportBodyMesher::MeshTubeWithFoot(core::Mesh& mesh, const BodyRingList& ringList,
                                         int32_t& counter, double D) const {
  MeshTube(mesh, ringList, counter, true, D);
}

void SupportBodyMesher::MeshTubeWithTipFoot(core::Mesh& mesh, const BodyRingList& ringList,
                                            int32_t& counter) const {
  MeshTube(mesh, ringList, counter, true, p_.topRadius);
}

void SupportBodyMesher::MeshBodyRings(core::Mesh& mesh, const BodyRingList& ringList,
                                      int32_t& counter, double D) const {
  // Splits the stack into tip section and column, each a closed tube. EmitBody has already removed
  // the first ring in modes 1 and 2, so two rings form the tip section there and three in other
  // modes. A stack of m rings or fewer is not meshed at all.
  const std::size_t m = (p_.mode == 1 || p_.mode == 2) ? 2 : 3;
  if (ringList.size() <= m) return;
  MeshTube(mesh, BodyRingList(ringList.begin(), ringList.begin() + m), counter, false, D);
  MeshTube(mesh, BodyRingList(ringList.begin() + m, ringList.end()), counter, true, D);
}

// Call this after changing ringList: Collides tests against the stored mesh, which does not follow
// the rings by itself.
void SupportBodyMesher::RemeshBody(SupportBody& body) const {
  body.mesh.Clear();
  int32_t counter = 0;
  MeshBodyRings(body.mesh, body.ringList, counter, body.tipDiameter);
}

// ---------------------------------------------------------------- tip, knee, output

BodyRingList SupportBodyMesher::SphereRings(const BodyPoint& centre, double R, int sTop,
                                            int sBottom) const {
  BodyRing equator;
  for (int i = 0; i < p_.segmentCount; ++i) {
    const double ang = Rad(i * 360.0 / p_.segmentCount);
    equator.emplace_back(centre.x + R * std::cos(ang), centre.y + R * std::sin(ang), centre.z);
  }
  DumpPoints("SpherePoint", equator);
  BodyRingList rings;
  // s is the latitude in steps of 15 degrees, descending as MeshTube expects. 6 to -6 gives 13
  // rings that close at the poles; 5 to -5 gives 11, with small flat ends at 75 degrees. With R =
  // 2, s = 2 makes a ring of radius 1.73 lying 1 above the centre.
  for (int s = sTop; s >= sBottom; --s) {
    const double phi = Rad(15.0 * s);
    BodyRing ring;
    for (const BodyPoint& p : equator) {
      const BodyPoint u = Unit(p - centre);
      const double rc = R * std::cos(phi);
      ring.push_back(centre + BodyPoint(rc * u.x, rc * u.y, R * std::sin(phi) + u.z * rc));
    }
    rings.push_back(std::move(ring));
  }
  return rings;
}

// Writes the strut as separate closed pieces, not one joined surface. It changes the body it is
// given, dropping the first ring in modes 1 and 2, so it must run only once per body.
void SupportBodyMesher::EmitBody(core::Mesh& outMesh, SupportBody& body, int32_t& counter) {
  if (p_.mode == 2 && !body.ringList.empty()) {
    body.ringList.erase(body.ringList.begin());
    BodyRingList sphere = SphereRings(body.levels[1], p_.ringDiameter / 2.0, 6, -6);
    // Placing the ball's centre h above levels[1] puts its top at topRise, the height of level 0:
    // topRise 3 and ringDiameter 2 give h = 2 and a top at 2 + 1 = 3. The ball is raised along z
    // first, then turned with the tip.
    const double h = p_.topRise - p_.ringDiameter / 2.0;
    for (BodyRing& r : sphere)
      for (BodyPoint& p : r) p.z += h;
    RotateRingsToDirection(sphere, body.levels[1], direction_);
    if (!body.ringList.empty()) DumpPoints("topologicalPointSet0", body.ringList.front());
    DumpRings("SpherePointList", sphere);
    MeshTube(outMesh, sphere, counter, false, body.tipDiameter);
    // Moving against the direction brings the first remaining ring up to the ball's centre, so the
    // tube starts inside the ball.
    body.levels[1] -= body.direction * h;
    if (!body.ringList.empty())
      for (BodyPoint& p : body.ringList.front()) p -= body.direction * h;
  } else if (p_.mode == 1 && body.ringList.size() >= 2 && body.ringList[0].size() >= 8) {
    const BodyRing& r0 = body.ringList[0];
    const BodyRing& r1 = body.ringList[1];
    // The blade is a wedge: its top collapses to the line between the middles of the arm's two
    // ends, and its base is the arm's full rectangle. The top points are doubled because MeshTube
    // needs rings of equal size.
    const BodyPoint m01 = Mid(r0[0], r0[1]), m67 = Mid(r0[6], r0[7]);
    BodyRingList blade{{m01, m01, m67, m67}, {r1[0], r1[1], r1[6], r1[7]}};
    body.ringList.erase(body.ringList.begin());
    DumpRings("SlottedPointList", blade);
    MeshTube(outMesh, blade, counter, false, body.tipDiameter);
  }
  // A tip pointing straight down makes no bend, so the ball there is skipped.
  if ((body.direction + BodyPoint(0, 0, 1)).Length() > 0.001) {
    BodyRingList knee =
        SphereRings(body.levels[3], p_.diameterScale * body.diameters[3] / 2.0, 5, -5);
    DumpRings("SpherePointList2", knee);
    MeshTube(outMesh, knee, counter, false, body.tipDiameter);
  }
  MeshBodyRings(outMesh, body.ringList, counter, body.tipDiameter);
  DumpRings("SpherePointList2", body.ringList);
}

// ---------------------------------------------------------------- tests

double SupportBodyMesher::NearestHit(const core::MeshRayTree* tree, const BodyPoint& o,
                                     const BodyPoint& d, double tol, bool& hit) const {
  // No tree, an empty tree and a miss all give hit = false and 0.0, so hit must be checked before
  // the distance is used. Callers pass unit directions and compare the result with segment
  // lengths.
  hit = false;
  if (tree == nullptr || tree->Empty()) return 0.0;
  std::vector<double> dist;
  std::vector<int32_t> faces;
  if (!tree->RayCastAll(o, d, dist, faces, tol) || dist.empty()) return 0.0;
  hit = true;
  return *std::min_element(dist.begin(), dist.end());
}

// An edge, including the one from the last point back to the first, is blocked when its nearest
// hit comes before its far end. An empty ring is never blocked.
bool SupportBodyMesher::LoopBlocked(const core::MeshRayTree& tree, const BodyRing& loop) const {
  const std::size_t n = loop.size();
  for (std::size_t j = 0; j < n; ++j) {
    const BodyPoint seg = loop[(j + 1) % n] - loop[j];
    bool hit = false;
    const double d = NearestHit(&tree, loop[j], Unit(seg), 0.0, hit);
    if (hit && seg.Length() > d) return true;
  }
  return false;
}

// Kind 3 tests the tip section between rings 1 and 2, kind 4 the column through rings 3, 4 and 5;
// other kinds report no obstruction. Rays along the walls are backed by LoopBlocked around the
// rings, which can catch geometry lying between two wall rays.
bool SupportBodyMesher::IsObstructed(SupportBody& body, int kind) const {
  const core::MeshRayTree* tree = p_.rayTree;
  if (tree == nullptr || tree->Empty()) return false;
  bool hit = false;
  const BodyRing* R = body.rings.data();
  const auto& lv = body.levels;
  if (kind == 3) {
    const double l = p_.lengthCap;
    if (R[1].empty()) return false;
    const BodyPoint axis = Unit(lv[2] - lv[1]);
    BodyRing A;
    for (std::size_t i = 0; i < R[1].size() && i < R[2].size(); ++i) {
      const double S = (R[2][i] - R[1][i]).Length(), C = (R[2][i] - lv[1]).Length();
      double d = NearestHit(tree, R[1][i], Unit(R[2][i] - R[1][i]), 0.001, hit);
      // The first stretch below ring 1 is exempt, as the strut begins close to the part there.
      // With S = 4 and lengthCap 1 it is min(1.2, 1) = 1 long, so a hit counts only between 1 and
      // 4.
      if (hit && std::min(0.3 * S, l) < d && d < S) return true;
      d = NearestHit(tree, R[1][i], Unit(R[2][i] - lv[1]), 0.001, hit);
      if (hit && std::min(0.3 * C, l) < d && d < C) return true;
      A.push_back(R[1][i] + axis * std::min(0.3 * S, l));
    }
    return LoopBlocked(*tree, A) || LoopBlocked(*tree, R[2]);
  }
  if (kind == 4) {
    const double l = p_.valueA;
    for (std::size_t j = 0; j < R[3].size() && j < R[4].size(); ++j) {
      const double S = (R[4][j] - R[3][j]).Length(), C = (R[4][j] - lv[3]).Length();
      double d = NearestHit(tree, R[3][j], Unit(R[4][j] - R[3][j]), 0.001, hit);
      if (hit && d < S) return true;
      d = NearestHit(tree, R[3][j], Unit(R[4][j] - lv[3]), 0.001, hit);
      if (hit && d < C) return true;
    }
    for (std::size_t j = 0; j < R[4].size() && j < R[5].size(); ++j) {
      const double S = (R[5][j] - R[4][j]).Length(), C = (R[5][j] - lv[4]).Length();
      double d = NearestHit(tree, R[4][j], Unit(R[5][j] - R[4][j]), 0.01, hit);
      // The column may stand on the part, so its last stretch is exempt: with S = 10 and valueA 2,
      // min(3, 2) = 2, and only hits nearer than 8 block it.
      if (hit && d < S - std::min(0.3 * S, l)) return true;
      d = NearestHit(tree, R[4][j], Unit(R[5][j] - lv[4]), 0.01, hit);
      if (hit && d < C - std::min(0.3 * C, l)) return true;
    }
    const BodyPoint axis = Unit(lv[5] - lv[3]);
    BodyRing B;
    for (std::size_t j = 0; j < R[5].size() && j < R[3].size(); ++j)
      B.push_back(R[5][j] - axis * std::min(0.3 * (R[5][j] - R[3][j]).Length(), l));
    return LoopBlocked(*tree, R[3]) || LoopBlocked(*tree, B);
  }
  return false;
}

bool SupportBodyMesher::Collides(SupportBody& body, SupportBody& other, int kind) const {
  body.UpdateBox();
  other.UpdateBox();
  if (!BoxesOverlap(body.box, other.box)) return false;
  BodyRing U, W;
  if (kind == 3) {
    U = body.rings[1];
    W = body.rings[2];
  } else if (kind == 4) {
    U = body.rings[3];
    W = body.rings[5].empty() ? body.rings[4] : body.rings[5];
  }
  bool collided = false;
  if (other.mesh.GetFaceCount() > 0 && !U.empty()) {
    core::MeshRayTree tree;
    tree.Build(other.mesh);
    for (std::size_t j = 0; j < U.size() && j < W.size() && !collided; ++j) {
      bool hit = false;
      const BodyPoint seg = W[j] - U[j];
      const double d = NearestHit(&tree, U[j], Unit(seg), 0.0, hit);
      if (hit && seg.Length() > d) collided = true;
    }
    if (!collided) collided = LoopBlocked(tree, U) || LoopBlocked(tree, W);
    tree.Clear();
  }
  if (collided) return true;
  if (kind == 4 && !p_.useTipPoint) {
    const BodyPoint a = body.levels[5], b = other.levels[5];
    const double horiz = std::hypot(a.x - b.x, a.y - b.y);
    // Straight columns also keep a gap: their centres must be at least the sum of both diameters
    // apart. Two feet of diameter 2 need 4, which leaves 2 between the rims.
    return other.diameters[5] + body.diameters[5] > horiz;
  }
  return false;
}

// ---------------------------------------------------------------- relocation

int SupportBodyMesher::RelocateSegment(SupportBody& body, std::vector<SupportBody>& bodies,
                                       int kind) {
  // Moves the lower end (level ib) of one section while the upper end (ia) stays. Returns 0 when
  // the section now ends at a free point, 2 when it lands on the part, and 1 when no candidate
  // fits, with body left as it was.
  int ia, ib;
  switch (kind) {
    case 2: ia = 0; ib = 1; break;
    case 3: ia = 1; ib = 2; break;
    case 4: ia = 3; ib = 4; break;
    case 5: ia = 4; ib = 5; break;
    default: return 1;
  }
  const BodyPoint A = body.levels[ia], B = body.levels[ib];
  const BodyRing R = body.rings[ia];
  const double D = body.diameters[ib];
  const double h = std::fabs(A.z - B.z);
  const int n = p_.segmentCount;
  BodyRingList candRings;
  for (double tilt : {p_.firstRingAngle, p_.secondRingAngle}) {
    // The radius sets the slope: h = 10 and a tilt of 45 degrees give r = 10. The point then
    // slides along its line from A to the distance adjacentPointDistance, so a distance of 5 turns
    // the offset (10, 0, -10) into about (3.54, 0, -3.54).
    const double r = h * std::tan(Rad(tilt));
    BodyRing ring;
    for (int j = 0; j < n; ++j) {
      const double ang = Rad(j * 360.0 / n);
      BodyPoint q(B.x + r * std::cos(ang), B.y + r * std::sin(ang), B.z);
      const double g = (q - A).Length();
      if (std::fabs(g - p_.adjacentPointDistance) >= 0.001)
        q = A + (q - A) * (p_.adjacentPointDistance * (g < kTiny ? 1.0 : 1.0 / g));
      if (q.z < 0.0) q = q + Unit(q - A) * q.z;
      ring.push_back(q);
    }
    candRings.push_back(std::move(ring));
  }
  DumpRings("ConcentricAdjPointAroundCircleCenter", candRings);
  std::vector<BodyPoint> landing, freeList;
  for (const BodyRing& ring : candRings)
    for (const BodyPoint& q : ring) {
      const double g = (q - A).Length();
      bool hit = false;
      const double w = NearestHit(p_.rayTree, A, Unit(q - A), 0.0, hit);
      if (hit) {
        // A hit from 30% to 100% of the way becomes a landing point: for g = 10, one at 7 does. A
        // nearer hit, say at 2, drops the candidate altogether, and a ray without a hit leaves the
        // point free.
        if (0.3 * g <= w && w <= g) landing.push_back(A + Unit(q - A) * w);
      } else {
        freeList.push_back(q);
      }
    }
  const std::size_t nLanding = landing.size();
  // Landing points come first, so resting on the part is preferred to going on from a free point.
  std::vector<BodyPoint> cands(landing);
  cands.insert(cands.end(), freeList.begin(), freeList.end());
  if (cands.empty()) return 1;
  const SupportBody saved(body);
  for (std::size_t ci = 0; ci < cands.size(); ++ci) {
    const BodyPoint V = cands[ci];
    const bool isLanding = ci < nLanding;
    if (V.x == 0.0 && V.y == 0.0 && V.z == 0.0) continue;
    BodyRing trial;
    for (int j = 0; j < n; ++j) {
      const double ang = Rad(j * 360.0 / n);
      trial.emplace_back(V.x + D / 2.0 * std::cos(ang), V.y + D / 2.0 * std::sin(ang), V.z);
    }
    DumpPoints("CircularCenterCircularCenter", trial);
    bool failed = false;
    for (std::size_t j = 0; j < R.size() && j < trial.size() && !failed; ++j) {
      const BodyPoint seg = trial[j] - R[j];
      const double G = seg.Length();
      bool hit = false;
      const double d = NearestHit(p_.rayTree, R[j], Unit(seg), 0.0, hit);
      const double lower = kind == 3 ? 0.2 * G : 0.0;
      // A landing segment ends on the part, so hits in its last 20% are expected. For G = 10 only
      // hits nearer than 8 reject it, while a free candidate of kind 4 is rejected by hits up to
      // 10.
      const double upper = (kind == 5 || isLanding) ? 0.8 * G : G;
      if (hit && lower < d && d < upper) failed = true;
    }
    if (failed) continue;
    const BodyPoint delta = V - B;
    auto moveRing = [&](int i, const BodyPoint& by) {
      for (BodyPoint& p : body.rings[i]) p += by;
      if (static_cast<std::size_t>(i) < body.ringList.size()) body.ringList[i] = body.rings[i];
    };
    body.levels[ib] = V;
    moveRing(ib, delta);
    if (kind == 3 && isLanding) {
      for (int i = 3; i < 6; ++i) {
        body.levels[i] = body.levels[2];
        body.rings[i].clear();
      }
      body.ringList.resize(body.ringList.size() >= 3 ? body.ringList.size() - 3 : 0);
    } else if (kind == 4) {
      if (isLanding) {
        if (body.levels[4].z < 0.0) {
          body.levels[4].z = 0.0;
          for (BodyPoint& p : body.rings[4]) p.z = 0.0;
          if (body.ringList.size() > 4) body.ringList[4] = body.rings[4];
        }
        // The column now ends at level 4. The empty ring 5 tells Collides to take ring 4 as the
        // lower end, and the shorter ringList makes MeshBodyRings stop there too.
        body.levels[5] = body.levels[4];
        body.rings[5].clear();
        if (!body.ringList.empty()) body.ringList.pop_back();
      } else {
        const BodyPoint old5 = body.levels[5];
        bool hit = false;
        const double d = NearestHit(p_.rayTree, body.levels[4], kDown, 0.0, hit);
        if (hit) {
          body.levels[5] = body.levels[4] - BodyPoint(0, 0, d);
          if (body.levels[5].z < 0.0) {
            body.levels[5].z = 0.0;
            for (BodyPoint& p : body.rings[5]) p.z = 0.0;
          }
        } else {
          body.levels[5] = BodyPoint(body.levels[4].x, body.levels[4].y, 0.0);
        }
        moveRing(5, body.levels[5] - old5);
        // Points already clamped to the platform stay there.
        for (BodyPoint& p : body.rings[5]) p.z = std::max(p.z, 0.0);
        if (body.ringList.size() > 5) body.ringList[5] = body.rings[5];
        // So far only the segment to the new point was tested; the column below it has moved as
        // well and must be clear of the part.
        if (IsObstructed(body, 4)) {
          body = saved;
          continue;
        }
      }
    }
    bool collided = false;
    for (SupportBody& other : bodies)
      if (Collides(body, other, kind)) {
        collided = true;
        break;
      }
    if (collided) {
      body = saved;
      continue;
    }
    return isLanding ? 2 : 0;
  }
  return 1;
}

// Looks the diameter up again for the new height and scales each ring about its own level, so the
// centres stay put: going from 2 to 1.5 scales by 0.75.
void SupportBodyMesher::RescaleBody(SupportBody& body, double a, double b) const {
  const double o = DiameterForHeight(a, b);
  const double s = body.diameters[2] != 0.0 ? o / body.diameters[2] : 1.0;
  for (int i = 0; i < 6; ++i) {
    body.rings[i] = ScaledAbout(body.rings[i], body.levels[i], s);
    if (static_cast<std::size_t>(i) < body.ringList.size()) body.ringList[i] = body.rings[i];
  }
  DumpRings("topologicalPointSet2", body.ringList);
  RemeshBody(body);
  body.UpdateBox();
}

// tipDiameter, rings and diameters shrink by the same factor about fixed centres. The scaling must
// come before RemeshBody, which reads ringList and tipDiameter.
void SupportBodyMesher::ShrinkBody(SupportBody& body, double f) const {
  body.tipDiameter *= f;
  for (int i = 0; i < 6; ++i) {
    body.rings[i] = ScaledAbout(body.rings[i], body.levels[i], f);
    if (static_cast<std::size_t>(i) < body.ringList.size()) body.ringList[i] = body.rings[i];
    body.diameters[i] *= f;
  }
  body.UpdateBox();
  RemeshBody(body);
}

// Searches circles of radius k * valueC around B, innermost first, and stops at the first free
// centre, so out holds one point or none. levelCount 3 and valueC 2 try radii 2 and 4; a
// levelCount below 2 tries nothing.
void SupportBodyMesher::FindFreeCircleCentre(const BodyPoint& A, const BodyPoint& B,
                                             const BodyRing& refRing, double D,
                                             std::vector<BodyPoint>& out) const {
  out.clear();
  if (p_.levelCount < 2) return;
  const int n = p_.segmentCount;
  for (int k = 1; k < p_.levelCount; ++k)
    for (int j = 0; j < n; ++j) {
      const double ang = Rad(j * 360.0 / n);
      const BodyPoint q(B.x + k * p_.valueC * std::cos(ang), B.y + k * p_.valueC * std::sin(ang),
                        B.z);
      if (q.x == 0.0 && q.y == 0.0 && q.z == 0.0) continue;
      bool hit = false;
      const double w = NearestHit(p_.rayTree, A, Unit(q - A), 0.0, hit);
      if (hit && !((q - A).Length() < w)) continue;
      BodyRing trial;
      for (int i = 0; i < n; ++i) {
        const double a = Rad(i * 360.0 / n);
        trial.emplace_back(q.x + D / 2.0 * std::cos(a), q.y + D / 2.0 * std::sin(a), q.z);
      }
      DumpPoints("CircularCenterCircularCenter", trial);
      bool failed = false;
      for (std::size_t i = 0; i < refRing.size() && i < trial.size() && !failed; ++i) {
        const BodyPoint seg = trial[i] - refRing[i];
        const double d = NearestHit(p_.rayTree, refRing[i], Unit(seg), 0.0, hit);
        if (hit && 0.0 < d && d < seg.Length()) failed = true;
      }
      if (!failed) {
        out.push_back(q);
        return;
      }
    }
}

// ---------------------------------------------------------------- entry

void SupportBodyMesher::MeshDownwardSupports(
    core::MeshRayTree* rayTree, core::Mesh& outMesh, const std::vector<BodyPoint>& upperPoints,
    const std::vector<BodyPoint>& lowerPoints, const std::vector<BodyPoint>& directions,
    const std::vector<std::vector<BodyPoint>>& chains,
    const std::vector<std::vector<BodyPoint>>& chainDirections,
    const std::vector<bool>& keepFlags) {
  p_.rayTree = rayTree;
  DumpPoints("centers3DIntersectionUp", upperPoints);
  DumpPoints("centers3DIntersectionDown", lowerPoints);
  std::vector<SupportBody> bodies;
  // outMesh may already hold geometry, so numbering goes on from its vertex count.
  int32_t counter = outMesh.GetVertexCount();
  const std::size_t n = std::min({upperPoints.size(), lowerPoints.size(), directions.size()});
  for (std::size_t i = 0; i < n; ++i) {
    if (directions[i].z > 0.0) continue;
    const bool keep = i < keepFlags.size() && keepFlags[i];
    BuildBody(upperPoints[i], lowerPoints[i], directions[i], bodies, outMesh, counter, !keep);
  }
  for (std::size_t c = 0; c < chains.size() && c < chainDirections.size(); ++c) {
    const auto& chain = chains[c];
    const auto& dirs = chainDirections[c];
    if (chain.size() < 2 || dirs.size() < chain.size()) continue;
    for (std::size_t j = 0; j + 1 < chain.size();) {
      // Pairs a lower point whose direction does not point down with the next point, if that one
      // does not point up. A match uses up both: z signs +, -, +, - give the pairs (0, 1) and (2,
      // 3).
      if (!(dirs[j + 1].z > 0.0) && !(dirs[j].z < 0.0)) {
        BuildBody(chain[j + 1], chain[j], dirs[j + 1], bodies, outMesh, counter, true);
        j += 2;
      } else {
        j += 1;
      }
    }
  }
  // The caller's tree is emptied here, so it has to be built again before a further call can test
  // against the part.
  if (rayTree) rayTree->Clear();
  p_.rayTree = nullptr;
}

void SupportBodyMesher::BuildBody(const BodyPoint& U, const BodyPoint& Lin, const BodyPoint& dir,
                                  std::vector<SupportBody>& bodies, core::Mesh& outMesh,
                                  int32_t& counter, bool dropWhenStuck) {
  const double D_up = p_.mode == 1 ? p_.topRadius / kSqrt10 : p_.topRadius;
  const double c = p_.topRise, d = p_.topDrop;
  if (U.z == 0.0) return;
  // Non-finite points give no body, and the ring size, which sizes every
  // ring and tube, must be a sane count.
  auto finite = [](const BodyPoint& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
  };
  if (!finite(U) || !finite(Lin) || !finite(dir)) return;
  if (p_.segmentCount < 3 || p_.segmentCount > kMaxSegments) return;
  // Without useTipPoint, dir is ignored and the tip goes straight down. MakeBodyRings turns
  // direction_ into a unit vector, so the body copies it only after that call.
  direction_ = p_.useTipPoint ? dir : kDown;
  p_.tipPoint = {direction_.x, direction_.y, direction_.z};
  BodyPoint l0 = U + BodyPoint(0, 0, c), l1 = U, l2 = U - BodyPoint(0, 0, d), l4, L = Lin;
  // Keeps level 2 between the ends of a short strut: U.z = 3, d = 2 and L.z = 2 would put it at 1,
  // so it goes to 2.5.
  if (U.z - d < L.z) l2.z = (U.z + L.z) / 2.0;
  double D_low = 0.0;
  BodyRingList rings;
  MakeBodyRings(l0, l1, l2, l4, L, D_up, D_low, direction_, rings);
  DumpRings("topologicalPointSet", rings);
  // These checks must follow MakeBodyRings, which may move L. The ring count matters because six
  // entries are copied into body.rings.
  if ((L - l2).Length() < 0.002) return;
  if (std::fabs(U.z - L.z) < 0.5) return;
  if (rings.size() < 6) return;

  SupportBody body;
  body.kind = p_.mode;
  // Level 2 appears twice to match the tilted and the horizontal ring at the bend: indices 0 to 2
  // describe the tip section, 3 to 5 the column.
  body.levels = {l0, l1, l2, l2, l4, L};
  for (int i = 0; i < 6; ++i) body.rings[i] = rings[i];
  body.ringList = rings;
  body.direction = direction_;
  body.diameters.fill(D_low);
  body.tipDiameter = D_up;
  int32_t own = 0;
  MeshBodyRings(body.mesh, body.ringList, own, D_up);
  body.UpdateBox();
  DumpRings("SC1", body.ringList);

  // Shrink step by step (factor 0.8) while the part blocks the body, down to
  // the minimum diameter.
  const double ratio = p_.minimumRadius / body.diameters[0];
  const int steps = ratio > 0.0 && std::isfinite(ratio)
                        ? static_cast<int>(std::log(ratio) / -0.2231435513142097)
                        : 0;
  for (int s = 0; s < steps; ++s) {
    if (!IsObstructed(body, 3) && !IsObstructed(body, 4)) break;
    ShrinkBody(body, 0.8);
  }
  DumpRings("SC1", body.ringList);
  if (IsObstructed(body, 3)) return;
  for (SupportBody& other : bodies)
    if (Collides(body, other, 3)) return;
  bool columnBlocked = IsObstructed(body, 4);
  if (!columnBlocked)
    for (SupportBody& other : bodies)
      if (Collides(body, other, 4)) {
        columnBlocked = true;
        break;
      }
  if (columnBlocked) {
    DumpRings("SC1", body.ringList);
    const int r = RelocateSegment(body, bodies, 4);
    if (r == 2) RescaleBody(body, body.levels[0].z, body.levels[5].z);
    // When no place is found, a body with its keep flag set is still emitted where it stands;
    // others are dropped.
    if (r == 1 && dropWhenStuck) return;
  }
  DumpRings("SC2", body.ringList);
  RemeshBody(body);
  // The mesh must be rebuilt before this copy is stored, because later bodies are tested against
  // it.
  bodies.push_back(body);
  EmitBody(outMesh, bodies.back(), counter);
}

}  // namespace printing

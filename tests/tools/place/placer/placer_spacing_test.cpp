// Part spacing measured off the grid: every placed part is convex, so its top
// view is the convex hull of its projected vertices, and the gap between two
// parts is the distance between two convex polygons, computed in long double
// from the vertices under the returned transforms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "tools/place/placer/auto_placer.h"
#include "tools/place/placer/placer.h"

namespace {

[[maybe_unused]] const bool kCpuRendering = [] {
  core::SetGpuEnabled(false);
  return true;
}();

using Real = long double;
struct P2 {
  Real x, y;
};

Real Cross(const P2& o, const P2& a, const P2& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Counter-clockwise hull (monotone chain).
std::vector<P2> Hull(std::vector<P2> p) {
  std::sort(p.begin(), p.end(), [](const P2& a, const P2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  if (p.size() < 3) return p;
  std::vector<P2> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && Cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && Cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  return h;
}

Real PointSegment(const P2& p, const P2& a, const P2& b) {
  const Real dx = b.x - a.x, dy = b.y - a.y;
  const Real len2 = dx * dx + dy * dy;
  Real t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp<Real>(t, 0, 1);
  const Real ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

// True when an edge of `a` separates the two counter-clockwise polygons.
bool Separated(const std::vector<P2>& a, const std::vector<P2>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const P2& u = a[i];
    const P2& v = a[(i + 1) % a.size()];
    bool allOutside = true;
    for (const P2& q : b) allOutside = allOutside && Cross(u, v, q) < 0;
    if (allOutside) return true;
  }
  return false;
}

// Distance between two convex polygons; 0 when they meet.
Real PolygonGap(const std::vector<P2>& a, const std::vector<P2>& b) {
  if (!Separated(a, b) && !Separated(b, a)) return 0;
  Real best = INFINITY;
  for (int pass = 0; pass < 2; ++pass) {
    const auto& s = pass == 0 ? a : b;
    const auto& t = pass == 0 ? b : a;
    for (const P2& p : s)
      for (size_t i = 0; i < t.size(); ++i) best = std::min(best, PointSegment(p, t[i], t[(i + 1) % t.size()]));
  }
  return best;
}

std::vector<P2> TopView(const core::Mesh& mesh, const core::_Matrix4<double>& t) {
  std::vector<P2> p;
  for (const core::Vector3d& v : mesh.GetVertices()) {
    const core::Vector3d w = core::TransformPoint(t, v);
    p.push_back({w.x, w.y});
  }
  return Hull(p);
}

// The smallest gap between placed parts, with the pair that has it.
struct Closest {
  Real gap = INFINITY;
  size_t a = 0, b = 0;
};
Closest SmallestGap(const std::vector<core::Mesh>& meshes, const std::vector<core::_Matrix4<double>>& transforms,
                    const std::vector<bool>& placed) {
  std::vector<std::vector<P2>> views(meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i)
    if (placed[i]) views[i] = TopView(meshes[i], transforms[i]);
  Closest c;
  for (size_t i = 0; i < meshes.size(); ++i)
    for (size_t j = i + 1; j < meshes.size(); ++j) {
      if (!placed[i] || !placed[j]) continue;
      const Real g = PolygonGap(views[i], views[j]);
      if (g < c.gap) c = {g, i, j};
    }
  return c;
}

core::Mesh Box(double x, double y, double z) {
  core::Mesh m;
  core::MakeBoxMesh(core::BoundingBox(0, 0, 0, x, y, z), m);
  return m;
}

// A triangular prism standing on its triangle.
core::Mesh Prism(double a, double b, double h) {
  core::Mesh m;
  const double p[3][2] = {{0, 0}, {a, 0}, {0.3 * a, b}};
  for (int k = 0; k < 3; ++k) m.AddVertex(p[k][0], p[k][1], 0);
  for (int k = 0; k < 3; ++k) m.AddVertex(p[k][0], p[k][1], h);
  m.AddFace(0, 2, 1);
  m.AddFace(3, 4, 5);
  for (int k = 0; k < 3; ++k) {
    const int n = (k + 1) % 3;
    m.AddFace(k, n, 3 + n);
    m.AddFace(k, 3 + n, 3 + k);
  }
  return m;
}

// Boxes and prisms of assorted sizes, tilted about x and y and turned about z.
std::vector<core::Mesh> TiltedParts(int count) {
  std::vector<core::Mesh> parts;
  for (int i = 0; i < count; ++i) {
    core::Mesh m = (i % 3 == 2) ? Prism(6.3 + (i % 5) * 1.7, 5.1 + (i % 4) * 2.3, 4 + i % 3)
                                : Box(4.1 + (i * 37 % 11) * 0.93, 3.7 + (i * 53 % 7) * 1.21, 2 + (i % 4) * 1.5);
    const double tiltX = ((i * 17) % 23 - 11) * 0.02;  // radians, up to about 12 degrees
    const double tiltY = ((i * 29) % 19 - 9) * 0.025;
    const double turn = i * 0.61;
    m.Transform(core::_Matrix4<double>::Rotation(core::Vector3d(0, 0, 1), turn) *
                core::_Matrix4<double>::Rotation(core::Vector3d(0, 1, 0), tiltY) *
                core::_Matrix4<double>::Rotation(core::Vector3d(1, 0, 0), tiltX));
    parts.push_back(std::move(m));
  }
  return parts;
}

printing::PlaceOptions ToolOptions(double size, double spacing) {
  printing::PlaceOptions o;
  o.platformBox = core::BoundingBox(0, 0, 0, size, size, size);
  o.edgeDistance[0] = o.edgeDistance[1] = 3;
  o.partSpacing = spacing;
  o.roundSpacing = true;
  o.limitFactor = 0.05;
  return o;
}

TEST(PlacerSpacing, ExactGapOfTiltedAndTurnedPartsKeepsTheSpacing) {
  const std::vector<core::Mesh> parts = TiltedParts(100);
  std::vector<core::Entity*> entities;
  std::vector<core::Mesh> work = parts;
  for (auto& m : work) entities.push_back(&m);
  struct Case {
    double spacing;
    bool rotate;
    bool round;
  };
  for (const Case& c : {Case{2.0, false, true}, Case{2.0, true, true}, Case{1.3, true, true}, Case{0.7, false, true},
                        Case{2.0, false, false}, Case{0.0, false, true}}) {
    SCOPED_TRACE(testing::Message() << "spacing " << c.spacing << " rotate " << c.rotate << " round " << c.round);
    printing::PlaceOptions o = ToolOptions(200, c.spacing);
    o.zRotation = c.rotate;
    o.rotationSteps = 8;
    o.roundSpacing = c.round;
    AutoPlacer placer;
    const int32_t placed = placer.AutoplaceCenter(entities, o);
    EXPECT_GT(placed, 60);
    const Closest closest = SmallestGap(parts, placer.entityTransforms, placer.placedFlags);
    // The transforms are products of doubles: a gap may miss by their rounding.
    EXPECT_GE(static_cast<double>(closest.gap), c.spacing - 1e-9) << closest.a << " " << closest.b;
  }
}

// A fixed wall across the platform that lies off the cell grid: the parts on
// both sides keep the spacing from its exact outline.
TEST(PlacerSpacing, PartsKeepTheSpacingFromAFixedObjectOffTheGrid) {
  for (double spacing : {0.0, 2.0}) {
    for (double x : {20.3, 20.8, 21.05}) {
      SCOPED_TRACE(testing::Message() << "spacing " << spacing << " wall at " << x);
      core::Mesh wall;
      core::MakeBoxMesh(core::BoundingBox(x, 0, 0, x + 10, 100, 10), wall);
      std::vector<core::Entity*> fixed = {&wall};
      std::vector<core::Mesh> parts(30, Box(9, 9, 4));
      std::vector<core::Entity*> entities;
      for (auto& m : parts) entities.push_back(&m);
      printing::PlaceOptions o = ToolOptions(100, spacing);
      o.edgeDistance[0] = o.edgeDistance[1] = 0;
      o.strategy = 0;
      printing::PlacementResult r;
      EXPECT_GT(printing::PlaceObjects(r, entities, fixed, o, nullptr, nullptr), 10);
      std::vector<core::Mesh> all = parts;
      all.push_back(wall);
      std::vector<core::_Matrix4<double>> transforms;
      std::vector<bool> placed;
      for (int32_t i = 0; i < 30; ++i) {
        transforms.push_back(r.GetTransform(i));
        placed.push_back(r.IsPlaced(i));
      }
      transforms.emplace_back();
      placed.push_back(true);
      const Closest closest = SmallestGap(all, transforms, placed);
      EXPECT_GE(static_cast<double>(closest.gap), spacing - 1e-9) << closest.a << " " << closest.b;
    }
  }
}

// Shells that are not closed: a square that faces up only, and a roof of two
// upward slopes with open gables and no floor.
core::Mesh UpwardSquare(double s) {
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(s, 0, 0);
  m.AddVertex(s, s, 0);
  m.AddVertex(0, s, 0);
  m.AddFace(0, 1, 2);
  m.AddFace(0, 2, 3);
  return m;
}

core::Mesh OpenRoof(double w, double l, double h) {
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(w, 0, 0);
  m.AddVertex(w / 2, 0, h);
  m.AddVertex(0, l, 0);
  m.AddVertex(w, l, 0);
  m.AddVertex(w / 2, l, h);
  // Both slopes face up and out.
  m.AddFace(0, 2, 5);
  m.AddFace(0, 5, 3);
  m.AddFace(1, 4, 5);
  m.AddFace(1, 5, 2);
  return m;
}

TEST(PlacerSpacing, OpenShellsArePlacedByTheirProjection) {
  std::vector<core::Mesh> parts = {UpwardSquare(12), OpenRoof(10, 16, 5), Box(14, 9, 6), UpwardSquare(7),
                                   OpenRoof(6, 8, 3)};
  std::vector<core::Entity*> entities;
  for (auto& m : parts) entities.push_back(&m);
  for (int strategy : {8, 0, 5, 10}) {
    SCOPED_TRACE(strategy);
    printing::PlaceOptions o = ToolOptions(60, 2);
    o.strategy = strategy;
    o.cornerStart = true;
    printing::PlacementResult r;
    EXPECT_EQ(printing::PlaceObjects(r, entities, {}, o, nullptr, nullptr), 5);
    std::vector<core::_Matrix4<double>> transforms;
    std::vector<bool> placed;
    for (int32_t i = 0; i < 5; ++i) {
      transforms.push_back(r.GetTransform(i));
      placed.push_back(r.IsPlaced(i));
    }
    const Closest closest = SmallestGap(parts, transforms, placed);
    EXPECT_GE(static_cast<double>(closest.gap), 2 - 1e-9) << closest.a << " " << closest.b;
  }
  AutoPlacer placer;
  EXPECT_EQ(placer.AutoplaceCenter(entities, ToolOptions(60, 2)), 5);
}

}  // namespace

namespace {

// An upright cylinder (a cup seen from above) of radius r with its box
// corner at the origin.
core::Mesh Disc(double r, double h, int n) {
  core::Frustum f;
  f.center = core::Vector3d(r, r, 0);
  f.bottomRadius = f.topRadius = r;
  f.height = h;
  core::Mesh m;
  core::MakeFrustumMesh(f, m, n);
  return m;
}

// Assorted parts and Ø30 cups on a 120 x 68 platform: the strategies grow a
// layout that is centred afterwards, which opens strips along the borders;
// the parts they left out are tried again on that final layout, and those
// that fit are placed there, inside the margins and at the spacing.
TEST(PlacerLeftovers, UnplacedPartsFindTheRoomTheFinalLayoutLeaves) {
  struct Case {
    int tilted, cups;
  };
  for (const Case c : {Case{26, 4}, Case{29, 4}}) {
    SCOPED_TRACE(testing::Message() << c.tilted << " parts and " << c.cups << " cups");
    std::vector<core::Mesh> parts = TiltedParts(c.tilted);
    for (int k = 0; k < c.cups; ++k) parts.push_back(Disc(15, 10, 48));
    std::vector<core::Entity*> entities;
    for (auto& m : parts) entities.push_back(&m);
    printing::PlaceOptions o = ToolOptions(120, 2);
    o.platformBox = core::BoundingBox(0, 0, 0, 120, 68, 150);
    AutoPlacer placer;
    const int32_t placed = placer.AutoplaceCenter(entities, o);
    EXPECT_GT(placer.leftoversTried, 0);
    EXPECT_GE(placer.leftoversPlaced, 1);
    int32_t flagged = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!placer.placedFlags[i]) continue;
      ++flagged;
      const core::BoundingBox box = parts[i].GetBoundingBox(placer.entityTransforms[i]);
      EXPECT_GE(box.min.x, 3 - 1e-9) << i;
      EXPECT_GE(box.min.y, 3 - 1e-9) << i;
      EXPECT_LE(box.max.x, 117 + 1e-9) << i;
      EXPECT_LE(box.max.y, 65 + 1e-9) << i;
    }
    EXPECT_EQ(flagged, placed);
    const Closest closest = SmallestGap(parts, placer.entityTransforms, placer.placedFlags);
    EXPECT_GE(static_cast<double>(closest.gap), 2 - 1e-9) << closest.a << " " << closest.b;
  }
}

}  // namespace

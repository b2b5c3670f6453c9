// The base under supports of a part that stands on the platform: cut clear of
// the part, still closed, still under every foot. Oracles: CGAL's
// corefinement (volume of base and part in common) and the analytic boxes of
// the part's pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/mesh_checks.h"
#include "core/repair/ear_clip.h"
#include "printing/support/base/base_from_foot_points.h"
#include "tests/core/repair/cgal_reference.h"

namespace {

using V2 = core::_Vector2<double>;
using V3 = core::_Vector3<double>;

struct Box {
  double x0, y0, z0, x1, y1, z1;
};

core::Mesh BoxMesh(const Box& b) {
  core::Mesh m;
  for (int i = 0; i < 8; ++i) m.AddVertex(i & 1 ? b.x1 : b.x0, i & 2 ? b.y1 : b.y0, i & 4 ? b.z1 : b.z0);
  const int32_t f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& t : f) m.AddFace(t[0], t[1], t[2]);
  m.ComputeFaceNormals(true, false);
  m.UpdateBoundingBox(true);
  return m;
}

// A 30 mm bridge, 10 deep, standing at `z0`: legs x 0..5 and 25..30 up to 6,
// deck 6..9. One shell, extruded from its profile in xz.
core::Mesh Bridge(double z0) {
  const double profile[8][2] = {{0, 0}, {5, 0}, {5, 6}, {25, 6}, {25, 0}, {30, 0}, {30, 9}, {0, 9}};
  core::Mesh m;
  const int n = 8;
  for (int back = 0; back < 2; ++back)
    for (const auto& p : profile) m.AddVertex(p[0], back ? 10.0 : 0.0, z0 + p[1]);
  std::vector<int> front(n), rear(n);
  for (int i = 0; i < n; ++i) {
    front[i] = i;
    rear[i] = 2 * n - 1 - i;
  }
  EXPECT_TRUE(core::TriangulateIndexLoopIntoMesh(m, front, V3(0, -1, 0)));
  EXPECT_TRUE(core::TriangulateIndexLoopIntoMesh(m, rear, V3(0, 1, 0)));
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    m.AddFace(i, n + j, j);
    m.AddFace(i, n + i, n + j);
  }
  m.ComputeFaceNormals(true, false);
  m.UpdateBoundingBox(true);
  return m;
}

bool Sound(const core::Mesh& m) {
  return m.GetFaceCount() > 0 && mesh_checks::IsClosedManifold(m) && mesh_checks::SignedVolume(m) > 0;
}

// How many faces of `m` lie over (x, y): a point inside a closed solid's
// shadow has an even, positive count.
int FacesOver(const core::Mesh& m, const V2& q) {
  const auto& v = m.GetVertices();
  const auto& f = m.GetFaces();
  int count = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const V3 &a = v[f[i]], &b = v[f[i + 1]], &c = v[f[i + 2]];
    auto side = [&](const V3& p, const V3& r) { return (r.x - p.x) * (q.y - p.y) - (r.y - p.y) * (q.x - p.x); };
    const double s0 = side(a, b), s1 = side(b, c), s2 = side(c, a);
    if ((s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0)) ++count;
  }
  return count;
}

double DistanceToBoxXY(const V3& p, const Box& b) {
  const double dx = std::max({b.x0 - p.x, 0.0, p.x - b.x1}), dy = std::max({b.y0 - p.y, 0.0, p.y - b.y1});
  return std::hypot(dx, dy);
}

std::vector<V2> Grid(double x0, double x1, double y0, double y1, double step) {
  std::vector<V2> p;
  for (double x = x0; x <= x1 + 1e-9; x += step)
    for (double y = y0; y <= y1 + 1e-9; y += step) p.emplace_back(x, y);
  return p;
}

constexpr double kFootRadius = 0.3, kUp = 1.0, kDown = 0.5, kSampleRadius = 1.0, kInterval = 6.0, kHeight = 1.5;
constexpr double kClearance = 0.2;  // the default of BaseSlabParams

bool MakeBase(const std::vector<V2>& feet, const std::vector<const core::Mesh*>& parts, core::Mesh& out) {
  return GenerateBaseFromFootPoints(feet, 0, out, 1, kFootRadius, kUp, kDown, kSampleRadius, kInterval, kHeight, 0.0,
                                    0, 0, parts);
}

TEST(BasePartClearance, BaseKeepsClearOfPartsStandingInIt) {
  // Feet under the deck reach 0.3 mm into both legs with the outline's
  // 1.3 mm; one foot stands 0.15 mm from a leg, inside the clearance: the cut
  // keeps 0.14 mm from the part so that the foot stays on the base.
  std::vector<V2> bridgeFeet = Grid(6, 24, 1, 9, 2);
  bridgeFeet.emplace_back(5.15, 5.0);
  const core::Mesh bridge = Bridge(0);
  const std::vector<Box> bridgeBoxes = {{0, 0, 0, 5, 10, 6}, {25, 0, 0, 30, 10, 6}};

  // A square frame (walls 0..4 and 16..20) standing among feet inside and
  // outside it: the cut leaves a slab inside the frame and one around it.
  const std::vector<Box> frameBoxes = {{0, 0, 0, 20, 4, 6}, {0, 16, 0, 20, 20, 6}, {0, 4, 0, 4, 16, 6},
                                       {16, 4, 0, 20, 16, 6}};
  std::vector<core::Mesh> frame, frameBelow;
  for (const Box& b : frameBoxes) {
    frame.push_back(BoxMesh(b));
    // The same shadow reaching below the platform: no face in the plane of
    // the base's bottom, which the inexact corefinement cannot always cut.
    frameBelow.push_back(BoxMesh({b.x0, b.y0, -1, b.x1, b.y1, b.z1}));
  }
  std::vector<V2> frameFeet = Grid(6, 14, 6, 14, 2);
  for (const V2& p : Grid(-3, 23, -3, 23, 26)) frameFeet.push_back(p);

  struct Case {
    const char* name;
    std::vector<const core::Mesh*> parts;
    std::vector<const core::Mesh*> oracles;  // solids with the parts' shadows, for the corefinement
    std::vector<Box> boxes;
    std::vector<V2> feet;
    std::size_t minShells;
    double clearance;
  };
  const Case cases[] = {
      {"bridge on the platform", {&bridge}, {&bridge}, bridgeBoxes, bridgeFeet, 1, 0.14},
      {"frame on the platform",
       {&frame[0], &frame[1], &frame[2], &frame[3]},
       {&frameBelow[0], &frameBelow[1], &frameBelow[2], &frameBelow[3]},
       frameBoxes,
       frameFeet,
       2,
       kClearance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Mesh plain, base;
    ASSERT_TRUE(MakeBase(c.feet, {}, plain));
    ASSERT_TRUE(MakeBase(c.feet, c.parts, base));
    ASSERT_TRUE(Sound(base));
    // The uncut base runs into the part; the cut one has nothing in common with it.
    double plainCommon = 0;
    for (const core::Mesh* part : c.oracles) {
      plainCommon += cgal_reference::Boolean(plain, *part, 1).volume;
      const auto common = cgal_reference::Boolean(base, *part, 1);
      ASSERT_TRUE(common.ok);
      EXPECT_LE(std::fabs(common.volume), 1e-9);
    }
    EXPECT_GT(plainCommon, 0.1);
    EXPECT_GE(cgal_reference::Describe(base).components, c.minShells);
    // Clear by the clearance (less the round joins' chord error).
    for (const V3& p : base.GetVertices())
      for (const Box& b : c.boxes) EXPECT_GE(DistanceToBoxXY(p, b), c.clearance - 0.003) << p.x << ", " << p.y;
    // Every foot still stands on the base.
    for (const V2& f : c.feet) {
      const int over = FacesOver(base, f);
      EXPECT_TRUE(over >= 2 && over % 2 == 0) << f.x << ", " << f.y << ": " << over;
    }
  }
}

TEST(BasePartClearance, PartsAboveTheBaseLeaveItUnchanged) {
  // Lifted 5 mm, or standing beside the feet's outline: byte-identical base.
  const core::Mesh lifted = Bridge(5.0), beside = BoxMesh({40, 0, 0, 45, 10, 6});
  const std::vector<V2> feet = Grid(6, 24, 1, 9, 2);
  core::Mesh plain;
  ASSERT_TRUE(MakeBase(feet, {}, plain));
  for (const core::Mesh* part : {&lifted, &beside}) {
    core::Mesh base;
    ASSERT_TRUE(MakeBase(feet, {part}, base));
    EXPECT_EQ(base.GetVertices(), plain.GetVertices());
    EXPECT_EQ(base.GetFaces(), plain.GetFaces());
  }
}

}  // namespace

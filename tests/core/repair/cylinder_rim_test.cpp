// Cylinder detection through a crease rim, the path that fits a circle to a
// rim loop and grows the wall from it: a closed prism whose fan caps put a
// vertex on the axis, so the smooth-region fit of the side is rejected and
// only the rims find the cylinder.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/mesh_checks.h"
#include "core/repair/circular_holes.h"
#include "core/repair/cylinder_detection.h"

namespace {

using V3 = core::_Vector3<double>;

// n-sided prism of circumradius r around the axis x = 1, y = 2 from z 0 to h,
// side faces first (0 .. 2n - 1), then the two fans.
core::Mesh CappedPrism(double r, int n, double h) {
  core::Mesh m;
  for (const double z : {0.0, h})
    for (int i = 0; i < n; ++i) m.AddVertex(1 + r * std::cos(2 * M_PI * i / n), 2 + r * std::sin(2 * M_PI * i / n), z);
  const int bottom = 2 * n, top = 2 * n + 1;
  m.AddVertex(1, 2, 0);
  m.AddVertex(1, 2, h);
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    m.AddFace(i, j, n + j);
    m.AddFace(i, n + j, n + i);
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    m.AddFace(bottom, j, i);
    m.AddFace(top, n + i, n + j);
  }
  m.ComputeFaceNormals(true, true);
  return m;
}

TEST(CylinderRim, CappedPrismFoundByItsRims) {
  struct Case {
    const char* name;
    double radius;
    int sides;
    std::vector<double> wanted;
    bool found;
  };
  const std::vector<Case> cases = {
      {"r2n24", 2.0, 24, {1.0, 2.0}, true},
      {"r1.5n40", 1.5, 40, {1.5}, true},
      {"otherRadius", 2.0, 24, {3.0}, false},
      {"rimTooShort", 2.0, 10, {2.0}, false},  // ten rim points are not enough
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Mesh m = CappedPrism(c.radius, c.sides, 5.0);
    ASSERT_TRUE(mesh_checks::IsClosedManifold(m));
    std::vector<core::Cylinder> cylinders;
    std::vector<std::vector<int>> faces;
    core::DetectCylinders(m, c.wanted, cylinders, &faces, 0, 0.05);
    if (!c.found) {
      EXPECT_TRUE(cylinders.empty());
      continue;
    }
    // Both rims fit the same cylinder: it is listed once.
    ASSERT_EQ(cylinders.size(), 1u);
    ASSERT_EQ(faces.size(), 1u);
    const core::Cylinder& cyl = cylinders[0];
    EXPECT_NEAR(cyl.radius, c.radius, 1e-9);
    EXPECT_NEAR(std::fabs(cyl.axis.z), 1.0, 1e-9);
    EXPECT_NEAR(cyl.origin.x, 1.0, 1e-9);
    EXPECT_NEAR(cyl.origin.y, 2.0, 1e-9);
    // The wall grown from the rim is the side, without the caps.
    std::set<int> side;
    for (int f = 0; f < 2 * c.sides; ++f) side.insert(f);
    EXPECT_EQ(std::set<int>(faces[0].begin(), faces[0].end()), side);
    EXPECT_EQ(faces[0].size(), side.size());
  }
}


// A washer around the axis x = 1, y = 2: flat top (z 3) and bottom (z 1)
// rings between radii 2 and 6 of five bands of `segments` quads each (1000
// faces per ring for 100 segments), walls at radii 1.8 and 6.2 joined to the
// rings by 45-degree chamfers, so that no edge is a right-angle rim and the
// hole search falls back to the border loops of large smooth regions.
core::Mesh ChamferedWasher(int segments, int bands) {
  std::vector<std::pair<double, double>> profile;  // (r, z), clockwise
  for (int k = 0; k <= bands; ++k) profile.push_back({2.0 + 4.0 * k / bands, 3.0});
  profile.push_back({6.2, 2.8});
  profile.push_back({6.2, 1.2});
  for (int k = bands; k >= 0; --k) profile.push_back({2.0 + 4.0 * k / bands, 1.0});
  profile.push_back({1.8, 1.2});
  profile.push_back({1.8, 2.8});
  const int n = static_cast<int>(profile.size());
  core::Mesh m;
  for (const auto& [r, z] : profile)
    for (int i = 0; i < segments; ++i)
      m.AddVertex(1 + r * std::cos(2 * M_PI * i / segments), 2 + r * std::sin(2 * M_PI * i / segments), z);
  const auto add = [&](int a, int b, int c, const V3& want) {
    const V3 nrm = (m.GetVertex(b) - m.GetVertex(a)).Cross(m.GetVertex(c) - m.GetVertex(a));
    if (nrm.Dot(want) >= 0) m.AddFace(a, b, c);
    else m.AddFace(a, c, b);
  };
  for (int k = 0; k < n; ++k) {
    const int l = (k + 1) % n;
    const double nr = -(profile[l].second - profile[k].second), nz = profile[l].first - profile[k].first;
    for (int i = 0; i < segments; ++i) {
      const int j = (i + 1) % segments;
      const double mid = 2 * M_PI * (i + 0.5) / segments;
      const V3 want(nr * std::cos(mid), nr * std::sin(mid), nz);
      add(k * segments + i, k * segments + j, l * segments + j, want);
      add(k * segments + i, l * segments + j, l * segments + i, want);
    }
  }
  m.ComputeFaceNormals(true, true);
  return m;
}

// Every border loop of a region of at least 1000 faces and area above 30
// gives a circle 5 behind its plane along the surface normal (below the top,
// above the bottom) with the loop's radius less 0.28, the whole region as its
// face group; wanted radii do not filter. Fewer faces, or circles already
// present, give nothing new.
TEST(CylinderRim, CircularHolesFallbackOnAChamferedWasher) {
  struct Case {
    const char* name;
    int segments, bands;
    bool preset;
    size_t circles;
  };
  const std::vector<Case> cases = {
      {"thousandFacesPerRing", 100, 5, false, 4},
      {"eightHundredFacesPerRing", 100, 4, false, 0},
      {"circlesOnEntry", 100, 5, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Mesh m = ChamferedWasher(c.segments, c.bands);
    ASSERT_TRUE(mesh_checks::IsClosedManifold(m));
    ASSERT_GT(mesh_checks::SignedVolume(m), 0.0);
    std::vector<core::HoleCircle> circles;
    if (c.preset) circles.resize(1);
    std::vector<std::vector<int>> groups;
    core::FindCircularHoles(m, {9.0}, circles, &groups, 0.05);
    ASSERT_EQ(circles.size(), c.circles);
    if (c.preset || c.circles == 0) {
      EXPECT_TRUE(groups.empty());
      continue;
    }
    ASSERT_EQ(groups.size(), c.circles);
    std::multiset<std::pair<long, long>> got;  // (radius, centre z) in thousandths
    for (size_t i = 0; i < circles.size(); ++i) {
      EXPECT_NEAR(circles[i].centre.x, 1.0, 1e-9);
      EXPECT_NEAR(circles[i].centre.y, 2.0, 1e-9);
      EXPECT_NEAR(std::fabs(circles[i].axis.z), 1.0, 1e-12);
      EXPECT_EQ(groups[i].size(), static_cast<size_t>(2 * c.segments * c.bands));
      got.insert({std::lround(circles[i].radius * 1000), std::lround(circles[i].centre.z * 1000)});
    }
    // The rim loops' vertices lie on the circles of radii 2 and 6.
    const std::multiset<std::pair<long, long>> want = {{1720, -2000}, {5720, -2000}, {1720, 6000}, {5720, 6000}};
    EXPECT_EQ(got, want);
  }
}

}  // namespace

#include "printing/support/base/support_body_mesher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <tuple>

#include "tests/printing/place/place_test_meshes.h"

namespace {

using printing::BodyPoint;
using printing::BodyRing;
using printing::BodyRingList;
using printing::SupportBody;
using printing::SupportBodyMesher;

struct SoupCheck {
  bool closed = false;  // every welded directed edge matched by its reverse
  double volume = 0.0;
};

// Welds the triangle soup by exact position, then checks that every directed
// edge occurs as often as its reverse (a union of closed pieces) and sums the
// signed volume.
SoupCheck CheckSoup(const core::Mesh& m) {
  std::map<std::tuple<double, double, double>, int> ids;
  auto id = [&](const BodyPoint& p) {
    auto it = ids.emplace(std::make_tuple(p.x, p.y, p.z), static_cast<int>(ids.size())).first;
    return it->second;
  };
  std::map<std::pair<int, int>, int> directed;
  SoupCheck out;
  const auto& F = m.GetFaces();
  for (std::size_t f = 0; f + 2 < F.size(); f += 3) {
    const BodyPoint a = m.GetVertex(F[f]), b = m.GetVertex(F[f + 1]), c = m.GetVertex(F[f + 2]);
    out.volume += a.Dot(b.Cross(c)) / 6.0;
    const int i[3] = {id(a), id(b), id(c)};
    for (int k = 0; k < 3; ++k)
      if (i[k] != i[(k + 1) % 3]) ++directed[{i[k], i[(k + 1) % 3]}];
  }
  out.closed = !F.empty();
  for (const auto& [e, n] : directed) {
    auto r = directed.find({e.second, e.first});
    if (r == directed.end() || r->second != n) out.closed = false;
  }
  return out;
}

TEST(SupportBodyMesher, SettingsAndDiameterTable) {
  SupportBodyMesher m;
  EXPECT_EQ(m.GetSegments(), 8);
  m.SetKind(1);
  EXPECT_EQ(m.GetSegments(), 12);
  m.SetKind(0);
  m.SetKind(3);  // unknown kind keeps the ring size
  EXPECT_EQ(m.GetKind(), 3);
  EXPECT_EQ(m.GetSegments(), 8);

  m.SetHeightSteps({30, 10, 20});
  EXPECT_EQ(m.Params().lengthThresholds, (std::vector<double>{10, 20, 30}));
  const std::pair<double, double> table[] = {{10, 0.4}, {10.5, 0.6}, {20, 0.6}, {31, 0.8}};
  for (const auto& [h, d] : table) {
    double out = 0;
    EXPECT_DOUBLE_EQ(m.DiameterForHeight(h + 2, 2, &out), d) << h;
    EXPECT_DOUBLE_EQ(out, d);
  }
  m.SetFollowDirection(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(m.GetFollowDirection(), 1);
  m.SetFollowDirection(0.0);
  EXPECT_EQ(m.GetFollowDirection(), 0);
}

TEST(SupportBodyMesher, BoxOfBodyBelowZeroKeepsItsTrueMaximum) {
  SupportBody b;
  b.ringList = {{BodyPoint(-3, 1, 2), BodyPoint(-2, 4, 5)}};
  b.UpdateBox();
  EXPECT_FLOAT_EQ(b.box[0], -3.0f);
  EXPECT_FLOAT_EQ(b.box[1], -2.0f);  // not clamped up to a small positive value
  EXPECT_FLOAT_EQ(b.box[5], 5.0f);

  // Touching boxes overlap; a gap does not.
  std::array<float, 6> a{0, 1, 0, 1, 0, 1}, t{1, 2, 0, 1, 0, 1}, g{1.01f, 2, 0, 1, 0, 1};
  EXPECT_TRUE(printing::BoxesOverlap(a, t));
  EXPECT_FALSE(printing::BoxesOverlap(a, g));
}

TEST(SupportBodyMesher, SectionRings) {
  SupportBodyMesher m;
  BodyRingList rings;
  m.AppendSectionRing(BodyPoint(1, 2, 3), rings, 2.0);
  ASSERT_EQ(rings[0].size(), 8u);
  EXPECT_NEAR(rings[0][0].x, 2.0, 1e-12);
  EXPECT_NEAR(rings[0][2].y, 3.0, 1e-9);  // 90 degrees

  m.SetKind(1);
  m.AppendSectionRing(BodyPoint(0, 0, 0), rings, 0.3162277660168379);
  ASSERT_EQ(rings[1].size(), 12u);
  EXPECT_NEAR(rings[1][0].x, 0.05, 1e-12);
  EXPECT_NEAR(rings[1][0].y, 0.15, 1e-12);
  EXPECT_NEAR(rings[1][1].x, -0.05, 1e-12);
  // The cross runs counterclockwise: positive signed area.
  double area = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    const BodyPoint &p = rings[1][i], &q = rings[1][(i + 1) % 12];
    area += p.x * q.y - q.x * p.y;
  }
  EXPECT_NEAR(area / 2, 5 * 0.01, 1e-12);  // five squares of width 0.1
}

TEST(SupportBodyMesher, RotationCarriesDownOntoDirection) {
  BodyPoint dir(1, 0, -std::sqrt(3.0));  // normalised in place
  BodyRingList pts{{BodyPoint(5, 5, 4)}};
  printing::RotateRingsToDirection(pts, BodyPoint(5, 5, 5), dir);
  EXPECT_NEAR(dir.Length(), 1.0, 1e-12);
  EXPECT_NEAR(pts[0][0].x, 5.5, 1e-9);
  EXPECT_NEAR(pts[0][0].z, 5 - std::sqrt(3.0) / 2, 1e-9);

  BodyPoint down(0, 0, -1);
  BodyRingList same{{BodyPoint(1, 2, 3)}};
  printing::RotateRingsToDirection(same, BodyPoint(0, 0, 0), down);
  EXPECT_EQ(same[0][0], BodyPoint(1, 2, 3));
}

TEST(SupportBodyMesher, PerpendicularCircleLiesInTheNormalPlane) {
  for (BodyPoint n : {BodyPoint(1, 0, -1), BodyPoint(1, 0, 0), BodyPoint(1, 2, 3)}) {
    std::vector<BodyPoint> pts{BodyPoint(7, 7, 7)};
    printing::MakePerpendicularCircle(BodyPoint(1, 2, 3), n, 0.5, pts);
    ASSERT_EQ(pts.size(), 13u);
    EXPECT_EQ(pts.back(), BodyPoint(7, 7, 7));  // the whole list is reversed
    for (std::size_t i = 0; i < 12; ++i) {
      const BodyPoint d = pts[i] - BodyPoint(1, 2, 3);
      EXPECT_NEAR(d.Length(), 0.5, 1e-12);
      EXPECT_NEAR(d.Dot(n), 0.0, 1e-12);
    }
  }
}

TEST(SupportBodyMesher, FixedRingsKeepTheirLowerPoints) {
  SupportBodyMesher m;
  BodyPoint l0(0, 0, 10.2), l1(0, 0, 10), l2(0, 0, 9), dir(0.5, 0, -0.8660254037844386);
  const BodyPoint l4(0.5, 0, 4.5), L(0.5, 0, 0);
  BodyRing r0, r1, r2, r4, r5;
  BodyRingList rings;
  m.MakeBodyRingsFixed(l0, l1, l2, l4, L, 0.3, 0.6, dir, r0, r1, r2, r4, r5, rings);
  ASSERT_EQ(rings.size(), 5u);  // no separate ring under the neck
  EXPECT_NEAR(l2.x, 0.5, 1e-9);
  for (const BodyPoint& p : r0) EXPECT_DOUBLE_EQ(p.z, 10.2);   // returned unturned
  for (const BodyPoint& p : rings[2]) EXPECT_NEAR(p.z, l2.z, 1e-12);  // horizontal at level 2
  EXPECT_NE(rings[0][0].z, 10.2);                                     // turned copy
  EXPECT_EQ(rings[4], r5);
  EXPECT_DOUBLE_EQ(r5[0].z, 0.0);
}

BodyRingList Rings(const SupportBodyMesher& m, std::initializer_list<double> zs, double D) {
  BodyRingList r;
  for (double z : zs) m.AppendSectionRing(BodyPoint(0, 0, z), r, D);
  return r;
}

TEST(SupportBodyMesher, TubesAreClosedAndOutward) {
  SupportBodyMesher m;
  struct Case {
    std::initializer_list<double> zs;
    bool foot;
    std::size_t faces;
  };
  // 3 rings x 8: 8 x (2 + 2) strips + 16 fan triangles; a foot adds one
  // ring (16 more strips) only when the tube does not end on the platform.
  const Case cases[] = {{{3, 2, 1}, false, 48}, {{3, 2, 0}, true, 48}, {{3, 2, 1}, true, 64}};
  for (const Case& c : cases) {
    core::Mesh mesh;
    mesh.AddVertex(9, 9, 9);  // the counter follows an existing vertex count
    int32_t counter = 1;
    m.MeshTube(mesh, Rings(m, c.zs, 1.0), counter, c.foot, 0.5);
    EXPECT_EQ(mesh.GetFaceCount(), c.faces);
    EXPECT_EQ(counter, mesh.GetVertexCount());
    const SoupCheck s = CheckSoup(mesh);
    EXPECT_TRUE(s.closed);
    EXPECT_GT(s.volume, 0.0);
  }
  // Foot ring: diameter D at the last centroid lowered by the foot drop.
  core::Mesh mesh;
  int32_t counter = 0;
  m.MeshTube(mesh, Rings(m, {3, 1}, 1.0), counter, true, 0.5);
  double minZ = 1e9;
  for (const BodyPoint& p : mesh.GetVertices()) minZ = std::min(minZ, p.z);
  EXPECT_NEAR(minZ, 0.8, 1e-12);
}

core::Mesh PartBox() { return place_test::Box(-5, -5, 10, 5, 5, 12); }

struct MeshRun {
  core::Mesh out;
  bool treeEmpty = false;
};

MeshRun MeshOne(SupportBodyMesher& m, const core::Mesh& part, BodyPoint U, BodyPoint L, BodyPoint dir) {
  core::MeshRayTree tree;
  tree.Build(part);
  MeshRun r;
  m.MeshDownwardSupports(&tree, r.out, {U}, {L}, {dir}, {}, {}, {false});
  r.treeEmpty = tree.Empty();
  return r;
}

TEST(SupportBodyMesher, EligibleSupportsOnly) {
  const core::Mesh part = PartBox();
  struct Case {
    BodyPoint U, L, dir;
    bool body;
  } cases[] = {
      {{0, 0, 10}, {0, 0, 0}, {0, 0, -1}, true},
      {{0, 0, 10}, {0, 0, 0}, {0, 0, 0.1}, false},   // points up
      {{5, 0, 11}, {0, 0, 0}, {1, 0, 0}, true},      // horizontal, off a side wall
      {{0, 0, 0}, {0, 0, 0}, {0, 0, -1}, false},     // upper point on the platform
      {{0, 0, 0.4}, {0, 0, 0}, {0, 0, -1}, false},   // below 0.5 high
  };
  for (const Case& c : cases) {
    SupportBodyMesher m;
    MeshRun r = MeshOne(m, part, c.U, c.L, c.dir);
    EXPECT_EQ(r.out.GetFaceCount() > 0, c.body) << c.U.z << " " << c.dir.z;
    EXPECT_TRUE(r.treeEmpty);
    if (c.body) {
      const SoupCheck s = CheckSoup(r.out);
      EXPECT_TRUE(s.closed);
      EXPECT_GT(s.volume, 0.0);
    }
  }
}

TEST(SupportBodyMesher, UnusableInputBuildsNothing) {
  const core::Mesh part = PartBox();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int segments : {8, 0, -3, 1 << 30}) {
    SupportBodyMesher m;
    m.SetSegments(segments);
    EXPECT_EQ(MeshOne(m, part, {0, 0, 10}, {0, 0, 0}, {0, 0, -1}).out.GetFaceCount() > 0, segments == 8);
  }
  SupportBodyMesher m;
  EXPECT_EQ(MeshOne(m, part, {nan, 0, 10}, {0, 0, 0}, {0, 0, -1}).out.GetFaceCount(), 0u);
  EXPECT_EQ(MeshOne(m, part, {0, 0, 10}, {0, 0, 0}, {nan, 0, -1}).out.GetFaceCount(), 0u);
}

TEST(SupportBodyMesher, FreeCircleCentreSearch) {
  // A wall on the +x side: the first search point (angle 0, radius 0.6)
  // is blocked, the next one is free.
  core::Mesh part = PartBox();
  place_test::AddBox(part, 0.5, -0.3, 0, 3, 0.3, 9);
  core::MeshRayTree tree;
  tree.Build(part);
  SupportBodyMesher m;
  m.SetRayTree(&tree);
  std::vector<BodyPoint> out{{1, 1, 1}};
  m.SetRingCount(1);
  m.FindFreeCircleCentre({0, 0, 9.5}, {0, 0, 5}, {}, 0.4, out);
  EXPECT_TRUE(out.empty());
  m.SetRingCount(2);
  m.FindFreeCircleCentre({0, 0, 9.5}, {0, 0, 5}, {}, 0.4, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].x, 0.6 * std::cos(3.141592654 / 4), 1e-9);
  EXPECT_NEAR(out[0].y, 0.6 * std::sin(3.141592654 / 4), 1e-9);
}

TEST(SupportBodyMesher, KneeSphereOnlyForTiltedBodies) {
  const core::Mesh part = PartBox();
  SupportBodyMesher m;
  const std::size_t vertical = MeshOne(m, part, {0, 0, 10}, {0, 0, 0}, {0, 0, -1}).out.GetFaceCount();
  // Kind 0, 8 segments: upper tube 48 + lower tube (3 rings, on the platform) 48.
  EXPECT_EQ(vertical, 96u);
  const double a = 3.141592654 / 180.0;
  const std::size_t tilted =
      MeshOne(m, part, {0, 0, 10}, {0, 0, 0}, {std::sin(a), 0, -std::cos(a)}).out.GetFaceCount();
  EXPECT_EQ(tilted, 96u + 176u);  // 11 rings x 8: 160 strips + 16 fans
}

TEST(SupportBodyMesher, LowerPointLandsOnPartBelowWithFoot) {
  // Upper part above a lower shelf: the column ends on the shelf's top at
  // z = 3 and reaches the foot drop into it.
  core::Mesh part = PartBox();
  place_test::AddBox(part, -5, -5, 1, 5, 5, 3);
  SupportBodyMesher m;
  MeshRun r = MeshOne(m, part, {0, 0, 10}, {0, 0, 2.5}, {0, 0, -1});
  ASSERT_GT(r.out.GetFaceCount(), 0u);
  double minZ = 1e9;
  for (const BodyPoint& p : r.out.GetVertices()) minZ = std::min(minZ, p.z);
  EXPECT_NEAR(minZ, 3.0 - 0.2, 1e-9);
  EXPECT_TRUE(CheckSoup(r.out).closed);
}

TEST(SupportBodyMesher, BallAndBladeTips) {
  const core::Mesh part = PartBox();
  // Ball of 0.4 centred on the contact point (raised by tipRise - 0.2);
  // blade ridge at level 0 (tipRise above the contact point).
  const std::tuple<int, double, double> cases[] = {{2, 0.2, 10.2}, {2, 0.3, 10.3}, {1, 0.2, 10.2}};
  for (const auto& [kind, rise, top] : cases) {
    SupportBodyMesher m;
    m.SetKind(kind);
    m.SetTipRise(rise);
    MeshRun r = MeshOne(m, part, {0, 0, 10}, {0, 0, 0}, {0, 0, -1});
    ASSERT_GT(r.out.GetFaceCount(), 0u) << kind;
    const SoupCheck s = CheckSoup(r.out);
    EXPECT_TRUE(s.closed) << kind;
    double maxZ = -1e9;
    for (const BodyPoint& p : r.out.GetVertices()) maxZ = std::max(maxZ, p.z);
    EXPECT_NEAR(maxZ, top, 1e-9) << kind;
  }
}

TEST(SupportBodyMesher, ChainsPairUpwardThenDownward) {
  const core::Mesh part = PartBox();
  struct Case {
    std::vector<BodyPoint> dirs;
    std::size_t bodies;
  } cases[] = {
      {{{0, 0, -1}, {0, 0, -1}, {0, 0, -1}}, 0},  // all downward
      {{{0, 0, 1}, {0, 0, -1}, {0, 0, 1}}, 1},     // up at 0, down at 1
  };
  for (const Case& c : cases) {
    SupportBodyMesher m;
    core::MeshRayTree tree;
    tree.Build(part);
    core::Mesh out;
    const std::vector<BodyPoint> chain{{0, 0, 0}, {0, 0, 10}, {3, 0, 20}};
    m.MeshDownwardSupports(&tree, out, {}, {}, {}, {chain}, {c.dirs}, {});
    EXPECT_EQ(out.GetFaceCount(), c.bodies * 96u);
  }
}

TEST(SupportBodyMesher, NeckClearanceAndObstruction) {
  // A neck from z 10 to z 9 (1 long). A part face 0.2 below the contact
  // point lies in the untested first 30 %; one 0.5 below blocks it.
  for (const auto& [faceZ, blocked] : {std::pair<double, bool>{9.8, false}, {9.5, true}}) {
    SupportBodyMesher m;
    core::Mesh part = place_test::Box(-5, -5, faceZ, 5, 5, faceZ + 5);
    core::MeshRayTree tree;
    tree.Build(part);
    m.SetRayTree(&tree);
    BodyPoint l0(0, 0, 10.2), l1(0, 0, 10), l2(0, 0, 9), l4, L(0, 0, 0), dir(0, 0, -1);
    double dlow = 0;
    BodyRingList rings;
    m.MakeBodyRings(l0, l1, l2, l4, L, 0.3, dlow, dir, rings);
    ASSERT_EQ(rings.size(), 6u);
    SupportBody b;
    b.levels = {l0, l1, l2, l2, l4, L};
    for (int i = 0; i < 6; ++i) b.rings[i] = rings[i];
    b.ringList = rings;
    EXPECT_EQ(m.IsObstructed(b, 3), blocked) << faceZ;
    EXPECT_FALSE(m.IsObstructed(b, 5));
  }
}

TEST(SupportBodyMesher, FootprintCollisionWithoutFollowingDirection) {
  SupportBodyMesher m;
  m.SetFollowDirection(0);
  auto body = [&](double x) {
    SupportBody b;
    BodyPoint l0(x, x, 10.2), l1(x, x, 10), l2(x, x, 9), l4, L(x, x, 0), dir(0, 0, -1);
    double d = 0;
    BodyRingList rings;
    m.MakeBodyRings(l0, l1, l2, l4, L, 0.3, d, dir, rings);
    b.levels = {l0, l1, l2, l2, l4, L};
    for (int i = 0; i < 6; ++i) b.rings[i] = rings[i];
    b.ringList = rings;
    b.diameters.fill(d);
    m.RemeshBody(b);
    return b;
  };
  // 0.42 apart: boxes overlap, the octagons do not touch.
  SupportBody a = body(0), near = body(0.3), far = body(5);
  EXPECT_TRUE(m.Collides(a, near, 4));   // boxes overlap, feet closer than 0.4 + 0.4
  EXPECT_FALSE(m.Collides(a, far, 4));   // boxes apart
  m.SetFollowDirection(1);
  EXPECT_FALSE(m.Collides(a, near, 4));  // no ray hit and no footprint rule
}

TEST(SupportBodyMesher, BlockedColumnMovesClearOfTheWall) {
  // A thin wall that the centre ray misses but the column's ring cuts: the
  // body is shrunk, still blocked, and its lower column is tilted until it
  // lands on the wall's top (z 8), its foot reaching 0.2 into it.
  core::Mesh part = PartBox();
  place_test::AddBox(part, 0.1, -3, 0, 0.5, 3, 8);
  SupportBodyMesher m;
  MeshRun r = MeshOne(m, part, {0, 0, 10}, {0, 0, 0}, {0, 0, -1});
  ASSERT_GT(r.out.GetFaceCount(), 0u);
  const SoupCheck s = CheckSoup(r.out);
  EXPECT_TRUE(s.closed);
  EXPECT_GT(s.volume, 0.0);
  double minZ = 1e9;
  for (const BodyPoint& p : r.out.GetVertices()) {
    EXPECT_FALSE(p.x > 0.1 + 1e-9 && p.x < 0.5 - 1e-9 && p.z < 7.8 - 1e-9)
        << p.x << " " << p.y << " " << p.z;
    minZ = std::min(minZ, p.z);
  }
  EXPECT_NEAR(minZ, 7.8, 1e-9);
}

TEST(SupportBodyMesher, DebugDumpsOnlyWhenEnabled) {
  const auto dir = std::filesystem::temp_directory_path() / "resin_body_mesher_dump";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  SupportBodyMesher m;
  m.SetDebugDirectory(dir.string());
  m.DumpPoints("SpherePoint", {BodyPoint(0, 0, 0)});
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  m.Params().debugDump = true;
  m.DumpPoints("SpherePoint", {BodyPoint(0, 0, 0)});
  EXPECT_TRUE(std::filesystem::exists(dir / "SpherePoint.stl"));
  std::filesystem::remove_all(dir);
}

}  // namespace

#include "printing/support/base/base_from_foot_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/mesh_checks.h"
#include "core/repair/ear_clip.h"
#include "printing/support/base/merge_hole.h"

namespace {

using V2 = core::_Vector2<double>;
using printing::Polygon2D;

TEST(MergeHoleIntoPolygon, HintedJoinAndSearch) {
  const Polygon2D outer = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const Polygon2D hole = {{4, 4}, {4, 6}, {6, 6}, {6, 4}};  // clockwise
  // A hint outside 1..size-1 means vertex 0; with hints m, o the outline starts
  // at O[m] and ends at H[o-1], and the quad is O[m-1], O[m], H[o-1], H[o].
  struct Case {
    int32_t m, o;
    int32_t expectM, expectO;
  };
  for (const Case& c : {Case{1, 1, 1, 1}, Case{-3, 9, 0, 0}, Case{4, 2, 0, 2}}) {
    Polygon2D o = outer, h = hole;
    ASSERT_TRUE(MergeHoleIntoPolygon(o, h, {hole}, &c.m, &c.o)) << c.m << "," << c.o;
    ASSERT_EQ(o.size(), 8u);
    EXPECT_EQ(o.front().x, outer[c.expectM].x);
    EXPECT_EQ(o.front().y, outer[c.expectM].y);
    const V2 last = hole[(c.expectO + 3) % 4];
    EXPECT_EQ(o.back().x, last.x);
    EXPECT_EQ(o.back().y, last.y);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[1].x, outer[c.expectM].x);
    EXPECT_EQ(h[3].x, hole[c.expectO].x);
    EXPECT_EQ(h[3].y, hole[c.expectO].y);
  }
  // Without hints the first accepted join is (0, 0).
  Polygon2D o = outer, h = hole;
  ASSERT_TRUE(MergeHoleIntoPolygon(o, h, {hole}, nullptr, nullptr));
  EXPECT_EQ(o.front().x, 0);
  EXPECT_EQ(o.front().y, 0);
}

TEST(MergeHoleIntoPolygon, RefusesCrossingHintedJoinAndFailsUnchanged) {
  // An L-shaped outline: a bridge from the far arm to the hole would cross the
  // notch, so the hinted join is refused and a valid one is searched instead.
  const Polygon2D outer = {{0, 0}, {20, 0}, {20, 4}, {4, 4}, {4, 20}, {0, 20}};
  const Polygon2D hole = {{1, 14}, {1, 16}, {3, 16}, {3, 14}};
  Polygon2D o = outer, h = hole;
  const int32_t m = 2, hh = 1;  // quad (20,0),(20,4),... reaching across the notch
  ASSERT_TRUE(MergeHoleIntoPolygon(o, h, {hole}, &m, &hh));
  EXPECT_TRUE(core::TriangulatePolygon2D(h, &outer, 0, nullptr, nullptr));
  EXPECT_FALSE(o.front().x == 20 && o.front().y == 4);

  // A hole outside the outline cannot be joined: false, both unchanged.
  const Polygon2D far = {{30, 30}, {30, 32}, {32, 32}, {32, 30}};
  Polygon2D small = {{0, 0}, {1, 0}, {0, 1}}, fh = far;
  EXPECT_FALSE(MergeHoleIntoPolygon(small, fh, {far, outer}, nullptr, nullptr));
  EXPECT_EQ(small.size(), 3u);
  EXPECT_EQ(fh.size(), 4u);
}

bool Sound(const core::Mesh& m) {
  return m.GetFaceCount() > 0 && mesh_checks::IsClosedManifold(m) && mesh_checks::SignedVolume(m) > 0;
}

double MinZ(const core::Mesh& m) {
  double z = 1e300;
  for (const auto& v : m.GetVertices()) z = std::min(z, v.z);
  return z;
}
double MaxZ(const core::Mesh& m) {
  double z = -1e300;
  for (const auto& v : m.GetVertices()) z = std::max(z, v.z);
  return z;
}

std::vector<V2> Grid(int nx, int ny, double step) {
  std::vector<V2> p;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) p.emplace_back(i * step, j * step);
  return p;
}

TEST(FootPointHullLoop, FallbacksForFewOrCollinearFeet) {
  const double r = 1.0;
  auto loop = printing::FootPointHullLoop({V2(2, 3)}, r);
  ASSERT_EQ(loop.size(), 3u);
  EXPECT_DOUBLE_EQ(loop[0].x, 3);  // start point: lowest, rightmost
  EXPECT_DOUBLE_EQ(loop[0].y, 3);
  EXPECT_DOUBLE_EQ(loop[1].x, 2);
  EXPECT_DOUBLE_EQ(loop[1].y, 4);
  EXPECT_DOUBLE_EQ(loop[2].x, 2);
  EXPECT_DOUBLE_EQ(loop[2].y, 3);

  // Two feet: the third vertex is the midpoint pushed right of p0 - p1.
  loop = printing::FootPointHullLoop({V2(0, 0), V2(4, 0)}, r);
  ASSERT_EQ(loop.size(), 3u);
  bool found = false;
  for (const V2& p : loop) found |= p.x == 2 && p.y == 4;
  EXPECT_TRUE(found);

  // Collinear: (0,0),(1,0),(2,0) with r 1.5 adds (1, 3) beside the longest gap.
  loop = printing::FootPointHullLoop({V2(0, 0), V2(1, 0), V2(2, 0)}, 1.5);
  ASSERT_EQ(loop.size(), 3u);
  found = false;
  for (const V2& p : loop) found |= p.x == 1 && p.y == 3;
  EXPECT_TRUE(found);

  // Nothing, or feet too close for the 0.075 grid.
  EXPECT_TRUE(printing::FootPointHullLoop({}, r).empty());
  EXPECT_TRUE(printing::FootPointHullLoop({V2(0, 0)}, 0.01).empty());
}

TEST(GenerateBaseFromFootPoints, SolidSlabsForTableOfInputs) {
  struct Case {
    const char* name;
    std::vector<V2> feet;
    int holeShape, mode;
    double sampleRadius, interval;
    bool pierced;
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> coord(-15, 15);
  std::vector<V2> scattered;
  for (int i = 0; i < 40; ++i) scattered.emplace_back(coord(rng), coord(rng));
  // Hole radius offset + sample radius stays below half the spacing, so the
  // holes never touch and the perforated caps must close.
  const Case cases[] = {
      {"grid hex mode1", Grid(5, 4, 6.0), 0, 1, 0.4, 2.5, true},
      {"grid twelve mode1", Grid(5, 4, 6.0), 1, 1, 0.4, 2.5, true},
      {"grid hex mode0", Grid(4, 4, 5.0), 0, 0, 0.4, 2.5, true},
      {"scattered twelve", scattered, 1, 1, 0.5, 2.0, true},
      {"scattered negative selector", scattered, -4, 0, 0.5, 2.5, true},
      {"single foot", {V2(1, 1)}, 0, 1, 0.4, 2.5, false},
      {"two feet", {V2(0, 0), V2(10, 3)}, 0, 0, 0.4, 2.5, true},
      {"collinear feet", {V2(0, 0), V2(5, 0), V2(10, 0), V2(20, 0)}, 1, 0, 0.4, 2.5, true},
      {"negative sample radius", Grid(3, 3, 8.0), 0, 0, -1.0, 4.0, true},
  };
  for (const Case& c : cases) {
    core::Mesh out;
    ASSERT_TRUE(GenerateBaseFromFootPoints(c.feet, c.holeShape, out, c.mode, 0.8, 0.2, 0.3, c.sampleRadius,
                                           c.interval, 1.5, 0.0))
        << c.name;
    EXPECT_TRUE(Sound(out)) << c.name;
    // Each through-hole lowers the Euler characteristic of the slab by two.
    if (c.pierced) {
      EXPECT_LT(mesh_checks::EulerCharacteristic(out), 0) << c.name;
    }
    EXPECT_NEAR(MinZ(out), 0.0, 1e-9) << c.name;
    EXPECT_NEAR(MaxZ(out), 1.5, 1e-9) << c.name;
  }
}

TEST(GenerateBaseFromFootPoints, HolesReduceVolumeAndFeetBlockHoles) {
  // Two feet far apart on a wide hull: mode 0 pierces everywhere, mode 1 keeps
  // slab around the feet, so its volume is larger; both below the unpierced
  // slab volume (prism between two offset outlines).
  const std::vector<V2> feet = {V2(0, 0), V2(40, 0), V2(40, 30), V2(0, 30)};
  core::Mesh pierced, guarded;
  ASSERT_TRUE(GenerateBaseFromFootPoints(feet, 0, pierced, 0, 1.0, 1.0, 1.0, 0.3, 3.0, 2.0, 0));
  ASSERT_TRUE(GenerateBaseFromFootPoints(feet, 0, guarded, 1, 1.0, 1.0, 1.0, 0.3, 3.0, 2.0, 0));
  ASSERT_TRUE(Sound(pierced));
  ASSERT_TRUE(Sound(guarded));
  const double slab = (40 + 4) * (30 + 4) * 2.0;  // offsets 2 each side, square corners mitred
  const double vp = mesh_checks::SignedVolume(pierced), vg = mesh_checks::SignedVolume(guarded);
  EXPECT_LT(vp, slab - 1.0);
  EXPECT_LT(vg, slab - 1.0);
  EXPECT_GT(vg, vp);
  // Mode 0 pierces every lattice point: genus grows with the holes (Euler 2 - 2g).
  EXPECT_LT(mesh_checks::EulerCharacteristic(pierced), -10);
}

TEST(GenerateBaseFromFootPoints, BadInputsLeaveOutputUnchanged) {
  core::Mesh out;
  out.AddVertex(1, 2, 3);
  const auto before = out.GetVertexCount();
  EXPECT_FALSE(GenerateBaseFromFootPoints({}, 0, out, 1, 1, 1, 1, 1, 1, 1, 0));
  EXPECT_FALSE(GenerateBaseFromFootPoints({V2(0, 0), V2(0, 0)}, 0, out, 1, 0.8, 1, 1, 1, 1, 1, 0));
  EXPECT_FALSE(GenerateBaseFromFootPoints(Grid(3, 3, 5), 0, out, 1, 1, 1, 1, 0.5, 1, NAN, 0));
  EXPECT_FALSE(GenerateBaseFromFootPoints(Grid(3, 3, 5), 0, out, 1, 1, 1, 1, 0.5, 1, 0.0, 0));  // flat
  EXPECT_FALSE(GenerateBaseFromFootPoints({V2(1e300, 0), V2(0, 1), V2(1, 0)}, 0, out, 1, 1, 1, 1, 1, 1, 1, 0));
  // A lattice far too fine for its area.
  EXPECT_FALSE(GenerateBaseFromFootPoints(Grid(2, 2, 5000), 0, out, 0, 1, 1, 1, 1e-4, 0, 1, 0));
  EXPECT_EQ(out.GetVertexCount(), before);
}

TEST(GenerateBaseFromFootPoints, TouchingHolesFallBackToSolidSlab) {
  // Hole radius 1.2 at spacing 2: the holes overlap and the caps cannot close,
  // so the base comes back whole without holes rather than open.
  core::Mesh out;
  ASSERT_TRUE(GenerateBaseFromFootPoints(Grid(4, 4, 6.0), 0, out, 0, 0.8, 0.7, 0.7, 0.5, 2.0, 1.0, 0));
  EXPECT_TRUE(Sound(out));
  EXPECT_EQ(mesh_checks::EulerCharacteristic(out), 2);
}

TEST(GenerateBaseFromFootPoints, CornerBlocksInModeTwoAreClosed) {
  const std::vector<V2> feet = {V2(0, 0), V2(30, 0), V2(30, 20), V2(0, 20), V2(13, 9), V2(17, 11)};
  core::Mesh out;
  ASSERT_TRUE(GenerateBaseFromFootPoints(feet, 0, out, 2, 0.6, 0.3, 0.3, 0.4, 2.5, 1.0, 0));
  EXPECT_TRUE(mesh_checks::IsClosedManifold(out));
  EXPECT_GT(mesh_checks::SignedVolume(out), 0);
  core::Mesh plain;
  ASSERT_TRUE(GenerateBaseFromFootPoints(feet, 0, plain, 1, 0.6, 0.3, 0.3, 0.4, 2.5, 1.0, 0));
  // The inner feet add 20-face blocks beside the holes they stand by.
  EXPECT_GT(out.GetFaceCount(), plain.GetFaceCount());
}

}  // namespace

namespace {

// On a bounded platform the outline stops at the border: feet near a corner
// or an edge give a sound slab inside [0, X] x [0, Y] that still covers
// every foot, and feet well inside give the same slab as without a bound.
TEST(GenerateBaseFromFootPoints, OutlineStaysOnABoundedPlatform) {
  struct Case {
    const char* name;
    std::vector<V2> feet;
    bool reachesBorder;
  };
  std::vector<V2> nearCorner = Grid(4, 3, 5.0), nearFarEdge = Grid(5, 2, 4.0), inside = Grid(4, 4, 5.0);
  for (V2& p : nearCorner) p = p + V2(0.3, 0.4);
  for (V2& p : nearFarEdge) p = V2(p.x + 20, 49.6 - p.y);
  for (V2& p : inside) p = p + V2(20, 20);
  const Case cases[] = {{"near corner", nearCorner, true}, {"near far edge", nearFarEdge, true},
                        {"inside", inside, false}};
  const double X = 60, Y = 50;
  for (const Case& c : cases) {
    for (int holeShape : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << " holes " << holeShape);
      core::Mesh free, bounded;
      ASSERT_TRUE(GenerateBaseFromFootPoints(c.feet, holeShape, free, 1, 0.3, 1.0, 0.5, 1.0, 6.0, 1.5, 0.0));
      ASSERT_TRUE(GenerateBaseFromFootPoints(c.feet, holeShape, bounded, 1, 0.3, 1.0, 0.5, 1.0, 6.0, 1.5, 0.0, X, Y));
      EXPECT_TRUE(Sound(bounded));
      const core::BoundingBox f = free.GetBoundingBox(), b = bounded.GetBoundingBox();
      EXPECT_GE(b.min.x, -1e-9);
      EXPECT_GE(b.min.y, -1e-9);
      EXPECT_LE(b.max.x, X + 1e-9);
      EXPECT_LE(b.max.y, Y + 1e-9);
      for (const V2& p : c.feet) {
        EXPECT_LE(b.min.x, p.x);
        EXPECT_LE(b.min.y, p.y);
        EXPECT_GE(b.max.x, p.x);
        EXPECT_GE(b.max.y, p.y);
      }
      const bool crossed = f.min.x < 0 || f.min.y < 0 || f.max.x > X || f.max.y > Y;
      EXPECT_EQ(crossed, c.reachesBorder);
      if (!c.reachesBorder) EXPECT_EQ(bounded.GetVertices(), free.GetVertices());
    }
  }
}

}  // namespace

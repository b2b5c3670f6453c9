#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry/mesh_z_slicer.h"
#include "tests/core/geometry/test_meshes.h"

namespace {

using geometry_test::IsClosedManifold;
using geometry_test::SignedVolume;

struct CutCase {
  const char* name;
  core::Mesh (*make)();
  double z;
};

core::Mesh Sphere() { return geometry_test::MakeSphere(2.0, 48, 24); }
core::Mesh Torus() { return geometry_test::MakeTorus(3.0, 1.0, 48, 24); }
core::Mesh Cube() { return geometry_test::MakeCube(-1, 1); }

double SmallestFaceArea(const core::Mesh& m) {
  double smallest = 1e300;
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f)
    smallest = std::min(smallest, 0.5 * (m.GetCorner(f, 1) - m.GetCorner(f, 0))
                                             .Cross(m.GetCorner(f, 2) - m.GetCorner(f, 0))
                                             .Length());
  return smallest;
}

// Both parts closed and outward by directed edges, on their own side, without
// slivers, and their volumes add up to the whole. Cuts through the sphere's
// equator ring (its vertices lie at z ~ 1e-16) and tangent to the torus at
// its lowest and highest rings are included; a tangent cut leaves one part
// empty.
TEST(MeshZSlicer, PartsAreClosedAndVolumesAddUp) {
  const CutCase cases[] = {{"sphere", Sphere, 0.3},       {"torus", Torus, 0.25},
                           {"torus-low", Torus, -0.9},    {"cube", Cube, 0.1},
                           {"equator", Sphere, 0.0},      {"equator+1e-12", Sphere, 1e-12},
                           {"equator-1e-10", Sphere, -1e-10}, {"torus tangent below", Torus, -1.0},
                           {"torus tangent above", Torus, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Mesh whole = c.make();
    core::Mesh above = whole, below = whole;
    MeshZSlicer slicer;
    std::vector<int32_t> capFaces;
    slicer.SetCapFaceList(&capFaces);
    ASSERT_TRUE(slicer.CutAtZ(above, 1, c.z));
    for (int32_t f : capFaces)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(above.GetCorner(f, k).z, c.z, 1e-12);
    ASSERT_TRUE(slicer.CutAtZ(below, 0, c.z));
    EXPECT_TRUE(IsClosedManifold(above));
    EXPECT_TRUE(IsClosedManifold(below));
    for (const auto& v : above.GetVertices()) EXPECT_GE(v.z, c.z - 1e-12);
    for (const auto& v : below.GetVertices()) EXPECT_LE(v.z, c.z + 1e-12);
    const double va = SignedVolume(above), vb = SignedVolume(below), vw = SignedVolume(whole);
    EXPECT_TRUE(va > 0 || above.GetFaceCount() == 0);
    EXPECT_TRUE(vb > 0 || below.GetFaceCount() == 0);
    EXPECT_GE(above.GetFaceCount() + below.GetFaceCount(), whole.GetFaceCount());
    EXPECT_NEAR(va + vb, vw, 1e-9 * vw);
    EXPECT_GT(SmallestFaceArea(above), 1e-6);
    EXPECT_GT(SmallestFaceArea(below), 1e-6);
    EXPECT_EQ(above.GetFaceNormals().size(), above.GetFaceCount());
  }
}

TEST(MeshZSlicer, WholeOnOneSide) {
  core::Mesh m = Cube();
  MeshZSlicer slicer;
  ASSERT_TRUE(slicer.CutAtZ(m, 1, -5.0));  // all kept, no cap
  EXPECT_EQ(m.GetFaceCount(), 12u);
  EXPECT_EQ(m.GetVertexCount(), 8);
  ASSERT_TRUE(slicer.CutAtZ(m, 1, 5.0));  // nothing kept
  EXPECT_EQ(m.GetFaceCount(), 0u);
  EXPECT_EQ(m.GetVertexCount(), 0);
}

TEST(MeshZSlicer, CutThroughVerticesAndKeepAllVertices) {
  // The cube's lower face lies in the plane: it is dropped and nothing on the
  // plane is split.
  core::Mesh m = Cube();
  MeshZSlicer slicer;
  slicer.SetKeepAllVertices(1);
  ASSERT_TRUE(slicer.CutAtZ(m, 1, -1.0));
  EXPECT_EQ(m.GetVertexCount(), 8);  // no split vertex, the cap adds none
  EXPECT_TRUE(IsClosedManifold(m));
  core::Mesh s = Sphere();
  const auto input = s.GetVertices();
  ASSERT_TRUE(slicer.CutAtZ(s, 0, 0.5));
  for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(s.GetVertices()[i], input[i]);
}

// A hole on the kept side cannot give a closed part: refused, mesh
// unchanged. The part on the other side is whole and is given.
TEST(MeshZSlicer, OpenInputIsCutAndCappedWithItsHoleKept) {
  // A sphere open at its north pole: the upper part keeps the hole and gets
  // its cap in the plane; the lower part is closed.
  const core::Mesh open = [] {
    core::Mesh m = Sphere();
    m.RemoveFaces({0, 1, 2}, false);
    return m;
  }();
  core::Mesh upper = open;
  MeshZSlicer slicer;
  ASSERT_TRUE(slicer.CutAtZ(upper, 1, 0.3));
  EXPECT_FALSE(IsClosedManifold(upper));
  for (std::size_t f = 0; f < upper.GetFaceCount(); ++f)
    for (int k = 0; k < 3; ++k) EXPECT_GE(upper.GetCorner(f, k).z, 0.3 - 1e-12);
  int inPlane = 0;
  for (std::size_t f = 0; f < upper.GetFaceCount(); ++f) {
    bool flat = true;
    for (int k = 0; k < 3; ++k) flat &= std::fabs(upper.GetCorner(f, k).z - 0.3) < 1e-12;
    inPlane += flat;
  }
  EXPECT_GT(inPlane, 0);
  core::Mesh lower = open;
  ASSERT_TRUE(slicer.CutAtZ(lower, 0, 0.3));
  EXPECT_TRUE(IsClosedManifold(lower));
  EXPECT_GT(SignedVolume(lower), 0);
}

TEST(MeshZSlicer, CutWithoutCapTriangleFails) {
  // A single open triangle crossing the plane leaves a cut outline of one
  // segment: no cap triangle can close it.
  core::Mesh m;
  m.AddVertex(0, 0, -1);
  m.AddVertex(1, 0, 1);
  m.AddVertex(0, 1, 1);
  m.AddFace(0, 1, 2);
  const auto before = m.GetFaces();
  MeshZSlicer slicer;
  EXPECT_FALSE(slicer.CutAtZ(m, 1, 0.0));
  EXPECT_EQ(m.GetFaces(), before);
  EXPECT_EQ(m.GetVertexCount(), 3);
}

TEST(MeshZSlicer, MaskLimitsAndReceivesTheCap) {
  core::Mesh m = Sphere();
  core::Image mask(3, 3, 1);  // not the grid's size: replaced by the filled outline
  mask.SetZero();
  MeshZSlicer slicer;
  slicer.SetProjectionMask(&mask);
  std::vector<int32_t> capFaces;
  slicer.SetCapFaceList(&capFaces);
  ASSERT_TRUE(slicer.CutAtZ(m, 1, 0.3));
  EXPECT_FALSE(capFaces.empty());
  EXPECT_GT(mask.GetWidth(), 100);
  EXPECT_GT(mask.CountNonZero(), 0);
  // With a mask the cap is the part of the outline's convex hull on set cells;
  // it covers the whole cut.
  double capArea = 0;
  for (int32_t f : capFaces) {
    auto a = m.GetCorner(f, 0), b = m.GetCorner(f, 1), c = m.GetCorner(f, 2);
    capArea += 0.5 * (b - a).Cross(c - a).Length();
    EXPECT_LT((b - a).Cross(c - a).z, 1e-12);  // facing down (slivers aside)
  }
  EXPECT_NEAR(capArea, 3.14159265358979 * (4 - 0.09), 0.1);  // a 48-gon in the circle
}

}  // namespace

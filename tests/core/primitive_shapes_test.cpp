// Primitive shape meshes (counts, orders, orientation) and point tests.
#include <cmath>
#include <list>

#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "core/mesh_checks.h"

using core::Mesh;
using core::Vector3d;

namespace {

using mesh_checks::SignedVolume;

// Volume of the unit sphere, the upper bound for the meshes inscribed in it.
constexpr double kFourThirdsPi = 4.0 / 3.0 * M_PI;

}  // namespace

TEST(PrimitiveShapes, MeshCounts) {
  // A sphere has slices * (stacks - 1) + 2 vertices and 2 * slices * (stacks - 1) faces: 20 * 15 +
  // 2 = 302 and 600. A full torus has 64 * 32 = 2048 vertices and twice as many faces. The half
  // torus adds two cap centres; its 63 bands of 64 triangles plus two caps of 32 make 4096 again.
  struct Case {
    const char* name;
    std::function<void(Mesh&)> build;
    int vertices;
    std::size_t faces;
  } cases[] = {
      {"joint sphere 20x16", [](Mesh& m) { core::MakeSphereMesh({{0, 0, 0}, 1}, m, 20, 16); }, 302, 600},
      {"octahedron", [](Mesh& m) { core::MakeSphereMesh({{0, 0, 0}, 1}, m, 4, 2); }, 6, 8},
      {"cone 16", [](Mesh& m) { core::MakeConeMesh({{0, 0, 0}, 1, 2}, m, 16); }, 18, 32},
      {"frustum 32", [](Mesh& m) { core::MakeFrustumMesh({{0, 0, 0}, 2, 1, 3}, m, 32); }, 66, 128},
      {"full torus", [](Mesh& m) { core::MakeTorusMesh({{0, 0, 0}, 3, 1, true}, m, 64, 32); }, 2048, 4096},
      {"half torus", [](Mesh& m) { core::MakeTorusMesh({{0, 0, 0}, 3, 1, false}, m, 64, 32); }, 2050, 4096},
      {"sphere, one stack", [](Mesh& m) { core::MakeSphereMesh({{0, 0, 0}, 1}, m, 8, 1); }, 2, 0},
      {"cone, no segments", [](Mesh& m) { core::MakeConeMesh({{0, 0, 0}, 1, 2}, m, 0); }, 2, 0},
  };
  // The last two cases are degenerate: one stack leaves only the poles and zero segments only the
  // two centre points, with no faces.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    c.build(m);
    EXPECT_EQ(m.GetVertexCount(), c.vertices);
    EXPECT_EQ(m.GetFaceCount(), c.faces);
    for (int idx : m.GetFaces()) ASSERT_TRUE(idx >= 0 && idx < m.GetVertexCount());
  }
}

TEST(PrimitiveShapes, SpheresAreOutwardAndCentred) {
  Mesh joint;
  core::MakeSphereMesh({{0, 0, 0}, 1}, joint, 20, 16);
  EXPECT_EQ(joint.GetVertices()[0], Vector3d(0, 0, 1));
  // The south pole is the last of the 302 vertices.
  EXPECT_EQ(joint.GetVertices()[301], Vector3d(0, 0, -1));
  const double v = SignedVolume(joint);
  // The corners lie on the sphere, so the mesh volume must stay a little below the true one. A
  // positive sign also shows that the faces point outward.
  EXPECT_GT(v, 0.95 * kFourThirdsPi);
  EXPECT_LT(v, kFourThirdsPi);
  Mesh jointClosed = joint;
  EXPECT_TRUE(jointClosed.IsClosed());

  Mesh octa;
  core::MakeSphereMesh(Vector3d(5, 5, 5), 1, octa, 4, 2);
  // An octahedron of radius 1 has volume 4/3. The centre at (5, 5, 5) must not change it.
  EXPECT_NEAR(SignedVolume(octa), 4.0 / 3.0, 1e-12);
  EXPECT_EQ(octa.GetVertices()[0], Vector3d(5, 5, 6));

  Mesh ell, sup;
  core::MakeEllipsoidMesh({{1, 2, 3}, 2, 3, 4}, ell, 12, 9);
  // With exponent 2 the superellipsoid is an ordinary ellipsoid. Comparing index by index also
  // fixes the vertex order of both builders.
  core::MakeSuperellipsoidMesh({{1, 2, 3}, 2, 3, 4, 2.0}, sup, 12, 9);
  ASSERT_EQ(ell.GetVertexCount(), sup.GetVertexCount());
  for (int i = 0; i < ell.GetVertexCount(); ++i)
    EXPECT_NEAR((ell.GetVertices()[i] - sup.GetVertices()[i]).Length(), 0, 1e-14) << i;
  EXPECT_GT(SignedVolume(ell), 0);
}

TEST(PrimitiveShapes, SolidsAreClosedAndOutward) {
  Mesh cone, frustum, torus, half;
  core::MakeConeMesh({{0, 0, 1}, 1, 2}, cone, 16);
  core::MakeFrustumMesh({{0, 0, 0}, 2, 1, 3}, frustum, 32);
  core::MakeTorusMesh({{0, 0, 0}, 3, 1, true}, torus, 64, 32);
  core::MakeTorusMesh({{0, 0, 0}, 3, 1, false}, half, 64, 32);
  // The given centre is that of the base, at z = 1. The height of 2 puts the apex at z = 3, and it
  // is stored last.
  EXPECT_EQ(cone.GetVertices().back(), Vector3d(0, 0, 3));
  EXPECT_EQ(frustum.GetVertices()[33], Vector3d(0, 0, 3));
  for (Mesh* m : {&cone, &frustum, &torus, &half}) {
    EXPECT_TRUE(m->IsClosed());
    EXPECT_GT(SignedVolume(*m), 0);
  }
  // The exact volume is 2 * pi^2 * R * r^2 with R = 3 and r = 1. The flat facets lose a little,
  // hence the 1 % margin.
  EXPECT_NEAR(SignedVolume(torus), 2 * M_PI * M_PI * 3, 0.01 * 2 * M_PI * M_PI * 3);  // polygonal
}

TEST(PrimitiveShapes, BoxMesh) {
  Mesh box;
  core::MakeBoxMesh(core::BoundingBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1)), box);
  ASSERT_EQ(box.GetVertexCount(), 8);
  ASSERT_EQ(box.GetFaceCount(), 12u);
  const Vector3d normals[6] = {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The two triangles of a side are neighbours in the list, so f / 2 gives the side: faces 0 and 1
  // are the bottom, 10 and 11 the top.
  for (int f = 0; f < 12; ++f) EXPECT_EQ(box.GetFaceNormals()[f], normals[f / 2]) << f;
  EXPECT_EQ(box.GetBoundingBox(), core::BoundingBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1)));

  Mesh flat;
  core::MakeBoxMesh(core::BoundingBox(Vector3d(2, 2, 2), Vector3d(2, 2, 2)), flat);
  EXPECT_EQ(flat.GetFaceCount(), 12u);
  // Faces without area get a zero normal instead of the NaN that dividing by a zero length would
  // give.
  EXPECT_EQ(flat.GetFaceNormals()[0], Vector3d(0, 0, 0));
}

TEST(PrimitiveShapes, OrientedBox) {
  core::OrientedBox ob;
  ob.box = core::BoundingBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
  // The border counts as inside.
  EXPECT_TRUE(ob.Contains({1, 1, 1}));
  EXPECT_FALSE(ob.Contains({1.0000001, 0, 0}));
  // The matrix maps world into the box frame: a box shifted to x in [10, 11].
  ob.matrix = core::Matrix4d::Translation(-10, 0, 0);
  EXPECT_TRUE(ob.Contains({10.5, 0.5, 0.5}));
  Mesh m;
  ASSERT_TRUE(ob.ToMesh(m));
  // ToMesh goes the other way, from box frame to world, so it needs the inverse matrix: corner (0,
  // 0, 0) comes out at (10, 0, 0).
  EXPECT_EQ(m.GetBoundingBox().min, Vector3d(10, 0, 0));

  core::OrientedBox bad;
  // The minimum x is above the maximum x, so the box is invalid. ToMesh must return false before
  // it changes the target.
  bad.box = core::BoundingBox(Vector3d(2, 0, 0), Vector3d(1, 1, 1));
  Mesh untouched = m;
  EXPECT_FALSE(bad.ToMesh(untouched));
  EXPECT_EQ(untouched.GetVertices(), m.GetVertices());
}

TEST(PrimitiveShapes, CylinderPlaneAndSimilarity) {
  core::Cylinder cyl{{0, 0, 0}, {0, 0, 1}, 2};
  EXPECT_TRUE(cyl.Contains({2, 0, 0}));  // exactly at the radius
  // Contains measures only the distance from the axis, so the cylinder has no ends.
  EXPECT_TRUE(cyl.Contains({0, 1, 1e6}));
  EXPECT_FALSE(cyl.Contains({2.001, 0, 0}));

  // One open tube, not two coincident ones.
  Mesh tube;
  // A mesh needs ends, so the last argument gives the half length: z runs from -5 to 5. Two rings
  // of 12 make 24 vertices.
  ASSERT_TRUE(cyl.ToMesh(tube, 12, 5));
  EXPECT_EQ(tube.GetVertexCount(), 24);
  EXPECT_EQ(tube.GetFaceCount(), 24u);
  EXPECT_EQ(tube.GetBoundingBox().max.z, 5);
  EXPECT_EQ(tube.GetBoundingBox().min.z, -5);

  core::Plane plane;
  // Points that run counter-clockwise seen from above give a normal towards +z.
  plane.FromPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(plane.normal, Vector3d(0, 0, 1));
  EXPECT_EQ(plane.d, 0);
  EXPECT_EQ(plane.SignedDistance({5, 5, 2}), 2);
  EXPECT_EQ(plane.Project({5, 5, 2}), Vector3d(5, 5, 0));

  EXPECT_TRUE(core::IsNonZero({0, 0, 1e-300}));
  // NaN compares unequal to 0 and so counts as non-zero, while -0.0 equals 0 and does not.
  EXPECT_TRUE(core::IsNonZero({0, NAN, 0}));
  EXPECT_FALSE(core::IsNonZero({0, -0.0, 0}));

  // This axis is 0.01 away from the first one. The offset of 7 runs along the axis and does not
  // count, so a distance limit of 0.1 accepts it and 0.005 does not.
  core::Cylinder other{{0.01, 0, 7}, {0, 0, -1}, 9};
  EXPECT_TRUE(cyl.IsSimilar(other, 0.01, 0.1));  // radius not compared, axis sign ignored
  EXPECT_FALSE(cyl.IsSimilar(other, 0.01, 0.005));
  core::Sphere s1{{1, 0, 0}, 1}, s2{{1, 0, 0}, 1.05};
  // The radii differ by 0.05, which lies between the two limits tried. Unlike cylinders, spheres
  // do compare the radius.
  EXPECT_TRUE(s1.IsSimilar(s2, 0.01, 0.1));
  EXPECT_FALSE(s1.IsSimilar(s2, 0.01, 0.01));
}

TEST(PrimitiveShapes, TubesAndMarkers) {
  Mesh m;
  // The target already holds vertices, so the new faces must have their indices shifted by 10. The
  // 64 tube vertices then take 10 to 73.
  for (int i = 0; i < 10; ++i) m.AddVertex(i, 0, 0);
  core::AppendTubeSegment(m, {0, 0, 0}, {0, 0, 1}, 0.5);
  EXPECT_EQ(m.GetVertexCount(), 74);
  EXPECT_EQ(m.GetFaceCount(), 64u);
  int lo = 1 << 30, hi = -1;
  for (int idx : m.GetFaces()) {
    lo = std::min(lo, idx);
    hi = std::max(hi, idx);
  }
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 73);

  core::Marker marker{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.1};
  Mesh glyph;
  core::AppendMarker(glyph, marker, true, 2.0);
  // One tube for each direction: 2 * 64 vertices and as many faces.
  EXPECT_EQ(glyph.GetVertexCount(), 128);
  EXPECT_EQ(glyph.GetFaceNormals().size(), 128u);
  // The scale of 2 makes the primary tube 2 long and the secondary one 4.
  EXPECT_NEAR(glyph.GetBoundingBox().max.y, 4.0, 1e-12);  // secondary is twice as long

  std::list<core::Marker> list{marker, marker};
  std::vector<std::list<core::Marker>> lists{list, list};
  Mesh many;
  core::AppendMarkerList(lists, many, 1.0);
  // Two lists of two markers make 4 glyphs of 128 faces.
  EXPECT_EQ(many.GetFaceCount(), 4u * 128u);
  EXPECT_EQ(many.GetFaceNormals().size(), many.GetFaceCount());
  Mesh plain;
  core::AppendMarkerList(list, plain, 1.0);
  // Given a single list, the function leaves the normals empty, whereas the list of lists above
  // fills in one for each face.
  EXPECT_TRUE(plain.GetFaceNormals().empty());
}

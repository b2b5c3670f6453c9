#include <gtest/gtest.h>

#include <cmath>

#include "cgal_reference.h"
#include "core/mesh/primitive_shapes.h"
#include "core/mesh_checks.h"
#include "core/repair/mesh_boolean.h"
#include "core/repair/mesh_intersection.h"
#include "core/repair/mesh_split.h"

namespace {

using core::Mesh;
using V3 = core::_Vector3<double>;

Mesh Sphere(const V3& c, double r, int slices, int stacks) {
  Mesh m;
  core::MakeSphereMesh(c, r, m, slices, stacks);
  m.ComputeFaceNormals(true, false);
  return m;
}

Mesh Box(const V3& lo, const V3& hi) {
  Mesh m;
  core::MakeBoxMesh(core::BoundingBox(lo, hi), m);
  return m;
}

using BooleanFn = bool (*)(Mesh&, Mesh&, Mesh&);

struct BooleanCase {
  const char* name;
  Mesh (*a)();
  Mesh (*b)();
};

Mesh SphereA() { return Sphere({0, 0, 0}, 1.0, 24, 12); }
Mesh SphereB() { return Sphere({0.5, 0.13, 0.07}, 1.0, 20, 10); }
Mesh TallBox() { return Box({-0.3, -0.27, -2.0}, {0.31, 0.29, 2.1}); }
Mesh FineSphere() { return Sphere({0.05, 0.02, 0.03}, 1.0, 32, 16); }
Mesh BigTriangleBox() { return Box({-3.1, -2.9, 0.55}, {3.2, 3.05, 4.0}); }
Mesh UnitBox() { return Box({0, 0, 0}, {1, 1, 1}); }
Mesh PostBox() { return Box({0.3, 0.2, -1}, {0.65, 0.71, 2}); }
// Shifted by half the edge on every axis: the cut passes through the face
// diagonals of both cubes (curve points on edges of faces without records).
Mesh ShiftedBox() { return Box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}); }
// A post whose edge runs through the cube's top and bottom face diagonals.
Mesh PostOnDiagonal() { return Box({0.3, 0.2, -1}, {0.6, 0.7, 2}); }

// Shells that no cut reaches: a far sphere beside the cut one, and a small
// sphere inside a long box that cuts the other sphere.
Mesh TwoFarSpheres() {
  Mesh m = SphereA();
  m.Append(Sphere({6, 0, 0}, 0.8, 16, 8));
  return m;
}
Mesh SphereWithSatellite() {
  Mesh m = SphereA();
  m.Append(Sphere({4, 0.2, 0.1}, 0.5, 16, 8));
  return m;
}
Mesh LongBox() { return Box({0.4, -0.9, -0.8}, {5.0, 0.95, 0.85}); }

class BooleanVsCgal : public ::testing::TestWithParam<BooleanCase> {};

TEST_P(BooleanVsCgal, MatchesCorefinement) {
  const BooleanCase& c = GetParam();
  const BooleanFn fns[3] = {core::MeshBooleanUnion, core::MeshBooleanIntersection, core::MeshBooleanDifference};
  for (int op = 0; op < 3; ++op) {
    Mesh a = c.a(), b = c.b(), result;
    ASSERT_TRUE(fns[op](a, b, result)) << c.name << " op " << op;
    const auto ref = cgal_reference::Boolean(c.a(), c.b(), op);
    ASSERT_TRUE(ref.ok);
    const auto got = cgal_reference::Describe(result);
    EXPECT_TRUE(got.closed) << c.name << " op " << op;
    EXPECT_TRUE(mesh_checks::ClosedAndOriented(result)) << c.name << " op " << op;
    EXPECT_GT(mesh_checks::SignedVolume(result), 0) << c.name << " op " << op;
    EXPECT_NEAR(got.volume, ref.volume, 1e-6 * std::fabs(ref.volume)) << c.name << " op " << op;
    EXPECT_EQ(got.components, ref.components) << c.name << " op " << op;
  }
}

INSTANTIATE_TEST_SUITE_P(Solids, BooleanVsCgal,
                         ::testing::Values(BooleanCase{"overlapping spheres", SphereA, SphereB},
                                           BooleanCase{"box through sphere", SphereA, TallBox},
                                           BooleanCase{"sphere through large triangles", FineSphere,
                                                       BigTriangleBox},
                                           BooleanCase{"box through box", UnitBox, PostBox},
                                           BooleanCase{"shifted cube", UnitBox, ShiftedBox},
                                           BooleanCase{"post on face diagonals", UnitBox, PostOnDiagonal},
                                           BooleanCase{"far shell of A", TwoFarSpheres, SphereB},
                                           BooleanCase{"far shell of B", SphereB, TwoFarSpheres},
                                           BooleanCase{"shell of A inside B", SphereWithSatellite, LongBox},
                                           BooleanCase{"shell of B inside A", LongBox, SphereWithSatellite}),
                         [](const auto& info) { return std::string("case") + std::to_string(info.index); });

TEST(MeshBoolean, NestedOrApartSolidsLeaveTheResultUntouched) {
  Mesh outer = Sphere({0, 0, 0}, 2.0, 16, 8);
  Mesh inner = Sphere({0.1, 0, 0}, 0.5, 16, 8);
  Mesh apart = Sphere({10, 0, 0}, 0.5, 16, 8);
  Mesh result = Box({0, 0, 0}, {1, 1, 1});
  EXPECT_FALSE(core::MeshBooleanUnion(outer, inner, result));
  EXPECT_FALSE(core::MeshBooleanDifference(outer, apart, result));
  EXPECT_EQ(result.GetFaceCount(), 12u);
}

// Coplanar contacts give no intersection records, so the cut cannot close
// there: the Booleans refuse such pairs (result untouched) rather than report
// an open or wrong solid; a result they do report must be right.
TEST(MeshBoolean, CoplanarContactsFailOrMatchCorefinement) {
  const std::pair<Mesh, Mesh> cases[] = {
      {UnitBox(), Box({1, 0.25, 0.25}, {2, 0.75, 0.75})},      // touching faces
      {UnitBox(), Box({0.25, 0.25, 0.5}, {0.75, 0.75, 1.0})},  // flush with the top face
  };
  const BooleanFn fns[3] = {core::MeshBooleanUnion, core::MeshBooleanIntersection, core::MeshBooleanDifference};
  for (const auto& c : cases)
    for (int op = 0; op < 3; ++op) {
      Mesh a = c.first, b = c.second, result = Sphere({9, 9, 9}, 1, 8, 4);
      const std::size_t before = result.GetFaceCount();
      if (!fns[op](a, b, result)) {
        EXPECT_EQ(result.GetFaceCount(), before);
        continue;
      }
      const auto ref = cgal_reference::Boolean(c.first, c.second, op);
      const auto got = cgal_reference::Describe(result);
      EXPECT_TRUE(got.closed);
      EXPECT_NEAR(got.volume, ref.volume, 1e-6 * std::fabs(ref.volume));
    }
}

// Operands that are not solids are refused, and so is any result that is not
// a closed, consistently outward solid (identical boxes have coplanar faces
// everywhere, which the cut cannot resolve).
TEST(MeshBoolean, RefusesNonSolidOperandsAndUnsoundResults) {
  Mesh openBox = UnitBox();
  openBox.RemoveFaces({0}, false);
  Mesh inverted = SphereB();
  for (std::size_t i = 0; i < inverted.GetFaces().size(); i += 3)
    std::swap(inverted.GetFaces()[i], inverted.GetFaces()[i + 1]);
  inverted.InvalidateTopology();
  const std::pair<Mesh, Mesh> refused[] = {{openBox, PostBox()}, {PostBox(), openBox}, {SphereA(), inverted}};
  const BooleanFn fns[3] = {core::MeshBooleanUnion, core::MeshBooleanIntersection, core::MeshBooleanDifference};
  for (const auto& c : refused)
    for (int op = 0; op < 3; ++op) {
      Mesh a = c.first, b = c.second, result = Sphere({9, 9, 9}, 1, 8, 4);
      EXPECT_FALSE(fns[op](a, b, result)) << "op " << op;
      EXPECT_EQ(result.GetFaceCount(), 48u);
    }
  for (int op = 0; op < 3; ++op) {
    Mesh a = UnitBox(), b = UnitBox(), result = Sphere({9, 9, 9}, 1, 8, 4);
    if (!fns[op](a, b, result)) {
      EXPECT_EQ(result.GetFaceCount(), 48u);
      continue;
    }
    // A reported result must be right: the box itself, or nothing for A - A.
    EXPECT_TRUE(mesh_checks::IsClosedManifold(result)) << "op " << op;
    EXPECT_NEAR(mesh_checks::SignedVolume(result), op == 2 ? 0.0 : 1.0, 1e-9) << "op " << op;
  }
}

}  // namespace

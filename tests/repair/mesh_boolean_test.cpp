/*
 * Runs the mesh union, intersection and difference on pairs of solids and compares the results
 * with CGAL's corefinement. The comparison uses closedness, volume and component count, since two
 * correct results may be triangulated differently. Solids are built by factory functions, so each
 * operation starts from new meshes. A last test covers pairs whose surfaces never meet, where the
 * call returns false and the result keeps its old content.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cgal_reference.h"
#include "core/primitive_shapes.h"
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
// Sticks out of the unit sphere at both ends, so the difference leaves a tunnel.
Mesh TallBox() { return Box({-0.3, -0.27, -2.0}, {0.31, 0.29, 2.1}); }
Mesh FineSphere() { return Sphere({0.05, 0.02, 0.03}, 1.0, 32, 16); }
// Only the face at z = 0.55 meets the sphere; the cut is a closed loop well inside that face.
Mesh BigTriangleBox() { return Box({-3.1, -2.9, 0.55}, {3.2, 3.05, 4.0}); }

class BooleanVsCgal : public ::testing::TestWithParam<BooleanCase> {};

TEST_P(BooleanVsCgal, MatchesCorefinement) {
  const BooleanCase& c = GetParam();
  // The position in this array is also the operation number given to the reference, so both orders
  // must agree.
  const BooleanFn fns[3] = {core::MeshBooleanUnion, core::MeshBooleanIntersection, core::MeshBooleanDifference};
  for (int op = 0; op < 3; ++op) {
    // The functions take their inputs by non-const reference, so no mesh is reused between
    // operations.
    Mesh a = c.a(), b = c.b(), result;
    ASSERT_TRUE(fns[op](a, b, result)) << c.name << " op " << op;
    const auto ref = cgal_reference::Boolean(c.a(), c.b(), op);
    ASSERT_TRUE(ref.ok);
    const auto got = cgal_reference::Describe(result);
    EXPECT_TRUE(got.closed) << c.name << " op " << op;
    EXPECT_NEAR(got.volume, ref.volume, 1e-6 * std::fabs(ref.volume)) << c.name << " op " << op;
    EXPECT_EQ(got.components, ref.components) << c.name << " op " << op;
  }
}

// The case names contain spaces, which GoogleTest does not accept in test names; the index gives
// case0 and so on.
INSTANTIATE_TEST_SUITE_P(Solids, BooleanVsCgal,
                         ::testing::Values(BooleanCase{"overlapping spheres", SphereA, SphereB},
                                           BooleanCase{"box through sphere", SphereA, TallBox},
                                           BooleanCase{"sphere through large triangles", FineSphere,
                                                       BigTriangleBox}),
                         [](const auto& info) { return std::string("case") + std::to_string(info.index); });

// The inner sphere reaches at most 0.6 from the origin, inside radius 2, and the other one starts
// at x = 9.5.
TEST(MeshBoolean, NestedOrApartSolidsLeaveTheResultUntouched) {
  Mesh outer = Sphere({0, 0, 0}, 2.0, 16, 8);
  Mesh inner = Sphere({0.1, 0, 0}, 0.5, 16, 8);
  Mesh apart = Sphere({10, 0, 0}, 0.5, 16, 8);
  Mesh result = Box({0, 0, 0}, {1, 1, 1});
  EXPECT_FALSE(core::MeshBooleanUnion(outer, inner, result));
  EXPECT_FALSE(core::MeshBooleanDifference(outer, apart, result));
  EXPECT_EQ(result.GetFaceCount(), 12u);
}

}  // namespace

#include <gtest/gtest.h>

#include "core/repair/mesh_intersection.h"
#include "tests/core/repair/repair_fixtures.h"

namespace {

using core::FaceIntersectionLists;
using core::Mesh;
using V3 = core::_Vector3<double>;

using repair_fixtures::Triangle;

TEST(IntersectMeshes, ApartBoxesLeaveListsUntouched) {
  Mesh a = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  Mesh b = Triangle({5, 0, 0}, {6, 0, 0}, {5, 1, 0});
  FaceIntersectionLists ra, rb;
  EXPECT_FALSE(core::IntersectMeshes(a, b, ra, rb));
  EXPECT_TRUE(ra.empty());
  EXPECT_TRUE(rb.empty());
}

// The candidates of a face of B are tested in the order the box index answers
// (on its widest axis, by the position of their lower bounds), not in face
// order: the records of B's face list the faces of A from low x to high x.
TEST(IntersectMeshes, PairsFollowTheBoxIndexOrder) {
  Mesh a = Triangle({7.5, 0.1, -1}, {8.5, 0.1, -1}, {8, 0.1, 1});    // face 0, high x
  a.Append(Triangle({-0.5, 0.1, -1}, {0.5, 0.1, -1}, {0, 0.1, 1}));  // face 1, low x
  a.Append(Triangle({3.5, 0.1, -1}, {4.5, 0.1, -1}, {4, 0.1, 1}));   // face 2, between
  a.ComputeFaceNormals(true, false);
  const Mesh b = Triangle({-5, -5, 0}, {15, -5, 0}, {5, 5, 0});
  FaceIntersectionLists ra, rb;
  ASSERT_TRUE(core::IntersectMeshes(a, b, ra, rb));
  ASSERT_EQ(rb.size(), 1u);
  std::vector<int> order;  // the faces of A as their pairs were settled
  for (const auto& r : rb[0])
    if (order.empty() || order.back() != r.otherFace) order.push_back(r.otherFace);
  EXPECT_EQ(order, std::vector<int>({1, 2, 0}));
}

TEST(IntersectMeshes, CoplanarTrianglesGiveNothing) {
  Mesh a = Triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  Mesh b = Triangle({0.5, 0.5, 0}, {3, 0.5, 0}, {0.5, 3, 0});
  FaceIntersectionLists ra, rb;
  EXPECT_FALSE(core::IntersectMeshes(a, b, ra, rb));
  ASSERT_EQ(ra.size(), 1u);
  EXPECT_TRUE(ra[0].empty());
  EXPECT_TRUE(rb[0].empty());
}

TEST(IntersectMeshes, SmallTriangleThroughLargeOneFromEitherSide) {
  // A small vertical triangle whose two lower edges pierce the interior of a
  // large horizontal one.
  const Mesh big = Triangle({-5, -5, 0}, {5, -5, 0}, {0, 5, 0});
  const Mesh small = Triangle({-0.5, 0.1, -1}, {0.5, 0.1, -1}, {0, 0.1, 1});
  for (int order = 0; order < 2; ++order) {
    const Mesh& a = order == 0 ? big : small;
    const Mesh& b = order == 0 ? small : big;
    FaceIntersectionLists ra, rb;
    // Both orders report the contact (the small triangle's edges pierce the
    // large one: with the large mesh second this is a contact made by A's edges).
    EXPECT_TRUE(core::IntersectMeshes(a, b, ra, rb)) << order;
    const auto& smallRecs = order == 0 ? rb[0] : ra[0];
    const auto& bigRecs = order == 0 ? ra[0] : rb[0];
    ASSERT_EQ(smallRecs.size(), 1u) << order;
    ASSERT_EQ(bigRecs.size(), 1u) << order;
    EXPECT_EQ(smallRecs[0].kind, 0);
    EXPECT_EQ(smallRecs[0].pointCount, 2);
    EXPECT_EQ(bigRecs[0].kind, 1);
    EXPECT_EQ(bigRecs[0].pointCount, 2);
    EXPECT_NEAR(smallRecs[0].points[0].z, 0, 1e-12);
  }
}

TEST(IntersectMeshes, EdgesCrossingOnceOnEachSide) {
  // Two triangles in perpendicular planes that link like chain links.
  const Mesh a = Triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  const Mesh b = Triangle({0.5, 0.5, -1}, {0.5, 0.5, 1}, {0.5, -1.5, 0.3});
  FaceIntersectionLists ra, rb;
  EXPECT_TRUE(core::IntersectMeshes(a, b, ra, rb));
  ASSERT_EQ(ra[0].size(), 2u);
  ASSERT_EQ(rb[0].size(), 2u);
  int kindsA = 0, kindsB = 0;
  for (const auto& r : ra[0]) kindsA |= 1 << r.kind;
  for (const auto& r : rb[0]) kindsB |= 1 << r.kind;
  EXPECT_EQ(kindsA, 3);
  EXPECT_EQ(kindsB, 3);
}

TEST(IntersectMeshes, CrossingOfTheSecondMeshInsideTheFirstIsRecorded) {
  // B's vertical edge pierces A's interior at (0.5, 0.5, 0): A holds a kind-1
  // record of that curve point.
  const Mesh a = Triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  const Mesh b = Triangle({0.5, 0.5, -1}, {0.5, 0.5, 1}, {3, 0.5, 1});
  FaceIntersectionLists ra, rb;
  EXPECT_TRUE(core::IntersectMeshes(a, b, ra, rb));
  bool found = false;
  for (const auto& r : ra[0]) found = found || (r.kind == 1 && (r.points[0] - V3(0.5, 0.5, 0)).Length() < 1e-9);
  EXPECT_TRUE(found);
}

}  // namespace

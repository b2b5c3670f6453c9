// core::WindingNumbersAlongZ on boxes, where inside is known exactly, with
// rays through the projected edges and vertices of the faces.
#include "core/spatial/solid_point_query.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_meshes.h"

namespace {

using V3 = core::_Vector3<double>;

TEST(WindingNumbersAlongZ, RaysThroughSharedEdgesAndVerticesCountOnce) {
  // Inner box nested in the outer one: points inside both wind twice.
  core::Mesh m = test_meshes::Box({0, 0, 0}, {4, 4, 4});
  m.Append(test_meshes::Box({1, 1, 1}, {3, 3, 3}));
  std::vector<V3> points;
  std::vector<int> expected;
  // x, y on the face diagonals and on the inner box's projected edges and
  // corners; z below, inside each shell, and above.
  for (double x : {0.5, 1.0, 2.0, 3.0, 3.5})
    for (double y : {0.5, 1.0, 2.0, 3.0, 3.5})
      for (double z : {-1.0, 0.5, 2.0, 3.5, 5.0}) {
        const bool onInnerWall = z > 1 && z < 3 && x >= 1 && x <= 3 && y >= 1 && y <= 3 &&
                                 (x == 1 || x == 3 || y == 1 || y == 3);
        if (onInnerWall) continue;  // on the surface: either answer
        points.emplace_back(x, y, z);
        const bool inOuter = z > 0 && z < 4;
        const bool inInner = x > 1 && x < 3 && y > 1 && y < 3 && z > 1 && z < 3;
        expected.push_back(inOuter + inInner);
      }
  // Off the boxes in x/y: never inside.
  points.emplace_back(-1, 2, 2);
  expected.push_back(0);
  points.emplace_back(2, 4.5, 2);
  expected.push_back(0);
  EXPECT_EQ(core::WindingNumbersAlongZ(m, points), expected);
}

TEST(WindingNumbersAlongZ, InsideOutMeshWindsNegative) {
  const std::vector<V3> points{{0.5, 0.5, 0.5}, {0.25, 0.75, 0.1}, {2, 2, 2}};
  EXPECT_EQ(core::WindingNumbersAlongZ(test_meshes::ReversedUnitCube(), points), (std::vector<int>{-1, -1, 0}));
}

}  // namespace

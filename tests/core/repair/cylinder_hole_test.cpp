/*
 * Checks cylinder and circular-hole detection on generated tubes and drilled-hole rims whose
 * radius, axis and face count are known beforehand. The detection tests run the whole search on
 * such a mesh, while the others feed single steps, such as duplicate removal, rim edge search,
 * circle fitting and merging, with values just inside and just outside a limit. Axis directions
 * are compared without their sign, since a cylinder or hole has no preferred end. Several tests
 * pass filled output lists to a second call on purpose, so what that call leaves in them is part
 * of the check.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "core/repair/circular_holes.h"
#include "core/repair/cylinder_detection.h"
#include "core/repair/face_group_mesh.h"
#include "repair_fixtures.h"

namespace {

using core::Mesh;
using V2 = core::_Vector2<double>;
using V3 = core::_Vector3<double>;

// Off-centre tube along z through (1, 2, 3), so a search that assumed an axis through the origin
// would fail.
Mesh Tube(double radius, int segments, double halfLength) {
  core::Cylinder c;
  c.origin = V3(1, 2, 3);
  c.axis = V3(0, 0, 1);
  c.radius = radius;
  Mesh m;
  c.ToMesh(m, segments, halfLength);
  m.ComputeFaceNormals(true, true);
  return m;
}

TEST(DetectCylinders, FindsATubeOnceWithItsFaces) {
  Mesh tube = Tube(2.0, 32, 3.0);
  std::vector<core::Cylinder> cylinders;
  std::vector<std::vector<int>> faces;
  // Of the two wanted radii only 2.0 fits; 1.0 must add no entry.
  core::DetectCylinders(tube, {1.0, 2.0}, cylinders, &faces, 1, 0.05);
  ASSERT_EQ(cylinders.size(), 1u);
  ASSERT_EQ(faces.size(), cylinders.size());
  EXPECT_NEAR(cylinders[0].radius, 2.0, 0.05);
  EXPECT_NEAR(std::fabs(cylinders[0].axis.z), 1.0, 1e-3);
  // The tube is all wall, without caps, so the one cylinder owns every face.
  EXPECT_EQ(faces[0].size(), tube.GetFaceCount());

  // Both lists still hold the tube found above, so this also checks that a search without a match
  // empties them.
  core::DetectCylinders(tube, {3.0}, cylinders, &faces, 0, 0.05);
  EXPECT_TRUE(cylinders.empty());
  EXPECT_TRUE(faces.empty());
}

// A strip of the tube's first faces lies on the cylinder in both runs; only the face count
// decides, 10 being rejected and 11 accepted.
TEST(DetectCylinders, RegionsNeedElevenFaces) {
  Mesh tube = Tube(2.0, 8, 3.0);
  for (int count : {10, 11}) {
    std::vector<int> strip;
    for (int f = 0; f < count; ++f) strip.push_back(f);
    Mesh part;
    core::BuildMeshFromFaceGroups(tube, part, {&strip});
    part.RemoveUnreferencedVertices();
    part.ComputeFaceNormals(true, true);
    std::vector<core::Cylinder> cylinders;
    core::FindCylindricalRegions(part, {2.0}, cylinders, nullptr, 0.05, 0.2);
    EXPECT_EQ(cylinders.size(), count == 11 ? 1u : 0u) << count;
  }
}

TEST(AddCylinderIfNew, SameCylinderEitherDirectionIsOneEntry) {
  std::vector<core::Cylinder> list;
  core::Cylinder c;
  c.origin = V3(0, 0, 0);
  c.axis = V3(0, 0, 1);
  c.radius = 2;
  EXPECT_TRUE(core::AddCylinderIfNew(list, c, 0.01));
  core::Cylinder d = c;
  d.axis = V3(0, 0, -1);
  // The origin limit is 100 x 0.01 = 1, so 0.5 counts as the same place, and the radii differ by
  // 0.005, under 0.01.
  d.origin = V3(0.5, 0, 0);  // closer than 100 x tolerance
  d.radius = 2.005;
  EXPECT_FALSE(core::AddCylinderIfNew(list, d, 0.01));
  // Only the origin changes: 1.5 is beyond the limit of 1, which makes it a second entry.
  d.origin = V3(1.5, 0, 0);
  EXPECT_TRUE(core::AddCylinderIfNew(list, d, 0.01));
  EXPECT_EQ(list.size(), 2u);
}

TEST(FindRightAngleRimEdges, NinetyTwoDegreesQualifiesNinetyFiveDoesNot) {
  for (double tilt : {2.0, 5.0}) {
    Mesh rim = repair_fixtures::HoleRim(2.0, 32, tilt);
    std::vector<int64_t> edges;
    std::vector<std::vector<int>> groups;
    core::FindRightAngleRimEdges(rim, edges, groups, 20, 0.05);
    // One rim edge per segment, so all 32 qualify or none does.
    EXPECT_EQ(edges.size(), tilt == 2.0 ? 32u : 0u) << tilt;
  }
  // Too few rim edges.
  Mesh small = repair_fixtures::HoleRim(2.0, 16, 0.0);
  // 16 segments give 16 rim edges, fewer than the 20 passed in, although the angle is exact.
  std::vector<int64_t> edges;
  std::vector<std::vector<int>> groups;
  core::FindRightAngleRimEdges(small, edges, groups, 20, 0.05);
  EXPECT_TRUE(edges.empty());
}

TEST(FindCircularHoles, DrilledHoleGivesOneCircle) {
  const Mesh rim = repair_fixtures::HoleRim(2.0, 48, 0.0);
  std::vector<core::HoleCircle> circles;
  std::vector<std::vector<int>> groups;
  core::FindCircularHoles(rim, {}, circles, &groups, 0.1);
  ASSERT_EQ(circles.size(), 1u);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NEAR(circles[0].radius, 2.0, 0.02);
  EXPECT_NEAR(std::fabs(circles[0].axis.z), 1.0, 1e-9);
  EXPECT_NEAR(circles[0].centre.x, 0.0, 1e-6);
  EXPECT_NEAR(circles[0].centre.z, -1.5, 1e-6);  // mean height of the wall vertices
  // Two triangles for each of the 48 wall segments; the flat face around the hole is not in the
  // group.
  EXPECT_EQ(groups[0].size(), 96u);

  // Wanted radii filter the list (radius differs by less than the tolerance).
  std::vector<core::HoleCircle> filtered;
  // 2.08 is 0.08 from the hole's radius and passes; 2.2 is 0.2 away and does not. The second call
  // starts with the first one's circle in the list, which must be gone afterwards.
  core::FindCircularHoles(rim, {2.08}, filtered, nullptr, 0.1);
  EXPECT_EQ(filtered.size(), 1u);
  core::FindCircularHoles(rim, {2.2}, filtered, nullptr, 0.1);
  EXPECT_TRUE(filtered.empty());
}

TEST(FitCircleKasa2D, ExactCircleAndTooFewPoints) {
  std::vector<V2> pts;
  // Twelve points in steps of 0.5 radians reach 5.5, so they cover most of the circle but do not
  // close it.
  for (int i = 0; i < 12; ++i) pts.emplace_back(3 + 2 * std::cos(i * 0.5), -1 + 2 * std::sin(i * 0.5));
  V2 c;
  double r = 0;
  EXPECT_LT(core::FitCircleKasa2D(pts, c, r), 1e-9);
  EXPECT_NEAR(c.x, 3, 1e-9);
  EXPECT_NEAR(c.y, -1, 1e-9);
  EXPECT_NEAR(r, 2, 1e-9);
  V2 untouched(7, 7);
  double ur = 5;
  // Two points do not determine a circle: the error is the largest double, so it loses any
  // comparison by error, and the centre is not written.
  EXPECT_EQ(core::FitCircleKasa2D({{0, 0}, {1, 0}}, untouched, ur), DBL_MAX);
  EXPECT_EQ(untouched, V2(7, 7));
}

TEST(AddOrMergeCircle, MergedCircleKeepsTheBetterFit) {
  std::vector<core::HoleCircle> circles;
  std::vector<std::vector<int>> groups;
  std::vector<double> errors;
  core::HoleCircle a{{0, 0, 0}, {0, 0, 1}, 2.0};
  // Opposite axis, centre 0.1 away and radius 0.05 larger: still the same hole as a.
  core::HoleCircle b{{0.1, 0, 0}, {0, 0, -1}, 2.05};
  EXPECT_TRUE(core::AddOrMergeCircle(circles, &groups, a, {1, 2}, errors, 0.05, 1.0, 0.95, 0.08));
  // The errors list carries a's fit error of 0.05 into this call. With 0.01 b fits better and
  // replaces a, while the face groups are joined.
  EXPECT_FALSE(core::AddOrMergeCircle(circles, &groups, b, {3}, errors, 0.01, 1.0, 0.95, 0.08));
  ASSERT_EQ(circles.size(), 1u);
  // Exactly b's radius, not a mean of 2.0 and 2.05.
  EXPECT_EQ(circles[0].radius, 2.05);
  EXPECT_EQ(groups[0], (std::vector<int>{1, 2, 3}));
}

}  // namespace

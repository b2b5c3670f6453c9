// Base bottom faces and levelling of dental models.
#include <gtest/gtest.h>

#include <cmath>

#include "core/mesh/mesh.h"
#include "core/math/geometry_helpers.h"
#include "core/test_meshes.h"
#include "dental/base_bottom.h"

namespace {

using core::Vector3d;

TEST(BaseBottom, FlatBoxPicksTheFirstLargeSide) {
  core::Mesh box = test_meshes::Box({0, 0, 0}, {10, 10, 2});
  std::vector<int> faces;
  FindBaseBottomFaces(box, faces, 0.94, 0.001);
  ASSERT_EQ(faces.size(), 2u);
  // Both faces share one normal: one whole large side, and nothing from the other.
  const auto& n = box.GetFaceNormals();
  // The top and bottom tie at an area of 100 each, so either direction is accepted here; the next
  // check requires both faces to share it.
  EXPECT_NEAR(std::fabs(n[faces[0]].z), 1.0, 1e-12);
  EXPECT_EQ(n[faces[0]].z, n[faces[1]].z);

  core::Mesh empty;
  // The list still holds the box's two faces, so this also shows that an empty mesh clears the
  // output.
  FindBaseBottomFaces(empty, faces, 0.94, 0.001);
  EXPECT_TRUE(faces.empty());
}

TEST(BaseBottom, DownwardPatchesInsideTheWidenedRangeJoin) {
  // A flat 10 x 10 bottom at z = 0 (range widened to [-0.01, 0.01]) and three
  // loose triangles: down-facing at 0.005 (joins), down-facing at 0.5 (too
  // high) and up-facing at 0.005 (not down).
  core::Mesh m;
  // Adds three vertices that run clockwise seen from above, so taking them in order gives a face
  // looking down. It adds no face itself; the returned first index lets the caller choose the
  // winding.
  auto down = [&](double x, double y, double s, double z) {
    const int i = static_cast<int>(m.GetVertexCount());
    m.AddVertex(x, y, z);
    m.AddVertex(x, y + s, z);
    m.AddVertex(x + s, y + s, z);
    return i;
  };
  const int b = down(0, 0, 10, 0);
  // This must follow the three vertices directly to become b + 3, the square's fourth corner.
  m.AddVertex(10, 0, 0);
  m.AddFace(b, b + 1, b + 2);
  m.AddFace(b, b + 2, b + 3);
  const int joins = down(20, 0, 1, 0.005);
  m.AddFace(joins, joins + 1, joins + 2);
  const int high = down(30, 0, 1, 0.5);
  m.AddFace(high, high + 1, high + 2);
  const int up = down(40, 0, 1, 0.005);
  // Swapping the last two indices reverses the winding, so this face looks up.
  m.AddFace(up, up + 2, up + 1);
  std::vector<int> faces;
  FindBaseBottomFaces(m, faces, 0.94, 0.001);
  // Face 2 shares no vertex with the square, so it joins by direction and height, not by
  // connection.
  EXPECT_EQ(faces, (std::vector<int>{0, 1, 2}));
}

TEST(BaseBottom, LevelFaceTestAndDownwardRange) {
  core::Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(2, 0, 1e-4);
  m.AddVertex(0, 0.5, 0);
  m.AddFace(0, 1, 2);
  // The corners differ by 1e-4 in z, and a tolerance of exactly that still passes. The longest
  // edge is about 2.06, so a minimum of 1 is met and 2.5 is not.
  EXPECT_TRUE(IsLevelFaceWithLongEdge(m, 0, 1e-4, 1.0));
  EXPECT_FALSE(IsLevelFaceWithLongEdge(m, 0, 0.5e-4, 1.0));
  EXPECT_FALSE(IsLevelFaceWithLongEdge(m, 0, 1e-4, 2.5));
  m.ComputeFaceNormals(true, false);
  // Left unset on purpose of the check: with no face counted, the call itself must write the
  // inverted, empty range.
  double lo, hi;
  DownFacingZRange(m, {0}, lo, hi);  // faces up: none counts
  EXPECT_EQ(lo, DBL_MAX);
  EXPECT_EQ(hi, -DBL_MAX);
}

TEST(BaseBottom, LevellingATiltedModel) {
  for (double degrees : {3.0, -7.0}) {
    core::Mesh model = test_meshes::Box({0, 0, 0}, {10, 8, 2});
    const double a = degrees * M_PI / 180.0;
    // Only the rotation about x and a shift of 5 along x are written; the other entries rely on
    // the matrix starting as the identity.
    core::Matrix4d tilt;
    tilt.m[5] = std::cos(a);
    tilt.m[6] = std::sin(a);
    tilt.m[9] = -std::sin(a);
    tilt.m[10] = std::cos(a);
    tilt.m[12] = 5;
    model.Transform(tilt);
    std::vector<int> region;
    ASSERT_TRUE(LevelMeshOnBase(model, &region));
    ASSERT_FALSE(region.empty());
    model.ComputeFaceNormals(true, false);
    for (int f : region) {
      // Rounding can push the cosine just above 1, where acos gives NaN and the comparison would
      // fail, hence the clamp.
      const double angle = std::acos(std::min(1.0, -model.GetFaceNormals()[f].z)) * 180.0 / M_PI;
      EXPECT_LT(angle, 0.1) << degrees;
    }
    model.UpdateBoundingBox(true);
    // The shift of 5 is undone and the model stands on z = 0. A height of 2 shows that a large
    // side went down, not a narrow one.
    EXPECT_NEAR(model.GetBoundingBox().min.x, 0.0, 1e-9);
    EXPECT_NEAR(model.GetBoundingBox().min.z, 0.0, 1e-9);
    EXPECT_NEAR(model.GetBoundingBox().max.z, 2.0, 1e-9);
  }
  core::Mesh empty;
  EXPECT_FALSE(LevelMeshOnBase(empty, nullptr));
}

}  // namespace

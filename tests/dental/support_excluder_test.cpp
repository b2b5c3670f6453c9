// Support excluders, the projection image box finder, the excluder builders
// and the flat-region levelling.
#include <gtest/gtest.h>

#include <cmath>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "core/mesh/polyline.h"
#include "core/test_meshes.h"
#include "dental/flat_region_levelling.h"
#include "dental/proj_img_checker.h"
#include "dental/support_excluder.h"
#include "dental/support_excluder_builders.h"
#include "ldni/voxel_sets.h"

namespace {

using namespace ldni_test;
using core::Vector3d;

TEST(SupportExcluder, BoxesAndLdniCells) {
  printing::ObbSupExcluder none;
  // Without boxes nothing is excluded, whatever the point.
  EXPECT_FALSE(none.IsExcludedAt({0, 0, 0}, 0));
  EXPECT_EQ(none.GetType(), 5);
  core::OrientedBox box;
  box.box = core::BoundingBox(0, 0, 0, 1, 1, 1);
  printing::ObbSupExcluder one({box});
  EXPECT_TRUE(one.IsExcludedAt({1, 1, 1}, 0));  // on the face: inclusive
  EXPECT_FALSE(one.IsExcludedAt({1.001, 0.5, 0.5}, 0));

  // Fills cells x = 0 and 1 of a 4 x 4 x 4 grid with unit cells, so the solid spans x from 0 to 2.
  // Each call builds a new grid and moves its ownership into the excluder. The flag selects which
  // side is excluded: true for points inside the solid, false for points outside it.
  const auto make = [](const std::vector<int>* exempt, bool inside) {
    auto l = std::make_unique<LDNI>(FromVoxels(4, 4, 4, Box(0, 0, 0, 1, 3, 3)));
    return printing::LdniSupExcluder(std::move(l), {1, 1, 1}, exempt, inside, core::Matrix4d());
  };
  const printing::LdniSupExcluder defaults = make(nullptr, false);
  EXPECT_EQ(defaults.GetType(), 2);
  EXPECT_FALSE(defaults.IsExcludedAt({10, 10, 10}, 0));  // type 0 exempt by default
  EXPECT_TRUE(defaults.IsExcludedAt({10, 10, 10}, 3));   // off the grid counts as outside
  // Truncation towards zero turns -0.5 into cell 0, which is filled. Rounding down would give -1,
  // off the grid, and the point would be excluded.
  EXPECT_FALSE(defaults.IsExcludedAt({-0.5, 1.5, 1.5}, 3));  // truncation: cell 0, inside
  EXPECT_TRUE(defaults.IsExcludedAt({2.5, 1.5, 1.5}, 3));
  // An empty list differs from a null one: null falls back to exempting type 0, while an empty
  // list exempts no type, so type 0 is tested below.
  const std::vector<int> empty;
  const printing::LdniSupExcluder inside = make(&empty, true);
  EXPECT_TRUE(inside.IsExcludedAt({0.5, 0.5, 0.5}, 0));
  EXPECT_FALSE(inside.IsExcludedAt({3.5, 0.5, 0.5}, 0));
  // Converting NaN to an integer is undefined in C++, so such a point cannot be looked up as a
  // cell; it is expected to count as not inside.
  EXPECT_FALSE(inside.IsExcludedAt({std::nan(""), 0.5, 0.5}, 0));
}

TEST(ProjImgChecker, RectangleBoxesAndOverlaps) {
  for (const float angle : {0.f, 17.f, 45.f, 120.f}) {
    // The rectangle's half sides are 1 and 0.5, and the height range -1 to 2 gives centre 0.5 and
    // half height 1.5. The probes sit 0.01 within or beyond the sides and 0.1 above the top, so a
    // swapped axis or an angle turned the wrong way would show up.
    BoxCandidate c{cv::RotatedRect({5.f, 3.f}, {2.f, 1.f}, angle), -1.f, 2.f};
    const core::OrientedBox box = ProjImgChecker::RectToOrientedBox(c);
    const double a = angle * M_PI / 180.0;
    const Vector3d along(std::cos(a), std::sin(a), 0), across(-std::sin(a), std::cos(a), 0);
    const Vector3d centre(5, 3, 0.5);
    EXPECT_TRUE(box.Contains(centre + along * 0.99 + across * 0.49)) << angle;
    EXPECT_FALSE(box.Contains(centre + along * 1.01)) << angle;
    EXPECT_FALSE(box.Contains(centre + across * 0.51)) << angle;
    EXPECT_FALSE(box.Contains(centre + Vector3d(0, 0, 1.6))) << angle;
  }
  const cv::RotatedRect a({0.f, 0.f}, {2.f, 2.f}, 0.f);
  // The centres are 1.5 apart and each square reaches at least 1 from its centre, so they overlap
  // at any rotation. In the next case the squares are 0.6 apart along both axes.
  EXPECT_TRUE(ProjImgChecker::RectsOverlap(a, cv::RotatedRect({1.5f, 0.f}, {2.f, 2.f}, 30.f)));
  EXPECT_FALSE(ProjImgChecker::RectsOverlap(a, cv::RotatedRect({2.6f, 2.6f}, {2.f, 2.f}, 0.f)));
  EXPECT_FALSE(ProjImgChecker::RectsOverlap(a, cv::RotatedRect({20.f, 0.f}, {2.f, 2.f}, 0.f)));
}

TEST(ProjImgChecker, SmallCreasedFeatureNearTheOutline) {
  core::SetGpuEnabled(false);
  // A 20 x 20 x 5 slab (large patches only) and a 1 mm cube at its edge.
  core::Mesh mesh = test_meshes::Box({0, 0, 0}, {20, 20, 5});
  const core::Mesh cube = test_meshes::Box({0.5, 0.5, 5}, {1.5, 1.5, 6});
  // Taken before the cube's vertices are appended, because the cube's face indices start at 0 and
  // must be shifted past the slab's vertices.
  const int base = mesh.GetVertexCount();
  for (const auto& v : cube.GetVertices()) mesh.AddVertex(v.x, v.y, v.z);
  for (int f = 0; f < static_cast<int>(cube.GetFaceCount()); ++f) {
    const auto& faces = cube.GetFaces();
    mesh.AddFace(base + faces[3 * f], base + faces[3 * f + 1], base + faces[3 * f + 2]);
  }
  // The normals are computed again so that they cover the appended faces before the checker reads
  // the mesh.
  mesh.ComputeFaceNormals(true, true);
  ProjImgChecker checker(mesh, ProjImgCheckerParams{});
  std::vector<bool> crease;
  // The crease flags must be filled first, since GroupFaces takes them as input. Compute further
  // down needs neither result passed in.
  checker.MarkCreaseEdges(crease);
  std::vector<std::vector<int>> groups;
  checker.GroupFaces(crease, groups);
  ASSERT_EQ(groups.size(), 1u);
  // All 12 triangles of the cube form a single group, and none of the slab's large faces get in.
  EXPECT_EQ(groups[0].size(), 12u);
  std::vector<core::OrientedBox> boxes;
  ASSERT_TRUE(checker.Compute(boxes));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].Contains({1, 1, 5.5}));
  EXPECT_FALSE(boxes[0].Contains({10, 10, 5.5}));

  printing::ExcluderList list;
  // Each successful call appends one excluder and keeps those already in the list, so list[0]
  // remains the cube's.
  ASSERT_TRUE(DentalOperation::AddObbSupExcluder(&mesh, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0]->IsExcludedAt({1, 1, 5.5}, 0));
  core::Mesh slab = test_meshes::Box({0, 0, 0}, {20, 20, 5});
  ASSERT_TRUE(DentalOperation::AddObbSupExcluder(&slab, list));  // no box, still an excluder
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[1]->IsExcludedAt({1, 1, 5.5}, 0));
  core::Polyline line;
  // A polyline is not a mesh: both builders refuse it and the list stays at 2.
  EXPECT_FALSE(DentalOperation::AddObbSupExcluder(&line, list));
  EXPECT_FALSE(DentalOperation::AddLdniSupExcluder(&line, list, nullptr, 1, 1, 1));
  EXPECT_EQ(list.size(), 2u);
}

TEST(SupportExcluderBuilders, LdniAndInnerSolid) {
  core::SetGpuEnabled(false);
  core::Mesh box = test_meshes::Box({0, 0, 0}, {6, 6, 3});
  printing::ExcluderList list;
  // Null means something else here than in the LdniSupExcluder constructor: no type is exempt, so
  // even type 0 is excluded outside the solid.
  ASSERT_TRUE(DentalOperation::AddLdniSupExcluder(&box, list, nullptr, 0.4, 1.0, 0.5));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0]->IsExcludedAt({30, 30, 1}, 0));    // far outside: excluded, no type exempt
  EXPECT_FALSE(list[0]->IsExcludedAt({3, 3, 1.5}, 0));   // inside the kept solid
  const std::vector<int> exempt{7};
  ASSERT_TRUE(DentalOperation::AddLdniSupExcluder(&box, list, &exempt, 0.4, 1.0, 0.5));
  EXPECT_FALSE(list[1]->IsExcludedAt({30, 30, 1}, 7));

  core::Mesh part = test_meshes::Box({0, 0, 0}, {4, 4, 4});
  // The last argument is just under the voxel size of 0.1 and is refused, while exactly 0.1 is
  // accepted below. Two separate bodies are refused even at 1.0. Neither refusal adds to the list.
  EXPECT_FALSE(GetCavityAndBaseBoard(part, {0.1, 0.1, 0.1}, list, core::Matrix4d(), core::Matrix4d(), 0.0999));
  core::Mesh two = test_meshes::TwoDisjointCubes();
  EXPECT_FALSE(GetCavityAndBaseBoard(two, {0.1, 0.1, 0.1}, list, core::Matrix4d(), core::Matrix4d(), 1.0));
  EXPECT_EQ(list.size(), 2u);
  // The translation moves the part to x = 1 to 5. The excluder works in that moved position: (3,
  // 2, 2) is the centre of the moved part, and x = 0.5, inside it before the move, is now outside.
  ASSERT_TRUE(GetCavityAndBaseBoard(part, {0.1, 0.1, 0.1}, list, core::Matrix4d::Translation(1, 0, 0),
                                    core::Matrix4d(), 0.1));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NEAR(part.GetBoundingBox().min.x, 1.0, 1e-12);  // the caller's mesh is transformed
  EXPECT_TRUE(list[2]->IsExcludedAt({3, 2, 2}, 0));      // inside the inner solid
  EXPECT_FALSE(list[2]->IsExcludedAt({0.5, 2, 2}, 0));
}

TEST(SupportExcluderBuilders, LoweredRunsNeverOverlap) {
  LDNI l(1, 1, 40);
  LDNI::RangeElement* a = LDNI::RangeElement::Create(3, 5);
  a->next = LDNI::RangeElement::Create(7, 8);
  a->next->next = LDNI::RangeElement::Create(20, 25);
  a->next->next->next = LDNI::RangeElement::Create(30, 31);
  l.SetPixelElements(0, 0, a);
  // The runs are changed in place, through the pointer already given to the grid. Only starts
  // move; the ends 5, 8, 25 and 31 stay. A drop of 4 would take the first start from 3 to -1, and
  // it ends at 0.
  LowerColumnRuns(a, 10);
  std::vector<std::pair<int, int>> runs;
  for (const auto* r = l.elements[0]; r; r = r->next) runs.emplace_back(r->start, r->end);
  // [7, 8] would drop to 3, into [0, 5]: it stops right above it; [20, 25]
  // follows a run ending at 8 <= 10 and drops by 4; [30, 31] follows one ending above 10.
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 5}, {6, 8}, {16, 25}, {30, 31}}));
}

TEST(FlatRegions, ExtremeRegionsAndLevelling) {
  core::Mesh box = test_meshes::Box({0, 0, 0}, {2, 2, 1});
  std::vector<std::vector<int>> regions;
  double high = 0, low = 0;
  // The flag selects the side: true looks for the top, false for the bottom. The flat top of a box
  // is one region made of two triangles.
  FindExtremeFlatRegions(box, regions, high, low, true);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].size(), 2u);
  EXPECT_EQ(high, 1.0);
  EXPECT_EQ(low, 0.0);
  // The regions are replaced, not appended: the same vector still holds one entry after the second
  // call.
  FindExtremeFlatRegions(box, regions, high, low, false);
  ASSERT_EQ(regions.size(), 1u);

  // A plateau 0.2 below the top is not an extreme region: only the top counts.
  core::Mesh steps = test_meshes::Box({0, 0, 0}, {1, 1, 1});
  const core::Mesh lower = test_meshes::Box({2, 0, 0}, {3, 1, 0.8});
  const int base = steps.GetVertexCount();
  for (const auto& v : lower.GetVertices()) steps.AddVertex(v.x, v.y, v.z);
  for (int f = 0; f < static_cast<int>(lower.GetFaceCount()); ++f)
    steps.AddFace(base + lower.GetFaces()[3 * f], base + lower.GetFaces()[3 * f + 1], base + lower.GetFaces()[3 * f + 2]);
  steps.ComputeFaceNormals(true, true);
  FindExtremeFlatRegions(steps, regions, high, low, true);
  ASSERT_EQ(regions.size(), 1u);

  // A part wholly below the platform level still has its top.
  core::Mesh sunk = test_meshes::Box({0, 0, -3}, {2, 2, -1});
  // With all heights negative, a maximum search that began at 0 would never find the top at -1.
  FindExtremeFlatRegions(sunk, regions, high, low, true);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(high, -1.0);
  core::Mesh sunk1 = test_meshes::Box({0, 0, -3}, {1, 1, -1});
  core::Mesh sunk2 = test_meshes::Box({0, 0, -3}, {1, 1, -1.5});
  core::Mesh sunk3 = test_meshes::Box({0, 0, -3}, {1, 1, -2});
  // The tops lie at -1, -1.5 and -2, and the lower two are raised to the highest.
  ASSERT_TRUE(AlignFlatRegionHeights(sunk1, sunk2, sunk3, true));
  EXPECT_DOUBLE_EQ(sunk2.GetBoundingBox().max.z, -1.0);
  EXPECT_DOUBLE_EQ(sunk3.GetBoundingBox().max.z, -1.0);

  core::Mesh a = test_meshes::Box({0, 0, 0}, {1, 1, 1.0});
  core::Mesh b = test_meshes::Box({0, 0, 0}, {1, 1, 1.05});
  core::Mesh c = test_meshes::Box({0, 0, -0.1}, {1, 1, 0.95});
  // The tops 1.0, 1.05 and 0.95 all go to 1.05. Only the flat region moves, so the third box
  // becomes taller and its bottom stays at -0.1.
  ASSERT_TRUE(AlignFlatRegionHeights(a, b, c, true));
  EXPECT_DOUBLE_EQ(a.GetBoundingBox().max.z, 1.05);
  EXPECT_DOUBLE_EQ(c.GetBoundingBox().max.z, 1.05);
  EXPECT_DOUBLE_EQ(c.GetBoundingBox().min.z, -0.1);
  // With false the bottoms 0, 0 and -0.1 are levelled to the lowest, -0.1. The meshes are the ones
  // already changed by the call above.
  ASSERT_TRUE(AlignFlatRegionHeights(a, b, c, false));
  EXPECT_DOUBLE_EQ(a.GetBoundingBox().min.z, -0.1);
  EXPECT_DOUBLE_EQ(c.GetBoundingBox().min.z, -0.1);

  core::Mesh u1 = test_meshes::Box({0, 0, 1}, {1, 1, 2}), l1 = test_meshes::Box({0, 0, 0}, {1, 1, 1});
  core::Mesh u2 = test_meshes::Box({0, 0, 1}, {1, 1, 2.1}), l2 = test_meshes::Box({0, 0, 0.05}, {1, 1, 1});
  core::Mesh u3 = test_meshes::Box({0, 0, 1}, {1, 1, 2}), l3 = test_meshes::Box({0, 0, 0}, {1, 1, 1});
  // The arguments alternate upper and lower part. Upper tops 2, 2.1 and 2 rise to the highest, and
  // lower bottoms 0, 0.05 and 0 drop to the lowest.
  ASSERT_TRUE(AlignUpperAndLowerFlatRegions(u1, l1, u2, l2, u3, l3));
  EXPECT_DOUBLE_EQ(u1.GetBoundingBox().max.z, 2.1);
  EXPECT_DOUBLE_EQ(u3.GetBoundingBox().max.z, 2.1);
  EXPECT_DOUBLE_EQ(l2.GetBoundingBox().min.z, 0.0);
}

}  // namespace

/*
 * Exercises the repair code for border loops, face regions, the hollowing pipeline and face
 * selections on small solids whose results can be worked out by hand. A solid from Box or UnitCube
 * has 12 triangles, so after Append the second body's faces start at index 12, and several tests
 * tell the bodies apart by that number. Output vectors are often reused from call to call, which
 * also checks that old results are replaced. CubeEdges supplies the sharp edges that the
 * segmentation tests pass in as features.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/repair/border_loops.h"
#include "core/repair/face_region_plane.h"
#include "core/repair/face_regions.h"
#include "core/repair/face_selection.h"
#include "core/repair/feature_edges.h"
#include "repair_fixtures.h"

namespace {

using core::Mesh;
using repair_fixtures::Box;
using repair_fixtures::UnitCube;
using V3 = core::_Vector3<double>;

// Needs a closed mesh with face normals, because both f[0] and f[1] are used to look up a normal.
// The two triangles of one side give |dot| = 1 and perpendicular sides give 0, so of a box's 18
// edges the 6 side diagonals drop out and 12 remain.
std::vector<int> CubeEdges(Mesh& cube) {
  cube.BuildAdjacency(false, false);
  std::vector<int> edges;
  for (std::size_t e = 0; e < cube.GetEdgeCount(); ++e) {
    const auto& f = cube.GetEdgeFaces()[e];
    if (std::fabs(cube.GetFaceNormals()[f[0]].Dot(cube.GetFaceNormals()[f[1]])) < 0.5)
      edges.push_back(static_cast<int>(e));
  }
  return edges;
}

TEST(FaceSetBorderLoops, SingleFaceAndWholeMesh) {
  Mesh cube = UnitCube();
  cube.BuildAdjacency(false, false);
  std::vector<std::vector<int>> loops;
  core::FaceSetBorderLoops(cube, {4}, loops);
  ASSERT_EQ(loops.size(), 1u);
  // One triangle has three border vertices, and the loop repeats the first at its end, hence 4
  // entries.
  EXPECT_EQ(loops[0].size(), 4u);
  std::vector<int> all;
  core::AllFaceIndices(cube, all);
  core::FaceSetBorderLoops(cube, all, loops);
  // With all faces of a closed mesh selected, no edge has an unselected side. The loop left from
  // the first call must be gone too.
  EXPECT_TRUE(loops.empty());
}

TEST(GrowSmoothFaceRegions, OnlyListedFacesJoin) {
  Mesh cube = UnitCube();
  std::vector<std::vector<int>> regions;
  // Faces 0 and 1 form the bottom, 2 and 3 a side; 4 alone.
  core::GrowSmoothFaceRegions(cube, {0, 1, 2, 4}, regions, 0.99);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0], (std::vector<int>{0, 1}));
  // Face 3 is coplanar with face 2 but not listed, so it is not pulled in and face 2 stays alone.
  EXPECT_EQ(regions[1], (std::vector<int>{2}));
  EXPECT_EQ(regions[2], (std::vector<int>{4}));
}

TEST(LargestBoundingBoxList, XyOnlyPrefersTheHorizontalLoop) {
  Mesh m;
  // Vertical square in x-z, then a smaller horizontal square.
  for (V3 p : {V3(0, 0, 0), V3(2, 0, 0), V3(2, 0, 2), V3(0, 0, 2), V3(0, 0, 5), V3(1, 0, 5), V3(1, 1, 5),
               V3(0, 1, 5)})
    m.AddVertex(p);
  // Seen in x-y, the vertical square spans 2 x 0 and the smaller horizontal one 1 x 1, so index 1
  // wins. An empty list has no winner and gives -1.
  EXPECT_EQ(core::LargestBoundingBoxList(m, {{0, 1, 2, 3}, {4, 5, 6, 7}}, true), 1);
  EXPECT_EQ(core::LargestBoundingBoxList(m, {}, true), -1);
}

TEST(SegmentFaceRegions, BoxSidesInEveryMode) {
  Mesh box = Box({0, 0, 0}, {2, 1, 1});
  const std::vector<int> features = CubeEdges(box);
  ASSERT_EQ(features.size(), 12u);
  std::vector<std::vector<int>> out;
  core::SegmentFaceRegions(box, features, out, true, true, false, 0.005, 0.5, 0.4, 10);
  // One 2 x 1 side serves as the centre and is left out, so 12 - 2 = 10 triangles remain in a
  // single group.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 10u);  // five sides: groups cross feature edges
  core::SegmentFaceRegions(box, features, out, true, false, false, 0.005, 0.5, 0.4, 10);
  // With the fifth argument false, the same five sides come back separately instead of merged.
  EXPECT_EQ(out.size(), 5u);
  out.clear();
  core::SegmentFaceRegions(box, {}, out, false, false, false, 0, 0, 0, 0);
  EXPECT_TRUE(out.empty());  // one region: a centre, never returned
  core::SegmentFaceRegions(box, {}, out, true, true, false, 0, 0, 0, 0);
  EXPECT_TRUE(out.empty());
}

TEST(SegmentFaceRegions, PlateTestOnTheSidesAroundTheLargestFace) {
  Mesh box = Box({0, 0, 0}, {2, 1, 1});
  const std::vector<int> features = CubeEdges(box);
  std::vector<std::vector<int>> out;
  // The five remaining sides hold opposite smooth sub-regions: a plate.
  core::SegmentFaceRegions(box, features, out, true, true, true, 0.005, 0.5, 0.4, 10);
  EXPECT_EQ(out.size(), 1u);
  // No sub-region large enough, or too small a group: rejected.
  core::SegmentFaceRegions(box, features, out, true, true, true, 5.0, 0.5, 0.4, 10);
  EXPECT_TRUE(out.empty());
  core::SegmentFaceRegions(box, features, out, true, true, true, 0.005, 0.5, 100.0, 10);
  EXPECT_TRUE(out.empty());
}

TEST(SegmentFaceRegions, SeparateComponentsComeBackAsGroups) {
  Mesh two = UnitCube();
  two.Append(Box({5, 0, 0}, {5.5, 0.5, 0.5}));
  two.ComputeFaceNormals(true, true);
  std::vector<std::vector<int>> out;
  core::SegmentFaceRegions(two, {}, out, true, true, false, 0, 0, 0, 0);
  ASSERT_EQ(out.size(), 1u);
  // Without feature edges each body is one region. The unit cube (area 6 against 1.5) becomes the
  // centre, so just the small box, faces 12 to 23, is returned.
  EXPECT_EQ(out[0].size(), 12u);
  EXPECT_GE(*std::min_element(out[0].begin(), out[0].end()), 12);
}

TEST(SegmentFaceRegions, MeshWithoutFacesGivesAnEmptyResult) {
  Mesh empty;
  // Filled beforehand so that an early exit which forgets to clear the output would be noticed.
  std::vector<std::vector<int>> out{{1, 2}};
  core::SegmentFaceRegions(empty, {}, out, true, false, false, 0, 0, 0, 0);
  EXPECT_TRUE(out.empty());
  out = {{1}};
  core::SegmentFaceRegions(empty, {}, out, true, true, true, 0, 0, 0, 0);
  EXPECT_TRUE(out.empty());
}

TEST(FaceRegionPipeline, LargestShellAndEmptyMesh) {
  // A flat slab (large top) next to a tall box of larger volume.
  Mesh m = Box({0, 0, 0}, {10, 10, 0.1});
  m.Append(Box({20, 0, 0}, {23, 3, 30}));
  m.ComputeFaceNormals(true, true);
  V3 normal, centre;
  std::vector<int> faces;
  // The slab has the largest single side (100 against 3 * 30 = 90), but the box has the larger
  // volume (270 against 10). The box must win, which shows in face indices from 12 up and a centre
  // beyond the slab's x range of 0 to 10.
  ASSERT_TRUE(core::FaceRegionPipelineForHollowing(m, normal, centre, &faces, nullptr, nullptr, 0.99, 0.8));
  for (int f : faces) EXPECT_GE(f, 12);
  EXPECT_GT(centre.x, 19.0);

  Mesh empty;
  EXPECT_FALSE(core::FaceRegionPipelineForHollowing(empty, normal, centre, &faces, nullptr, nullptr, 0.99, 0.8));
  // The failed run must also reset the outputs, as centre still held the x above 19 from the run
  // before.
  EXPECT_EQ(centre, V3());
  EXPECT_TRUE(faces.empty());
}

TEST(FaceSelections, ComponentsCreasesAndOpenEdges) {
  Mesh two = UnitCube();
  two.Append(Box({5, 0, 0}, {6, 1, 1}));
  two.ComputeFaceNormals(true, true);
  std::vector<std::vector<int>> comps;
  core::FaceSubsetComponents(two, {14, 2, 14}, comps);
  ASSERT_EQ(comps.size(), 2u);
  // The repeated 14 is stored once, and the components follow the order of the input list.
  EXPECT_EQ(comps[0], std::vector<int>{14});
  core::FaceSubsetComponentsByIndex(two, {14, 2}, comps);
  // This variant orders by face index instead, so the component of face 2 comes first for the same
  // faces.
  EXPECT_EQ(comps[0], std::vector<int>{2});

  Mesh cube = UnitCube();
  std::vector<int> creases;
  core::CollectCreaseFaces(cube, creases, nullptr, 0.5f);
  // Each of the 12 sharp edges contributes both of its faces, without removing repeats: 24 entries
  // for only 12 triangles.
  EXPECT_EQ(creases.size(), 24u);
  std::vector<int> open;
  core::CollectOpenEdges(cube, open);
  EXPECT_TRUE(open.empty());
}

TEST(BorderLoops, ShortcutLoopCornersOnASquare) {
  Mesh sq;
  for (V3 p : {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)}) sq.AddVertex(p);
  sq.AddFace(0, 1, 2);
  sq.AddFace(0, 2, 3);
  sq.BuildAdjacency(true, false);
  std::vector<int> loop{0, 1, 2, 3, 0};
  core::ShortcutLoopCorners(sq, loop);
  // Corner 1 goes because edge 0-2 exists, leaving 0, 2, 3, 0. Then corner 2 goes because edge 0-3
  // exists.
  EXPECT_EQ(loop, (std::vector<int>{0, 3, 0}));
  std::vector<int> open{0, 1, 2, 3};
  core::ShortcutLoopCorners(sq, open);
  // A loop given without its closing vertex comes back closed, with the same result.
  EXPECT_EQ(open, (std::vector<int>{0, 3, 0}));
}

TEST(BorderLoops, FillRegionHolesOnAnAnnulus) {
  Mesh sphere = repair_fixtures::Sphere({0, 0, 0}, 1, 16, 8);
  sphere.ComputeFaceNormals(true, true);
  // The band of faces between two latitudes is an annulus on the sphere.
  // Both border loops are horizontal (box volume 0), so the first listed
  // loop counts as the outer one: list the lower loop first.
  std::vector<int> band, single{0};
  for (std::size_t f = 0; f < sphere.GetFaceCount(); ++f) {
    double lo = 2, hi = -2;
    for (int k = 0; k < 3; ++k) {
      lo = std::min(lo, sphere.GetCorner(f, k).z);
      hi = std::max(hi, sphere.GetCorner(f, k).z);
    }
    if (lo > 0.3 && hi < 0.95) band.push_back(static_cast<int>(f));
  }
  const std::size_t before = band.size();
  EXPECT_EQ(core::FillRegionHoles(sphere, single, nullptr), 0);
  EXPECT_EQ(single.size(), 1u);
  sphere.BuildAdjacency(false, false);
  std::vector<std::vector<int>> loops;
  core::FaceSetBorderLoops(sphere, band, loops);
  ASSERT_EQ(loops.size(), 2u);
  // The order in which the loops are returned is not relied on. The swap puts the lower one first,
  // as the fill needs it.
  if (sphere.GetVertex(loops[0][0]).z > sphere.GetVertex(loops[1][0]).z) std::swap(loops[0], loops[1]);
  EXPECT_EQ(core::FillRegionHoles(sphere, band, &loops), 0);
  EXPECT_GT(band.size(), before);
  // Filled faces are appended, so the entries from before onward are exactly the new ones.
  for (std::size_t k = before; k < band.size(); ++k) {
    const int f = band[k];
    // A mean corner height above 0.3 shows that the cap over the band was filled and not the large
    // part of the sphere below it.
    EXPECT_GT(sphere.GetCorner(f, 0).z + sphere.GetCorner(f, 1).z + sphere.GetCorner(f, 2).z, 0.3 * 3);
  }
}

TEST(BorderLoops, SmoothOpenBordersMovesOnlyOpenBorders) {
  Mesh cube = UnitCube();
  const auto before = cube.GetVertices();
  core::SmoothOpenBorders(cube, 1, 0);
  // Compared exactly: a closed cube has no open border, so not even a rounding change is allowed.
  EXPECT_EQ(cube.GetVertices(), before);
  Mesh open = UnitCube();
  open.RemoveFaces({10, 11}, true);
  core::SmoothOpenBorders(open, 1, 0);  // must end (pass limit) and move the rim
  EXPECT_NE(open.GetVertices(), before);
}

}  // namespace

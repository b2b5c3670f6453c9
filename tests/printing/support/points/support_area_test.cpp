// The support area record: defaults, setters with side effects, the mesh
// binding, the reset between parts and the flattening of trunks.
#include <cmath>

#include <gtest/gtest.h>

#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"
#include "core/mesh/primitive_shapes.h"
#include "support_fixtures.h"

using printing::SupportArea;
using printing::SupportCandidate;
using support_test::V3;

// The setters checked here convert their input or touch a second field, so each is followed by the
// getter of what it changed. The defaults are compared exactly, with no tolerance.
TEST(SupportArea, DefaultsAndSettersThatDoMoreThanStore) {
  SupportArea a;
  EXPECT_EQ(a.GetCriticalAngle(), 60.0);
  EXPECT_EQ(a.GetInternalSupportSpacing(), 4.0);
  EXPECT_EQ(a.GetBoundarySupportSpacing(), 2.0);
  EXPECT_EQ(a.GetBoundaryOffset(), 0.9);
  EXPECT_EQ(a.GetSupportResolution(), 0.068);
  EXPECT_EQ(a.GetEnhancedAreaFilterSpacing(), 0.15);
  EXPECT_EQ(a.GetLayerThickness(), 0.05);
  EXPECT_EQ(a.GetParallelTimes(), 8);
  EXPECT_TRUE(a.GetKdtreeIntersect());
  EXPECT_TRUE(a.GetAuxiliaryFace());
  EXPECT_FALSE(a.GetExcludeRegions());
  EXPECT_FALSE(a.GetBoundaryEdge());
  EXPECT_FALSE(a.GetDebugDump());
  // std::nextafter towards zero gives the largest double below 0.0001, one step under the literal.
  // With exact comparison, a default of plain 0.0001 would fail here; the cosine tolerance works
  // the same way with 0.05.
  EXPECT_EQ(a.GetHeightTolerance(), std::nextafter(0.0001, 0.0));
  EXPECT_EQ(a.GetCosineTolerance(), std::nextafter(0.05, 0.0));

  // The internal spacing also sets the current spacing, but not the reverse: after 3.0 and then
  // 5.0 the internal value is still 3.0. Calling the two in the other order would lose the current
  // value.
  a.SetInternalSupportSpacing(3.0);
  EXPECT_EQ(a.GetCurrentSupportSpacing(), 3.0);
  a.SetCurrentSupportSpacing(5.0);
  EXPECT_EQ(a.GetInternalSupportSpacing(), 3.0);

  // The count arrives as a double and is cut towards zero, not rounded: 2.9 gives 2 and 0.5 gives
  // 0. NaN gives 0, which a bare cast to int would not guarantee.
  a.SetLayerCount(2.9);
  EXPECT_EQ(a.GetLayerCount(), 2);
  a.SetLayerCount(0.5);
  EXPECT_EQ(a.GetLayerCount(), 0);
  a.SetLayerCount(std::nan(""));
  EXPECT_EQ(a.GetLayerCount(), 0);

  // A list shorter than the number of circles is filled up with its last entry, so {5, 7} becomes
  // {5, 7, 7, 7}.
  a.SetCirclePointCounts({5, 7});
  EXPECT_EQ(a.GetCirclePointCounts(), (std::vector<int>{5, 7, 7, 7}));
  // A fractional circle number adds no entry: with 4.5 the list is still filled to four.
  a.SetConcentricCirclesNum(4.5);
  a.SetCirclePointCounts({5, 7});
  EXPECT_EQ(a.GetCirclePointCounts(), (std::vector<int>{5, 7, 7, 7}));
  // A list longer than the circle number is kept whole, and an empty one stays empty, as it has no
  // last entry to repeat.
  a.SetCirclePointCounts({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(a.GetCirclePointCounts().size(), 6u);
  a.SetCirclePointCounts({});
  EXPECT_TRUE(a.GetCirclePointCounts().empty());
}

TEST(SupportArea, SpareSettingsDefaultsAndConversions) {
  SupportArea a;
  EXPECT_FALSE(a.GetSpareFlag1());
  EXPECT_FALSE(a.GetSpareFlag2());
  EXPECT_FALSE(a.GetSpareFlag3());
  EXPECT_EQ(a.GetSpareValue1(), 1.0);
  EXPECT_EQ(a.GetSpareCount1(), 5);
  EXPECT_EQ(a.GetSpareCount2(), 100);
  EXPECT_EQ(a.GetSpareCount3(), 3);
  EXPECT_EQ(a.GetSpareTolerance(), 0.001);

  // The flag and the count that take a double convert it.
  const struct {
    double in;
    bool flag;
    // The count is cut towards zero, so -2.9 gives -2. NaN and 1e12 have no int value, and
    // converting them directly is undefined in C++; the expected result for both is 0.
    int count;
  } cases[] = {{0.0, false, 0}, {-0.0, false, 0}, {0.5, true, 0}, {2.9, true, 2},
               {-2.9, true, -2}, {std::nan(""), true, 0}, {1e12, true, 0}};
  // The flag tests the double itself, not the converted count: 0.5 sets the flag while the count
  // is 0. Negative zero equals zero and leaves it false; NaN differs from zero and sets it.
  for (const auto& c : cases) {
    a.SetSpareFlag2(c.in);
    a.SetSpareCount2(c.in);
    EXPECT_EQ(a.GetSpareFlag2(), c.flag) << c.in;
    EXPECT_EQ(a.GetSpareCount2(), c.count) << c.in;
  }
  a.SetSpareFlag1(true);
  a.SetSpareFlag3(true);
  a.SetSpareValue1(-4.25);
  a.SetSpareCount1(-7);
  a.SetSpareCount3(11);
  EXPECT_TRUE(a.GetSpareFlag1());
  EXPECT_TRUE(a.GetSpareFlag3());
  EXPECT_EQ(a.GetSpareValue1(), -4.25);
  EXPECT_EQ(a.GetSpareCount1(), -7);
  EXPECT_EQ(a.GetSpareCount3(), 11);

  // They are the host's: the reset between parts keeps them.
  a.ClearResults();
  EXPECT_EQ(a.GetSpareCount1(), -7);
  EXPECT_EQ(a.GetSpareValue1(), -4.25);
}

TEST(SupportArea, SetMeshBuildsNoSupportBitsAndSkipsForeignIndices) {
  core::Mesh box = support_test::Box(V3(0, 0, 0), V3(1, 1, 1));  // 12 faces
  SupportArea a;
  // Valid indices for 12 faces are 0 to 11, so 12 is the first one past the end. -1, 12 and 1000
  // are skipped, and the repeated 5 marks the same face once.
  a.SetNoSupportFaces({2, 5, 5, -1, 12, 1000});
  a.SetMesh(&box);
  std::vector<bool> expect(12, false);
  expect[2] = expect[5] = true;
  EXPECT_EQ(a.GetNoSupportFaceFlags(), expect);

  // The list takes effect only at the next SetMesh.
  a.SetNoSupportFaces({0});
  EXPECT_EQ(a.GetNoSupportFaceFlags(), expect);

  core::Mesh empty;
  a.SetNoSupportFaces({});
  // Binding a mesh rebuilds the flags at that mesh's face count, so the 12 entries of the box do
  // not linger.
  a.SetMesh(&empty);
  EXPECT_TRUE(a.GetNoSupportFaceFlags().empty());
}

TEST(SupportArea, ClearResultsEmptiesThePartStateAndKeepsSettings) {
  core::Mesh box = support_test::Box(V3(0, 0, 1), V3(1, 1, 2));
  core::MeshRayTree tree;
  tree.Build(box);
  SupportArea a;
  a.SetCriticalAngle(45.0);
  a.SetPartMeshes({box});
  a.SetNoSupportFaces({1});
  a.SetMesh(&box);
  a.SetRayTree(&tree);
  // One entry goes into each list, so that the emptiness checked below is the work of ClearResults
  // and not the initial state.
  a.GetSupportPoints().push_back(SupportCandidate());
  a.GetLowestPointTrunks().emplace_back();
  a.GetHangingEdgeTrunks().emplace_back();
  a.GetSuspendedSurfaceTrunks().emplace_back();
  a.GetEnhancementTrunks().emplace_back();
  a.ClearResults();
  EXPECT_TRUE(a.GetSupportPoints().empty());
  EXPECT_TRUE(a.GetLowestPointTrunks().empty());
  EXPECT_TRUE(a.GetHangingEdgeTrunks().empty());
  EXPECT_TRUE(a.GetSuspendedSurfaceTrunks().empty());
  EXPECT_TRUE(a.GetEnhancementTrunks().empty());
  EXPECT_TRUE(a.GetNoSupportFaces().empty());
  EXPECT_TRUE(a.GetNoSupportFaceFlags().empty());
  EXPECT_EQ(a.GetRayTree(), nullptr);
  // The reset empties the caller's tree itself besides dropping the pointer to it, so the tree
  // must be built again before its next use.
  EXPECT_TRUE(tree.Empty());
  EXPECT_EQ(a.GetPartMeshes().size(), 1u);
  EXPECT_EQ(a.GetCriticalAngle(), 45.0);
  // The mesh stays bound although its flags are gone. Marking faces for the next part takes a new
  // SetNoSupportFaces followed by SetMesh.
  EXPECT_EQ(a.GetMesh(), &box);
}

TEST(SupportArea, MergeFlattensTrunksInOrderWithTypesAndFlags) {
  SupportArea a;
  SupportCandidate existing;
  existing.type = 9;
  a.GetSupportPoints().push_back(existing);

  SupportArea::SupportTrunk low;
  low.topPoint = V3(1, 0, 1);
  low.type = 0;
  // The trunk's own top point gives one candidate of the trunk's type, and its three enhancement
  // points follow as type 3.
  for (int i = 0; i < 3; ++i) {
    low.enhancementPoints.push_back(V3(i, 1, 1));
    low.enhancementFeet.push_back(V3(i, 1, 0));
    low.enhancementDirections.push_back(V3(0, 0, -1));
  }
  a.GetLowestPointTrunks().push_back(low);

  SupportArea::HangingEdgeSupportTrunk emptyEdge;  // enhancement points but no points: nothing
  emptyEdge.type = 1;
  emptyEdge.enhancementPoints.push_back(V3(5, 5, 5));
  a.GetHangingEdgeTrunks().push_back(emptyEdge);

  SupportArea::SuspendedSurfaceSupportTrunk sus;
  sus.type = 5;
  sus.points = {V3(2, 0, 1), V3(3, 0, 1)};
  sus.feet = {V3(2, 0, 0), V3(3, 0, 0)};
  sus.directions = {V3(0, 0, -1), V3(0, 0, -1)};
  // The flags run parallel to the points and become the candidates' keep values.
  sus.pointFlags = {true, false};
  a.GetSuspendedSurfaceTrunks().push_back(sus);

  SupportArea::SuspendedSurfaceSupportTrunk aux = sus;
  aux.type = 2;
  aux.enhancementPoints.push_back(V3(7, 7, 7));  // auxiliary enhancement points give nothing
  a.GetEnhancementTrunks().push_back(aux);

  a.MergeSupportClassification();
  const auto& c = a.GetSupportPoints();
  std::vector<int> types;
  std::vector<bool> keeps;
  for (const auto& s : c) {
    types.push_back(s.type);
    keeps.push_back(s.keep);
  }
  // Merged candidates go behind the existing one: 1 existing, 1 + 3 from the lowest point trunk, 0
  // from the edge trunk, 2 suspended and 2 auxiliary make nine.
  EXPECT_EQ(types, (std::vector<int>{9, 0, 3, 3, 3, 5, 5, 2, 2}));
  EXPECT_EQ(keeps, (std::vector<bool>{false, false, false, false, false, true, false, true, false}));
  // Index 2 is the first enhancement point, after the existing candidate and the trunk's top.
  EXPECT_EQ(c[2].footPoint, V3(0, 1, 0));
  EXPECT_TRUE(a.GetLowestPointTrunks().empty());
  EXPECT_TRUE(a.GetHangingEdgeTrunks().empty());
  EXPECT_TRUE(a.GetSuspendedSurfaceTrunks().empty());
  EXPECT_TRUE(a.GetEnhancementTrunks().empty());
}

TEST(SupportArea, TrunkCopyAndMoveSemantics) {
  SupportArea::SuspendedSurfaceSupportTrunk src;
  src.points = {V3(1, 2, 3)};
  src.pointFlags = {true};
  SupportArea::SuspendedSurfaceSupportTrunk copy = src;
  src.points.clear();
  EXPECT_EQ(copy.points.size(), 1u);
  SupportArea::SuspendedSurfaceSupportTrunk moved;
  moved = std::move(copy);
  EXPECT_EQ(moved.pointFlags.size(), 1u);
  EXPECT_TRUE(copy.points.empty());  // NOLINT(bugprone-use-after-move): lists are taken over
}

TEST(SupportArea, FaceNeighbourTableRowsFollowTheMeshNeighbours) {
  // A fine sphere (enough faces for the parallel build) and a box with a fin
  // on one edge, which gives that edge three faces.
  core::Mesh sphere;
  ASSERT_TRUE(core::MakeSphereMesh(V3(0, 0, 0), 2.0, sphere, 160, 80));
  core::Mesh fin = support_test::Box(V3(0, 0, 0), V3(1, 1, 1));
  // The vertex count before the insertion is the index the new vertex gets.
  const int tip = fin.GetVertexCount();
  fin.AddVertex(V3(0.5, 2.0, 2.0));
  fin.AddFace(fin.GetFaces()[0], fin.GetFaces()[1], tip);
  for (core::Mesh* m : {&sphere, &fin}) {
    support_test::Prepare(*m);
    const int n = static_cast<int>(m->GetFaceCount());
    // Faces 1, 4, 7 and so on are left out, so empty rows lie between filled ones and a wrong row
    // offset would show.
    auto chosen = [](int f) { return f % 3 != 1; };
    printing::detail::FaceNeighbourTable table;
    table.Build(*m, chosen);
    std::vector<int32_t> expected;
    for (int f = 0; f < n; ++f) {
      // The list is reused between faces, so a face left out must clear it or it would be compared
      // with its predecessor's neighbours.
      if (chosen(f)) m->GetFaceNeighbours(f, expected);
      else expected.clear();
      EXPECT_EQ(std::vector<int32_t>(table.Begin(f), table.End(f)), expected) << "face " << f;
    }
  }
}

// The edge filter holds one keep entry per mesh edge, all zero after construction. The box has 12
// faces but 18 edges, so sizing by faces would be noticed.
TEST(SupportArea, FilterEdgeBodyIsSizedByTheEdgeCount) {
  core::Mesh box = support_test::Box(V3(0, 0, 0), V3(1, 1, 1));
  SupportArea a;
  a.SetMesh(&box);
  printing::ParallelFilterEdge body(&a, &box);
  const std::size_t E = box.GetEdgeCount();
  EXPECT_EQ(E, 18u);  // 12 box edges and 6 face diagonals
  EXPECT_EQ(body.keep->size(), E);
  for (std::size_t i = 0; i < E; ++i) EXPECT_EQ((*body.keep)[i], 0);
}

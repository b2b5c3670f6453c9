// Face labels and the small-region flood fills.
#include <gtest/gtest.h>

#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using support_test::V3;

namespace {
// Appends a downward square of side `s` at (x, 0, 5) as two triangles.
void AddDownSquare(core::Mesh& m, double x, double s) {
  const int v = m.GetVertexCount();
  m.AddVertex(x, 0, 5);
  m.AddVertex(x + s, 0, 5);
  m.AddVertex(x + s, s, 5);
  m.AddVertex(x, s, 5);
  m.AddFace(v, v + 2, v + 1);
  m.AddFace(v, v + 3, v + 2);
}

// Two triangles sharing the edge (0,0,0)-(1,0,0), folded by `deg` degrees.
core::Mesh Fold(double deg) {
  core::Mesh m;
  const double r = deg * M_PI / 180.0;
  m.AddVertex(0, 0, 0);
  m.AddVertex(1, 0, 0);
  m.AddVertex(0.5, 1, 0);
  m.AddVertex(0.5, -std::cos(r), std::sin(r));
  m.AddFace(0, 1, 2);
  m.AddFace(1, 0, 3);
  support_test::Prepare(m);
  return m;
}
}  // namespace

TEST(SupportFaceLabels, SmallOverhangIslandsAreCollected) {
  core::Mesh m;
  AddDownSquare(m, 0, std::sqrt(0.5));  // area 0.5
  AddDownSquare(m, 5, std::sqrt(3.0));  // area 3.0
  support_test::Prepare(m);
  SupportArea a;
  a.SetMesh(&m);
  a.ResetFaceLabels();
  EXPECT_EQ(m.GetFaceLabels(), (std::vector<int32_t>{0, 0, 0, 0}));
  std::vector<int> over;
  a.FindOverhangFaces(m, over);
  std::vector<std::vector<int>> regions = {{7}, {8}};
  a.CollectSmallOverhangRegions(regions);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0], (std::vector<int>{7}));
  std::sort(regions[2].begin(), regions[2].end());
  EXPECT_EQ(regions[2], (std::vector<int>{0, 1}));

  EXPECT_EQ(SupportArea::FindNextUnvisitedFace(4, std::vector<char>(4, 0)), -1);
  EXPECT_EQ(SupportArea::FindNextUnvisitedFace(0, std::vector<char>{2, 1, 0}), 2);
  EXPECT_EQ(SupportArea::FindNextUnvisitedFace(0, std::vector<char>{2, 1}), -1);
}

TEST(SupportFaceLabels, SharpEdgesAtRightAnglesOnly) {
  const struct {
    double deg;
    bool sharp;
  } cases[] = {{90, true}, {80, false}, {95, true}, {100, false}};  // normals 81.37 to 98.63 apart
  for (const auto& c : cases) {
    core::Mesh m = Fold(c.deg);
    SupportArea a;
    a.SetMesh(&m);
    std::vector<bool> marks;
    a.MarkSharpEdges(marks);
    ASSERT_EQ(marks.size(), m.GetEdgeCount());
    const int shared = m.FindEdge(0, 1);
    for (std::size_t e = 0; e < marks.size(); ++e) EXPECT_EQ(marks[e], c.sharp && int(e) == shared) << c.deg;
  }
}

TEST(SupportFaceLabels, SmallSharpPatchesAreCutOut) {
  // A small box (all edges sharp, every face its own region of area 0.02 or
  // 0.01): every face is a small region and goes.
  core::Mesh box = support_test::Box(V3(0, 0, 0), V3(0.1, 0.2, 0.1));
  SupportArea a;
  a.SetMesh(&box);
  core::Mesh target = box;
  a.RemoveSmallSharpRegions(target);
  EXPECT_EQ(target.GetFaceCount(), 0u);
  // A large box: faces of area 8 are not small and stay, each labelled 0.
  core::Mesh big = support_test::Box(V3(0, 0, 0), V3(4, 4, 4));
  a.SetMesh(&big);
  core::Mesh kept = big;
  a.RemoveSmallSharpRegions(kept);
  EXPECT_EQ(kept.GetFaceCount(), 12u);
  EXPECT_EQ(kept.GetFaceLabels(), std::vector<int32_t>(12, 0));
}

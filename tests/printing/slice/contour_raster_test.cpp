#include <gtest/gtest.h>

#include <cmath>

#include "core/mesh/mesh.h"
#include "printing/slice/contour_construct.h"
#include "printing/slice/layer_rasterizer.h"
#include "printing/slice/mesh_slicer.h"
#include "tests/printing/slice/slice_test_util.h"

namespace {

using printing::LayerPath;
using printing::RasterGrid;

LayerPath Square(double x0, double y0, double x1, double y1, bool ccw) {
  RasterGrid g{100, 100, 1.0, 1.0};
  core::Polyline p;
  if (ccw) {
    for (auto q : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) p.AddPoint({q.first, q.second, 0});
  } else {
    for (auto q : {std::pair{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}) p.AddPoint({q.first, q.second, 0});
  }
  LayerPath path;
  path.AddContour(g, p);
  return path;
}

int Lit(const std::vector<unsigned char>& img) {
  int n = 0;
  for (auto v : img) n += v != 0;
  return n;
}

TEST(LayerRasterizer, SolidAndSmoothFillsAndMirrors) {
  const LayerPath none;
  // Pixel-aligned square: 10 x 10 pixels whatever the form.
  for (bool smooth : {false, true}) {
    std::vector<unsigned char> img(100 * 100, 0);
    int count = 0;
    bool d0 = false, d1 = false, d2 = false;
    printing::RasterizeLayerSets(img.data(), 100, 100, Square(10, 20, 20, 30, true), none, none, count, d0, d1, d2,
                                 nullptr, nullptr, false, false, false, smooth);
    EXPECT_EQ(Lit(img), 100);
    EXPECT_EQ(count, 100);
    EXPECT_TRUE(d0);
    EXPECT_EQ(img[25 * 100 + 15], 255);
  }
  // Half-pixel offset: smooth edges are gray, solid edges are full.
  std::vector<unsigned char> smooth(100 * 100, 0), solid(100 * 100, 0);
  int c = 0;
  bool a = false, b = false, d = false;
  printing::RasterizeLayerSets(smooth.data(), 100, 100, Square(10.5, 20, 20.5, 30, false), none, none, c, a, b, d,
                               nullptr, nullptr, false, false, false, true);
  printing::RasterizeLayerSets(solid.data(), 100, 100, Square(10.5, 20, 20.5, 30, false), none, none, c, a, b, d,
                               nullptr, nullptr, false, false, false, false);
  EXPECT_NEAR(smooth[25 * 100 + 10], 128, 2);
  EXPECT_EQ(solid[25 * 100 + 10], 255);
  EXPECT_EQ(Lit(solid), 110);
  // Mirror x and y.
  std::vector<unsigned char> mirrored(100 * 100, 0);
  printing::RasterizeLayerSets(mirrored.data(), 100, 100, Square(0, 0, 5, 3, true), none, none, c, a, b, d, nullptr,
                               nullptr, true, true, false, false);
  EXPECT_EQ(mirrored[99 * 100 + 99], 255);
  EXPECT_EQ(mirrored[0], 0);
}

TEST(LayerRasterizer, SetsMergeIntoTheMainImage) {
  std::vector<unsigned char> main(100 * 100, 0), support(100 * 100, 0);
  int count = 0;
  bool d0 = false, d1 = false, d2 = false;
  printing::RasterizeLayerSets(main.data(), 100, 100, Square(0, 0, 10, 10, true), Square(5, 0, 15, 10, true),
                               LayerPath(), count, d0, d1, d2, support.data(), nullptr, false, false, true, true);
  EXPECT_TRUE(d0 && d1);
  EXPECT_FALSE(d2);
  EXPECT_EQ(Lit(support), 100);
  EXPECT_EQ(Lit(main), 150);
  EXPECT_EQ(count, 150);  // model pixels plus the support pixels that were 0
}

LayerPath Polygon(std::vector<std::pair<double, double>> corners) {
  RasterGrid g{100, 100, 1.0, 1.0};
  LayerPath path;
  core::Polyline p;
  for (auto q : corners) p.AddPoint({q.first, q.second, 0});
  path.AddContour(g, p);
  return path;
}

// A set whose contours never leave the one pixel cell they start in draws
// nothing (no pixel, no flag, no count) in either form and in every set;
// specks in two pixels do draw.
TEST(LayerRasterizer, SubPixelSpecksDrawNothing) {
  const LayerPath none;
  const LayerPath speck = Polygon({{10.2, 20.2}, {10.8, 20.2}, {10.8, 20.8}, {10.2, 20.8}});
  LayerPath twoSpecks = speck;
  const LayerPath other = Polygon({{40.2, 50.2}, {40.8, 50.2}, {40.8, 50.8}, {40.2, 50.8}});
  for (const auto& p : other.points) twoSpecks.points.push_back(p);
  twoSpecks.starts.push_back(speck.points.size());
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smooth" : "solid");
    std::vector<unsigned char> main(100 * 100, 0), support(100 * 100, 0), base(100 * 100, 0);
    int count = -1;
    bool d0 = false, d1 = false, d2 = false;
    printing::RasterizeLayerSets(main.data(), 100, 100, speck, speck, speck, count, d0, d1, d2, support.data(),
                                 base.data(), false, false, true, smooth);
    EXPECT_EQ(Lit(main) + Lit(support) + Lit(base), 0);
    EXPECT_EQ(count, -1);
    EXPECT_FALSE(d0 || d1 || d2);

    printing::RasterizeLayerSets(main.data(), 100, 100, twoSpecks, none, none, count, d0, d1, d2, nullptr, nullptr,
                                 false, false, false, smooth);
    EXPECT_TRUE(d0);
    EXPECT_EQ(Lit(main), 2);
    EXPECT_NE(main[20 * 100 + 10], 0);
    EXPECT_NE(main[50 * 100 + 40], 0);
  }
}

// A triangle whose tip dips 1/256 pixel into row 30: that row's coverage rounds
// to nothing. Set 0 still lights the tip's pixel at full value (the printed
// feature keeps its end); sets 1 and 2 do not.
TEST(LayerRasterizer, ThinLastRowOfTheMainSetIsLit) {
  const LayerPath none;
  const LayerPath tip = Polygon({{15.3, 30 + 1.0 / 256}, {20, 20}, {10, 20}});
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smooth" : "solid");
    std::vector<unsigned char> main(100 * 100, 0), support(100 * 100, 0);
    int count = 0;
    bool d0 = false, d1 = false, d2 = false;
    printing::RasterizeLayerSets(main.data(), 100, 100, tip, tip, none, count, d0, d1, d2, support.data(), nullptr,
                                 false, false, false, smooth);
    std::vector<int> lastRowMain, lastRowSupport;
    for (int x = 0; x < 100; ++x) {
      if (main[30 * 100 + x]) lastRowMain.push_back(x);
      if (support[30 * 100 + x]) lastRowSupport.push_back(x);
    }
    EXPECT_EQ(lastRowMain, std::vector<int>{15});
    EXPECT_EQ(main[30 * 100 + 15], 255);
    EXPECT_TRUE(lastRowSupport.empty());
    EXPECT_EQ(count, Lit(main));  // every set-0 pixel once, the tip included
    for (int y = 31; y < 100; ++y)
      for (int x = 0; x < 100; ++x) ASSERT_EQ(main[y * 100 + x], 0);
  }
}

TEST(LayerRasterizer, LongOutlinesAreNotCut) {
  // A zig-zag outline with far more cells than AGG's default block limit.
  RasterGrid g{4000, 4000, 1.0, 1.0};
  core::Polyline p;
  for (int i = 0; i <= 2000; ++i) p.AddPoint({2.0 * i, i % 2 ? 3999.0 : 0.5, 0});
  p.AddPoint({4000, 0, 0});
  LayerPath path;
  path.AddContour(g, p);
  std::vector<unsigned char> img(size_t(4000) * 4000, 0);
  int count = 0;
  bool d0 = false, d1 = false, d2 = false;
  printing::RasterizeLayerSets(img.data(), 4000, 4000, path, LayerPath(), LayerPath(), count, d0, d1, d2, nullptr,
                               nullptr, false, false, false, true);
  // The last column of teeth is still filled.
  EXPECT_NE(img[size_t(3000) * 4000 + 3998], 0);
}

// A square ring (outer 2..8, inner 4..6) cut from a closed prism made of two
// boxes sharing nothing: the contours of a box are one loop each.
TEST(ContourConstruct, LoopsAreClosedAndOriented) {
  core::Mesh box = slicetest::Box(2, 2, 0, 8, 8, 1);
  printing::MeshSlicer s;
  slicetest::ConfigureLayers(s, "0.1", "10");
  slicetest::BuildLayersForModel(s, box);
  printing::TriangleList list;
  s.BuildTriangleList(box, 0, list, nullptr, nullptr);
  std::vector<printing::LayerSegment> segs;
  printing::IntersectFacesWithPlane(box, list.layerFaces[5], segs, list.edges, list.faceEdges, nullptr,
                                    s.LayerHeights()[5]);
  ASSERT_EQ(segs.size(), 8u);  // two triangles per side
  std::vector<core::Polyline> contours;
  printing::ContourConstruct(segs, contours, box.GetFaceNormals(), 5, 0, nullptr);
  ASSERT_EQ(contours.size(), 1u);
  EXPECT_TRUE(contours[0].IsClosed());
  EXPECT_EQ(contours[0].GetPointCount(), 9u);  // 8 points, the first repeated
  EXPECT_EQ(contours[0].Orientation2D(), -1);  // outer loop: clockwise
  EXPECT_NEAR(std::fabs(contours[0].SignedArea2D()), 36.0, 1e-3);
  // Reversed normals (a hole seen from the material) give counter-clockwise.
  std::vector<core::_Vector3<double>> flipped = box.GetFaceNormals();
  for (auto& n : flipped) n = core::_Vector3<double>(-n.x, -n.y, -n.z);
  std::vector<core::Polyline> hole;
  printing::ContourConstruct(segs, hole, flipped, 5, 0, nullptr);
  ASSERT_EQ(hole.size(), 1u);
  EXPECT_EQ(hole[0].Orientation2D(), 1);
}

// Two boxes of one part touching along a vertical edge: four segments meet
// at that edge, and each box still gives its own clockwise loop.
TEST(ContourConstruct, JunctionKeepsLoopsApart) {
  core::Mesh m = slicetest::Box(0, 0, 0, 1, 1, 1);
  m.Append(slicetest::Box(1, 1, 0, 2, 2, 1));
  m.ComputeFaceNormals(true, false);
  printing::MeshSlicer s;
  slicetest::ConfigureLayers(s, "0.1", "10");
  slicetest::BuildLayersForModel(s, m);
  printing::TriangleList list;
  std::vector<bool> mask(m.GetFaceCount(), true);
  s.BuildTriangleList(m, 0, list, &mask, nullptr);
  std::vector<printing::LayerSegment> segs;
  printing::IntersectFacesWithPlane(m, list.layerFaces[4], segs, list.edges, list.faceEdges, &mask,
                                    s.LayerHeights()[4]);
  std::vector<core::Polyline> contours;
  printing::ContourConstruct(segs, contours, m.GetFaceNormals(), 4, 0, nullptr);
  ASSERT_EQ(contours.size(), 2u);
  for (const auto& p : contours) {
    EXPECT_EQ(p.Orientation2D(), -1);
    EXPECT_NEAR(std::fabs(p.SignedArea2D()), 1.0, 1e-3);
  }
}

TEST(ContourConstruct, OpenChainsAndEmptyInput) {
  std::vector<core::Polyline> out;
  printing::ContourConstruct({}, out, {}, 0, 0, nullptr);
  EXPECT_TRUE(out.empty());
  // Three segments in a row: 0-1, 1-2, 2-3 (edge ids), face normals +y.
  std::vector<printing::LayerSegment> segs(3);
  for (int i = 0; i < 3; ++i) {
    segs[i].edge[0] = i;
    segs[i].edge[1] = i + 1;
    segs[i].point[0] = {double(i), 0, 0};
    segs[i].point[1] = {double(i + 1), i == 2 ? 1.0 : 0.0, 0};
    segs[i].face = 0;
  }
  std::vector<core::_Vector3<double>> normals{{0, 1, 0}};
  printing::ContourConstruct({segs[1], segs[2], segs[0]}, out, normals, 0, 0, nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].IsClosed());
  EXPECT_EQ(out[0].GetPointCount(), 4u);
}

TEST(ContourConstruct, PiecesOfOnePartJoinAndPartsStayApart) {
  auto piece = [](std::vector<core::_Vector3<double>> pts, int tag) {
    core::Polyline p;
    for (auto& q : pts) p.AddPoint(q);
    p.SetClosed(false);
    p.SetGroup(tag);
    return p;
  };
  std::vector<core::Polyline> list{piece({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, 0),
                                   piece({{5.02, 5, 0}, {0, 5, 0}, {0, 0.01, 0}}, 0),
                                   piece({{0, 0, 0}, {9, 9, 0}, {1, 8, 0}}, 1)};
  printing::JoinContourPieces(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].GetPointCount(), 6u);
  EXPECT_TRUE(list[0].IsClosed());
  EXPECT_EQ(list[1].GetGroup(), 1);

  // A square outline cut open by two holes of 0.5 mm: the two pieces become
  // one outline again (each piece closed on its own would lose the band
  // between their chords).
  std::vector<core::Polyline> holes{piece({{0, 0.5, 0}, {0, 0, 0}, {10, 0, 0}, {10, 4.5, 0}}, 0),
                                    piece({{10, 5, 0}, {10, 10, 0}, {0, 10, 0}, {0, 1, 0}}, 0)};
  printing::JoinContourPieces(holes);
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_EQ(holes[0].GetPointCount(), 8u);
  EXPECT_NEAR(std::fabs(holes[0].SignedArea2D()), 100.0, 3.0);
}

TEST(ChainSegments, OpenChainsEnd) {
  std::vector<printing::KeyedSegment> segs(2);
  segs[0] = {{1, 2}, {{0, 0, 0}, {1, 0, 0}}};
  segs[1] = {{2, 3}, {{1, 0, 0}, {2, 0, 0}}};
  std::vector<core::Polyline> out;
  printing::ChainSegmentsIntoPolylines(segs, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].IsClosed());
  EXPECT_EQ(out[0].GetPointCount(), 3u);
}

}  // namespace

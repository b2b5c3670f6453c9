#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "place_test_cells.h"
#include "place_test_meshes.h"
#include "printing/place/rasterized_mesh_2d.h"
#include "printing/place/rasterized_mesh_box.h"

namespace printing {
namespace {

using place_test::Cell;
using place_test::CellSet;
using place_test::CellsOf;

const double kUnitCell[3] = {1, 1, 1};
const core::_Matrix4<double> kIdentity;

// Box footprint of kind 100 over the corners, to read the grid sizing.
RasterizedMesh2D_BOUNDINGBOX_Y SizedBox(const double lo[3], const double hi[3], const double cell[3], double spacing) {
  RasterizedMesh2D_BOUNDINGBOX_Y fp;
  EXPECT_TRUE(fp.RasterizeImageObject(nullptr, lo, hi, cell, false, spacing, nullptr));
  return fp;
}

TEST(FootprintGrid, SizingCountsCellsWithATenthCellTolerance) {
  struct Case {
    double span;
    int cells;
    double rest;
  } cases[] = {{10.05, 10, 0.05}, {10.2, 11, -0.8}, {10.15, 11, -0.85}, {10.1, 10, 0.1},
               {10.09, 10, 0.09}, {10.0, 10, 0.0},  {0.0, 0, 0.0}};
  for (const Case& c : cases) {
    const double lo[3] = {0, 0, 0}, hi[3] = {c.span, 1, 1};
    const auto fp = SizedBox(lo, hi, kUnitCell, 0);
    EXPECT_EQ(fp.SizeX(), c.cells) << c.span;
    EXPECT_NEAR(fp.RestX(), c.rest, 1e-9) << c.span;
  }
  // The tolerance is 0.1 x cell size in x, on every axis: 0.05 cells here.
  const double cell[3] = {0.5, 1.0, 1.0};
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 10.07, 1};
  EXPECT_EQ(SizedBox(lo, hi, cell, 0).SizeY(), 11);
  const double hi2[3] = {1, 10.04, 1};
  EXPECT_EQ(SizedBox(lo, hi2, cell, 0).SizeY(), 10);
}

TEST(FootprintGrid, MarginAndTruncatedStart) {
  struct Case {
    double spacing;
    int margin;
  } cases[] = {{0.3, 1}, {0.01, 1}, {0.0, 0}, {-1.0, 0}, {2.0, 2}};
  const double lo[3] = {-3.7, 0, 0}, hi[3] = {6.3, 4, 2};
  for (const Case& c : cases) {
    const auto fp = SizedBox(lo, hi, kUnitCell, c.spacing);
    EXPECT_EQ(fp.SizeX(), 10 + 2 * c.margin) << c.spacing;
    EXPECT_EQ(fp.SizeZ(), 2 + 2 * c.margin) << c.spacing;
    EXPECT_EQ(fp.StartX(), -3 - c.margin) << c.spacing;  // truncation, not floor
  }
}

TEST(BoxFootprint, WorkedExample) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10.2, 5, 3};
  const core::Mesh mesh = place_test::Box(0, 0, 0, 10.2, 5, 3);
  RasterizedMesh2D_BOUNDINGBOX_Y y;
  RasterizedMesh2D_BOUNDINGBOX_X x;
  for (RasterizedMesh2D_BOUNDINGBOX* fp : {static_cast<RasterizedMesh2D_BOUNDINGBOX*>(&y),
                                           static_cast<RasterizedMesh2D_BOUNDINGBOX*>(&x)}) {
    ASSERT_TRUE(fp->Rasterize(mesh, kIdentity, lo, hi, kUnitCell, 0.5, 0, false, nullptr, false));
    EXPECT_EQ(fp->SizeX(), 13);
    EXPECT_EQ(fp->SizeY(), 7);
    EXPECT_EQ(fp->SizeZ(), 5);
    EXPECT_EQ(fp->StartX(), -1);
    EXPECT_EQ(fp->StartY(), -1);
    EXPECT_EQ(fp->StartZ(), 0);
    EXPECT_NEAR(fp->RestX(), -0.8, 1e-9);
    EXPECT_EQ(fp->RestY(), 0);
    EXPECT_EQ(fp->RestZ(), 0);
    EXPECT_EQ(fp->LayerArea(-5), 55);
    EXPECT_EQ(fp->MaxLayerArea(), 55);
    EXPECT_EQ(fp->CellCount(), 91);
    EXPECT_EQ(fp->SumX(), 5 * 11 * 10 / 2);
    EXPECT_EQ(fp->SumY(), 11 * 5 * 4 / 2);
    EXPECT_TRUE(fp->Runs().empty());
    EXPECT_EQ(fp->ConvertTo(0), nullptr);
  }
  EXPECT_EQ(y.MeshKind(), 100);
  EXPECT_EQ(y.SortKey(), 13);
  EXPECT_EQ(x.MeshKind(), 101);
  EXPECT_EQ(x.SortKey(), 7);

  RasterizedMesh3D_BOUNDINGBOX box3;
  EXPECT_EQ(box3.MeshKind(), 10000);
  ASSERT_TRUE(box3.Rasterize(core::Mesh(), kIdentity, lo, hi, kUnitCell, 0.5, 0, false, nullptr, false));
  EXPECT_EQ(box3.SortKey(), 11 * 5 * 3);
  EXPECT_EQ(box3.StartZ(), -1);
  EXPECT_EQ(box3.SumZ(), 11 * 5 * 3 * 2 / 2);
  // The 2D box refuses a mesh without vertices; a zero span still builds.
  EXPECT_FALSE(y.Rasterize(core::Mesh(), kIdentity, lo, hi, kUnitCell, 0.5, 0, false, nullptr, false));
  const double flat[3] = {0, 5, 3};
  ASSERT_TRUE(y.Rasterize(mesh, kIdentity, lo, flat, kUnitCell, 0, 0, false, nullptr, false));
  EXPECT_EQ(y.SizeX(), 0);
}

// Sums of large boxes need 64-bit products.
TEST(BoxFootprint, LargeBoxSumsDoNotOverflow) {
  const double lo[3] = {0, 0, 0}, hi[3] = {100000, 100000, 3000};
  RasterizedMesh2D_BOUNDINGBOX_X fp;
  ASSERT_TRUE(fp.RasterizeImageObject(nullptr, lo, hi, kUnitCell, false, 0, nullptr));
  const int64_t n = 100000;
  EXPECT_EQ(fp.CellCount(), n * n);
  EXPECT_EQ(fp.SumX(), n * (n * (n - 1) / 2));
  RasterizedMesh3D_BOUNDINGBOX box3;
  ASSERT_TRUE(box3.RasterizeImageObject(nullptr, lo, hi, kUnitCell, false, 0, nullptr));
  EXPECT_EQ(box3.SortKey(), n * n * 3000);
  EXPECT_EQ(box3.SumZ(), n * n * (int64_t(3000) * 2999 / 2));
  // Non-finite corners cannot be sized.
  const double bad[3] = {std::nan(""), 1, 1};
  EXPECT_FALSE(fp.RasterizeImageObject(nullptr, lo, bad, kUnitCell, false, 0, nullptr));
}

// Raster footprint of a mesh placed with its minimum corner at `lo`.
bool Raster(RasterizedMesh2D& fp, const core::Mesh& mesh, double spacing, bool round, const double* clip = nullptr,
            bool fillHoles = false, const double* cell = kUnitCell) {
  const core::BoundingBox& b = mesh.GetBoundingBox();
  const double lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
  return fp.Rasterize(mesh, kIdentity, lo, hi, cell, spacing, 0, round, clip, fillHoles);
}

CellSet Square(int x0, int y0, int x1, int y1) {
  CellSet s;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) s.insert({x, y});
  return s;
}

TEST(RasterFootprint, TestMeshesAreClosedAndOutward) {
  for (const core::Mesh& m : {place_test::Box(0, 0, 0, 1, 2, 3), place_test::LPrism(4, 3, 1, 2),
                              place_test::Cylinder(2, 2, 2, 1), place_test::Ring(1, 3, 1)})
    EXPECT_GT(place_test::SignedVolume(m), 0);
}

// The cells are those of the global grid: a unit cube on a cell takes that
// cell, shifted by half a cell it stands on two.
TEST(RasterFootprint, UnitCubeTakesTheGlobalCellsItStandsOn) {
  for (double shift : {0.0, 0.5, 2.5}) {
    RasterizedMesh2D_X fp;
    ASSERT_TRUE(Raster(fp, place_test::Box(shift, 0, 0, shift + 1, 1, 1), 0, true));
    const int cells = shift == std::floor(shift) ? 1 : 2;
    EXPECT_EQ(fp.StartX(), static_cast<int>(std::floor(shift)));
    EXPECT_EQ(fp.SizeX(), cells);
    EXPECT_EQ(fp.SizeY(), 1);
    EXPECT_EQ(CellsOf(fp), Square(0, 0, cells - 1, 0));
    EXPECT_EQ(fp.SortKey(), cells);
    EXPECT_EQ(fp.LayerArea(3), cells);
  }
}

// A cell is taken when the part reaches into it: an edge on a cell border
// claims no cell beyond it, an edge just past the border does.
TEST(RasterFootprint, AnEdgeOnACellBorderClaimsNoCellBeyondIt) {
  const double lo[3] = {0, 0, 0}, hi[3] = {6, 1, 1};
  for (double edge : {3.0, 2.999999, 3.000001}) {
    RasterizedMesh2D_X fp;
    ASSERT_TRUE(fp.Rasterize(place_test::Box(0, 0, 0, edge, 1, 1), kIdentity, lo, hi, kUnitCell, 0, 0, true,
                             nullptr, false));
    EXPECT_EQ(CellsOf(fp), Square(0, 0, edge > 3.0 ? 3 : 2, 0)) << edge;
  }
}

// The footprint is the projection of every face, whatever its facing, so that
// open shells (a sheet that faces up, a roof without a floor) are placed too.
TEST(RasterFootprint, EveryFaceProjectsWhateverItsFacing) {
  core::Mesh ccw;
  ccw.AddVertex(0, 0, 0);
  ccw.AddVertex(4, 0, 0);
  ccw.AddVertex(0, 4, 0);
  ccw.AddFace(0, 1, 2);
  core::Mesh cw = ccw;
  cw.GetFaces() = {0, 2, 1};
  core::Mesh downSheet = place_test::UpwardSheet(4);
  downSheet.GetFaces() = {0, 2, 1, 0, 3, 2};
  for (bool round : {false, true}) {
    RasterizedMesh2D_X a, c;
    ASSERT_TRUE(Raster(a, ccw, 0, round));
    ASSERT_TRUE(Raster(c, cw, 0, round));
    EXPECT_EQ(CellsOf(a), CellsOf(c));
    // The cells that the triangle's inside meets (square growth adds a cell up).
    if (round) EXPECT_EQ(a.CellCount(), 10);
    RasterizedMesh2D_Y b;
    RasterizedMesh2D_X d;
    ASSERT_TRUE(Raster(b, place_test::UpwardSheet(4), 0, round));
    ASSERT_TRUE(Raster(d, downSheet, 0, round));
    EXPECT_EQ(CellsOf(b), Square(0, 0, 3, 3));
    EXPECT_EQ(CellsOf(d), Square(0, 0, 3, 3));
  }
  // A vertical wall is seen edge-on and drawn, also on a cell border.
  core::Mesh wall;
  wall.AddVertex(0, 0, 0);
  wall.AddVertex(4, 0, 0);
  wall.AddVertex(4, 0, 3);
  wall.AddFace(0, 1, 2);
  for (bool round : {false, true}) {
    RasterizedMesh2D_X w;
    ASSERT_TRUE(Raster(w, wall, 1, round));
    EXPECT_GT(w.CellCount(), 0);
  }
}

TEST(RasterFootprint, ClipBandKeepsTheStemOfAMushroom) {
  const core::Mesh mushroom = place_test::Mushroom();
  RasterizedMesh2D_X full;
  ASSERT_TRUE(Raster(full, mushroom, 0, true));
  EXPECT_EQ(CellsOf(full), Square(0, 0, 9, 9));
  for (bool fill : {false, true}) {
    const double stemBand[6] = {-100, -100, 0, 100, 100, 4};
    RasterizedMesh2D_X stem;
    ASSERT_TRUE(Raster(stem, mushroom, 0, true, stemBand, fill));
    EXPECT_EQ(CellsOf(stem), Square(4, 4, 5, 5)) << fill;
  }
  const double miss[6] = {-100, -100, 20, 100, 100, 30};
  RasterizedMesh2D_X none;
  EXPECT_FALSE(Raster(none, mushroom, 0, true, miss));
}

TEST(RasterFootprint, FillHolesClosesARing) {
  const core::Mesh ring = place_test::Ring(2.5, 5, 1);
  RasterizedMesh2D_X open, filled;
  ASSERT_TRUE(Raster(open, ring, 0, true, nullptr, false));
  ASSERT_TRUE(Raster(filled, ring, 0, true, nullptr, true));
  EXPECT_EQ(CellsOf(open).count({5, 5}), 0u);
  EXPECT_EQ(CellsOf(filled).count({5, 5}), 1u);
  EXPECT_GT(filled.CellCount(), open.CellCount());
  // The same outline as row lists.
  RasterizedMesh2D_Y rows;
  ASSERT_TRUE(Raster(rows, ring, 0, true, nullptr, true));
  EXPECT_EQ(CellsOf(rows), CellsOf(filled));
}

TEST(RasterFootprint, BadFaceIndexThrowsAndRebuildClears) {
  core::Mesh m = place_test::Box(0, 0, 0, 4, 4, 1);
  RasterizedMesh2D_X fp;
  ASSERT_TRUE(Raster(fp, m, 2, false));
  ASSERT_TRUE(Raster(fp, place_test::Box(0, 0, 0, 1, 1, 1), 0, true));
  EXPECT_EQ(fp.CellCount(), 1);
  EXPECT_EQ(fp.SumX(), 0);
  m.GetFaces().push_back(0);
  m.GetFaces().push_back(1);
  m.GetFaces().push_back(999);
  EXPECT_THROW(Raster(fp, m, 0, true), std::out_of_range);
}

// Footprint built straight from an image (kind 0 unless stated).
struct ImageCase {
  int w, h;
  std::vector<Cell> pixels;
  int margin;
  bool round;
  int line;                                   // list-axis index to check
  std::vector<std::pair<int, int>> expected;  // runs of that line
};

std::vector<std::pair<int, int>> RunsOfLine(const IRasterizedMesh& fp, int line) {
  std::vector<std::pair<int, int>> out;
  for (const GridRun* r = fp.Runs().at(line); r; r = r->next) out.push_back({r->start, r->end});
  return out;
}

// The footprint grown by the spacing is every cell whose square comes closer
// than the spacing to the part seen from above, whether or not the part's
// edges there lie inside its view (the spokes of a fanned cap, the rows of a
// ring): checked against the discs that hold the part's polygons and that
// they hold.
TEST(RasterFootprint, GrowthReachesEveryCellWithinTheSpacingOfTheView) {
  struct Case {
    const char* name;
    core::Mesh mesh;
    double centre, inner, outer;  // the polygons' centre (x = y), circumradii; inner 0: no hole
    int corners;
  };
  const Case cases[] = {
      {"fanned cylinder", place_test::Cylinder(6.1, 6.1, 5, 3, 64), 6.1, 0, 5, 64},
      {"ring", place_test::Ring(2.5, 6, 3, 48), 6, 2.5, 6, 48},
  };
  const double cell[3] = {0.25, 0.25, 0.25}, reach = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterizedMesh2D_X fp;
    ASSERT_TRUE(Raster(fp, c.mesh, reach, true, nullptr, false, cell));
    const CellSet cells = CellsOf(fp);
    const double apothem = std::cos(M_PI / c.corners);
    int checked = 0;
    for (int i = -8; i < fp.SizeX() + 8; ++i)
      for (int j = -8; j < fp.SizeY() + 8; ++j) {
        const double x0 = (fp.StartX() + i) * cell[0] - c.centre, y0 = (fp.StartY() + j) * cell[1] - c.centre;
        const double x1 = x0 + cell[0], y1 = y0 + cell[1];
        const double nx = std::max({x0, 0.0, -x1}), ny = std::max({y0, 0.0, -y1});
        const double near = std::hypot(nx, ny);
        const double far = std::hypot(std::max(std::abs(x0), std::abs(x1)), std::max(std::abs(y0), std::abs(y1)));
        const bool set = cells.count({i, j}) > 0;
        const bool mustSet = near < c.outer * apothem + reach && (c.inner == 0 || far > c.inner - reach);
        const bool mustNotSet = near >= c.outer + reach || (c.inner > 0 && far < c.inner * apothem - reach);
        if (mustSet) EXPECT_TRUE(set) << i << " " << j;
        if (mustNotSet) EXPECT_FALSE(set) << i << " " << j;
        checked += mustSet || mustNotSet;
      }
    EXPECT_GT(checked, 1000);
  }
}

TEST(RasterRuns, SpacingGrowthTable) {
  const ImageCase cases[] = {
      {20, 20, {{5, 5}}, 2, false, 3, {{3, 8}}},
      {20, 20, {{5, 5}}, 2, false, 8, {{3, 8}}},
      {20, 20, {{5, 5}}, 2, false, 9, {}},
      {20, 20, {{5, 5}}, 2, true, 5, {{3, 7}}},
      {20, 20, {{5, 5}}, 2, true, 4, {{4, 6}}},
      {20, 20, {{5, 5}}, 2, true, 3, {{5, 5}}},
      {20, 20, {{5, 5}}, 2, true, 2, {}},
      {10, 10, {{3, 2}, {3, 4}}, 0, false, 3, {{2, 5}}},
      {10, 10, {{3, 2}, {3, 4}}, 0, true, 3, {{2, 2}, {4, 4}}},
      {10, 10, {{3, 8}}, 2, false, 3, {{6, 9}}},
      // Square m = 1: a gap of 3 closes, a gap of 4 leaves one empty cell.
      {5, 20, {{2, 2}, {2, 6}}, 1, false, 2, {{1, 8}}},
      {5, 20, {{2, 2}, {2, 7}}, 1, false, 2, {{1, 4}, {6, 9}}},
      // Round m = 1: a gap of 2 closes, a gap of 3 leaves one empty cell.
      {5, 20, {{2, 2}, {2, 5}}, 1, true, 2, {{1, 6}}},
      {5, 20, {{2, 2}, {2, 6}}, 1, true, 2, {{1, 3}, {5, 7}}},
  };
  const double cell[3] = {0.5, 0.5, 0.5};
  for (const ImageCase& c : cases) {
    core::Image image(c.w, c.h, 1);
    image.SetZero();
    for (const Cell& p : c.pixels) *image.At(p.first, p.second) = 255;
    RasterizedMesh2D_X fp;
    fp.BuildRunsFromImage(image, c.margin, c.round, cell);
    EXPECT_EQ(RunsOfLine(fp, c.line), c.expected)
        << "pixel " << c.pixels[0].first << "," << c.pixels[0].second << " m " << c.margin << " round " << c.round
        << " line " << c.line;
    // Statistics agree with the stored cells.
    const CellSet cells = CellsOf(fp);
    int64_t sx = 0, sy = 0;
    for (const Cell& k : cells) {
      sx += k.first;
      sy += k.second;
    }
    EXPECT_EQ(fp.CellCount(), static_cast<int64_t>(cells.size()));
    EXPECT_EQ(fp.SortKey(), static_cast<int64_t>(cells.size()));
    EXPECT_EQ(fp.SumX(), sx);
    EXPECT_EQ(fp.SumY(), sy);
    EXPECT_DOUBLE_EQ(fp.LayerArea(0), 0.25 * cells.size());
  }
  // Totals of the two single-pixel cases, and the row-list kind mirrors them.
  core::Image image(20, 20, 1);
  image.SetZero();
  *image.At(5, 5) = 255;
  core::Image copy(image);
  RasterizedMesh2D_X square;
  square.BuildRunsFromImage(image, 2, false, kUnitCell);
  EXPECT_EQ(CellsOf(square), Square(3, 3, 8, 8));
  RasterizedMesh2D_Y squareRows;
  squareRows.BuildRunsFromImage(copy, 2, false, kUnitCell);
  EXPECT_EQ(CellsOf(squareRows), Square(3, 3, 8, 8));
  *image.At(5, 5) = 255;
  image.SetZero();
  *image.At(5, 5) = 255;
  RasterizedMesh2D_X round;
  round.BuildRunsFromImage(image, 2, true, kUnitCell);
  EXPECT_EQ(round.CellCount(), 13);
}

TEST(RasterRuns, ConvertToKeepsCellsAndGrid) {
  RasterizedMesh2D_X fp;
  ASSERT_TRUE(Raster(fp, place_test::LPrism(6, 4, 1.5, 2), 0.7, true));
  std::unique_ptr<IRasterizedMesh> rows(fp.ConvertTo(1));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->MeshKind(), 1);
  EXPECT_EQ(CellsOf(*rows), CellsOf(fp));
  EXPECT_EQ(rows->SortKey(), fp.CellCount());
  EXPECT_EQ(rows->SumX(), fp.SumX());
  EXPECT_EQ(rows->SumY(), fp.SumY());
  EXPECT_EQ(rows->LayerArea(0), fp.LayerArea(0));
  EXPECT_EQ(rows->SizeX(), fp.SizeX());
  EXPECT_EQ(rows->SizeY(), fp.SizeY());
  EXPECT_EQ(rows->StartX(), fp.StartX());
  EXPECT_EQ(rows->RestX(), fp.RestX());
  std::unique_ptr<IRasterizedMesh> back(rows->ConvertTo(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(CellsOf(*back), CellsOf(fp));
  EXPECT_EQ(fp.ConvertTo(0), nullptr);
  EXPECT_EQ(fp.ConvertTo(100), nullptr);
}

TEST(RasterFootprint, ImageObject) {
  auto image = std::make_shared<core::Image>(10, 10, 1);
  image->SetZero();
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) *image->At(x, y) = 255;
  core::ImageObject object(core::BoundingBox(0, 0, 0, 10, 10, 1), {image});
  EXPECT_EQ(object.GetType(), core::kEntityImageObject);
  {
    // Transform moves the box to the bounds of its moved corners; the images stay.
    std::unique_ptr<core::ImageObject> moved(object.Clone());
    core::_Matrix4<double> m;
    m.m[0] = 0, m.m[1] = 1, m.m[4] = -1, m.m[5] = 0;  // 90 degrees about z
    m.m[12] = 1, m.m[13] = 2, m.m[14] = 3;
    moved->Transform(m);
    EXPECT_EQ(moved->box.min.x, -9);
    EXPECT_EQ(moved->box.max.x, 1);
    EXPECT_EQ(moved->box.min.y, 2);
    EXPECT_EQ(moved->box.max.z, 4);
    EXPECT_EQ(moved->images.front(), image);
  }
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 1};
  RasterizedMesh2D_X fp;
  ASSERT_TRUE(fp.RasterizeImageObject(&object, lo, hi, kUnitCell, true, 0, nullptr));
  EXPECT_EQ(CellsOf(fp), Square(2, 2, 5, 5));
  // With a margin the inner cells sample the image; the growth adds the margin.
  ASSERT_TRUE(fp.RasterizeImageObject(&object, lo, hi, kUnitCell, true, 1, nullptr));
  EXPECT_EQ(fp.SizeX(), 12);
  EXPECT_EQ(fp.StartX(), -1);
  EXPECT_GT(fp.CellCount(), 16);

  EXPECT_FALSE(fp.RasterizeImageObject(nullptr, lo, hi, kUnitCell, true, 0, nullptr));
  core::ImageObject empty(core::BoundingBox(0, 0, 0, 10, 10, 1), {});
  EXPECT_FALSE(fp.RasterizeImageObject(&empty, lo, hi, kUnitCell, true, 0, nullptr));
  auto blank = std::make_shared<core::Image>(4, 4, 1);
  blank->SetZero();
  core::ImageObject blankObject(core::BoundingBox(0, 0, 0, 10, 10, 1), {blank, nullptr});
  EXPECT_FALSE(fp.RasterizeImageObject(&blankObject, lo, hi, kUnitCell, true, 0, nullptr));
  EXPECT_TRUE(fp.Runs().empty());
  // A small image stretched over a grid it does not divide stays inside itself.
  auto one = std::make_shared<core::Image>(1, 1, 1);
  *one->At(0, 0) = 9;
  core::ImageObject tiny(core::BoundingBox(0, 0, 0, 3, 3, 1), {one});
  const double hi3[3] = {3, 3, 1};
  ASSERT_TRUE(fp.RasterizeImageObject(&tiny, lo, hi3, kUnitCell, true, 0, nullptr));
  EXPECT_EQ(fp.CellCount(), 9);
}

TEST(RasterFootprint, ExportDebugImageWritesAPng) {
  RasterizedMesh2D_X fp;
  ASSERT_TRUE(Raster(fp, place_test::LPrism(6, 4, 1.5, 2), 0, true));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "place_engine_tests";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "footprint.png";
  std::filesystem::remove(file);
  fp.ExportDebugImage(file.wstring());
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  // An unwritable path is ignored.
  fp.ExportDebugImage((dir / "missing" / "x.png").wstring());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace printing

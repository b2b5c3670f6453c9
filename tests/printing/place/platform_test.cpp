#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "place_test_cells.h"
#include "place_test_driver.h"
#include "place_test_meshes.h"
#include "printing/place/platform_2d_bounding_box.h"
#include "printing/place/platform_2d_minimize_area.h"
#include "printing/place/platform_2d_minimize_x.h"
#include "printing/place/platform_2d_minimize_x_right.h"
#include "printing/place/platform_2d_minimize_y.h"
#include "printing/place/rasterized_mesh_2d.h"
#include "printing/place/rasterized_mesh_box.h"

namespace printing {
namespace {

using place_test::Cell;
using place_test::CellSet;
using place_test::CellsOf;

const double kUnitCell[3] = {1, 1, 1};

using place_test::Block;
using place_test::CellFootprint;

template <class P>
std::unique_ptr<P> MakePlatform(int nx, int ny, int nz = 100) {
  auto p = std::make_unique<P>();
  EXPECT_TRUE(p->Init(nx, ny, nz));
  return p;
}

bool Place(IRasterizedPlatform& p, const IRasterizedMesh& fp, GridPosition* out, PlacementScore* score = nullptr) {
  PlacementScore local = p.InitialScore();
  p.InvalidateLimit();
  return p.PlaceObject(&fp, kUnitCell, out, score ? score : &local, 0);
}

TEST(Platform, BaseStateAndConfiguration) {
  RasterizedPlatform2D_MINIMIZE_X p;
  EXPECT_EQ(p.Priority(), -1);
  EXPECT_FALSE(p.HasPriority());
  EXPECT_EQ(p.Reserved(), 0);
  p.SetLimitFactor(0.5);
  p.SetRatingMode(1);
  ASSERT_TRUE(p.Init(10, 10, 10));
  EXPECT_EQ(p.Priority(), 0);
  EXPECT_TRUE(p.HasPriority());
  EXPECT_EQ(p.MaxZ(), 1);
  EXPECT_FALSE(p.IsSameStrategy(nullptr));
  RasterizedPlatform2D_MINIMIZE_X other;
  RasterizedPlatform2D_MINIMIZE_Y rows;
  RasterizedPlatform2D_MINIMIZE_DIMENSION dimension;
  EXPECT_TRUE(p.IsSameStrategy(&other));
  EXPECT_FALSE(p.IsSameStrategy(&rows));
  EXPECT_FALSE(rows.IsSameStrategy(&dimension));
  EXPECT_FALSE(p.Collides(nullptr, 0, 0, 0));
  // Rating mode survives Init: the first object is rated and goes to the origin.
  auto fp = Block(0, 3, 3);
  GridPosition pos{7, 7, 7};
  PlacementScore score = p.InitialScore();
  ASSERT_TRUE(p.PlaceObject(fp.get(), kUnitCell, &pos, &score, 0));
  EXPECT_EQ(score.RatedFlag(), 1);
  EXPECT_EQ(pos.x, 0);
  // Sizes that cannot be held are refused.
  EXPECT_FALSE(p.Init(-1, 10, 10));
  EXPECT_FALSE(p.Init(kMaxPlatformLines + 1, 10, 10));
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X bb;
  EXPECT_FALSE(bb.Init(10, INT32_MAX, INT32_MAX));
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y unbounded;
  EXPECT_TRUE(unbounded.Init(10, INT32_MAX, INT32_MAX));
}

TEST(Platform, OccupyOutsideTheGridRecordsNothing) {
  auto fp = Block(0, 4, 4);
  auto p = MakePlatform<RasterizedPlatform2D_MINIMIZE_X>(10, 10);
  for (auto xy : {std::make_pair(-4, 0), std::make_pair(10, 0), std::make_pair(0, 10), std::make_pair(0, -4)}) {
    p->Occupy(fp.get(), xy.first, xy.second, 0, false, 1);
    EXPECT_TRUE(p->Items().empty());
  }
  // A fixed item changes the lines, not the extents.
  p->Occupy(fp.get(), 2, 2, 0, true, 0);
  ASSERT_EQ(p->Items().size(), 1u);
  EXPECT_TRUE(p->Items()[0].fixed);
  EXPECT_EQ(p->MaxX(), 0);
  EXPECT_EQ(CellsOf(*p).size(), 16u);
  // A partly outside item is clipped at row and column 0.
  p->Occupy(fp.get(), -2, -2, 0, false, 2);
  EXPECT_EQ(CellsOf(*p).size(), 20u);
  EXPECT_EQ(p->MaxX(), 2);
  p->ResetGrid();
  EXPECT_TRUE(CellsOf(*p).empty());
  EXPECT_TRUE(p->Items().empty());
  EXPECT_EQ(p->GridSizeX(), 10);
}

TEST(Platform, CollisionWalkJumpsPastTheBlockingRun) {
  auto p = MakePlatform<RasterizedPlatform2D_MINIMIZE_X>(1, 20);
  auto obstacle = Block(0, 1, 5);
  p->Occupy(obstacle.get(), 0, 0, 0, true, 0);
  auto fp = Block(0, 1, 3);
  GridPosition pos;
  ASSERT_TRUE(Place(*p, *fp, &pos));
  EXPECT_EQ(pos.x, 0);
  EXPECT_EQ(pos.y, 5);
}

TEST(Platform, MinimizeXScoresAndOrientations) {
  auto p = MakePlatform<RasterizedPlatform2D_MINIMIZE_X>(30, 10);
  auto fp = Block(0, 4, 3);
  GridPosition pos;
  PlacementScore score = p->InitialScore();
  ASSERT_TRUE(Place(*p, *fp, &pos, &score));
  EXPECT_EQ(pos.x, 0);
  EXPECT_EQ(pos.y, 0);
  EXPECT_EQ(score.Primary(), 4u);
  EXPECT_EQ(score.TieA(), 1);  // centroid column of 0..3, truncated
  EXPECT_EQ(score.TieB(), 1);
  // A wider second orientation cannot beat the narrower first one (limit 0).
  auto wide = Block(0, 6, 2);
  EXPECT_FALSE(p->PlaceObject(wide.get(), kUnitCell, &pos, &score, 0));
  // Rated and unrated records never compare as better.
  PlacementScore rated = score;
  rated.SetRatedFlag(1);
  EXPECT_FALSE(p->CompareScore(rated, score));
  EXPECT_FALSE(p->CompareScore(score, rated));
  PlacementScore narrower = score;
  narrower.key = PackScoreKey(3, 9, 9);
  EXPECT_TRUE(p->CompareScore(narrower, score));
  // Too tall for the area: refused before any search.
  auto p2 = MakePlatform<RasterizedPlatform2D_MINIMIZE_X>(30, 10, 0);
  EXPECT_FALSE(Place(*p2, *fp, &pos));
}

// With the initial score a part that fits only at the last start column (or
// row, or within the `limit` leftmost columns) is placed there rather than
// refused and left beside the platform.
TEST(Platform, InitialScoreTakesTheOnlyFreePosition) {
  GridPosition pos;
  {
    auto p = MakePlatform<RasterizedPlatform2D_MINIMIZE_X>(12, 10);
    auto wall = Block(0, 2, 10);
    p->Occupy(wall.get(), 0, 0, 0, true, 0);
    auto fp = Block(0, 10, 10);
    ASSERT_TRUE(Place(*p, *fp, &pos));
    EXPECT_EQ(pos.x, 2);
  }
  {
    auto p = MakePlatform<RasterizedPlatform2D_MINIMIZE_Y>(10, 12);
    auto wall = Block(1, 10, 2);
    p->Occupy(wall.get(), 0, 0, 0, true, 0);
    auto fp = Block(1, 10, 10);
    ASSERT_TRUE(Place(*p, *fp, &pos));
    EXPECT_EQ(pos.y, 2);
  }
  {
    // 100 cells wide with factor 0.05: limit 5; it fits only at columns 0 to 4.
    auto p = MakePlatform<RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM>(104, 10);
    p->SetLimitFactor(0.05);
    auto fp = Block(0, 100, 3);
    ASSERT_TRUE(Place(*p, *fp, &pos));
    EXPECT_EQ(pos.x, 4);
    EXPECT_EQ(pos.y, 0);
    // With rating mode 1 on an empty platform the rating puts it at (4, 0).
    auto rated = MakePlatform<RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM>(104, 10);
    rated->SetLimitFactor(0.05);
    rated->SetRatingMode(1);
    PlacementScore score = rated->InitialScore();
    ASSERT_TRUE(Place(*rated, *fp, &pos, &score));
    EXPECT_EQ(pos.x, 4);
    EXPECT_EQ(score.RatedFlag(), 1);
  }
}

TEST(Platform, RightHandStrategies) {
  auto fp = Block(0, 10, 10);
  GridPosition pos;
  auto right = MakePlatform<RasterizedPlatform2D_MINIMIZE_X_RIGHT>(100, 60);
  PlacementScore score = right->InitialScore();
  ASSERT_TRUE(Place(*right, *fp, &pos, &score));
  EXPECT_EQ(pos.x, 90);
  EXPECT_EQ(pos.y, 50);
  // A second orientation reaching the same column is not taken.
  EXPECT_FALSE(right->PlaceObject(fp.get(), kUnitCell, &pos, &score, 0));
  right->Occupy(fp.get(), 90, 50, 0, false, 1);
  EXPECT_EQ(right->MaxX(), 10);
  EXPECT_EQ(right->MaxY(), 10);
  const core::Vector3d c = right->OccupiedCentre(kUnitCell);
  EXPECT_EQ(c.x, 95);
  EXPECT_EQ(c.y, 55);
  EXPECT_EQ(c.z, 0);
  right->ResetGrid();
  EXPECT_EQ(right->MaxX(), 0);

  auto bottom = MakePlatform<RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM>(100, 60);
  ASSERT_TRUE(Place(*bottom, *fp, &pos));
  EXPECT_EQ(pos.x, 90);
  EXPECT_EQ(pos.y, 0);
  bottom->Occupy(fp.get(), 90, 0, 0, false, 1);
  ASSERT_TRUE(Place(*bottom, *fp, &pos));
  EXPECT_EQ(pos.x, 90);
  EXPECT_EQ(pos.y, 10);
  EXPECT_EQ(bottom->MaxY(), 10);

  // Too wide or too deep: false, also in the rating branch.
  auto huge = Block(0, 101, 3);
  bottom->SetRatingMode(1);
  EXPECT_FALSE(Place(*bottom, *huge, &pos));
}

TEST(Platform, TopRowAndAreaStrategies) {
  auto fp = Block(0, 4, 4);
  auto rows = Block(1, 4, 4);
  GridPosition pos;
  auto top = MakePlatform<RasterizedPlatform2D_MINIMIZE_X_TOP>(20, 20);
  ASSERT_TRUE(Place(*top, *fp, &pos));
  EXPECT_EQ(pos.x, 0);
  EXPECT_EQ(pos.y, 16);
  top->Occupy(fp.get(), pos.x, pos.y, 0, false, 1);
  EXPECT_EQ(top->MaxY(), 4);
  ASSERT_TRUE(Place(*top, *fp, &pos));
  EXPECT_EQ(pos.y, 12);  // packed downwards in the same column

  auto center = MakePlatform<RasterizedPlatform2D_CENTER_MINIMIZE_AREA>(21, 21);
  PlacementScore score = center->InitialScore();
  ASSERT_TRUE(Place(*center, *rows, &pos, &score));
  EXPECT_EQ(pos.x, 8);
  EXPECT_EQ(pos.y, 8);
  EXPECT_EQ(score.SignedKey(), 16);

  auto area = MakePlatform<RasterizedPlatform2D_MINIMIZE_AREA>(20, 20);
  area->Occupy(fp.get(), 0, 0, 0, false, 1);
  // Next to the first block (area 8 x 4) beats on top of it (4 x 8) only by the
  // centroid distance: both are 32 cells.
  score = area->InitialScore();
  ASSERT_TRUE(Place(*area, *fp, &pos, &score));
  EXPECT_EQ(score.Primary(), 32u);

  auto right = MakePlatform<RasterizedPlatform2D_MINIMIZE_AREA_RIGHT>(20, 20);
  ASSERT_TRUE(Place(*right, *fp, &pos));
  EXPECT_EQ(pos.x, 16);
  EXPECT_EQ(pos.y, 0);
  right->Occupy(fp.get(), pos.x, pos.y, 0, false, 1);
  EXPECT_EQ(right->MaxX(), 4);

  auto dim = MakePlatform<RasterizedPlatform2D_MINIMIZE_DIMENSION>(20, 20);
  score = dim->InitialScore();
  ASSERT_TRUE(Place(*dim, *rows, &pos, &score));
  EXPECT_EQ(pos.x, 0);
  EXPECT_EQ(pos.y, 0);
  EXPECT_EQ(score.key, (uint64_t(16) << 32) + 8);
}

TEST(BoundingBoxPlatform, FirstBoxesAndLaneSpacing) {
  RasterizedMesh2D_BOUNDINGBOX_X box;
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 8, 5};
  ASSERT_TRUE(box.RasterizeImageObject(nullptr, lo, hi, kUnitCell, false, 0, nullptr));
  RasterizedMesh2D_BOUNDINGBOX_Y boxY;
  ASSERT_TRUE(boxY.RasterizeImageObject(nullptr, lo, hi, kUnitCell, false, 0, nullptr));
  const int nx = 50, ny = 40, bx = 40, by = 32;
  struct Case {
    std::function<std::unique_ptr<BoundingBoxPlatform2D>()> make;
    int x, y;
  } cases[] = {
      {[] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y>(); }, 0, 0},
      {[] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X>(); }, 0, 0},
      {[] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_TOP>(); }, 0, by},
      {[] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT>(); }, bx, 0},
      {[] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT_TOP>(); }, bx, by},
  };
  for (const Case& c : cases) {
    auto p = c.make();
    ASSERT_TRUE(p->Init(nx, ny, 10));
    GridPosition pos;
    const IRasterizedMesh& fp = p->PreferredMeshKind() == 100 ? static_cast<const IRasterizedMesh&>(boxY) : box;
    ASSERT_TRUE(Place(*p, fp, &pos));
    EXPECT_EQ(pos.x, c.x) << p->PreferredMeshKind();
    EXPECT_EQ(pos.y, c.y);
  }
  // Strategy 100 in a single column: one empty row between the boxes.
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y column;
  ASSERT_TRUE(column.Init(10, 40, 10));
  GridPosition pos;
  ASSERT_TRUE(Place(column, boxY, &pos));
  column.Occupy(&boxY, pos.x, pos.y, 0, false, 1);
  ASSERT_TRUE(Place(column, boxY, &pos));
  EXPECT_EQ(pos.y, 9);
  EXPECT_EQ(column.MaxY(), 8);
  // Strategy 103 in a single band of rows: the boxes touch.
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT band;
  ASSERT_TRUE(band.Init(50, 8, 10));
  ASSERT_TRUE(Place(band, box, &pos));
  band.Occupy(&box, pos.x, pos.y, 0, false, 1);
  ASSERT_TRUE(Place(band, box, &pos));
  EXPECT_EQ(pos.x, 30);
  EXPECT_EQ(band.MaxX(), 10);
  band.ResetGrid();
  EXPECT_EQ(band.MaxX(), 0);
  ASSERT_TRUE(Place(band, box, &pos));
  EXPECT_EQ(pos.x, 40);
}

TEST(BoundingBoxPlatform, FixedItemsAndExtraHeight) {
  RasterizedMesh2D_BOUNDINGBOX_X box, wall;
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 8, 5}, wallHi[3] = {3, 8, 5};
  ASSERT_TRUE(box.RasterizeImageObject(nullptr, lo, hi, kUnitCell, false, 0, nullptr));
  ASSERT_TRUE(wall.RasterizeImageObject(nullptr, lo, wallHi, kUnitCell, false, 0, nullptr));
  GridPosition pos;
  // Low packing: right after the fixed item's last cell, no empty cell.
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X low;
  ASSERT_TRUE(low.Init(50, 8, 10));
  low.Occupy(&wall, 0, 0, 0, true, 0);
  ASSERT_TRUE(Place(low, box, &pos));
  EXPECT_EQ(pos.x, 3);
  EXPECT_EQ(low.MaxX(), 0);  // fixed items leave the edges alone
  // High packing: ends right before the fixed item's first cell.
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT high;
  ASSERT_TRUE(high.Init(50, 8, 10));
  high.Occupy(&wall, 47, 0, 0, true, 0);
  ASSERT_TRUE(Place(high, box, &pos));
  EXPECT_EQ(pos.x, 37);
  // Box wholly outside: nothing recorded.
  high.Occupy(&box, 60, 0, 0, false, 3);
  EXPECT_EQ(high.Items().size(), 1u);

  // Extra height narrows the height bound, not the x bound.
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT tall;
  ASSERT_TRUE(tall.Init(50, 8, 10));
  box.SetExtraHeight(3);
  ASSERT_TRUE(Place(tall, box, &pos));
  EXPECT_EQ(pos.x, 40);
  box.SetExtraHeight(6);
  EXPECT_FALSE(Place(tall, box, &pos));
  tall.SetAcceptOversize(true);
  EXPECT_TRUE(Place(tall, box, &pos));
}

// Orientations of one part share a score: for both packing directions a later
// orientation replaces the earlier one only with a strictly better position.
TEST(BoundingBoxPlatform, LaterOrientationMustBeatTheIncomingScore) {
  RasterizedMesh2D_BOUNDINGBOX_X square, bar;
  const double lo[3] = {0, 0, 0}, squareHi[3] = {2, 2, 1}, barHi[3] = {10, 2, 1};
  ASSERT_TRUE(square.RasterizeImageObject(nullptr, lo, squareHi, kUnitCell, false, 0, nullptr));
  ASSERT_TRUE(bar.RasterizeImageObject(nullptr, lo, barHi, kUnitCell, false, 0, nullptr));
  struct Case {
    std::function<std::unique_ptr<IRasterizedPlatform>()> make;
    int squareX, barX;
  };
  const Case cases[] = {
      {[] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT>(); }, 18, 10},
      {[] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT_TOP>(); }, 18, 10},
      {[] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X>(); }, 0, 0},
  };
  for (const Case& c : cases) {
    auto p = c.make();
    ASSERT_TRUE(p->Init(20, 20, 10));
    PlacementScore score = p->InitialScore();
    p->InvalidateLimit();
    GridPosition pos{-7, -7, -7};
    ASSERT_TRUE(p->PlaceObject(&square, kUnitCell, &pos, &score, 0));
    EXPECT_EQ(pos.x, c.squareX);
    const GridPosition kept = pos;
    const uint64_t keptKey = score.key;
    // The bar alone would go to barX, which is no better: position and score stay.
    PlacementScore fresh = p->InitialScore();
    GridPosition alone;
    ASSERT_TRUE(p->PlaceObject(&bar, kUnitCell, &alone, &fresh, 0));
    EXPECT_EQ(alone.x, c.barX);
    EXPECT_FALSE(p->PlaceObject(&bar, kUnitCell, &pos, &score, 0));
    EXPECT_EQ(pos.x, kept.x);
    EXPECT_EQ(pos.y, kept.y);
    EXPECT_EQ(score.key, keptKey);
  }
  // A better later orientation still replaces a worse one (high packing).
  RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT right;
  ASSERT_TRUE(right.Init(20, 20, 10));
  PlacementScore score = right.InitialScore();
  GridPosition pos;
  ASSERT_TRUE(right.PlaceObject(&bar, kUnitCell, &pos, &score, 0));
  ASSERT_TRUE(right.PlaceObject(&square, kUnitCell, &pos, &score, 0));
  EXPECT_EQ(pos.x, 18);
  EXPECT_TRUE(right.CompareScore(score, right.InitialScore()));
}

// The first object on an empty platform in rating mode 1: the orientation that
// sits flattest on its lower edge wins and goes to the origin.
TEST(Platform, FirstObjectRatingPrefersTheFlatterOrientation) {
  auto p = MakePlatform<RasterizedPlatform2D_MINIMIZE_X>(20, 20);
  p->SetRatingMode(1);
  // A staircase: columns start at rows 0, 1, 2 (S = -1 + 0 + 1 = 0) ...
  CellSet stairs;
  for (int x = 0; x < 3; ++x)
    for (int y = x; y < 3; ++y) stairs.insert({x, y});
  auto steep = CellFootprint(0, 3, 3, stairs);
  // ... against a block flat on row 0 (S = -3).
  auto flat = Block(0, 3, 2);
  PlacementScore score = p->InitialScore();
  p->InvalidateLimit();
  GridPosition pos;
  ASSERT_TRUE(p->PlaceObject(steep.get(), kUnitCell, &pos, &score, 0));
  EXPECT_EQ(static_cast<int32_t>(score.Primary()), 0);
  ASSERT_TRUE(p->PlaceObject(flat.get(), kUnitCell, &pos, &score, 0));
  EXPECT_EQ(static_cast<int32_t>(score.Primary()), -3);
  EXPECT_FALSE(p->PlaceObject(steep.get(), kUnitCell, &pos, &score, 0));
  // Between platforms the negative sum is the better rated record.
  PlacementScore zero = score;
  zero.key = 0;
  EXPECT_TRUE(p->CompareScore(score, zero));
  EXPECT_FALSE(p->CompareScore(zero, score));
  // After the first Occupy the normal search resumes.
  p->Occupy(flat.get(), pos.x, pos.y, 0, false, 1);
  score = p->InitialScore();
  p->InvalidateLimit();
  ASSERT_TRUE(p->PlaceObject(flat.get(), kUnitCell, &pos, &score, 0));
  EXPECT_EQ(score.RatedFlag(), 0);
  EXPECT_EQ(pos.x, 0);
  EXPECT_EQ(pos.y, 2);

  // The alternative search adds the columns' first run ends to the key.
  auto q = MakePlatform<RasterizedPlatform2D_MINIMIZE_X>(20, 20);
  score = q->InitialScore();
  ASSERT_TRUE(q->SearchPosition(flat.get(), kUnitCell, &pos, &score, 0));
  EXPECT_EQ(score.key, (uint64_t(INT32_MAX) + 1 + 1 + 1) | PackScoreKey(0, 1, 0));
}

TEST(Platform, EdgeRemaindersFollowTheItemsOnTheEdge) {
  RasterizedMesh2D_X a, b;
  const double lo[3] = {0, 0, 0};
  const double hiA[3] = {4, 3.6, 1}, hiB[3] = {4, 3.2, 1};
  ASSERT_TRUE(a.Rasterize(place_test::Box(0, 0, 0, 4, 3.6, 1), core::_Matrix4<double>(), lo, hiA, kUnitCell, 0, 0,
                          true, nullptr, false));
  ASSERT_TRUE(b.Rasterize(place_test::Box(0, 0, 0, 4, 3.2, 1), core::_Matrix4<double>(), lo, hiB, kUnitCell, 0, 0,
                          true, nullptr, false));
  ASSERT_NEAR(a.RestY(), -0.4, 1e-9);
  ASSERT_NEAR(b.RestY(), -0.8, 1e-9);
  auto top = MakePlatform<RasterizedPlatform2D_MINIMIZE_X_TOP>(20, 10);
  top->Occupy(&b, 0, 6, 0, false, 1);  // ends exactly at the top row
  EXPECT_NEAR(top->ExtentRemainderY(), -0.8, 1e-9);
  top->Occupy(&a, 5, 6, 0, false, 2);  // larger rest: taken
  EXPECT_NEAR(top->ExtentRemainderY(), -0.4, 1e-9);
  top->Occupy(&b, 10, 6, 0, false, 3);  // smaller rest: kept
  EXPECT_NEAR(top->ExtentRemainderY(), -0.4, 1e-9);
  top->Occupy(&b, 15, 0, 0, false, 4);  // not on the edge
  EXPECT_NEAR(top->ExtentRemainderY(), -0.4, 1e-9);
  EXPECT_EQ(top->MaxY(), 10);
  // The run-list extents take the rest of the item that sets them.
  auto area = MakePlatform<RasterizedPlatform2D_MINIMIZE_AREA>(20, 10);
  area->Occupy(&b, 0, 0, 0, false, 1);
  area->Occupy(&a, 4, 0, 0, false, 2);  // same height: b keeps the y extent
  EXPECT_NEAR(area->ExtentRemainderX(), a.RestX(), 1e-12);
  EXPECT_NEAR(area->ExtentRemainderY(), -0.8, 1e-9);
  EXPECT_EQ(area->MaxX(), 8);
  EXPECT_EQ(area->MaxY(), 4);
}

// ---- Whole placements checked against a brute-force cell grid ----

std::vector<core::Mesh> MixedParts() {
  std::vector<core::Mesh> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(place_test::Box(0, 0, 0, 6 + i, 4, 3));
    parts.push_back(place_test::LPrism(9, 6, 2, 4));
    parts.push_back(place_test::Cylinder(0, 0, 3.2, 5));
  }
  parts.push_back(place_test::Mushroom());
  parts.push_back(place_test::Ring(2, 5, 2));
  parts.push_back(place_test::UpwardSheet(5));  // an open shell, placed by its projection
  return parts;
}

struct StrategyCase {
  std::string name;
  std::function<std::unique_ptr<IRasterizedPlatform>()> make;
};

std::vector<StrategyCase> AllStrategies() {
  return {
      {"MINIMIZE_X", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_X>(); }},
      {"MINIMIZE_X_TOP", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_X_TOP>(); }},
      {"MINIMIZE_Y", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_Y>(); }},
      {"CENTER_MINIMIZE_AREA", [] { return std::make_unique<RasterizedPlatform2D_CENTER_MINIMIZE_AREA>(); }},
      {"MINIMIZE_AREA", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_AREA>(); }},
      {"MINIMIZE_AREA_RIGHT", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_AREA_RIGHT>(); }},
      {"MINIMIZE_DIMENSION", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_DIMENSION>(); }},
      {"MINIMIZE_X_RIGHT", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_X_RIGHT>(); }},
      {"MINIMIZE_X_RIGHT_BOTTOM", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM>(); }},
      {"BOUNDINGBOX_100", [] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y>(); }},
      {"BOUNDINGBOX_101", [] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X>(); }},
      {"BOUNDINGBOX_102", [] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_TOP>(); }},
      {"BOUNDINGBOX_103", [] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT>(); }},
      {"BOUNDINGBOX_104",
       [] { return std::make_unique<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT_TOP>(); }},
  };
}

// Cells an item covers on the platform grid: its runs, or its box.
CellSet ItemCells(const PlacedItem& item) {
  CellSet cells;
  const IRasterizedMesh& fp = *item.footprint;
  if (fp.MeshKind() == kMeshKind2D_X || fp.MeshKind() == kMeshKind2D_Y) {
    for (const Cell& c : CellsOf(fp)) cells.insert({c.first + item.x, c.second + item.y});
  } else {
    for (int x = 0; x < fp.SizeX(); ++x)
      for (int y = 0; y < fp.SizeY(); ++y) cells.insert({x + item.x, y + item.y});
  }
  return cells;
}

TEST(PlacementRun, EveryStrategyPacksWithoutOverlap) {
  const std::vector<core::Mesh> parts = MixedParts();
  for (const StrategyCase& strategy : AllStrategies()) {
    for (int rating : {0, 1}) {
      for (bool round : {false, true}) {
        auto platform = strategy.make();
        ASSERT_TRUE(platform->Init(70, 60, 20));
        platform->SetLimitFactor(0.05);
        platform->SetRatingMode(rating);
        // A fixed obstacle in the middle of the grid.
        auto obstacle = Block(platform->PreferredMeshKind() == 1 ? 1 : 0, 6, 6);
        const bool raster = platform->PreferredMeshKind() < 100;
        if (raster) platform->Occupy(obstacle.get(), 30, 25, 0, true, -1);
        place_test::PlacementRun run = place_test::PlaceAll({platform.get()}, parts, 1.0, 1.0, round);
        const std::string label = strategy.name + " rating " + std::to_string(rating) + " round " +
                                  std::to_string(round);
        EXPECT_EQ(run.PlacedCount(), static_cast<int>(parts.size())) << label;
        EXPECT_FALSE(run.orientations.back().empty()) << label;

        std::map<Cell, int> owner;
        size_t inRange = 0, total = 0;
        for (const PlacedItem& item : platform->Items()) {
          for (const Cell& c : ItemCells(item)) {
            ++total;
            inRange += c.first >= 0 && c.second >= 0 && c.first < 70 && c.second < 60;
            const auto inserted = owner.emplace(c, item.id);
            EXPECT_TRUE(inserted.second) << label << ": cell " << c.first << "," << c.second << " shared by items "
                                         << inserted.first->second << " and " << item.id;
            if (!inserted.second) break;
          }
        }
        EXPECT_EQ(inRange, total) << label;
        // The platform's own occupancy is exactly the union of its items.
        if (raster) {
          const auto* lines = dynamic_cast<const RunLinePlatform2D*>(platform.get());
          ASSERT_NE(lines, nullptr);
          CellSet all;
          for (const auto& kv : owner) all.insert(kv.first);
          EXPECT_EQ(CellsOf(*lines), all) << label;
        }
        EXPECT_GT(platform->MaxX(), 0) << label;
        EXPECT_GT(platform->MaxY(), 0) << label;
      }
    }
  }
}

// Two platforms of one class and priority: the later one replaces the winner
// only with a better score; a platform of another priority ends the search.
TEST(PlacementRun, PlatformsCompeteByScore) {
  RasterizedPlatform2D_MINIMIZE_X a, b;
  ASSERT_TRUE(a.Init(30, 30, 10));
  ASSERT_TRUE(b.Init(30, 30, 10));
  auto wall = Block(0, 12, 30);
  a.Occupy(wall.get(), 0, 0, 0, true, -1);
  const std::vector<core::Mesh> parts = {place_test::Box(0, 0, 0, 5, 5, 2)};
  auto run = place_test::PlaceAll({&a, &b}, parts, 1.0, 0.0, true);
  ASSERT_TRUE(run.result[0].placed);
  EXPECT_EQ(run.result[0].platform, 1);
  EXPECT_EQ(run.result[0].position.x, 0);
  b.ResetGrid();
  b.SetPriority(1);
  run = place_test::PlaceAll({&a, &b}, parts, 1.0, 0.0, true);
  EXPECT_EQ(run.result[0].platform, 0);
  EXPECT_EQ(run.result[0].position.x, 12);
}

}  // namespace
}  // namespace printing

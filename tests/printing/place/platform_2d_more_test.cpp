#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <unistd.h>

#include "place_test_cells.h"
#include "place_test_driver.h"
#include "place_test_meshes.h"
#include "printing/place/platform_2d_alternate.h"
#include "printing/place/platform_2d_center.h"
#include "printing/place/platform_2d_group.h"
#include "printing/place/platform_2d_minimize_x.h"

namespace printing {
namespace {

using place_test::Block;
using place_test::CellFootprint;
using place_test::CellSet;

const double kUnitCell[3] = {1, 1, 1};

struct Placed {
  bool ok = false;
  GridPosition pos{-1, -1, -1};
  PlacementScore score;
};

Placed Try(IRasterizedPlatform& p, const IRasterizedMesh& fp, const PlacementScore* start = nullptr) {
  Placed r;
  r.score = start ? *start : p.InitialScore();
  p.InvalidateLimit();
  r.ok = p.PlaceObject(&fp, kUnitCell, &r.pos, &r.score, 0);
  return r;
}

void ExpectAt(const Placed& r, int x, int y) {
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.pos.x, x);
  EXPECT_EQ(r.pos.y, y);
}

TEST(AlternateX, SidesAlternateWithEveryOccupy) {
  RasterizedPlatform2D_ALTERNATE_X p;
  ASSERT_TRUE(p.Init(100, 60, 10));
  auto fp = Block(0, 10, 10);
  Placed a = Try(p, *fp);
  ExpectAt(a, 0, 0);
  EXPECT_EQ(a.score.SignedKey(), 10);
  p.Occupy(fp.get(), 0, 0, 0, false, 1);
  Placed b = Try(p, *fp);
  ExpectAt(b, 90, 0);
  EXPECT_EQ(b.score.SignedKey(), 0);
  p.Occupy(fp.get(), 90, 0, 0, false, 2);
  EXPECT_EQ(p.MaxX(), 100);
  ExpectAt(Try(p, *fp), 0, 10);
  // A footprint wholly outside records nothing but still flips the side.
  p.Occupy(fp.get(), 500, 0, 0, false, 3);
  EXPECT_EQ(p.Items().size(), 2u);
  EXPECT_EQ(p.Side(), 1);
  // Wider or deeper than the usable area: refused, never overhanging.
  auto wide = Block(0, 101, 5);
  auto deep = Block(0, 5, 61);
  EXPECT_FALSE(Try(p, *wide).ok);
  EXPECT_FALSE(Try(p, *deep).ok);
  // An obstacle first makes the first part come from the right.
  RasterizedPlatform2D_ALTERNATE_X q;
  ASSERT_TRUE(q.Init(100, 60, 10));
  q.Occupy(fp.get(), 40, 40, 0, true, 0);
  ExpectAt(Try(q, *fp), 90, 0);
  // An equal side score from a later orientation replaces the first.
  PlacementScore equal;
  equal.key = 10;
  RasterizedPlatform2D_ALTERNATE_X r;
  ASSERT_TRUE(r.Init(100, 60, 10));
  EXPECT_TRUE(Try(r, *fp, &equal).ok);
}

TEST(CenteredPlatforms, CentreAndObstacleFacts) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<CenteredRunPlatform2D> p;
    if (kind == 1)
      p = std::make_unique<RasterizedPlatform2D_CENTER_MINIMIZE_Y>();
    else
      p = std::make_unique<RasterizedPlatform2D_CENTER_MINIMIZE_X>();
    ASSERT_TRUE(p->Init(100, 100, 10));
    EXPECT_EQ(p->MaxX(), 0);
    auto fp = Block(kind, 10, 10);
    Placed a = Try(*p, *fp);
    ExpectAt(a, 45, 45);
    EXPECT_EQ(a.score.SignedKey(), 0);
    p->Occupy(fp.get(), 45, 45, 0, false, 1);
    const core::Vector3d c = p->OccupiedCentre(kUnitCell);
    EXPECT_DOUBLE_EQ(c.x, 50);
    EXPECT_DOUBLE_EQ(c.y, 50);
    EXPECT_EQ(p->MaxX(), 10);
    EXPECT_EQ(p->MaxY(), 10);
  }
  // Obstacle over columns and rows 40 to 60: the row search finds column 61 to
  // the right, then column 30 to the left, strictly nearer.
  RasterizedPlatform2D_CENTER_MINIMIZE_Y y;
  ASSERT_TRUE(y.Init(100, 100, 10));
  auto obstacle = Block(1, 21, 21);
  y.Occupy(obstacle.get(), 40, 40, 0, true, 0);
  EXPECT_EQ(y.MaxX(), 0);
  auto fp = Block(1, 10, 10);
  Placed a = Try(y, *fp);
  ExpectAt(a, 30, 45);
  EXPECT_EQ(a.score.SignedKey(), 0);
  // A second orientation at the same distance does not replace the first.
  EXPECT_FALSE(Try(y, *fp, &a.score).ok);
  // A row fully blocked: the next rows are cy0 - 1, then cy0 + 1.
  RasterizedPlatform2D_CENTER_MINIMIZE_Y band;
  ASSERT_TRUE(band.Init(20, 20, 10));
  auto bar = Block(1, 20, 1);
  band.Occupy(bar.get(), 0, 9, 0, true, 0);
  auto small = Block(1, 2, 2);
  Placed b = Try(band, *small);
  ExpectAt(b, 9, 10);
  EXPECT_EQ(b.score.SignedKey(), 1);
}

TEST(TargetPosFirst, DirectionFilterAndRings) {
  auto fp = Block(1, 4, 4);
  // No direction: every side; the first ring around the target start cell
  // (-2, -2) with a free position, there the smallest used rectangle.
  RasterizedPlatform2D_TargetPosFirst p;
  ASSERT_TRUE(p.Init(20, 20, 1));
  auto blocker = Block(1, 1, 1);
  p.Occupy(blocker.get(), 9, 9, 0, true, 0);
  Placed any = Try(p, *fp);
  ASSERT_TRUE(any.ok);
  EXPECT_LE(std::max(std::abs(any.pos.x + 2), std::abs(any.pos.y + 2)), 2);
  // Direction +x: the nearest ring around the target start cell (-2, -2) with a
  // position whose centre lies right of the grid centre.
  const double right[3] = {1, 0, 0};
  p.SetDirection(right);
  Placed r = Try(p, *fp);
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.pos.x + 2 - 10, 0);
  p.SetGridSizeZ(5);
  EXPECT_EQ(p.GridSizeZ(), 5);
  p.ClearGrid();
  EXPECT_EQ(p.TargetX(), 0);
}

TEST(GroupedMinimizeX, PartsMustTouchTheGroup) {
  RasterizedPlatform2D_MINIMIZE_X_GROUP g;
  RasterizedPlatform2D_MINIMIZE_X plain;
  ASSERT_TRUE(g.Init(30, 10, 10));
  ASSERT_TRUE(plain.Init(30, 10, 10));
  auto wall = Block(0, 1, 10);
  auto part = Block(0, 3, 3);
  for (IRasterizedPlatform* p : std::initializer_list<IRasterizedPlatform*>{&g, &plain}) {
    p->Occupy(wall.get(), 5, 0, 0, true, 0);
    p->Occupy(part.get(), 10, 0, 0, false, 1);
  }
  EXPECT_TRUE(g.GroupStarted());
  // The plain strategy takes the free space left of the wall; the group needs
  // contact: the first column whose right neighbour holds the part.
  ExpectAt(Try(plain, *part), 0, 0);
  ExpectAt(Try(g, *part), 7, 0);
  // Above contact: directly on top touches, one empty row between does not.
  auto tall = CellFootprint(0, 1, 8, CellSet{{0, 4}, {0, 5}});
  RasterizedPlatform2D_MINIMIZE_X_GROUP h;
  ASSERT_TRUE(h.Init(1, 20, 10));
  auto base = Block(0, 1, 3);
  h.Occupy(base.get(), 0, 0, 0, false, 1);
  // Its cells sit 4 rows up: at the lowest start one empty row lies between them
  // and the base, and every higher start is further away, so it is refused.
  EXPECT_FALSE(Try(h, *tall).ok);
  auto low = CellFootprint(0, 1, 4, CellSet{{0, 0}});
  ExpectAt(Try(h, *low), 0, 3);
  // Only fixed items around: no contact, no placement.
  RasterizedPlatform2D_MINIMIZE_X_GROUP k;
  ASSERT_TRUE(k.Init(10, 10, 10));
  k.Occupy(part.get(), 0, 0, 0, false, 1);
  auto fence = Block(0, 10, 1);
  k.Occupy(fence.get(), 0, 4, 0, true, 0);
  auto other = Block(0, 3, 3);
  k.Occupy(other.get(), 5, 5, 0, true, 0);
  ExpectAt(Try(k, *other), 3, 0);
  k.ResetGrid();
  EXPECT_FALSE(k.GroupStarted());
}

TEST(GapRatedTest, RatingAxisContactAndTies) {
  RasterizedPlatform2D_TEST square;
  ASSERT_TRUE(square.Init(10, 10, 10));
  EXPECT_FALSE(square.MeasuresColumns());
  RasterizedPlatform2D_TEST narrow;
  ASSERT_TRUE(narrow.Init(5, 20, 10));
  EXPECT_TRUE(narrow.MeasuresColumns());
  auto base = Block(0, 5, 2);
  narrow.Occupy(base.get(), 0, 0, 0, false, 1);
  auto part = Block(0, 2, 2);
  // Directly on the base: 1 per column, plus the first-run starts (0) of the used columns.
  EXPECT_EQ(narrow.GapRating(*part, 0, 2), 2);
  Placed a = Try(narrow, *part);
  ExpectAt(a, 0, 2);
  EXPECT_EQ(a.score.word3, 2u);
  // A second orientation with the same rating keeps the first.
  EXPECT_FALSE(Try(narrow, *part, &a.score).ok);
  // Outside the grid: no item, the axis is still recomputed.
  narrow.Occupy(part.get(), 50, 0, 0, false, 2);
  EXPECT_EQ(narrow.Items().size(), 1u);
  EXPECT_TRUE(narrow.MeasuresColumns());
  const auto dir = std::filesystem::temp_directory_path() / ("occ_" + std::to_string(::getpid()) + ".png");
  EXPECT_TRUE(ExportOccupancyImage(narrow, dir.wstring()));
  EXPECT_TRUE(std::filesystem::exists(dir));
  std::filesystem::remove(dir);
}

// The placer loop with real parts: every strategy places most of them, inside
// the grid, and no two placed footprints (spacing included) share a cell.
TEST(MorePlatforms2D, PlacerLoopKeepsPartsApart) {
  std::vector<core::Mesh> meshes = {place_test::LPrism(12, 9, 3, 4), place_test::Cylinder(5, 5, 5, 6),
                                    place_test::Ring(3, 6, 2), place_test::Box(0, 0, 0, 14, 4, 3),
                                    place_test::Mushroom(), place_test::LPrism(8, 8, 2, 5),
                                    place_test::Cylinder(3, 3, 3, 3)};
  struct Variant {
    const char* name;
    std::function<std::unique_ptr<IRasterizedPlatform>()> make;
  };
  const std::vector<Variant> variants = {
      {"alternate", [] { return std::make_unique<RasterizedPlatform2D_ALTERNATE_X>(); }},
      {"centre y", [] { return std::make_unique<RasterizedPlatform2D_CENTER_MINIMIZE_Y>(); }},
      {"centre x", [] { return std::make_unique<RasterizedPlatform2D_CENTER_MINIMIZE_X>(); }},
      {"group", [] { return std::make_unique<RasterizedPlatform2D_MINIMIZE_X_GROUP>(); }},
      {"gap rated", [] { return std::make_unique<RasterizedPlatform2D_TEST>(); }},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    auto platform = v.make();
    ASSERT_TRUE(platform->Init(90, 70, 100));
    place_test::PlacementRun run = place_test::PlaceAll({platform.get()}, meshes, 0.5, 1.0, true);
    EXPECT_GE(run.PlacedCount(), 6);
    std::set<place_test::Cell> used;
    for (const auto& o : run.result) {
      if (!o.placed) continue;
      for (const place_test::Cell& c : place_test::CellsOf(*o.footprint)) {
        const place_test::Cell g{c.first + o.position.x, c.second + o.position.y};
        EXPECT_GE(g.first, 0);
        EXPECT_GE(g.second, 0);
        EXPECT_LT(g.first, 90);
        EXPECT_LT(g.second, 70);
        EXPECT_TRUE(used.insert(g).second) << g.first << "," << g.second;
      }
    }
  }
}

}  // namespace
}  // namespace printing

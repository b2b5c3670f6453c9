/*
 * Checks the bounding-box 3D placement strategies on small hand-built column footprints, then the
 * post-processor that evens out layer areas after placement. Each strategy test fills a grid
 * through Occupy, asks PlaceObject for a position by way of PlaceBox, and compares it with a
 * worked-out cell or a brute-force search. The post-processor tests run Process on an occupied
 * platform and read the result from the moves map, the platform's layer areas and a recording
 * sink. Parallelism is process-wide state, so the test that changes it restores it through a
 * guard.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "core/base/core_settings.h"
#include "place_test_columns.h"
#include "printing/place/platform_3d.h"
#include "printing/place/platform_3d_bounding_box.h"
#include "printing/place/post_processor.h"

namespace printing {
namespace {

using place_test::ColumnFootprint;

const double kUnitCell[3] = {1, 1, 1};

// Restores the process-wide worker count in its destructor, so a failed ASSERT that returns early
// restores it too. Construct it before the first SetMaxParallelism, because the saved value is
// read at construction.
struct ParallelismGuard {
  int saved = core::GetMaxParallelism();
  ~ParallelismGuard() { core::SetMaxParallelism(saved); }
};

// The key is the score to beat and caps the layers searched, so the large default leaves the
// search open. The updated score is dropped; callers see just the position.
bool PlaceBox(IRasterizedPlatform& p, const IRasterizedMesh& f, GridPosition& pos, int64_t key = INT32_MAX) {
  PlacementScore s;
  s.key = static_cast<uint64_t>(key);
  return p.PlaceObject(&f, kUnitCell, &pos, &s, 0);
}

// ---- bounding-box 3D strategies ----

TEST(BoxPlatform3D, EmptyGridFacts) {
  ColumnFootprint box(10, 10, 10, 100);
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z corner;
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_CENTER center;
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_TOP_RIGHT topRight;
  GridPosition pos;
  ASSERT_TRUE(corner.Init(100, 100, 40));
  ASSERT_TRUE(PlaceBox(corner, box, pos));
  EXPECT_EQ(std::make_tuple(pos.x, pos.y, pos.z), std::make_tuple(0, 0, 0));
  ASSERT_TRUE(topRight.Init(100, 100, 40));
  ASSERT_TRUE(PlaceBox(topRight, box, pos));
  EXPECT_EQ(std::make_tuple(pos.x, pos.y, pos.z), std::make_tuple(90, 90, 0));
  ASSERT_TRUE(center.Init(100, 100, 40));
  ASSERT_TRUE(PlaceBox(center, box, pos));
  // The start is (100 - 10) / 2 = 45 in x but 41 in y, so the two axes are not interchangeable for
  // this strategy.
  EXPECT_EQ(std::make_tuple(pos.x, pos.y, pos.z), std::make_tuple(45, 41, 0));
  EXPECT_EQ(corner.PreferredMeshKind(), 10000);
  EXPECT_FALSE(corner.AcceptsMeshKind(100));
  EXPECT_TRUE(corner.AcceptsMeshKind(1000));
  // Casting to the base first makes this a run-time check. The missing 3D interface is what makes
  // the post-processor refuse these platforms.
  EXPECT_EQ(dynamic_cast<IRasterizedPlatform3D*>(static_cast<IRasterizedPlatform*>(&corner)), nullptr);
}

TEST(BoxPlatform3D, StackingFixedRunsAndRefusals) {
  GridPosition pos;
  // Fixed item on layers 3 to 6 under the whole box.
  ColumnFootprint fixedItem(4, 4, 4, 16);
  for (int height : {2, 4}) {
    RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z p;
    ASSERT_TRUE(p.Init(4, 4, 30));
    p.Occupy(&fixedItem, 0, 0, 3, true, 0);
    ColumnFootprint box(4, 4, height, 16);
    ASSERT_TRUE(PlaceBox(p, box, pos));
    // Height 2 fills layers 0 and 1, below the fixed item. Height 4 would need layers 0 to 3 and
    // hits layer 3, so the first free base is 7, just above layer 6.
    EXPECT_EQ(pos.z, height == 2 ? 0 : 7);
  }
  // Stacked boxes on a grid one box wide leave one empty layer.
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z p;
  ASSERT_TRUE(p.Init(4, 4, 30));
  ColumnFootprint box(4, 4, 5, 16);
  p.Occupy(&box, 0, 0, 0, false, 1);
  ASSERT_TRUE(PlaceBox(p, box, pos));
  // The column top after the first box is 0 + 5 = 5, and a new base starts at top + 1 = 6.
  EXPECT_EQ(pos.z, 6);
  // The score caps the search; nothing below it leaves the score alone.
  PlacementScore s;
  // Layer 6 is the best base here, and a result that only equals the given key does not count as
  // an improvement.
  s.key = 6;
  EXPECT_FALSE(p.PlaceObject(&box, kUnitCell, &pos, &s, 0));
  EXPECT_EQ(s.key, 6u);
  // Zero width or depth is refused, never put below the floor.
  ColumnFootprint flat(0, 4, 5, 0);
  EXPECT_FALSE(PlaceBox(p, flat, pos));
  // Too wide for the grid.
  ColumnFootprint wide(5, 4, 1, 20);
  EXPECT_FALSE(PlaceBox(p, wide, pos));
  // Unbounded height keeps no layer areas.
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z tall;
  ASSERT_TRUE(tall.Init(4, 4, INT32_MAX));
  // The box's area of 16 exceeds the limit of 1, so a filter in force would refuse every layer;
  // success shows it is off.
  tall.SetLayerAreaLimits(0, 1);
  ASSERT_TRUE(PlaceBox(tall, box, pos));
  EXPECT_EQ(pos.z, 0);
}

TEST(BoxPlatform3D, CenterResetAndClippedOccupy) {
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_CENTER p;
  ASSERT_TRUE(p.Init(100, 100, 20));
  ColumnFootprint box(10, 10, 2, 100);
  p.Occupy(&box, 10, 10, 0, false, 1);
  p.ResetGrid();
  p.Occupy(&box, 60, 45, 0, false, 1);
  // The box ends at column 70 and the grid centre is 50, so the extent is 20 and not the box's own
  // width of 10. The box placed before the reset must not count.
  EXPECT_EQ(p.MaxX(), 20);
  p.Occupy(&box, -5, 0, 0, false, 2);
  // The item keeps its unclipped position, while only columns inside the grid receive a top.
  EXPECT_EQ(p.Items().back().x, -5);
  EXPECT_EQ(p.ColumnTop(0, 0), 2);
  const size_t before = p.Items().size();
  p.Occupy(&box, 200, 0, 0, false, 3);
  EXPECT_EQ(p.Items().size(), before);
}

// With fixed runs and the layer-area limit together, the corner strategy still
// finds the brute-force first position of its order, the same at 1 and 16
// workers; every strategy answers the same at both counts.
TEST(BoxPlatform3D, MatchesBruteForceAndIsDeterministic) {
  ParallelismGuard guard;
  // The fixed seed gives the same obstacles on every run.
  std::mt19937 rng(5);
  const int G = 18, Z = 20;
  // Fixed one-column items of 1 to 3 layers at random heights in half the columns.
  ColumnFootprint pillar1(1, 1, 1, 0), pillar2(1, 1, 2, 0), pillar3(1, 1, 3, 0);
  const ColumnFootprint* pillars[3] = {&pillar1, &pillar2, &pillar3};
  // h is an index into pillars, so the pillar is h + 1 layers high. Pillars have area 0 and
  // therefore block cells without affecting the area limit.
  struct Pillar {
    int x, y, z, h;
  };
  std::vector<Pillar> obstacles;
  for (int x = 0; x < G; ++x)
    for (int y = 0; y < G; ++y)
      if (rng() % 2) obstacles.push_back({x, y, static_cast<int>(rng() % Z), static_cast<int>(rng() % 3)});
  // Heavy layers 1, 5, 9, ... (a one-cell fixed item each) for the area limit.
  ColumnFootprint weight(1, 1, 1, 90);
  ColumnFootprint box(3, 4, 3, 20);
  ColumnFootprint stacked(2, 2, 2, 4);
  // Strategy index to its positions, one per worker count.
  std::map<int, std::vector<GridPosition>> byClass;
  for (int threads : {1, 16}) {
    core::SetMaxParallelism(threads);
    std::vector<std::unique_ptr<RasterizedPlatform3DBoundingBoxBase>> platforms;
    platforms.push_back(std::make_unique<RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z>());
    platforms.push_back(std::make_unique<RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_CENTER>());
    platforms.push_back(std::make_unique<RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_TOP_RIGHT>());
    for (size_t c = 0; c < platforms.size(); ++c) {
      auto& p = *platforms[c];
      ASSERT_TRUE(p.Init(G, G, Z));
      for (const Pillar& o : obstacles) p.Occupy(pillars[o.h], o.x, o.y, o.z, true, 0);
      p.Occupy(&stacked, 4, 4, 0, false, 1);
      // A heavy layer holds 90, and 90 + 20 exceeds 100, so the box must fit between layers 1, 5,
      // 9, 13 and 17. That leaves bases 2, 6, 10 and 14.
      for (int k = 1; k < Z; k += 4) p.Occupy(&weight, G - 1, G - 1, k, true, 0);
      p.SetLayerAreaLimits(0, 100);
      GridPosition pos;
      ASSERT_TRUE(PlaceBox(p, box, pos));
      byClass[static_cast<int>(c)].push_back(pos);
      if (c != 0) continue;
      // Brute force for the corner order (z, x, y).
      std::tuple<int, int, int> best{INT32_MAX, 0, 0};
      for (int x = 0; x <= G - 3; ++x)
        for (int y = 0; y <= G - 4; ++y) {
          int top = -1;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) top = std::max(top, p.ColumnTop(x + i, y + j));
          // Movable parts block everything below their top, so the scan starts above the highest
          // one under the box. Fixed runs do not raise the top and are tested one by one below.
          for (int z = top + 1; z <= Z - 3; ++z) {
            bool free = true;
            for (int k = 0; k < 3 && free; ++k) free = p.LayerAreas()[z + k] + 20 <= 100;
            for (int i = 0; i < 3 && free; ++i)
              for (int j = 0; j < 4 && free; ++j)
                for (const GridRun* r = p.ColumnRuns()[(x + i) + G * (y + j)]; r; r = r->next)
                  if (r->start <= z + 2 && r->end >= z) free = false;
            if (free) {
              // Tuples compare by z, then x, then y. A higher z at the same start cell cannot win,
              // so the scan of this cell stops here.
              best = std::min(best, std::make_tuple(z, x, y));
              break;
            }
          }
        }
      EXPECT_EQ(std::make_tuple(pos.z, pos.x, pos.y), best);
    }
  }
  for (const auto& [c, positions] : byClass) {
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(std::make_tuple(positions[0].x, positions[0].y, positions[0].z),
              std::make_tuple(positions[1].x, positions[1].y, positions[1].z))
        << c;
  }
}

// ---- even-area post-processor ----

class RecordingSink : public IPlacementResultSink {
 public:
  void SetObjectTransform(int32_t id, const double m[16]) override {
    std::vector<double>& t = transforms[id];
    t.assign(m, m + 16);
  }
  std::map<int32_t, std::vector<double>> transforms;
};

// Ignores the platform and scales the cell position, so expected translations can be worked out by
// hand.
class CellTranslation : public ITransformMaker {
 public:
  core::Vector3d MakeTranslation(int x, int y, int z, int, double scale, const IRasterizedPlatform&) const override {
    return {x * scale, y * scale, z * scale};
  }
};

// Layers 0 to 4 carry 3 x 16 = 48 and layers 5 to 19 carry 16. The platform's items point to the
// footprints, which are declared first so that they outlive it.
struct TowerScene {
  ColumnFootprint T{4, 4, 20, 16};
  ColumnFootprint P{4, 4, 5, 16};
  ColumnFootprint Q{4, 4, 5, 16};
  RasterizedPlatform3D_CENTER platform;
  TowerScene() {
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(platform.Init(30, 30, 30));
    platform.Occupy(&T, 0, 0, 0, false, 1);
    platform.Occupy(&P, 10, 0, 0, false, 2);
    platform.Occupy(&Q, 20, 0, 0, false, 3);
  }
};

TEST(EvenAreaPostProcessor, MovesShortPartsUpBesideTheTower) {
  TowerScene scene;
  double sumBefore = 0;
  for (double a : scene.platform.LayerAreas()) sumBefore += a;
  PlatformPostProcessor3D_EvenAreaWithinHeight post;
  post.SetMarginLayers(0);
  post.SetAreaTolerance(1.0);
  RecordingSink sink;
  CellTranslation maker;
  std::map<int32_t, PlacedObjectRecord> records;
  // The record is keyed by the item's number 2, while the sink receives the object id 42.
  records[2].objectId = 42;
  records[2].doubleParameter = 0.5;
  std::map<int32_t, GridPosition> moves;
  ASSERT_TRUE(post.Process(&scene.platform, kUnitCell, &sink, &maker, &records, nullptr, moves));
  // P (the first of the two equal candidates) goes to the emptiest reach, base 5.
  ASSERT_EQ(moves.size(), 1u);
  ASSERT_EQ(moves.count(2), 1u);
  EXPECT_EQ(moves[2].z, 5);
  double sumAfter = 0;
  for (double a : scene.platform.LayerAreas()) sumAfter += a;
  EXPECT_DOUBLE_EQ(sumAfter, sumBefore);
  // Layers 0 to 4 drop from 48 to 32 as P leaves, and layers 5 to 9 rise from 16 to 32.
  for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(scene.platform.LayerAreas()[k], 32.0);
  // Nothing overlaps after the move.
  const auto& items = scene.platform.Items();
  for (size_t a = 0; a < items.size(); ++a)
    for (size_t b = a + 1; b < items.size(); ++b) {
      // A fresh probe holds one item of the pair, so a collision can only come from the other.
      RasterizedPlatform3D_CENTER probe;
      ASSERT_TRUE(probe.Init(30, 30, 30));
      probe.Occupy(items[a].footprint, items[a].x, items[a].y, items[a].z, false, 0);
      EXPECT_FALSE(probe.Collides(items[b].footprint, items[b].x, items[b].y, items[b].z));
    }
  ASSERT_EQ(sink.transforms.count(42), 1u);
  EXPECT_DOUBLE_EQ(sink.transforms[42][12], moves[2].x * 0.5);
  // Base layer 5 times the record's scale of 0.5; elements 12 to 14 hold the translation.
  EXPECT_DOUBLE_EQ(sink.transforms[42][14], 2.5);
}

// Process returns false when the platform is unusable or empty, but true when it ran and had
// nothing to move or was cancelled.
TEST(EvenAreaPostProcessor, CasesWithoutMoves) {
  PlatformPostProcessor3D_EvenAreaWithinHeight post;
  std::map<int32_t, GridPosition> moves;
  // Bounding-box platform: no 3D interface.
  RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z box;
  ASSERT_TRUE(box.Init(10, 10, 10));
  EXPECT_FALSE(post.Process(&box, kUnitCell, nullptr, nullptr, nullptr, nullptr, moves));
  EXPECT_FALSE(post.Process(nullptr, kUnitCell, nullptr, nullptr, nullptr, nullptr, moves));
  // Empty platform.
  RasterizedPlatform3D_CENTER empty;
  ASSERT_TRUE(empty.Init(10, 10, 10));
  EXPECT_FALSE(post.Process(&empty, kUnitCell, nullptr, nullptr, nullptr, nullptr, moves));
  // One object: its layers carry no other area.
  ColumnFootprint one(2, 2, 3, 4);
  empty.Occupy(&one, 0, 0, 0, false, 1);
  EXPECT_TRUE(post.Process(&empty, kUnitCell, nullptr, nullptr, nullptr, nullptr, moves));
  // Cancelled before the first pass.
  TowerScene scene;
  PlacementCancel cancel;
  cancel.cancelled = true;
  EXPECT_TRUE(post.Process(&scene.platform, kUnitCell, nullptr, nullptr, nullptr, &cancel, moves));
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(scene.platform.Items().size(), 3u);
}

}  // namespace
}  // namespace printing

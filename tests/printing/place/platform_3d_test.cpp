#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <memory>
#include <random>
#include <unistd.h>

#include "core/base/core_settings.h"
#include "place_test_columns.h"
#include "place_test_driver.h"
#include "place_test_meshes.h"
#include "printing/place/platform_3d.h"
#include "printing/place/platform_3d_bounding_box.h"
#include "printing/place/rasterized_mesh_3d.h"

namespace printing {
namespace {

using place_test::ColumnFootprint;
using place_test::ListsOf;
using place_test::VoxelSet;
using place_test::VoxelsOf;

const double kUnitCell[3] = {1, 1, 1};

// Restores the process-wide parallelism after a test changes it.
struct ParallelismGuard {
  int saved = core::GetMaxParallelism();
  ~ParallelismGuard() { core::SetMaxParallelism(saved); }
};

GridPosition Place(IRasterizedPlatform& p, const IRasterizedMesh& f, bool* ok = nullptr, int option = 0) {
  PlacementScore s = p.InitialScore();
  GridPosition pos{-100, -100, -100};
  const bool found = p.PlaceObject(&f, kUnitCell, &pos, &s, option);
  if (ok) *ok = found;
  return pos;
}

void ExpectPos(const GridPosition& p, int x, int y, int z) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

TEST(Platform3D, InitAndEmptyBox) {
  RasterizedPlatform3D_CENTER center;
  ASSERT_TRUE(center.Init(10, 8, 5));
  EXPECT_EQ(center.ColumnRuns().size(), 80u);
  for (const GridRun* r : center.ColumnRuns()) EXPECT_EQ(r, nullptr);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(center.ColumnTop(x, 7), -1);
  EXPECT_EQ(center.LayerAreas(), std::vector<double>(5, 0.0));
  EXPECT_EQ(center.MaxX(), 0);
  EXPECT_EQ(center.MaxZ(), 0);
  int x = 0, y = 0, z = 0;
  center.OccupiedCentreCells(x, y, z);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 4);
  EXPECT_EQ(z, 0);
  RasterizedPlatform3D_CORNER corner;
  EXPECT_FALSE(center.IsSameStrategy(&corner));
  EXPECT_TRUE(center.AcceptsMeshKind(1000));
  EXPECT_FALSE(center.AcceptsMeshKind(0));
  EXPECT_FALSE(corner.Init(-1, 2, 2));
  EXPECT_FALSE(corner.Init(1 << 13, 1 << 13, 2));
}

TEST(Platform3D, LayerAreaFilter) {
  struct Case {
    std::vector<double> platform, footprint;
    double threshold, limit;
    std::vector<unsigned char> allowed;  // empty: filter off
  };
  const std::vector<Case> cases = {
      {{10, 95, 10, 10}, {20, 20}, 0, 100, {0, 0, 1, 0}},
      {{10, 85, 10, 10}, {10, 20}, 0, 100, {0, 1, 1, 0}},
      {{10, 85, 10, 10}, {10, 20}, -1, 100, {}},
      {{10, 85, 10, 10}, {10, 20}, 5, 0, {}},
  };
  for (const Case& c : cases) {
    RasterizedPlatform3D_CORNER p;
    ASSERT_TRUE(p.Init(4, 4, 4));
    p.SetLayerAreaLimits(c.threshold, c.limit);
    p.LayerAreas() = c.platform;
    ColumnFootprint f(1, 1, 2, 0);
    f.SetAreas(c.footprint);
    std::vector<unsigned char> allowed;
    EXPECT_EQ(p.BuildLayerFilter(f, allowed), !c.allowed.empty());
    EXPECT_EQ(allowed, c.allowed);
  }
}

TEST(Platform3D, OccupyFixedMovableAndClipping) {
  RasterizedPlatform3D_CENTER p;
  ASSERT_TRUE(p.Init(10, 10, 10));
  ColumnFootprint f(3, 3, 4, 9);
  p.Occupy(&f, 1, 1, 2, true, 0);
  EXPECT_EQ(p.ColumnTop(1, 1), -1);
  EXPECT_EQ(p.MaxX(), 0);
  EXPECT_DOUBLE_EQ(p.LayerAreas()[2], 9);
  EXPECT_EQ(p.Items().size(), 1u);
  // Partly outside and below the floor: only in-grid columns and layers.
  p.Occupy(&f, -2, 8, -1, false, 1);
  EXPECT_EQ(VoxelsOf(p.ColumnRuns(), 10).count({0, 9, 0}), 1u);
  EXPECT_EQ(p.ColumnTop(0, 9), 2);
  EXPECT_DOUBLE_EQ(p.LayerAreas()[0], 9);
  EXPECT_EQ(p.MaxZ(), 3);
  // Wholly outside: nothing, no item.
  p.Occupy(&f, 10, 0, 0, false, 2);
  EXPECT_EQ(p.Items().size(), 2u);
}

// Occupy then Remove restores the runs and layer areas exactly, runs joined
// with neighbours included; the occupied box becomes the span of the remaining
// items (unclipped, fixed ones included), and with none left the sentinels.
TEST(Platform3D, OccupyRemoveRoundTrip) {
  // Parts at random positions that do not overlap (a platform keeps no cell
  // multiplicity, so only disjoint parts can be taken out again exactly).
  std::mt19937 rng(7);
  std::vector<std::unique_ptr<ColumnFootprint>> parts;
  std::vector<GridPosition> at;
  RasterizedPlatform3D_CENTER probe;
  ASSERT_TRUE(probe.Init(10, 10, 12));
  while (parts.size() < 8) {
    const int sx = 1 + static_cast<int>(rng() % 4);
    const int sy = 1 + static_cast<int>(rng() % 4);
    const int sz = 2 + static_cast<int>(rng() % 5);
    auto f = std::make_unique<ColumnFootprint>(sx, sy, sz, 1.5 + static_cast<double>(parts.size()));
    f->SetColumn(0, 0, {{0, 0}, {sz - 1, sz - 1}});
    const int x = static_cast<int>(rng() % 12) - 2;
    const int y = static_cast<int>(rng() % 12) - 2;
    const int z = static_cast<int>(rng() % 8) - 1;
    if (probe.Collides(f.get(), x, y, z)) continue;
    probe.Occupy(f.get(), x, y, z, false, 0);
    parts.push_back(std::move(f));
    at.push_back({x, y, z});
  }
  for (size_t skip = 0; skip < parts.size(); ++skip) {
    RasterizedPlatform3D_CENTER all, without;
    ASSERT_TRUE(all.Init(10, 10, 12));
    ASSERT_TRUE(without.Init(10, 10, 12));
    for (size_t n = 0; n < parts.size(); ++n) {
      all.Occupy(parts[n].get(), at[n].x, at[n].y, at[n].z, n == 0, static_cast<int>(n));
      if (n != skip) without.Occupy(parts[n].get(), at[n].x, at[n].y, at[n].z, n == 0, static_cast<int>(n));
    }
    all.Remove(parts[skip].get(), at[skip]);
    EXPECT_EQ(ListsOf(all.ColumnRuns()), ListsOf(without.ColumnRuns())) << skip;
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(all.LayerAreas()[k], without.LayerAreas()[k], 1e-9);
    EXPECT_EQ(all.Items().size(), without.Items().size());
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN, z1 = INT_MIN;
    for (size_t n = 0; n < parts.size(); ++n) {
      const bool recorded = at[n].x + parts[n]->SizeX() > 0 && at[n].x < 10 && at[n].y + parts[n]->SizeY() > 0 &&
                            at[n].y < 10;  // Occupy wholly outside the grid records no item
      if (n == skip || !recorded) continue;
      x0 = std::min(x0, at[n].x);
      y0 = std::min(y0, at[n].y);
      x1 = std::max(x1, at[n].x + parts[n]->SizeX());
      y1 = std::max(y1, at[n].y + parts[n]->SizeY());
      z1 = std::max(z1, at[n].z + parts[n]->SizeZ());
    }
    EXPECT_EQ(all.MaxX(), x1 - x0) << skip;
    EXPECT_EQ(all.MaxY(), y1 - y0);
    EXPECT_EQ(all.MaxZ(), z1);
    int cx = 0, cy = 0, cz = 0;
    all.OccupiedCentreCells(cx, cy, cz);
    EXPECT_EQ(cx, (x0 + x1) >> 1);
    EXPECT_EQ(cy, (y0 + y1) >> 1);
  }
  RasterizedPlatform3D_CENTER one;
  ASSERT_TRUE(one.Init(10, 8, 5));
  one.Occupy(parts[1].get(), 6, 5, 0, false, 1);
  one.Remove(parts[1].get(), {6, 5, 0});
  int x = 0, y = 0, z = 0;
  one.OccupiedCentreCells(x, y, z);
  EXPECT_EQ(x, (INT_MAX + int64_t(INT_MIN)) >> 1);  // minX = INT_MAX, maxX = INT_MIN
  EXPECT_EQ(y, (INT_MAX + int64_t(INT_MIN)) >> 1);
  EXPECT_EQ(one.MaxZ(), INT_MIN);
  EXPECT_TRUE(one.Items().empty());
  // Occupy after the removal sets the box from that part alone.
  one.Occupy(parts[1].get(), 2, 1, 0, false, 1);
  EXPECT_EQ(one.MaxX(), parts[1]->SizeX());
  EXPECT_EQ(one.MaxZ(), std::min(5, parts[1]->SizeZ()));
}

TEST(Platform3D, CenterAndCornerFacts) {
  ColumnFootprint f(10, 10, 5, 100);
  RasterizedPlatform3D_CENTER center;
  ASSERT_TRUE(center.Init(100, 100, 50));
  PlacementScore s = center.InitialScore();
  GridPosition pos;
  ASSERT_TRUE(center.PlaceObject(&f, kUnitCell, &pos, &s, 0));
  ExpectPos(pos, 45, 45, 0);
  EXPECT_EQ(s.SignedKey(), 0);

  RasterizedPlatform3D_CORNER corner;
  ASSERT_TRUE(corner.Init(100, 100, 50));
  ExpectPos(Place(corner, f), 0, 0, 0);
  corner.Occupy(&f, 0, 0, 0, false, 1);
  ExpectPos(Place(corner, f), 0, 10, 0);

  // An earlier orientation's key caps the layers searched.
  RasterizedPlatform3D_CORNER full;
  ASSERT_TRUE(full.Init(10, 10, 50));
  full.Occupy(&f, 0, 0, 0, false, 1);
  s.key = 3;
  EXPECT_FALSE(full.PlaceObject(&f, kUnitCell, &pos, &s, 0));
  s.key = 5;
  ASSERT_TRUE(full.PlaceObject(&f, kUnitCell, &pos, &s, 0));
  ExpectPos(pos, 0, 0, 5);
}

TEST(Platform3D, LayerLimitRefusesEverything) {
  ColumnFootprint f(2, 2, 2, 50);
  RasterizedPlatform3D_CENTER p;
  ASSERT_TRUE(p.Init(10, 10, 10));
  p.SetLayerAreaLimits(0, 40);
  bool ok = true;
  Place(p, f, &ok);
  EXPECT_FALSE(ok);
}

TEST(Platform3D, EnclosedPocketIsSkipped) {
  // A 5 x 5 x 5 block with a pocket at (2, 2, 1..2) that only the enclosure
  // test refuses; with the check the part goes on top.
  ColumnFootprint block(5, 5, 5, 25);
  block.SetColumn(2, 2, {{0, 0}, {3, 4}});
  ColumnFootprint cell(1, 1, 1, 1);
  RasterizedPlatform3D_CORNER p;
  ASSERT_TRUE(p.Init(5, 5, 20));
  p.Occupy(&block, 0, 0, 0, false, 1);
  // Column tops hide the pocket from the plain scan; the z-range search sees it.
  std::vector<int32_t> prio(20, 1);
  prio[1] = 2;  // the pocket's layer ranks first
  GridPosition pos;
  ASSERT_TRUE(p.PlaceInZRange(&cell, kUnitCell, &pos, 0, 19, &prio, false));
  ExpectPos(pos, 2, 2, 1);
  ASSERT_TRUE(p.PlaceInZRange(&cell, kUnitCell, &pos, 0, 19, &prio, true));
  EXPECT_GE(pos.z, 5);
  EXPECT_TRUE(p.IsEnclosed(&cell, 2, 2, 1));
}

TEST(Platform3D, MinimizeDimensionFacts) {
  ColumnFootprint f(10, 10, 10, 100);
  f.SetColumn(0, 0, {});
  RasterizedPlatform3D_MINIMIZE_DIMENSION p;
  ASSERT_TRUE(p.Init(50, 50, 50));
  PlacementScore s = p.InitialScore();
  GridPosition pos;
  ASSERT_TRUE(p.PlaceObject(&f, kUnitCell, &pos, &s, 0));
  ExpectPos(pos, 0, 0, 0);
  EXPECT_EQ(static_cast<int32_t>(s.key), 30);
  EXPECT_EQ(static_cast<int32_t>(s.key >> 32), 1000);
  p.Occupy(&f, 0, 0, 0, false, 1);
  s = p.InitialScore();
  ASSERT_TRUE(p.PlaceObject(&f, kUnitCell, &pos, &s, 0));
  ExpectPos(pos, 0, 0, 10);
  EXPECT_EQ(static_cast<int32_t>(s.key), 40);
  EXPECT_EQ(static_cast<int32_t>(s.key >> 32), 2000);
  // A tie with the best of an earlier orientation is no improvement.
  EXPECT_FALSE(p.PlaceObject(&f, kUnitCell, &pos, &s, 0));
}

TEST(Platform3D, ZRangeWindowAndPriorities) {
  ColumnFootprint f(2, 2, 2, 4);
  RasterizedPlatform3D_CENTER p;
  ASSERT_TRUE(p.Init(20, 20, 12));
  const std::vector<int32_t> prio = {1, 5, 2, 5, 0};
  GridPosition pos{-1, -1, -1};
  ASSERT_TRUE(p.PlaceInZRange(&f, kUnitCell, &pos, 3, 7, &prio, false));
  // Equal priorities on layers 4 and 6: the one nearer the reference layer (0).
  // The reference point is half the occupied centre: (5, 5).
  ExpectPos(pos, 5, 5, 4);
  // An obstacle over layers 4 and 5 with one 2 x 2 hole at the reference point:
  // cell (0, 0) comes first and proposes layer 6 (priority 5); the cell at the
  // hole proposes layer 4, of equal priority and nearer, but on another layer it
  // never replaces the best. On layer 6 the nearest cell wins.
  ColumnFootprint slab(20, 20, 2, 400);
  for (int x : {5, 6})
    for (int y : {5, 6}) slab.SetColumn(x, y, {});
  for (int threads : {1, 8}) {
    ParallelismGuard guard;
    core::SetMaxParallelism(threads);
    RasterizedPlatform3D_CENTER q;
    ASSERT_TRUE(q.Init(20, 20, 12));
    q.Occupy(&slab, 0, 0, 4, true, 0);
    ASSERT_TRUE(q.PlaceInZRange(&f, kUnitCell, &pos, 3, 7, &prio, false));
    ExpectPos(pos, 4, 5, 6);
  }
  const std::vector<int32_t> negative = {-1, -1, -1};
  GridPosition untouched{9, 9, 9};
  EXPECT_FALSE(p.PlaceInZRange(&f, kUnitCell, &untouched, 3, 5, &negative, false));
  EXPECT_FALSE(p.PlaceInZRange(&f, kUnitCell, &untouched, 3, 2, &prio, false));  // empty window
  EXPECT_FALSE(p.PlaceInZRange(&f, kUnitCell, &untouched, 3, 0, &prio, false));  // reversed window
  EXPECT_FALSE(p.PlaceInZRange(&f, kUnitCell, &untouched, 0, 7, &prio, false));  // too few priorities
  ExpectPos(untouched, 9, 9, 9);
}

// On a platform cluttered with fixed obstacles the parallel searches give the
// answer of a sequential brute force by Collides: the lowest free layer per
// start cell ranked by (layer, key, x, y); for the z-range search, each cell in
// (x, y) order proposes its best free layer (priority, then nearness to the
// reference layer, then layer) and the record takes the first proposal, one on
// its layer only when nearer, one on another layer only with a higher priority.
TEST(Platform3D, SearchesMatchBruteForce) {
  ParallelismGuard guard;
  std::mt19937 rng(11);
  const int G = 16, Z = 14;
  ColumnFootprint obstacle(G, G, Z, 10);
  for (int x = 0; x < G; ++x)
    for (int y = 0; y < G; ++y) {
      const int a = static_cast<int>(rng() % Z), b = a + static_cast<int>(rng() % 4);
      if (rng() % 3 == 0)
        obstacle.SetColumn(x, y, {});
      else
        obstacle.SetColumn(x, y, {{a, std::min(b, Z - 1)}});
    }
  ColumnFootprint part(3, 2, 3, 6);
  part.SetColumn(1, 1, {{1, 1}});
  for (int threads : {1, 16}) {
    core::SetMaxParallelism(threads);
    RasterizedPlatform3D_CENTER center;
    RasterizedPlatform3D_CORNER corner;
    for (RasterizedPlatform3DBase* p : std::initializer_list<RasterizedPlatform3DBase*>{&center, &corner}) {
      ASSERT_TRUE(p->Init(G, G, Z));
      p->Occupy(&obstacle, 0, 0, 0, true, 0);
      const bool isCenter = p == &center;
      std::tuple<int64_t, int64_t, int, int> best{INT64_MAX, 0, 0, 0};
      for (int x = 0; x <= G - 3; ++x)
        for (int y = 0; y <= G - 2; ++y)
          for (int z = 0; z <= Z - 3; ++z)
            if (!p->Collides(&part, x, y, z)) {
              const int64_t key = isCenter ? int64_t(x - 6) * (x - 6) + int64_t(y - 7) * (y - 7) : int64_t(x + 3) * (y + 2);
              best = std::min(best, std::make_tuple(int64_t(z), key, x, y));
              break;
            }
      bool ok = false;
      const GridPosition pos = Place(*p, part, &ok);
      ASSERT_TRUE(ok);
      ExpectPos(pos, std::get<2>(best), std::get<3>(best), static_cast<int>(std::get<0>(best)));

      std::vector<int32_t> prio(Z);
      for (int z = 0; z < Z; ++z) prio[z] = static_cast<int32_t>(rng() % 3);
      int cx = 0, cy = 0, cz = 0;
      p->OccupiedCentreCells(cx, cy, cz);
      const int hz = cz >> 1;
      int bestZ = -1, bestX = 0, bestY = 0;
      int64_t bestKey = 0;
      for (int x = 0; x <= G - 3; ++x)
        for (int y = 0; y <= G - 2; ++y) {
          int z = -1;
          for (int t = 0; t < Z; ++t)
            if (!p->Collides(&part, x, y, t) &&
                (z < 0 || std::make_tuple(-prio[t], (t - hz) * (t - hz), t) <
                              std::make_tuple(-prio[z], (z - hz) * (z - hz), z)))
              z = t;
          if (z < 0) continue;
          const int64_t d = int64_t(x - (cx >> 1)) * (x - (cx >> 1)) + int64_t(y - (cy >> 1)) * (y - (cy >> 1)) +
                            int64_t(z - hz) * (z - hz);
          if (bestZ < 0 || (z == bestZ && d < bestKey) || (z != bestZ && prio[z] > prio[bestZ]))
            bestZ = z, bestX = x, bestY = y, bestKey = d;
        }
      ASSERT_GE(bestZ, 0);
      GridPosition zPos;
      ASSERT_TRUE(p->PlaceInZRange(&part, kUnitCell, &zPos, 0, Z - 1, &prio, false));
      ExpectPos(zPos, bestX, bestY, bestZ);
    }
  }
}

// The footprint's clearance table widens its runs in the collision walk, a top
// clearance reaching the grid's top gives the cell up, and an index past the
// table throws out of the parallel search.
TEST(Platform3D, LayerTableClearance) {
  place_test::ColumnFootprint3D part(2, 2, 3, 4);
  ColumnFootprint floorSlab(10, 10, 2, 100);
  RasterizedPlatform3D_CORNER p;
  ASSERT_TRUE(p.Init(10, 10, 20));
  p.Occupy(&floorSlab, 0, 0, 0, true, 0);
  std::vector<int32_t> table(64, 0);
  part.SetLayerTable(&table, 0);
  bool ok = false;
  EXPECT_EQ(Place(p, part, &ok).z, 2);
  EXPECT_TRUE(ok);
  table[0] = 2;  // two layers of clearance below the part's first layer
  EXPECT_EQ(Place(p, part, &ok).z, 4);
  table.assign(64, 0);
  table[2 + 3] = 20;  // the clearance above the first free base reaches the top
  Place(p, part, &ok);
  EXPECT_FALSE(ok);
  std::vector<int32_t> tiny(2, 0);
  part.SetLayerTable(&tiny, 0);
  PlacementScore s = p.InitialScore();
  GridPosition pos;
  EXPECT_THROW(p.PlaceObject(&part, kUnitCell, &pos, &s, 0), std::out_of_range);
}

TEST(Platform3D, DumpLayerAreas) {
  RasterizedPlatform3D_CORNER p;
  ASSERT_TRUE(p.Init(4, 4, 6));
  ColumnFootprint f(2, 2, 3, 2.5);
  p.Occupy(&f, 0, 0, 1, false, 1);
  const std::string path = ::testing::TempDir() + "layer_areas_" + std::to_string(::getpid()) + ".txt";
  p.DumpLayerAreas(path.c_str());
  std::ifstream in(path);
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  EXPECT_EQ(values, (std::vector<double>{0, 2.5, 2.5, 2.5, 0}));
  std::remove(path.c_str());
}

// Every search gives the same position at 1 and 16 workers, placed parts never
// overlap, and the layer-area limit holds.
TEST(Platform3D, SearchesAreDeterministicAndSound) {
  ParallelismGuard guard;
  core::SetGpuEnabled(false);
  std::vector<core::Mesh> meshes;
  for (int n = 0; n < 7; ++n) {
    core::Mesh m;
    place_test::AddBox(m, 0, 0, 0, 3 + n % 3, 2 + n % 4, 2 + n % 5);
    if (n % 2) place_test::AddBox(m, 0, 0, 4 + n % 5, 2, 2, 6 + n % 5);  // a second shell above
    meshes.push_back(std::move(m));
  }
  struct Variant {
    const char* name;
    std::function<std::unique_ptr<RasterizedPlatform3DBase>()> make;
    double limit;
  };
  const std::vector<Variant> variants = {
      {"center", [] { return std::make_unique<RasterizedPlatform3D_CENTER>(); }, 0},
      {"corner", [] { return std::make_unique<RasterizedPlatform3D_CORNER>(); }, 0},
      {"corner limited", [] { return std::make_unique<RasterizedPlatform3D_CORNER>(); }, 60},
      {"min dimension", [] { return std::make_unique<RasterizedPlatform3D_MINIMIZE_DIMENSION>(); }, 0},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<std::vector<GridPosition>> results;
    for (int threads : {1, 16}) {
      core::SetMaxParallelism(threads);
      auto platform = v.make();
      ASSERT_TRUE(platform->Init(14, 12, 30));
      if (v.limit > 0) platform->SetLayerAreaLimits(0, v.limit);
      place_test::PlacementRun run = place_test::PlaceAll({platform.get()}, meshes, 1.0, 1.0, true);
      std::vector<GridPosition> positions;
      for (const auto& o : run.result) positions.push_back(o.placed ? o.position : GridPosition{-1, -1, -1});
      results.push_back(positions);
      EXPECT_GE(run.PlacedCount(), 4);
      for (size_t a = 0; a < run.result.size(); ++a)
        for (size_t b = a + 1; b < run.result.size(); ++b) {
          const auto& A = run.result[a];
          const auto& B = run.result[b];
          if (!A.placed || !B.placed) continue;
          EXPECT_FALSE(A.footprint->Overlaps(*B.footprint, B.position.x - A.position.x,
                                             B.position.y - A.position.y, B.position.z - A.position.z))
              << a << " " << b;
        }
      if (v.limit > 0) {
        for (double area : platform->LayerAreas()) EXPECT_LE(area, v.limit);
      }
    }
    for (size_t n = 0; n < results[0].size(); ++n) {
      EXPECT_EQ(results[0][n].x, results[1][n].x);
      EXPECT_EQ(results[0][n].y, results[1][n].y);
      EXPECT_EQ(results[0][n].z, results[1][n].z);
    }
  }
}

}  // namespace
}  // namespace printing

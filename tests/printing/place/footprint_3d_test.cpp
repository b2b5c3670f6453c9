#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <iterator>
#include <map>

#include "core/base/core_settings.h"
#include "place_test_columns.h"
#include "place_test_meshes.h"
#include "printing/place/rasterized_mesh_3d.h"

namespace printing {
namespace {

using place_test::ColumnFootprint;
using place_test::Voxel;
using place_test::VoxelSet;
using place_test::VoxelsOf;

// Axis-aligned box, mm.
struct Box3 {
  double x0, y0, z0, x1, y1, z1;
};

// Builds the footprint of the union of `boxes` (one closed shell each) at cell 1.
std::unique_ptr<RasterizedMesh3D> BuildBoxes(const std::vector<Box3>& boxes, double spacing, double zSpacing) {
  core::SetGpuEnabled(false);
  core::Mesh mesh;
  core::BoundingBox b;
  for (const Box3& x : boxes) {
    place_test::AddBox(mesh, x.x0, x.y0, x.z0, x.x1, x.y1, x.z1);
    b.Grow(x.x0, x.y0, x.z0);
    b.Grow(x.x1, x.y1, x.z1);
  }
  const double lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
  const double cell[3] = {1, 1, 1};
  auto fp = std::make_unique<RasterizedMesh3D>();
  if (!fp->Rasterize(mesh, core::_Matrix4<double>(), lo, hi, cell, spacing, zSpacing, false, nullptr, false))
    return nullptr;
  return fp;
}

// Brute force from the solid voxels of a build without spacing (lattice
// cells): per layer grown by the Euclidean disc of radius m, per column joined
// across gaps of at most 2mz + 1 and grown by mz; in the footprint's local cells.
VoxelSet ExpectedVoxels(const RasterizedMesh3D& bare, const RasterizedMesh3D& fp, int m, int mz) {
  const VoxelSet solid = VoxelsOf(bare.Runs(), bare.SizeX(), bare.StartX() - fp.StartX(),
                                  bare.StartY() - fp.StartY(), bare.StartZ() - fp.StartZ());
  std::map<std::pair<int, int>, std::set<int>> columns;  // (x, y) -> layers
  for (const Voxel& v : solid) {
    const auto [x, y, z] = v;
    for (int dx = -m; dx <= m; ++dx)
      for (int dy = -m; dy <= m; ++dy)
        if (dx * dx + dy * dy <= m * m && x + dx >= 0 && y + dy >= 0 && x + dx < fp.SizeX() && y + dy < fp.SizeY())
          columns[{x + dx, y + dy}].insert(z);
  }
  VoxelSet out;
  for (const auto& [xy, layers] : columns) {
    std::vector<std::pair<int, int>> runs;
    for (int z : layers) {
      if (!runs.empty() && z - runs.back().second <= 2 * mz + 1)
        runs.back().second = z;
      else
        runs.emplace_back(z, z);
    }
    for (auto [s, e] : runs)
      for (int z = std::max(0, s - mz); z <= std::min(fp.SizeZ() - 1, e + mz); ++z) out.emplace(xy.first, xy.second, z);
  }
  return out;
}

TEST(Footprint3D, BoxWithoutSpacing) {
  auto fp = BuildBoxes({{0, 0, 0, 2, 2, 3}}, 0, 0);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->MeshKind(), 1000);
  ASSERT_EQ(fp->SizeX(), 2);
  ASSERT_EQ(fp->SizeY(), 2);
  ASSERT_EQ(fp->SizeZ(), 3);
  for (const GridRun* r : fp->Runs()) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start, 0);
    EXPECT_EQ(r->end, 2);
    EXPECT_EQ(r->next, nullptr);
  }
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(fp->LayerArea(k), 4.0);
  EXPECT_DOUBLE_EQ(fp->MinLayerArea(), 4.0);
  EXPECT_DOUBLE_EQ(fp->MaxLayerArea(), 4.0);
  EXPECT_EQ(fp->CellCount(), 12);
  EXPECT_EQ(fp->SortKey(), 12);
}

TEST(Footprint3D, OneCellSpacingGrowsSidewaysAndInHeight) {
  auto fp = BuildBoxes({{0, 0, 0, 2, 2, 3}}, 1, 0);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->SizeX(), 4);
  EXPECT_EQ(fp->SizeZ(), 5);
  EXPECT_EQ(fp->StartX(), -1);
  EXPECT_EQ(fp->StartZ(), -1);
  int filled = 0;
  for (const GridRun* r : fp->Runs()) {
    if (!r) continue;
    ++filled;
    EXPECT_EQ(r->start, 0);
    EXPECT_EQ(r->end, 4);
  }
  EXPECT_EQ(filled, 12);  // the four corner columns lie beyond the unit disc
  // Grown cells add no area.
  EXPECT_DOUBLE_EQ(fp->LayerArea(0), 0.0);
  EXPECT_DOUBLE_EQ(fp->LayerArea(2), 4.0);
  EXPECT_EQ(fp->CellCount(), 12);
}

// The growth of every layer is the disc around that layer's solid, also where the
// solid narrows upwards, and grown runs never leave the grid.
TEST(Footprint3D, GrowthMatchesPerLayerDiscDilation) {
  struct Case {
    const char* name;
    std::vector<Box3> boxes;
    double spacing, zSpacing;
  };
  const std::vector<Case> cases = {
      {"pyramid step", {{0, 0, 0, 7, 7, 2}, {2, 2, 2, 5, 5, 5}}, 2, 0},
      {"two shells", {{0, 0, 0, 4, 3, 6}, {7, 0, 0, 8, 1, 2}}, 1.5, 1},
      {"overhang", {{0, 0, 0, 2, 2, 6}, {0, 0, 4, 6, 2, 6}}, 2, 0.5},
      // Columns solid only in the top (bottom) layer beside columns solid in
      // every layer: grown below (above) their own run into one run.
      {"top-layer neighbour", {{0, 0, 0, 2, 2, 4}, {2, 0, 3, 4, 2, 4}}, 1, 0.5},
      {"bottom-layer neighbour", {{0, 0, 0, 2, 2, 4}, {2, 0, 0, 4, 2, 1}}, 1, 0.5},
      {"widening upwards", {{2, 2, 0, 5, 5, 3}, {0, 0, 3, 7, 7, 5}}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fp = BuildBoxes(c.boxes, c.spacing, c.zSpacing);
    auto bare = BuildBoxes(c.boxes, 0, 0);
    ASSERT_TRUE(fp && bare);
    const int m = static_cast<int>(std::ceil(c.spacing));
    const int mz = c.zSpacing > 0 ? static_cast<int>(std::ceil(c.zSpacing)) : m;
    const VoxelSet got = VoxelsOf(fp->Runs(), fp->SizeX()), want = ExpectedVoxels(*bare, *fp, m, mz);
    std::vector<Voxel> extra, missing;
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << "extra " << extra.size() << " first " << std::get<0>(extra[0]) << ","
                               << std::get<1>(extra[0]) << "," << std::get<2>(extra[0]);
    EXPECT_TRUE(missing.empty()) << "missing " << missing.size() << " first " << std::get<0>(missing[0]) << ","
                                 << std::get<1>(missing[0]) << "," << std::get<2>(missing[0]);
    for (const GridRun* r : fp->Runs())
      for (; r; r = r->next) {
        EXPECT_GE(r->start, 0);
        EXPECT_LT(r->end, fp->SizeZ());
        if (r->next) {
          EXPECT_GT(r->next->start, r->end + 1);
        }
      }
  }
}

TEST(Footprint3D, NegativeSpacingMeansNoMarginAndEmptyInputFails) {
  auto fp = BuildBoxes({{0, 0, 0, 2, 2, 3}}, -3, -1);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->SizeX(), 2);
  EXPECT_EQ(fp->SizeZ(), 3);
  RasterizedMesh3D empty;
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1}, cell[3] = {1, 1, 1};
  EXPECT_FALSE(empty.Rasterize(core::Mesh(), core::_Matrix4<double>(), lo, hi, cell, 0, 0, false, nullptr, false));
  EXPECT_FALSE(empty.RasterizeImageObject(nullptr, lo, hi, cell, false, 0, nullptr));
  EXPECT_EQ(empty.ConvertTo(0), nullptr);
}

TEST(Footprint3D, OverlapsAndLayerAreas) {
  auto a = BuildBoxes({{0, 0, 0, 2, 2, 3}}, 0, 0);
  auto b = BuildBoxes({{0, 0, 0, 2, 2, 3}}, 0, 0);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->Overlaps(*b, 0, 0, 0));
  EXPECT_TRUE(a->Overlaps(*b, 1, -1, 2));
  EXPECT_FALSE(a->Overlaps(*b, 2, 0, 0));
  EXPECT_FALSE(a->Overlaps(*b, 0, 0, 3));
  EXPECT_FALSE(a->Overlaps(*b, -50, 0, 0));

  // Offset 1 on a 3-layer grid copies one value; the caches follow the copy.
  a->SetLayerAreas({7, 8, 9, 10}, 1, 4, 1);
  EXPECT_DOUBLE_EQ(a->LayerArea(0), 4);
  EXPECT_DOUBLE_EQ(a->LayerArea(1), 8);
  EXPECT_DOUBLE_EQ(a->LayerArea(2), 4);
  EXPECT_DOUBLE_EQ(a->MinLayerArea(), 8);
  EXPECT_DOUBLE_EQ(a->MaxLayerArea(), 8);

  const std::vector<int32_t> table = {1, 2};
  a->SetLayerTable(&table, 1);
  EXPECT_EQ(a->LayerTable(), &table);
  EXPECT_EQ(a->LayerTableOffset(), 1);
}

TEST(Footprint3D, EnclosureTest) {
  // 5 x 5 x 5 obstacle block with a one-cell pocket at (2, 2, 2).
  ColumnFootprint block(5, 5, 5, 25);
  block.SetColumn(2, 2, {{0, 1}, {3, 4}});
  ColumnFootprint cell(1, 1, 1, 1);
  EXPECT_TRUE(EnclosureTest(block.Runs(), 5, 5, 0, 5, 0, 5, 0, 5, cell.Runs(), 1, 1, 1, 2, 2, 2));
  // A start whose box does not touch the given box is out at once.
  EXPECT_FALSE(EnclosureTest(block.Runs(), 5, 5, 0, 5, 0, 5, 0, 5, cell.Runs(), 1, 1, 1, 9, 9, 9));
  // Opening the pocket upwards lets the cell out.
  block.SetColumn(2, 2, {{0, 1}});
  EXPECT_FALSE(EnclosureTest(block.Runs(), 5, 5, 0, 5, 0, 5, 0, 5, cell.Runs(), 1, 1, 1, 2, 2, 2));
}

// IsEnclosed tests the other footprint at its own place in this one's grid: a
// cell inside a solid block cannot get out, one half out of a face or beyond
// the block can.
TEST(Footprint3D, IsEnclosedPlacesTheOtherByItsStart) {
  auto block = BuildBoxes({{0, 0, 0, 6, 6, 6}}, 0, 0);
  ASSERT_TRUE(block);
  ASSERT_EQ(block->SizeX(), 6);
  struct Case {
    const char* name;
    int x, y, z;
    bool enclosed;
  };
  const Case cases[] = {
      {"inside", 2, 2, 2, true},
      {"half out of a face", 5, 2, 2, false},
      {"far away", 20, 20, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnFootprint cell(2, 2, 2, 4);
    cell.SetStart(block->StartX() + c.x, block->StartY() + c.y, block->StartZ() + c.z);
    EXPECT_EQ(block->IsEnclosed(cell), c.enclosed);
  }
}

TEST(Footprint3D, ExportDebugImageWritesOneFilePerLayer) {
  auto fp = BuildBoxes({{0, 0, 0, 2, 2, 3}}, 0, 0);
  ASSERT_TRUE(fp);
  const auto dir = std::filesystem::temp_directory_path() / ("fp3d_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  fp->ExportDebugImage((dir / "P").wstring());
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::filesystem::exists(dir / ("P_" + std::to_string(k) + "_.png")));
  EXPECT_FALSE(std::filesystem::exists(dir / "P_3_.png"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace printing

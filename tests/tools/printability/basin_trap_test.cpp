#include "tools/printability/checks/basin_trap.h"

#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/transform.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/io/model_convert.h"
#include "tests/tools/printability/voxel_fixture.h"
#include "tests/tools/printability/polygon_fixture.h"

namespace {

using namespace printability;
using printability_fixture::VoxelMesh;
using json = nlohmann::json;
namespace fs = std::filesystem;

using printability_fixture::Rect;

fs::path TempDir() {
  const fs::path dir = fs::temp_directory_path() / ("printability_basin_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

TEST(BasinTrapDistance, ReferencePointTable) {
  struct Case {
    const char* name;
    SectionPolygon contour;
    std::vector<SectionPolygon> holes;
    int resolution;
    double x, y, tolerance;
  } cases[] = {
      {"square side 10", Rect(0, 0, 10, 10), {}, 256, 5, 5, 10.0 / 256},
      // Every point of the centre line is equally deep; the first row wins,
      // so the point sits about half the height in from the lower-left.
      {"20 x 10", Rect(0, 0, 20, 10), {}, 256, 5, 5, 0.2},
      {"zero height", Rect(3, 1, 9, 1), {}, 256, 3, 1, 0},
  };
  for (const Case& c : cases) {
    double x = -1, y = -1;
    BasinTrapSectionDistance(c.contour, c.holes.empty() ? nullptr : &c.holes, c.resolution, x, y);
    EXPECT_NEAR(x, c.x, c.tolerance) << c.name;
    EXPECT_NEAR(y, c.y, c.tolerance) << c.name;
  }
  // A ring: the point lies in the material of the ring, not on the island.
  const std::vector<SectionPolygon> island = {Rect(3, 3, 7, 7)};
  double x = 0, y = 0;
  BasinTrapSectionDistance(Rect(0, 0, 10, 10), &island, 512, x, y);
  const bool onIsland = x > 3 && x < 7 && y > 3 && y < 7;
  EXPECT_FALSE(onIsland) << x << ", " << y;
  EXPECT_TRUE(x > 0 && x < 10 && y > 0 && y < 10) << x << ", " << y;
}

TEST(BasinTrapIslands, FindPocketIslandsTable) {
  struct Case {
    const char* name;
    std::vector<SectionPolygon> outlines;
    std::vector<int32_t> indices;
    size_t united;
  } cases[] = {
      {"none", {Rect(20, 20, 30, 30)}, {}, 0},
      {"one", {Rect(20, 20, 30, 30), Rect(2, 2, 4, 4)}, {1}, 0},
      {"two apart", {Rect(2, 2, 4, 4), Rect(6, 6, 8, 8)}, {}, 2},
      {"nested", {Rect(1, 1, 9, 9), Rect(3, 3, 5, 5)}, {}, 1},
      {"crossing the pocket", {Rect(8, 8, 12, 12)}, {}, 0},
  };
  for (const Case& c : cases) {
    PocketSection pocket;
    pocket.contour = Rect(0, 0, 10, 10);
    findPocketIslands(pocket, c.outlines);
    EXPECT_TRUE(pocket.islandsDone) << c.name;
    EXPECT_EQ(pocket.islandIndices, c.indices) << c.name;
    EXPECT_EQ(pocket.unitedIslands.size(), c.united) << c.name;
    // A second call changes nothing.
    findPocketIslands(pocket, {Rect(1, 1, 2, 2), Rect(5, 5, 6, 6)});
    EXPECT_EQ(pocket.islandIndices, c.indices) << c.name;
    EXPECT_EQ(pocket.unitedIslands.size(), c.united) << c.name;
  }
}

TEST(BasinTrapCups, StartsOnlyOnAFloorThatHoldsThePocket) {
  std::vector<CupInfo> cups;
  std::vector<PocketSection> allPockets;
  std::vector<PocketSection> pockets(3);
  pockets[0].contour = Rect(2, 2, 4, 4);    // inside both outlines below: one cup only
  pockets[1].contour = Rect(18, 2, 22, 4);  // crosses the border of the outline below
  pockets[2].contour = Rect(40, 40, 42, 42);
  for (PocketSection& p : pockets) p.z = 3.0;
  const std::vector<SectionPolygon> below = {Rect(0, 0, 20, 20), Rect(1, 1, 10, 10)};
  startCupsAtLevel(cups, allPockets, pockets, below, {}, -1);
  ASSERT_EQ(cups.size(), 1u);
  EXPECT_EQ(pockets[0].cupIndex, 0);
  EXPECT_EQ(pockets[1].cupIndex, -1);
  EXPECT_EQ(cups[0].levels, (std::vector<std::vector<int32_t>>{{0}}));
  EXPECT_EQ(cups[0].zmin, 3.0);
  EXPECT_EQ(cups[0].zmax, 3.0);
  ASSERT_EQ(allPockets.size(), 1u);
  EXPECT_EQ(allPockets[0].cupIndex, -1);  // the copy is taken before the cup exists
  EXPECT_NEAR(cups[0].x, 3.0, 0.02);
  EXPECT_NEAR(cups[0].y, 3.0, 0.02);
  // No floor at all: nothing starts.
  startCupsAtLevel(cups, allPockets, pockets, {}, {}, 2);
  EXPECT_EQ(cups.size(), 1u);
}

TEST(BasinTrapMesh, SheetLevelsAndOutput) {
  EXPECT_EQ(CupSheetLevels(10).size(), 10u);
  EXPECT_EQ(CupSheetLevels(11), (std::vector<size_t>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(CupSheetLevels(12), (std::vector<size_t>{0, 2, 4, 6, 8, 10, 11}));

  std::vector<PocketSection> allPockets(2);
  allPockets[0].contour = Rect(0, 0, 10, 10);
  allPockets[0].z = 1.0;
  allPockets[1].contour = Rect(0, 0, 10, 10);
  allPockets[1].z = 2.0;
  std::vector<CupInfo> cups(1);
  cups[0].levels = {{0}, {1}};
  cups[0].islands[1] = {Rect(4, 4, 6, 6)};
  const fs::path dir = TempDir();
  ASSERT_EQ(saveCupMeshes((dir / "cup.slm").string(), cups, allPockets, R"({"cupsInfo":null})"), 0);
  EXPECT_NEAR(CGAL::Polygon_mesh_processing::area(cups[0].mesh), 100 + 96, 1e-9);
  std::vector<ModelConvert::VertexMatrix> Vs;
  std::vector<ModelConvert::FaceMatrix> Fs;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSceneModels((dir / "cup.slm").string(), Vs, Fs, extras, false, false), 0);
  EXPECT_EQ(Vs.size(), 1u);
  EXPECT_EQ(extras, R"({"cupsInfo":null})");
  // A path that is no scene format fails with the writer's status; merged cups write nothing.
  std::vector<CupInfo> again(1);
  again[0].levels = {{0}};
  EXPECT_LT(saveCupMeshes((dir / "cup.txt").string(), again, allPockets, ""), 0);
  again[0].merged = true;
  EXPECT_EQ(saveCupMeshes((dir / "none.slm").string(), again, allPockets, ""), 0);
  EXPECT_FALSE(fs::exists(dir / "none.slm"));
  fs::remove_all(dir);
}

// 20 x 20 x 10 block, 10 x 10 hole from a floor at z = 2 up through the top.
SurfaceMesh OpenHoleBlock() { return printability_fixture::BlockWithOpenHole(); }

TEST(BasinTrapDetector, OpenHoleOverAFloorIsOneCup) {
  const SurfaceMesh mesh = OpenHoleBlock();
  ASSERT_TRUE(CGAL::is_closed(mesh));
  const fs::path dir = TempDir();
  const std::string cupPath = (dir / "cup.slm").string();
  std::string text = "stale";
  ASSERT_EQ(DetectBasinTrap(mesh, cupPath, text, 1.0, 1.0), 1);
  const json cups = json::parse(text).at("cupsInfo");
  ASSERT_EQ(cups.size(), 1u);
  // Levels at z = 2.01 ... 9.01: eight sections of 100.
  EXPECT_NEAR(cups[0]["height"].get<double>(), 7.0, 1e-9);
  EXPECT_NEAR(cups[0]["volume"].get<double>(), 800.0, 1e-6);
  EXPECT_NEAR(cups[0]["point"][0].get<double>(), 10.0, 0.1);
  EXPECT_NEAR(cups[0]["point"][1].get<double>(), 10.0, 0.1);
  EXPECT_NEAR(cups[0]["point"][2].get<double>(), 2.01, 1e-9);
  std::vector<ModelConvert::VertexMatrix> Vs;
  std::vector<ModelConvert::FaceMatrix> Fs;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSceneModels(cupPath, Vs, Fs, extras, false, false), 0);
  EXPECT_EQ(extras, text);

  // Filter above the volume: null list, no file.
  fs::remove(cupPath);
  EXPECT_EQ(DetectBasinTrap(mesh, cupPath, text, 1.0, 801.0), 0);
  EXPECT_EQ(text, R"({"cupsInfo":null})");
  EXPECT_FALSE(fs::exists(cupPath));
  // Without a path: the text only.
  EXPECT_EQ(DetectBasinTrap(mesh, "", text, 1.0, 0.0), 1);
  fs::remove_all(dir);
}

TEST(BasinTrapDetector, TranslationMovesThePointOnly) {
  const fs::path dir = TempDir();
  const std::string file = (dir / "block.slm").string();
  ASSERT_EQ(ModelConvert::WriteSurfaceMesh(file, OpenHoleBlock(), "", true, 0, 22, true), 0);
  std::string plain, moved;
  ASSERT_EQ(DetectBasinTrapFile(file, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, "", plain, 1.0, 0.0), 1);
  ASSERT_EQ(DetectBasinTrapFile(file, {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 10}, "", moved, 1.0, 0.0), 1);
  const json a = json::parse(plain)["cupsInfo"][0], b = json::parse(moved)["cupsInfo"][0];
  EXPECT_NEAR(b["point"][0].get<double>() - a["point"][0].get<double>(), 5.0, 1e-6);
  EXPECT_NEAR(b["point"][1].get<double>() - a["point"][1].get<double>(), 0.0, 1e-6);
  EXPECT_NEAR(b["point"][2].get<double>() - a["point"][2].get<double>(), 10.0, 1e-6);
  EXPECT_NEAR(b["height"].get<double>(), a["height"].get<double>(), 1e-9);
  EXPECT_NEAR(b["volume"].get<double>(), a["volume"].get<double>(), 1e-6);
  std::string untouched = "x";
  EXPECT_EQ(DetectBasinTrapFile((dir / "missing.slm").string(), {}, "", untouched, 1.0, 0.0), -1);
  EXPECT_EQ(untouched, "x");
  fs::remove_all(dir);
}

TEST(BasinTrapDetector, NoCupTable) {
  // The hole opening downward: its pockets drain through the bottom.
  SurfaceMesh flipped = OpenHoleBlock();
  CGAL::Polygon_mesh_processing::transform(
      CGAL::Aff_transformation_3<Epick>(1, 0, 0, 0, 0, -1, 0, 20, 0, 0, -1, 10, 1), flipped);
  const SurfaceMesh shallow = VoxelMesh(4, 4, 1, [](int, int, int) { return true; }, 0.5);
  SurfaceMesh pointsOnly;
  pointsOnly.add_vertex(ModelConvert::Point(0, 0, 0));
  pointsOnly.add_vertex(ModelConvert::Point(0, 0, 5));
  // A cavity one section high never spans two levels.
  const SurfaceMesh thin = VoxelMesh(5, 5, 3, [](int x, int y, int z) { return !(x == 2 && y == 2 && z == 1); });
  struct Case {
    const char* name;
    const SurfaceMesh* mesh;
    const char* text;  // empty while no cup started
  } cases[] = {{"flipped", &flipped, ""},
               {"shorter than a step", &shallow, ""},
               {"no faces", &pointsOnly, ""},
               {"one-level cavity", &thin, R"({"cupsInfo":null})"}};
  for (const Case& c : cases) {
    std::string text = "stale";
    EXPECT_EQ(DetectBasinTrap(*c.mesh, "", text, 1.0, 0.0), 0) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(BasinTrapDetector, RefusedInputLeavesTheTextAlone) {
  const SurfaceMesh mesh = OpenHoleBlock();
  const SurfaceMesh empty;
  struct Case {
    const char* name;
    const SurfaceMesh* mesh;
    double step;
    int32_t code;
  } cases[] = {
      {"empty mesh", &empty, 1.0, -1},
      {"zero step", &mesh, 0.0, -100},
      {"negative step", &mesh, -1.0, -100},
      {"NaN step", &mesh, std::numeric_limits<double>::quiet_NaN(), -100},
      {"infinite step", &mesh, std::numeric_limits<double>::infinity(), -100},
      {"over a million levels", &mesh, 1e-6, -100},
  };
  for (const Case& c : cases) {
    std::string text = "kept";
    EXPECT_EQ(DetectBasinTrap(*c.mesh, "", text, c.step, 0.0), c.code) << c.name;
    EXPECT_EQ(text, "kept") << c.name;
  }
}

// Two cups meeting higher up: hole A (x 1..4, floor z = 2) and hole B
// (x 8..11, floor z = 4) are joined at z 6..8 by one pocket spanning x 1..9,
// beside a separate pocket over B at x 10..11.
SurfaceMesh MergingCups() {
  return VoxelMesh(12, 5, 8, [](int x, int y, int z) {
    if (y < 1 || y > 3) return true;
    if (z >= 2 && z <= 5 && x >= 1 && x <= 3) return false;
    if (z >= 4 && z <= 5 && x >= 8 && x <= 10) return false;
    if (z >= 6 && ((x >= 1 && x <= 8) || x == 10)) return false;
    return true;
  });
}

TEST(BasinTrapDetector, CupsMeetingHigherUpBecomeOne) {
  const SurfaceMesh mesh = MergingCups();
  ASSERT_TRUE(CGAL::is_closed(mesh));
  std::string text;
  ASSERT_EQ(DetectBasinTrap(mesh, "", text, 1.0, 0.0), 1);
  const json cup = json::parse(text)["cupsInfo"][0];
  EXPECT_NEAR(cup["height"].get<double>(), 5.0, 1e-9);
  // 2 x 9 (A alone) + 2 x 18 (A and B) + 2 x (24 + 3) (the wide pocket and
  // the one beside it, both moved to the surviving cup).
  EXPECT_NEAR(cup["volume"].get<double>(), 108.0, 1e-6);
  EXPECT_NEAR(cup["point"][2].get<double>(), 2.01, 1e-9);
}

TEST(BasinTrapDetector, IslandAreaIsLeftOut) {
  // The open hole of the block with a 2 x 2 pillar standing on its floor.
  const SurfaceMesh mesh = VoxelMesh(20, 20, 10, [](int x, int y, int z) {
    const bool hole = x >= 5 && x < 15 && y >= 5 && y < 15 && z >= 2;
    const bool pillar = x >= 9 && x < 11 && y >= 9 && y < 11;
    return !hole || pillar;
  });
  std::string text;
  ASSERT_EQ(DetectBasinTrap(mesh, "", text, 1.0, 0.0), 1);
  const json cup = json::parse(text)["cupsInfo"][0];
  EXPECT_NEAR(cup["volume"].get<double>(), 8 * 96.0, 1e-6);
  const double x = cup["point"][0], y = cup["point"][1];
  EXPECT_FALSE(x > 9 && x < 11 && y > 9 && y < 11) << x << ", " << y;
}

}  // namespace

// The placer library: area setup, object records, the placer core, automatic
// placement and the run helpers. Boxes of the placed meshes under the returned
// transforms are the oracle for disjointness and margins.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/base/core_settings.h"
#include "core/image/image_object.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_instance.h"
#include "core/mesh/polyline.h"
#include "core/mesh/primitive_shapes.h"
#include "printing/place/platform_2d_bounding_box.h"
#include "printing/place/platform_2d_center.h"
#include "printing/place/platform_2d_group.h"
#include "printing/place/platform_2d_minimize_area.h"
#include "printing/place/platform_2d_minimize_x.h"
#include "printing/place/platform_3d.h"
#include "printing/place/rasterized_mesh_2d.h"
#include "tools/place/placer/auto_placer.h"
#include "tools/place/placer/place_matrix_json.h"
#include "tools/place/placer/place_run_utils.h"
#include "tools/place/placer/object_to_place.h"
#include "tools/place/placer/placer.h"
#include "tests/printing/place/place_test_columns.h"

namespace {

// The place tool renders on the CPU; so do its tests.
[[maybe_unused]] const bool kCpuRendering = [] {
  core::SetGpuEnabled(false);
  return true;
}();

using printing::PlaceOptions;

core::Mesh BoxMesh(double x0, double y0, double z0, double x1, double y1, double z1) {
  core::Mesh m;
  core::MakeBoxMesh(core::BoundingBox(x0, y0, z0, x1, y1, z1), m);
  return m;
}

// An L of two boxes, 30 x 30 mm.
core::Mesh LMesh() {
  core::Mesh m = BoxMesh(0, 0, 0, 30, 10, 10);
  m.Append(BoxMesh(0, 10, 0, 10, 30, 10));
  return m;
}

PlaceOptions Options(double size, double edge, double spacing, int strategy) {
  PlaceOptions o;
  o.platformBox = core::BoundingBox(0, 0, 0, size, size, size);
  o.edgeDistance[0] = o.edgeDistance[1] = edge;
  o.partSpacing = spacing;
  o.strategy = strategy;
  o.roundSpacing = true;
  o.limitFactor = 0.05;
  return o;
}

std::vector<core::Entity*> Pointers(std::vector<core::Mesh>& meshes) {
  std::vector<core::Entity*> out;
  for (auto& m : meshes) out.push_back(&m);
  return out;
}

// Every placed mesh lies inside the margins, and no two placed meshes come
// closer than `gap` in the plane (boxes are exact for axis-aligned boxes and
// conservative otherwise, so only box parts are checked for the gap).
void ExpectSoundPlacement(const std::vector<core::Mesh>& meshes, const printing::PlacementResult& r,
                          const PlaceOptions& o, double gap) {
  std::vector<core::BoundingBox> boxes;
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (!r.IsPlaced(static_cast<int32_t>(i))) continue;
    const core::BoundingBox b = meshes[i].GetBoundingBox(r.GetTransform(static_cast<int32_t>(i)));
    EXPECT_GE(b.min.x, o.platformBox.min.x + o.edgeDistance[0] - 1e-6) << i;
    EXPECT_GE(b.min.y, o.platformBox.min.y + o.edgeDistance[1] - 1e-6) << i;
    EXPECT_LE(b.max.x, o.platformBox.max.x - o.edgeDistance[0] + 1e-6) << i;
    EXPECT_LE(b.max.y, o.platformBox.max.y - o.edgeDistance[1] + 1e-6) << i;
    EXPECT_NEAR(b.min.z, o.platformBox.min.z + o.edgeDistance[2], 1e-6) << i;
    boxes.push_back(b);
  }
  for (size_t a = 0; a < boxes.size(); ++a)
    for (size_t b = a + 1; b < boxes.size(); ++b) {
      const double gx = std::max(boxes[a].min.x - boxes[b].max.x, boxes[b].min.x - boxes[a].max.x);
      const double gy = std::max(boxes[a].min.y - boxes[b].max.y, boxes[b].min.y - boxes[a].max.y);
      EXPECT_GE(std::max(gx, gy), gap - 1e-6) << a << " " << b;
    }
}

TEST(PlacerAreas, StrategyIdsSelectPlatformClasses) {
  using namespace printing;
  struct Case {
    int id;
    bool corner;
    const std::type_info* type;  // null: empty area
  };
  const Case cases[] = {
      {0, true, &typeid(RasterizedPlatform2D_MINIMIZE_X)},
      {2, true, &typeid(RasterizedPlatform2D_MINIMIZE_AREA)},
      {2, false, &typeid(RasterizedPlatform2D_CENTER_MINIMIZE_AREA)},
      {8, false, &typeid(RasterizedPlatform2D_MINIMIZE_AREA)},
      {8, true, &typeid(RasterizedPlatform2D_MINIMIZE_AREA)},
      {100, false, &typeid(RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y)},
      {500, false, &typeid(RasterizedPlatform2D_MINIMIZE_X_GROUP)},
      {1000, false, &typeid(RasterizedPlatform3D_CENTER)},
      {1000, true, &typeid(RasterizedPlatform3D_CORNER)},
      {11, false, nullptr},
      {999, true, nullptr},
      {-1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto p = CreatePlatformForStrategy(c.id, c.corner);
    if (!c.type) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(typeid(*p), *c.type);
  }

  // A strategy without a class places nothing: every object goes beyond the platform.
  std::vector<core::Mesh> meshes = {BoxMesh(0, 0, 0, 10, 10, 10)};
  PlacementResult r;
  PlaceOptions o = Options(100, 0, 0, 11);
  EXPECT_EQ(PlaceObjects(r, Pointers(meshes), {}, o, nullptr, nullptr), 0);
  EXPECT_FALSE(r.IsPlaced(0));
  EXPECT_GE(meshes[0].GetBoundingBox(r.GetTransform(0)).min.y, 100 - 1e-6);
}

TEST(PlacerAreas, LayoutsSplitTheGrid) {
  using namespace printing;
  // Layout 1 with 201 rows: halves of 100 and 101 rows.
  PlaceOptions o = Options(100, 0, 0, 0);
  o.platformBox.max.y = 100.5;
  o.areaLayout = 1;
  PlaceGrid g = ComputePlaceGrid(o, 0, 0);
  ASSERT_EQ(g.n[1], 201);
  std::vector<core::BoundingBox> boxes(3);
  PlaceAreas a = SetUpAreas(o, g, true, boxes);
  ASSERT_EQ(a.platforms.size(), 3u);
  EXPECT_EQ(a.platforms[0]->GridSizeY(), 100);
  EXPECT_EQ(a.platforms[1]->GridSizeY(), 101);
  EXPECT_EQ(a.platforms[1]->GridOffsetY(), 100);
  EXPECT_EQ(a.platforms[2]->GridSizeY(), 201);
  // Areas of one kind share one representative platform.
  EXPECT_EQ(a.representatives.size(), 1u);

  // Ids [5, 1, 3] order the areas 1, 2, 0 unless the order is kept.
  const std::vector<int32_t> ids = {5, 1, 3};
  o.areaIds = &ids;
  a = SetUpAreas(o, g, true, boxes);
  EXPECT_EQ(a.originalIndex, (std::vector<int32_t>{1, 2, 0}));
  o.keepAreaOrder = true;
  a = SetUpAreas(o, g, true, boxes);
  EXPECT_EQ(a.originalIndex, (std::vector<int32_t>{0, 1, 2}));

  // Layout 5: gap 10 mm on a 200 mm platform, cell 0.5, no margins.
  PlaceOptions five = Options(200, 0, 0, 0);
  five.areaLayout = 5;
  five.areaGap = 10;
  g = ComputePlaceGrid(five, 0, 0);
  std::vector<core::BoundingBox> twoBoxes(2);
  a = SetUpAreas(five, g, true, twoBoxes);
  ASSERT_EQ(a.platforms.size(), 2u);
  EXPECT_EQ(a.platforms[0]->GridSizeX(), 190);
  EXPECT_EQ(a.platforms[1]->GridOffsetX(), 210);
  EXPECT_DOUBLE_EQ(twoBoxes[1].min.x, 105);
}

TEST(PlacerCore, PlacesDisjointWithinMarginsAndSpacing) {
  for (int strategy : {0, 2, 5, 8, 10}) {
    SCOPED_TRACE(strategy);
    std::vector<core::Mesh> meshes;
    for (int i = 0; i < 5; ++i) meshes.push_back(BoxMesh(0, 0, 0, 20, 20, 20));
    for (int i = 0; i < 3; ++i) meshes.push_back(BoxMesh(-5, 3, 2, 10, 30, 9));  // off the origin
    PlaceOptions o = Options(100, 5, 2, strategy);
    o.cornerStart = true;
    printing::PlacementResult r;
    EXPECT_EQ(printing::PlaceObjects(r, Pointers(meshes), {}, o, nullptr, nullptr), 8);
    ExpectSoundPlacement(meshes, r, o, 2);
  }
}

TEST(PlacerCore, OneCubeIsCentredWithinACell) {
  for (double edge : {0.0, 5.0, 8.0, 10.0}) {
    SCOPED_TRACE(edge);
    for (int strategy : {0, 5, 8, 10}) {
      std::vector<core::Mesh> meshes = {BoxMesh(0, 0, 0, 20, 20, 20)};
      PlaceOptions o = Options(100, edge, 2, strategy);
      o.cornerStart = true;
      printing::PlacementResult r;
      ASSERT_EQ(printing::PlaceObjects(r, Pointers(meshes), {}, o, nullptr, nullptr), 1) << strategy;
      const core::BoundingBox b = meshes[0].GetBoundingBox(r.GetTransform(0));
      EXPECT_NEAR((b.min.x + b.max.x) / 2, 50, 0.5) << strategy;
      EXPECT_NEAR((b.min.y + b.max.y) / 2, 50, 0.5) << strategy;
    }
  }
}

TEST(PlacerCore, OversizeAndReusedRecords) {
  std::vector<core::Mesh> meshes = {BoxMesh(0, 0, 0, 20, 20, 20), BoxMesh(0, 0, 0, 150, 10, 10), LMesh()};
  PlaceOptions o = Options(100, 0, 2, 0);
  o.cornerStart = true;
  printing::PlacementResult r;
  std::vector<printing::ObjectToPlace> records;
  EXPECT_EQ(printing::PlaceObjects(r, Pointers(meshes), {}, o, &records, nullptr), 2);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_FALSE(r.IsPlaced(1));
  // The oversize object stands beyond the far y edge.
  EXPECT_GE(meshes[1].GetBoundingBox(r.GetTransform(1)).min.y, 100 - 1e-6);
  ExpectSoundPlacement(meshes, r, o, 1.5);

  // Records passed back are placed exactly as the entities were.
  std::vector<core::Entity*> again;
  for (auto& rec : records) again.push_back(&rec);
  printing::PlacementResult r2;
  std::vector<printing::ObjectToPlace> untouched(1);
  EXPECT_EQ(printing::PlaceObjects(r2, again, {}, o, &untouched, nullptr), 2);
  EXPECT_EQ(untouched.size(), 1u);  // nothing prepared: the list is left as it was
  for (int i : {0, 2}) EXPECT_EQ(r2.GetTransform(i).m[12], r.GetTransform(i).m[12]);

  // A record given twice keeps the transform of its first placement.
  for (auto& rec : records)
    if (rec.entityIndex == 0) again.push_back(&rec);
  printing::PlacementResult r3;
  EXPECT_EQ(printing::PlaceObjects(r3, again, {}, o, nullptr, nullptr), 3);
  EXPECT_GE(r3.transforms.size(), 3u);
  EXPECT_LT(r3.transformOfEntity.at(0), 2);
}

TEST(PlacerCore, FixedObjectsAndFillerAreAvoided) {
  // A fixed block in the middle of the platform.
  core::Mesh block = BoxMesh(40, 40, 0, 60, 60, 10);
  std::vector<core::Entity*> fixed = {&block};
  std::vector<core::Mesh> meshes;
  for (int i = 0; i < 6; ++i) meshes.push_back(BoxMesh(0, 0, 0, 15, 15, 5));
  PlaceOptions o = Options(100, 0, 2, 0);
  printing::PlacementResult r;
  std::vector<printing::ObjectToPlace> fixedRecords;
  EXPECT_EQ(printing::PlaceObjects(r, Pointers(meshes), fixed, o, nullptr, &fixedRecords), 6);
  EXPECT_EQ(fixedRecords.size(), 1u);
  meshes.push_back(block);
  r.placed.push_back(true);
  r.transformOfEntity.erase(6);
  ExpectSoundPlacement(meshes, r, o, 0.5);

  // Filler copies fill the platform and never overlap each other.
  core::Mesh filler = BoxMesh(0, 0, 0, 20, 20, 5);
  printing::PlacementResult f;
  f.fillerMesh = &filler;
  EXPECT_EQ(printing::PlaceObjects(f, {}, {}, Options(100, 0, 2, 0), nullptr, nullptr), 0);
  EXPECT_EQ(f.FillerTransformCount(), 16);  // 4 x 4 copies of 20 mm with 2 mm gaps
  std::vector<core::Mesh> copies(static_cast<size_t>(f.FillerTransformCount()), filler);
  printing::PlacementResult asObjects;
  asObjects.placed.assign(copies.size(), true);
  for (int32_t i = 0; i < f.FillerTransformCount(); ++i) {
    asObjects.transforms.push_back(f.GetFillerTransform(i));
    asObjects.transformOfEntity[i] = i;
  }
  ExpectSoundPlacement(copies, asObjects, Options(100, 0, 2, 0), 1.5);
}

TEST(PlacerCore, NothingIsPlacedOverAFixedImageObject) {
  // An image object 60 mm wide across the platform, on and off the cell grid,
  // leaves a strip on either side: one column of 10 mm boxes in each.
  auto cover = std::make_shared<core::Image>(8, 10, 1);
  cover->SetZero();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 8; ++x) cover->SetValue(x, y, 255);
  std::vector<core::Mesh> meshes;
  for (int i = 0; i < 20; ++i) meshes.push_back(BoxMesh(0, 0, 0, 10, 10, 5));
  for (double x0 : {20.0, 20.3, 20.8}) {
    core::ImageObject image(core::BoundingBox(x0, 0, 0, x0 + 60, 100, 5), {cover});
    std::vector<core::Entity*> fixed = {&image};
    for (int strategy : {0, 5, 8, 10}) {
      SCOPED_TRACE(testing::Message() << "strategy " << strategy << " image at " << x0);
      PlaceOptions o = Options(100, 0, 2, strategy);
      printing::PlacementResult r;
      std::vector<printing::ObjectToPlace> fixedRecords;
      EXPECT_GE(printing::PlaceObjects(r, Pointers(meshes), fixed, o, nullptr, &fixedRecords), 12);
      ASSERT_EQ(fixedRecords.size(), 1u);
      EXPECT_FALSE(fixedRecords[0].candidates.at(0).footprints.empty());
      for (int32_t i = 0; i < 20; ++i) {
        const core::BoundingBox b = meshes[static_cast<size_t>(i)].GetBoundingBox(r.GetTransform(i));
        if (r.IsPlaced(i))
          EXPECT_TRUE(b.max.x <= x0 - 2 + 1e-9 || b.min.x >= x0 + 62 - 1e-9) << i << ": " << b.min.x;
        else
          EXPECT_GE(b.min.y, 100 - 1e-9) << i;  // beyond the far edge, not on the image object
      }
    }
  }
  // An image object beside the platform is no obstacle.
  core::ImageObject beside(core::BoundingBox(200, 0, 0, 280, 100, 5), {cover});
  printing::PlacementResult r;
  std::vector<core::Entity*> besideList = {&beside};
  EXPECT_EQ(printing::PlaceObjects(r, Pointers(meshes), besideList, Options(100, 0, 2, 0), nullptr, nullptr), 20);
}

TEST(PlacerCore, ResultAccessors) {
  printing::PlacementResult r;
  std::vector<core::Mesh> meshes = {BoxMesh(0, 0, 0, 10, 10, 5), BoxMesh(0, 0, 0, 10, 10, 5)};
  PlaceOptions o = Options(100, 0, 2, 0);
  o.areaLayout = 1;
  EXPECT_EQ(printing::PlaceObjects(r, Pointers(meshes), {}, o, nullptr, nullptr), 2);
  EXPECT_EQ(r.AreaCount(), 3);
  EXPECT_EQ(r.AreaCount(), static_cast<int32_t>(r.areas.size()));
  r.extraValues = {7, 0x1'0000'0005ull};
  EXPECT_EQ(r.GetExtraValue(0), 7);
  EXPECT_EQ(r.GetExtraValue(1), 5);  // read as a 32-bit value
  printing::PlacementResult empty;
  EXPECT_EQ(empty.AreaCount(), 0);
}

TEST(PlacerCore, TwoPhaseRepackKeepsTheBetterPacking) {
  // Strategy 1 places four of these five; the repack by boxes in width order places all.
  const double sizes[5][2] = {{39, 48}, {24, 18}, {43, 16}, {37, 39}, {20, 42}};
  std::vector<core::Mesh> meshes;
  for (const auto& d : sizes) meshes.push_back(BoxMesh(0, 0, 0, d[0], d[1], 5));
  PlaceOptions o = Options(100, 0, 2, 1);
  o.twoPhase = false;
  printing::PlacementResult first;
  EXPECT_EQ(printing::PlaceObjects(first, Pointers(meshes), {}, o, nullptr, nullptr), 4);
  o.twoPhase = true;
  printing::PlacementResult r;
  std::vector<printing::ObjectToPlace> records;
  EXPECT_EQ(printing::PlaceObjects(r, Pointers(meshes), {}, o, &records, nullptr), 5);
  ExpectSoundPlacement(meshes, r, o, 1.5);
  EXPECT_EQ(r.areaOfTransform.size(), r.transforms.size());
  // The records come back in width order, each with the cell of its placement.
  ASSERT_EQ(records.size(), 5u);
  for (size_t k = 1; k < records.size(); ++k)
    EXPECT_GE(records[k - 1].candidates[0].footprints[0].footprint->SizeX(),
              records[k].candidates[0].footprints[0].footprint->SizeX());

  // A repack that places no more keeps the first packing, records included.
  std::vector<core::Mesh> withOversize = {BoxMesh(0, 0, 0, 20, 20, 5), BoxMesh(0, 0, 0, 150, 10, 5),
                                          BoxMesh(0, 0, 0, 30, 10, 5)};
  std::vector<printing::ObjectToPlace> plain, repacked;
  o.twoPhase = false;
  printing::PlacementResult a, b;
  EXPECT_EQ(printing::PlaceObjects(a, Pointers(withOversize), {}, o, &plain, nullptr), 2);
  o.twoPhase = true;
  EXPECT_EQ(printing::PlaceObjects(b, Pointers(withOversize), {}, o, &repacked, nullptr), 2);
  for (int32_t i : {0, 2}) EXPECT_TRUE(b.GetTransform(i) == a.GetTransform(i)) << i;
  for (const auto& rec : repacked)
    for (const auto& ref : plain)
      if (ref.entityIndex == rec.entityIndex && a.IsPlaced(static_cast<int32_t>(rec.entityIndex))) {
        EXPECT_EQ(rec.chosenCandidate, ref.chosenCandidate);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rec.placedCell[c], ref.placedCell[c]) << rec.entityIndex;
      }
}

// Records every reported value; cancels once a value reaches `cancelAt`.
struct RecordingProgress : printing::PlacementProgress {
  std::vector<double> values;
  double cancelAt = 2;
  void SetProgress(double v) override {
    values.push_back(v);
    if (v >= cancelAt) cancelled = true;
  }
};

TEST(PlacerCore, ProgressCoversRepackAndFillerAndCancelsTheFiller) {
  const double sizes[5][2] = {{39, 48}, {24, 18}, {43, 16}, {37, 39}, {20, 42}};
  std::vector<core::Mesh> meshes;
  for (const auto& d : sizes) meshes.push_back(BoxMesh(0, 0, 0, d[0], d[1], 5));
  core::Mesh filler = BoxMesh(0, 0, 0, 5, 5, 5);
  PlaceOptions o = Options(100, 0, 2, 1);
  o.twoPhase = true;
  RecordingProgress progress;
  printing::PlacementResult r;
  r.progress = &progress;
  r.fillerMesh = &filler;
  EXPECT_EQ(printing::PlaceObjects(r, Pointers(meshes), {}, o, nullptr, nullptr), 5);
  EXPECT_GT(r.FillerTransformCount(), 0);
  ASSERT_FALSE(progress.values.empty());
  EXPECT_EQ(progress.values.front(), 0.0);
  EXPECT_EQ(progress.values.back(), 1.0);
  // Repack (5 records) and filler (one report per copy plus the last try) report too.
  EXPECT_GE(progress.values.size(), 1u + 5 + 5 + 5 + static_cast<size_t>(r.FillerTransformCount()) + 1);
  for (size_t i = 1; i < progress.values.size(); ++i) EXPECT_LE(progress.values[i - 1], progress.values[i]) << i;

  // A filler run alone: the filler's reports are 0.75, 0.875, 0.9375, ...; a
  // cancellation at 0.9 stops it after two copies.
  RecordingProgress cancelling;
  cancelling.cancelAt = 0.9;
  printing::PlacementResult f;
  f.progress = &cancelling;
  f.fillerMesh = &filler;
  EXPECT_EQ(printing::PlaceObjects(f, {}, {}, Options(100, 0, 2, 0), nullptr, nullptr), 0);
  EXPECT_EQ(f.FillerTransformCount(), 2);
}

TEST(PlacerCore, StackedPlacementWithPostProcessingStaysDisjoint) {
  // More boxes than fit side by side: the 3D strategy stacks them, and the
  // post-processing may move them between layers; no two may overlap.
  std::vector<core::Mesh> meshes;
  for (int i = 0; i < 8; ++i) meshes.push_back(BoxMesh(0, 0, 0, 25, 25, 8));
  for (int post : {-1, 1000}) {
    SCOPED_TRACE(post);
    PlaceOptions o = Options(60, 0, 2, 1000);
    o.postProcessor = post;
    o.verticalSpacing = 2;
    printing::PlacementResult r;
    const int placed = printing::PlaceObjects(r, Pointers(meshes), {}, o, nullptr, nullptr);
    EXPECT_GT(placed, 4);
    std::vector<core::BoundingBox> boxes;
    for (int i = 0; i < 8; ++i)
      if (r.IsPlaced(i)) boxes.push_back(meshes[static_cast<size_t>(i)].GetBoundingBox(r.GetTransform(i)));
    for (const auto& b : boxes) {
      EXPECT_GE(b.min.z, -1e-6);
      EXPECT_LE(b.max.z, 60 + 1e-6);
    }
    for (size_t a = 0; a < boxes.size(); ++a)
      for (size_t b = a + 1; b < boxes.size(); ++b) {
        const double ox = std::min(boxes[a].max.x, boxes[b].max.x) - std::max(boxes[a].min.x, boxes[b].min.x);
        const double oy = std::min(boxes[a].max.y, boxes[b].max.y) - std::max(boxes[a].min.y, boxes[b].min.y);
        const double oz = std::min(boxes[a].max.z, boxes[b].max.z) - std::max(boxes[a].min.z, boxes[b].min.z);
        EXPECT_FALSE(ox > 1e-6 && oy > 1e-6 && oz > 1e-6) << a << " " << b;
      }
  }
}

// An image object's footprints get the half spacing, the vertical half spacing
// and the hole filling of the preparation, as a mesh's do.
TEST(PlacerRecords, ImageObjectsGetSpacingsAndHoleFilling) {
  struct Recording : place_test::ColumnFootprint {
    Recording() : ColumnFootprint(1, 1, 1, 1) {}
    bool RasterizeImageObject(const core::ImageObject*, const double[3], const double[3], const double[3], bool,
                              double s, const double*, double zs, bool fill) override {
      spacing = s;
      zSpacing = zs;
      fillHoles = fill;
      return true;
    }
    double spacing = 0, zSpacing = 0;
    bool fillHoles = false;
  };
  core::ImageObject image(core::BoundingBox(0, 0, 0, 4, 4, 2), {std::make_shared<core::Image>(4, 4, 1)});
  for (bool fill : {true, false}) {
    auto fp = std::make_shared<Recording>();
    printing::ObjectToPlace record;
    record.candidates.resize(1);
    record.candidates[0].footprints.push_back({fp, false});
    const double cell[3] = {1, 1, 1};
    printing::PrepareObjectToPlace(image, cell, false, false, record, nullptr, 0.75, 1.25, 100, 100, 100, 0, 0, 0,
                                   fill);
    EXPECT_TRUE(record.candidates[0].footprints[0].ready);
    EXPECT_DOUBLE_EQ(fp->spacing, 0.75);
    EXPECT_DOUBLE_EQ(fp->zSpacing, 1.25);
    EXPECT_EQ(fp->fillHoles, fill);
  }
}

TEST(PlacerRecords, CandidatesAndWidthOrder) {
  EXPECT_DOUBLE_EQ(printing::CandidateAngle(4, 16), 4 * 6.2831853071794 / 16);
  EXPECT_LT(printing::CandidateAngle(4, 16), M_PI / 2);

  // Rotation on: 16 candidates, candidate 4 turned by just under 90 degrees.
  std::vector<core::Mesh> meshes = {BoxMesh(0, 0, 0, 30, 10, 5)};
  PlaceOptions o = Options(100, 0, 0, 0);
  o.zRotation = true;
  printing::PlacementResult r;
  std::vector<printing::ObjectToPlace> records;
  printing::PlaceObjects(r, Pointers(meshes), {}, o, &records, nullptr);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].candidates.size(), 16u);
  const core::BoundingBox turned = meshes[0].GetBoundingBox(records[0].candidates[4].transform);
  EXPECT_NEAR(turned.max.x - turned.min.x, 10, 0.01);
  EXPECT_NEAR(turned.min.x, 0, 1e-9);

  // Width order over mixed records: widths descending, ties by index, and
  // records without a width last by index.
  std::vector<printing::ObjectToPlace> mixed;
  for (int i = 0; i < 40; ++i) {
    printing::ObjectToPlace rec;
    rec.entityIndex = (i * 17) % 40;
    if (i % 5 != 0) {
      auto fp = std::make_shared<printing::RasterizedMesh2D_X>();
      core::Mesh m = BoxMesh(0, 0, 0, 1 + (i % 4), 1, 1);
      const double cell[3] = {0.5, 0.5, 0.5}, lo[3] = {0, 0, 0}, hi[3] = {1.0 + (i % 4), 1, 1};
      ASSERT_TRUE(fp->Rasterize(m, core::_Matrix4<double>(), lo, hi, cell, 0, -1, false, nullptr, false));
      printing::OrientationCandidate c;
      c.footprints.push_back({fp, true});
      rec.candidates.push_back(c);
    }
    mixed.push_back(rec);
  }
  printing::OrderByFootprintWidth(mixed);
  auto width = [](const printing::ObjectToPlace& r) { return r.candidates.empty() ? 0 : r.candidates[0].footprints[0].footprint->SizeX(); };
  for (size_t i = 1; i < mixed.size(); ++i) {
    const int wa = width(mixed[i - 1]), wb = width(mixed[i]);
    if (wb > 0) {
      ASSERT_GT(wa, 0) << i;
    }
    if (wa > 0 && wb > 0) {
      EXPECT_GE(wa, wb);
      if (wa == wb) {
        EXPECT_LT(mixed[i - 1].entityIndex, mixed[i].entityIndex);
      }
    }
    if (wa == 0 && wb == 0) {
      EXPECT_LT(mixed[i - 1].entityIndex, mixed[i].entityIndex);
    }
  }
}

TEST(AutoPlacerTest, KeepsTheBestPassAndRefusesBadInput) {
  AutoPlacer placer;
  EXPECT_FALSE(placer.IsPlaced(-1));
  EXPECT_TRUE(placer.GetTransform(0).IsIdentity());

  std::vector<core::Mesh> meshes = {BoxMesh(0, 0, 0, 20, 20, 20), LMesh(), BoxMesh(0, 0, 0, 150, 10, 10)};
  core::Polyline line;
  std::vector<core::Entity*> withLine = Pointers(meshes);
  withLine.push_back(&line);
  EXPECT_EQ(placer.AutoplaceCenter(withLine, Options(100, 5, 2, -1)), 0);
  EXPECT_TRUE(placer.entityTransforms.empty());

  EXPECT_EQ(placer.AutoplaceCenter(Pointers(meshes), Options(100, 5, 2, -1)), 2);
  EXPECT_TRUE(placer.IsPlaced(0));
  EXPECT_TRUE(placer.IsPlaced(1));
  EXPECT_FALSE(placer.IsPlaced(2));
  EXPECT_FALSE(placer.IsPlaced(3));
  EXPECT_TRUE(placer.GetTransform(3).IsIdentity());

  EXPECT_EQ(placer.AutoplaceCenter({}, Options(100, 5, 2, -1)), 0);
  EXPECT_TRUE(placer.placedFlags.empty());
}

TEST(AutoPlacerTest, GroupsArePlacedWholeAndCentredPerArea) {
  std::vector<core::Mesh> meshes = {BoxMesh(0, 0, 0, 20, 20, 20), BoxMesh(0, 0, 0, 10, 10, 10),
                                    BoxMesh(0, 0, 0, 150, 10, 10)};
  AutoPlacer placer;
  const std::vector<std::vector<int32_t>> groups = {{0, 1}, {2}};
  EXPECT_EQ(placer.AutoplaceCenter(Pointers(meshes), Options(100, 0, 2, -1), groups), 2);
  EXPECT_TRUE(placer.IsPlaced(0));
  EXPECT_TRUE(placer.IsPlaced(1));
  EXPECT_FALSE(placer.IsPlaced(2));
  EXPECT_TRUE(placer.GetTransform(2).IsIdentity());
  // The group's common box is centred on the platform.
  core::BoundingBox all = meshes[0].GetBoundingBox(placer.GetTransform(0));
  const core::BoundingBox b1 = meshes[1].GetBoundingBox(placer.GetTransform(1));
  all.Grow(b1.min);
  all.Grow(b1.max);
  EXPECT_NEAR((all.min.x + all.max.x) / 2, 50, 1e-6);
  EXPECT_NEAR((all.min.y + all.max.y) / 2, 50, 1e-6);
}

TEST(AutoPlacerTest, AutoplaceIntoFindsAFreeSpotOrStops) {
  core::Mesh target = BoxMesh(0, 0, 0, 30, 30, 2);
  core::Mesh obstacle = BoxMesh(0, 0, 0, 10, 30, 5);  // takes the left third
  core::Mesh object = BoxMesh(100, 100, 0, 108, 108, 4);
  double factor = 0;
  ASSERT_TRUE(AutoPlacer::AutoplaceInto(&object, &target, &obstacle, nullptr, true, 4, 0, 0.5, 0, &factor));
  EXPECT_EQ(factor, 1.0);
  const core::BoundingBox b = object.GetBoundingBox();
  EXPECT_GE(b.min.x, 10 - 1e-6);
  EXPECT_GE(b.min.y, -1e-6);
  EXPECT_LE(b.max.y, 30 + 1e-6);
  EXPECT_LE(b.max.x, 30 + 1e-6);

  // Too large: shrunk until it fits, height kept.
  core::Mesh big = BoxMesh(0, 0, 0, 40, 40, 4);
  ASSERT_TRUE(AutoPlacer::AutoplaceInto(&big, &target, nullptr, nullptr, true, 1, 0, 0.5, 0, &factor));
  EXPECT_EQ(factor, 0.5);
  EXPECT_NEAR(big.GetBoundingBox().max.z - big.GetBoundingBox().min.z, 4, 1e-9);

  // A shrink factor outside (0, 1) is refused; a target without room ends.
  core::Mesh cube = BoxMesh(0, 0, 0, 5, 5, 5);
  EXPECT_FALSE(AutoPlacer::AutoplaceInto(&cube, &target, nullptr, nullptr, true, 1, 0, 1.0, 0, nullptr));
  core::Mesh cover = BoxMesh(-1, -1, 0, 31, 31, 5);
  EXPECT_FALSE(AutoPlacer::AutoplaceInto(&cube, &target, &cover, nullptr, false, 1, 0, 0.5, 0, nullptr));
}

TEST(AutoPlacerTest, AutoplaceIntoTurnsALongObjectIntoALongSlot) {
  // A slot 30 x 6 mm along x; the object is 4 x 20 mm along y and fits only
  // after a quarter turn (footprints must be of the platform's row kind).
  core::Mesh target = BoxMesh(0, 0, 0, 30, 6, 2);
  core::Mesh object = BoxMesh(50, 50, 0, 54, 70, 3);
  double factor = 0;
  ASSERT_TRUE(AutoPlacer::AutoplaceInto(&object, &target, nullptr, nullptr, true, 4, 0, 0.5, 0, &factor));
  EXPECT_EQ(factor, 1.0);
  const core::BoundingBox b = object.GetBoundingBox();
  EXPECT_NEAR(b.max.x - b.min.x, 20, 1e-6);
  EXPECT_NEAR(b.max.y - b.min.y, 4, 1e-6);
  EXPECT_GE(b.min.x, -1e-6);
  EXPECT_LE(b.max.x, 30 + 1e-6);
  EXPECT_GE(b.min.y, -1e-6);
  EXPECT_LE(b.max.y, 6 + 1e-6);
}

// A voxel solid of sx x sy columns at lattice offset (ox, oy, 0); `column`
// gives each pixel's single run [start, end], or start < 0 for none.
core::LDNI Columns(int sx, int sy, int ox, int oy, const std::function<std::pair<int, int>(int, int)>& column) {
  core::LDNI l(sx, sy, 40);
  l.SetOffset(ox, oy, 0);
  for (int y = 0; y < sy; ++y)
    for (int x = 0; x < sx; ++x) {
      const auto [s, e] = column(x, y);
      if (s >= 0) l.SetPixelElements(x, y, core::LDNI::RangeElement::Create(s, e));
    }
  return l;
}

TEST(AutoPlacerTest, AutoplaceIntoVoxelTarget) {
  const double voxel[3] = {0.5, 0.5, 0.5};
  const double none[3] = {0, 0, 0};
  // 40 x 20 columns (20 x 10 mm) from lattice cell (10, 20): x 5..25, y 10..20 mm.
  const core::LDNI slab = Columns(40, 20, 10, 20, [](int, int) { return std::make_pair(0, 3); });
  auto inside = [](const core::BoundingBox& b, double x0, double x1, double y0, double y1) {
    return b.min.x >= x0 - 1e-6 && b.max.x <= x1 + 1e-6 && b.min.y >= y0 - 1e-6 && b.max.y <= y1 + 1e-6;
  };

  // A long object is turned into the slab.
  core::Mesh along = BoxMesh(0, 0, 0, 3, 15, 2);
  double factor = 0;
  ASSERT_TRUE(AutoPlacer::AutoplaceInto(&along, slab, voxel, nullptr, nullptr, true, 0, 0.5, 0, 4, &factor, none));
  EXPECT_EQ(factor, 1.0);
  EXPECT_TRUE(inside(along.GetBoundingBox(), 5, 25, 10, 20));
  EXPECT_NEAR(along.GetBoundingBox().max.x - along.GetBoundingBox().min.x, 15, 1e-6);

  // The direction keeps the object on its side of the slab's centre; for an
  // instance it turns with the instance's own turn, and the mesh stays as it was.
  struct Case {
    double direction[3];
    bool turned;
    bool right;
  };
  for (const Case& c : {Case{{1, 0, 0}, false, true}, Case{{-1, 0, 0}, false, false}, Case{{1, 0, 0}, true, false}}) {
    SCOPED_TRACE(c.direction[0] + 10 * c.turned);
    core::Mesh mesh = BoxMesh(0, 0, 0, 4, 4, 2);
    core::MeshInstanceWeak instance(&mesh);
    core::_Matrix4<double> half;
    half(0, 0) = half(1, 1) = -1;
    if (c.turned) instance.SetTransform(half);
    core::Mesh companion = BoxMesh(0, 0, 0, 4, 4, 2);
    ASSERT_TRUE(AutoPlacer::AutoplaceInto(&instance, slab, voxel, nullptr, &companion, true, 0, 0.5, 0, 1, nullptr,
                                          c.direction));
    EXPECT_TRUE(mesh.GetBoundingBox().min == core::Vector3d(0, 0, 0));
    const core::BoundingBox b = mesh.GetBoundingBox(instance.GetTransform());
    EXPECT_TRUE(inside(b, 5, 25, 10, 20));
    const double centre = (b.min.x + b.max.x) / 2;
    if (c.right) EXPECT_GE(centre, 15 - 1e-6);
    else EXPECT_LE(centre, 15 + 1e-6);
    // The companion got the same change.
    const core::BoundingBox cb = companion.GetBoundingBox();
    EXPECT_NEAR(cb.min.x, b.min.x, 1e-9);
    EXPECT_NEAR(cb.min.y, b.min.y, 1e-9);
  }

  // Left half low, right half starting 10 mm up: a 5 mm height limit keeps the
  // object on the left; without a limit the obstacle over the left half moves it right.
  const core::LDNI step = Columns(40, 20, 10, 20, [](int x, int) { return x < 20 ? std::make_pair(0, 3) : std::make_pair(20, 24); });
  core::Mesh cube = BoxMesh(0, 0, 0, 4, 4, 2);
  ASSERT_TRUE(AutoPlacer::AutoplaceInto(&cube, step, voxel, nullptr, nullptr, true, 0, 0.5, 5, 1, nullptr, none));
  EXPECT_TRUE(inside(cube.GetBoundingBox(), 5, 15, 10, 20));
  const core::LDNI leftHalf = Columns(20, 20, 10, 20, [](int, int) { return std::make_pair(0, 1); });
  cube = BoxMesh(0, 0, 0, 4, 4, 2);
  ASSERT_TRUE(AutoPlacer::AutoplaceInto(&cube, step, voxel, &leftHalf, nullptr, true, 0, 0.5, 0, 1, nullptr, none));
  EXPECT_TRUE(inside(cube.GetBoundingBox(), 15, 25, 10, 20));

  // Too large: shrunk in all three axes until it fits.
  core::Mesh big = BoxMesh(0, 0, 0, 30, 16, 4);
  ASSERT_TRUE(AutoPlacer::AutoplaceInto(&big, slab, voxel, nullptr, nullptr, false, 0, 0.5, 0, 1, &factor, none));
  EXPECT_EQ(factor, 0.5);
  EXPECT_NEAR(big.GetBoundingBox().max.z - big.GetBoundingBox().min.z, 2, 1e-9);
  EXPECT_TRUE(inside(big.GetBoundingBox(), 5, 25, 10, 20));

  // Refused or ending: a covering obstacle, bad values, a line, an empty grid.
  const core::LDNI cover = Columns(60, 40, 0, 10, [](int, int) { return std::make_pair(0, 1); });
  core::Mesh small = BoxMesh(0, 0, 0, 2, 2, 2);
  EXPECT_FALSE(AutoPlacer::AutoplaceInto(&small, slab, voxel, &cover, nullptr, true, 0, 0.5, 0, 1, nullptr, none));
  const double badVoxel[3] = {0.5, 0, 0.5};
  EXPECT_FALSE(AutoPlacer::AutoplaceInto(&small, slab, badVoxel, nullptr, nullptr, true, 0, 0.5, 0, 1, nullptr, none));
  EXPECT_FALSE(AutoPlacer::AutoplaceInto(&small, slab, voxel, nullptr, nullptr, true, 0, 1.5, 0, 1, nullptr, none));
  core::Polyline line;
  EXPECT_FALSE(AutoPlacer::AutoplaceInto(&line, slab, voxel, nullptr, nullptr, true, 0, 0.5, 0, 1, nullptr, none));
  EXPECT_FALSE(AutoPlacer::AutoplaceInto(&small, core::LDNI(), voxel, nullptr, nullptr, true, 0, 0.5, 0, 1, nullptr,
                                         none));
}

TEST(PlaceRunUtils, MatricesAndHullFiles) {
  EXPECT_TRUE(MatricesToJson({}).is_null());
  const nlohmann::json j = MatricesToJson({core::_Matrix4<double>::Translation(1, 2, 3)});
  EXPECT_EQ(j, nlohmann::json::parse("[[1.0,0.0,0.0,1.0,0.0,1.0,0.0,2.0,0.0,0.0,1.0,3.0,0.0,0.0,0.0,1.0]]"));
  EXPECT_TRUE(j[0][0].is_number_float());

  const auto dir = std::filesystem::temp_directory_path() / ("placer_hull_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "hull");
  for (const char* name : {"model.slm", "b_hull.slm", "a_hull.slm", "Hull.slm"}) std::ofstream(dir / name) << "x";
  EXPECT_EQ(FindHullFile((dir / "missing.slm").string()), (dir / "a_hull.slm").string());
  std::filesystem::remove(dir / "a_hull.slm");
  std::filesystem::remove(dir / "b_hull.slm");
  EXPECT_EQ(FindHullFile((dir / "model.slm").string()), "");
  std::filesystem::remove_all(dir);

  core::Mesh mesh = BoxMesh(0, 0, 0, 1, 1, 1);
  core::MeshInstanceWeak instance(&mesh);
  core::Polyline line;
  EXPECT_EQ(GetEntityMesh(mesh), &mesh);
  EXPECT_EQ(GetEntityMesh(instance), &mesh);
  EXPECT_EQ(GetEntityMesh(line), nullptr);
}

}  // namespace

namespace {

TEST(PlaceMatrixJson, RowsFromTheFirstSixteenElements) {
  using params::ModelPlace::ReadMatrix4RowsFromJson;
  nlohmann::json flat = nlohmann::json::array();
  for (int i = 0; i < 16; ++i) flat.push_back(i + 0.5);
  flat[5] = true;
  flat[6] = false;
  flat[7] = 3;
  flat.push_back("ignored");  // past the 16th element
  const std::vector<std::vector<float>> rows = ReadMatrix4RowsFromJson(flat);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}));
  EXPECT_EQ(rows[1], (std::vector<float>{4.5f, 1.0f, 0.0f, 3.0f}));
  EXPECT_EQ(rows[3][3], 15.5f);

  struct Bad {
    nlohmann::json value;
    const char* message;  // empty: out of range
  };
  const nlohmann::json shortArray(flat.begin(), flat.begin() + 15);
  nlohmann::json withString = flat;
  withString[2] = "1";
  nlohmann::json huge = flat;
  huge[0] = 1e300;
  for (const Bad& bad : {Bad{shortArray, "type must be number, but is null"},
                         Bad{withString, "type must be number, but is string"},
                         Bad{nlohmann::json::object(), "type must be number, but is null"},
                         Bad{nlohmann::json(), "type must be number, but is null"}, Bad{huge, ""}}) {
    SCOPED_TRACE(bad.value.dump().substr(0, 40));
    if (*bad.message) {
      try {
        ReadMatrix4RowsFromJson(bad.value);
        ADD_FAILURE() << "no error";
      } catch (const nlohmann::json::type_error& e) {
        EXPECT_EQ(e.id, 302);
        EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
      }
    } else {
      EXPECT_THROW(ReadMatrix4RowsFromJson(bad.value), nlohmann::json::out_of_range);
    }
  }
}

}  // namespace

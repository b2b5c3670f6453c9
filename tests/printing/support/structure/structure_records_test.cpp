// Records of the structure generator that no tool step reads back: the
// parameter record as the generator hands it out after its set-up, the record
// lists of a path-exporting pass, the bridge and anchor element accessors,
// and the region filter's inputs that its filtering ignores.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/core_settings.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/structure/no_support_region_filter.h"
#include "printing/support/structure/support_generation.h"
#include "printing/support/structure/support_generation_params.h"
#include "tests/printing/support/points/support_fixtures.h"

namespace {

using V3 = core::_Vector3<double>;
using P = SupportGenerationParams;

// One setter and its getter, the record's default, a value and what the
// setter must store for it.
struct Field {
  const char* name;
  std::function<void(P&, double)> set;
  std::function<double(const P&)> get;
  double byDefault, value, stored;
};

}  // namespace

// A fresh record holds the defaults; after the set-up the generator's copy
// holds what each setter's rule makes of the value.
TEST(StructureRecords, ParamsThroughTheGeneratorTable) {
  const std::vector<Field> fields = {
      {"thinTipScaling", [](P& p, double v) { p.SetThinTipScaling(v != 0); },
       [](const P& p) { return double(p.GetThinTipScaling()); }, 0, 1, 1},
      {"thinTipLowerBound", [](P& p, double v) { p.SetThinTipLowerBound(v); },
       [](const P& p) { return p.GetThinTipLowerBound(); }, 0, 0.35, 0.35},
      {"pointDistanceLimit", [](P& p, double v) { p.SetPointDistanceLimit(v); },
       [](const P& p) { return p.GetPointDistanceLimit(); }, 30, 12.5, 12.5},
      {"pointRatioLimitHigh", [](P& p, double v) { p.SetPointRatioLimit(v); },
       [](const P& p) { return p.GetPointRatioLimit(); }, 0.5, 1.5, 1},
      {"pointRatioLimitLow", [](P& p, double v) { p.SetPointRatioLimit(v); },
       [](const P& p) { return p.GetPointRatioLimit(); }, 0.5, -0.2, 0},
      {"baseMode", [](P& p, double v) { p.SetBaseMode(static_cast<int32_t>(v)); },
       [](const P& p) { return double(p.GetBaseMode()); }, 1, 2, 2},
      {"baseModeNegative", [](P& p, double v) { p.SetBaseMode(static_cast<int32_t>(v)); },
       [](const P& p) { return double(p.GetBaseMode()); }, 1, -3, 0},
      {"baseExtraOffset", [](P& p, double v) { p.SetBaseExtraOffset(v); },
       [](const P& p) { return p.GetBaseExtraOffset(); }, 0, 0.75, 0.75},
      {"baseExtraOffsetNegative", [](P& p, double v) { p.SetBaseExtraOffset(v); },
       [](const P& p) { return p.GetBaseExtraOffset(); }, 0, -1, 0},
      {"switchA", [](P& p, double v) { p.SetSwitchA(v != 0); },
       [](const P& p) { return double(p.snapAnchorsToModel); }, 0, 1, 1},
      {"switchB", [](P& p, double v) { p.SetSwitchB(v != 0); },
       [](const P& p) { return double(p.GetSwitchB()); }, 0, 1, 1},
      {"removeDeletedPoint", [](P& p, double v) { p.SetSupportRemoveDeletedPoint(v != 0); },
       [](const P& p) { return double(p.GetSupportRemoveDeletedPoint()); }, 1, 0, 0},
      {"narrowRegionDistanceThreshold", [](P& p, double v) { p.SetSupportNarrowRegionDistanceThreshold(v); },
       [](const P& p) { return p.GetSupportNarrowRegionDistanceThreshold(); }, 0.4, 0.9, 0.9},
      {"narrowRegionMinimumWidth", [](P& p, double v) { p.SetSupportNarrowRegionMinimumWidth(v); },
       [](const P& p) { return p.GetSupportNarrowRegionMinimumWidth(); }, 0, 0.25, 0.25},
      {"widthRatioZoneUse", [](P& p, double v) { p.SetSinglePartSupportWidthRatioLengthZoneUse(v != 0); },
       [](const P& p) { return double(p.GetSinglePartSupportWidthRatioLengthZoneUse()); }, 0, 1, 1},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    P p;
    EXPECT_EQ(f.get(p), f.byDefault);
    f.set(p, f.value);
    SupportGeneration g;
    g.InitSupportGeneration(p);
    EXPECT_EQ(f.get(g.GetParams()), f.stored);
  }
}

// The three tables: the two table switches turn each other off; each reset
// and clear is seen through the lookups of the generator's copy.
TEST(StructureRecords, ParamTablesThroughTheGenerator) {
  auto handedOut = [](const P& p) {
    SupportGeneration g;
    g.InitSupportGeneration(p);
    return g.GetParams();
  };
  P p;
  EXPECT_FALSE(p.IsBendRatioTableEnabled());
  EXPECT_FALSE(p.AreAngleZonesEnabled());

  // Reset only while the per-type table is on.
  p.ResetBendRatios();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(handedOut(p).GetBendRatio(i), 1.0) << i;
  p.EnableBendRatioTable(true);
  p.SetBendRatios(0.3, 0.4, 0.5);
  p.ResetBendRatios();
  const double reset[9] = {1.0, 0.85, 1.0, 0.85, 1.0, 0.85, 1.0, 0.75, 0.75};
  P copy = handedOut(p);
  EXPECT_TRUE(copy.IsBendRatioTableEnabled());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(copy.GetBendRatio(i), reset[i]) << i;

  // Angle zones switch the per-type table off.
  p.EnableAngleZones(true);
  p.AddAngleZone(60, 120, 0.4);  // kept as 60 .. 90
  p.ResetBendAngleTable();       // replaces it
  copy = handedOut(p);
  EXPECT_TRUE(copy.AreAngleZonesEnabled());
  EXPECT_FALSE(copy.IsBendRatioTableEnabled());
  EXPECT_EQ(copy.GetBendRatio(1), 1.0);
  const struct {
    double angle, ratio;
  } angles[] = {{0, 1.0}, {9.99, 1.0}, {10, 0.85}, {24.9, 0.85}, {25, 0.7}, {44.9, 0.7}, {45, 1.0}, {70, 1.0}};
  for (const auto& a : angles) EXPECT_EQ(copy.GetAngleRatio(a.angle), a.ratio) << a.angle;
  p.ClearAngleZones();
  EXPECT_EQ(handedOut(p).GetAngleRatio(20), 1.0);
  EXPECT_TRUE(handedOut(p).AreAngleZonesEnabled());

  // Width-ratio zones scale with the tip length; clearing leaves 1.0.
  p.SetSupportTopLength(2.0);
  p.ResetWidthRatioZones();
  copy = handedOut(p);
  EXPECT_EQ(copy.GetWidthRatio(4.9), 1.0);
  EXPECT_EQ(copy.GetWidthRatio(5.0), 0.5);
  EXPECT_EQ(copy.GetWidthRatio(10.0), 0.75);
  EXPECT_EQ(copy.GetWidthRatio(20.0), 1.0);
  p.ClearWidthRatioZones();
  EXPECT_EQ(handedOut(p).GetWidthRatio(5.0), 1.0);
}

// Two boxes side by side, with the path export on: one record list per part,
// each lying under its own part, and the lists handed out are copies.
TEST(StructureRecords, RecordListsOfAPathExportingPass) {
  core::SetGpuEnabled(false);
  core::Mesh left = support_test::Box(V3(0, 0, 10), V3(6, 5, 13));
  core::Mesh right = support_test::Box(V3(20, 0, 12), V3(26, 5, 15));
  std::vector<core::Entity*> models{&left, &right};
  std::vector<std::vector<printing::AnchorPoint>> anchors;
  for (core::Mesh* m : {&left, &right}) {
    const core::BoundingBox& b = m->GetBoundingBox();
    std::vector<printing::AnchorPoint> list;
    for (double x = b.min.x + 1; x < b.max.x; x += 2)
      for (double y = b.min.y + 1; y < b.max.y; y += 2) {
        printing::AnchorPoint a;
        a.SetPosition(x, y, b.min.z);
        list.push_back(a);
      }
    anchors.push_back(list);
  }
  P p;
  p.SetInternal0(0.1);
  p.SetInternal1(0.1);
  p.SetInternal2(0.05);
  p.SetPWFResolutionXY(2.0);
  p.SetPWFResolutionZ(2.0);
  p.SetSupportWidth(0.4);
  p.SetSupportRemoveDeletedPoint(false);
  p.SetSwitchB(true);
  SupportGeneration g;
  g.InitSupportGeneration(p);
  std::vector<std::shared_ptr<core::Mesh>> out;
  ASSERT_TRUE(g.GeneratePWS(models, out, &anchors));
  auto lists = g.GetSupportRecordLists();
  ASSERT_EQ(lists.size(), 2u);
  const double xs[2][2] = {{0, 6}, {20, 26}}, bottoms[2] = {10, 12};
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_FALSE(lists[k].empty());
    int tops = 0;
    for (const SupportPathRecord& r : lists[k]) {
      tops += r.flags;
      for (const V3& e : {r.start, r.end}) {
        // A pillar may step aside by one lattice cell on its way down.
        EXPECT_GE(e.x, xs[k][0] - 2.5);
        EXPECT_LE(e.x, xs[k][1] + 2.5);
        EXPECT_GE(e.z, -1e-9);
        EXPECT_LE(e.z, bottoms[k] + 0.5);
      }
    }
    // Wide boxes have no narrow tops: one flagged top piece per supported anchor.
    EXPECT_EQ(tops, static_cast<int>(anchors[k].size() - g.GetFailedAnchors()[k].size()));
  }
  lists[0].clear();
  EXPECT_FALSE(g.GetSupportRecordLists()[0].empty());
}

// Bridge ends and tags, the critical flag on both element kinds, and the
// anchor's shared element seen through each of its three handles.
TEST(StructureRecords, ElementAccessors) {
  printing::Bridge b;
  const printing::SupportEndState atA{true}, atB{false};
  const struct {
    bool a, b;
  } ends[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& e : ends) {
    b.SetEndA(e.a);
    b.SetEndB(e.b);
    EXPECT_EQ(b.IsEndASupported(), e.a);
    EXPECT_EQ(b.IsEndBSupported(), e.b);
    EXPECT_EQ(b.GetPresetA(), e.a);
    EXPECT_EQ(b.NeedsSupport(atA), !e.a);
    EXPECT_EQ(b.NeedsSupport(atB), !e.b);
    EXPECT_EQ(b.IsSupported(), e.a && e.b);
  }
  // Supporting an end later leaves its preset as it was.
  b.SetEndA(false);
  b.SetSupported(atA);
  EXPECT_TRUE(b.IsEndASupported());
  EXPECT_FALSE(b.GetPresetA());
  b.SetTagA(7);
  b.SetTagB(-3);
  EXPECT_EQ(b.tag_a, 7);
  EXPECT_EQ(b.tag_b, -3);
  EXPECT_TRUE(b.IsSupported());  // the tags touch no end state

  EXPECT_FALSE(b.IsCritical());
  b.SetCritical(true);
  EXPECT_TRUE(b.IsCritical());
  printing::SupportPoint s;
  s.SetCritical(true);
  EXPECT_TRUE(s.IsCritical());
  s.SetCritical(false);
  EXPECT_FALSE(s.IsCritical());
  s.need_to_be_strengthed = true;  // critical either way
  EXPECT_TRUE(s.IsCritical());

  printing::AnchorPoint a;
  const printing::AnchorPoint copy = a;
  EXPECT_EQ(a.SupportPointPtr().get(), a.GetSupportPointRaw());
  EXPECT_EQ(copy.SupportPointPtr(), a.SupportPointPtr());
  a.SupportPointPtr()->type = 4;
  EXPECT_EQ(copy.GetSupportPoint()->type, 4);
  EXPECT_EQ(a.SupportPointPtr().use_count(), 2);
}

// Meshes, objects and reference points take no part in the filtering: the
// split of the same anchors is the same with or without them.
TEST(StructureRecords, RegionFilterIgnoresItsOtherInputs) {
  std::vector<printing::AnchorPoint> input(4);
  for (int i = 0; i < 4; ++i) input[static_cast<std::size_t>(i)].SetPosition(i, 0, 1);
  core::Mesh mesh = support_test::Box(V3(-10, -10, -10), V3(10, 10, 10));
  int owner = 0;
  const std::vector<V3> points{V3(0, 0, 1), V3(1, 0, 1)};
  const std::vector<void*> owners{&owner, &owner};
  for (const bool fed : {false, true}) {
    SCOPED_TRACE(fed);
    printing::NoSupportRegionFilter f;
    if (fed) {
      f.AddMesh(&mesh);
      f.AddObject(&owner);
      f.AddObject(nullptr);
      f.AddPoints(&points, &owners);
    }
    std::vector<printing::AnchorPoint> kept, removed(1);
    f.Filter(input, kept, removed);
    ASSERT_EQ(kept.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(kept[i].SupportPointPtr(), input[i].SupportPointPtr());
    EXPECT_EQ(removed.size(), 1u);
    EXPECT_EQ(f.GetPoints().size(), fed ? 2u : 0u);
  }
}

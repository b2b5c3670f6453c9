// Two record operations of the support tool that its run does not call: the
// older settings copy with separate targets, and the "--args" reader of the
// cone-by-point record.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "printing/support/points/support_area.h"
#include "printing/support/structure/support_generation_params.h"
#include "tools/support/ops/cone_support_params.h"
#include "tools/support/ops/mesh_support.h"

namespace {

using nlohmann::json;

// The area rows are copied but the kd-tree switch stays; of the scaffold
// rows only those down to the smallest width ratio are copied (counts above
// int's range clamp to its largest value); absent records change nothing.
TEST(SupportToolRecords, CopyScaffoldParamsToTargets) {
  params::support::MeshScaffoldSupportParams record;
  record.meshArea = std::make_shared<params::support::MeshArea>();
  record.meshArea->CriticalAngle = 33;
  record.meshArea->InternalSupportSpacing = 3.3;
  record.meshArea->KdtreeIntersect = true;
  record.scaffoldParam = std::make_shared<params::support::ScaffoldParam>();
  record.scaffoldParam->BaseHeight = 1.7;
  record.scaffoldParam->SupportWidth = 0.9;
  record.scaffoldParam->MaxFlowingTime = 0xFFFFFFFFu;
  record.scaffoldParam->SupportTopConnectToleranceRatio = 0.77;  // a later row
  record.scaffoldParam->BaseGeneration = !SupportGenerationParams().GetBaseGeneration();
  record.scaffoldParam->SupportAwayDisFromWall = 12.5;

  printing::SupportArea area;
  area.SetKdtreeIntersect(false);
  SupportGenerationParams generation;
  const SupportGenerationParams defaults;
  CopyScaffoldParamsToTargets(record, area, generation);
  EXPECT_EQ(area.GetCriticalAngle(), 33);
  EXPECT_EQ(area.GetInternalSupportSpacing(), 3.3);
  EXPECT_FALSE(area.GetKdtreeIntersect());
  EXPECT_EQ(generation.GetBaseHeight(), 1.7);
  EXPECT_EQ(generation.GetSupportWidth(), 0.9);
  EXPECT_EQ(generation.GetMaxFlowingTime(), 0x7fffffff);
  EXPECT_EQ(generation.GetSupportTopConnectToleranceRatio(), defaults.GetSupportTopConnectToleranceRatio());
  EXPECT_EQ(generation.GetBaseGeneration(), defaults.GetBaseGeneration());
  EXPECT_EQ(generation.GetSupportAwayDisFromWall(), defaults.GetSupportAwayDisFromWall());

  params::support::MeshScaffoldSupportParams empty;
  printing::SupportArea untouched;
  untouched.SetCriticalAngle(44);
  SupportGenerationParams kept;
  kept.SetBaseHeight(2.5);
  CopyScaffoldParamsToTargets(empty, untouched, kept);
  EXPECT_EQ(untouched.GetCriticalAngle(), 44);
  EXPECT_EQ(kept.GetBaseHeight(), 2.5);
}

// Only "partInfoList" of an object is read; other values and a null list
// read as no parts; the resolution and thickness stay as they were.
TEST(SupportToolRecords, ConeByPointJsonReaderTable) {
  struct Case {
    const char* name;
    json params;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"twoParts",
       json{{"partInfoList", {{{"partName", "a"}, {"inFilePath", "a.slm"}}, {{"partName", "b"}, {"inFilePath", "b.slm"}}}},
            {"thinkness", 9}},
       {"a", "b"}},
      {"nullList", json{{"partInfoList", nullptr}}, {}},
      {"noList", json{{"resolutionX", 3}}, {}},
      {"notAnObject", json::array({1, 2}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params::support::ConeSupportByPointParams record;
    record.thinkness = 0.25;
    const auto resolution = record.resolution;
    EXPECT_TRUE(LoadConeSupportByPointParamsFromJson(record, c.params));
    ASSERT_EQ(record.partInfoList.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(record.partInfoList[i]->partName, c.names[i]);
    EXPECT_EQ(record.thinkness, 0.25);
    EXPECT_EQ(record.resolution, resolution);
  }
}

}  // namespace

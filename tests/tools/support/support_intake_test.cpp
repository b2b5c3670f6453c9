// Intake of the support request: both forms fill the same record, the checks
// of start-up name the offending field, and MeshSupport hands the area
// settings to the detector.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "framework/request_fields.h"
#include "framework/common_param.h"
#include "meshScaffoldSupportDto.pb.h"
#include "tools/support/ops/mesh_support.h"
#include "tools/support/ops/support_params.h"

namespace {

using nlohmann::json;
using params::support::MeshScaffoldSupportParams;

class SupportIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("support_intake_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    part = (dir / "part.slm").string();
    std::ofstream(part) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A message with a distinct value in every field the intake reads, and its
  // JSON form with the same values.
  void Fill(MeshScaffoldSupportDto& dto, json& j) {
    auto* p = dto.add_partinfolist();
    p->set_partname("tooth");
    p->set_infilepath(part);
    for (int k = 0; k < 16; ++k) p->add_adaptmatrix4(k % 5 == 0 ? 1.0 : 0.0);
    j["partInfoList"] = json::array({{{"partName", "tooth"}, {"inFilePath", part},
                                      {"adaptMatrix4", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}}});
    const auto* d = dto.GetDescriptor();
    const auto* r = dto.GetReflection();
    double value = 0.25;
    for (int i = 0; i < d->field_count(); ++i) {
      const auto* f = d->field(i);
      if (f->is_repeated() || f->message_type() != nullptr || f->name() == "shellType") continue;
      value += 1;
      if (f->type() == google::protobuf::FieldDescriptor::TYPE_DOUBLE) {
        r->SetDouble(&dto, f, value);
        j[f->name()] = value;
      } else if (f->type() == google::protobuf::FieldDescriptor::TYPE_BOOL) {
        r->SetBool(&dto, f, i % 2 == 0);
        j[f->name()] = i % 2 == 0;
      } else {
        r->SetUInt32(&dto, f, static_cast<std::uint32_t>(value));
        j[f->name()] = static_cast<std::uint32_t>(value);
      }
    }
    dto.set_shelltype(1);
    j["shellType"] = 1;
    auto* hole = dto.mutable_holeshell();
    hole->set_shellwallthickness(1.5);
    hole->set_meshsidedistancetoshell(2.5);
    hole->set_meshtopdistancetoshell(3.5);
    hole->set_holeradius(4.5);
    hole->set_holemindistancefromedge(5.5);
    hole->set_holemindistancebetweenholes(6.5);
    hole->set_holeresolution(12);
    j["holeShell"] = {{"shellWallThickness", 1.5}, {"meshSideDistanceToShell", 2.5}, {"meshTopDistanceToShell", 3.5},
                      {"holeRadius", 4.5},         {"holeMinDistanceFromEdge", 5.5},  {"holeMinDistanceBetweenHoles", 6.5},
                      {"holeResolution", 12}};
    dto.mutable_arcshell()->set_segments(99);  // not read for a hole shell
    j["arcShell"] = {{"segments", 99}};
    for (double z : {2.0, 6.0}) {
      auto* zone = dto.add_scaffoldsinglepartsupportwidthratiolengthzone();
      zone->set_minlength(z);
      zone->set_maxlength(z + 3);
      zone->set_radiusratio(0.5);
      j["scaffoldSinglePartSupportWidthRatioLengthZone"].push_back({{"minLength", z}, {"maxLength", z + 3}, {"radiusRatio", 0.5}});
    }
  }

  static PreCommon Packed(const google::protobuf::Message& dto) {
    PreCommon request;
    request.mutable_params()->PackFrom(dto);
    return request;
  }

  std::filesystem::path dir;
  std::string part;
};

// Every member that either reader fills, as text, so two records compare whole.
std::string Describe(const MeshScaffoldSupportParams& r) {
  json out;
  out["flags"] = {r.useGPU, r.anchorOneSupport, r.generateBase, r.rebuild};
  out["platform"] = r.platformSize;
  out["voxel"] = r.voxelSize;
  out["shellType"] = r.shellType;
  if (const auto& a = r.meshArea) {
    out["area"] = {a->bHangingEdge, a->bLocalLowestPoint, a->bLocalLowerPointFace, a->CriticalAngle,
                   a->InternalSupportSpacing, a->BoundarySupportSpacing, a->BoundaryOffset,
                   a->EnhancedAreaFilterSpacing, a->MinimumLowestPointSpacing, a->SupportResolution,
                   a->bLowestPointEnhancement, a->LowestPointEnhancementHeight, a->LowestPointEnhancementSpacing,
                   a->EnhancedAngle, a->ParallelTimes, a->MinAuxiliarySurfaceArea, a->LayerThickness, a->LayerCount,
                   a->KdtreeIntersect};
  }
  if (const auto& s = r.scaffoldParam) {
    out["scaffold"] = {s->BaseBoundaryOffsetDown, s->BaseBoundaryOffsetUp, s->BaseHeight, s->BaseSampleInterval,
                       s->BaseSampleRadius, s->BaseSampleType, s->BaseGeneration, s->BaseExpand,
                       s->MaxFirstFlowingLayerCount, s->MaxFlowingTime, s->PWFResolutionXY, s->PWFResolutionZ,
                       s->ShapeFindIntervalAngle, s->ShapeFindMaxAngle, s->SimplifyRootPart,
                       s->SupportRemoveDeletedPoint, s->SupportTopCompensation, s->SupportTopConnectToleranceRatio,
                       s->SupportTopEnclosure, s->SupportTopEnclosureRaidus, s->SupportTopLength, s->SupportTopRatio,
                       s->SupportWidth, s->SupportWidthSmallestRatio, s->SupportSmallestNarrowLength,
                       s->SupportCriticalRatain, s->SupportSmallestBendAngle, s->SinglePartSupportWidthRatioLengthZoneUse,
                       s->SupportAwayDisFromWall, s->SupportNarrowRegionFactor, s->SupportNarrowRegionDistanceThreshold,
                       s->SupportNarrowRegionMininumWidth, s->ShapeAngleLimit, s->cellSizeX, s->cellSizeY, s->cellSizeZ};
    for (const auto& z : s->widthRatioZones) out["zones"].push_back({z.minLength, z.maxLength, z.radiusRatio});
  }
  if (const auto& sh = r.shellsParameter) {
    out["shell"] = {sh->shellType, sh->shell_thickness, sh->distance_side_model_to_shell,
                    sh->distance_top_model_to_shell, sh->distance_base_board_extends};
    if (auto* h = dynamic_cast<params::shells::HoleParams*>(sh->shape.get())) {
      out["hole"] = {h->holeRadius, h->holeResolution, h->holeMinDistanceBetweenHoles, h->holeMinDistanceFromEdge};
    }
    if (auto* a = dynamic_cast<params::shells::ArchParams*>(sh->shape.get())) {
      out["arc"] = {a->segments, a->arcDistToTop, a->arcDistToBottom, a->arcDistToLeftEdge, a->arcDistToRightEdge};
    }
  }
  for (const auto& p : r.partInfoList) out["parts"].push_back({p->partName, p->inFilePath, p->adaptMatrix4});
  return out.dump();
}

TEST_F(SupportIntake, BothFormsFillTheWholeRecord) {
  MeshScaffoldSupportDto dto;
  json j;
  Fill(dto, j);
  MeshScaffoldSupportParams fromProto, fromJson;
  ASSERT_TRUE(LoadSupportParamsFromProto(fromProto, Packed(dto)));
  ASSERT_TRUE(LoadSupportParamsFromJson(fromJson, j));
  EXPECT_EQ(Describe(fromProto), Describe(fromJson));
  // Spot checks against the message: field 13 reaches nothing, zones keep
  // their order unfiltered, the hole settings land in the hole record.
  EXPECT_DOUBLE_EQ(fromProto.voxelSize[2], dto.voxelsizez());
  EXPECT_DOUBLE_EQ(fromProto.meshArea->LayerCount, dto.mesharealayercount());
  EXPECT_DOUBLE_EQ(fromProto.scaffoldParam->ShapeAngleLimit, dto.scaffoldshapeanglelimit());
  ASSERT_EQ(fromProto.scaffoldParam->widthRatioZones.size(), 2u);
  EXPECT_EQ(fromProto.scaffoldParam->widthRatioZones[1].minLength, 6.0);
  EXPECT_EQ(fromProto.shellsParameter->shell_thickness, 1.5);
  EXPECT_EQ(fromProto.shellsParameter->distance_base_board_extends, 1.5);
  auto* hole = dynamic_cast<params::shells::HoleParams*>(fromProto.shellsParameter->shape.get());
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hole->holeResolution, 12);
  EXPECT_EQ(hole->holeMinDistanceFromEdge, 5.5);
}

TEST_F(SupportIntake, ShellTypesAndAbsentSubMessages) {
  MeshScaffoldSupportDto dto;
  dto.mutable_arcshell()->set_segments(7);
  dto.set_shelltype(1);  // arc settings present but ignored; hole settings absent
  MeshScaffoldSupportParams record;
  ASSERT_TRUE(LoadSupportParamsFromProto(record, Packed(dto)));
  auto* hole = dynamic_cast<params::shells::HoleParams*>(record.shellsParameter->shape.get());
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hole->holeRadius, 0);
  EXPECT_EQ(record.shellsParameter->shell_thickness, 0);

  dto.set_shelltype(0);
  dto.clear_arcshell();
  MeshScaffoldSupportParams arcRecord;
  ASSERT_TRUE(LoadSupportParamsFromProto(arcRecord, Packed(dto)));
  auto* arc = dynamic_cast<params::shells::ArchParams*>(arcRecord.shellsParameter->shape.get());
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(arc->segments, 0);
  EXPECT_EQ(arc->arcDistToLeftEdge, 0);

  // Type 2: refused after everything else was filled.
  json j;
  Fill(dto, j);
  dto.set_shelltype(2);
  MeshScaffoldSupportParams bad;
  EXPECT_FALSE(LoadSupportParamsFromProto(bad, Packed(dto)));
  EXPECT_EQ(bad.partInfoList.size(), 1u);
  EXPECT_TRUE(bad.meshArea && bad.scaffoldParam);
  j["shellType"] = 2;
  MeshScaffoldSupportParams badJson;
  EXPECT_THROW(LoadSupportParamsFromJson(badJson, j), std::runtime_error);
}

TEST_F(SupportIntake, UnpackFailuresLeaveTheRecord) {
  MeshScaffoldSupportParams record;
  EXPECT_FALSE(LoadSupportParamsFromProto(record, PreCommon()));
  MeshScaffoldSupportDto dto;
  dto.add_partinfolist()->set_infilepath((dir / "missing.slm").string());
  EXPECT_THROW(LoadSupportParamsFromProto(record, Packed(dto)), intake::FieldError);
  EXPECT_TRUE(record.partInfoList.empty());
  EXPECT_FALSE(record.meshArea);
}

TEST_F(SupportIntake, JsonFormBlocksAndPartLists) {
  for (const json& params : {json::array(), json::object(), json{{"partInfoList", nullptr}},
                             json{{"partInfoList", json::array()}}, json{{"partInfoList", json::object()}}}) {
    MeshScaffoldSupportParams record;
    EXPECT_TRUE(LoadSupportParamsFromJson(record, params)) << params;
    EXPECT_TRUE(record.partInfoList.empty());
    EXPECT_FALSE(record.meshArea || record.scaffoldParam || record.shellsParameter) << params;
  }
  MeshScaffoldSupportParams record;
  EXPECT_THROW(LoadSupportParamsFromJson(record, json{{"partInfoList", "x"}}), intake::FieldError);
  EXPECT_THROW(LoadSupportParamsFromJson(record, json{{"voxelSizeX", "0.05"}}), intake::FieldError);

  // The part's no-support file and the edit point types travel with the part.
  json params = {{"partInfoList",
                  {{{"partName", "a"},
                    {"inFilePath", part},
                    {"noSupportFaceIndex", "faces.json"},
                    {"editSupportPoints", {{{"x", 1}, {"y", 2}, {"z", 3}, {"type", "delete"}}, {{"x", 4}, {"y", 5}, {"z", 6}}}}}}},
                 {"meshAreaCriticalAngle", 40}};
  MeshScaffoldSupportParams withPart;
  ASSERT_TRUE(LoadSupportParamsFromJson(withPart, params));
  ASSERT_EQ(withPart.partInfoList.size(), 1u);
  EXPECT_EQ(withPart.partInfoList[0]->noSupportFaceIndex, "faces.json");
  ASSERT_EQ(withPart.partInfoList[0]->editSupportPoints.size(), 2u);
  EXPECT_EQ(withPart.partInfoList[0]->editSupportPoints[0].type, "delete");
  EXPECT_EQ(withPart.partInfoList[0]->editSupportPoints[1].type, "");
  ASSERT_TRUE(withPart.meshArea);
  EXPECT_EQ(withPart.meshArea->CriticalAngle, 40);
  EXPECT_EQ(withPart.meshArea->SupportResolution, 0);  // omitted, as in proto3
  EXPECT_FALSE(withPart.scaffoldParam);
}

// A record that start-up accepts; each case breaks one value.
MeshScaffoldSupportParams Runnable() {
  MeshScaffoldSupportParams r;
  r.voxelSize = {0.05, 0.05, 0.05};
  r.meshArea = std::make_shared<params::support::MeshArea>();
  r.meshArea->SupportResolution = 0.05;
  r.meshArea->LayerThickness = 0.05;
  r.meshArea->InternalSupportSpacing = r.meshArea->BoundarySupportSpacing = 3;
  r.meshArea->EnhancedAreaFilterSpacing = r.meshArea->MinimumLowestPointSpacing = 1;
  r.scaffoldParam = std::make_shared<params::support::ScaffoldParam>();
  r.scaffoldParam->PWFResolutionXY = 2;
  r.scaffoldParam->PWFResolutionZ = 1;
  r.scaffoldParam->SupportWidth = 0.3;
  r.scaffoldParam->SupportTopLength = 0.5;
  r.scaffoldParam->SupportTopRatio = 0.5;
  r.scaffoldParam->BaseSampleInterval = 6;
  r.meshArea->CriticalAngle = 60;
  r.meshArea->EnhancedAngle = 70;
  r.meshArea->LayerCount = 1;
  r.scaffoldParam->SupportTopConnectToleranceRatio = 0.675;
  r.scaffoldParam->MaxFlowingTime = 3;
  r.scaffoldParam->MaxFirstFlowingLayerCount = 1;
  r.scaffoldParam->SupportSmallestNarrowLength = 1;
  r.platformSize = {120, 68, 150};
  r.scaffoldParam->BaseGeneration = true;
  r.scaffoldParam->BaseHeight = 1.5;
  r.shellsParameter = std::make_shared<params::shells::ShellsParameter>();
  auto hole = std::make_shared<params::shells::HoleParams>();
  r.shellsParameter->shellType = 1;
  r.shellsParameter->shape = hole;
  auto part = std::make_shared<params::PartInfo>();
  part->adaptMatrix4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}};
  r.partInfoList.push_back(part);
  return r;
}

// The same record building its base from a shell (scaffoldBaseGeneration
// false) with complete settings of the given type.
MeshScaffoldSupportParams RunnableWithShell(int shellType) {
  MeshScaffoldSupportParams r = Runnable();
  r.scaffoldParam->BaseGeneration = false;
  auto& shells = *r.shellsParameter;
  shells.shellType = shellType;
  shells.shapeGiven = true;
  shells.shell_thickness = 1;
  if (shellType == 0) {
    shells.shape = std::make_shared<params::shells::ArchParams>();
  } else {
    auto hole = std::make_shared<params::shells::HoleParams>();
    shells.shape = hole;
  }
  return r;
}

TEST(SupportParamChecks, EachIllegalValueNamesItsField) {
  EXPECT_EQ(FindIllegalSupportParam(Runnable()), "");
  static const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void(MeshScaffoldSupportParams&)> change;
    std::string field;
  };
  const Case cases[] = {
      {[](auto& r) { r.meshArea.reset(); }, "meshArea"},
      {[](auto& r) { r.scaffoldParam.reset(); }, "scaffold"},
      {[](auto& r) { r.shellsParameter.reset(); }, "shellType"},
      {[](auto& r) { r.meshArea->SupportResolution = 0; }, "meshAreaSupportResolution"},
      {[](auto& r) { r.meshArea->LayerThickness = -1; }, "meshAreaLayerThickness"},
      {[](auto& r) { r.meshArea->InternalSupportSpacing = 0; }, "meshAreaInternalSupportSpacing"},
      {[](auto& r) { r.meshArea->BoundarySupportSpacing = 0; }, "meshAreaBoundarySupportSpacing"},
      {[](auto& r) { r.meshArea->EnhancedAreaFilterSpacing = 0; }, "meshAreaEnhancedAreaFilterSpacing"},
      {[](auto& r) { r.meshArea->MinimumLowestPointSpacing = 0; }, "meshAreaMinimumLowestPointSpacing"},
      {[](auto& r) { r.scaffoldParam->PWFResolutionXY = 0; }, "scaffoldPWFResolutionXY"},
      {[](auto& r) { r.scaffoldParam->PWFResolutionZ = 0; }, "scaffoldPWFResolutionZ"},
      {[](auto& r) { r.scaffoldParam->SupportWidth = 0; }, "scaffoldSupportWidth"},
      {[](auto& r) { r.scaffoldParam->SupportTopLength = 0; }, "scaffoldSupportTopLength"},
      {[](auto& r) { r.scaffoldParam->SupportTopRatio = 1; }, "scaffoldSupportTopRatio"},
      {[](auto& r) { r.scaffoldParam->SupportTopRatio = -0.1; }, "scaffoldSupportTopRatio"},
      {[](auto& r) { r.scaffoldParam->BaseSampleInterval = 0; }, "scaffoldBaseSampleInterval"},
      {[](auto& r) { r.scaffoldParam->BaseHeight = nan; }, "scaffoldBaseHeight"},
      {[](auto& r) { r.meshArea->CriticalAngle = nan; }, "meshAreaCriticalAngle"},
      {[](auto& r) { r.scaffoldParam->widthRatioZones.push_back({0, nan, 1}); }, "Zone"},
      // Omitted (0) or meaningless values of what the generation compares
      // against, divides by or loops over.
      {[](auto& r) { r.scaffoldParam->SupportTopConnectToleranceRatio = 0; }, "scaffoldSupportTopConnectToleranceRatio"},
      {[](auto& r) { r.scaffoldParam->MaxFlowingTime = 0; }, "scaffoldMaxFlowingTime"},
      {[](auto& r) { r.scaffoldParam->MaxFlowingTime = 2147483648u; }, "scaffoldMaxFlowingTime"},
      {[](auto& r) { r.scaffoldParam->MaxFirstFlowingLayerCount = 0; }, "scaffoldMaxFirstFlowingLayerCount"},
      {[](auto& r) { r.scaffoldParam->SupportSmallestNarrowLength = 0; }, "scaffoldSupportSmallestNarrowLength"},
      {[](auto& r) { r.meshArea->CriticalAngle = -60; }, "meshAreaCriticalAngle"},
      {[](auto& r) { r.meshArea->CriticalAngle = 0; }, "meshAreaCriticalAngle"},
      {[](auto& r) { r.meshArea->EnhancedAngle = -1; }, "meshAreaEnhancedAngle"},
      {[](auto& r) { r.meshArea->LayerCount = 0; }, "meshAreaLayerCount"},
      {[](auto& r) { r.scaffoldParam->SupportWidth = 1e9; }, "scaffoldSupportWidth"},
      {[](auto& r) { r.scaffoldParam->SupportTopLength = 1e9; }, "scaffoldSupportTopLength"},
      {[](auto& r) { r.scaffoldParam->MaxFailedAnchorShare = -0.1; }, "scaffoldMaxFailedAnchorShare"},
      {[](auto& r) { r.platformSize[2] = 0; }, "platformSizeZ"},
      {[](auto& r) { r.meshArea->bLowestPointEnhancement = true; }, "meshAreaLowestPointEnhancementSpacing"},
      // Spacings and resolutions past the point, voxel or grid caps.
      {[](auto& r) { r.meshArea->BoundarySupportSpacing = 0.05; }, "meshAreaBoundarySupportSpacing"},
      {[](auto& r) { r.meshArea->SupportResolution = 0.001; }, "meshAreaSupportResolution"},
      {[](auto& r) { r.voxelSize = {0.001, 0.001, 0.05}; }, "voxelSizeX"},
      {[](auto& r) { r.scaffoldParam->PWFResolutionXY = 0.02; }, "scaffoldPWFResolutionXY"},
      {[](auto& r) { static_cast<params::shells::HoleParams&>(*r.shellsParameter->shape).holeResolution = -2147483647 - 1; },
       "holeResolution"},
      {[](auto& r) {
         auto part = std::make_shared<params::PartInfo>();
         part->adaptMatrix4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
         r.partInfoList = {part};
       },
       "partInfoList[0].adaptMatrix4"},
      {[](auto& r) {
         auto part = std::make_shared<params::PartInfo>();
         part->adaptMatrix4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 5, 1}};
         r.partInfoList = {part};
       },
       "singular"},
      {[](auto& r) {
         auto part = std::make_shared<params::PartInfo>();
         part->adaptMatrix4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}};
         part->editSupportPoints.push_back({1, nan, 2, "add"});
         r.partInfoList = {part};
       },
       "editSupportPoints"},
      {[](auto& r) { r.partInfoList.clear(); }, "partInfoList is empty"},
      // Spacings and lengths beyond the platform they are measured on.
      {[](auto& r) { r.meshArea->InternalSupportSpacing = 1e9; }, "meshAreaInternalSupportSpacing"},
      {[](auto& r) { r.meshArea->BoundarySupportSpacing = 69; }, "meshAreaBoundarySupportSpacing"},
      {[](auto& r) { r.meshArea->MinimumLowestPointSpacing = 1e9; }, "meshAreaMinimumLowestPointSpacing"},
      {[](auto& r) { r.meshArea->EnhancedAreaFilterSpacing = 1e9; }, "meshAreaEnhancedAreaFilterSpacing"},
      {[](auto& r) { r.meshArea->SupportResolution = 1e9; }, "meshAreaSupportResolution"},
      {[](auto& r) {
         r.meshArea->bLowestPointEnhancement = true;
         r.meshArea->LowestPointEnhancementSpacing = 1e9;
       },
       "meshAreaLowestPointEnhancementSpacing"},
      {[](auto& r) { r.meshArea->MinAuxiliarySurfaceArea = 120 * 68 + 1; }, "meshAreaMinAuxiliarySurfaceArea"},
      {[](auto& r) {
         r.platformSize = {30, 20, 150};
         r.scaffoldParam->BaseSampleInterval = 25;
       },
       "scaffoldBaseSampleInterval"},
      {[](auto& r) {
         r.platformSize = {30, 20, 150};
         r.meshArea->BoundaryOffset = 21;
       },
       "meshAreaBoundaryOffset"},
      {[](auto& r) {
         r.platformSize = {120, 68, 10};
         r.scaffoldParam->BaseHeight = 11;
       },
       "scaffoldBaseHeight"},
      // Absent from a request, the height reads as 0: with the generator's
      // base on, that base would be flat and could not be written.
      {[](auto& r) {
         r.scaffoldParam->BaseGeneration = true;
         r.scaffoldParam->BaseHeight = 0;
       },
       "scaffoldBaseHeight"},
  };
  for (const Case& c : cases) {
    MeshScaffoldSupportParams r = Runnable();
    c.change(r);
    EXPECT_NE(FindIllegalSupportParam(r).find(c.field), std::string::npos) << c.field << ": " << FindIllegalSupportParam(r);
  }
  // Only the radius given: max(2.5 x radius, interval) is still positive.
  MeshScaffoldSupportParams r = Runnable();
  r.scaffoldParam->BaseSampleInterval = 0;
  r.scaffoldParam->BaseSampleRadius = 1;
  EXPECT_EQ(FindIllegalSupportParam(r), "");
}

// Without the generator's base the shell of the chosen type is built from its
// settings: each one it needs is checked at start-up, naming the field.
TEST(SupportParamChecks, ShellSettingsTheShellTypeNeeds) {
  EXPECT_EQ(FindIllegalSupportParam(RunnableWithShell(0)), "");
  EXPECT_EQ(FindIllegalSupportParam(RunnableWithShell(1)), "");
  auto arc = [](MeshScaffoldSupportParams& r) -> params::shells::ArchParams& {
    return static_cast<params::shells::ArchParams&>(*r.shellsParameter->shape);
  };
  auto hole = [](MeshScaffoldSupportParams& r) -> params::shells::HoleParams& {
    return static_cast<params::shells::HoleParams&>(*r.shellsParameter->shape);
  };
  struct Case {
    int shellType;
    std::function<void(MeshScaffoldSupportParams&)> change;
    std::string field;
  };
  const Case cases[] = {
      {0, [](auto& r) { r.shellsParameter->shapeGiven = false; }, "arcShell is missing"},
      {1, [](auto& r) { r.shellsParameter->shapeGiven = false; }, "holeShell is missing"},
      {0, [](auto& r) { r.shellsParameter->shell_thickness = 0; }, "arcShell.shellWallThickness"},
      {1, [](auto& r) { r.shellsParameter->shell_thickness = 1e9; }, "holeShell.shellWallThickness"},
      {0, [](auto& r) { r.shellsParameter->distance_side_model_to_shell = -1; }, "arcShell.meshSideDistanceToShell"},
      {1, [](auto& r) { r.shellsParameter->distance_top_model_to_shell = 1e9; }, "holeShell.meshTopDistanceToShell"},
      {0, [&](auto& r) { arc(r).segments = 0; }, "arcShell.segments"},
      {0, [&](auto& r) { arc(r).arcDistToLeftEdge = -1; }, "arcShell.arcDistToLeftEdge"},
      {0, [&](auto& r) { arc(r).arcDistToTop = 1e9; }, "arcShell.arcDistToTop"},
      {1, [&](auto& r) { hole(r).holeRadius = 0; }, "holeShell.holeRadius"},
      {1, [&](auto& r) { hole(r).holeResolution = 2; }, "holeShell.holeResolution"},
      {1, [&](auto& r) { hole(r).holeMinDistanceBetweenHoles = -1; }, "holeShell.holeMinDistanceBetweenHoles"},
  };
  for (const Case& c : cases) {
    MeshScaffoldSupportParams r = RunnableWithShell(c.shellType);
    c.change(r);
    EXPECT_NE(FindIllegalSupportParam(r).find(c.field), std::string::npos) << c.field << ": " << FindIllegalSupportParam(r);
    // With the generator's own base no shell is built: the same settings pass.
    r.scaffoldParam->BaseGeneration = true;
    EXPECT_EQ(FindIllegalSupportParam(r), "") << c.field;
  }
}

// Both intake forms tell an absent shell object from one given with zeros.
TEST(SupportShellIntake, ShellObjectPresence) {
  for (int type : {0, 1}) {
    MeshScaffoldSupportDto dto;
    dto.set_shelltype(type);
    PreCommon request;
    request.mutable_params()->PackFrom(dto);
    MeshScaffoldSupportParams absent;
    ASSERT_TRUE(LoadSupportParamsFromProto(absent, request));
    EXPECT_FALSE(absent.shellsParameter->shapeGiven) << type;
    if (type == 0) dto.mutable_arcshell()->set_segments(0);
    if (type == 1) dto.mutable_holeshell()->set_holeresolution(0);
    request.mutable_params()->PackFrom(dto);
    MeshScaffoldSupportParams given;
    ASSERT_TRUE(LoadSupportParamsFromProto(given, request));
    EXPECT_TRUE(given.shellsParameter->shapeGiven) << type;

    const char* key = type == 0 ? "arcShell" : "holeShell";
    MeshScaffoldSupportParams fromJson;
    LoadSupportParamsFromJson(fromJson, json{{"shellType", type}});
    EXPECT_FALSE(fromJson.shellsParameter->shapeGiven) << type;
    MeshScaffoldSupportParams fromJsonGiven;
    LoadSupportParamsFromJson(fromJsonGiven, json{{"shellType", type}, {key, json::object()}});
    EXPECT_TRUE(fromJsonGiven.shellsParameter->shapeGiven) << type;
  }
}

TEST(SupportParamChecks, VoxelSizeEachAxis) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(IsUsableVoxelSize({0.05, 0.05, 0.05}));
  for (const std::array<double, 3> v : {std::array<double, 3>{0, 0, 0}, {0, 0, 0.05}, {0.05, -0.05, 0.05},
                                        {std::nan(""), 0.05, 0.05}, {0.05, 0.05, inf}}) {
    EXPECT_FALSE(IsUsableVoxelSize(v)) << v[0] << " " << v[1] << " " << v[2];
  }
}

TEST(SupportParamChecks, HoleResolutionAtTwoToThe31) {
  MeshScaffoldSupportDto dto;
  dto.set_shelltype(1);
  dto.mutable_holeshell()->set_holeresolution(2147483648u);
  PreCommon request;
  request.mutable_params()->PackFrom(dto);
  MeshScaffoldSupportParams record;
  ASSERT_TRUE(LoadSupportParamsFromProto(record, request));
  MeshScaffoldSupportParams r = Runnable();
  r.shellsParameter = record.shellsParameter;
  EXPECT_NE(FindIllegalSupportParam(r).find("holeResolution"), std::string::npos);
}

TEST(MeshSupportCopy, AreaSettingsReachTheDetector) {
  auto record = std::make_shared<MeshScaffoldSupportParams>(Runnable());
  record->meshArea->LayerCount = 3.9;
  record->meshArea->CriticalAngle = 35;
  record->meshArea->KdtreeIntersect = true;
  record->meshArea->ParallelTimes = 4;
  MeshSupport settings(record);
  EXPECT_EQ(settings.supportArea.GetLayerCount(), 3);
  EXPECT_EQ(settings.supportArea.GetCriticalAngle(), 35);
  EXPECT_TRUE(settings.supportArea.GetKdtreeIntersect());
  EXPECT_EQ(settings.supportArea.GetParallelTimes(), 4);
  EXPECT_EQ(settings.supportArea.GetInternalSupportSpacing(), 3);
  EXPECT_EQ(settings.supportArea.GetCurrentSupportSpacing(), 3);
}

TEST(MatrixRows, FlatJsonAsFloatRows) {
  const auto rows = ReadMatrix4RowsFromJson(json::parse("[1,0,0,10,0,true,0,20,0,0,1,30,0,0,0,1.5]"));
  EXPECT_EQ(rows[0][3], 10.0f);
  EXPECT_EQ(rows[1][1], 1.0f);
  EXPECT_EQ(rows[3][3], 1.5f);
  try {
    ReadMatrix4RowsFromJson(json::parse("[1,0,0,10,0,\"a\",0,20,0,0,1,30,0,0,0,1]"));
    FAIL();
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 302);
  }
  // A short array is a type error like any other missing number, never the
  // library's index error; a value beyond float is out of range, not narrowed.
  EXPECT_THROW(ReadMatrix4RowsFromJson(json::parse("[1,0,0,10,0,1,0,20,0,0,1,30,0,0,0]")), json::type_error);
  EXPECT_THROW(ReadMatrix4RowsFromJson(json::parse("[1e300,0,0,10,0,1,0,20,0,0,1,30,0,0,0,1]")),
               json::out_of_range);
}

}  // namespace

namespace {

TEST(MeshSupportCopy, ScaffoldSettingsThroughTheGeneratorsSetters) {
  // A message with parts only: every scaffold field 0.
  MeshScaffoldSupportDto dto;
  PreCommon request;
  request.mutable_params()->PackFrom(dto);
  auto record = std::make_shared<MeshScaffoldSupportParams>();
  ASSERT_TRUE(LoadSupportParamsFromProto(*record, request));
  const SupportGenerationParams zero = MeshSupport(record).generationParams;
  EXPECT_EQ(zero.GetSupportSmallestBendAngle(), 45);
  EXPECT_EQ(zero.GetShapeFindIntervalAngle(), 1);
  EXPECT_EQ(zero.GetShapeFindMaxAngle(), 0);
  EXPECT_DOUBLE_EQ(zero.GetSupportNarrowRegionFactor(), 0.1);
  EXPECT_DOUBLE_EQ(zero.GetShapeAngleLimitCos(), 1.0);
  EXPECT_TRUE(zero.widthRatioLengthZones.empty());
  EXPECT_EQ(zero.GetLdniVoxelSizeX(), 0.1);
  EXPECT_EQ(zero.GetLdniVoxelSizeY(), 0.1);
  EXPECT_EQ(zero.GetLdniVoxelSizeZ(), 0.05);
  EXPECT_FALSE(zero.GetBaseGeneration());

  struct Case {
    std::function<void(params::support::ScaffoldParam&)> set;
    std::function<double(const SupportGenerationParams&)> get;
    double expected;
  };
  using S = params::support::ScaffoldParam;
  using G = SupportGenerationParams;
  const Case cases[] = {
      {[](S& s) { s.SupportSmallestBendAngle = 30; }, [](const G& g) { return g.GetSupportSmallestBendAngle(); }, 45},
      {[](S& s) { s.SupportSmallestBendAngle = 95; }, [](const G& g) { return g.GetSupportSmallestBendAngle(); }, 89.9},
      {[](S& s) { s.SupportWidthSmallestRatio = 1.5; }, [](const G& g) { return g.GetSupportWidthSmallestRatio(); }, 0.9},
      {[](S& s) { s.SimplifyRootPart = 7; }, [](const G& g) { return double(g.GetSimplifyRootPart()); }, 2},
      {[](S& s) { s.SupportNarrowRegionFactor = 0.05; }, [](const G& g) { return g.GetSupportNarrowRegionFactor(); }, 0.1},
      {[](S& s) { s.ShapeAngleLimit = 60; }, [](const G& g) { return g.GetShapeAngleLimitCos(); }, 0.5},
      {[](S& s) { s.ShapeAngleLimit = 120; }, [](const G& g) { return g.GetShapeAngleLimitCos(); },
       std::cos(89.9 * 3.1415926535897 / 180)},
      {[](S& s) { s.SupportTopEnclosure = 1; }, [](const G& g) { return double(g.GetSupportTopEnclosure()); }, 1},
      {[](S& s) { s.SupportTopEnclosure = 2147483648u; }, [](const G& g) { return double(g.GetSupportTopEnclosure()); }, 0},
      {[](S& s) { s.BaseSampleType = 1; }, [](const G& g) { return double(g.GetBaseSampleType()); }, 1},
      {[](S& s) { s.BaseSampleType = 2147483648u; }, [](const G& g) { return double(g.GetBaseSampleType()); }, 0},
      {[](S& s) { s.MaxFlowingTime = 4000000000u; }, [](const G& g) { return double(g.GetMaxFlowingTime()); }, 2147483647},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = std::make_shared<MeshScaffoldSupportParams>(*record);
    r->scaffoldParam = std::make_shared<params::support::ScaffoldParam>(*record->scaffoldParam);
    cases[i].set(*r->scaffoldParam);
    EXPECT_NEAR(cases[i].get(MeshSupport(r).generationParams), cases[i].expected, 1e-9) << "case " << i;
  }

  auto zones = std::make_shared<MeshScaffoldSupportParams>(*record);
  zones->scaffoldParam = std::make_shared<params::support::ScaffoldParam>();
  zones->scaffoldParam->widthRatioZones = {{2, 5, 0.5}, {5, 5, 0.7}, {6, 4, 0.9}};
  const auto& kept = MeshSupport(zones).generationParams.widthRatioLengthZones;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].minLength, 2);
  EXPECT_EQ(kept[0].radiusRatio, 0.5);
  EXPECT_EQ(zones->scaffoldParam->widthRatioZones.size(), 3u);
}

}  // namespace

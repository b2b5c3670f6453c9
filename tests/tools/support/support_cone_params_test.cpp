// The cone support and support deletion readers and the copy into the anchor
// and bridge settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "addConeSupportByPointDto.pb.h"
#include "addConeSupportDto.pb.h"
#include "delSupportByIndexsDto.pb.h"
#include "tools/support/ops/cone_support_params.h"

namespace {

using nlohmann::json;

// PackFrom stores the message's type name beside its bytes, so a reader handed the wrong message
// can tell and refuse it.
PreCommon Packed(const google::protobuf::Message& m) {
  PreCommon request;
  request.mutable_params()->PackFrom(m);
  return request;
}

// Gives every scalar field of the message a distinct value (field number + 0.5
// for doubles, the number for counts, odd numbers true).
void FillScalars(google::protobuf::Message& m) {
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    // Reflection's singular setters abort on a repeated field, so lists stay empty.
    if (f->is_repeated()) continue;
    switch (f->cpp_type()) {
      // Halves are exact in binary, so the tests can compare with EXPECT_EQ: field 8 becomes
      // exactly 8.5.
      case google::protobuf::FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&m, f, f->number() + 0.5); break;
      case google::protobuf::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, f->number() % 2 == 1); break;
      // Reflection aborts on a type mismatch, so a scalar that is neither double nor bool has to
      // be uint32 here.
      default: r->SetUInt32(&m, f, static_cast<std::uint32_t>(f->number())); break;
    }
  }
}

// A scalar field of the message as a double.
double FieldValue(const google::protobuf::Message& m, const std::string& name) {
  // The name must match an existing field exactly, capitals included; FindFieldByName returns null
  // otherwise and the switch dereferences the result.
  const auto* f = m.GetDescriptor()->FindFieldByName(name);
  const auto* r = m.GetReflection();
  switch (f->cpp_type()) {
    case google::protobuf::FieldDescriptor::CPPTYPE_DOUBLE: return r->GetDouble(m, f);
    case google::protobuf::FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(m, f) ? 1 : 0;
    // A double holds every 32-bit count exactly, so the conversion loses nothing.
    default: return r->GetUInt32(m, f);
  }
}

TEST(ConeSupportParams, EveryFieldReachesItsRecord) {
  AddConeSupportByPointDto dto;
  FillScalars(dto);
  params::support::ConeSupportByPointParams record;
  ASSERT_TRUE(LoadConeSupportByPointParamsFromProto(record, Packed(dto)));
  EXPECT_EQ(record.voxelSize[2], 8.5);
  EXPECT_EQ(record.resolution[0], 9.5);
  EXPECT_EQ(record.thinkness, 12.5);
  EXPECT_EQ(record.anchorOneSupport, true);  // field 19
  EXPECT_EQ(record.useGPU, false);           // field 84
  // Each anchor and bridge member holds the value of its own field.
#define X(name, recordType, settingsType, settingsDefault) \
  EXPECT_EQ(static_cast<double>(record.anchorParams->name), FieldValue(dto, "anchor" #name)) << #name;
  // For a list entry N, X compares anchorParams->N with the message field "anchor" + N, so an
  // entry added to the list is tested without a change here.
  RESIN_ANCHOR_FIELDS(X)
#undef X
#define X(name, recordType, settingsType, settingsDefault) \
  EXPECT_EQ(static_cast<double>(record.bridgeParams->name), FieldValue(dto, "bridge" #name)) << #name;
  RESIN_BRIDGE_FIELDS(X)
#undef X
  EXPECT_EQ(record.bridgeParams->ZCompensationForSingleZPointRegion, 83.5);
  // The loops take their expected values from the message by name and would still pass if a field
  // were renumbered; these literals pin the numbers themselves. A count carries no half, hence 62
  // for field 62 but 35.5 for the double in field 35.
  EXPECT_EQ(record.bridgeParams->NumberScanningDirections, 62u);
  EXPECT_EQ(record.bridgeParams->AddBaseTruss, false);  // field 34
  EXPECT_EQ(record.bridgeParams->BaseBoundaryOffsetDown, 35.5);

  AddConeSupportDto plain;
  FillScalars(plain);
  params::support::ConeSupportParams cone;
  ASSERT_TRUE(LoadConeSupportParamsFromProto(cone, Packed(plain)));
  // The same member is field 79 in this message and 83 in the by-point one, so the numbers checked
  // above do not carry over.
  EXPECT_EQ(cone.bridgeParams->ZCompensationForSingleZPointRegion, 79.5);
  EXPECT_EQ(cone.anchorParams->ExtraRecoatingPointDistance, 9.5);
  // Each reader refuses the other's message.
  params::support::ConeSupportParams wrong;
  EXPECT_FALSE(LoadConeSupportParamsFromProto(wrong, Packed(dto)));
  // A refused load must leave the settings pointer null.
  EXPECT_FALSE(wrong.anchorParams);
  EXPECT_FALSE(LoadConeSupportByPointParamsFromProto(record, Packed(plain)));
}

TEST(ConeSupportParams, CopyConvertsAndOverwritesDefaults) {
  AddConeSupportDto dto;
  dto.set_anchornosupportoffset(3);
  // The target is an integer, and 2.9 tells truncation (2) from rounding (3).
  dto.set_bridgeslanttrussatmostconnectnum(2.9);
  params::support::ConeSupportParams record;
  ASSERT_TRUE(LoadConeSupportParamsFromProto(record, Packed(dto)));
  auto anchor = std::make_shared<AnchorSettings>();
  auto bridge = std::make_shared<BridgeSettings>();
  // These defaults are checked first because they are not 0 or false; only then do the zeros after
  // the copy prove an overwrite.
  EXPECT_EQ(bridge->GetLongestTruss(), 15.0);
  EXPECT_TRUE(bridge->GetVerticalFirst());
  CopyConeParamsToSettings(record, anchor, bridge);
  EXPECT_EQ(anchor->GetNoSupportOffset(), 3.0);
  EXPECT_EQ(bridge->GetSlantTrussAtMostConnectNum(), 2);
  // Bridge fields left out of the message arrive as 0 or false, not the defaults.
  EXPECT_EQ(bridge->GetLongestTruss(), 0.0);
  EXPECT_FALSE(bridge->GetVerticalFirst());
  EXPECT_EQ(bridge->GetNumberScanningDirections(), 0);
  EXPECT_EQ(anchor->GetSupportWidth(), 0.0);
}

TEST(ConeSupportParams, DeletionPartsAndJsonForms) {
  const auto dir = std::filesystem::temp_directory_path() / ("cone_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  DelSupportByIndexsDto del;
  for (const char* name : {"a", "b", "c"}) {
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the parts are loaded.
    std::ofstream(path) << "x";
    auto* part = del.add_partinfolist();
    part->set_partname(name);
    part->set_infilepath(path);
    part->add_supportindexs(7);
  }
  std::vector<std::shared_ptr<params::PartInfo>> parts;
  ASSERT_TRUE(LoadDelSupportPartsFromProto(parts, Packed(del)));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2]->partName, "c");
  EXPECT_EQ(parts[0]->supportIndexs, std::vector<int32_t>{7});
  // Emptied first, so the check below does not depend on whether the reader clears its output. A
  // message with no parts still counts as a successful load.
  parts.clear();
  EXPECT_TRUE(LoadDelSupportPartsFromProto(parts, Packed(DelSupportByIndexsDto())));
  EXPECT_TRUE(parts.empty());

  params::support::ConeSupportParams cone;
  EXPECT_TRUE(LoadConeSupportParamsFromJson(cone, json{{"voxelSizeX", 1}}));
  EXPECT_TRUE(cone.partInfoList.empty());
  // Unlike the protobuf reader, which fills the settings even from unset fields, the JSON reader
  // leaves the pointer null here, so code using such a record must allow for that.
  EXPECT_FALSE(cone.anchorParams);
  // The extra brace level makes partInfoList an array holding one object.
  EXPECT_TRUE(LoadDelSupportPartsFromJson(
      parts, json{{"partInfoList", {{{"partName", "a"}, {"inFilePath", "a.slm"}, {"supportIndexs", {1, 2}}}}}}));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]->supportIndexs, (std::vector<int32_t>{1, 2}));
  std::filesystem::remove_all(dir);
}

}  // namespace

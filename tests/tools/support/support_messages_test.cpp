// The support tool's four parameter messages: schema shape and the Any
// unpacking rules the intake relies on.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "addConeSupportByPointDto.pb.h"
#include "addConeSupportDto.pb.h"
#include "delSupportByIndexsDto.pb.h"
#include "meshScaffoldSupportDto.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Follows declaration order in the .proto, so comparing the result with Range also requires the
// fields to be declared in ascending number order, without gaps or extras.
std::vector<int> Numbers(const Descriptor* d) {
  std::vector<int> n;
  for (int i = 0; i < d->field_count(); ++i) n.push_back(d->field(i)->number());
  return n;
}

// Both ends are included. The default skip of -1 lies outside the ranges used here, so nothing is
// dropped; Range(1, 80, 5) gives 1 to 4 and 6 to 80, 79 numbers.
std::vector<int> Range(int from, int to, int skip = -1) {
  std::vector<int> n;
  for (int i = from; i <= to; ++i)
    if (i != skip) n.push_back(i);
  return n;
}

TEST(SupportMessages, FieldNumbersAndTypes) {
  const Descriptor* scaffold = MeshScaffoldSupportDto::descriptor();
  EXPECT_EQ(scaffold->full_name(), "MeshScaffoldSupportDto");
  EXPECT_EQ(Numbers(scaffold), Range(1, 69));
  // Deprecated but still declared: the gapless check above needs 13 to stay in the message.
  EXPECT_TRUE(scaffold->FindFieldByNumber(13)->options().deprecated());
  EXPECT_EQ(scaffold->FindFieldByName("meshAreaLayerCount")->type(), FieldDescriptor::TYPE_DOUBLE);
  EXPECT_EQ(scaffold->FindFieldByName("meshAreaConcentricCirclesNum")->type(), FieldDescriptor::TYPE_DOUBLE);
  EXPECT_EQ(scaffold->FindFieldByName("partInfoList")->message_type()->full_name(), "protobuf.pre.common.PartInfo");
  EXPECT_EQ(Numbers(scaffold->FindFieldByName("arcShell")->message_type()), Range(1, 8));
  EXPECT_EQ(Numbers(scaffold->FindFieldByName("holeShell")->message_type()), Range(1, 7));

  const Descriptor* cone = AddConeSupportDto::descriptor();
  const Descriptor* byPoint = AddConeSupportByPointDto::descriptor();
  EXPECT_EQ(cone->field_count(), 79);
  EXPECT_EQ(byPoint->field_count(), 83);
  EXPECT_EQ(Numbers(cone), Range(1, 80, 5));
  EXPECT_EQ(Numbers(byPoint), Range(1, 84, 5));
  // Fields after the inserted resolution block are four numbers higher.
  for (int i = 0; i < cone->field_count(); ++i) {
    const FieldDescriptor* f = cone->field(i);
    const FieldDescriptor* g = byPoint->FindFieldByName(f->name());
    // Fatal, unlike the checks around it, because g is dereferenced right after.
    ASSERT_NE(g, nullptr) << f->name();
    // Numbers up to 8 are shared; from 9 on they shift, so 9 becomes 13 and 80 becomes 84. That
    // leaves 9 to 12 to the by-point message alone.
    EXPECT_EQ(g->number(), f->number() >= 9 ? f->number() + 4 : f->number()) << f->name();
    EXPECT_EQ(g->type(), f->type()) << f->name();
  }
  // The last number of the inserted block.
  EXPECT_EQ(byPoint->FindFieldByName("thinkness")->number(), 12);
  EXPECT_EQ(cone->FindFieldByName("bridgeSlantTrussAtMostConnectNum")->type(), FieldDescriptor::TYPE_DOUBLE);
  EXPECT_EQ(cone->FindFieldByName("anchorNoSupportOffset")->type(), FieldDescriptor::TYPE_UINT32);
  EXPECT_EQ(Numbers(DelSupportByIndexsDto::descriptor()), Range(1, 1));
}

TEST(SupportMessages, AnyUnpackingByTypeUrl) {
  MeshScaffoldSupportDto dto;
  dto.set_voxelsizex(0.05);
  google::protobuf::Any any;
  any.PackFrom(dto);
  MeshScaffoldSupportDto out;
  EXPECT_TRUE(any.UnpackTo(&out));
  EXPECT_DOUBLE_EQ(out.voxelsizex(), 0.05);

  struct Case {
    std::string url;
    bool ok;
  };
  // Unpacking needs a slash directly before the full message name. What precedes the slash may be
  // empty, but a missing slash or an extra letter after it fails.
  for (const Case& c : {Case{"/MeshScaffoldSupportDto", true}, Case{"MeshScaffoldSupportDto", false},
                        Case{"type.googleapis.com/xMeshScaffoldSupportDto", false}, Case{"", false},
                        Case{"type.googleapis.com/AddConeSupportDto", false}}) {
    // Replaces only the URL; the packed bytes stay those of dto, so each outcome depends on the
    // URL alone.
    any.set_type_url(c.url);
    EXPECT_EQ(any.UnpackTo(&out), c.ok) << c.url;
  }
  // A cone request handed to the other cone reader fails its type check.
  AddConeSupportDto cone;
  any.PackFrom(cone);
  AddConeSupportByPointDto byPoint;
  // The default cone message serializes to no bytes, which would parse as any message here, so the
  // refusal can only come from the type name.
  EXPECT_FALSE(any.UnpackTo(&byPoint));
}

TEST(SupportMessages, UnknownAndRepeatedFieldsParse) {
  MeshScaffoldSupportDto dto;
  auto* zone = dto.add_scaffoldsinglepartsupportwidthratiolengthzone();
  zone->set_minlength(2);
  zone = dto.add_scaffoldsinglepartsupportwidthratiolengthzone();
  zone->set_minlength(6);
  std::string bytes = dto.SerializeAsString();
  // Field 99 (varint) is unknown; field 5 of the cone message is unused.
  bytes += std::string("\x98\x06\x01", 3);
  MeshScaffoldSupportDto out;
  ASSERT_TRUE(out.ParseFromString(bytes));
  ASSERT_EQ(out.scaffoldsinglepartsupportwidthratiolengthzone_size(), 2);
  // The second entry keeps its place and value, showing that order survives and the trailing
  // unknown field disturbs nothing.
  EXPECT_EQ(out.scaffoldsinglepartsupportwidthratiolengthzone(1).minlength(), 6);
  AddConeSupportDto cone;
  EXPECT_TRUE(cone.ParseFromString(std::string("\x29", 1) + std::string(8, '\0')));  // field 5, fixed64
  // One tag byte plus eight payload bytes; no known field is set to add to the size.
  EXPECT_EQ(cone.ByteSizeLong(), 9u);  // kept as an unknown field only
}

}  // namespace

// The printability parameter message as the tool receives it: packed in an
// Any, defaults when fields are absent, unknown fields set aside.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "printabilityDto.pb.h"

namespace {

TEST(PrintabilityMessage, OnlyThePartMeansEveryCheckOff) {
  PrintabilityDto sent;
  sent.mutable_partinfo()->set_infilepath("/parts/a.slm");
  google::protobuf::Any any;
  any.PackFrom(sent);
  PrintabilityDto got;
  ASSERT_TRUE(any.UnpackTo(&got));
  EXPECT_TRUE(got.has_partinfo());
  EXPECT_EQ(got.partinfo().infilepath(), "/parts/a.slm");
  EXPECT_FALSE(got.detectoverresolutionswitch() || got.detectsharpedgesswitch() || got.basintrapswitch() ||
               got.sectionalmutationsswitch() || got.supersolidbodyswitch() || got.thicknessswitch());
  EXPECT_EQ(got.thicknessthicknessth(), 0.0);
  EXPECT_EQ(got.supersolidbodystepz(), 0.0);
  // Absent partInfo reads as the default instance.
  EXPECT_EQ(PrintabilityDto().partinfo().infilepath(), "");
}

TEST(PrintabilityMessage, ForeignTypeRejectedAndHighFieldsSetAside) {
  google::protobuf::Any foreign;
  foreign.PackFrom(google::protobuf::Any());
  PrintabilityDto got;
  got.set_thicknessthicknessth(0.5);
  EXPECT_FALSE(foreign.UnpackTo(&got));

  // Field 21 (varint) and 30 (fixed64) after a real field 19: parsed, kept aside.
  std::string wire;
  {
    google::protobuf::io::StringOutputStream raw(&wire);
    google::protobuf::io::CodedOutputStream out(&raw);
    out.WriteTag((19 << 3) | 0);
    out.WriteVarint32(1);
    out.WriteTag((21 << 3) | 0);
    out.WriteVarint32(7);
    out.WriteTag((30 << 3) | 1);
    out.WriteLittleEndian64(42);
  }
  PrintabilityDto parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_TRUE(parsed.thicknessswitch());
  EXPECT_FALSE(parsed.sectionalmutationsswitch());
  EXPECT_EQ(parsed.GetReflection()->GetUnknownFields(parsed).field_count(), 2);
}

}  // namespace

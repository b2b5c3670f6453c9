/*
 * Fills one printability parameter record from a JSON object and from a protobuf message packed
 * inside a request, then checks the values that arrive. The two forms fail differently: the JSON
 * reader throws for a missing or wrongly typed key, while the message reader returns false for a
 * foreign message type and throws when the part file does not exist. Each refused JSON case
 * changes one key of a full object, so the refusal can be traced to that key.
 */
#include "tools/printability/checks/printability_params.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "framework/request_fields.h"
#include "printabilityDto.pb.h"

namespace {

using nlohmann::json;
using params::printability::PrintabilityParams;

json Complete() {
  json p = {{"partInfo", {{"partName", "part"}, {"inFilePath", "/nowhere/part.slm"}}}};
  for (const char* key : {"detectOverResolutionSwitch", "detectSharpEdgesSwitch", "basintrapSwitch",
                          "sectionalMutationsSwitch", "superSolidBodySwitch", "thicknessSwitch"}) {
    p[key] = true;
  }
  for (const char* key : {"detectOverResolutionAngleThPlane", "detectOverResolutionAngleThTilt",
                          "detectOverResolutionPrinterRes", "basintrapFilter", "basintrapResolution",
                          "sectionalMutationDelta", "superSolidBodyAreaTh", "superSolidBodyDelta",
                          "superSolidBodyResolution", "superSolidBodyStepZ", "thicknessThicknessTh"}) {
    p[key] = 0.5;
  }
  p["basintrapStepZ"] = 1;  // an integer is a number too
  // Reading cuts off the fraction, so this must arrive as 45; rounding would give 46.
  p["detectSharpEdgesAngleThresholdForTiltEdge"] = 45.9;
  return p;
}

TEST(PrintabilityParams, JsonForm) {
  PrintabilityParams record;
  params::printability::from_json(record, Complete());
  EXPECT_EQ(record.detectSharpEdgesAngleThresholdForTiltEdge, 45);
  EXPECT_EQ(record.basintrapStepZ, 1.0);
  EXPECT_TRUE(record.superSolidBodySwitch);
  // The JSON form takes the path as plain text, with no need for the file to exist.
  EXPECT_EQ(record.partInfo->inFilePath, "/nowhere/part.slm");

  json flag = Complete();
  // A boolean passes as a number, true giving 1, but not the reverse: the table below has 1
  // refused for a switch.
  flag["detectSharpEdgesAngleThresholdForTiltEdge"] = true;
  params::printability::from_json(record, flag);
  EXPECT_EQ(record.detectSharpEdgesAngleThresholdForTiltEdge, 1);

  struct Case {
    const char* key;
    json value;  // null: the key is removed
  } refused[] = {{"superSolidBodySwitch", nullptr},
                 {"detectSharpEdgesAngleThresholdForTiltEdge", "45"},
                 {"basintrapStepZ", "1"},
                 {"thicknessSwitch", 1},
                 {"partInfo", nullptr}};
  for (const Case& c : refused) {
    json p = Complete();
    if (c.value.is_null()) {
      p.erase(c.key);
    } else {
      p[c.key] = c.value;
    }
    PrintabilityParams r;
    EXPECT_ANY_THROW(params::printability::from_json(r, p)) << c.key;
  }
}

TEST(PrintabilityParams, MessageForm) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("printability_params_" + std::to_string(::getpid()) + ".slm");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // unpacking looks for it.
  std::ofstream(file) << "x";
  PrintabilityDto dto;
  dto.mutable_partinfo()->set_infilepath(file.string());
  // The largest unsigned 32-bit value, 2^32 - 1, wraps to -1 in the signed field.
  dto.set_detectsharpedgesanglethresholdfortiltedge(4294967295u);
  dto.set_basintrapstepz(0.25);
  dto.set_thicknessswitch(true);
  PreCommon request;
  request.mutable_params()->PackFrom(dto);
  PrintabilityParams record;
  ASSERT_TRUE(UnpackPrintabilityParams(record, request));
  EXPECT_EQ(record.detectSharpEdgesAngleThresholdForTiltEdge, -1);
  EXPECT_EQ(record.basintrapStepZ, 0.25);
  EXPECT_TRUE(record.thicknessSwitch);
  EXPECT_FALSE(record.basintrapSwitch);

  // Another message type, and a part whose file is missing.
  PreCommon other;
  other.mutable_params()->PackFrom(request);
  EXPECT_FALSE(UnpackPrintabilityParams(record, other));
  dto.mutable_partinfo()->set_infilepath("/nowhere/part.slm");  // refused naming the field
  // Packing stores a serialized copy, so the changed path reaches the request only by packing
  // again.
  request.mutable_params()->PackFrom(dto);
  EXPECT_THROW(UnpackPrintabilityParams(record, request), intake::FieldError);
  std::filesystem::remove(file);
}

}  // namespace

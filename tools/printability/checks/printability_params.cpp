/*
 * Fills one PrintabilityParams record from either of two request forms: a JSON object whose keys
 * match the field names, or a PrintabilityDto packed in a PreCommon message. The JSON route
 * reports trouble by exceptions, while the protobuf route logs a failed unpack and returns false.
 * Both fetch the part first and then copy switches and numbers without range checks. Nothing ties
 * the two lists of assignments together, so a new parameter has to be added to both.
 */
#include "tools/printability/checks/printability_params.h"

#include <cmath>
#include <string>

#include "framework/tool_logger.h"
#include "printabilityDto.pb.h"
#include "tools/model_ops/files/request_json.h"

namespace params::printability {
namespace {

using model_ops::MemberOrNull;

bool Boolean(const nlohmann::json& object, const char* key) { return model_ops::MemberBoolean(object, key); }
double Number(const nlohmann::json& object, const char* key) { return model_ops::MemberNumber(object, key); }
int32_t Int32(const nlohmann::json& object, const char* key) { return model_ops::MemberInt32(object, key); }

}  // namespace

// The JSON library finds this function by argument-dependent lookup when a json value is converted
// to PrintabilityParams, so its name, signature and namespace have to stay with the record type.
void from_json(PrintabilityParams& record, const nlohmann::json& params) {
  // Read first: if this throws, the assignment never happens and the record is still as the caller
  // passed it.
  record.partInfo = ReadPartJson(params, "partInfo");
  record.detectOverResolutionSwitch = Boolean(params, "detectOverResolutionSwitch");
  record.detectSharpEdgesSwitch = Boolean(params, "detectSharpEdgesSwitch");
  record.basintrapSwitch = Boolean(params, "basintrapSwitch");
  record.sectionalMutationsSwitch = Boolean(params, "sectionalMutationsSwitch");
  record.superSolidBodySwitch = Boolean(params, "superSolidBodySwitch");
  record.thicknessSwitch = Boolean(params, "thicknessSwitch");
  // Thresholds are read whatever the switches above say, so a request that turns a check off must
  // still carry that check's numbers.
  record.detectOverResolutionAngleThPlane = Number(params, "detectOverResolutionAngleThPlane");
  record.detectOverResolutionAngleThTilt = Number(params, "detectOverResolutionAngleThTilt");
  record.detectOverResolutionPrinterRes = Number(params, "detectOverResolutionPrinterRes");
  record.detectSharpEdgesAngleThresholdForTiltEdge = Int32(params, "detectSharpEdgesAngleThresholdForTiltEdge");
  record.basintrapFilter = Number(params, "basintrapFilter");
  record.basintrapResolution = Number(params, "basintrapResolution");
  record.basintrapStepZ = Number(params, "basintrapStepZ");
  record.sectionalMutationDelta = Number(params, "sectionalMutationDelta");
  record.superSolidBodyAreaTh = Number(params, "superSolidBodyAreaTh");
  record.superSolidBodyDelta = Number(params, "superSolidBodyDelta");
  record.superSolidBodyResolution = Number(params, "superSolidBodyResolution");
  record.superSolidBodyStepZ = Number(params, "superSolidBodyStepZ");
  record.thicknessThicknessTh = Number(params, "thicknessThicknessTh");
}

}  // namespace params::printability

bool UnpackPrintabilityParams(params::printability::PrintabilityParams& record, const PreCommon& request) {
  PrintabilityDto message;
  // UnpackTo compares the type name held in params with PrintabilityDto before it parses the
  // bytes. The record is first written after this test, so a failed unpack leaves it untouched.
  if (!request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model convert params message.");
    return false;
  }
  record.partInfo = ReadPartMessage(message.partinfo(), "partInfo");
  // Presence is not asked for, so an omitted threshold and one sent as its default value end up
  // the same; the JSON route would throw on the omission.
  record.detectOverResolutionAngleThPlane = message.detectoverresolutionanglethplane();
  record.detectOverResolutionAngleThTilt = message.detectoverresolutionanglethtilt();
  record.detectOverResolutionPrinterRes = message.detectoverresolutionprinterres();
  record.detectOverResolutionSwitch = message.detectoverresolutionswitch();
  // Unsigned in the message, signed in the record: the bits are kept.
  record.detectSharpEdgesAngleThresholdForTiltEdge =
      static_cast<int32_t>(message.detectsharpedgesanglethresholdfortiltedge());
  record.detectSharpEdgesSwitch = message.detectsharpedgesswitch();
  record.basintrapFilter = message.basintrapfilter();
  record.basintrapResolution = message.basintrapresolution();
  record.basintrapStepZ = message.basintrapstepz();
  record.basintrapSwitch = message.basintrapswitch();
  record.sectionalMutationDelta = message.sectionalmutationdelta();
  record.sectionalMutationsSwitch = message.sectionalmutationsswitch();
  record.superSolidBodyAreaTh = message.supersolidbodyareath();
  record.superSolidBodyDelta = message.supersolidbodydelta();
  record.superSolidBodyResolution = message.supersolidbodyresolution();
  record.superSolidBodyStepZ = message.supersolidbodystepz();
  record.superSolidBodySwitch = message.supersolidbodyswitch();
  record.thicknessSwitch = message.thicknessswitch();
  record.thicknessThicknessTh = message.thicknessthicknessth();
  return true;
}

/*
 * Fills one StraightenParams record from a JSON object or from a packed protobuf message. Both
 * readers write straight into the caller's record, field by field, so a throw midway leaves the
 * earlier fields set. Only the protobuf reader can change bParseSegment.
 */
#include "tools/straighten/straighten_params.h"

#include "framework/json_number.h"
#include "framework/tool_logger.h"
#include "straightenDto.pb.h"
#include "framework/request_fields.h"

namespace params::Straighten {

// The JSON library finds this function by argument-dependent lookup, so it must stay in the
// namespace of StraightenParams.
void from_json(const nlohmann::json& value, StraightenParams& record) {
  record.part = ReadPartJson(value, "partInfo");
  using intake::Get;
  record.generateFile = Get<bool>(value, "generateFile");
  record.transformMatAtServer = Get<bool>(value, "transformMatAtServer");
  record.rotationX = Get<std::uint32_t>(value, "rotationX");
  record.rotationY = Get<std::uint32_t>(value, "rotationY");
  record.precisionXY = Get<double>(value, "precisionXY");
  record.platformX = Get<double>(value, "platformX");
  record.platformY = Get<double>(value, "platformY");
  record.platformZ = Get<double>(value, "platformZ");
  record.modelPostrue = Get<std::uint32_t>(value, "modelPostrue");
}

}  // namespace params::Straighten

bool UnpackStraightenParams(params::Straighten::StraightenParams& record, const PreCommon& request) {
  StraightenDto message;
  if (!request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model place params message.");
    return false;
  }
  record.part = ReadPartMessage(message.partinfo(), "partInfo");
  // Testing for presence lets an absent field keep the record's value, true by default; only an
  // explicit false turns it off.
  if (message.has_bparsesegment()) record.bParseSegment = message.bparsesegment();
  record.generateFile = message.generatefile();
  record.transformMatAtServer = message.transformmatatserver();
  record.rotationX = message.rotationx();
  record.rotationY = message.rotationy();
  // The labels follow the message's names: platformSizeX here is platformX in the JSON form.
  record.precisionXY = intake::RequireFinite("precisionXY", message.precisionxy());
  record.platformX = intake::RequireFinite("platformSizeX", message.platformsizex());
  record.platformY = intake::RequireFinite("platformSizeY", message.platformsizey());
  record.platformZ = intake::RequireFinite("platformSizeZ", message.platformsizez());
  record.modelPostrue = message.modelpostrue();
  return true;
}

/*
 * Fills the place record from either intake form, a packed protobuf message or a JSON object,
 * copying value by value without a range check. A field added to the record needs a line in both
 * loaders, or it keeps its default in one of the two forms.
 */
#include "tools/place/place_params.h"

#include <string>

#include "framework/request_fields.h"
#include "framework/tool_logger.h"
#include "placeModelDto.pb.h"

bool LoadPlaceParamsFromProto(params::ModelPlace::ModelPlaceParams& record, const PreCommon& request) {
  PlaceModelDto message;
  if (!request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model place params message.");
    return false;
  }
  record.partInfoList = ReadPartMessages(message.partinfolist(), "partInfoList");
  record.platformSizeX = message.platformsizex();
  record.platformSizeY = message.platformsizey();
  record.platformSizeZ = message.platformsizez();
  record.edgeDistance = message.edgedistance();
  record.generateFile = message.generatefile();
  record.partSpacing = message.partspacing();
  record.resolution = message.resolution();
  record.suspensionHeight = message.suspensionheight();
  record.zRotation = message.zrotation();
  record.enableQuickMode = message.enablequickmode();
  return true;
}

bool LoadPlaceParamsFromJson(params::ModelPlace::ModelPlaceParams& record, const nlohmann::json& params) {
  using intake::Get;
  // Present but null or {} lists no parts.
  const nlohmann::json* given = intake::Find(params, "partInfoList");
  // Find yields null for an absent member; Required is then called for the error it throws, so an
  // absent list is refused while a null one goes on.
  const nlohmann::json& parts = given != nullptr ? *given : intake::Required(params, "partInfoList");
  // Null and {} never reach ReadPartListJson: the record's list stays as it came in, which is
  // empty for a fresh record.
  if (!parts.is_null() && !(parts.is_object() && parts.empty())) {
    record.partInfoList = ReadPartListJson(params, "partInfoList");
  }
  record.platformSizeX = Get<double>(params, "platformSizeX");
  record.platformSizeY = Get<double>(params, "platformSizeY");
  record.platformSizeZ = Get<double>(params, "platformSizeZ");
  record.edgeDistance = Get<double>(params, "edgeDistance");
  record.generateFile = Get<bool>(params, "generateFile");
  record.partSpacing = Get<double>(params, "partSpacing");
  record.resolution = Get<double>(params, "resolution");
  record.suspensionHeight = Get<double>(params, "suspensionHeight");
  record.zRotation = Get<bool>(params, "zRotation");
  record.enableQuickMode = Get<bool>(params, "enableQuickMode");
  return true;
}

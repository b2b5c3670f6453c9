#include "tools/place/place_params.h"

#include <string>

#include "framework/tool_logger.h"
#include "placeModelDto.pb.h"

bool LoadPlaceParamsFromProto(params::ModelPlace::ModelPlaceParams& record, const PreCommon& request) {
  PlaceModelDto message;
  if (!request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model place params message.");
    return false;
  }
  RequirePartCount(message.partinfolist().size());
  for (const auto& part : message.partinfolist()) {
    auto info = std::make_shared<params::PartInfo>();
    if (!ConvertPartInfo(*info, part)) return false;
    record.partInfoList.push_back(std::move(info));
  }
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

namespace {

// A JSON number (integer, unsigned or floating); anything else, booleans and
// null included, raises the library's type error.
double Number(const nlohmann::json& params, const char* key) {
  const auto it = params.find(key);
  const nlohmann::json value = it == params.end() ? nlohmann::json() : *it;
  if (!value.is_number())
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
  return value.get<double>();
}

bool Boolean(const nlohmann::json& params, const char* key) {
  const auto it = params.find(key);
  const nlohmann::json value = it == params.end() ? nlohmann::json() : *it;
  return value.get<bool>();
}

}  // namespace

bool LoadPlaceParamsFromJson(params::ModelPlace::ModelPlaceParams& record, const nlohmann::json& params) {
  const nlohmann::json& parts = params.at("partInfoList");
  if (!parts.is_null() && !(parts.is_object() && parts.empty())) {
    if (!parts.is_array())
      throw nlohmann::json::type_error::create(
          305, std::string("cannot use operator[] with a numeric argument with ") + parts.type_name(), &parts);
    RequirePartCount(parts.size());
    for (const nlohmann::json& part : parts) {
      auto info = std::make_shared<params::PartInfo>();
      params::from_json(*info, part);
      record.partInfoList.push_back(std::move(info));
    }
  }
  record.platformSizeX = Number(params, "platformSizeX");
  record.platformSizeY = Number(params, "platformSizeY");
  record.platformSizeZ = Number(params, "platformSizeZ");
  record.edgeDistance = Number(params, "edgeDistance");
  record.generateFile = Boolean(params, "generateFile");
  record.partSpacing = Number(params, "partSpacing");
  record.resolution = Number(params, "resolution");
  record.suspensionHeight = Number(params, "suspensionHeight");
  record.zRotation = Boolean(params, "zRotation");
  record.enableQuickMode = Boolean(params, "enableQuickMode");
  return true;
}

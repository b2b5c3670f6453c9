#include "tools/convert/convert_params.h"

#include "framework/common_param.h"
#include "framework/json_number.h"
#include "framework/tool_logger.h"
#include "modelConvertDto.pb.h"

namespace {

// Only modes 1 and 2 exist; another is a refused request, found before
// anything is read or written.
void RequireKnownMode(uint32_t mode) {
  if (mode != 1 && mode != 2) throw UnsafeRequestError();
}

}  // namespace

bool ConvertDtoUnpack(params::convert::ConvertParams& record, const PreCommon& request) {
  ModelConvertDto message;
  if (!request.has_params() || !request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model convert params message.");
    return false;
  }
  record.partInfo = std::make_shared<params::PartInfo>();
  if (!ConvertPartInfo(*record.partInfo, message.partinfo())) return false;
  record.centerAsOrigin = message.centerasorigin();
  record.generateHull = message.generatehull();
  record.needDetection = message.needdetection();
  record.convertMode = message.convertmode();
  record.compressLevel = message.compresslevel();
  record.outputStl = message.outputstl();
  record.posQuantizationBits = message.posquantizationbits();
  RequireKnownMode(record.convertMode);
  return true;
}

bool ConvertDtoFromJson(params::convert::ConvertParams& record, const nlohmann::json& params) {
  record.partInfo = std::make_shared<params::PartInfo>();
  params::from_json(*record.partInfo, params.at("partInfo"));
  record.centerAsOrigin = params.at("centerAsOrigin").get<bool>();
  record.generateHull = params.at("generateHull").get<bool>();
  if (params.is_object() && params.contains("removeDuplication")) {
    record.removeDuplication = params.at("removeDuplication").get<bool>();
  }
  record.needDetection = params.at("needDetection").get<bool>();
  record.convertMode = json_number::Get<uint32_t>(params.at("convertMode"));
  record.compressLevel = json_number::Get<uint32_t>(params.at("compressLevel"));
  record.outputStl = json_number::Get<uint32_t>(params.at("outputStl"));
  record.posQuantizationBits = json_number::Get<uint32_t>(params.at("posQuantizationBits"));
  RequireKnownMode(record.convertMode);
  return true;
}

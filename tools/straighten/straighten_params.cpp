#include "tools/straighten/straighten_params.h"

#include "framework/json_number.h"
#include "framework/tool_logger.h"
#include "straightenDto.pb.h"
#include "tools/shared/request_json.h"

namespace params::Straighten {

void from_json(const nlohmann::json& value, StraightenParams& record) {
  record.part = std::make_shared<params::PartInfo>();
  params::from_json(*record.part, value.at("partInfo"));
  const auto member = [&](const char* key) -> const nlohmann::json& { return model_ops::MemberOrNull(value, key); };
  record.generateFile = member("generateFile").get<bool>();
  record.transformMatAtServer = member("transformMatAtServer").get<bool>();
  record.rotationX = json_number::Get<std::uint32_t>(member("rotationX"));
  record.rotationY = json_number::Get<std::uint32_t>(member("rotationY"));
  record.precisionXY = json_number::Get<double>(member("precisionXY"));
  record.platformX = json_number::Get<double>(member("platformX"));
  record.platformY = json_number::Get<double>(member("platformY"));
  record.platformZ = json_number::Get<double>(member("platformZ"));
  record.modelPostrue = json_number::Get<std::uint32_t>(member("modelPostrue"));
}

}  // namespace params::Straighten

bool UnpackStraightenParams(params::Straighten::StraightenParams& record, const PreCommon& request) {
  StraightenDto message;
  if (!request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model place params message.");
    return false;
  }
  record.part = std::make_shared<params::PartInfo>();
  if (!ConvertPartInfo(*record.part, message.partinfo())) return false;
  if (message.has_bparsesegment()) record.bParseSegment = message.bparsesegment();
  record.generateFile = message.generatefile();
  record.transformMatAtServer = message.transformmatatserver();
  record.rotationX = message.rotationx();
  record.rotationY = message.rotationy();
  record.precisionXY = message.precisionxy();
  record.platformX = message.platformsizex();
  record.platformY = message.platformsizey();
  record.platformZ = message.platformsizez();
  record.modelPostrue = message.modelpostrue();
  return true;
}

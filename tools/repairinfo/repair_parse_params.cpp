#include "tools/repairinfo/repair_parse_params.h"

#include "repairParseDto.pb.h"
#include "tools/shared/request_json.h"

using model_ops::MemberOrNull;

bool RepairParseDtoUnpack(params::repair::RepairParseParams& record, const PreCommon& request) {
  RepairParseDto message;
  if (!request.params().UnpackTo(&message)) return false;
  record.partInfo = std::make_shared<params::PartInfo>();
  if (!ConvertPartInfo(*record.partInfo, message.partinfo())) return false;
  record.fastParse = message.fastparse();
  if (message.has_checkselfintersectshell()) record.checkSelfIntersectShell = message.checkselfintersectshell();
  if (message.has_checkintersectionship()) record.checkIntersectionShip = message.checkintersectionship();
  return true;
}

bool RepairParseDtoFromJson(params::repair::RepairParseParams& record, const nlohmann::json& params) {
  record.partInfo = std::make_shared<params::PartInfo>();
  params::from_json(*record.partInfo, MemberOrNull(params, "partInfo"));
  record.fastParse = MemberOrNull(params, "fastParse").get<bool>();
  record.checkSelfIntersectShell = MemberOrNull(params, "checkSelfIntersectShell").get<bool>();
  record.checkIntersectionShip = MemberOrNull(params, "checkIntersectionShip").get<bool>();
  return true;
}

/*
 * Fills a RepairParseParams record from a protobuf message or from a JSON object, the two intake
 * hooks that the tool's main passes to RunTool.
 */
#include "tools/repairinfo/repair_parse_params.h"

#include "repairParseDto.pb.h"
#include "framework/request_fields.h"

bool RepairParseDtoUnpack(params::repair::RepairParseParams& record, const PreCommon& request) {
  RepairParseDto message;
  if (!request.params().UnpackTo(&message)) return false;
  record.partInfo = ReadPartMessage(message.partinfo(), "partInfo");
  record.fastParse = message.fastparse();
  // The presence test keeps the record's own value when the sender left the flag out; fastParse is
  // copied without such a test.
  if (message.has_checkselfintersectshell()) record.checkSelfIntersectShell = message.checkselfintersectshell();
  if (message.has_checkintersectionship()) record.checkIntersectionShip = message.checkintersectionship();
  return true;
}

bool RepairParseDtoFromJson(params::repair::RepairParseParams& record, const nlohmann::json& params) {
  record.partInfo = ReadPartJson(params, "partInfo");
  record.fastParse = intake::Get<bool>(params, "fastParse");
  record.checkSelfIntersectShell = intake::Get<bool>(params, "checkSelfIntersectShell");
  record.checkIntersectionShip = intake::Get<bool>(params, "checkIntersectionShip");
  // Bad input leaves by exception, so true is the only return value.
  return true;
}

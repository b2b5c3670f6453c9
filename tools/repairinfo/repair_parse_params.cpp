#include "tools/repairinfo/repair_parse_params.h"

#include "repairParseDto.pb.h"

namespace {

const nlohmann::json& Member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null_value;
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(
        305, std::string("cannot use operator[] with a string argument with ") + object.type_name(), &object);
  }
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace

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
  params::from_json(*record.partInfo, Member(params, "partInfo"));
  record.fastParse = Member(params, "fastParse").get<bool>();
  record.checkSelfIntersectShell = Member(params, "checkSelfIntersectShell").get<bool>();
  record.checkIntersectionShip = Member(params, "checkIntersectionShip").get<bool>();
  return true;
}

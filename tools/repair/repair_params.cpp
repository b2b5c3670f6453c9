/*
 * Fills a RepairParams record from one of two request forms: from_json reads a JSON object and
 * LoadRepairParamsFromProto unpacks a protobuf message. Both set the same eleven fields, so a new
 * field has to be added to each of them, or one request form would silently keep the struct's
 * default.
 */
#include "tools/repair/repair_params.h"

#include <cmath>
#include <string>

#include "repairDto.pb.h"
#include "tools/model_ops/files/request_json.h"

namespace params::repair {
namespace {

using model_ops::MemberOrNull;

bool Boolean(const nlohmann::json& object, const char* key) { return model_ops::MemberBoolean(object, key); }
double Number(const nlohmann::json& object, const char* key) { return model_ops::MemberNumber(object, key); }
int32_t Int32(const nlohmann::json& object, const char* key) { return model_ops::MemberInt32(object, key); }

}  // namespace

// Kept in the namespace of RepairParams because the JSON library finds from_json by
// argument-dependent lookup. Fields are stored in order, so a throw partway leaves the earlier
// ones already set.
void from_json(RepairParams& record, const nlohmann::json& params) {
  record.partInfo = ReadPartJson(params, "partInfo");
  record.fixHoles = Boolean(params, "fixHoles");
  record.removeIntersectShells = Boolean(params, "removeIntersectShells");
  record.removeNoiseShells = Boolean(params, "removeNoiseShells");
  record.removeSmallShells = Boolean(params, "removeSmallShells");
  record.reorientNormal = Boolean(params, "reorientNormal");
  record.repairNonConnected = Boolean(params, "repairNonConnected");
  record.repairSmoothing = Boolean(params, "repairSmoothing");
  record.smoothingTime = Number(params, "smoothingTime");
  record.smoothingNbIterations = Int32(params, "smoothingNbIterations");
  record.nonConnectedFacesThreshold = Int32(params, "nonConnectedFacesThreshold");
}

}  // namespace params::repair

bool LoadRepairParamsFromProto(params::repair::RepairParams& record, const PreCommon& request) {
  RepairDto message;
  // Unpacking goes into a local message first, so a params payload of another type returns false
  // with the record untouched.
  if (!request.params().UnpackTo(&message)) return false;
  record.partInfo = ReadPartMessage(message.partinfo(), "partInfo");
  record.fixHoles = message.fixholes();
  record.removeIntersectShells = message.removeintersectshells();
  record.removeNoiseShells = message.removenoiseshells();
  record.removeSmallShells = message.removesmallshells();
  record.reorientNormal = message.reorientnormal();
  record.repairNonConnected = message.repairnonconnected();
  record.repairSmoothing = message.repairsmoothing();
  record.smoothingTime = message.smoothingtime();
  record.smoothingNbIterations = static_cast<int32_t>(message.smoothingnbiterations());
  record.nonConnectedFacesThreshold = static_cast<int32_t>(message.nonconnectedfacesthreshold());
  return true;
}

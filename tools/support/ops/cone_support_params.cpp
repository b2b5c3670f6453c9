/*
 * Reads cone support and support deletion requests into their records and copies the cone values
 * on to the anchor and bridge settings. The X-macro field tables drive both steps: the protobuf
 * path looks fields up by names built from the tables, and the same rows later name the setters.
 * The JSON path reads parts alone and leaves anchorParams and bridgeParams as they were, so
 * CopyConeParamsToSettings needs a record filled from protobuf.
 */
#include "tools/support/ops/cone_support_params.h"

#include <stdexcept>
#include <string>
#include <type_traits>

#include <google/protobuf/descriptor.h>

#include "addConeSupportByPointDto.pb.h"
#include "addConeSupportDto.pb.h"
#include "delSupportByIndexsDto.pb.h"
#include "framework/request_fields.h"

namespace {

using nlohmann::json;

// The type of `out` picks the reflection getter, and whatever is neither double nor bool is read
// as uint32. It must match the field's type in the message, because protobuf reflection aborts the
// process on a mismatch.
template <typename T>
void ReadField(const google::protobuf::Message& message, const std::string& name, T& out) {
  const auto* field = message.GetDescriptor()->FindFieldByName(name);
  // A table row whose name is not in the message still compiles; it shows up only here, at run
  // time.
  if (field == nullptr) throw std::logic_error("no message field " + name);
  const auto* reflection = message.GetReflection();
  if constexpr (std::is_same_v<T, double>) {
    out = reflection->GetDouble(message, field);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = reflection->GetBool(message, field);
  } else {
    out = reflection->GetUInt32(message, field);
  }
}

template <typename Message>
bool ReadParts(const Message& message, std::vector<std::shared_ptr<params::PartInfo>>& parts) {
  // The count is checked before the first part is converted, so a rejected list adds nothing to
  // `parts`.
  RequirePartCount(message.partinfolist().size());
  for (const auto& part : message.partinfolist()) {
    auto info = std::make_shared<params::PartInfo>();
    if (!ConvertPartInfo(*info, part)) return false;
    parts.push_back(info);
  }
  return true;
}

// The fields every cone message shares, into either cone record.
template <typename Record>
void ReadConeFields(const google::protobuf::Message& message, Record& record) {
  ReadField(message, "useGPU", record.useGPU);
  ReadField(message, "anchorOneSupport", record.anchorOneSupport);
  ReadField(message, "platformSizeX", record.platformSize[0]);
  ReadField(message, "platformSizeY", record.platformSize[1]);
  ReadField(message, "platformSizeZ", record.platformSize[2]);
  ReadField(message, "voxelSizeX", record.voxelSize[0]);
  ReadField(message, "voxelSizeY", record.voxelSize[1]);
  ReadField(message, "voxelSizeZ", record.voxelSize[2]);
  // New objects replace those of an earlier read, so no old values remain.
  record.anchorParams = std::make_shared<params::support::AnchorParams>();
// The SupportWidth row, for example, reads the message field "anchorSupportWidth" into
// anchorParams->SupportWidth.
#define X(name, recordType, settingsType, settingsDefault) ReadField(message, "anchor" #name, record.anchorParams->name);
  RESIN_ANCHOR_FIELDS(X)
#undef X
  record.bridgeParams = std::make_shared<params::support::BridgeParams>();
#define X(name, recordType, settingsType, settingsDefault) ReadField(message, "bridge" #name, record.bridgeParams->name);
  RESIN_BRIDGE_FIELDS(X)
#undef X
}

bool ReadJsonParts(const json& params, std::vector<std::shared_ptr<params::PartInfo>>& parts) {
  // Params that are no object, like a missing or null list, count as an empty request and leave
  // `parts` unchanged.
  if (!params.is_object()) return true;
  const json* it = intake::Find(params, "partInfoList");
  if (it == nullptr || it->is_null()) return true;
  // size() is 1 for a string or number, so such a value is not taken as empty; the numeric index
  // below throws for it.
  RequirePartCount(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    intake::FieldScope scope("partInfoList", i);
    auto info = std::make_shared<params::PartInfo>();
    params::from_json(*info, (*it)[i]);
    parts.push_back(info);
  }
  return true;
}

}  // namespace

bool LoadConeSupportParamsFromProto(params::support::ConeSupportParams& record, const PreCommon& request) {
  AddConeSupportDto message;
  if (!request.params().UnpackTo(&message)) return false;
  // Parts come before the other fields, so a failed part returns with the anchor and bridge
  // records not yet created.
  if (!ReadParts(message, record.partInfoList)) return false;
  ReadConeFields(message, record);
  return true;
}

bool LoadConeSupportByPointParamsFromProto(params::support::ConeSupportByPointParams& record,
                                           const PreCommon& request) {
  AddConeSupportByPointDto message;
  if (!request.params().UnpackTo(&message)) return false;
  if (!ReadParts(message, record.partInfoList)) return false;
  ReadConeFields(message, record);
  // These have no counterpart in ConeSupportParams, so they are read here and not in the shared
  // ReadConeFields.
  record.resolution = {message.resolutionx(), message.resolutiony(), message.resolutionz()};
  record.thinkness = message.thinkness();
  return true;
}

bool LoadDelSupportPartsFromProto(std::vector<std::shared_ptr<params::PartInfo>>& parts, const PreCommon& request) {
  DelSupportByIndexsDto message;
  if (!request.params().UnpackTo(&message)) return false;
  return ReadParts(message, parts);
}

bool LoadConeSupportParamsFromJson(params::support::ConeSupportParams& record, const json& params) {
  return ReadJsonParts(params, record.partInfoList);
}

bool LoadConeSupportByPointParamsFromJson(params::support::ConeSupportByPointParams& record, const json& params) {
  return ReadJsonParts(params, record.partInfoList);
}

bool LoadDelSupportPartsFromJson(std::vector<std::shared_ptr<params::PartInfo>>& parts, const json& params) {
  return ReadJsonParts(params, parts);
}

void CopyConeParamsToSettings(const params::support::ConeSupportParams& record,
                              const std::shared_ptr<AnchorSettings>& anchor,
                              const std::shared_ptr<BridgeSettings>& bridge) {
  const auto& a = *record.anchorParams;
  const auto& b = *record.bridgeParams;
// Every row is written, so no settings default survives: a record value of 0 for SupportWidth
// replaces 2.0. A double bound for an int setting must fit int; 3.9 becomes 3.
#define X(name, recordType, settingsType, settingsDefault) anchor->Set##name(static_cast<settingsType>(a.name));
  RESIN_ANCHOR_FIELDS(X)
#undef X
#define X(name, recordType, settingsType, settingsDefault) bridge->Set##name(static_cast<settingsType>(b.name));
  RESIN_BRIDGE_FIELDS(X)
#undef X
}

#include "tools/group/group_params.h"

#include <iostream>

#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "modelGroup.pb.h"

bool GroupDtoUnpack(params::group::GroupParams& record, const PreCommon& request) {
  ModelGroupDto message;
  if (!request.has_params() || !request.params().UnpackTo(&message)) {
    // The text names the convert message: hosts match on it as it stands.
    const char* text = "Failed to unpack model convert params message.";
    std::cerr << text << std::endl;
    vx_logger::LogError(text);
    return false;
  }
  record.isGroup = message.isgroup();
  record.outputPartPath = message.outputpartpath();
  RequirePartCount(message.partinfolist().size());
  for (const auto& part : message.partinfolist()) {
    auto info = std::make_shared<params::PartInfo>();
    if (!ConvertPartInfo(*info, part)) {
      std::cerr << "Failed to get part info params." << std::endl;
      return false;
    }
    record.partInfoList.push_back(std::move(info));
  }
  for (const auto& directory : message.ungrouplists()) {
    std::string converted;
    if (!get_locale_file(directory, converted)) return false;
    record.ungroupLists.push_back(converted);
  }
  return true;
}

bool GroupDtoFromJson(params::group::GroupParams& record, const nlohmann::json& params) {
  const nlohmann::json& parts = params.at("partInfoList");
  const nlohmann::json ungroup = params.is_object() && params.contains("ungroupFileList")
                                     ? params["ungroupFileList"]
                                     : nlohmann::json();
  record.isGroup = params.at("isGroup").get<bool>();
  record.outputPartPath = params.at("outputPartPath").get<std::string>();
  RequirePartCount(parts.size());
  for (const auto& part : parts) {
    auto info = std::make_shared<params::PartInfo>();
    params::from_json(*info, part);
    record.partInfoList.push_back(std::move(info));
  }
  if (!ungroup.is_null()) {
    if (!ungroup.is_array()) throw nlohmann::json::type_error::create(302, "ungroupFileList must be an array", &ungroup);
    for (const auto& directory : ungroup) record.ungroupLists.push_back(directory.get<std::string>());
  }
  return true;
}

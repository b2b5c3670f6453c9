#pragma once
// Parameters of the group tool and their two readers.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::group {

struct GroupParams {
  bool isGroup = false;
  std::string outputPartPath;             // group: directory of the group model
  std::vector<std::string> ungroupLists;  // ungroup: one output directory per part
  std::vector<std::shared_ptr<params::PartInfo>> partInfoList;
};

}  // namespace params::group

// "--p": unpacks ModelGroupDto. False for a missing or foreign message, a part
// that cannot be converted (its file must exist) or an ungroup directory that
// does not exist.
bool GroupDtoUnpack(params::group::GroupParams& record, const PreCommon& request);
// "--args": "partInfoList" and "isGroup" required, "ungroupFileList" optional
// (fills ungroupLists, unchecked), "outputPartPath" a string. Errors are the
// JSON library's exceptions.
bool GroupDtoFromJson(params::group::GroupParams& record, const nlohmann::json& params);

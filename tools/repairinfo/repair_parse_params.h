#pragma once
// Parameters of the repairinfo tool and their two intake forms.

#include <memory>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::repair {

struct RepairParseParams {
  bool fastParse = false;
  bool checkSelfIntersectShell = false;
  bool checkIntersectionShip = false;
  std::shared_ptr<params::PartInfo> partInfo;  // only inFilePath is used
};

}  // namespace params::repair

// "--p": unpacks the RepairParseDto in PreCommon.params; false when it is
// missing, of another type, or when its part cannot be converted. Absent
// optional flags stay false.
bool RepairParseDtoUnpack(params::repair::RepairParseParams& record, const PreCommon& request);
// "--args": every key required; a missing or non-boolean flag throws the JSON
// library's type error.
bool RepairParseDtoFromJson(params::repair::RepairParseParams& record, const nlohmann::json& params);

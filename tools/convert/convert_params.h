#pragma once
// Parameters of the convert tool and their two intake forms.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::convert {

struct ConvertParams {
  bool centerAsOrigin = false;
  bool generateHull = false;       // stored; the hull is always written
  bool removeDuplication = true;   // only the JSON form sets it
  bool needDetection = false;      // stored, no effect
  uint32_t convertMode = 0;        // 1: to "slm"; 2: "slm" to STL
  uint32_t compressLevel = 0;      // stored; the level is always 6
  uint32_t outputStl = 0;          // stored; no STL companion is written
  uint32_t posQuantizationBits = 0;  // stored; always 22 bits
  std::shared_ptr<params::PartInfo> partInfo;
};

}  // namespace params::convert

// "--p": unpacks the ModelConvertDto in PreCommon.params; false when it is
// missing, of another type, or when the part's input file does not exist.
bool ConvertDtoUnpack(params::convert::ConvertParams& record, const PreCommon& request);
// "--args": fills the record from the "params" object; a missing or mistyped
// member throws the JSON library's errors ("removeDuplication" is optional).
bool ConvertDtoFromJson(params::convert::ConvertParams& record, const nlohmann::json& params);

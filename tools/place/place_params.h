#pragma once
// Parameters of the place tool and their two intake forms.

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::ModelPlace {

struct ModelPlaceParams {
  double platformSizeX = 0;
  double platformSizeY = 0;
  double platformSizeZ = 0;
  double edgeDistance = 0;
  bool generateFile = false;  // read, no effect: the tool writes no files
  double partSpacing = 0;
  double resolution = 0;  // read, no effect: the grid keeps its 0.5 mm cell
  double suspensionHeight = 0;  // read, no effect
  bool zRotation = false;
  bool enableQuickMode = false;
  std::vector<std::shared_ptr<params::PartInfo>> partInfoList;
};

}  // namespace params::ModelPlace

// "--p": unpacks the PlaceModelDto in PreCommon.params; false when it is
// missing, of another type, or a part is refused by ConvertPartInfo.
bool LoadPlaceParamsFromProto(params::ModelPlace::ModelPlaceParams& record, const PreCommon& request);
// "--args": fills the record from the "params" object; a missing or mistyped
// member throws the JSON library's errors. Always true.
bool LoadPlaceParamsFromJson(params::ModelPlace::ModelPlaceParams& record, const nlohmann::json& params);

#pragma once
// Parameters of the split tool and their "--p" intake.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::model_split {

struct ModelSplitParams {
  bool checkModelSplitting = false;
  uint32_t maxcc = 0;
  std::vector<std::string> outputPartPaths;
  std::vector<uint32_t> posToBeSplited;
  std::shared_ptr<params::PartInfo> partInfo;  // inFilePath and adaptMatrix4 are used
};

}  // namespace params::model_split

// Unpacks the ModelSplitDto in PreCommon.params; false when it is of another
// type or its part cannot be converted (for one, a missing input file).
bool UnpackSplitParams(params::model_split::ModelSplitParams& record, const PreCommon& request);

#pragma once
// Parameters of the repair tool and their two intake forms.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::repair {

struct RepairParams {
  bool fixHoles = false;
  bool removeIntersectShells = false;
  bool removeNoiseShells = false;
  bool removeSmallShells = false;
  bool reorientNormal = false;
  // Carried, no effect on the run.
  bool repairNonConnected = false;
  bool repairSmoothing = false;
  double smoothingTime = 0.0;
  int32_t smoothingNbIterations = 0;
  int32_t nonConnectedFacesThreshold = 0;
  std::shared_ptr<params::PartInfo> partInfo;
};

// "--args": fills the record from the "params" object. Every key is required;
// a missing key or a value of the wrong type throws the JSON library's type
// error (302). "smoothingNbIterations" and "nonConnectedFacesThreshold" take a
// number (fractions cut toward zero, unsigned values modulo 2^32) or a boolean.
void from_json(RepairParams& record, const nlohmann::json& params);

}  // namespace params::repair

// "--p": unpacks the RepairDto in PreCommon.params; false when it is missing,
// of another type, or when its part cannot be converted (input file missing).
bool LoadRepairParamsFromProto(params::repair::RepairParams& record, const PreCommon& request);

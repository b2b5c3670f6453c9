#pragma once
// Parameters of the hollow tool and their two intake forms.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::hollow {

// Lattice settings; a converter always starts from these defaults.
struct CrystalInfo {
  std::int32_t crystalDensity = 5;  // the lattice accepts 1 to 10
  float minCrystalSize = 7.0f;
  std::string crystalModel;  // cell mesh path; empty: no lattice
  float supportInterval = 0.0f;
  float supportAngle = 45.0f;    // degrees
  float supportMaxSlope = 10.0f; // degrees
  float supportRadius = 0.5f;
  float supportPeakRadius = 0.2f;
  float supportPeakLength = 0.3f;
};

struct HollowParams {
  double quality = 0;    // 0 to 3: ceil(quality * 100) grid samples on the longest side
  double thickness = 0;  // wall thickness on the placed part; must be > 0
  std::shared_ptr<CrystalInfo> crystalInfo;
  std::shared_ptr<params::PartInfo> partInfo;
};

// "--args": fills the record from the "params" object. The JSON form has no
// crystal keys. Missing or mistyped keys throw the JSON library's errors.
void from_json(const nlohmann::json& params, HollowParams& record);

}  // namespace params::hollow

// "--p": unpacks the MarchingHollowDto in PreCommon.params. False when it is of
// another type, when the part file does not exist, or when crystalFilling is
// present and its crystalModel names no existing file.
bool UnpackHollowParams(params::hollow::HollowParams& record, const PreCommon& request);

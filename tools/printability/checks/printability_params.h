// Parameters of the printability tool and their two intake forms.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::printability {

struct PrintabilityParams {
  bool detectOverResolutionSwitch = false;
  bool detectSharpEdgesSwitch = false;
  bool basintrapSwitch = false;
  bool sectionalMutationsSwitch = false;
  bool superSolidBodySwitch = false;  // carried; the sectional switch runs both findings
  bool thicknessSwitch = false;
  double detectOverResolutionAngleThPlane = 0.0;
  double detectOverResolutionAngleThTilt = 0.0;
  double detectOverResolutionPrinterRes = 0.0;
  int32_t detectSharpEdgesAngleThresholdForTiltEdge = 0;  // carried; the check runs at 90 degrees
  double basintrapFilter = 0.0;
  double basintrapResolution = 0.0;  // carried
  double basintrapStepZ = 0.0;
  double sectionalMutationDelta = 0.0;
  double superSolidBodyAreaTh = 0.0;  // carried
  double superSolidBodyDelta = 0.0;
  double superSolidBodyResolution = 0.0;  // carried
  double superSolidBodyStepZ = 0.0;
  double thicknessThicknessTh = 0.0;
  std::shared_ptr<params::PartInfo> partInfo;
};

// "--args": fills the record from the "params" object. "partInfo" and every
// other key are required: a missing key or a value of the wrong type throws
// the JSON library's error, leaving the fields read before it set. Numbers of
// any kind are read as doubles; "detectSharpEdgesAngleThresholdForTiltEdge"
// takes a number (fractions cut toward zero) or a boolean.
void from_json(PrintabilityParams& record, const nlohmann::json& params);

}  // namespace params::printability

// "--p": unpacks the PrintabilityDto in PreCommon.params (an absent field is
// its default); false when the message is of another type or does not parse,
// or when the part cannot be converted (its mesh file is missing).
bool UnpackPrintabilityParams(params::printability::PrintabilityParams& record, const PreCommon& request);

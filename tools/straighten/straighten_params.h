#pragma once
// Parameters of the straighten tool and their two intake forms.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params::Straighten {

struct StraightenParams {
  // Carried without effect: transformMatAtServer, generateFile, rotationX,
  // rotationY, precisionXY.
  bool transformMatAtServer = false;
  bool generateFile = false;
  std::uint32_t rotationX = 0;
  std::uint32_t rotationY = 0;
  double precisionXY = 0;
  // Build platform extent (mm).
  double platformX = 0;
  double platformY = 0;
  double platformZ = 0;
  // Head models: parse segments and write the no-support face file. The JSON
  // form cannot set it.
  bool bParseSegment = true;
  std::uint32_t modelPostrue = 0;  // posture type, 1 to 9
  std::shared_ptr<params::PartInfo> part;
};

// "--args": fills the record from the "params" object. Every key is required
// (a missing one reads as null); missing or mistyped keys throw the JSON
// library's errors.
void from_json(const nlohmann::json& value, StraightenParams& record);

}  // namespace params::Straighten

// "--p": unpacks the StraightenDto in PreCommon.params. False (after an error
// line) when params holds no StraightenDto, and false when the part file does
// not exist.
bool UnpackStraightenParams(params::Straighten::StraightenParams& record, const PreCommon& request);

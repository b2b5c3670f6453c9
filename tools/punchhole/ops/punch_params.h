// The punchhole request: the in-memory record, its two readers (protobuf
// message for "--p", JSON object for "--args").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"

class PreCommon;

namespace params::punch {

// One hole: its template mesh and its pose (16 values column by column when
// well formed; stored as given).
struct HoleInfo {
  std::string subPath;
  std::vector<double> subMatrix4;
};

// One hole template job on one model; a negative index names a plain part.
struct OpModel {
  std::int32_t modelIndex = 0;
  std::vector<HoleInfo> subInfoList;
};

struct PunchParams {
  double isTryPunchThrough = 0.0;  // 1.0 or 0.0
  double topExtension = 0.0;
  bool reservePlug = false;
  float holePlugOffset = 0.0f;
  std::vector<OpModel> opModels;  // request order
  std::shared_ptr<params::PartInfo> partInfo;
};

// Fills `record` from the "params" object of an "--args" request. Template
// paths are stored unchecked and a job may have no hole (the driver decides).
// Always true; the JSON library's type and range errors are thrown.
bool from_json(PunchParams& record, const nlohmann::json& params);

}  // namespace params::punch

// Fills `record` from the PunchDto packed in the request. False when the
// message cannot be unpacked, the part file or a template file does not exist
// or a job has no hole.
bool UnpackPunchParams(params::punch::PunchParams& record, const PreCommon& request);

// The settag request: the in-memory record and its two readers (protobuf
// message for "--p", JSON object for "--args").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"

class PreCommon;

// Font file of every text tag, joined later to the request's configPath.
const std::map<int, std::string>& DefaultTagFont();

namespace params::settag {

struct TagParams {
  std::int32_t modelIndex = -1;
  std::vector<float> centerCoordinate;
  std::vector<float> normalCoordinate;
  std::vector<float> viewupCoordinate;
  std::uint8_t tagType = 0;  // 0 text, 1 image
  params::MatrixRowsF tmMatrix;  // four groups of four, in list order
  params::MatrixRowsF ttMatrix;
  bool convex = false;
  double density = 0.0;
  std::int32_t fontHeight = 0;
  std::string text;  // UTF-8
  std::string tagFilePath;
  double scaleRatio = 0.0;
  double thickness = 0.0;
  std::shared_ptr<params::PartInfo> partInfo;
};

// True for tag types 0 and 1; JSON library exceptions on malformed values.
bool from_json(TagParams& record, const nlohmann::json& params);

}  // namespace params::settag

// False when the message cannot be unpacked, the part file or image file is
// missing, the tag type is neither 0 nor 1 (all 32 bits count) or a matrix does
// not hold 16 values.
bool UnpackSettagParams(params::settag::TagParams& record, const PreCommon& request);

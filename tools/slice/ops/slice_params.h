// The slice tool's parameter record, filled from the SliceDto message ("--p")
// or from the JSON request ("--args", parts only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params {
namespace slice {

// One support, base and optional shell mesh shared by all parts.
struct SupportsRecord {
  std::string supportPath;
  MatrixRows supportMatrix;
  std::string basePath;
  MatrixRows baseMatrix;
  std::string shellPath;  // empty: no shell
  MatrixRows shellMatrix;  // may be empty
};

// One key of the slicer settings INI.
struct SlicerConfigEntry {
  std::string section;
  std::string key;
  std::string value;
  double area = 0.0;        // echoed only
  bool fromPreCase = false;  // echoed only
};

struct SlicerParams {
  bool useGPU = false;
  bool edgeFlood = false;
  bool qIndexEnable = false;
  double resolutionX = 0.0;
  double resolutionY = 0.0;
  double layerThickness = 0.0;
  double proximalAngleLength = 0.0;
  double distalAngleLength = 0.0;
  double leftMargin = 0.0;
  double rightMargin = 0.0;
  double behindMargin = 0.0;
  double frontMargin = 0.0;
  uint32_t slicingFigureMode = 0;
  std::string techBagPath;
  std::shared_ptr<SupportsRecord> supports;  // null without supportsInfo
  std::vector<SlicerConfigEntry> slicerConfigs;
  std::vector<std::shared_ptr<PartInfo>> parts;
};

}  // namespace slice
}  // namespace params

// Unpacks PreCommon.params as a SliceDto into the record. False for another
// message type, a part whose files do not exist, a supportsInfo whose support,
// base or (when given) shell file does not exist, or a matrix of fewer than 16
// values.
bool LoadSliceParamsFromProto(params::slice::SlicerParams& record, const PreCommon& request);

// "--args": only the "partInfoList" array of the params object is read (a
// missing key is no error); everything else keeps its default.
bool LoadSliceParamsFromJson(params::slice::SlicerParams& record, const nlohmann::json& params);

// The 16 values of a matrix in row form, in their request order (element k of a
// column-major 4x4 matrix, translation at 12, 13, 14); empty rows give the
// identity.
std::vector<double> FlatMatrix16(const params::MatrixRows& rows);

#include "tools/hollow/ops/hollow_params.h"

#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "marchingHollowDto.pb.h"

namespace params::hollow {

void from_json(const nlohmann::json& params, HollowParams& record) {
  record.partInfo = std::make_shared<params::PartInfo>();
  // The placement is kept with its rows as given (four of four, two of eight,
  // ...); the model hollowing judges the flattened count.
  nlohmann::json part = params.at("partInfo");
  nlohmann::json matrix;
  if (part.is_object() && part.contains("adaptMatrix4")) {
    matrix = part.at("adaptMatrix4");
    part.erase("adaptMatrix4");
  }
  params::from_json(*record.partInfo, part);
  if (!matrix.is_null()) {
    params::MatrixRows rows;
    if (!matrix.empty() && !matrix.at(0).is_array()) {
      rows.push_back(matrix.get<std::vector<double>>());
    } else {
      for (const auto& row : matrix) rows.push_back(row.get<std::vector<double>>());
    }
    record.partInfo->adaptMatrix4 = rows;
    // Sixteen values in any row layout are judged as the "--p" form judges
    // its matrix, so that both forms refuse the same placements; another
    // count is the model hollowing's -12.
    std::vector<double> flat;
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    if (flat.size() == 16) {
      params::MatrixRows square(4);
      for (int r = 0; r < 4; ++r) square[r].assign(flat.begin() + 4 * r, flat.begin() + 4 * r + 4);
      RequireUsablePlacement(square);
    }
  }
  // A missing key reads as null, which the number conversion refuses.
  auto number = [&](const char* key) {
    const nlohmann::json value = params.contains(key) ? params.at(key) : nlohmann::json();
    return value.get<double>();
  };
  record.quality = number("quality");
  record.thickness = number("thickness");
  record.crystalInfo = std::make_shared<CrystalInfo>();
}

}  // namespace params::hollow

bool UnpackHollowParams(params::hollow::HollowParams& record, const PreCommon& request) {
  MarchingHollowDto message;
  if (request.has_params() && !request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model hollow params message.");
    return false;
  }
  record.partInfo = std::make_shared<params::PartInfo>();
  if (!ConvertPartInfo(*record.partInfo, message.partinfo())) return false;
  record.quality = message.quality();
  record.thickness = message.thickness();
  record.crystalInfo = std::make_shared<params::hollow::CrystalInfo>();
  if (message.has_crystalfilling()) {
    const auto& crystal = message.crystalfilling();
    std::string model;
    if (!get_locale_file(crystal.crystalmodel(), model)) return false;
    params::hollow::CrystalInfo& info = *record.crystalInfo;
    info.crystalModel = model;
    info.crystalDensity = crystal.crystaldensity();
    info.minCrystalSize = crystal.mincrystalsize();
    info.supportInterval = crystal.supportinterval();
    info.supportAngle = crystal.supportangle();
    info.supportMaxSlope = crystal.supportmaxslope();
    info.supportRadius = crystal.supportradius();
    info.supportPeakRadius = crystal.supportpeakradius();
    info.supportPeakLength = crystal.supportpeaklength();
  }
  return true;
}

/*
 * Fills the same HollowParams record from either a JSON object or a protobuf message. Both routes
 * create partInfo and crystalInfo, but only the message can switch the lattice on. A message of
 * the wrong type returns false, whereas bad field values are reported by throwing.
 */
#include "tools/hollow/ops/hollow_params.h"

#include "framework/file_utils.h"
#include "framework/request_fields.h"
#include "framework/tool_logger.h"
#include "marchingHollowDto.pb.h"

namespace params::hollow {

void from_json(const nlohmann::json& params, HollowParams& record) {
  // The placement is kept with its rows as given (four of four, two of eight,
  // ...); the model hollowing judges the flattened count.
  nlohmann::json part = intake::Required(params, "partInfo");
  nlohmann::json matrix;
  if (part.is_object() && part.contains("adaptMatrix4")) {
    // The matrix is taken out of the local copy first, so the PartInfo converter never meets its
    // free row layout. A missing key and an explicit null both leave matrix null and skip the
    // checks below.
    matrix = part.at("adaptMatrix4");
    part.erase("adaptMatrix4");
  }
  {
    intake::FieldScope scope("partInfo");
    record.partInfo = std::make_shared<params::PartInfo>();
    params::from_json(*record.partInfo, part);
    if (!matrix.is_null()) {
      if (!matrix.is_array()) intake::detail::ThrowMistyped(matrix, "adaptMatrix4", "an array");
      params::MatrixRows rows;
      // The first element decides the layout: a plain list of sixteen numbers becomes one row of
      // sixteen.
      if (!matrix.empty() && !matrix.at(0).is_array()) {
        rows.push_back(intake::As<std::vector<double>>(matrix, "adaptMatrix4"));
      } else {
        for (std::size_t i = 0; i < matrix.size(); ++i) {
          rows.push_back(intake::As<std::vector<double>>(matrix[i], "adaptMatrix4[" + std::to_string(i) + "]"));
        }
      }
      record.partInfo->adaptMatrix4 = rows;
      // Sixteen values in any row layout are judged as the "--p" form judges
      // its matrix, so that both forms refuse the same placements; another
      // count is the model hollowing's -12.
      std::vector<double> flat;
      for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
      if (flat.size() == 16) {
        params::MatrixRows square(4);
        // For two rows of eight, r = 2 takes values 8 to 11, the first half of the second row. The
        // square serves the check only; the record keeps the rows as given.
        for (int r = 0; r < 4; ++r) square[r].assign(flat.begin() + 4 * r, flat.begin() + 4 * r + 4);
        RequireUsablePlacement(square, "adaptMatrix4");
      }
    }
  }
  record.quality = intake::Get<double>(params, "quality");
  record.thickness = intake::Get<double>(params, "thickness");
  record.crystalInfo = std::make_shared<CrystalInfo>();
}

}  // namespace params::hollow

bool UnpackHollowParams(params::hollow::HollowParams& record, const PreCommon& request) {
  MarchingHollowDto message;
  // Absent params are no failure here: message keeps its default values and is read like any
  // other.
  if (request.has_params() && !request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model hollow params message.");
    return false;
  }
  record.partInfo = ReadPartMessage(message.partinfo(), "partInfo");
  record.quality = message.quality();
  record.thickness = message.thickness();
  record.crystalInfo = std::make_shared<params::hollow::CrystalInfo>();
  // When present, the message replaces all nine lattice fields, so the defaults of CrystalInfo
  // survive only without it.
  if (message.has_crystalfilling()) {
    const auto& crystal = message.crystalfilling();
    intake::FieldScope scope("crystalFilling");
    std::string model;
    intake::RequirePath("crystalModel", crystal.crystalmodel());
    if (!get_locale_file(crystal.crystalmodel(), model)) {
      throw intake::FieldError("crystalModel", "names no readable file: " + crystal.crystalmodel());
    }
    params::hollow::CrystalInfo& info = *record.crystalInfo;
    // Stores the path that get_locale_file delivered, not the text from the message.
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

#include "tools/straighten/posture_matrix.h"

const FactorPosture* FactorPostureOf(std::uint32_t type) {
  static const FactorPosture kHeight{"[Straighten] Ready to mininum height", {0, 0, 1, 0}, 30.0};
  static const FactorPosture kProjection{"[Straighten] Ready to mininum projection area", {0, 1, 0, 0}, 30.0};
  static const FactorPosture kSupportNumber{"[Straighten] Ready to mininum support number", {1, 0, 0, 0}, 48.0};
  static const FactorPosture kSupportVolume{"[Straighten] Ready to mininum support volume", {0, 0, 0, 1}, 48.0};
  static const FactorPosture kMultiFactor{"[Straighten] Ready to multi-factor straighten", {0.8, 0, 0.5, 0}, 30.0};
  switch (type) {
    case 2: return &kHeight;
    case 5: return &kProjection;
    case 7: return &kSupportNumber;
    case 8: return &kSupportVolume;
    case 9: return &kMultiFactor;
    default: return nullptr;
  }
}

nlohmann::json MatrixRowsToJson(const ::params::MatrixRows& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows)
    for (double v : row) out.push_back(v);
  return out;
}

nlohmann::json Matrix4ToJson(const straighten_pose::PoseMatrix& matrix) {
  nlohmann::json out = nlohmann::json::array();
  for (double v : matrix) out.push_back(v);
  return out;
}

#include "tools/place/placer/place_matrix_json.h"

#include "framework/json_number.h"

namespace params::ModelPlace {

std::vector<std::vector<float>> ReadMatrix4RowsFromJson(const nlohmann::json& value) {
  static const nlohmann::json kMissing;
  std::vector<std::vector<float>> rows(4, std::vector<float>(4));
  for (size_t i = 0; i < 16; ++i) {
    const nlohmann::json& element = value.is_array() && i < value.size() ? value[i] : kMissing;
    rows[i / 4][i % 4] = element.is_boolean() ? (element.get<bool>() ? 1.0f : 0.0f) : json_number::Get<float>(element);
  }
  return rows;
}

}  // namespace params::ModelPlace

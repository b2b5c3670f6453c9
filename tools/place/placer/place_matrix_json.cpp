/*
 * Hands the JSON value to the shared matrix reader, which does all checking.
 */
#include "tools/place/placer/place_matrix_json.h"

#include "framework/json_number.h"

namespace params::ModelPlace {

std::vector<std::vector<float>> ReadMatrix4RowsFromJson(const nlohmann::json& value) {
  return json_number::Matrix4RowsF(value);
}

}  // namespace params::ModelPlace

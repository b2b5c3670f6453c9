// The JSON forms of the repair tools' parameters look keys up like the JSON
// library's inserting subscript: a missing key reads as null, so that reading
// it as a boolean or number raises the library's type error (302).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace model_ops {

inline const nlohmann::json& MemberOrNull(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null_value;
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(
        305, std::string("cannot use operator[] with a string argument with ") + object.type_name(), &object);
  }
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace model_ops

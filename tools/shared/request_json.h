// The JSON forms of the repair tools' parameters look keys up like the JSON
// library's inserting subscript: a missing key reads as null, so that reading
// it as a boolean or number raises the library's type error (302).
#pragma once

#include <cmath>
#include <cstdint>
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

inline bool MemberBoolean(const nlohmann::json& object, const char* key) {
  return MemberOrNull(object, key).get<bool>();
}

// Any JSON number; anything else (a missing key included) is the type error.
inline double MemberNumber(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = MemberOrNull(object, key);
  if (!value.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
  }
  return value.get<double>();
}

// A 32-bit field read as the message reader would: booleans as 0/1, integers
// wrapped to 32 bits, fractions cut toward zero.
inline int32_t MemberInt32(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = MemberOrNull(object, key);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
  if (value.is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<int64_t>()));
  const double d = MemberNumber(object, key);
  // Cut toward zero; a value outside the 64-bit range cannot be cut safely.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
}

}  // namespace model_ops

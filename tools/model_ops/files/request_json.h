// The JSON forms of the repair tools' parameters: a missing key, null or a
// value of another type is a refused field (intake::FieldError) naming the key.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/request_fields.h"

namespace model_ops {

// The member `key`, or null when it is absent; a non-object is refused.
inline const nlohmann::json& MemberOrNull(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null_value;
  const nlohmann::json* value = intake::Optional(object, key);
  return value == nullptr ? null_value : *value;
}

inline bool MemberBoolean(const nlohmann::json& object, const char* key) {
  return intake::Get<bool>(object, key);
}

// Any JSON number; anything else (a missing key included) is refused.
inline double MemberNumber(const nlohmann::json& object, const char* key) {
  return intake::Get<double>(object, key);
}

// A 32-bit field read as the message reader would: booleans as 0/1, integers
// wrapped to 32 bits, fractions cut toward zero.
inline int32_t MemberInt32(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = intake::Required(object, key);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
  if (value.is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<int64_t>()));
  const double d = MemberNumber(object, key);
  // Cut toward zero; a value outside the 64-bit range cannot be cut safely.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
}

}  // namespace model_ops

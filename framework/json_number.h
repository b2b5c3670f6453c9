// Checked reading of numbers from request JSON: nlohmann's get<T>() converts
// booleans, truncates fractions and wraps (or leaves undefined) values outside
// T's range. Here a boolean, string or other non-number raises the library's
// type error (302) and a fraction or out-of-range value its out-of-range error
// (406), so a bad value ends as the parameter error of the intake.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace json_number {

template <typename T>
T Get(const nlohmann::json& value) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
  if (!value.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
  }
  if constexpr (std::is_floating_point_v<T>) {
    const double d = value.get<double>();
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) {
      throw nlohmann::json::out_of_range::create(406, "number " + value.dump() + " is out of range", &value);
    }
    return static_cast<T>(d);
  } else {
    const auto out_of_range = [&]() {
      return nlohmann::json::out_of_range::create(
          406, "number " + value.dump() + " is out of range or not a whole number", &value);
    };
    if (value.is_number_unsigned()) {
      const std::uint64_t u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw out_of_range();
      return static_cast<T>(u);
    }
    if (value.is_number_integer()) {
      const std::int64_t i = value.get<std::int64_t>();
      if (i < 0 && !std::is_signed_v<T>) throw out_of_range();
      if (i < 0 ? i < static_cast<std::int64_t>(std::numeric_limits<T>::min())
                : static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        throw out_of_range();
      }
      return static_cast<T>(i);
    }
    // A float is accepted only when it is a whole number inside T's range
    // (6.0 but not 6.5); the bounds are compared in double, where both are exact
    // powers of two or zero.
    const double d = value.get<double>();
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high_exclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (!(d == std::floor(d) && d >= low && d < high_exclusive)) throw out_of_range();
    return static_cast<T>(d);
  }
}

// A 4x4 matrix as four rows of floats from the first sixteen elements of a flat
// JSON array, row by row. A boolean reads as 1 or 0 (hosts send flags in matrix
// slots); a missing element or a non-array reads as null and raises the type
// error, a value beyond float its out-of-range error.
inline std::vector<std::vector<float>> Matrix4RowsF(const nlohmann::json& value) {
  static const nlohmann::json kMissing;
  std::vector<std::vector<float>> rows(4, std::vector<float>(4));
  for (std::size_t i = 0; i < 16; ++i) {
    const nlohmann::json& element = value.is_array() && i < value.size() ? value[i] : kMissing;
    rows[i / 4][i % 4] = element.is_boolean() ? (element.get<bool>() ? 1.0f : 0.0f) : Get<float>(element);
  }
  return rows;
}

}  // namespace json_number

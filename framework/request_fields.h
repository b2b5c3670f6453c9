// Reading the fields of a request: every tool reads its parameters through
// these helpers, in both request forms. A missing, mistyped or unusable value
// throws intake::FieldError naming the field; the request intake turns it into
// the refusal -100 with a log line that names the field, before any work.
//
// Field names are the request's own keys (the JSON keys, which are also the
// message's field names). Nested reads name their path through FieldScope:
// "partInfoList[2].inFilePath".
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/common_param.h"
#include "framework/json_number.h"

namespace intake {

// A refused request field; also an UnsafeRequestError, the readers' refusal.
class FieldError : public UnsafeRequestError {
 public:
  // `field` is qualified with the open FieldScopes.
  FieldError(std::string_view field, const std::string& reason);
  const std::string& field() const { return field_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string field_;
  std::string reason_;
};

// While alive, field names are reported inside `name` ("partInfo.inFilePath").
// Scopes nest; they belong to the thread that opens them.
class FieldScope {
 public:
  explicit FieldScope(std::string name);
  FieldScope(std::string_view list, std::size_t index);  // "list[index]"
  ~FieldScope();
  FieldScope(const FieldScope&) = delete;
  FieldScope& operator=(const FieldScope&) = delete;
};

// `field` qualified with the open scopes.
std::string QualifiedName(std::string_view field);

// --- JSON form ---
//
// Every read below notes the key it asks for, present or not, qualified with
// the open scopes ("partInfoList[2].partName"); the intake then names the
// request keys no reader asked for, so that a mistyped key shows in the log.

// The member `key` of `object`, or nullptr when it is absent or null. A
// non-object throws (the field is the enclosing scope).
const nlohmann::json* Optional(const nlohmann::json& object, const char* key);
// The member `key` as stored (null included), or nullptr when it is absent or
// `object` is no object. Never throws.
const nlohmann::json* Find(const nlohmann::json& object, const char* key);
// The member `key`; absent or null throws "is missing".
const nlohmann::json& Required(const nlohmann::json& object, const char* key);

// `value` as T: bool (a JSON boolean only), std::string (a JSON string only),
// a number checked by json_number (whole numbers for integer types, inside
// T's range) or a std::vector of these (a JSON array). Anything else throws
// naming `field`.
template <typename T>
T As(const nlohmann::json& value, std::string_view field);

template <typename T>
T Get(const nlohmann::json& object, const char* key) {
  return As<T>(Required(object, key), key);
}
// Absent or null gives `fallback`.
template <typename T>
T GetOr(const nlohmann::json& object, const char* key, T fallback) {
  const nlohmann::json* value = Optional(object, key);
  return value == nullptr ? fallback : As<T>(*value, key);
}
// A JSON array of T (each element checked as As<T>).
template <typename T>
std::vector<T> GetList(const nlohmann::json& object, const char* key);
template <typename T>
std::vector<T> GetListOr(const nlohmann::json& object, const char* key) {
  return Optional(object, key) == nullptr ? std::vector<T>() : GetList<T>(object, key);
}

// The keys asked for on this thread since the last ClearAskedKeys.
const std::set<std::string>& AskedKeys();
void ClearAskedKeys();
// The members of `value` (read without an open scope), and of the objects
// nested in the members asked for, that no reader asked for, qualified, in
// document order; an unasked member's own members are not listed.
std::vector<std::string> UnaskedKeys(const nlohmann::json& value);
// `name` with every list index written "[]": "partInfoList[].partName".
std::string WithoutIndices(const std::string& name);

// --- checks shared by both forms; each returns the value it passes ---

// One file name component that becomes part of an output name: no "/" or "\",
// not "." or "..", no control character.
const std::string& RequireName(std::string_view field, const std::string& value);
// A path: no control character (bytes below 0x20 and 0x7F).
const std::string& RequirePath(std::string_view field, const std::string& value);
// A path the tool reads: RequirePath, and when something exists there it is a
// regular file or a folder (a FIFO, device or socket could block the reader for
// ever).
const std::string& RequireReadablePath(std::string_view field, const std::string& value);

double RequireFinite(std::string_view field, double value);
// low <= value <= high (and finite).
double RequireRange(std::string_view field, double value, double low, double high);
double RequirePositive(std::string_view field, double value);

// --- definitions ---

namespace detail {
[[noreturn]] void ThrowMistyped(const nlohmann::json& value, std::string_view field, const char* wanted);
template <typename T>
struct IsVector : std::false_type {};
template <typename U>
struct IsVector<std::vector<U>> : std::true_type {};
}  // namespace detail

template <typename T>
T As(const nlohmann::json& value, std::string_view field) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) detail::ThrowMistyped(value, field, "a boolean");
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) detail::ThrowMistyped(value, field, "a string");
    return value.get<std::string>();
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) detail::ThrowMistyped(value, field, "an array");
    T out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      out.push_back(As<typename T::value_type>(value[i], std::string(field) + "[" + std::to_string(i) + "]"));
    }
    return out;
  } else {
    static_assert(std::is_arithmetic_v<T>);
    if (!value.is_number()) detail::ThrowMistyped(value, field, "a number");
    try {
      return json_number::Get<T>(value);
    } catch (const nlohmann::json::exception&) {
      throw FieldError(field, "value " + value.dump() +
                                  (std::is_integral_v<T> ? " is not a whole number in range" : " is out of range"));
    }
  }
}

template <typename T>
std::vector<T> GetList(const nlohmann::json& object, const char* key) {
  return Get<std::vector<T>>(object, key);
}

}  // namespace intake

#include "framework/request_fields.h"

#include <sys/stat.h>

#include <cmath>

#include "framework/request_reader.h"
#include "framework/tool_logger.h"

namespace intake {

namespace {

thread_local std::vector<std::string> scopes;
thread_local std::set<std::string> asked;

void CollectUnasked(const nlohmann::json& value, const std::string& path, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const std::string name = path.empty() ? key : path + "." + key;
      if (asked.count(name) == 0) {
        out.push_back(name);
      } else {
        CollectUnasked(member, name, out);
      }
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) CollectUnasked(value[i], path + "[" + std::to_string(i) + "]", out);
  }
}

std::string ScopePath() {
  std::string path;
  for (const std::string& scope : scopes) {
    if (!path.empty() && scope.front() != '[') path += '.';
    path += scope;
  }
  return path;
}

}  // namespace

std::string QualifiedName(std::string_view field) {
  std::string path = ScopePath();
  if (field.empty()) return path.empty() ? std::string("params") : path;
  if (!path.empty() && field.front() != '[') path += '.';
  path += field;
  return path;
}

FieldError::FieldError(std::string_view field, const std::string& reason)
    : UnsafeRequestError(QualifiedName(field) + " " + reason), field_(QualifiedName(field)), reason_(reason) {}

FieldScope::FieldScope(std::string name) { scopes.push_back(std::move(name)); }
FieldScope::FieldScope(std::string_view list, std::size_t index) {
  scopes.push_back(std::string(list) + "[" + std::to_string(index) + "]");
}
FieldScope::~FieldScope() { scopes.pop_back(); }

namespace detail {

void ThrowMistyped(const nlohmann::json& value, std::string_view field, const char* wanted) {
  throw FieldError(field, std::string("must be ") + wanted + ", not " + (value.is_null() ? "null" : value.type_name()));
}

}  // namespace detail

const nlohmann::json* Find(const nlohmann::json& object, const char* key) {
  asked.insert(QualifiedName(key));
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::set<std::string>& AskedKeys() { return asked; }
void ClearAskedKeys() { asked.clear(); }

std::vector<std::string> UnaskedKeys(const nlohmann::json& value) {
  std::vector<std::string> out;
  CollectUnasked(value, std::string(), out);
  return out;
}

std::string WithoutIndices(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    out += name[i];
    if (name[i] != '[') continue;
    const std::size_t close = name.find(']', i);
    if (close == std::string::npos) continue;
    out += ']';
    i = close;
  }
  return out;
}

const nlohmann::json* Optional(const nlohmann::json& object, const char* key) {
  asked.insert(QualifiedName(key));
  if (!object.is_object()) detail::ThrowMistyped(object, "", "an object");
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

const nlohmann::json& Required(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = Optional(object, key);
  if (value == nullptr) throw FieldError(key, "is missing");
  return *value;
}

const std::string& RequireName(std::string_view field, const std::string& value) {
  if (!IsSafePathText(value) || !IsSafeNameComponent(value)) {
    throw FieldError(field, "must be one file name component (not empty, no separator, no control character, not starting "
                            "with \".\" or \"-\")");
  }
  return value;
}

const std::string& RequirePath(std::string_view field, const std::string& value) {
  if (!IsSafePathText(value)) throw FieldError(field, "holds a control character");
  return value;
}

const std::string& RequireReadablePath(std::string_view field, const std::string& value) {
  RequirePath(field, value);
  struct stat info {};
  if (!value.empty() && ::stat(value.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    throw FieldError(field, "names no regular file: " + value);
  }
  return value;
}

double RequireFinite(std::string_view field, double value) {
  if (!std::isfinite(value)) throw FieldError(field, "is not a finite number");
  return value;
}

double RequireRange(std::string_view field, double value, double low, double high) {
  if (!(value >= low && value <= high)) {
    throw FieldError(field, FormatString("must lie in [%g, %g] (got %g)", low, high, value));
  }
  return value;
}

double RequirePositive(std::string_view field, double value) {
  if (!(std::isfinite(value) && value > 0)) throw FieldError(field, FormatString("must be above 0 (got %g)", value));
  return value;
}

}  // namespace intake

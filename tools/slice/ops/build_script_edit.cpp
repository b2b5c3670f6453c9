#include "tools/slice/ops/build_script_edit.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

#include "libs/meshcodec/output_file.h"

namespace {

std::vector<std::string> Split(const std::string& line, const std::string& separators) {
  std::vector<std::string> fields;
  boost::split(fields, line, boost::is_any_of(separators), boost::token_compress_off);
  return fields;
}

std::string NumberText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " %.6f", value);
  return buffer;
}

// Rewrites the file line by line through `edit`; false when either file cannot
// be opened. A failing rename throws std::filesystem::filesystem_error.
template <typename Edit>
bool RewriteLines(const std::string& path, Edit edit) {
  std::ifstream in(path, std::ios::binary);
  std::string temporary;
  // The temporary is created new (never a planted name), then filled through
  // its descriptor, never reopened by name.
  const int reserved = in.is_open() ? draco_sl::CreateTemporaryFor(path, &temporary) : -1;
  if (reserved < 0) return false;
  std::string text;
  for (std::string line; std::getline(in, line);) text += edit(line) + '\n';
  // Renamed only while the name still holds the file written.
  const bool written =
      draco_sl::WriteAll(reserved, text.data(), text.size()) && draco_sl::NameHoldsDescriptor(temporary, reserved);
  ::close(reserved);
  in.close();
  if (!written || in.bad()) {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    return false;
  }
  std::filesystem::rename(temporary, path);
  std::error_code ec;
  std::filesystem::remove(temporary, ec);
  return true;
}

}  // namespace

void remove_whitespace(std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) kept.push_back(c);
  text.swap(kept);
}

std::string get_line_field(const std::string& line, const std::string& separators, int32_t index) {
  if (line.empty() || separators.empty() || index < 0) return {};
  std::vector<std::string> fields = Split(line, separators);
  if (static_cast<size_t>(index) >= fields.size()) return {};
  std::string field = fields[static_cast<size_t>(index)];
  remove_whitespace(field);
  return field;
}

std::string set_line_field(const std::string& line, const std::string& joiner, int32_t index, double value) {
  if (line.empty() || joiner.empty() || index < 0) return {};
  std::vector<std::string> fields = Split(line, joiner);
  if (static_cast<size_t>(index) >= fields.size()) return {};
  fields[static_cast<size_t>(index)] = NumberText(value);
  return boost::algorithm::join(fields, joiner);
}

bool append_blank_fields_to_each_line(const std::string& path, const std::string& joiner,
                                      const std::string& separators, int32_t count) {
  if (path.empty() || joiner.empty() || count < 0 || separators.empty()) return false;
  return RewriteLines(path, [&](const std::string& line) {
    std::vector<std::string> fields = Split(line, separators);
    fields.insert(fields.end(), static_cast<size_t>(count), " ");
    return boost::algorithm::join(fields, joiner);
  });
}

bool write_values_by_line_key(const std::string& path, const QIndexTable& values, const std::string& joiner) {
  return RewriteLines(path, [&](const std::string& line) {
    const std::string key = get_line_field(line, ",", 2);
    double value = 0.0;
    auto it = values.find(key);
    if (it != values.end()) value = it->second;
    std::string edited = set_line_field(line, joiner, 11, value);
    // A line without a field 11 keeps its content.
    return edited.empty() ? line : edited;
  });
}

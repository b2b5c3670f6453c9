#include "framework/request_reader.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <initializer_list>

#include "framework/file_utils.h"

namespace {

constexpr std::array<unsigned char, 256> MakeBase64Table() {
  std::array<unsigned char, 256> table{};
  for (auto& value : table) value = 64;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<unsigned char>(i);
    table['a' + i] = static_cast<unsigned char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<unsigned char>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  table['='] = 0;
  return table;
}

constexpr std::array<unsigned char, 256> kBase64Table = MakeBase64Table();

bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string Base64Decode(const std::string& input, std::string& output) {
  const std::size_t length = input.size();
  if (length % 4 != 0) return "Input data size is not a multiple of 4";

  // "=" may only pad the last group: "xx==" or "xxx=".
  std::size_t padding = 0;
  if (length >= 1 && input[length - 1] == '=') ++padding;
  if (length >= 2 && input[length - 2] == '=') ++padding;
  if (padding == 1 && length >= 2 && input[length - 2] == '=') return "Misplaced padding in Base64 text";
  for (std::size_t i = 0; i < length - padding; ++i) {
    const unsigned char c = static_cast<unsigned char>(input[i]);
    if (c == '=') return "Misplaced padding in Base64 text";
    if (kBase64Table[c] == 64) return "Input data holds a character outside the Base64 alphabet";
  }

  const std::size_t out_length = length / 4 * 3 - padding;
  std::string decoded(out_length, '\0');
  std::size_t written = 0;
  for (std::size_t i = 0; i < length; i += 4) {
    const std::uint32_t v = (std::uint32_t{kBase64Table[static_cast<unsigned char>(input[i])]} << 18) +
                            (std::uint32_t{kBase64Table[static_cast<unsigned char>(input[i + 1])]} << 12) +
                            (std::uint32_t{kBase64Table[static_cast<unsigned char>(input[i + 2])]} << 6) +
                            std::uint32_t{kBase64Table[static_cast<unsigned char>(input[i + 3])]};
    if (written < out_length) decoded[written++] = static_cast<char>((v >> 16) & 0xFF);
    if (written < out_length) decoded[written++] = static_cast<char>((v >> 8) & 0xFF);
    if (written < out_length) decoded[written++] = static_cast<char>(v & 0xFF);
  }
  output = std::move(decoded);
  return {};
}

bool IsSafePathText(const std::string& text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsSafeNameComponent(const std::string& name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

int JsonNestingDepth(const std::string& text) {
  int depth = 0, deepest = 0;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < size && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

bool UsableRequestFields(const params::CommonParamBase& fields) {
  return !fields.path.empty() && fields.processCode.size() + fields.stepId.size() <= kMaxRequestIdsBytes;
}

namespace request_detail {

bool ReadParamFileFields(const std::string& argument, PreCommon& request,
                         params::CommonParamBase& fields) {
  const std::string file_path = WideToUtf8(Utf8ToWide(argument));
  if (!FileExists(file_path)) throw FileNotFoundError();
  std::string text;
  switch (ReadRegularFile(file_path, kMaxRequestFileBytes, text)) {
    case RegularFileRead::kOk:
      break;
    case RegularFileRead::kTooLarge:
      return false;
    case RegularFileRead::kNotRegular:  // a FIFO or device: reading it may never end
      throw FileNotFoundError();
    case RegularFileRead::kReadFailed:
      throw FileOpenError();
  }

  // Request files are text files and normally end in a line break, which is
  // not part of the Base64 text.
  while (!text.empty() && IsAsciiWhitespace(text.back())) text.pop_back();

  // Malformed Base64 is refused outright rather than decoded into noise.
  std::string decoded;
  if (!Base64Decode(text, decoded).empty()) return false;
  if (!request.ParseFromString(decoded)) throw ParsingError();

  fields.stepId = request.stepid();
  fields.processCode = request.processcode();
  // Both become part of the log and output file names inside their
  // directories; a separator or a dot name would reach outside them.
  if (!IsSafeNameComponent(fields.stepId) || !IsSafeNameComponent(fields.processCode)) return false;
  // Every text that becomes part of a path; refused before anything is created.
  for (const std::string* text : std::initializer_list<const std::string*>{
           &fields.stepId, &fields.processCode, &request.path(), &request.configpath(), &request.logpath()}) {
    if (!IsSafePathText(*text)) return false;
  }

  if (!GetLocaleDir(request.path(), fields.path)) return false;
  fields.configPath = request.configpath();
  std::string log_directory;
  if (!GetLocaleDir(request.logpath(), log_directory)) return false;
  fields.logPath = log_directory + "/" + fields.processCode + "_" + fields.stepId + ".log";
  return UsableRequestFields(fields);
}

bool ReadArgsFileFields(const std::string& argument, params::CommonParamBase& fields,
                        nlohmann::json& params_value) {
  std::string text;
  if (ReadRegularFile(argument, kMaxRequestFileBytes, text) != RegularFileRead::kOk) return false;
  if (JsonNestingDepth(text) > kMaxRequestNestingDepth) return false;
  nlohmann::json value = nlohmann::json::parse(text);
  if (value.empty()) return false;  // null, {} or []

  // Non-const access gives the library's own errors: a missing member reads as
  // null ("type must be string, but is null"), a non-object top level raises
  // the string-index type error.
  fields.stepId = value["stepId"].get<std::string>();
  fields.processCode = value["processCode"].get<std::string>();
  fields.path = value["path"].get<std::string>();
  fields.configPath = value["configPath"].get<std::string>();
  fields.logPath = value["logPath"].get<std::string>();
  params_value = value.at("params");

  for (const std::string* text : std::initializer_list<const std::string*>{
           &fields.stepId, &fields.processCode, &fields.path, &fields.configPath, &fields.logPath}) {
    if (!IsSafePathText(*text)) return false;
  }
  if (!UsableRequestFields(fields)) return false;
  // The log file may create its own folder, never a chain of missing ones.
  const std::filesystem::path log_folder = std::filesystem::path(fields.logPath).parent_path();
  if (!log_folder.empty() && !DirectoryExists(log_folder.string())) return false;
  return IsSafeNameComponent(fields.stepId) && IsSafeNameComponent(fields.processCode);
}

}  // namespace request_detail

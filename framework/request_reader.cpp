#include "framework/request_reader.h"

#include <algorithm>
#include <array>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include <sys/stat.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include "framework/file_utils.h"
#include "framework/codec_messages.h"
#include "framework/memory_budget.h"
#include "framework/request_fields.h"
#include "framework/status.h"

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
  // A leading "." hides the file (and covers "." and ".."); a leading "-"
  // makes its name read as an option by the host's commands.
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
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
                        nlohmann::json& params_value, std::vector<std::string>* unread) {
  std::string text;
  if (ReadRegularFile(argument, kMaxRequestFileBytes, text) != RegularFileRead::kOk) return false;
  if (JsonNestingDepth(text) > kMaxRequestNestingDepth) return false;
  nlohmann::json value = nlohmann::json::parse(text);
  if (value.empty() || !value.is_object()) return false;  // null, {}, [] or no object

  // A missing or mistyped member is a refused field, named in the error.
  intake::ClearAskedKeys();
  fields.stepId = intake::Get<std::string>(value, "stepId");
  fields.processCode = intake::Get<std::string>(value, "processCode");
  fields.path = intake::Get<std::string>(value, "path");
  fields.configPath = intake::Get<std::string>(value, "configPath");
  fields.logPath = intake::Get<std::string>(value, "logPath");
  params_value = intake::Required(value, "params");
  if (unread != nullptr) {
    for (const auto& item : value.items()) {
      if (intake::AskedKeys().count(item.key()) == 0) unread->push_back(item.key());
    }
  }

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

void LogRequestKeys(const std::vector<std::string>& unread, const nlohmann::json& params_value) {
  std::vector<std::string> names = unread;
  for (const std::string& key : intake::UnaskedKeys(params_value)) names.push_back("params." + key);
  for (const std::string& name : names) {
    vx_logger::LogWarn(FormatString("Request key \"%s\" is not read by this tool; it is ignored", name.c_str()));
  }
  std::set<std::string> asked;
  for (const std::string& key : intake::AskedKeys()) asked.insert(intake::WithoutIndices(key));
  std::string list;
  for (const std::string& key : asked) list += (list.empty() ? "" : ", ") + key;
  vx_logger::LogInfo("Parameter keys read: " + list);
}

namespace {

// Adds what `text` names on disk to `files`; `field` names the text in a refusal.
void NoteFile(const std::string& field, const std::string& text, bool parameter, RequestFiles& files) {
  if (text.empty() || text.size() >= 4096 || !IsSafePathText(text)) return;
  struct stat info {};
  if (::stat(text.c_str(), &info) != 0) return;
  files.identities.push_back({static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)});
  if (!parameter) return;
  if (S_ISREG(info.st_mode)) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(info.st_size);
    files.fileBytes += bytes;
    const auto key = std::make_pair(static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
    auto known = files.estimateOfFile.find(key);
    if (known == files.estimateOfFile.end()) {
      known = files.estimateOfFile.emplace(key, memory_budget::EstimatedBytes(text, bytes)).first;
    }
    const std::uint64_t estimate = known->second;
    files.estimatedBytes = estimate > UINT64_MAX - files.estimatedBytes ? UINT64_MAX : files.estimatedBytes + estimate;
    ++files.fileCount;
  } else if (!S_ISDIR(info.st_mode) && files.nonRegularField.empty()) {
    files.nonRegularField = field;
    files.nonRegularPath = text;
  }
}

void NoteJsonStrings(const nlohmann::json& value, const std::string& field, RequestFiles& files) {
  if (value.is_string()) {
    NoteFile(field, value.get_ref<const std::string&>(), true, files);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) NoteJsonStrings(member, field.empty() ? key : field + "." + key, files);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) NoteJsonStrings(value[i], field + "[" + std::to_string(i) + "]", files);
  }
}

void NoteMessageStrings(const google::protobuf::Message& message, const std::string& prefix, RequestFiles& files) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* fd : fields) {
    const std::string name = prefix.empty() ? fd->name() : prefix + "." + fd->name();
    if (fd->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
      if (fd->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(message, fd); ++i) {
          NoteFile(name + "[" + std::to_string(i) + "]", reflection->GetRepeatedString(message, fd, i), true, files);
        }
      } else {
        NoteFile(name, reflection->GetString(message, fd), true, files);
      }
    } else if (fd->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (fd->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(message, fd); ++i) {
          NoteMessageStrings(reflection->GetRepeatedMessage(message, fd, i), name + "[" + std::to_string(i) + "]",
                             files);
        }
      } else {
        NoteMessageStrings(reflection->GetMessage(message, fd), name, files);
      }
    }
  }
}

// The tool's parameter message inside `params`, as the generated type that the
// Any names (every tool links its own message); null when it names none.
std::unique_ptr<google::protobuf::Message> UnpackedParams(const google::protobuf::Any& params) {
  const std::string& url = params.type_url();
  const std::string type = url.substr(url.find_last_of('/') + 1);
  const google::protobuf::Descriptor* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  if (descriptor == nullptr) return nullptr;
  const google::protobuf::Message* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
  if (prototype == nullptr) return nullptr;
  std::unique_ptr<google::protobuf::Message> message(prototype->New());
  if (!message->ParseFromString(params.value())) return nullptr;
  return message;
}

}  // namespace

RequestFiles FilesOfRequest(const std::string& argument, const params::CommonParamBase& fields,
                            const PreCommon* message, const nlohmann::json* params) {
  RequestFiles files;
  NoteFile("", argument, false, files);
  NoteFile("path", fields.path, false, files);
  NoteFile("configPath", fields.configPath, false, files);
  if (params != nullptr) NoteJsonStrings(*params, "", files);
  if (message != nullptr && message->has_params()) {
    if (auto unpacked = UnpackedParams(message->params())) NoteMessageStrings(*unpacked, "", files);
  }
  return files;
}

void OpenRequestLog(const params::CommonParamBase& fields, const RequestFiles& files) {
  try {
    vx_logger::InitFileLoggerOnce(fields.logPath, "ALG", "stepid", files.identities);
  } catch (const vx_logger::LogOpenError& e) {
    throw RequestRefused(e.kind == vx_logger::LogOpenFailure::kIo ? vtx::kStreamError : vtx::kIllegalInput, e.what());
  }
  vx_logger::stepid = fields.stepId;
  // Every tool's mesh reads and writes report their causes in its log.
  codec_messages::RouteToToolLog();
}

void RefuseRequest(int code, const std::string& text) {
  vx_logger::LogError(text);
  throw RequestRefused(code, text);
}

void CheckRequestFiles(const RequestFiles& files) {
  if (!files.nonRegularField.empty()) {
    RefuseRequest(vtx::kIllegalInput, "[Intake] Illegal request field: " + files.nonRegularField +
                            " names no regular file: " + files.nonRegularPath);
  }
}

void CheckEnvironmentSettings() {
  for (const char* name : kPositiveSettings) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') continue;
    const std::string value(text);
    // At most 19 digits: every such number fits in 64 bits.
    if (value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos ||
        value.find_first_not_of('0') == std::string::npos) {
      RefuseRequest(vtx::kIllegalInput, "[Intake] The environment setting " + std::string(name) + "=\"" + value +
                              "\" is no whole number from 1 to 9999999999999999999");
    }
  }
}

void CheckMemoryBudget(const RequestFiles& files) {
  const std::uint64_t budget = memory_budget::BudgetBytes();
  const std::uint64_t needed = files.estimatedBytes + memory_budget::kBaseBytes;
  if (needed < files.estimatedBytes || needed > budget) {
    RefuseRequest(vtx::kIllegalInput, FormatString("[Intake] The request's %zu files (%llu MiB) need an estimated %llu MiB, more "
                                     "than the memory budget of %llu MiB (RESIN_MAX_MEMORY_MB)",
                                     files.fileCount, static_cast<unsigned long long>(files.fileBytes >> 20),
                                     static_cast<unsigned long long>(needed >> 20),
                                     static_cast<unsigned long long>(budget >> 20)));
  }
  const memory_budget::ThreadPlan plan = memory_budget::LimitThreadsToAddressSpace(files.estimatedBytes);
  if (plan.limited) {
    vx_logger::LogInfo(FormatString(
        "[Intake] Address-space limit of %llu MiB: %d of %d threads (%llu MiB in use, %llu MiB kept for the "
        "request's files and the run, %llu MiB per worker thread)",
        static_cast<unsigned long long>(plan.limitBytes >> 20), plan.threads, plan.defaultThreads,
        static_cast<unsigned long long>(plan.inUseBytes >> 20), static_cast<unsigned long long>(plan.reservedBytes >> 20),
        static_cast<unsigned long long>(plan.perWorkerBytes >> 20)));
  }
}

void UnpackOrRefuse(const std::function<bool()>& unpack) {
  bool unpacked = false;
  try {
    unpacked = unpack();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const intake::FieldError& e) {
    RefuseRequest(vtx::kIllegalInput, std::string("[Intake] Illegal request field: ") + e.what());
  } catch (const std::exception& e) {
    RefuseRequest(vtx::kIllegalInput, std::string("[Intake] Illegal request parameters: ") + e.what());
  }
  if (!unpacked) RefuseRequest(vtx::kIllegalInput, std::string("[Intake] ") + kParamsUnpackFailedText);
}

}  // namespace request_detail

// Request intake: the "--p" reader (Base64 text of a serialised PreCommon) and
// the "--args" reader (a JSON object with the same keys). Both build a
// params::CommonParam<T> and hand the tool's parameter record, created with T's
// defaults, to the tool's own unpacker.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/common_param.h"
#include "framework/request_fields.h"
#include "framework/status.h"
#include "framework/tool_logger.h"
#include "preCommon.pb.h"

// Unpacks the tool's message from PreCommon.params (a protobuf Any) into the
// record; false when `params` is missing, of another type or unusable.
template <typename T>
using ProtoUnpacker = std::function<bool(T& record, const PreCommon& request)>;

// Fills the record from the request's "params" JSON value; its result is not
// used. Errors are the JSON library's exceptions.
template <typename T>
using JsonUnpacker = std::function<bool(T& record, const nlohmann::json& params)>;

// The tool's two parameter unpackers.
template <typename T>
struct RequestUnpackers {
  ProtoUnpacker<T> proto;  // "--p"
  JsonUnpacker<T> json;    // "--args"
};

// Decodes standard-alphabet Base64 strictly. Returns an error text (empty on
// success) and leaves `output` unchanged for a length that is not a multiple of
// 4, a byte outside the alphabet, or "=" anywhere but the last one or two
// places.
std::string Base64Decode(const std::string& input, std::string& output);

// True when `text` may name a file: no NUL and no other control character
// (bytes below 0x20 and 0x7F).
bool IsSafePathText(const std::string& text);

// True when `name` may become part of a file name inside the log or output
// directory: not empty, not starting with "." or "-", and no "/", "\\" or NUL.
bool IsSafeNameComponent(const std::string& name);

// Largest request file either reader accepts (real requests are a few KiB);
// a larger file is refused as an illegal request before it is parsed.
constexpr std::uintmax_t kMaxRequestFileBytes = std::uintmax_t{64} << 20;

// Deepest nesting of arrays and objects an "--args" request may hold; real
// requests nest a few levels. Checked on the text before it is parsed, since
// parsing, copying and freeing a JSON value all recurse per level.
constexpr int kMaxRequestNestingDepth = 256;

// Deepest nesting of arrays and objects in JSON text (strings skipped).
int JsonNestingDepth(const std::string& text);

// Longest processCode plus stepId: both become part of file names (up to 255
// bytes), together with separators and suffixes such as "-ungroup-12-hull.slm".
constexpr std::size_t kMaxRequestIdsBytes = 200;

// True when the request's common fields can name its files: a non-empty
// working directory and ids short enough for a file name.
bool UsableRequestFields(const params::CommonParamBase& fields);

namespace request_detail {

// The tool-independent part of ReadParamFile: reads, decodes and parses the
// file and fills `fields`. Returns false when the request must be refused
// (unsafe processCode/stepId, missing path or log directory). Throws the
// intake exceptions.
bool ReadParamFileFields(const std::string& argument, PreCommon& request,
                         params::CommonParamBase& fields);

// The tool-independent part of ReadArgsFile. Returns false when the file cannot
// be opened, holds an empty value or an unsafe processCode/stepId; on success
// `params_value` holds the "params" member and `unread`, when given, the
// request's other top-level keys that are none of the common fields. Throws
// the JSON library's errors.
bool ReadArgsFileFields(const std::string& argument, params::CommonParamBase& fields,
                        nlohmann::json& params_value, std::vector<std::string>* unread = nullptr);

// Logs, after the tool's JSON unpacker ran, every key of the request that no
// reader asked for (`unread` at the top, then those of `params_value`), each
// by name as a warning, and the parameter keys the unpacker asked for, list
// indices written "[]".
void LogRequestKeys(const std::vector<std::string>& unread, const nlohmann::json& params_value);

// What the texts of a request name on disk.
struct RequestFiles {
  // Every existing file that a text of the request names (links followed),
  // the request file itself included: the tool log must be none of them.
  std::vector<vx_logger::FileIdentity> identities;
  // Memory estimated for the regular files the parameters name, once per
  // mention (a part listed twice is read twice).
  std::uint64_t estimatedBytes = 0;
  std::uint64_t fileBytes = 0;
  std::size_t fileCount = 0;
  // Estimates by file (device, inode): a part listed many times is read once.
  std::map<std::pair<unsigned long long, unsigned long long>, std::uint64_t> estimateOfFile;
  // The first parameter naming a FIFO, device or socket, which no tool may
  // open (reading one may block for ever); empty when there is none.
  std::string nonRegularField;
  std::string nonRegularPath;
};

// Collects RequestFiles over the request file, `path`, `configPath` and every
// string of the tool's parameters (`message`'s params for "--p", `params` for
// "--args"; the other is null).
RequestFiles FilesOfRequest(const std::string& argument, const params::CommonParamBase& fields,
                            const PreCommon* message, const nlohmann::json* params);

// Creates the tool log for `fields` (see vx_logger::InitFileLoggerOnce) unless
// it would be one of `files`, and sets its step id. Throws RequestRefused:
// vtx::kIllegalInput for a log path that is no regular file or a file the
// request reads, kStreamError when it cannot be created or written.
void OpenRequestLog(const params::CommonParamBase& fields, const RequestFiles& files);

// Logs `text` at error and throws RequestRefused(code, text).
[[noreturn]] void RefuseRequest(int code, const std::string& text);

// The environment settings that hold a count or size limit of the tools and
// their libraries (each read where it applies, falling back to its default).
inline constexpr const char* kPositiveSettings[] = {"RESIN_MAX_MEMORY_MB", "RESIN_MAX_PARTS",
                                                    "RESIN_ARCHIVE_MAX_BYTES", "RESIN_ARCHIVE_MAX_ENTRIES",
                                                    "RESIN_MAX_DECODE_FACTOR"};
// Refuses (-100), naming the variable, a request run under one of
// kPositiveSettings set to anything but a whole number from 1 up (0, -1,
// "abc"): a limit the run would otherwise ignore silently. Unset or empty
// variables keep their defaults.
void CheckEnvironmentSettings();
// Refuses (-100) a request whose parameters name a FIFO, device or socket.
void CheckRequestFiles(const RequestFiles& files);
// Refuses (-100) a request whose estimated memory exceeds
// memory_budget::BudgetBytes(), before any of its files is read; otherwise
// caps the process's threads under an address-space limit
// (memory_budget::LimitThreadsToAddressSpace) and logs the count.
void CheckMemoryBudget(const RequestFiles& files);

// Runs the tool's unpacker: false, a refused field or any other error of the
// JSON library or the unpacker is a refused request (-100) with the reason
// logged; running out of memory is not a request fault and passes through.
void UnpackOrRefuse(const std::function<bool()>& unpack);

}  // namespace request_detail

// The request intake of every tool: reads the request of `mode` ("--p" or
// "--args") from the file `argument`, creates the tool log, then unpacks the
// tool's parameters and checks the files they name. Every failure is a
// RequestRefused: vtx::kIllegalInput (logged once the log exists) or
// kStreamError for a log that cannot be created. The log is created before the parameters are read, so that
// a refused parameter is named in it.
template <typename T>
std::shared_ptr<params::CommonParam<T>> ReadRequest(const std::string& mode, const std::string& argument,
                                                    const RequestUnpackers<T>& unpackers) {
  const bool proto = mode == "--p";
  auto request = std::make_shared<params::CommonParam<T>>();
  PreCommon message;
  nlohmann::json params_value;
  std::vector<std::string> unread;
  bool read = false;
  try {
    read = proto ? request_detail::ReadParamFileFields(argument, message, *request)
                 : request_detail::ReadArgsFileFields(argument, *request, params_value, &unread);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw RequestRefused(vtx::kIllegalInput, e.what());
  }
  if (!read) throw RequestRefused(vtx::kIllegalInput, "The request cannot be read or names no usable folders");

  const request_detail::RequestFiles files =
      request_detail::FilesOfRequest(argument, *request, proto ? &message : nullptr, proto ? nullptr : &params_value);
  request_detail::OpenRequestLog(*request, files);
  request_detail::CheckEnvironmentSettings();
  request_detail::CheckRequestFiles(files);
  request->params = std::make_shared<T>();
  intake::ClearAskedKeys();
  request_detail::UnpackOrRefuse([&]() {
    if (proto) return unpackers.proto && unpackers.proto(*request->params, message);
    if (!unpackers.json) return false;
    unpackers.json(*request->params, params_value);
    return true;
  });
  if (!proto) request_detail::LogRequestKeys(unread, params_value);
  request_detail::CheckMemoryBudget(files);
  return request;
}

// "--p": empty pointer when the file is larger than kMaxRequestFileBytes, the
// Base64 text is malformed, a directory check
// fails, the request's processCode/stepId cannot name a file, or a path text
// (also in the tool's parameters) holds a control character; throws
// FileNotFoundError (also for a path that is no regular file), FileOpenError,
// ParsingError, and std::runtime_error(kParamsUnpackFailedText) when `unpack`
// returns false.
template <typename T>
std::shared_ptr<params::CommonParam<T>> ReadParamFile(const std::string& argument,
                                                      const ProtoUnpacker<T>& unpack) {
  PreCommon message;
  auto request = std::make_shared<params::CommonParam<T>>();
  if (!request_detail::ReadParamFileFields(argument, message, *request)) return nullptr;
  request->params = std::make_shared<T>();
  try {
    if (!unpack || !unpack(*request->params, message)) {
      throw std::runtime_error(kParamsUnpackFailedText);
    }
  } catch (const UnsafeRequestError&) {
    return nullptr;
  }
  return request;
}

// "--args": empty pointer when the file is no regular file, cannot be read or
// is larger than kMaxRequestFileBytes, holds null or an
// empty object/array, names an unsafe processCode/stepId, or a path text (also
// in the tool's parameters) holds a control character. Malformed or
// mistyped JSON throws the JSON library's errors. Neither path is checked and
// "logPath" is the log file itself.
template <typename T>
std::shared_ptr<params::CommonParam<T>> ReadArgsFile(const std::string& argument,
                                                     const JsonUnpacker<T>& unpack) {
  auto request = std::make_shared<params::CommonParam<T>>();
  nlohmann::json params_value;
  if (!request_detail::ReadArgsFileFields(argument, *request, params_value)) return nullptr;
  request->params = std::make_shared<T>();
  try {
    if (unpack) unpack(*request->params, params_value);
  } catch (const UnsafeRequestError&) {
    return nullptr;
  }
  return request;
}

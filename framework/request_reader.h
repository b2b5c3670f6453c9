// Request intake: the "--p" reader (Base64 text of a serialised PreCommon) and
// the "--args" reader (a JSON object with the same keys). Both build a
// params::CommonParam<T> and hand the tool's parameter record, created with T's
// defaults, to the tool's own unpacker.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/common_param.h"
#include "preCommon.pb.h"

// Unpacks the tool's message from PreCommon.params (a protobuf Any) into the
// record; false when `params` is missing, of another type or unusable.
template <typename T>
using ProtoUnpacker = std::function<bool(T& record, const PreCommon& request)>;

// Fills the record from the request's "params" JSON value; its result is not
// used. Errors are the JSON library's exceptions.
template <typename T>
using JsonUnpacker = std::function<bool(T& record, const nlohmann::json& params)>;

// Decodes standard-alphabet Base64. Returns an error text (empty on success);
// a text whose length is not a multiple of 4 leaves `output` unchanged. No
// character is rejected: "=" counts as 0 and any byte outside the alphabet as 64.
std::string Base64Decode(const std::string& input, std::string& output);

// True when `name` may become part of a file name inside the log or output
// directory: not "." or "..", and no "/", "\\" or NUL.
bool IsSafeNameComponent(const std::string& name);

namespace request_detail {

// The tool-independent part of ReadParamFile: reads, decodes and parses the
// file and fills `fields`. Returns false when the request must be refused
// (unsafe processCode/stepId, missing path or log directory). Throws the
// intake exceptions.
bool ReadParamFileFields(const std::string& argument, PreCommon& request,
                         params::CommonParamBase& fields);

// The tool-independent part of ReadArgsFile. Returns false when the file cannot
// be opened, holds an empty value or an unsafe processCode/stepId; on success
// `params_value` holds the "params" member. Throws the JSON library's errors.
bool ReadArgsFileFields(const std::string& argument, params::CommonParamBase& fields,
                        nlohmann::json& params_value);

}  // namespace request_detail

// "--p": empty pointer when a directory check fails or the request's
// processCode/stepId cannot name a file; throws FileNotFoundError, FileOpenError,
// ParsingError, and std::runtime_error(kParamsUnpackFailedText) when `unpack`
// returns false.
template <typename T>
std::shared_ptr<params::CommonParam<T>> ReadParamFile(const std::string& argument,
                                                      const ProtoUnpacker<T>& unpack) {
  PreCommon message;
  auto request = std::make_shared<params::CommonParam<T>>();
  if (!request_detail::ReadParamFileFields(argument, message, *request)) return nullptr;
  request->params = std::make_shared<T>();
  if (!unpack || !unpack(*request->params, message)) {
    throw std::runtime_error(kParamsUnpackFailedText);
  }
  return request;
}

// "--args": empty pointer when the file cannot be opened, holds null or an
// empty object/array, or names an unsafe processCode/stepId. Malformed or
// mistyped JSON throws the JSON library's errors. Neither path is checked and
// "logPath" is the log file itself.
template <typename T>
std::shared_ptr<params::CommonParam<T>> ReadArgsFile(const std::string& argument,
                                                     const JsonUnpacker<T>& unpack) {
  auto request = std::make_shared<params::CommonParam<T>>();
  nlohmann::json params_value;
  if (!request_detail::ReadArgsFileFields(argument, *request, params_value)) return nullptr;
  request->params = std::make_shared<T>();
  if (unpack) unpack(*request->params, params_value);
  return request;
}

// The in-memory request of one tool run and the exceptions of its intake.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace params {

// The request fields that do not depend on the tool.
struct CommonParamBase {
  std::string stepId;
  std::string processCode;
  // The request's working directory (for "--p" the converted, checked text).
  std::string path;
  // Copied unchecked.
  std::string configPath;
  // The tool log file itself (for "--p" built from the request's log
  // directory, processCode and stepId; for "--args" taken as given).
  std::string logPath;
};

// One request of the tool whose parameter record is `T`; always held through a
// shared pointer. `params` is created by the request reader with T's defaults
// and filled by the tool's unpacker.
template <typename T>
struct CommonParam : CommonParamBase {
  std::shared_ptr<T> params;
};

}  // namespace params

// Intake exceptions; the frame turns each into error -201.
class FileNotFoundError : public std::runtime_error {
 public:
  FileNotFoundError() : std::runtime_error("Input parameter file does not exist.") {}
};

class FileOpenError : public std::runtime_error {
 public:
  FileOpenError() : std::runtime_error("Failed to open file.") {}
};

class ParsingError : public std::runtime_error {
 public:
  ParsingError() : std::runtime_error("Failed to parse from string.") {}
};

// A request whose path texts hold NUL or control characters. The readers turn
// it into an empty request (-100) before anything is created.
class UnsafeRequestError : public std::runtime_error {
 public:
  UnsafeRequestError() : std::runtime_error("Request path holds a control character.") {}
  explicit UnsafeRequestError(const std::string& text) : std::runtime_error(text) {}
};

// The request intake refused the request: `code` is printed (vtx::kIllegalInput
// for an unusable request, kStreamError when its log cannot be created); the reason is in the
// text and, when the tool log exists, in the log.
class RequestRefused : public std::runtime_error {
 public:
  RequestRefused(int code, const std::string& text) : std::runtime_error(text), code(code) {}
  int code;
};

// Text of the runtime error raised when the tool's unpacker rejects its parameters.
inline constexpr const char* kParamsUnpackFailedText = "Failed to get algorithm parameters.";

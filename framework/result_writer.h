// The result line: the one compact JSON object a tool prints on standard
// output, keys in byte order (code, data, message, stepId), followed by a line
// break. `stepId` is left out when empty; `data` when it is null, an empty
// object or an empty array.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "framework/vtx_error.h"

// Fills `out` with `code` as given (not mapped), `message` (the description of
// `code` when empty; std::out_of_range when there is none), `stepId` and
// `data`, and prints it.
void WriteSuccessResult(nlohmann::json& out, int code, const std::string& message,
                        const std::string& step_id, const nlohmann::json& data);

// The same writer for data built as another JSON value type (for example
// nlohmann::ordered_json); the printed line is the same.
template <typename Data>
void WriteSuccessResultAlt(nlohmann::json& out, int code, const std::string& message,
                           const std::string& step_id, const Data& data) {
  WriteSuccessResult(out, code, message, step_id, nlohmann::json(data));
}

// Fills `out` with the front-end code and the message of `error` (unchanged),
// `stepId` and `data`, and prints it.
void WriteFailureResult(nlohmann::json& out, const vtx::EncapsulatedError& error,
                        const std::string& step_id, const nlohmann::json& data);

// Clears the fail state of std::cout and writes `out` compactly with a line
// break to the real standard output. Strings that are not valid UTF-8 are
// printed with U+FFFD in place of the bad bytes, so the line is always printed.
void PrintResultJson(const nlohmann::json& out);

// The compact text of the line without its line break.
std::string ResultLineText(const nlohmann::json& out);

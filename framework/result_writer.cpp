#include "framework/result_writer.h"

#include <iostream>

#include "framework/fatal_signal_guard.h"
#include "framework/output_mute.h"

namespace {

bool HasData(const nlohmann::json& data) {
  if (data.is_null()) return false;
  if ((data.is_object() || data.is_array()) && data.empty()) return false;
  return true;
}

void FillOptionalMembers(nlohmann::json& out, const std::string& step_id, const nlohmann::json& data) {
  if (!step_id.empty()) out["stepId"] = step_id;
  if (HasData(data)) out["data"] = data;
}

}  // namespace

void WriteSuccessResult(nlohmann::json& out, int code, const std::string& message,
                        const std::string& step_id, const nlohmann::json& data) {
  out["code"] = code;
  out["message"] = message.empty() ? vtx::DescriptionOf(code) : message;
  FillOptionalMembers(out, step_id, data);
  PrintResultJson(out);
}

void WriteFailureResult(nlohmann::json& out, const vtx::EncapsulatedError& error,
                        const std::string& step_id, const nlohmann::json& data) {
  out["code"] = error.frontEndCode;
  out["message"] = error.message;
  FillOptionalMembers(out, step_id, data);
  PrintResultJson(out);
}

std::string ResultLineText(const nlohmann::json& out) {
  // nlohmann::json keeps object members in a std::map, so keys come out in
  // byte order at every level. Invalid UTF-8 is replaced rather than thrown:
  // the host must always get its line.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void PrintResultJson(const nlohmann::json& out) {
  std::cout.clear();
  std::string line = ResultLineText(out);
  line.push_back('\n');
  fatal_signal_guard::MarkResultPrinted();
  output_mute::WriteToRealStdout(line.data(), line.size());
}

#include "core/io/tool_log.h"

#include <mutex>

#include "framework/codec_messages.h"
#include "framework/tool_logger.h"

namespace core_io {

void EnsureToolLogger() {
  vx_logger::get_logger(true);
  // The run frame routes the codec's lines for every tool; code that runs
  // without it (the conversion routines called directly) gets the same route
  // here. A handler the caller installed itself stays.
  static std::once_flag installed;
  std::call_once(installed, [] { codec_messages::RouteToToolLog(true); });
}

void ToolLogInfo(const std::string& message, const std::string& extra) {
  vx_logger::Log(spdlog::level::info, message, extra);
}

void ToolLogWarn(const std::string& message, const std::string& extra) {
  vx_logger::Log(spdlog::level::warn, message, extra);
}

void ToolLogError(const std::string& message, const std::string& extra) {
  vx_logger::Log(spdlog::level::err, message, extra);
}

}  // namespace core_io

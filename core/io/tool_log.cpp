#include "core/io/tool_log.h"

#include "framework/tool_logger.h"
#include "libs/meshcodec/codec_types.h"

namespace core_io {

void EnsureToolLogger() { vx_logger::get_logger(true); }

void ToolLogInfo(const std::string& message, const std::string& extra) {
  vx_logger::Log(spdlog::level::info, message, extra);
}

void ToolLogWarn(const std::string& message, const std::string& extra) {
  vx_logger::Log(spdlog::level::warn, message, extra);
}

void ToolLogError(const std::string& message, const std::string& extra) {
  vx_logger::Log(spdlog::level::err, message, extra);
}

void InstallCodecMessageHandler() {
  draco_sl::SetMessageHandler([](const std::string& message) { ToolLogWarn(message); });
}

}  // namespace core_io

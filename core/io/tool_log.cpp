#include "core/io/tool_log.h"

#include <mutex>
#include <utility>

#include "framework/tool_logger.h"
#include "libs/meshcodec/codec_types.h"

namespace core_io {

void EnsureToolLogger() {
  vx_logger::get_logger(true);
  // Every tool reads its meshes through here: the codec's lines (a reader's
  // refusal and its cause) reach the tool log whichever tool it is. A
  // handler the caller installed itself stays.
  static std::once_flag installed;
  std::call_once(installed, [] {
    draco_sl::MessageHandler previous =
        draco_sl::SetMessageHandler([](const std::string& message) { ToolLogWarn(message); });
    if (previous) draco_sl::SetMessageHandler(std::move(previous));
  });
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

void InstallCodecMessageHandler() {
  draco_sl::SetMessageHandler([](const std::string& message) { ToolLogWarn(message); });
}

}  // namespace core_io

#include "framework/codec_messages.h"

#include <utility>

#include "framework/tool_logger.h"
#include "libs/meshcodec/codec_types.h"

namespace codec_messages {

void LogCodecMessage(const std::string& message) { vx_logger::LogWarn(message); }

void RouteToToolLog(bool keep_existing) {
  draco_sl::MessageHandler previous = draco_sl::SetMessageHandler(&LogCodecMessage);
  if (keep_existing && previous) draco_sl::SetMessageHandler(std::move(previous));
}

}  // namespace codec_messages

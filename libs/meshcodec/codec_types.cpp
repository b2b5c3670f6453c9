#include "libs/meshcodec/codec_types.h"

#include <mutex>
#include <utility>

namespace draco_sl {

namespace {

std::mutex &HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageHandler &Handler() {
  static MessageHandler handler;
  return handler;
}

std::vector<std::string> *captured = nullptr;

}  // namespace

void codec_detail::CaptureMessages(std::vector<std::string> *sink) { captured = sink; }

MessageHandler SetMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  std::swap(Handler(), handler);
  return handler;
}

void ReportMessage(const std::string &message) {
  if (captured != nullptr) {
    captured->push_back(message);
    return;
  }
  // Copied under the lock so that a handler swapped concurrently stays alive
  // while it runs; the call itself is outside the lock.
  MessageHandler handler;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) handler(message);
}

}  // namespace draco_sl

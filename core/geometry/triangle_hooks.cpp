/*
 * Gathers formatted messages in one string shared by all threads under a mutex, and turns that
 * string into the exception text when a run fails.
 */
#include "core/geometry/triangle_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

namespace core {
namespace {

std::mutex& BufferMutex() {
  static std::mutex m;
  return m;
}

std::string& Buffer() {
  static std::string b;
  return b;
}

}  // namespace

void TrianglePrintHook(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // After a formatting error the array's content cannot be relied on, so append gets an empty
  // string.
  if (n < 0) text[0] = '\0';
  std::lock_guard<std::mutex> lock(BufferMutex());
  if (Buffer().size() > 2048) Buffer().clear();
  Buffer().append(text);
}

void TriangleExitHook(int32_t /*status*/) {
  std::string message;
  {
    std::lock_guard<std::mutex> lock(BufferMutex());
    message.swap(Buffer());
  }
  throw std::runtime_error(message);
}

}  // namespace core

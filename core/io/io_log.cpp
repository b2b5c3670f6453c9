/*
 * Forwards narrow and wide messages alike, with their tag, to the one Logger that the singleton
 * holds.
 */
#include "core/io/io_log.h"

#include "core/base/logger.h"

namespace core_io {

void LogCore(const std::string& tag, const std::string& message) {
  core::Singleton<core::Logger>::Instance().Log(tag, message);
}

void LogCore(const std::string& tag, const std::wstring& message) {
  core::Singleton<core::Logger>::Instance().Log(tag, message);
}

}  // namespace core_io

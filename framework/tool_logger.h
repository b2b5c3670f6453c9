// The tool log: one file per run, one line per event, six fields joined by "|":
//   epoch ms | level name | logger name | message | step id | HH:MM:SS:mmm extra
// The line text is built here (FormatLogLine) and handed to spdlog whole with
// the pattern "%v". Lines logged before the tool log exists are dropped.
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "framework/log_sink.h"

namespace vx_logger {

// The process-wide tool logger; empty until the file logger or the console
// fallback is created, never replaced afterwards. Read it through get_logger().
extern std::shared_ptr<spdlog::logger> logger;

// Guards the one creation of `logger`. Only a creation that actually makes a
// logger passes through it; asking for the logger without the fallback while
// none exists leaves it unused, so the tool log can still be created later.
extern std::once_flag logger_once_flag;

// Step id written into every line: empty at start, "stepid" once the file
// logger is set up, then the request's step id. Written only on the main thread
// before any worker starts.
extern std::string stepid;

// The current logger, or empty. When none exists and `console_fallback` is
// true, the console logger (on standard error) is created first.
std::shared_ptr<spdlog::logger> get_logger(bool console_fallback);

// A file the tool log must never be: one that the request reads.
using FileIdentity = log_sink::FileIdentity;

// Why the tool log could not be opened.
enum class LogOpenFailure {
  kNotRegularFile,  // a symbolic link, FIFO, device, socket or folder
  kRequestFile,     // a file the request reads
  kIo,              // the folder or file cannot be created or written
};

class LogOpenError : public std::runtime_error {
 public:
  LogOpenError(LogOpenFailure kind, const std::string& text) : std::runtime_error(text), kind(kind) {}
  LogOpenFailure kind;
};

// Creates the tool log once per process, level trace, every line written
// through to the file. The path is looked at before it is opened: anything but
// a regular file with one name (a FIFO, device, folder, or a file hard-linked
// elsewhere) is refused unopened. The file is opened without following a
// symbolic link and without blocking, and only a regular file with one link
// that is none of `protected_files` is taken; it is emptied only then (a missing folder is created, one level).
// Does nothing when a logger exists. Throws LogOpenError otherwise (the once
// flag stays unused and nothing at the path was changed).
void InitFileLoggerOnce(const std::string& path, const std::string& name,
                        const std::string& initial_step_id,
                        const std::vector<FileIdentity>& protected_files = {});
void InitFileLogger(const std::string& path, const std::string& name,
                    const std::string& initial_step_id,
                    const std::vector<FileIdentity>& protected_files = {});

// True once a line could not be written whole to the tool log (a full disk):
// the run cannot report success with a cut log.
bool LogWriteFailed();
void InitConsoleLogger(bool console_fallback);

// Writes one line at `level` to the tool log (fallback off); dropped when no
// tool log exists. Never throws.
void Log(spdlog::level::level_enum level, std::string_view message,
         std::string_view extra = {});
inline void LogInfo(std::string_view message, std::string_view extra = {}) {
  Log(spdlog::level::info, message, extra);
}
inline void LogWarn(std::string_view message, std::string_view extra = {}) {
  Log(spdlog::level::warn, message, extra);
}
inline void LogError(std::string_view message, std::string_view extra = {}) {
  Log(spdlog::level::err, message, extra);
}

// Formats the message with fmt ("{}" placeholders) and logs it as Log() does.
template <typename... Args>
void Logf(spdlog::level::level_enum level, fmt::format_string<Args...> pattern,
          Args&&... args) {
  if (!get_logger(false)) return;
  Log(level, fmt::format(pattern, std::forward<Args>(args)...));
}

}  // namespace vx_logger

// Level names of the log lines, by spdlog level number 0 to 6.
const char* LogLevelName(int level);

// The text of one tool log line (see the top of this file). `level` is the
// spdlog level number (trace 0 ... off 6).
std::string FormatLogLine(int level, std::string_view logger_name, std::string_view message,
                          std::string_view step_id, std::string_view extra);

// printf-style formatting through one 3072-byte buffer: the result holds at
// most 3071 characters, longer output is cut.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);

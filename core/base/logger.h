// The core log: the process-wide plain-text log of the core library, separate
// from the tool log. Nothing is written until a file is open (the tool frame
// opens it for the tools that keep a core log); while closed, every call is
// dropped. Lines are "<ctime text>: [<tag> ]<message>", written
// whole under one mutex and flushed at once, so parallel tasks may log freely.
#pragma once

#include <cstdarg>
#include <ios>
#include <mutex>
#include <string>

#include "framework/log_sink.h"
#include "core/base/singleton.h"

namespace core {

class Logger {
 public:
  Logger() = default;
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens `path` for writing; the mode adds to std::ios::out (callers pass 0,
  // which creates or truncates the file). With force false, opening the path
  // that is already open keeps the file as it is. True when a file is open
  // under this path afterwards.
  bool Open(const std::wstring& path, std::ios_base::openmode mode = std::ios_base::openmode(0),
            bool force = false);
  static bool OpenFile(const std::wstring& path,
                       std::ios_base::openmode mode = std::ios_base::openmode(0),
                       bool force = false);

  // Tagged lines; the tag names the reporting class and method, e.g. "KDTree::Construct".
  void Log(const std::string& tag, const std::string& message);
  void Log(const std::string& tag, const std::wstring& message);
  void Log(const std::string& message);
  void Log(const std::wstring& message);
  // printf-style; the text is cut to 511 bytes.
  void Logf(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void VLogf(const char* format, va_list args);

  static void Write(const std::string& message);

  bool IsOpen() const;
  void Close(bool lock = true);

  // The ctime text of the current local time, newline included, cut to fit.
  static void FormatTime(char* buffer, int size);
  // Narrow text to wide under the current locale (UTF-8 where the locale cannot
  // decode a byte); at most 1023 characters.
  static std::wstring Widen(const std::string& text);

 private:
  bool OpenStream(log_sink::LogFile& file, const std::wstring& path, std::ios_base::openmode mode);
  void WriteLine(const std::string* tag, const std::wstring& message);

  // The process-wide core log file, which the tool frame may have opened; it
  // receives UTF-8 bytes, the wide text is encoded by WriteLine.
  log_sink::LogFile& file_ = log_sink::CoreLogFile();
  mutable std::mutex mutex_;
  std::wstring path_;
};

}  // namespace core

#include "framework/tool_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>  // also declares the stderr sinks

namespace vx_logger {

std::shared_ptr<spdlog::logger> logger;
std::once_flag logger_once_flag;
std::string stepid;

namespace {

// `logger` is set once and then read from worker threads; the atomic
// shared_ptr accessors keep that read free of a data race with the one write.
std::shared_ptr<spdlog::logger> LoadLogger() { return std::atomic_load(&logger); }
void StoreLogger(std::shared_ptr<spdlog::logger> created) {
  std::atomic_store(&logger, std::move(created));
}

std::atomic<bool> write_failed{false};

// Writes each line straight to the descriptor of the opened log: nothing is
// buffered in the process, and a short or failed write (a full disk) is
// recorded instead of being lost.
class DescriptorSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  ~DescriptorSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const char* data = formatted.data();
    std::size_t left = formatted.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failed = true;
        return;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  void flush_() override {}

 private:
  int fd_;
};

std::string ErrnoText(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

LogOpenError LinkedLogError(const std::string& path, nlink_t links) {
  return LogOpenError(LogOpenFailure::kNotRegularFile,
                      "The log path is a file with other names (" + std::to_string(links) + " links): " + path);
}

// Opens the log file as described at InitFileLoggerOnce; returns the descriptor.
int OpenLogFile(const std::string& path, const std::vector<FileIdentity>& protected_files) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // The request checks let the log folder be missing when its parent exists.
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      throw LogOpenError(LogOpenFailure::kIo, ErrnoText("Cannot create the log folder", folder, errno));
    }
  }
  // Looked at before it is opened: opening a device for writing can have
  // effects of its own, and emptying a file with a second name would empty
  // that other name too (a hard link to a file outside the log folder).
  struct stat before {};
  if (::lstat(path.c_str(), &before) == 0) {
    if (!S_ISREG(before.st_mode)) {
      throw LogOpenError(LogOpenFailure::kNotRegularFile, "The log path is no regular file: " + path);
    }
    if (before.st_nlink > 1) {
      throw LinkedLogError(path, before.st_nlink);
    }
  }
  // Not truncated here: the file may still turn out to be one the request reads.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    // ELOOP: a symbolic link; ENXIO: a FIFO without a reader; EISDIR: a folder.
    if (error == ELOOP || error == ENXIO || error == EISDIR || error == ENODEV || error == ETXTBSY) {
      throw LogOpenError(LogOpenFailure::kNotRegularFile, ErrnoText("The log path is no regular file:", path, error));
    }
    throw LogOpenError(LogOpenFailure::kIo, ErrnoText("Cannot open the log file", path, error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw LogOpenError(LogOpenFailure::kNotRegularFile, "The log path is no regular file: " + path);
  }
  // A link made between the look and the open.
  if (info.st_nlink > 1) {
    ::close(fd);
    throw LinkedLogError(path, info.st_nlink);
  }
  const FileIdentity identity{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
  if (std::find(protected_files.begin(), protected_files.end(), identity) != protected_files.end()) {
    ::close(fd);
    throw LogOpenError(LogOpenFailure::kRequestFile, "The log path names a file the request reads: " + path);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    throw LogOpenError(LogOpenFailure::kIo, ErrnoText("Cannot empty the log file", path, error));
  }
  return fd;
}

}  // namespace

bool LogWriteFailed() { return write_failed; }

std::shared_ptr<spdlog::logger> get_logger(bool console_fallback) {
  if (auto current = LoadLogger()) return current;
  // Without the fallback nothing would be created, so the once flag is left
  // for the file logger that the frame creates after the intake.
  if (console_fallback) std::call_once(logger_once_flag, InitConsoleLogger, true);
  return LoadLogger();
}

void InitFileLoggerOnce(const std::string& path, const std::string& name,
                        const std::string& initial_step_id, const std::vector<FileIdentity>& protected_files) {
  // std::call_once leaves the flag unused when InitFileLogger throws.
  std::call_once(logger_once_flag, InitFileLogger, path, name, initial_step_id, protected_files);
}

void InitFileLogger(const std::string& path, const std::string& name,
                    const std::string& initial_step_id, const std::vector<FileIdentity>& protected_files) {
  auto sink = std::make_shared<DescriptorSink>(OpenLogFile(path, protected_files));
  auto created = std::make_shared<spdlog::logger>(name, std::move(sink));
  created->set_level(spdlog::level::trace);
  created->set_pattern("%v", spdlog::pattern_time_type::local);
  created->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(created);
  StoreLogger(created);
  stepid = initial_step_id;
}

void InitConsoleLogger(bool console_fallback) {
  if (!console_fallback) return;
  // Standard error, not standard output: standard output carries the tool's
  // result line, and library callers (benchmarks with a JSON reporter, hosts
  // that parse the output) own it.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
  auto created = std::make_shared<spdlog::logger>("console", std::move(sink));
  created->set_level(spdlog::level::trace);
  created->set_pattern("%v");
  spdlog::set_default_logger(created);
  StoreLogger(created);
  created->warn("Logger not initialized, using console logger with trace level");
}

void Log(spdlog::level::level_enum level, std::string_view message, std::string_view extra) {
  auto current = get_logger(false);
  if (!current) return;
  try {
    current->log(level, "{}", FormatLogLine(level, current->name(), message, stepid, extra));
  } catch (...) {
    // A log line must never fail its caller.
  }
}

}  // namespace vx_logger

const char* LogLevelName(int level) {
  static const char* const kNames[] = {"trace", "debug", "info", "warn", "error", "critical", "off"};
  return level >= 0 && level <= 6 ? kNames[level] : "off";
}

std::string FormatLogLine(int level, std::string_view logger_name, std::string_view message,
                          std::string_view step_id, std::string_view extra) {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const long long micros = now.time_since_epoch().count();
  const long long millis = micros / 1000;
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char clock_text[16];
  std::strftime(clock_text, sizeof clock_text, "%H:%M:%S", &local);
  std::string wall = fmt::format("{}:{:03d} {}", clock_text, static_cast<int>(millis % 1000), extra);
  if (wall.empty()) wall = "null";
  return fmt::format("{}|{}|{}|{}|{}|{}", millis, LogLevelName(level), logger_name, message,
                     step_id, wall);
}

std::string FormatStringV(const char* format, va_list args) {
  char buffer[3072];
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (written < 0) return {};
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof buffer - 1));
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  return text;
}

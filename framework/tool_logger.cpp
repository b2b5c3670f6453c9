#include "framework/tool_logger.h"

#include <algorithm>
#include <atomic>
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

// Hands each formatted line to the opened log file, which writes it straight
// to its descriptor; a line that could not be written whole (a full disk) is
// recorded instead of being lost.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogFileSink(std::unique_ptr<log_sink::LogFile> file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (!file_->WriteLine(std::string_view(formatted.data(), formatted.size()))) write_failed = true;
  }
  void flush_() override {}

 private:
  std::unique_ptr<log_sink::LogFile> file_;
};

// Opens the log file as described at InitFileLoggerOnce.
std::unique_ptr<log_sink::LogFile> OpenLogFile(const std::string& path, const std::vector<FileIdentity>& protected_files) {
  log_sink::Options options;
  // The request checks let the log folder be missing when its parent exists.
  options.createFolder = true;
  options.refused = protected_files;
  auto file = std::make_unique<log_sink::LogFile>();
  std::string why;
  switch (file->Open(path, options, &why)) {
    case log_sink::Failure::kNone:
      return file;
    case log_sink::Failure::kNotRegularFile:
      throw LogOpenError(LogOpenFailure::kNotRegularFile, why);
    case log_sink::Failure::kRefusedFile:
      throw LogOpenError(LogOpenFailure::kRequestFile, why);
    case log_sink::Failure::kIo:
      break;
  }
  throw LogOpenError(LogOpenFailure::kIo, why);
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
  auto sink = std::make_shared<LogFileSink>(OpenLogFile(path, protected_files));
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

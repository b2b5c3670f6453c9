// Captures what the process-wide core log receives while a piece of test code runs.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/logger.h"

namespace test_log {

// The core log written while `body` runs. The file is per process, since
// CTest runs test processes side by side.
template <typename Body>
std::string CaptureCoreLog(Body&& body) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("core_log_capture_" + std::to_string(getpid()) + ".log");
  core::Logger& log = core::Singleton<core::Logger>::Instance();
  EXPECT_TRUE(log.Open(path.wstring(), std::ios_base::openmode(0), true));
  body();
  log.Close();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  return text.str();
}

// Runs `dump` with the core log open on the fresh file `name` in the test's
// temporary folder; the messages, each line without its time stamp.
template <typename F>
std::vector<std::string> CoreLogLines(const char* name, F dump) {
  const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove(path);
  auto& log = core::Singleton<core::Logger>::Instance();
  EXPECT_TRUE(log.Open(path.wstring(), std::ios_base::openmode(0), true));
  dump();
  log.Close();
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t cut = line.find(": ");
    lines.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
  }
  return lines;
}

}  // namespace test_log

// The core log of a window test process, read back whole: where the GL
// window code says why a window could not be opened.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/logger.h"

namespace window_test {

struct CoreLog {
  CoreLog() {
    path = std::filesystem::temp_directory_path() / ("window_log_" + std::to_string(::getpid()) + ".txt");
    core::Logger::OpenFile(path.wstring(), std::ios_base::openmode(0), true);
  }
  ~CoreLog() {
    core::Singleton<core::Logger>::Instance().Close();
    std::filesystem::remove(path);
  }
  std::string Text() const {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path path;
};

}  // namespace window_test

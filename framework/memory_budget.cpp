#include "framework/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace memory_budget {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::uint64_t SettingBytes() {
  const char* text = std::getenv("RESIN_MAX_MEMORY_MB");
  if (text == nullptr || *text == '\0' || std::string(text).find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (errno != 0 || value == 0) return 0;
  return value > std::numeric_limits<std::uint64_t>::max() / kMiB ? std::numeric_limits<std::uint64_t>::max()
                                                                    : value * kMiB;
}

std::string LowerExtension(const std::string& path) {
  const std::string::size_type dot = path.find_last_of('.');
  const std::string::size_type slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

std::uint64_t BudgetBytes() {
  if (const std::uint64_t setting = SettingBytes(); setting > 0) return setting;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  std::uint64_t budget = pages > 0 && page_size > 0
                             ? static_cast<std::uint64_t>(pages) / 2 * static_cast<std::uint64_t>(page_size)
                             : std::uint64_t{4096} * kMiB;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    budget = std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(limit.rlim_cur) / 4 * 3);
  }
  return budget;
}

std::uint64_t EstimatedBytes(const std::string& path, std::uint64_t file_bytes) {
  const std::string extension = LowerExtension(path);
  std::uint64_t factor = 2;
  if (extension == "slm" || extension == "glb" || extension == "gltf" || extension == "drc") {
    factor = 40;
  } else if (extension == "stl") {
    factor = 6;
  } else if (extension == "obj" || extension == "ply" || extension == "off") {
    factor = 8;
  } else if (extension == "step" || extension == "stp" || extension == "iges" || extension == "igs" ||
             extension == "fbx") {
    factor = 16;
  }
  return file_bytes > std::numeric_limits<std::uint64_t>::max() / factor ? std::numeric_limits<std::uint64_t>::max()
                                                                          : file_bytes * factor;
}

}  // namespace memory_budget

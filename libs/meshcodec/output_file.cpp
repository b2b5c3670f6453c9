#include "libs/meshcodec/output_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace draco_sl {

namespace {

struct PathParts {
  std::string folder;     // with its trailing '/', empty for the current folder
  std::string stem;       // file name without the extension
  std::string extension;  // with its dot, or empty
};

PathParts Split(const std::string &path) {
  PathParts parts;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash != std::string::npos) parts.folder = path.substr(0, slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    parts.stem = name;
  } else {
    parts.stem = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  return parts;
}

bool IsFolder(const std::string &path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool AllDigits(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string TemporaryPathFor(const std::string &path) {
  static std::atomic<unsigned long> counter{0};
  const PathParts parts = Split(path);
  return parts.folder + "." + parts.stem + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "_" +
         std::to_string(counter.fetch_add(1)) + parts.extension;
}

void RemoveStaleTemporaries(const std::string &path) {
  const PathParts parts = Split(path);
  const std::string prefix = "." + parts.stem + ".tmp";
  DIR *dir = ::opendir(parts.folder.empty() ? "." : parts.folder.c_str());
  if (dir == nullptr) return;
  while (const dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() + parts.extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - parts.extension.size(), parts.extension.size(), parts.extension) != 0) {
      continue;
    }
    // "<pid>_<n>" between the prefix and the extension.
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - parts.extension.size());
    const size_t underscore = middle.find('_');
    if (underscore == std::string::npos || !AllDigits(middle.substr(0, underscore)) ||
        !AllDigits(middle.substr(underscore + 1)) || underscore > 9) {
      continue;
    }
    const long pid = std::strtol(middle.substr(0, underscore).c_str(), nullptr, 10);
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    std::remove((parts.folder + name).c_str());
  }
  ::closedir(dir);
}

bool EnsureOutputFolder(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;  // current or root folder
  std::string folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (IsFolder(folder)) return true;
  const size_t parent_slash = folder.find_last_of('/');
  const std::string parent =
      parent_slash == std::string::npos ? "." : (parent_slash == 0 ? "/" : folder.substr(0, parent_slash));
  if (!IsFolder(parent)) return false;
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return IsFolder(folder);
}

}  // namespace draco_sl

#include "core/io/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<unsigned long> g_tempCounter{0};
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  const size_t slash = target_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string extension =
      (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) ? std::string() : name.substr(dot);
  temp_ = folder + "." + name + ".part" + std::to_string(static_cast<long>(::getpid())) + "_" +
          std::to_string(g_tempCounter.fetch_add(1)) + extension;
}

AtomicFile::~AtomicFile() {
  if (!done_) Discard();
}

bool AtomicFile::Commit() {
  if (done_) return false;
  done_ = true;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    std::remove(temp_.c_str());
    return false;
  }
  return true;
}

void AtomicFile::Discard() {
  done_ = true;
  std::remove(temp_.c_str());
}

bool AtomicFile::ParentFolderExists(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat info;
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

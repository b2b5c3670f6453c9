#include "core/io/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "libs/meshcodec/output_file.h"


AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  // A run killed while writing this output left its temporary behind.
  draco_sl::RemoveStaleTemporaries(target_);
  temp_ = draco_sl::TemporaryPathFor(target_);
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

bool AtomicFile::WriteText(const std::string& path, const std::string& text) {
  if (!ParentFolderExists(path)) return false;
  AtomicFile file(path);
  {
    std::ofstream out(file.TempPath(), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  return file.Commit();
}

#include "core/io/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "framework/file_utils.h"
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
  if (run_outputs::Stage(temp_, target_)) return true;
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

bool AtomicFile::Relocate(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!run_outputs::IsStaged(from)) {
    std::filesystem::rename(from, to, ec);
    if (!ec) return true;
    AtomicFile target(to);
    if (!std::filesystem::copy_file(from, target.TempPath(), std::filesystem::copy_options::overwrite_existing, ec) ||
        ec || !target.Commit()) {
      return false;
    }
    std::filesystem::remove(from, ec);
    return !ec;
  }
  const std::string from_temp = run_outputs::StagedPath(from);
  draco_sl::RemoveStaleTemporaries(to);
  const std::string to_temp = draco_sl::TemporaryPathFor(to);
  std::filesystem::rename(from_temp, to_temp, ec);
  if (ec) {
    // Another file system: the staged copy is made beside the new target.
    ec.clear();
    if (!std::filesystem::copy_file(from_temp, to_temp, ec) || ec) {
      std::filesystem::remove(to_temp, ec);
      return false;
    }
    std::filesystem::remove(from_temp, ec);
  }
  return run_outputs::Restage(from, to, to_temp);
}

std::string AtomicFile::ReadPath(const std::string& path) { return run_outputs::StagedPath(path); }

bool AtomicFile::Adopt(const std::string& finished, const std::string& target) {
  AtomicFile file(target);
  std::error_code ec;
  std::filesystem::rename(finished, file.TempPath(), ec);
  if (ec) {
    ec.clear();
    if (!std::filesystem::copy_file(finished, file.TempPath(), ec) || ec) return false;
    std::filesystem::remove(finished, ec);
  }
  return file.Commit();
}

void AtomicFile::Unwrite(const std::string& path) {
  // Within a run the file on disk under that name is not this run's: only
  // what it staged is taken back.
  if (!run_outputs::Withdraw(path) && !run_outputs::IsOpen()) std::remove(path.c_str());
}

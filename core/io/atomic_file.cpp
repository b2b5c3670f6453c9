#include "core/io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "framework/file_utils.h"
#include "libs/meshcodec/output_file.h"


namespace {

// True when `path` is a regular file of its own (no link to one): what the
// writers left under a temporary name before it is renamed into place.
bool PlainFileAt(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies the regular file `from` into the open descriptor `fd`.
bool CopyInto(const std::string& from, int fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  bool ok = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = draco_sl::WriteAll(fd, buffer, static_cast<size_t>(n));
  }
  ::close(in);
  return ok;
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  // A run killed while writing this output left its temporary behind.
  draco_sl::RemoveStaleTemporaries(target_);
  // Without a temporary every write to TempPath() fails (the name is empty)
  // and so does Commit.
  fd_ = draco_sl::CreateTemporaryFor(target_, &temp_);
  if (fd_ < 0) done_ = true;
}

AtomicFile::~AtomicFile() {
  if (!done_) Discard();
  CloseDescriptor();
}

bool AtomicFile::NameHoldsOurFile() const {
  // Writers that reopen the name, or rename their own file over it, leave
  // another file there: for them only its kind can be checked.
  return throughDescriptor_ ? draco_sl::NameHoldsDescriptor(temp_, fd_) : PlainFileAt(temp_);
}

bool AtomicFile::Write(const void* data, size_t size) {
  throughDescriptor_ = true;
  return fd_ >= 0 && !done_ && draco_sl::WriteAll(fd_, static_cast<const char*>(data), size);
}

std::FILE* AtomicFile::OpenStream() {
  throughDescriptor_ = true;
  if (fd_ < 0 || done_) return nullptr;
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  std::FILE* stream = ::fdopen(copy, "wb");
  if (stream == nullptr) ::close(copy);
  return stream;
}

void AtomicFile::CloseDescriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AtomicFile::Commit() {
  if (done_) return false;
  done_ = true;
  // Only the file made here is put in place: something else under the
  // temporary name (it is hidden, not secret), a link or another file linked
  // there, is never published.
  const bool ours = NameHoldsOurFile();
  CloseDescriptor();
  if (!ours) {
    ::unlink(temp_.c_str());
    return false;
  }
  if (run_outputs::Stage(temp_, target_)) return true;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    return false;
  }
  return true;
}

void AtomicFile::Discard() {
  CloseDescriptor();
  if (!done_) ::unlink(temp_.c_str());
  done_ = true;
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
  return file.Write(text.data(), text.size()) && file.Commit();
}

bool AtomicFile::Relocate(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!run_outputs::IsStaged(from)) {
    std::filesystem::rename(from, to, ec);
    if (!ec) return true;
    AtomicFile target(to);
    if (target.Descriptor() < 0 || !CopyInto(from, target.Descriptor()) || !target.Commit()) return false;
    std::filesystem::remove(from, ec);
    return !ec;
  }
  const std::string from_temp = run_outputs::StagedPath(from);
  draco_sl::RemoveStaleTemporaries(to);
  std::string to_temp;
  const int fd = draco_sl::CreateTemporaryFor(to, &to_temp);
  if (fd < 0) return false;
  // The new temporary is replaced by the staged file, or (on another file
  // system) receives a copy of it.
  bool moved = std::rename(from_temp.c_str(), to_temp.c_str()) == 0;
  if (!moved && CopyInto(from_temp, fd)) {
    moved = true;
    ::unlink(from_temp.c_str());
  }
  ::close(fd);
  if (!moved) {
    ::unlink(to_temp.c_str());
    return false;
  }
  return run_outputs::Restage(from, to, to_temp);
}

std::string AtomicFile::ReadPath(const std::string& path) { return run_outputs::StagedPath(path); }

bool AtomicFile::Adopt(const std::string& finished, const std::string& target) {
  AtomicFile file(target);
  if (file.Descriptor() < 0) return false;
  // The finished file is held open across the rename, so that Commit checks
  // the temporary's name against it.
  const int held = ::open(finished.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held >= 0 && std::rename(finished.c_str(), file.TempPath().c_str()) == 0) {
    file.CloseDescriptor();
    file.fd_ = held;
    file.throughDescriptor_ = true;
    return file.Commit();
  }
  if (held >= 0) ::close(held);
  if (!CopyInto(finished, file.DescriptorForWriting())) return false;
  ::unlink(finished.c_str());
  return file.Commit();
}

void AtomicFile::RemoveStaleTemporariesOf(const std::string& folder, const std::string& stemPrefix,
                                          const std::string& extension) {
  draco_sl::RemoveStaleTemporariesOfStems(folder.empty() || folder.back() == '/' ? folder : folder + "/", stemPrefix,
                                          extension);
}

void AtomicFile::Unwrite(const std::string& path) {
  // Within a run the file on disk under that name is not this run's: only
  // what it staged is taken back.
  if (!run_outputs::Withdraw(path) && !run_outputs::IsOpen()) std::remove(path.c_str());
}

#include "framework/log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace log_sink {

namespace {

std::string ErrnoText(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

std::string LinkedText(const std::string& path, nlink_t links) {
  return "The log path is a file with other names (" + std::to_string(links) + " links): " + path;
}

Failure Refuse(Failure failure, std::string text, std::string* why) {
  if (why) *why = std::move(text);
  return failure;
}

}  // namespace

LogFile::~LogFile() { Close(); }

Failure LogFile::Open(const std::string& path, const Options& options, std::string* why) {
  Close();
  if (options.createFolder) {
    const std::string::size_type slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      const std::string folder = path.substr(0, slash);
      if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return Refuse(Failure::kIo, ErrnoText("Cannot create the log folder", folder, errno), why);
      }
    }
  }
  struct stat before {};
  if (::lstat(path.c_str(), &before) == 0) {
    if (!S_ISREG(before.st_mode)) {
      return Refuse(Failure::kNotRegularFile, "The log path is no regular file: " + path, why);
    }
    if (before.st_nlink > 1) return Refuse(Failure::kNotRegularFile, LinkedText(path, before.st_nlink), why);
  }
  // Not emptied here: the file may still turn out to be one that is refused.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (options.create ? O_CREAT : 0) |
                            (options.append ? O_APPEND : 0),
                        0644);
  if (fd < 0) {
    const int error = errno;
    // ELOOP: a symbolic link; ENXIO: a FIFO without a reader; EISDIR: a folder.
    if (error == ELOOP || error == ENXIO || error == EISDIR || error == ENODEV || error == ETXTBSY) {
      return Refuse(Failure::kNotRegularFile, ErrnoText("The log path is no regular file:", path, error), why);
    }
    return Refuse(Failure::kIo, ErrnoText("Cannot open the log file", path, error), why);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Refuse(Failure::kNotRegularFile, "The log path is no regular file: " + path, why);
  }
  // A link made between the look and the open.
  if (info.st_nlink > 1) {
    ::close(fd);
    return Refuse(Failure::kNotRegularFile, LinkedText(path, info.st_nlink), why);
  }
  const FileIdentity identity{static_cast<unsigned long long>(info.st_dev),
                                 static_cast<unsigned long long>(info.st_ino)};
  if (std::find(options.refused.begin(), options.refused.end(), identity) != options.refused.end()) {
    ::close(fd);
    return Refuse(Failure::kRefusedFile, "The log path names a file the request reads: " + path, why);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (options.truncate && ::ftruncate(fd, 0) != 0) ||
      (options.startAtEnd && ::lseek(fd, 0, SEEK_END) < 0)) {
    const int error = errno;
    ::close(fd);
    return Refuse(Failure::kIo, ErrnoText("Cannot empty the log file", path, error), why);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  write_failed_ = false;
  return Failure::kNone;
}

bool LogFile::WriteLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return false;
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_failed_ = true;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool LogFile::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

void LogFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LogFile::WriteFailed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_failed_;
}

LogFile& CoreLogFile() {
  static LogFile file;
  return file;
}

}  // namespace log_sink

#include "framework/output_mute.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <atomic>
#include <mutex>

namespace output_mute {
namespace {

std::mutex mutex;
std::atomic<int> saved_stdout{-1};  // the real standard output while muted
bool stderr_muted = false;

void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

// Points `fd` at /dev/null; returns a duplicate of the old descriptor (or -1).
int RedirectToNull(int fd) {
  const int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
  return saved;
}

}  // namespace

void MuteStdout() {
  std::lock_guard<std::mutex> lock(mutex);
  std::cout.setstate(std::ios::failbit);
  if (saved_stdout >= 0) return;
  FlushAll();
  saved_stdout = RedirectToNull(STDOUT_FILENO);
}

void MuteStderr() {
  std::lock_guard<std::mutex> lock(mutex);
  std::cerr.setstate(std::ios::failbit);
  std::clog.setstate(std::ios::failbit);
  if (stderr_muted) return;
  FlushAll();
  const int saved = RedirectToNull(STDERR_FILENO);
  if (saved >= 0) ::close(saved);
  stderr_muted = true;
}

int RealStdoutFd() {
  const int saved = saved_stdout.load();
  return saved >= 0 ? saved : STDOUT_FILENO;
}

bool WriteToRealStdout(const char* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  // Whatever is still buffered belongs to the muted period (or, unmuted, must
  // come before the line), so it goes out first.
  FlushAll();
  const int fd = RealStdoutFd();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace output_mute

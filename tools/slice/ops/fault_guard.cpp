#include "tools/slice/ops/fault_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"

namespace slicingExcpt {

namespace {

// One guarded call at a time per process: the child inherits the parent's
// locks as they stand at the fork.
std::mutex& GuardMutex() {
  static std::mutex mutex;
  return mutex;
}

[[noreturn]] void RunChild(int fd, const std::function<int()>& work) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) signal(sig, SIG_DFL);
  const int nullFd = open("/dev/null", O_WRONLY);
  if (nullFd >= 0) {
    dup2(nullFd, STDOUT_FILENO);
    close(nullFd);
  }
  int32_t result = -1;
  try {
    result = work();
  } catch (...) {
    _exit(3);
  }
  const char* bytes = reinterpret_cast<const char*>(&result);
  size_t left = sizeof(result);
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(4);
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  _exit(0);
}

}  // namespace

bool Slicing::Install() {
  std::lock_guard<std::mutex> lock(GuardMutex());
  if (installed_) return false;
  installed_ = true;
  return true;
}

int Slicing::Run(const std::function<int()>& work) {
  if (!work) throw std::bad_function_call();
  std::lock_guard<std::mutex> lock(GuardMutex());
  int fds[2];
  if (pipe(fds) != 0) return model_ops::kFailed;
  // Buffered text must not be written twice (once by the child).
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return model_ops::kFailed;
  }
  if (pid == 0) {
    close(fds[0]);
    RunChild(fds[1], work);
  }
  close(fds[1]);
  int32_t result = 0;
  size_t got = 0;
  char* bytes = reinterpret_cast<char*>(&result);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds_);
  bool timedOut = false;
  while (got < sizeof(result)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) break;
    if (polled == 0) continue;
    const ssize_t n = read(fds[0], bytes + got, sizeof(result) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  if (timedOut) {
    kill(pid, SIGKILL);
    vx_logger::Logf(spdlog::level::err, "Guarded call killed after {} s", timeLimitSeconds_);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return model_ops::kFailed;
  if (WIFSIGNALED(status)) {
    vx_logger::Logf(spdlog::level::err, "Catch core dump signal: {}", WTERMSIG(status));
    return model_ops::kFailed;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof(result)) {
    vx_logger::Logf(spdlog::level::err, "Guarded call ended without a result (status {})",
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return model_ops::kFailed;
  }
  return result;
}

}  // namespace slicingExcpt
